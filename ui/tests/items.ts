import type { Item } from '../shell/contract';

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
