// The reminder picker of a queue row: which row has it open, the menu drawn under that row,
// and the bell that a plan row carries among its actions.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { Item, Reminder } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { fullWhen } from '../shell/format';
import { ReminderPicker } from '../forms/ReminderPicker';
import { icons } from '../style/icons';
import { texts } from '../text';
import { ShortcutButton } from './QueueRow';
import { noteUserAction } from './clock';

const bellClass = 'row-bell';

const rowHit = (list: HTMLElement | null, id: number) => list?.querySelector<HTMLElement>(`.row[data-key="${id}"] .row-hit`) ?? null;

export interface RowPicker {
  /** the ticket whose picker is open, or null */
  ticket: number | null;
  /** opens the picker under a row (the plan line's "Move the reminder") */
  open: (id: number) => void;
  /** opens the picker under a row, or closes it when it is open there (Mod+L, the bell) */
  toggle: (id: number) => void;
  /** closes the picker; the focus goes back to the row when it was in the picker or nowhere */
  close: () => void;
}

export function useRowPicker(listRef: RefObject<HTMLElement | null>): RowPicker {
  const [ticket, setTicket] = useState<number | null>(null);
  const current = useRef(ticket);
  current.current = ticket;
  const close = useCallback(() => {
    const id = current.current;
    if (id === null) return;
    const active = document.activeElement;
    const inPicker = active instanceof Element && active.closest('.row-menu') !== null;
    if (active === null || active === document.body || inPicker) rowHit(listRef.current, id)?.focus();
    setTicket(null);
  }, [listRef]);

  const open = useCallback((id: number) => setTicket(id), []);
  const toggle = useCallback((id: number) => setTicket((t) => (t === id ? null : id)), []);

  return { ticket, open, toggle, close };
}

interface RowReminderMenuProps {
  item: Item;
  reminder: Reminder | null;
  now: number;
  picker: RowPicker;
  onReminders: (list: Reminder[]) => void;
  /** after an answer: the row to select again, since the new reminder may move it */
  onMoved: (id: number) => void;
}

/** The picker under its row: a pick or a removal closes it and replaces the reminder list. */
export function RowReminderMenu({ item, reminder, now, picker, onReminders, onMoved }: RowReminderMenuProps) {
  const anchor = useRef<HTMLDivElement>(null);
  const id = item.id;

  // a row near the bottom of the list would hide the menu below the fold
  useLayoutEffect(() => {
    anchor.current?.querySelector('.proj-pop')?.scrollIntoView({ block: 'nearest' });
  }, []);

  const settle = (list: Reminder[]) => {
    noteUserAction(true);
    onReminders(list);
    onMoved(id);
  };

  return (
    <div ref={anchor} className="rm-anchor row-menu">
      <ReminderPicker
        id={id}
        now={now}
        onPick={(at) => {
          picker.close();
          bridge.setReminder(id, at, item.subject, item.project).then(settle, () => undefined);
        }}
        onRemove={
          reminder
            ? () => {
                picker.close();
                bridge.clearReminder(id).then(settle, () => undefined);
              }
            : undefined
        }
        onClose={picker.close}
        // the row's own bell closes the picker by its click
        inside={`.row[data-key="${id}"] .${bellClass}`}
      />
    </div>
  );
}

/** The bell among a plan row's actions: names the reminder when there is one. */
export function ReminderBell({ id, reminder, picker, now }: { id: number; reminder: Reminder | null; picker: RowPicker; now: number }) {
  return (
    <ShortcutButton
      label={reminder ? texts.reminderOn(fullWhen(reminder.at, now)) : texts.remindMe}
      keys="L"
      icon={icons.bell({ size: 14 })}
      className={bellClass}
      onClick={() => picker.toggle(id)}
    />
  );
}
