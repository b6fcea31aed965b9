// The day plan at the top of the queue: each plan row's one-line reason, the morning
// brief, and the block's heading, rows and the count of what is left in the queue.
import type { ReactNode } from 'react';
import type { HabitEntry, Item, Plan, PlanEntry, Reminder, SprintEnd } from '../shell/contract';
import {
  ageShort,
  daysFromToday,
  dueChipInfo,
  dueDayWord,
  fillText,
  inPlanText,
  inPlanWhyText,
  isoDay,
  nextWorkingDay,
  normChipText,
  normTipText,
  parseIsoDay,
  reminderStripText,
  setDayText,
  stampText,
  tipDay,
  whenText,
} from '../shell/format';
import { storageGet, storageRemove, storageSet } from '../shell/storage';
import { icons } from '../style/icons';
import { texts } from '../text';
import type { PlanLine } from './QueueRow';

/** The snoozes of a ticket since its reminder was last done. */
function snoozesOf(habits: readonly HabitEntry[], id: number): HabitEntry[] {
  const mine = habits.filter((h) => h.issueId === id);
  const done = mine.filter((h) => h.kind === 'reminderDone').reduce((last, h) => Math.max(last, Date.parse(h.at)), -Infinity);
  return mine.filter((h) => h.kind === 'snoozed' && Date.parse(h.at) > done);
}

export interface PlanLineInput {
  entry: PlanEntry;
  item: Item;
  reminder: Reminder | null;
  habits: readonly HabitEntry[];
  now: number;
  /** opens the ticket to hand it over */
  onHandOver: () => void;
  /** opens the row's reminder picker */
  onMoveReminder: () => void;
}

/** The reason, age and marks a plan row shows for its entry. */
export function planLine(input: PlanLineInput): PlanLine {
  const { entry: e, item: t, reminder: r, habits, now } = input;
  const todayIso = isoDay(new Date(now));
  const c = e.carried ?? 0;
  const needsAt = t.needsYou?.at ?? null;
  const needsText = t.needsYou?.text ?? '';
  const daysAge = e.days > 0 ? texts.days(e.days) : null;

  let p: PlanLine;
  if (e.kind === 'due' && e.due) {
    const ahead = e.due > todayIso;
    const word = ahead ? dueDayWord(e.due, now) : setDayText(e.due, now);
    return {
      line: texts.dueLine(word),
      why: dueChipInfo(e.due, now).why,
      more: [],
      age: ahead ? dueDayWord(e.due, now, texts.weekdaysShort) : word,
      stalled: !ahead,
      dot: false,
    };
  } else if (e.kind === 'reminder' && r) {
    const snoozes = snoozesOf(habits, e.issueId);
    const unseen = !r.seenAt;
    if (snoozes.length >= 2) {
      const why = `${reminderStripText(r, now)}.\n${texts.pushedOn(snoozes.map((s) => tipDay(s.at, now)))}`;
      p = { line: texts.pushedLine(snoozes.length), why, more: [], age: stampText(r.at, now), stalled: unseen, dot: unseen, act: { run: input.onMoveReminder, label: texts.moveReminder } };
    } else {
      p = { line: reminderStripText(r, now), why: null, more: [], age: stampText(r.at, now), stalled: unseen, dot: unseen };
    }
  } else if (e.kind === 'promised' && e.promise) {
    p = { line: texts.promisedLine(e.promise.word), why: texts.promisedWhy(tipDay(e.promise.at, now)), more: [], age: '', stalled: false, dot: false };
  } else if (e.kind === 'fill' && e.fill) {
    const text = fillText(e.fill, now);
    p = { line: text, why: text, more: [], age: e.days > 0 && e.fill.kind !== 'status' ? texts.days(e.days) : '', stalled: false, dot: false };
  } else if (e.kind === 'picked' || e.kind === 'carried') {
    p = { line: null, why: null, more: [], age: daysAge ?? (needsAt ? ageShort(needsAt, now) : ''), stalled: false, dot: !!t.needsYou };
  } else {
    p = {
      line: null,
      why: needsAt ? texts.waitsOnYouSince(whenText(needsAt, now)) : null,
      more: [],
      age: daysAge ?? ageShort(needsAt ?? t.updatedOn, now),
      ageLabel: e.stalled ? texts.waitsForYourMove(e.days) : null,
      stalled: e.stalled,
      dot: true,
    };
  }

  // the ticket's usual pace in its status
  let normLineCase = false;
  if (t.norm) {
    if (!p.line && e.kind === 'picked' && !t.needsYou) {
      normLineCase = true;
      p = { ...p, line: `${t.norm.status}, ${normChipText(t.norm)}`, why: normTipText(t.norm) };
    } else {
      p = { ...p, more: [...p.more, texts.normLine(normChipText(t.norm), normTipText(t.norm))] };
    }
  }

  // pushed from day to day without an entry from the user
  const dueReached = !!e.due && e.due <= todayIso;
  const stalledWait = e.kind === 'wait' && e.stalled;
  if (c > 0) {
    const carried = inPlanText(c, e.carriedFrom, now);
    if (!dueReached && !normLineCase && e.kind !== 'reminder' && !stalledWait) {
      p = {
        ...p,
        line: carried,
        why: e.carriedFrom ? inPlanWhyText(e.carriedFrom, now) : null,
        more: [p.line || needsText, p.why ?? '', ...p.more].filter((l) => l !== ''),
        act: { run: input.onHandOver, label: texts.handOverLabel },
      };
    } else {
      p = { ...p, more: [...p.more, carried] };
    }
  }

  if (e.due) {
    if (!dueReached) {
      p = { ...p, more: [...p.more, texts.dueLine(dueDayWord(e.due, now))] };
    } else {
      const line = texts.dueLine(setDayText(e.due, now));
      p = { ...p, line, why: line, act: null, stalled: true, more: [p.line || needsText, p.why ?? '', ...p.more].filter((l) => l !== '') };
    }
  }

  if (e.above && e.fill?.kind !== 'priority') p = { ...p, more: [...p.more, texts.fillPriority(t.priority)] };
  return p;
}

// ---- Folding --------------------------------------------------------------------------

/** Folded until the stored day: the next working day unfolds it by itself. */
export function planFolded(now: number): boolean {
  const until = storageGet('planFolded');
  return !!until && until > isoDay(new Date(now));
}

export function setPlanFolded(folded: boolean, now: number): void {
  if (folded) storageSet('planFolded', nextWorkingDay(isoDay(new Date(now))));
  else storageRemove('planFolded');
}

/** "tomorrow" when the next working day is tomorrow, else the weekday it falls on. */
export function nextDayWord(now: number): 'tomorrow' | number {
  const next = nextWorkingDay(isoDay(new Date(now)));
  return daysFromToday(next, now) === 1 ? 'tomorrow' : parseIsoDay(next).getDay();
}

export function untilWordOf(until: string, now: number): 'tomorrow' | number {
  return daysFromToday(until, now) === 1 ? 'tomorrow' : parseIsoDay(until).getDay();
}

// ---- The brief and the block ---------------------------------------------------------

function SprintLine({ sprint, items, now }: { sprint: SprintEnd; items: readonly Item[]; now: number }) {
  const ids = sprint.issueIds;
  const noon = parseIsoDay(sprint.ends);
  noon.setHours(12);
  const lines = [texts.sprintWhy(sprint.name, tipDay(noon, now))];
  for (const id of ids.slice(0, 6)) {
    const item = items.find((i) => i.id === id);
    lines.push(item ? `#${id} ${item.subject}` : `#${id}`);
  }
  if (ids.length > 6) lines.push(texts.sprintMore(ids.length - 6));
  const tip = lines.join('\n');
  return (
    <p className="brief-sprint" tabIndex={0} title={tip} aria-description={tip}>
      {texts.sprintLine(dueDayWord(sprint.ends, now, texts.sprintDays), ids.length)}
    </p>
  );
}

export interface PlanBlockProps {
  plan: Plan;
  morning: boolean;
  hint: boolean;
  folded: boolean;
  sprint: SprintEnd | null;
  items: readonly Item[];
  now: number;
  onFold: () => void;
  rows: ReactNode;
}

export function PlanBlock(props: PlanBlockProps) {
  const { plan, morning, folded, now } = props;
  const empty = plan.entries.length === 0;
  return (
    <>
      {morning && (
        <div className="brief">
          <div className="brief-day">{texts.dateLine(new Date(now))}</div>
          {props.sprint && <SprintLine sprint={props.sprint} items={props.items} now={now} />}
          {empty && <p>{texts.planEmpty}</p>}
          {empty && props.hint && <p>{texts.planHint}</p>}
        </div>
      )}
      {!empty && (
        <section>
          <button type="button" className="sec rest" aria-expanded={!folded} title={texts.planTip} onClick={props.onFold}>
            <span className={'chev' + (folded ? '' : ' open')}>{icons.chevRight()}</span>
            <span>
              {texts.planToday} <span className="count">{plan.entries.length + plan.rest}</span>
            </span>
          </button>
          {!folded && props.rows}
          {!folded && plan.rest > 0 && <div className="empty">{texts.moreInQueue(plan.rest)}</div>}
        </section>
      )}
    </>
  );
}
