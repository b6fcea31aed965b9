// What the detail sends for its one-field saves and its noted mark.
import type { Item, TicketUpdate } from '../shell/contract';

/** The update a field save sends: every field unchanged but the one picked. */
export function fieldUpdate(change: Partial<TicketUpdate>): TicketUpdate {
  return { statusId: null, assigneeId: null, priorityId: null, authorId: null, note: '', hours: null, files: [], ...change };
}

/** What Mod+D does for an item: undo a noted mark, mark noted, or nothing. */
export function acceptToggle(item: Item): boolean | null {
  if (item.accepted) return false;
  const kind = item.needsYou?.kind;
  return kind === 'commented' || kind === 'mentioned' ? true : null;
}
