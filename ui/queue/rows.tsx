// How the queue draws a row: the row itself with its reminder mark, and the reminder picker
// under it while open; a plan row also gets its plan line and its actions.
import { Fragment, type ReactNode, type RefObject } from 'react';
import type { HabitEntry, Item, Plan, Reminder } from '../shell/contract';
import { stampText } from '../shell/format';
import { icons } from '../style/icons';
import { texts } from '../text';
import { nextDayWord, planLine } from './PlanBlock';
import { QueueRow, ShortcutButton, type PlanLine, type RowReminder, type RowRestore } from './QueueRow';
import { ReminderBell, RowReminderMenu, type RowPicker } from './RowReminderMenu';
import type { WantedSelection } from './useQueueMemory';

export interface RowExtra {
  remind?: boolean;
  remindMark?: boolean;
  planned?: PlanLine;
  restore?: RowRestore;
  skip?: boolean;
  actions?: ReactNode;
}

export type DrawRow = (item: Item, extra?: RowExtra) => ReactNode;

export interface RowContext {
  now: number;
  selected: Item | undefined;
  pins: readonly number[];
  reminders: readonly Reminder[];
  waitingIds: ReadonlySet<number>;
  fresh: ReadonlySet<string>;
  proposedIds: ReadonlySet<number>;
  picker: RowPicker;
  pickerShown: boolean;
  listRef: RefObject<HTMLDivElement | null>;
  pendingSelect: { current: WantedSelection | null };
  open: (id: number, handOver?: boolean) => void;
  togglePin: (id: number) => void;
  skipPlan: (id: number) => void;
  onReminders: (list: Reminder[]) => void;
}

export function rowDrawer(c: RowContext): DrawRow {
  const { now, selected, pins, reminders, picker } = c;
  const reminderOf = (id: number) => reminders.find((r) => r.issueId === id);
  const rowReminder = (item: Item): RowReminder | null => {
    const r = reminderOf(item.id);
    if (!r) return null;
    const when = stampText(r.at, now);
    if (Date.parse(r.at) <= now) return { when, kind: r.seenAt ? 'seen' : 'due' };
    if (c.waitingIds.has(item.id)) return { when, kind: 'waiting' };
    return { when, kind: 'mark' };
  };

  return (item, extra = {}) => {
    const remind = extra.remind === false ? null : rowReminder(item);
    return (
      <Fragment key={item.id}>
        <QueueRow
          item={item}
          now={now}
          selected={selected?.id === item.id}
          pinned={pins.includes(item.id)}
          remind={remind && extra.remindMark ? { ...remind, kind: 'mark' } : remind}
          planned={extra.planned ?? null}
          restore={extra.restore ?? null}
          onSkip={extra.skip ? c.skipPlan : null}
          skipLabel={texts.notTodayLabel(nextDayWord(now))}
          actions={extra.actions}
          onOpen={c.open}
          onPin={c.togglePin}
          fresh={c.fresh.has(String(item.id))}
          proposed={c.proposedIds.has(item.id)}
        />
        {c.pickerShown && picker.ticket === item.id && (
          <RowReminderMenu
            item={item}
            reminder={reminderOf(item.id) ?? null}
            now={now}
            picker={picker}
            onReminders={c.onReminders}
            onMoved={(id) => {
              c.pendingSelect.current = { id, focus: !!c.listRef.current?.contains(document.activeElement) };
            }}
          />
        )}
      </Fragment>
    );
  };
}

/** The plan's rows: each with its plan line, "Hand over…" while carried over, and the bell. */
export function planRows(input: { planned: readonly Item[]; plan: Plan; reminders: readonly Reminder[]; habits: readonly HabitEntry[]; now: number; skipIds: ReadonlySet<number>; picker: RowPicker; open: (id: number, handOver?: boolean) => void; row: DrawRow }): ReactNode[] {
  const { plan, reminders, habits, now, skipIds, picker, open, row } = input;
  return input.planned.map((item) => {
    const entry = plan.entries.find((e) => e.issueId === item.id);
    if (!entry) return row(item);
    const reminder = reminders.find((r) => r.issueId === item.id) ?? null;
    const reminderDue = !!reminder && Date.parse(reminder.at) <= now;
    return row(item, {
      remind: entry.kind === 'wait' || (entry.kind === 'reminder' && !reminderDue),
      // a wait row keeps its own reason: its reminder is only the small bell
      remindMark: entry.kind === 'wait',
      planned: planLine({
        entry,
        item,
        reminder,
        habits,
        now,
        onHandOver: () => open(item.id, true),
        onMoveReminder: () => picker.open(item.id),
      }),
      skip: !skipIds.has(item.id),
      actions: (
        <>
          {entry.carried > 0 && <ShortcutButton label={texts.handOver} icon={icons.people()} onClick={() => open(item.id, true)} />}
          <ReminderBell id={item.id} reminder={reminder} picker={picker} now={now} />
        </>
      ),
    });
  });
}
