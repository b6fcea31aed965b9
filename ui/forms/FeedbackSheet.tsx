// The feedback sheet: a kind, a text, up to six screenshots, optionally the cleaned log and
// an address for a reply, sent to the maker's update server.
import { useEffect, useRef, useState } from 'react';
import type { FeedbackContext, FeedbackKind, PendingFile, ViewKind } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { listenDropHover, listenFilesDropped } from '../shell/events';
import { fileSize } from '../shell/format';
import { currentLanguage } from '../shell/language';
import { rejectionText } from '../shell/native';
import { useSubscriptions } from '../shell/subscriptions';
import { NoteEditor, type EditorHandle } from '../editor/NoteEditor';
import { insertPictureRefs, removePictureRefs } from '../editor/commands';
import { icons } from '../style/icons';
import { texts } from '../text';
import { appLine, contactToSend, feedbackKindOrder, maxPictures, picturePattern, sendErrorText, textFits } from './feedback';
import { SendButton } from './SendButton';
import { useSheetKeys } from './keys';
import { listenPastedFiles } from './paste';
import { openFileForm } from './updating';

export interface FeedbackSheetProps {
  screen: ViewKind;
  onClose: () => void;
}

export function FeedbackSheet({ screen, onClose }: FeedbackSheetProps) {
  const [context, setContext] = useState<FeedbackContext | null>(null);
  const [kind, setKind] = useState<FeedbackKind>('bug');
  const [text, setText] = useState('');
  const [contact, setContact] = useState('');
  const [includeLog, setIncludeLog] = useState(false);
  const [logText, setLogText] = useState<string | null>(null);
  const [logShown, setLogShown] = useState(false);
  const [pictures, setPictures] = useState<PendingFile[]>([]);
  const [pictureMessage, setPictureMessage] = useState<string | null>(null);
  const [hovering, setHovering] = useState(false);
  const [sending, setSending] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [sentId, setSentId] = useState<string | null>(null);
  const editor = useRef<EditorHandle>({ current: null }).current;
  const alive = useRef(true);
  // counted apart from the list, so files that arrive together are counted at once
  const pictureCount = useRef(0);
  const logAsked = useRef(false);
  // read by the key handler and the close path, which run outside a render
  const busy = useRef(false);

  const accept = (files: readonly PendingFile[]) => {
    const kept: PendingFile[] = [];
    for (const file of files) {
      if (!picturePattern.test(file.name)) {
        bridge.removeFile(file.id).catch(() => undefined);
        setPictureMessage(texts.feedbackPicturesOnly);
      } else if (pictureCount.current >= maxPictures) {
        bridge.removeFile(file.id).catch(() => undefined);
        setPictureMessage(texts.feedbackTooMany);
      } else {
        pictureCount.current += 1;
        kept.push(file);
      }
    }
    if (kept.length === 0) return;
    setPictures((old) => [...old, ...kept]);
    if (editor.current) insertPictureRefs(editor.current, kept.map((f) => f.name));
  };

  useEffect(() => {
    alive.current = true;
    const closeForm = openFileForm();
    bridge.feedbackContext().then(
      (answer) => alive.current && setContext(answer && typeof answer === 'object' ? answer : null),
      () => undefined,
    );
    const stopPaste = listenPastedFiles(
      (answer) => alive.current && accept([answer]),
      (e) => alive.current && setPictureMessage(rejectionText(e)),
    );
    return () => {
      alive.current = false;
      stopPaste();
      closeForm();
    };
    // opening happens once per sheet
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useSubscriptions((live) => [
    listenFilesDropped((dropped) => {
      if (!live()) return;
      if (dropped.error) setPictureMessage(dropped.error);
      accept(dropped.files);
    }),
    listenDropHover((on) => live() && setHovering(on === true)),
  ]);

  const canSend = !sending && sentId === null && textFits(text);

  const send = () => {
    if (busy.current || sentId !== null || !textFits(text)) return;
    const replyTo = contactToSend(contact);
    if (replyTo === undefined) {
      setErrorText(texts.feedbackErrors.contact);
      return;
    }
    busy.current = true;
    setSending(true);
    setErrorText(null);
    const draft = { kind, body: text.trim(), contact: replyTo, screen, language: currentLanguage, includeLog };
    bridge.feedbackSend(draft, pictures.map((p) => p.id)).then(
      (id) => {
        busy.current = false;
        if (!alive.current) return;
        setSentId(String(id));
        setSending(false);
      },
      (e: unknown) => {
        busy.current = false;
        if (!alive.current) return;
        setErrorText(sendErrorText(rejectionText(e), context?.host ?? null));
        setSending(false);
      },
    );
  };

  // the send still reads the pending files, which closing the sheet would drop
  const close = () => {
    if (busy.current) return;
    onClose();
  };

  const removePicture = (file: PendingFile) => {
    if (editor.current) removePictureRefs(editor.current, file.name);
    bridge.removeFile(file.id).catch(() => undefined);
    pictureCount.current -= 1;
    setPictures((old) => old.filter((p) => p.id !== file.id));
  };

  const toggleLog = () => {
    setLogShown((shown) => !shown);
    if (logAsked.current) return;
    logAsked.current = true;
    bridge.feedbackLog().then(
      (answer) => alive.current && setLogText(typeof answer === 'string' ? answer : ''),
      () => alive.current && setLogText(''),
    );
  };

  useSheetKeys(send, close);

  return (
    <>
      <div className="scrim" onClick={close} />
      <div className="sheet reply feedback" role="dialog" aria-label={texts.feedback}>
        <div className="sheet-h">{texts.feedback}</div>
        <div className="sheet-b">
          {sentId !== null ? (
            <div className="sent">{texts.feedbackSent(sentId)}</div>
          ) : (
            <>
              {errorText !== null && (
                <div className="banner">
                  <span className="dot-s" />
                  <span className="btext">{errorText}</span>
                </div>
              )}
              <div className="kinds" role="group" aria-label={texts.feedback}>
                {feedbackKindOrder.map((k) => (
                  <button key={k} type="button" className="chip" aria-pressed={k === kind} onClick={() => setKind(k)}>
                    {texts.feedbackKinds[k]}
                  </button>
                ))}
              </div>
              <NoteEditor
                key={kind}
                label={texts.feedbackNote}
                placeholder={texts.feedbackPlaceholder[kind]}
                people={[]}
                initial={text}
                onChange={setText}
                editor={editor}
              />
              {pictures.length > 0 && (
                <div className="group">
                  {pictures.map((file) => (
                    <div key={file.id} className="srow">
                      <span className="fname">{file.name}</span>
                      <span className="fsize">{fileSize(file.size)}</span>
                      <button
                        type="button"
                        className="icon-btn"
                        aria-label={texts.remove(file.name)}
                        onClick={() => removePicture(file)}
                      >
                        {icons.minus()}
                      </button>
                    </div>
                  ))}
                </div>
              )}
              <div className={'drop' + (hovering ? ' on' : '')}>{texts.feedbackDrop}</div>
              {pictureMessage !== null && <div className="hint">{pictureMessage}</div>}
              <div className="group">
                <div className="srow">
                  <label className="check">
                    <input type="checkbox" checked={includeLog} onChange={(e) => setIncludeLog(e.target.checked)} />
                    {texts.feedbackLog}
                  </label>
                  <button type="button" className="link-btn" aria-expanded={logShown} onClick={toggleLog}>
                    {logShown ? texts.feedbackHide : texts.feedbackShow}
                  </button>
                </div>
                <div className="srow">
                  <label className="flab" htmlFor="feedback-contact">
                    {texts.feedbackContact}
                  </label>
                  <input
                    id="feedback-contact"
                    className="tin full"
                    type="email"
                    spellCheck={false}
                    value={contact}
                    onChange={(e) => setContact(e.target.value)}
                  />
                </div>
              </div>
              {logShown && logText !== null && (
                <div className="log">
                  <pre>{logText}</pre>
                </div>
              )}
              <details className="what">
                <summary>{texts.feedbackWhat}</summary>
                <div className="group">
                  {context && <WhatLine label={texts.feedbackApp} value={appLine(context)} />}
                  {context && <WhatLine label={texts.feedbackSystem} value={context.os} />}
                  <WhatLine label={texts.feedbackScreen} value={screen} />
                  {context && <WhatLine label={texts.feedbackInstall} value={context.install} />}
                </div>
              </details>
            </>
          )}
          <div className="actions end">
            {sentId !== null ? (
              <button type="button" className="btn pri" onClick={close}>
                {texts.feedbackClose}
              </button>
            ) : (
              <>
                <button type="button" className="btn" onClick={close}>
                  {texts.cancel}
                </button>
                <SendButton disabled={!canSend} sending={sending} onClick={send} />
              </>
            )}
          </div>
        </div>
      </div>
    </>
  );
}

function WhatLine({ label, value }: { label: string; value: string }) {
  return (
    <div className="srow">
      <span className="flab">{label}</span>
      <span className="sv">{value}</span>
    </div>
  );
}
