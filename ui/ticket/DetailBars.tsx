// The detail's two bars: the header (back, the number to copy, pin, reminder, link, open on
// the server) and the actions at the foot (update, copy for chat, open in the team app).
import { useContext } from 'react';
import type { Reminder } from '../shell/contract';
import { WidgetContext } from '../shell/contexts';
import { dragRegion } from '../shell/drag';
import { fullWhen, isMac, keysTitle, modKey } from '../shell/format';
import { ReminderPicker } from '../forms/ReminderPicker';
import { icons } from '../style/icons';
import { texts } from '../text';
import type { Copied, ReminderPlace } from './useTicketActions';

export interface DetailHeaderProps {
  id: number;
  now: number;
  pinned: boolean;
  copied: ReadonlySet<Copied>;
  reminder: Reminder | null;
  confirmation: string | null;
  canRemind: boolean;
  picker: ReminderPlace | null;
  onBack: () => void;
  onCopyId: () => void;
  onPin: () => void;
  onBell: () => void;
  onPick: (at: string) => void;
  onRemove: () => void;
  onClosePicker: () => void;
  onCopyLink: () => void;
  onOpenInQv: () => void;
}

export function DetailHeader(p: DetailHeaderProps) {
  const widget = useContext(WidgetContext);
  const { id, copied, reminder, confirmation } = p;
  const reminderLabel = confirmation ?? (reminder !== null ? texts.reminderOn(fullWhen(reminder.at, p.now)) : texts.remindMe);
  const copyLinkTitle = keysTitle(texts.copyLink, ['Mod', 'Shift', 'C']);
  return (
    <div className="dhdr" {...dragRegion(widget)}>
      <button type="button" className="back" onClick={p.onBack}>
        {icons.chevLeft()}
        {texts.queue}
      </button>
      <span className="dhdr-acts">
        <button type="button" className="did" title={texts.copyId(id)} onClick={p.onCopyId}>
          {copied.has('id') ? texts.copied : '#' + id}
        </button>
        <button type="button" className="icon-btn" aria-label={p.pinned ? texts.unpin : texts.pin} aria-pressed={p.pinned} onClick={p.onPin}>
          {p.pinned ? icons.pinned() : icons.pin()}
        </button>
        <span className="rm-anchor">
          <button
            type="button"
            className="icon-btn"
            aria-label={reminderLabel}
            title={keysTitle(reminderLabel, ['Mod', 'L'])}
            aria-pressed={reminder !== null}
            disabled={!p.canRemind}
            onClick={p.onBell}
          >
            {confirmation !== null ? <span className="drawn">{icons.check()}</span> : reminder !== null ? icons.bellOn() : icons.bell()}
          </button>
          {p.picker === 'bell' && <ReminderPicker id={id} now={p.now} onPick={p.onPick} onRemove={reminder !== null ? p.onRemove : undefined} onClose={p.onClosePicker} />}
        </span>
        <button type="button" className="icon-btn" aria-label={copied.has('link') ? texts.linkCopied : texts.copyLink} title={copyLinkTitle} onClick={p.onCopyLink}>
          {copied.has('link') ? <span className="drawn">{icons.check()}</span> : icons.link()}
        </button>
        <button type="button" className="icon-btn accent" aria-label={texts.openInTarnquillet} title={texts.openInTarnquillet} onClick={p.onOpenInQv}>
          {icons.external()}
        </button>
      </span>
    </div>
  );
}

export function DetailActions({ canUpdate, copied, onUpdate, onCopySummary, onOpenInTeam, onOpenInQv }: { canUpdate: boolean; copied: boolean; onUpdate: () => void; onCopySummary: () => void; onOpenInTeam: () => void; onOpenInQv: () => void }) {
  return (
    <div className="actions">
      <button type="button" className="btn pri" disabled={!canUpdate} onClick={onUpdate}>
        {texts.update}
      </button>
      <button type="button" className="btn" title={isMac ? undefined : modKey('C')} onClick={onCopySummary}>
        {icons.copy()}
        {copied ? texts.copied : texts.copySummary}
        {isMac && <kbd>{modKey('C')}</kbd>}
      </button>
      <span className="actions-gap" />
      <button type="button" className="icon-btn" aria-label={texts.openInTeam} title={texts.openInTeam} onClick={onOpenInTeam}>
        {icons.team()}
      </button>
      <button type="button" className="icon-btn" aria-label={texts.openInTarnquillet} title={texts.openInTarnquillet} onClick={onOpenInQv}>
        {icons.external()}
      </button>
    </div>
  );
}
