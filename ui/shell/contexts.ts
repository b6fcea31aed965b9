// The state several views share, provided by the App root.
import { createContext, useState } from 'react';
import type { OutboxView, UpdateStatus } from './contract';
import { bridge } from './bridge';
import { listenOutboxChanged, listenUpdate } from './events';
import { useSubscriptions } from './subscriptions';

export const OutboxContext = createContext<OutboxView[]>([]);
export const UpdateStatusContext = createContext<UpdateStatus | null>(null);
export const WidgetContext = createContext<boolean>(false);

/** The outbox list: fetched at mount and after every "outbox-changed". */
export function useOutbox(): OutboxView[] {
  const [outbox, setOutbox] = useState<OutboxView[]>([]);
  useSubscriptions((alive) => {
    const fetch = () =>
      bridge.outbox().then(
        (list) => alive() && setOutbox(list),
        () => undefined,
      );
    fetch();
    return [listenOutboxChanged(fetch)];
  });
  return outbox;
}

/** The update status: asked once at mount, then replaced by each "update" event. */
export function useUpdateStatus(): UpdateStatus | null {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  useSubscriptions((alive) => {
    bridge.updateStatus().then(
      (s) => alive() && setStatus(s),
      () => undefined,
    );
    return [listenUpdate((s) => alive() && setStatus(s))];
  });
  return status;
}

