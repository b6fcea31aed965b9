// The queue's own actions on a ticket or the window: pin, Take, Stop waiting and keep on the
// desktop, with the undo offers and the error line they leave.
import { useCallback, useContext, useState } from 'react';
import type { Item, Me } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { WidgetContext } from '../shell/contexts';
import { rejectionText } from '../shell/native';
import { writePinned } from '../shell/storage';
import { texts } from '../text';
import { noteUserAction } from './clock';
import type { UndoOffer } from './stability';
import type { WantedSelection } from './useQueueMemory';

export interface QueueActionInput {
  pins: number[];
  setPins: (pins: number[]) => void;
  outside: readonly Item[];
  selected: Item | undefined;
  pendingSelect: { current: WantedSelection | null };
  setPinnedHits: (change: (list: Item[]) => Item[]) => void;
  me: Me | null;
  setGrabs: (change: (list: Item[]) => Item[]) => void;
  undo: { offer: (offer: UndoOffer) => void };
  onSettle: () => void;
}

export function useQueueActions(input: QueueActionInput) {
  const { pins, setPins, outside, selected, pendingSelect, setPinnedHits, me, setGrabs, undo, onSettle } = input;
  const widget = useContext(WidgetContext);
  const [takeError, setTakeError] = useState<string | null>(null);

  const togglePin = useCallback(
    (id: number) => {
      noteUserAction(true);
      const wasPinned = pins.includes(id);
      const next = wasPinned ? pins.filter((p) => p !== id) : [id, ...pins];
      const hit = outside.find((item) => item.id === id);
      if (!wasPinned && hit) setPinnedHits((list) => [hit, ...list.filter((h) => h.id !== id)]);
      writePinned(next);
      setPins(next);
      if (selected?.id === id) pendingSelect.current = { id, focus: false };
    },
    [pins, outside, selected, pendingSelect, setPinnedHits, setPins],
  );

  const take = (item: Item) => {
    if (!me) return;
    bridge.updateTicket(item.id, { statusId: null, assigneeId: me.id, priorityId: null, authorId: null, hours: null, note: '', files: [] }, true).then(
      () => {
        setTakeError(null);
        setGrabs((list) => list.filter((g) => g.id !== item.id));
      },
      (error: unknown) => setTakeError(texts.takeFailed(rejectionText(error))),
    );
  };

  const stopWaiting = useCallback(
    (id: number) => {
      bridge.stopWaiting(id).then(
        () => undo.offer({ text: texts.stoppedWaiting, revert: () => void bridge.resumeWaiting(id).catch(() => undefined) }),
        () => undefined,
      );
    },
    [undo],
  );

  const keepOnDesktop = () => {
    if (widget) {
      bridge.setWidget(false).catch(() => undefined);
      return;
    }
    bridge.setWidget(true).then(
      () => {
        onSettle();
        undo.offer({ text: texts.keptOnDesktop, revert: () => void bridge.setWidget(false).catch(() => undefined) });
      },
      () => undefined,
    );
  };

  return { togglePin, take, stopWaiting, keepOnDesktop, takeError };
}
