// The account page of settings: who is signed in, the API key and the server.
import { useState } from 'react';
import type { Me } from '../shell/contract';
import { addressHost, connectError } from '../forms/address';
import { Avatar } from '../shell/Avatar';
import { bridge } from '../shell/bridge';
import { rejectionText } from '../shell/native';
import { currentBaseUrl } from '../shell/server';
import { texts } from '../text';

export interface AccountPageProps {
  me: Me | null;
  hint: string | null;
  onHint: (hint: string | null) => void;
  /** Shows a failure in the view's error line; null clears it. */
  onError: (text: string | null) => void;
}

export function AccountPage({ me, hint, onHint, onError }: AccountPageProps) {
  const [editing, setEditing] = useState(false);
  const [key, setKey] = useState('');
  const [asking, setAsking] = useState(false);
  const [serverError, setServerError] = useState<string | null>(null);
  const host = addressHost(currentBaseUrl);

  const saveKey = () => {
    onError(null);
    bridge.setApiKey(currentBaseUrl ?? '', key).then(
      () => {
        setEditing(false);
        setKey('');
        bridge.keyHint().then(onHint, () => undefined);
      },
      (failure: unknown) => onError(connectError(failure).message),
    );
  };

  const changeServer = () => {
    setServerError(null);
    // on success the native side asks for a new key and the root shows the connect screen
    bridge.changeServer().catch((failure: unknown) => setServerError(rejectionText(failure)));
  };

  return (
    <div className="group">
      <div className="srow">
        <span>{texts.connectedAs}</span>
        <span className="sv">
          {me ? (
            <>
              <Avatar name={me.name} small me /> {me.name}
            </>
          ) : (
            texts.notConnected
          )}
        </span>
      </div>
      <div className="srow">
        <span>{texts.apiKey}</span>
        {editing ? (
          <span className="sv">
            <input
              className="input"
              type="password"
              aria-label={texts.newApiKey}
              autoFocus
              spellCheck={false}
              value={key}
              onChange={(e) => setKey(e.target.value)}
            />{' '}
            <button type="button" className="link-btn" onClick={saveKey}>
              {texts.save}
            </button>
          </span>
        ) : (
          <span className="sv">
            <span className="mono">{hint ? '••••' + hint : texts.none}</span>{' '}
            <button type="button" className="link-btn" onClick={() => setEditing(true)}>
              {texts.change}
            </button>
          </span>
        )}
      </div>
      {host !== null && !asking && (
        <div className="srow">
          <span>{texts.server}</span>
          <span className="sv">
            {host}{' '}
            <button type="button" className="link-btn" onClick={() => setAsking(true)}>
              {texts.changeServer}
            </button>
          </span>
        </div>
      )}
      {host !== null && asking && (
        <div className="srow" role="alert">
          <div>
            <div>{texts.serverWipe(host)}</div>
            {serverError && <div className="sub error">{serverError}</div>}
          </div>
          <span className="sv">
            <button
              type="button"
              className="link-btn"
              autoFocus
              onClick={() => {
                setAsking(false);
                setServerError(null);
              }}
            >
              {texts.cancel}
            </button>{' '}
            <button type="button" className="link-btn" onClick={changeServer}>
              {texts.removeAndChange}
            </button>
          </span>
        </div>
      )}
    </div>
  );
}
