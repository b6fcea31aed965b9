// Where the user was in the queue: the scroll offset and the selected ticket are kept when
// another view opens and given back when the queue shows again; a wanted selection is
// applied after the render that shows its row.
import { useCallback, useLayoutEffect, useRef, type RefObject } from 'react';
import type { Item } from '../shell/contract';
import { readPinned } from '../shell/storage';

export interface WantedSelection {
  id: number;
  focus: boolean;
}

export function useQueueMemory(input: {
  listRef: RefObject<HTMLDivElement | null>;
  hidden: boolean;
  visible: readonly Item[];
  onOpen: (id: number, handOver?: boolean) => void;
  setPins: (pins: number[]) => void;
  setSelectedIndex: (index: number) => void;
}) {
  const { listRef, hidden, visible, onOpen, setPins, setSelectedIndex } = input;
  const memory = useRef<{ scroll: number; id: number | null }>({ scroll: 0, id: null });
  const pendingSelect = useRef<WantedSelection | null>(null);

  const remember = useCallback(
    (id: number | null) => {
      memory.current = { scroll: listRef.current?.scrollTop ?? 0, id };
    },
    [listRef],
  );

  const open = useCallback(
    (id: number, handOver = false) => {
      remember(id);
      onOpen(id, handOver);
    },
    [onOpen, remember],
  );

  // coming back from another view: same scroll offset, pins re-read, same ticket selected
  const wasHidden = useRef(hidden);
  useLayoutEffect(() => {
    if (wasHidden.current && !hidden) {
      setPins(readPinned());
      if (listRef.current) listRef.current.scrollTop = memory.current.scroll;
      if (memory.current.id !== null) pendingSelect.current = { id: memory.current.id, focus: false };
    }
    wasHidden.current = hidden;
  }, [hidden, listRef, setPins]);

  useLayoutEffect(() => {
    const wanted = pendingSelect.current;
    if (!wanted) return;
    pendingSelect.current = null;
    const index = visible.findIndex((item) => item.id === wanted.id);
    if (index < 0) return;
    setSelectedIndex(index);
    const row = listRef.current?.querySelector<HTMLElement>(`[data-key="${wanted.id}"]`);
    row?.scrollIntoView({ block: 'nearest' });
    if (wanted.focus) row?.querySelector<HTMLElement>('.row-hit')?.focus();
  });

  return { memory, pendingSelect, remember, open };
}
