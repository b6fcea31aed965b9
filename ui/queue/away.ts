// The tickets that came in while the user was away, from the shown snapshot.
import type { Snapshot, SyncState } from '../shell/contract';

export interface Away {
  moves: number[];
  changes: number[];
  ids: number[];
}

export function awayTickets(snapshot: Snapshot, since: string): Away {
  const from = Date.parse(since);
  const moves = snapshot.items.filter((i) => i.bucket === 'move' && i.needsYou && Date.parse(i.needsYou.at) >= from).map((i) => i.id);
  const changes = snapshot.items.filter((i) => i.bucket === 'updated' && i.unread && Date.parse(i.unread.at) >= from).map((i) => i.id);
  return { moves, changes, ids: [...new Set([...moves, ...changes])] };
}

/** The time of the last sync round the state tells of, or null. */
export function syncTime(state: SyncState): string | null {
  if (state.kind === 'ok') return state.at;
  if (state.kind === 'offline') return state.updated;
  return null;
}

/** Keys that never dismiss the away notice. */
export function keyKeepsAway(event: { key: string; metaKey: boolean; ctrlKey: boolean }, onBody: boolean): boolean {
  if (['Tab', 'Shift', 'Meta', 'Control', 'Alt'].includes(event.key)) return true;
  const mod = event.metaKey || event.ctrlKey;
  if (mod && event.key.toLowerCase() === 'j') return true;
  return onBody && mod && event.key !== 'Escape';
}
