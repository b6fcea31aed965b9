// The whole window while no usable API key exists: the server address and the key.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { bridge } from '../shell/bridge';
import { accountPageUrl, currentBaseUrl } from '../shell/server';
import { icons } from '../style/icons';
import { texts } from '../text';
import { addressHost, connectError, isPlainHttp, normalizeAddress, type ConnectRejection } from './address';

export interface ConnectScreenProps {
  onDone: () => void;
}

export function ConnectScreen({ onDone }: ConnectScreenProps) {
  const [address, setAddress] = useState(() => currentBaseUrl ?? '');
  const [key, setKey] = useState('');
  const [connecting, setConnecting] = useState(false);
  const [rejection, setRejection] = useState<ConnectRejection | null>(null);
  const [keyStored, setKeyStored] = useState(false);
  const addressInput = useRef<HTMLInputElement>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    addressInput.current?.focus();
    bridge.keyHint().then(
      (hint) => alive.current && typeof hint === 'string' && setKeyStored(true),
      () => undefined,
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const normalized = normalizeAddress(address);
  const keepSavedKey = keyStored && (currentBaseUrl === null || currentBaseUrl === normalized);
  const canConnect = !connecting && (key.trim() !== '' || keepSavedKey);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!canConnect) return;
    setConnecting(true);
    setRejection(null);
    bridge.setApiKey(address, key).then(
      () => {
        if (!alive.current) return;
        setConnecting(false);
        onDone();
      },
      (error: unknown) => {
        if (!alive.current) return;
        setConnecting(false);
        setRejection(connectError(error));
      },
    );
  };

  const errorAt = (field: ConnectRejection['field'], id?: string) =>
    rejection?.field === field ? (
      <div className="error" id={id} role="alert">
        {rejection.message}
      </div>
    ) : null;

  return (
    <div className="pop">
      <form className="setup" onSubmit={submit} noValidate>
        <div className="appicon">{icons.appIcon()}</div>
        <h1 className="hdr-title">{texts.connectTitle}</h1>
        <p className="lede">{texts.connectLede}</p>
        <label className="field">
          <span className="field-l">{texts.j6Address}</span>
          <input
            ref={addressInput}
            className="input"
            type="text"
            inputMode="url"
            spellCheck={false}
            autoComplete="url"
            placeholder={texts.addressPlaceholder}
            value={address}
            aria-describedby={rejection?.field === 'address' ? 'setup-address-error' : undefined}
            onChange={(e) => setAddress(e.target.value)}
          />
        </label>
        {isPlainHttp(normalized) && <p className="fine">{texts.httpAddressHint}</p>}
        {errorAt('address', 'setup-address-error')}
        <button
          type="button"
          className="link-btn"
          disabled={normalized === null}
          onClick={() => normalized !== null && bridge.openExternal(accountPageUrl(normalized)).catch(() => undefined)}
        >
          {texts.openMyAccount} {icons.externalSm()}
        </button>
        <label className="field">
          <span className="field-l">{texts.apiKey}</span>
          <input
            className="input"
            type="password"
            spellCheck={false}
            autoComplete="off"
            value={key}
            aria-describedby={rejection?.field === 'key' ? 'setup-key-error' : undefined}
            onChange={(e) => setKey(e.target.value)}
          />
        </label>
        {keepSavedKey && <p className="fine">{texts.keepSavedKey}</p>}
        {errorAt('key', 'setup-key-error')}
        <button type="submit" className="btn pri wide" disabled={!canConnect} aria-busy={connecting || undefined}>
          {connecting ? (
            <>
              <span className="spin" aria-hidden="true" /> {texts.connecting}
            </>
          ) : (
            texts.connect
          )}
        </button>
        {errorAt('general')}
        <p className="fine">
          {icons.lock()} {texts.keyStored(normalized === null ? null : addressHost(normalized))}
        </p>
      </form>
    </div>
  );
}
