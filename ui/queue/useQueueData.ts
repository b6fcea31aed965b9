// What the queue loads beside its snapshot: the server search, the tickets up for grabs,
// the companion's proposals and the habits behind the plan's reminder lines.
import { useEffect, useState } from 'react';
import type { HabitEntry, Item, Plan, Proposal } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { searchDebounceMs } from './sections';

export interface SearchResult {
  term: string;
  items: Item[] | null;
}

/** The server's answer for the query, asked after a pause in typing; an answer for an older text is dropped. */
export function useServerSearch(query: string, applies: boolean): SearchResult {
  const [result, setResult] = useState<SearchResult>({ term: '', items: [] });
  useEffect(() => {
    if (!applies) return;
    let live = true;
    const timer = setTimeout(() => {
      bridge.findTickets(query).then(
        (items) => live && setResult({ term: query, items }),
        () => live && setResult({ term: query, items: null }),
      );
    }, searchDebounceMs);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, applies]);
  return result;
}

/** Up for grabs while nothing needs the user: asked at once and on every window focus, handed to `setGrabs`. */
export function useUpForGrabs(idle: boolean, hidden: boolean, setGrabs: (items: Item[]) => void) {
  useEffect(() => {
    if (!idle || hidden) return;
    let live = true;
    const ask = () =>
      bridge.upForGrabs().then(
        (items) => live && setGrabs(Array.isArray(items) ? items : []),
        () => live && setGrabs([]),
      );
    ask();
    window.addEventListener('focus', ask);
    return () => {
      live = false;
      window.removeEventListener('focus', ask);
    };
  }, [idle, hidden, setGrabs]);
}

/** The companion's pending proposals: at mount and on every window focus. */
export function useProposals(): Proposal[] {
  const [proposals, setProposals] = useState<Proposal[]>([]);
  useEffect(() => {
    let live = true;
    const ask = () =>
      bridge.proposals().then(
        (list) => live && setProposals(Array.isArray(list) ? list : []),
        () => live && setProposals([]),
      );
    ask();
    window.addEventListener('focus', ask);
    return () => {
      live = false;
      window.removeEventListener('focus', ask);
    };
  }, []);
  return proposals;
}

/** The snoozes and done reminders behind the plan's reminder lines, asked again with every plan. */
export function usePlanHabits(plan: Plan | null): HabitEntry[] {
  const [habits, setHabits] = useState<HabitEntry[]>([]);
  useEffect(() => {
    if (!plan) return;
    let live = true;
    bridge.habits().then(
      (list) => live && setHabits(Array.isArray(list) ? list : []),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [plan]);
  return habits;
}
