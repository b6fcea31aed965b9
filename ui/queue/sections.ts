// The queue's sections and navigation order from the snapshot, the search and the pins.
import type { Item, Plan, Reminder, Snapshot } from '../shell/contract';
import { foldText, matchesWords, searchWords } from '../shell/format';

export const searchDebounceMs = 400;
export const updatedShown = 2;

export interface Search {
  query: string;
  words: string[];
  folded: string;
}

export function readSearch(text: string): Search {
  const query = text.trim();
  const folded = foldText(query.replace(/^#/, ''));
  return { query, words: searchWords(folded), folded };
}

/** A server search applies to a number (with an optional "#") or to 3 characters or more. */
export function serverSearchApplies(query: string): boolean {
  return /^#?\d+$/.test(query) || query.length >= 3;
}

export const itemMatches = (item: Item, words: readonly string[]) =>
  matchesWords(words, `${item.id} ${item.subject} ${item.project}`);

export function reminderItem(reminder: Reminder): Item {
  return {
    id: reminder.issueId,
    subject: reminder.subject,
    project: reminder.project,
    tracker: '',
    status: '',
    priority: '',
    assignee: null,
    assigneeIsMe: false,
    author: '',
    dueDate: null,
    dueNear: false,
    doneForMe: false,
    updatedOn: reminder.setAt,
    needsYou: null,
    stalled: false,
    unread: null,
    bucket: 'rest',
    accepted: false,
    norm: null,
  };
}

export interface SectionInput {
  snapshot: Snapshot;
  plan: Plan | null;
  planShown: boolean;
  reminders: Reminder[];
  now: number;
  search: Search;
  /** the last server answer for the current query, or null (none, another query, or failed) */
  hits: Item[] | null;
  pinnedHits: Item[];
  pins: number[];
  newestFirst: boolean;
  grabs: Item[];
  folds: { updated: boolean; putOff: boolean; rest: boolean; scheduled: boolean };
}

export interface Sections {
  planned: Item[];
  reminded: Item[];
  pinned: Item[];
  putOff: Item[];
  move: Item[];
  idle: boolean;
  grabbed: Item[];
  updated: Item[];
  shownUpdated: Item[];
  progress: Item[];
  waitingIds: Set<number>;
  asked: { item: Item; days: number }[];
  rest: Item[];
  waiting: Item[];
  outside: Item[];
  visible: Item[];
  searching: boolean;
}

/**
 * Nothing to show yet: the first round since the start or since a new server was connected
 * has not answered, and no stored tickets stand in for it.
 */
export const awaitingFirstRound = (snapshot: Snapshot) => snapshot.state.kind === 'syncing' && snapshot.items.length === 0;

export function buildSections(input: SectionInput): Sections {
  const { snapshot, search, pins, now } = input;
  const words = search.words;
  const searching = search.folded !== '';
  const local = snapshot.items.filter((item) => itemMatches(item, words));
  const localIds = new Set(local.map((item) => item.id));
  const snapshotById = new Map(snapshot.items.map((item) => [item.id, item]));
  const hits = (input.hits ?? []).filter((hit) => !localIds.has(hit.id)).map((hit) => snapshotById.get(hit.id) ?? hit);
  const hitIds = new Set(hits.map((hit) => hit.id));
  const extraPinned = input.pinnedHits.filter((hit) => itemMatches(hit, words) && !snapshotById.has(hit.id) && !hitIds.has(hit.id) && !localIds.has(hit.id));
  const candidates = [...local, ...hits, ...extraPinned];
  const candidateById = new Map<number, Item>();
  for (const item of candidates) if (!candidateById.has(item.id)) candidateById.set(item.id, item);

  const reminders = [...input.reminders].sort((a, b) => Date.parse(a.at) - Date.parse(b.at));
  const isDue = (r: Reminder) => Date.parse(r.at) <= now;
  const lookup = [...snapshot.items, ...hits, ...input.pinnedHits];
  const itemOf = (r: Reminder) => lookup.find((item) => item.id === r.issueId) ?? reminderItem(r);

  const planIds = input.planShown && input.plan && !searching ? input.plan.entries.map((e) => e.issueId) : [];
  const planSet = new Set(planIds);
  const skipped = new Set((input.plan?.skipped ?? []).map((s) => s.issueId));
  const dueTickets = new Set(reminders.filter(isDue).map((r) => r.issueId));

  const planned: Item[] = [];
  for (const id of planIds) {
    const candidate = candidateById.get(id);
    const reminder = reminders.find((r) => r.issueId === id);
    if (candidate) planned.push(candidate);
    else if (reminder) planned.push(reminderItem(reminder));
  }
  const reminded = reminders.filter((r) => isDue(r) && !planSet.has(r.issueId)).map(itemOf).filter((item) => itemMatches(item, words));
  const pinned: Item[] = [];
  for (const id of pins) {
    if (dueTickets.has(id) || planSet.has(id)) continue;
    const candidate = candidateById.get(id);
    if (candidate) pinned.push(candidate);
  }
  const pinSet = new Set(pins);
  const rest0 = local.filter((item) => !pinSet.has(item.id) && !dueTickets.has(item.id) && !planSet.has(item.id));
  const putOff = rest0.filter((item) => item.bucket === 'move' && skipped.has(item.id));
  let move = rest0.filter((item) => item.bucket === 'move' && !skipped.has(item.id));
  if (input.newestFirst) move = [...move].reverse();
  const inMove = (item: Item) => item.bucket === 'move';
  // before the first answer nothing is known to be idle, so nobody else's tickets are offered
  const idle = !awaitingFirstRound(snapshot) && !searching && move.length === 0 && ![...planned, ...reminded, ...pinned].some(inMove);
  const grabbed = idle ? input.grabs.filter((item) => !candidateById.has(item.id)) : [];
  const updatedAll = rest0.filter((item) => item.bucket === 'updated');
  const updated = [...updatedAll.filter((item) => item.unread?.high), ...updatedAll.filter((item) => !item.unread?.high)];
  const shownUpdated = input.folds.updated || search.query !== '' ? updated : updated.slice(0, updatedShown);
  const progress = rest0.filter((item) => item.bucket === 'progress');
  const waitingIds = new Set<number>();
  for (const r of reminders) {
    if (isDue(r) || pinSet.has(r.issueId) || planSet.has(r.issueId)) continue;
    const bucket = snapshotById.get(r.issueId)?.bucket ?? 'rest';
    if (bucket === 'rest') waitingIds.add(r.issueId);
  }
  const asked: { item: Item; days: number }[] = [];
  for (const row of snapshot.waiting) {
    const item = rest0.find((i) => i.id === row.issueId);
    if (item && item.bucket === 'rest' && !waitingIds.has(item.id)) asked.push({ item, days: row.days });
  }
  const askedIds = new Set(asked.map((a) => a.item.id));
  const rest = rest0.filter((item) => item.bucket === 'rest' && !waitingIds.has(item.id) && !askedIds.has(item.id));
  const waiting = reminders
    .filter((r) => !isDue(r) && waitingIds.has(r.issueId))
    .map(itemOf)
    .filter((item) => itemMatches(item, words));
  const outside = hits.filter((item) => !pinSet.has(item.id) && !dueTickets.has(item.id) && !waitingIds.has(item.id) && !planSet.has(item.id));

  const visible = [
    ...planned,
    ...reminded,
    ...pinned,
    ...shownUpdated,
    ...move,
    ...(input.folds.putOff ? putOff : []),
    ...grabbed,
    ...progress,
    ...asked.map((a) => a.item),
    ...(input.folds.rest || searching ? rest : []),
    ...(input.folds.scheduled || searching ? waiting : []),
    ...outside,
  ];
  return { planned, reminded, pinned, putOff, move, idle, grabbed, updated, shownUpdated, progress, waitingIds, asked, rest, waiting, outside, visible, searching };
}
