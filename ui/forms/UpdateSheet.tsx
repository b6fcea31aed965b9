// The reply sheet over a ticket: a note, a status, an assignee, time and files, sent in one
// update that waits in the outbox when the server cannot be reached.
import { useContext, useEffect, useRef, useState } from 'react';
import type { OutboxView, PendingFile, Pick as HintPick, TicketUpdate, UpdateOptions, UpdateResult } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { OutboxContext } from '../shell/contexts';
import { listenDropHover, listenFilesDropped } from '../shell/events';
import { fileSize, isoDay, parseHours } from '../shell/format';
import { rejectionText } from '../shell/native';
import { storageGet, storageRemove, storageSet } from '../shell/storage';
import { useSubscriptions } from '../shell/subscriptions';
import { NoteEditor, type EditorHandle } from '../editor/NoteEditor';
import { insertPictureRefs, removePictureRefs } from '../editor/commands';
import { isPictureName, noteForServer, pictureRef } from '../editor/markdown';
import { trackSaving } from '../queue/clock';
import { icons } from '../style/icons';
import { texts } from '../text';
import { FieldPicker, type PickerOption } from './FieldPicker';
import { SendButton } from './SendButton';
import { useSheetKeys } from './keys';
import { listenPastedFiles } from './paste';
import { openFileForm } from './updating';

export const timeChips = ['15m', '30m', '1h'] as const;

export interface ReplyDraft {
  note: string;
  time: string;
  /** handed to the native side, which records it in the outbox before its first request */
  sending?: boolean;
  /** when it was handed over (ISO text), to look for it on the ticket after a restart */
  handedAt?: string;
  /** the ticket's highest journal id the sheet knew at the handing over: its comment is looked for above it */
  journal?: number;
  /** the highest id of the user's time entries on the ticket that day, known then: its hours are looked for above it */
  timeEntry?: number;
}

/** What the sheet knew of the ticket when it handed a reply over. */
type Known = Pick<ReplyDraft, 'journal' | 'timeEntry'>;

const isId = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0;

export const replyDraftKey = (id: number) => 'reply-draft-' + id;

export function readReplyDraft(id: number): ReplyDraft | null {
  const text = storageGet(replyDraftKey(id));
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as Partial<ReplyDraft> | null;
    if (!value || typeof value !== 'object') return null;
    const draft: ReplyDraft = { note: typeof value.note === 'string' ? value.note : '', time: typeof value.time === 'string' ? value.time : '' };
    if (value.sending === true) {
      draft.sending = true;
      if (typeof value.handedAt === 'string') draft.handedAt = value.handedAt;
      if (isId(value.journal)) draft.journal = value.journal;
      if (isId(value.timeEntry)) draft.timeEntry = value.timeEntry;
    }
    return draft;
  } catch {
    return null;
  }
}

/** The draft as the user left it, or, with `handed`, marked as handed over for sending now. */
function writeReplyDraft(id: number, note: string, time: string, handed?: Known): void {
  if (note.trim() === '' && time.trim() === '') storageRemove(replyDraftKey(id));
  else storageSet(replyDraftKey(id), JSON.stringify(handed ? { note, time, sending: true, handedAt: new Date().toISOString(), ...handed } : { note, time }));
}

/** The note as the sheet sends it: what a handed-over reply is looked for by. */
const sentNote = (note: string) => (note.trim() === '' ? '' : noteForServer(note));

// tickets whose reply this page has handed over and not yet heard back about
const inFlight = new Set<number>();

/** The hours a draft hands over: none for a blank or unreadable time. */
const handedHours = (time: string): number | null => {
  const parsed = parseHours(time);
  return typeof parsed === 'number' ? parsed : null;
};

/** The entry a draft handed over for sending became, while the outbox holds it. */
function draftEntry(id: number, draft: ReplyDraft, outbox: readonly OutboxView[]): OutboxView | undefined {
  const hours = handedHours(draft.time);
  const text = sentNote(draft.note).trim();
  const handed = draft.handedAt === undefined ? NaN : Date.parse(draft.handedAt);
  return outbox.find((c) => {
    if (c.issueId !== id || c.hours !== hours) return false;
    // a comment that went leaves no text to match by: the rest of a reply with a note, queued
    // no earlier than it was handed over (an older entry's rest is another reply's)
    if (c.commentSent === true) return text !== '' && !(Date.parse(c.queuedAt) < handed - 1000);
    return c.text.trim() === text;
  });
}

/** The note without the picture references of the given files (as the editor removes them). */
export function withoutPictureRefs(note: string, names: readonly string[]): string {
  let doc = note;
  for (const name of names) {
    const ref = pictureRef(name);
    let out = '';
    let from = 0;
    for (let at = doc.indexOf(ref); at >= 0; at = doc.indexOf(ref, from)) {
      const end = at + ref.length;
      const ownLine = (at === 0 || doc[at - 1] === '\n') && doc[end] === '\n';
      out += doc.slice(from, at);
      from = ownLine ? end + 1 : end;
    }
    doc = out + doc.slice(from);
  }
  return doc;
}

/** What became of a reply an earlier page handed over: waiting in the outbox (all of it, or
 * the rest after its comment), being looked for on the ticket, found there, or hours that
 * cannot be told from others. */
type Handed = 'waits' | 'restWaits' | 'checking' | 'sent' | 'timeUnsure';

const handedHints: Record<Handed, () => string> = {
  waits: () => texts.replyWaits,
  restWaits: () => texts.replyRestWaits,
  checking: () => texts.replyChecking,
  sent: () => texts.replySent,
  timeUnsure: () => texts.replyTimeUnsure,
};

interface Start {
  stored: ReplyDraft | null;
  handed: Handed | null;
  /** what opening does with the marked draft: drop it, unmark it, or look for it on the ticket */
  settle: 'remove' | 'unmark' | { look: ReplyDraft & { handedAt: string } } | null;
}

export interface UpdateSheetProps {
  id: number;
  options: UpdateOptions | null;
  /** the ticket's highest journal id as the detail shows it */
  lastJournal?: number;
  onClose: () => void;
  /** the native side's answer: sent (its `detail` null when the ticket could not be reloaded) or waiting */
  onSaved: (result: UpdateResult) => void;
}

export function UpdateSheet({ id, options: given, lastJournal, onClose, onSaved }: UpdateSheetProps) {
  const [options, setOptions] = useState<UpdateOptions | null>(given);
  const [optionsError, setOptionsError] = useState<string | null>(null);
  const [sendError, setSendError] = useState<string | null>(null);
  const [statusId, setStatusId] = useState<number>(given?.statusId ?? 0);
  const [assigneeId, setAssigneeId] = useState<number | null>(given?.assigneeId ?? null);
  const outbox = useContext(OutboxContext);
  // a reply handed over before a restart (or still on its way) is not text to send again
  // once the outbox holds it; one the outbox no longer holds may have been sent and taken
  // out before the page heard so, and is looked for on the ticket; one never sent is the
  // user's draft
  const [start] = useState((): Start => {
    const draft = readReplyDraft(id);
    if (!draft?.sending) return { stored: draft, handed: null, settle: null };
    if (inFlight.has(id)) return { stored: null, handed: 'waits', settle: null };
    const entry = draftEntry(id, draft, outbox);
    if (entry) return { stored: null, handed: entry.commentSent === true ? 'restWaits' : 'waits', settle: 'remove' };
    // a comment is looked for by its text, hours alone by the time entries
    const { handedAt } = draft;
    if (handedAt !== undefined && (sentNote(draft.note).trim() !== '' || handedHours(draft.time) !== null))
      return { stored: null, handed: 'checking', settle: { look: { ...draft, handedAt } } };
    return { stored: { note: draft.note, time: draft.time }, handed: null, settle: 'unmark' };
  });
  const { stored } = start;
  const [handed, setHanded] = useState(start.handed);
  const checking = handed === 'checking';
  const [draftShown, setDraftShown] = useState(stored !== null);
  const [generation, setGeneration] = useState(0);
  const [initialNote, setInitialNote] = useState(stored?.note ?? '');
  const [note, setNote] = useState(stored?.note ?? '');
  const [time, setTime] = useState(stored?.time ?? '');
  const [sending, setSending] = useState(false);
  const [files, setFiles] = useState<PendingFile[]>([]);
  const [fileMessage, setFileMessage] = useState<string | null>(null);
  const [hovering, setHovering] = useState(false);
  const [sheetMutes, setSheetMutes] = useState<ReadonlySet<string>>(new Set());
  const editor = useRef<EditorHandle>({ current: null }).current;
  const alive = useRef(true);
  // read by the close and unmount paths, which run outside a render
  const latest = useRef({ note, time, files, sending, sent: false });
  latest.current = { ...latest.current, note, time, files, sending };

  const picturesOf = (list: readonly PendingFile[]) => list.map((f) => f.name).filter(isPictureName);

  const addFiles = (added: readonly PendingFile[]) => {
    setFiles((old) => [...old, ...added]);
    const pictures = picturesOf(added);
    if (pictures.length > 0 && editor.current) insertPictureRefs(editor.current, pictures);
  };

  // the marked draft stays until the ticket answers, so a quit meanwhile loses nothing
  const lookForReply = (reply: ReplyDraft & { handedAt: string }) => {
    const kept = storageGet(replyDraftKey(id));
    const ours = () => kept !== null && storageGet(replyDraftKey(id)) === kept;
    // hours that cannot be told from others are offered with that said: sending may log them twice
    const offer = (hint: Handed | null) => {
      if (ours()) writeReplyDraft(id, reply.note, reply.time);
      if (!alive.current) return;
      setHanded(hint);
      setInitialNote(reply.note);
      setNote(reply.note);
      setTime(reply.time);
      setDraftShown(true);
      setGeneration((g) => g + 1);
    };
    const look = {
      note: sentNote(reply.note),
      since: reply.handedAt,
      journal: reply.journal ?? null,
      hours: handedHours(reply.time),
      timeEntry: reply.timeEntry ?? null,
    };
    bridge.replyLanded(id, look).then(
      (landed) => {
        if (landed !== true) return offer(landed === null ? 'timeUnsure' : null);
        if (ours()) storageRemove(replyDraftKey(id));
        if (alive.current) setHanded('sent');
      },
      // a ticket that cannot be read tells nothing: the text is the user's again
      () => offer(null),
    );
  };

  useEffect(() => {
    alive.current = true;
    // a reply handed over by an earlier page: the outbox holds it, the ticket is asked, or it
    // is the user's draft again
    const { settle } = start;
    if (settle === 'remove') storageRemove(replyDraftKey(id));
    else if (settle === 'unmark' && stored) writeReplyDraft(id, stored.note, stored.time);
    else if (settle !== null && typeof settle === 'object') lookForReply(settle.look);
    const closeForm = openFileForm();
    if (given === null) {
      bridge.updateOptions(id).then(
        (answer) => {
          if (!alive.current) return;
          setOptions(answer);
          setStatusId(answer.statusId);
          setAssigneeId(answer.assigneeId);
        },
        (e: unknown) => alive.current && setOptionsError(rejectionText(e)),
      );
    }
    const stopPaste = listenPastedFiles(
      (answer) => alive.current && addFiles([answer]),
      (e: unknown) => alive.current && setFileMessage(rejectionText(e)),
    );
    return () => {
      alive.current = false;
      stopPaste();
      // the files go with the sheet, so their pictures leave the kept draft too
      const last = latest.current;
      // a send in flight keeps its marked draft until it answers
      if (!last.sent && !last.sending) {
        const pictures = picturesOf(last.files);
        if (pictures.length > 0) writeReplyDraft(id, withoutPictureRefs(last.note, pictures), last.time);
      }
      closeForm();
    };
    // opening happens once per sheet
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useSubscriptions((live) => [
    listenFilesDropped((dropped) => {
      if (!live()) return;
      addFiles(dropped.files);
      setFileMessage(dropped.error);
    }),
    listenDropHover((on) => live() && setHovering(on)),
  ]);

  const changeNote = (text: string) => {
    setNote(text);
    writeReplyDraft(id, text, latest.current.time);
  };
  const changeTime = (text: string) => {
    setTime(text);
    writeReplyDraft(id, latest.current.note, text);
  };

  const hours = parseHours(time);
  const timeInvalid = hours === 'invalid';
  const statusChanged = options !== null && statusId !== options.statusId;
  const assigneeChanged = options !== null && assigneeId !== options.assigneeId;
  const allowed =
    !sending &&
    !checking &&
    !timeInvalid &&
    (statusChanged || assigneeChanged || note.trim() !== '' || hours !== null || files.length > 0);

  // the hints: the usual next status, the receiver of the chosen status, the usual owners
  const statusName = (sid: number) => options?.statuses.find((s) => s.id === sid)?.name ?? '';
  const usualNext =
    options?.usualNext &&
    !sheetMutes.has(options.usualNext.mute) &&
    options.usualNext.id !== options.statusId &&
    options.statuses.some((s) => s.id === options.usualNext?.id)
      ? options.usualNext
      : null;
  const handOff = options && statusChanged ? options.receivers[String(statusId)] : undefined;
  const receiver =
    handOff && !sheetMutes.has(handOff.mute) && options?.members.some((m) => m.id === handOff.person.id) ? handOff : null;

  const muteInSheet = (key: string) => {
    setSheetMutes((old) => new Set(old).add(key));
    bridge.forgetOptions(id);
    bridge.muteSuggestion(key).catch(() => undefined);
    return () => {
      setSheetMutes((old) => {
        const next = new Set(old);
        next.delete(key);
        return next;
      });
      bridge.forgetOptions(id);
      bridge.forgetSuggestion(key).catch(() => undefined);
    };
  };

  const statusEntries: PickerOption[] = (options?.statuses ?? []).map((s) => ({ id: s.id, name: s.name }));
  if (usualNext && options) {
    const at = statusEntries.findIndex((s) => s.id === usualNext.id);
    const [entry] = statusEntries.splice(at, 1);
    if (entry)
      statusEntries.unshift({
        ...entry,
        why: texts.usually,
        tip: texts.usualNextTip(usualNext.count, usualNext.of, statusName(options.statusId)),
        onForget: () => muteInSheet(usualNext.mute),
      });
  }

  const memberName = (pid: number) => options?.members.find((m) => m.id === pid)?.name;
  const suggestedPeople: PickerOption[] = [];
  if (receiver && options) {
    suggestedPeople.push({
      id: receiver.person.id,
      name: memberName(receiver.person.id) ?? '',
      why: texts.usuallyTakes,
      tip: texts.receiverTip(receiver.person.count, receiver.person.of, statusName(statusId)),
      onForget: () => muteInSheet(receiver.mute),
    });
  }
  for (const s of options?.suggested ?? []) {
    if (receiver && s.id === receiver.person.id) continue;
    if (s.usual) {
      const usual = s.usual;
      if (sheetMutes.has(usual.mute)) continue;
      suggestedPeople.push({
        id: s.id,
        name: s.name,
        why: texts.usuallyGets,
        tip: texts.ownerTip(usual.count, usual.of, options?.tracker ?? ''),
        onForget: () => muteInSheet(usual.mute),
      });
    } else suggestedPeople.push({ id: s.id, name: s.name, why: s.why });
  }
  const assigneeName =
    assigneeId === null ? texts.nobody : (memberName(assigneeId) ?? options?.suggested.find((s) => s.id === assigneeId)?.name ?? texts.nobody);

  const picks = (): HintPick[] => {
    if (!options) return [];
    const out: HintPick[] = [];
    if (usualNext && statusChanged) out.push({ key: usualNext.mute, accepted: statusId === usualNext.id });
    if (assigneeChanged) {
      if (receiver) out.push({ key: receiver.mute, accepted: assigneeId === receiver.person.id });
      for (const s of options.suggested)
        if (s.usual && !sheetMutes.has(s.usual.mute)) out.push({ key: s.usual.mute, accepted: assigneeId === s.id });
    }
    return out;
  };

  const send = () => {
    if (!allowed) return;
    setSending(true);
    setSendError(null);
    const update: TicketUpdate = {
      statusId: statusChanged ? statusId : null,
      assigneeId: assigneeChanged ? assigneeId : null,
      note: note.trim() === '' ? '' : noteForServer(note),
      hours: typeof hours === 'number' ? hours : null,
      files: files.map((f) => f.id),
    };
    const chosen = picks();
    // the draft stays, marked, until the answer: the native side uploads and looks up
    // before it records the entry, and a restart in between must not lose the reply;
    // once the outbox holds the entry a restart shows the marked draft as waiting
    // what the sheet knows of the ticket now tells this reply from an older one of the same words
    // or hours; entries of another day tell nothing of today's
    const known: Known = {};
    if (lastJournal !== undefined) known.journal = lastJournal;
    if (options?.time && options.time.day === isoDay(new Date())) known.timeEntry = options.time.highest;
    writeReplyDraft(id, note, time, known);
    const kept = storageGet(replyDraftKey(id));
    const ours = () => kept !== null && storageGet(replyDraftKey(id)) === kept;
    inFlight.add(id);
    trackSaving(id, bridge.updateTicket(id, update, true))
      .finally(() => {
        inFlight.delete(id);
        bridge.forgetOptions(id);
      })
      .then(
        (result) => {
          // sent or recorded: the outbox, not the draft, holds what is left
          if (ours()) storageRemove(replyDraftKey(id));
          if (chosen.length > 0) bridge.notePicks(id, chosen).catch(() => undefined);
          latest.current.sent = true;
          if (!alive.current) return;
          setSending(false);
          onSaved(result);
        },
        (e: unknown) => {
          // not sent: the draft is the user's again
          if (ours()) writeReplyDraft(id, note, time);
          if (!alive.current) return;
          setSendError(rejectionText(e));
          setSending(false);
        },
      );
  };

  const close = () => {
    if (latest.current.sending) return;
    onClose();
  };

  const discard = () => {
    storageRemove(replyDraftKey(id));
    setDraftShown(false);
    setInitialNote('');
    setNote('');
    setTime('');
    setGeneration((g) => g + 1);
  };

  const removeFile = (file: PendingFile) => {
    if (editor.current) removePictureRefs(editor.current, file.name);
    bridge.removeFile(file.id).catch(() => undefined);
    setFiles((old) => old.filter((f) => f.id !== file.id));
  };

  useSheetKeys(send, close);

  return (
    <>
      <div className="scrim" onClick={close} />
      <div className="sheet reply" role="dialog" aria-label={texts.replyTo(id)}>
        <div className="sheet-h">{texts.replyTo(id)}</div>
        <div className="sheet-b">
          {sendError !== null && (
            <div className="banner">
              <span className="dot-s" />
              <span className="flag">{texts.notSent}</span>
              {' · '}
              {sendError}
            </div>
          )}
          {optionsError !== null && <div className="muted">{optionsError}</div>}
          {handed !== null && <div className="hint">{handedHints[handed]()}</div>}
          <NoteEditor
            key={generation}
            label={texts.note}
            placeholder={texts.notePlaceholder}
            people={options?.mentions ?? []}
            initial={initialNote}
            onChange={changeNote}
            editor={editor}
            disabled={checking}
          />
          <div className="group">
            <div className="srow">
              <span className="flab">{texts.status}</span>
              <FieldPicker
                label={texts.status}
                name={options ? statusName(statusId) : null}
                current={options ? statusId : null}
                options={statusEntries}
                className="select"
                scrolls
                disabled={!options}
                onPick={(v) => setStatusId(Number(v))}
              />
            </div>
            <div className="srow">
              <span className="flab">{texts.assignTo}</span>
              <FieldPicker
                label={texts.assignTo}
                name={options ? assigneeName : null}
                current={options ? assigneeId : null}
                options={(options?.members ?? []).map((m) => ({ id: m.id, name: m.name }))}
                suggested={suggestedPeople}
                people
                className="select"
                scrolls
                disabled={!options}
                onPick={(v) => setAssigneeId(Number(v))}
              >
                {options ? (
                  <>
                    <span className="n">{assigneeName}</span>
                    {assigneeId === options.assigneeId && <span className="h">{texts.current}</span>}
                  </>
                ) : undefined}
              </FieldPicker>
            </div>
            <div className="srow time">
              <span className="flab">{texts.logTime}</span>
              {timeChips.map((chip) => (
                <button key={chip} type="button" className="chip" disabled={checking} onClick={() => changeTime(chip)}>
                  {chip}
                </button>
              ))}
              <input
                className="tin"
                placeholder="1h 30m"
                aria-label={texts.timeSpent}
                spellCheck={false}
                disabled={checking}
                value={time}
                onChange={(e) => changeTime(e.target.value)}
              />
            </div>
          </div>
          {timeInvalid && <div className="hint">{texts.timeFormat}</div>}
          <div className="flab">{texts.files}</div>
          {files.map((file) => (
            <div key={file.id} className="frow">
              <span className="fname">{file.name}</span>
              <span className="fsize">{fileSize(file.size)}</span>
              <button type="button" className="icon-btn" aria-label={texts.remove(file.name)} onClick={() => removeFile(file)}>
                {icons.minus()}
              </button>
            </div>
          ))}
          <div className={'drop' + (hovering ? ' on' : '')}>{texts.dropFiles}</div>
          {fileMessage !== null && <div className="hint">{fileMessage}</div>}
          <div className="actions end">
            {draftShown && (
              <button type="button" className="btn quiet" disabled={sending} onClick={discard}>
                {texts.discardDraft}
              </button>
            )}
            <button type="button" className="btn" onClick={close}>
              {texts.cancel}
            </button>
            <SendButton disabled={!allowed} sending={sending} onClick={send} />
          </div>
        </div>
      </div>
    </>
  );
}
