// Data as the native side answers it, shared by the unit and the browser tests.
import type { CalendarView, Item } from '../shell/contract';

/** A time `minutesAgo` minutes before now, as ISO text. */
export const at = (minutesAgo: number) => new Date(Date.now() - minutesAgo * 60_000).toISOString();


// A queue row as the native side sends it: an untouched ticket in "rest",
// with `over` laid on top.
export function queueItem(id: number, updatedOn: string, over: object = {}): Item {
  return {
    id,
    subject: 'Ticket ' + id,
    project: 'Ops',
    tracker: 'Bug',
    status: 'New',
    priority: 'Normal',
    assignee: null,
    assigneeIsMe: false,
    author: 'Ewa Lis',
    dueDate: null,
    dueNear: false,
    doneForMe: false,
    updatedOn,
    needsYou: null,
    stalled: false,
    unread: null,
    bucket: 'rest',
    accepted: false,
    norm: null,
    ...over,
  } as Item;
}

// A line of the day plan: `kind` for ticket `issueId`, fresh and not carried over.
export const planEntry = (issueId: number, kind: string, over: Record<string, unknown> = {}) => ({
  issueId,
  kind,
  tier: 1,
  days: 0,
  stalled: false,
  due: null,
  carried: 0,
  carriedFrom: null,
  ...over,
});

// The get_plan answer: these lines and nothing else counted.
export const dayPlan = (entries: unknown[], over: Record<string, unknown> = {}) => ({ entries, rest: 0, waiting: 0, longest: null, reminders: 0, ...over });

// The update_options answer of a bug in Payments assigned to Anna, who may move it on to Resolved.
export const updateOptions = (over: Record<string, unknown> = {}) => ({
  statuses: [
    { id: 1, name: 'New' },
    { id: 2, name: 'In Progress' },
    { id: 3, name: 'Resolved' },
  ],
  statusId: 2,
  assigneeId: 1,
  members: [
    { id: 1, name: 'Anna Nowak' },
    { id: 4, name: 'Piotr Zieliński' },
    { id: 5, name: 'Ewa Lis' },
  ],
  suggested: [{ id: 5, name: 'Ewa Lis', why: 'author' }],
  priorities: [{ id: 2, name: 'Normal' }],
  priorityId: 2,
  authorId: 5,
  mentions: [],
  tracker: 'Bug',
  usualNext: null,
  receivers: {},
  ...over,
});

// A change in the outbox, queued ten minutes ago and waiting only for the connection.
export const waitingChange = (id: number, over: Record<string, unknown> = {}) => ({
  id,
  issueId: 100 + id,
  subject: `Change ${id}`,
  text: '',
  parts: [],
  hours: null,
  held: null,
  queuedAt: at(10),
  ...over,
});

// The days-off view of a user who follows Germany's public holidays, downloaded.
export const calendarView = (over: Partial<CalendarView> = {}): CalendarView => ({
  choice: 'country',
  source: null,
  count: 0,
  last: null,
  j6Active: false,
  j6Name: null,
  country: 'DE',
  region: null,
  regions: [],
  publicCount: 12,
  publicStatus: 'ready',
  icsUrl: null,
  ...over,
});
