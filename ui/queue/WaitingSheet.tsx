// Changes the outbox still holds: what each would change, why it waits, and the
// footer button that opens the whole list in a sheet.
import { useContext, useEffect, useState } from 'react';
import type { Held, OutboxView } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { OutboxContext } from '../shell/contexts';
import { formatHours } from '../shell/format';
import { plainText } from '../ticket/body';
import { changeFields, texts, type ChangeField } from '../text';

const partLabels: Record<string, () => string> = {
  status: () => texts.status,
  assignee: () => texts.assignee,
  priority: () => texts.priority,
  author: () => texts.author,
  sprint: () => texts.sprint,
  storyPoints: () => texts.storyPoints,
  parent: () => texts.parent,
  due: () => texts.due,
  estimate: () => texts.estimate,
};

/** One line saying what a queued change would do. */
export function waitingSummary(change: OutboxView): string {
  const pieces: string[] = [];
  if (change.text !== '') pieces.push(`${texts.comment}: ${plainText(change.text)}`);
  for (const part of change.parts) {
    const label = partLabels[part.field]?.() ?? part.field;
    pieces.push(`${label}: ${part.value === '' ? texts.none : part.value}`);
  }
  if (change.hours !== null) pieces.push(texts.hoursUnit(formatHours(change.hours)));
  return pieces.join(' · ');
}

const isChangeField = (field: string): field is ChangeField => (changeFields as readonly string[]).includes(field);

/** Why a queued change has not left yet. */
export function waitingReason(change: OutboxView): string {
  return heldReason(change.held);
}

/** Why what waits in the outbox waits: its hold in words, or the connection. */
export function heldReason(held: Held | null): string {
  if (held === null) return texts.waitsForConnection;
  if (held.kind === 'changed') return texts.heldChanged;
  if (held.kind === 'unsure') return held.unreadable === true ? texts.heldUnreadable : texts.heldUnsure;
  // fields the server left as they were are said as a one-field save says them
  const kept = held.kept ?? [];
  if (kept.length > 0 && kept.every(isChangeField)) return kept.map((field) => texts.notChanged(field)).join(' ');
  return held.message;
}

// failures show nothing: the next "outbox-changed" brings the list as it is
const ignore = () => undefined;

export function WaitingList({ changes, onOpen }: { changes: readonly OutboxView[]; onOpen?: (id: number) => void }) {
  return (
    <div className="waiting">
      {changes.map((change) => (
        <div className="waiting-row" key={change.id}>
          {onOpen && (
            <button type="button" className="waiting-t" onClick={() => onOpen(change.issueId)}>
              <span className="rid">#{change.issueId}</span> {change.subject}
            </button>
          )}
          <div className="waiting-what">{waitingSummary(change)}</div>
          {change.commentSent === true && <div className="waiting-sent">{texts.commentWent}</div>}
          <div className="waiting-foot">
            <span className={'waiting-why' + (change.held ? ' held' : '')}>{waitingReason(change)}</span>
            {change.held && (
              <button type="button" className="link-btn" onClick={() => void bridge.sendWaiting(change.id, change.queuedAt).catch(ignore)}>
                {texts.sendAnyway}
              </button>
            )}
            <button type="button" className="link-btn" onClick={() => void bridge.discardWaiting(change.id, change.queuedAt).catch(ignore)}>
              {texts.discardChange}
            </button>
          </div>
        </div>
      ))}
    </div>
  );
}

export function WaitingSheet({ onOpen }: { onOpen: (id: number) => void }) {
  const changes = useContext(OutboxContext);
  const [open, setOpen] = useState(false);
  const empty = changes.length === 0;
  useEffect(() => {
    if (empty) setOpen(false);
  }, [empty]);
  if (empty) return null;
  return (
    <>
      <button type="button" className="foot-act" onClick={() => setOpen(true)}>
        {texts.changesWaiting(changes.length)}
      </button>
      {open && (
        <>
          <div className="scrim" onClick={() => setOpen(false)} />
          <div className="sheet" role="dialog" aria-label={texts.waitingToSend}>
            <div className="sheet-h">
              <span>{texts.waitingToSend}</span>
              <button type="button" className="link-btn" onClick={() => setOpen(false)}>
                {texts.done}
              </button>
            </div>
            <div className="sheet-b">
              <WaitingList
                changes={changes}
                onOpen={(id) => {
                  setOpen(false);
                  onOpen(id);
                }}
              />
            </div>
          </div>
        </>
      )}
    </>
  );
}
