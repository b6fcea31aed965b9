// What the detail's buttons and keys do to the ticket outside its fields: copy its number,
// link or summary (with a moment of "Copied"), pin it, open it elsewhere, and its reminder.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import type { Item, Reminder } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { inWhenText } from '../shell/format';
import { readPinned, writePinned } from '../shell/storage';
import { recordHabit } from '../forms/habits';
import { texts } from '../text';

export const flashMs = 2_000;
export const openedAfterMs = 2_000;
export const seenAfterMs = 2_000;
export const confirmMs = 2_000;

export type Copied = 'id' | 'link' | 'summary';
export type ReminderPlace = 'bell' | 'later';

export function useTicketActions(id: number, alive: MutableRefObject<boolean>, fail: (e: unknown) => void) {
  const [pinned, setPinned] = useState(() => readPinned().includes(id));
  const [copied, setCopied] = useState<ReadonlySet<Copied>>(new Set());
  const flashTimers = useRef(new Map<Copied, ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const timers = flashTimers.current;
    return () => timers.forEach(clearTimeout);
  }, [id]);

  const flash = useCallback(
    (which: Copied) => {
      const timers = flashTimers.current;
      clearTimeout(timers.get(which));
      setCopied((old) => new Set(old).add(which));
      timers.set(
        which,
        setTimeout(() => {
          timers.delete(which);
          if (!alive.current) return;
          setCopied((old) => {
            const next = new Set(old);
            next.delete(which);
            return next;
          });
        }, flashMs),
      );
    },
    [alive],
  );

  const copyId = () => bridge.copyText('#' + id).then(() => alive.current && flash('id'), fail);
  const copyLink = useCallback(() => bridge.copyLink(id).then(() => alive.current && flash('link'), fail), [id, flash, fail, alive]);
  const copySummary = useCallback(() => bridge.copyForChat(id).then(() => alive.current && flash('summary'), fail), [id, flash, fail, alive]);
  // a failed open is said: the user pressed a button and nothing else would show
  const openInQv = useCallback(() => bridge.openInQv(id).catch(fail), [id, fail]);
  const openInTeam = () => bridge.openInTeam(id).catch(fail);

  const togglePin = useCallback(() => {
    const list = readPinned();
    const next = list.includes(id) ? list.filter((x) => x !== id) : [id, ...list];
    writePinned(next);
    setPinned(next.includes(id));
  }, [id]);

  return { pinned, copied, copyId, copyLink, copySummary, openInQv, openInTeam, togglePin };
}

/** The ticket's reminder: its picker by the bell or the strip, setting and removing it, and when it counts as seen. */
export function useTicketReminder(input: {
  id: number;
  item: Item | null;
  reminders: readonly Reminder[];
  now: number;
  shown: boolean;
  canLoad: boolean;
  alive: MutableRefObject<boolean>;
  fail: (e: unknown) => void;
  onReminders: (list: Reminder[]) => void;
}) {
  const { id, item, reminders, now, shown, alive, fail, onReminders } = input;
  const [picker, setPicker] = useState<ReminderPlace | null>(null);
  const [confirmation, setConfirmation] = useState<string | null>(null);
  const reminder = reminders.find((r) => r.issueId === id) ?? null;
  const due = reminder !== null && Date.parse(reminder.at) <= now;
  const unseen = due && reminder.seenAt === null;

  // the ticket counts as opened once it stayed in sight for a moment
  useEffect(() => {
    if (!shown) return;
    const timer = setTimeout(() => recordHabit('opened', id), openedAfterMs);
    return () => clearTimeout(timer);
  }, [shown, id]);

  useEffect(() => {
    if (!shown || !unseen) return;
    const timer = setTimeout(
      () =>
        bridge.markReminderSeen(id).then(
          (list) => alive.current && onReminders(list),
          () => undefined,
        ),
      seenAfterMs,
    );
    return () => clearTimeout(timer);
  }, [shown, unseen, id, onReminders, alive]);

  useEffect(() => {
    if (confirmation === null) return;
    const timer = setTimeout(() => alive.current && setConfirmation(null), confirmMs);
    return () => clearTimeout(timer);
  }, [confirmation, alive]);

  const pick = (at: string) => {
    setPicker(null);
    const subject = item?.subject ?? reminder?.subject;
    const project = item?.project ?? reminder?.project;
    if (subject === undefined || project === undefined) return;
    bridge.setReminder(id, at, subject, project).then((list) => {
      if (!alive.current) return;
      onReminders(list);
      setConfirmation(texts.remindConfirm(inWhenText(at, Date.now())));
    }, fail);
  };

  const remove = () => {
    setPicker(null);
    bridge.clearReminder(id).then((list) => alive.current && onReminders(list), fail);
  };

  const toggle = (place: ReminderPlace) => setPicker((open) => (open === place ? null : place));
  const canRemind = input.canLoad || reminder !== null;
  return { reminder, due, picker, setPicker, confirmation, pick, remove, toggle, canRemind };
}
