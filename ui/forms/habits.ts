// The user's recorded actions, held once for the page: every view reads the same list, and
// the rules over it (last opened, pushed-back reminders, usual times) live here.
import { useEffect, useState } from 'react';
import type { HabitEntry, HabitKind } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { isoDay } from '../shell/format';

export const forgetDelayMs = 5_000;

let habitsList: HabitEntry[] = [];
const subscribers = new Set<(list: HabitEntry[]) => void>();
let loadingStarted = false;
// the list has come from the native side at least once
let habitsLoaded = false;
const pendingForgets = new Map<string, ReturnType<typeof setTimeout>>();

export function setHabits(list: HabitEntry[]): void {
  habitsList = list;
  subscribers.forEach((tell) => tell(list));
}

export function reloadHabits(): Promise<void> {
  return bridge.habits().then((list) => {
    habitsLoaded = true;
    setHabits(list);
  }, () => undefined);
}

/** Whether the list has been loaded, so that rules over it can be trusted. */
export const habitsReady = () => habitsLoaded;

export function useHabits(): HabitEntry[] {
  const [list, setList] = useState(habitsList);
  useEffect(() => {
    subscribers.add(setList);
    setList(habitsList);
    if (!loadingStarted) {
      loadingStarted = true;
      void reloadHabits();
      window.addEventListener('focus', () => void reloadHabits());
    }
    return () => {
      subscribers.delete(setList);
    };
  }, []);
  return list;
}

export function recordHabit(kind: HabitKind, issueId: number, extra?: string, now: number = Date.now()): void {
  const today = isoDay(new Date(now));
  if (kind === 'opened' && habitsList.some((h) => h.kind === 'opened' && h.issueId === issueId && isoDay(new Date(h.at)) === today)) return;
  const entry: HabitEntry = { kind, issueId, at: new Date(now).toISOString() };
  if (extra !== undefined) entry.extra = extra;
  setHabits([...habitsList, entry]);
  bridge.noteHabit(kind, issueId, extra ?? null).catch(() => undefined);
}

export function forgetTimeNow(time: string, onFail?: () => void): void {
  bridge.forgetReminderTime(time).then(setHabits, () => onFail?.());
}

export function cancelForgetTime(time: string): void {
  clearTimeout(pendingForgets.get(time));
  pendingForgets.delete(time);
}

// the timer belongs to the page: closing the picker does not stop a forgetting
export function forgetTimeLater(time: string, onFail?: () => void): void {
  cancelForgetTime(time);
  pendingForgets.set(
    time,
    setTimeout(() => {
      pendingForgets.delete(time);
      forgetTimeNow(time, onFail);
    }, forgetDelayMs),
  );
}

export const isForgetPending = (time: string) => pendingForgets.has(time);

export const habitsOf = (list: readonly HabitEntry[], kind: HabitKind, issueId: number) =>
  list.filter((h) => h.kind === kind && h.issueId === issueId);

export function lastOpenedBefore(list: readonly HabitEntry[], issueId: number, now: number): string | null {
  let newest: HabitEntry | null = null;
  for (const h of habitsOf(list, 'opened', issueId)) {
    if (newest === null || Date.parse(h.at) > Date.parse(newest.at)) newest = h;
  }
  if (newest === null) return null;
  return isoDay(new Date(newest.at)) < isoDay(new Date(now)) ? newest.at : null;
}

export function snoozesSinceDone(list: readonly HabitEntry[], issueId: number): HabitEntry[] {
  const done = habitsOf(list, 'reminderDone', issueId).reduce((t, h) => Math.max(t, Date.parse(h.at)), -Infinity);
  return habitsOf(list, 'snoozed', issueId).filter((h) => Date.parse(h.at) > done);
}

export function usualReminderTimes(list: readonly HabitEntry[], threshold = 3): string[] {
  const counts = new Map<string, number>();
  for (const h of list) {
    if (h.kind === 'reminderAt' && h.extra !== undefined) counts.set(h.extra, (counts.get(h.extra) ?? 0) + 1);
  }
  return [...counts]
    .filter(([, n]) => n >= threshold)
    .sort(([ta, a], [tb, b]) => b - a || ta.localeCompare(tb))
    .map(([t]) => t);
}
