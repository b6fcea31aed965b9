// Subscriptions to native events. The shell is told about each subscription through its
// event module; delivery comes through the one entry point of the native transport.
import { shellCommands, type EventName, type EventPayloads, type Reminder, type Snapshot, type UpdateStatus, type Dropped } from './contract';
import { post, receiveEvents } from './native';
import { setOffDays } from './format';

export interface EventRecord<T> {
  event: string;
  id: number;
  payload: T;
}

type Callback = (record: EventRecord<unknown>) => void;

interface Listener {
  event: string;
  callback: Callback;
  eventId: number;
}

const listeners = new Map<number, Listener>();
let nextHandler = 1;

function deliver(name: string, payload: unknown): void {
  // copy first: a callback may unsubscribe while we walk the map
  for (const listener of [...listeners.values()]) {
    if (listener.event !== name) continue;
    try {
      listener.callback({ event: name, id: listener.eventId, payload });
    } catch (error) {
      console.error('event handler failed', name, error);
    }
  }
}

receiveEvents(deliver);

/**
 * Subscribes to a native event; resolves to the function that unsubscribes. The callback
 * is registered at once, so an event that arrives while the shell answers is not lost.
 */
export function listenEvent<T>(event: string, callback: (record: EventRecord<T>) => void): Promise<() => void> {
  const handler = nextHandler++;
  const listener: Listener = { event, callback: callback as Callback, eventId: handler };
  listeners.set(handler, listener);
  const unlisten = () => {
    if (!listeners.delete(handler)) return;
    post(shellCommands.unlisten, { event, eventId: listener.eventId }).catch(() => undefined);
  };
  return post(shellCommands.listen, { event, target: { kind: 'Any' }, handler }).then(
    (eventId) => {
      if (typeof eventId === 'number') listener.eventId = eventId;
      return unlisten;
    },
    // the shell may deliver every event without a subscription; keep the callback
    () => unlisten,
  );
}

function listenPayload<K extends EventName>(event: K, callback: (payload: EventPayloads[K]) => void): Promise<() => void> {
  return listenEvent<EventPayloads[K]>(event, (record) => callback(record.payload));
}

/** A snapshot's days off become the helpers' days off before anyone sees it. */
export function noteOffDays(snapshot: Snapshot): Snapshot {
  if (snapshot && Array.isArray(snapshot.offDays)) setOffDays(snapshot.offDays);
  return snapshot;
}

export const listenSnapshot = (cb: (s: Snapshot) => void) => listenPayload('snapshot', (s) => cb(noteOffDays(s)));
export const listenReminders = (cb: (r: Reminder[]) => void) => listenPayload('reminders', cb);
export const listenPopoverShown = (cb: (away: string | null) => void) => listenPayload('popover-shown', cb);
export const listenPopoverHidden = (cb: () => void) => listenPayload('popover-hidden', () => cb());
export const listenWidget = (cb: (on: boolean) => void) => listenPayload('widget', cb);
export const listenOutboxChanged = (cb: () => void) => listenPayload('outbox-changed', () => cb());
export const listenUpdate = (cb: (status: UpdateStatus) => void) => listenPayload('update', cb);
export const listenFilesDropped = (cb: (dropped: Dropped) => void) => listenPayload('files-dropped', cb);
export const listenDropHover = (cb: (on: boolean) => void) => listenPayload('drop-hover', cb);
export const listenCreateChecking = (cb: () => void) => listenPayload('create-checking', () => cb());
