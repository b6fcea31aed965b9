// One ticket of the queue in two lines: who and what, then why and when.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import type { Item } from '../shell/contract';
import { Avatar } from '../shell/Avatar';
import { bridge } from '../shell/bridge';
import { ageShort, dueChipInfo, hourMinute, keysTitle, normChipText, normTipText, tipDay } from '../shell/format';
import { icons } from '../style/icons';
import { texts } from '../text';
import { useSaving } from './stability';

export const k_copied_ms = 2_000;

export interface RowReminder {
  when: string;
  kind: 'mark' | 'seen' | 'due' | 'waiting';
}

export interface PlanLine {
  line?: string | null;
  why?: string | null;
  more: string[];
  age: string;
  ageLabel?: string | null;
  stalled: boolean;
  dot: boolean;
  act?: { run: () => void; label: string } | null;
}

export interface RowRestore {
  title: string;
  label?: string | null;
  run: (id: number) => void;
}

export interface QueueRowProps {
  item: Item;
  now: number;
  selected: boolean;
  pinned: boolean;
  remind?: RowReminder | null;
  planned?: PlanLine | null;
  onOpen: (id: number) => void;
  onPin: (id: number) => void;
  onSkip?: ((id: number) => void) | null;
  skipLabel?: string;
  restore?: RowRestore | null;
  actions?: ReactNode;
  fresh?: boolean;
  proposed?: boolean;
}

/** The tooltip text of a reason: why and the further lines, the non-empty ones. */
export function chipTip(why: string | null | undefined, more: readonly string[] = []): string | null {
  const lines = [why ?? '', ...more].filter((line) => line !== '');
  return lines.length ? lines.join('\n') : null;
}

export function ReasonChip({
  text,
  why,
  more = [],
  onAct,
  actLabel,
  className = '',
  tipId,
}: {
  text: ReactNode;
  why?: string | null;
  more?: readonly string[];
  onAct?: (() => void) | null;
  actLabel?: string;
  className?: string;
  tipId?: string;
}) {
  const tip = chipTip(why, more);
  const actId = useId();
  const hidden = tip && tipId ? (
    <span id={tipId} hidden>
      {tip}
    </span>
  ) : null;
  if (onAct) {
    return (
      <>
        <button
          type="button"
          className={('rsn act ' + className).trim()}
          data-tip={tip ?? undefined}
          aria-describedby={[actLabel ? actId : '', tipId && tip ? tipId : ''].filter(Boolean).join(' ') || undefined}
          onClick={(e) => {
            e.stopPropagation();
            onAct();
          }}
        >
          {text}
        </button>
        {actLabel && (
          <span id={actId} hidden>
            {actLabel}
          </span>
        )}
        {hidden}
      </>
    );
  }
  return (
    <>
      <span className={('rsn ' + className).trim()} data-tip={tip ?? undefined}>
        {text}
      </span>
      {hidden}
    </>
  );
}

export function shortcutTitle(label: string, keys?: string): string {
  if (!keys) return label;
  return keysTitle(label, ['Mod', keys]);
}

export function ShortcutButton({ label, keys, onClick, icon, className }: { label: string; keys?: string; onClick: () => void; icon: ReactNode; className?: string }) {
  return (
    <button
      type="button"
      className={className ? `act ${className}` : 'act'}
      aria-label={label}
      title={shortcutTitle(label, keys)}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {icon}
    </button>
  );
}

/** A leading "[tag] " moves behind the rest of the subject, when both parts are non-empty. */
export function splitSubject(subject: string): { main: string; tag: string | null } {
  const match = /^(\[[^\]]*\])\s+(.+)$/s.exec(subject);
  if (!match || !match[2]) return { main: subject, tag: null };
  return { main: match[2], tag: match[1] ?? null };
}

// The actor's name in bold, at its first occurrence in the text.
function withActor(text: string, actor: string): ReactNode {
  const at = actor ? text.indexOf(actor) : -1;
  if (at < 0) return text;
  return (
    <>
      {text.slice(0, at)}
      <b>{actor}</b>
      {text.slice(at + actor.length)}
    </>
  );
}

export interface RowLook {
  person: string;
  time: string;
  reason: ReactNode;
  reasonText: string;
  dot: 'move' | 'unread' | null;
  reminderForm: boolean;
  unreadChip: boolean;
  normChip: boolean;
  age: string;
  stalled: boolean;
  due: { text: string; why: string; late: boolean } | null;
}

/** What a row shows, decided in order: defaults, reminder, needs-you, unread, plan, norm, age, due. */
export function rowLook(item: Item, now: number, remind: RowReminder | null, planned: PlanLine | null): RowLook {
  let person = item.assigneeIsMe || !item.assignee ? item.author : item.assignee;
  let time = item.updatedOn;
  let reasonText = `${item.status} · ${item.project}`;
  let reason: ReactNode = reasonText;
  let dot: RowLook['dot'] = null;
  const reminderForm = !!remind && remind.kind !== 'mark' && !planned;
  if (reminderForm && remind) {
    if (remind.kind === 'due') dot = 'move';
    reasonText = [item.status, item.assignee ?? ''].filter((part) => part !== '').join(', ') || item.project;
    reason = reasonText;
  } else if (item.bucket === 'move' && item.needsYou) {
    dot = 'move';
    person = item.needsYou.actor || item.author;
    time = item.needsYou.at;
    reasonText = item.needsYou.text;
    reason = withActor(item.needsYou.text, item.needsYou.actor);
  } else if (item.bucket === 'updated' && item.unread) {
    dot = 'unread';
    person = item.unread.actor;
    time = item.unread.at;
    reasonText = `${item.unread.actor} ${item.unread.summary}`;
    reason = (
      <>
        <b>{item.unread.actor}</b> {item.unread.summary}
      </>
    );
  }
  const unreadChip = !planned && !reminderForm && item.bucket === 'updated' && !!item.unread;
  if (planned) {
    dot = planned.dot ? 'move' : null;
    if (planned.line) {
      reasonText = planned.line;
      reason = planned.line;
    }
  }
  const normChip = !planned && !reminderForm && item.bucket === 'progress' && !!item.norm;
  let age = ageShort(time, now);
  if (planned) age = planned.age;
  else if (reminderForm && remind) age = remind.when;
  const stalled = planned ? planned.stalled : reminderForm ? remind?.kind === 'due' : dot === 'move' && item.stalled;
  let due: RowLook['due'] = null;
  if (item.dueNear && item.dueDate && !planned) {
    const info = dueChipInfo(item.dueDate, now);
    due = { text: info.text, why: info.why, late: info.late && item.assigneeIsMe };
  }
  return { person, time, reason, reasonText, dot, reminderForm, unreadChip, normChip, age, stalled, due };
}

export function QueueRow(props: QueueRowProps) {
  const { item, now, selected, pinned, onOpen, onPin, fresh = false, proposed = false } = props;
  const remind = props.remind ?? null;
  const planned = props.planned ?? null;
  const saving = useSaving(item.id);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);
  const base = useId();
  const ids = { label: base + 'l', subj: base + 's', age: base + 'a', reason: base + 'r', tip: base + 't', due: base + 'd', dueTip: base + 'dt' };

  const look = rowLook(item, now, remind, planned);
  const { main, tag } = splitSubject(item.subject);
  const unread = item.unread;

  let reasonNode: ReactNode;
  let reasonTip: string | null = null;
  if (planned) {
    reasonTip = chipTip(planned.why, planned.more);
    reasonNode = (
      <ReasonChip
        text={look.reason}
        why={planned.why ?? null}
        more={planned.more}
        onAct={planned.act ? planned.act.run : null}
        actLabel={planned.act?.label ?? ''}
        tipId={ids.tip}
      />
    );
  } else if (look.unreadChip && unread) {
    const when = `${unread.actor}, ${tipDay(unread.at, now)} ${hourMinute(new Date(unread.at))}`;
    reasonTip = unread.tip ? unread.tip + '\n' + when : null;
    reasonNode = unread.tip ? <ReasonChip text={unread.summary} why={unread.tip} more={[when]} tipId={ids.tip} /> : look.reason;
  } else if (look.normChip && item.norm) {
    reasonTip = normTipText(item.norm);
    reasonNode = (
      <>
        {item.status},{'\u00a0'}
        <ReasonChip className="norm" text={normChipText(item.norm)} why={reasonTip} onAct={() => onOpen(item.id)} tipId={ids.tip} />
        {'\u00a0·\u00a0'}
        {item.project}
      </>
    );
  } else {
    reasonNode = look.reason;
  }

  const chipLabel = look.unreadChip && unread?.tip;
  const hitLabel = chipLabel ? [item.subject, look.age, unread.summary, look.due?.text ?? ''].filter(Boolean).join(', ') : undefined;
  const describedBy = [reasonTip ? ids.tip : '', look.due ? ids.dueTip : ''].filter(Boolean).join(' ') || undefined;

  const copyId = (e: React.MouseEvent) => {
    e.stopPropagation();
    bridge.copyText('#' + item.id).then(
      () => {
        setCopied(true);
        clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), k_copied_ms);
      },
      () => undefined,
    );
  };

  return (
    <div className={'row' + (selected ? ' selected' : '')} data-key={item.id} aria-busy={saving || undefined} onClick={() => onOpen(item.id)}>
      {look.dot && <span className={'dot ' + look.dot} />}
      <span data-tip={look.person}>
        <Avatar name={look.person} />
      </span>
      <button
        type="button"
        className="row-hit"
        aria-label={hitLabel}
        aria-labelledby={hitLabel ? undefined : [ids.subj, ids.age, ids.reason, look.due ? ids.due : ''].filter(Boolean).join(' ')}
        aria-describedby={hitLabel ? undefined : describedBy}
        onClick={(e) => {
          e.stopPropagation();
          onOpen(item.id);
        }}
      />
      <div className="rtext">
      <div className="r1">
        <span className="subj" id={ids.subj}>
          {tag ? (
            <>
              {main} <span className="pre">{tag}</span>
            </>
          ) : (
            item.subject
          )}
        </span>
        {proposed && (
          <span className="pmark" aria-label={texts.agentProposal} data-tip={texts.agentProposal}>
            {icons.sparkles()}
          </span>
        )}
        <button
          type="button"
          className={'pin' + (pinned ? ' on' : '')}
          aria-label={pinned ? texts.unpin : texts.pin}
          aria-pressed={pinned}
          onClick={(e) => {
            e.stopPropagation();
            onPin(item.id);
          }}
        >
          {pinned ? icons.pinned() : icons.pin()}
        </button>
        {fresh && <span className="fresh" aria-label={texts.freshSince} role="img" />}
        {saving ? (
          <span className="age">
            <span className="spin" aria-hidden="true" />
          </span>
        ) : (
          <span
            className={'age' + (look.stalled ? ' stalled' : '')}
            id={ids.age}
            aria-label={planned?.ageLabel ?? undefined}
            data-tip={planned?.ageLabel ?? undefined}
          >
            {look.age}
          </span>
        )}
      </div>
      <div className="r2">
        <span className={'reason' + (look.normChip ? ' with-norm' : '')} id={ids.reason}>
          {reasonNode}
        </span>
        {remind?.kind === 'mark' && (
          <span className="rmk">
            {icons.bell({ size: 12 })}
            {remind.when}
          </span>
        )}
        {look.due && (
          <>
            <span className={'due-fact' + (look.due.late ? ' late' : '')} id={ids.due} data-tip={look.due.why}>
              {look.due.text}
            </span>
            <span id={ids.dueTip} hidden>
              {look.due.why}
            </span>
          </>
        )}
        <button type="button" className="rid" title={texts.copyId(item.id)} onClick={copyId}>
          {copied ? texts.copied : '#' + item.id}
        </button>
      </div>
      </div>
      {saving && <span className="vh">{texts.savingNow}</span>}
      {props.actions && (
        <div className="row-acts" onClick={(e) => e.stopPropagation()}>
          {props.actions}
        </div>
      )}
      {props.onSkip && (
        <div className="row-act-slot">
          <button
            type="button"
            className="skip"
            title={keysTitle(texts.notToday, ['Mod', 'Backspace'])}
            aria-describedby={ids.label}
            onClick={(e) => {
              e.stopPropagation();
              props.onSkip?.(item.id);
            }}
          >
            {texts.notToday}
          </button>
          <span id={ids.label} hidden>
            {props.skipLabel ?? ''}
          </span>
        </div>
      )}
      {props.restore && (
        <div className="row-act-slot">
          <button
            type="button"
            className="skip"
            title={props.restore.title}
            aria-description={props.restore.title}
            onClick={(e) => {
              e.stopPropagation();
              props.restore?.run(item.id);
            }}
          >
            {props.restore.label ?? texts.bringBack}
          </button>
        </div>
      )}
    </div>
  );
}
