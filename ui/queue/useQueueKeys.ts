// The keyboard of the queue, read at the window while the queue shows; keys never reach it
// under a sheet or dialog, nor once handled.
import { useEffect, type RefObject } from 'react';
import type { Item } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { keyBlocked } from './clock';
import type { RowPicker } from './RowReminderMenu';
import type { WantedSelection } from './useQueueMemory';

const isTextInput = (target: EventTarget | null) => target instanceof Element && target.matches('input, textarea');

export interface QueueKeys {
  hidden: boolean;
  listRef: RefObject<HTMLDivElement | null>;
  searchRef: RefObject<HTMLInputElement | null>;
  pendingSelect: { current: WantedSelection | null };
  visible: readonly Item[];
  selected: Item | undefined;
  selectedIndex: number;
  setSelectedIndex: (index: number) => void;
  text: string;
  setText: (text: string) => void;
  snapshotItems: readonly Item[];
  askedIds: readonly number[];
  plannedIds: readonly number[];
  skipIds: ReadonlySet<number>;
  noPicker: ReadonlySet<number>;
  picker: RowPicker;
  pickerShown: boolean;
  awayShown: boolean;
  touch: () => void;
  open: (id: number) => void;
  remember: (id: number | null) => void;
  onNew: () => void;
  togglePin: (id: number) => void;
  stopWaiting: (id: number) => void;
  skipPlan: (id: number) => void;
  pickPlan: (id: number) => void;
  showAway: (byKeyboard: boolean) => void;
}

export function useQueueKeys(q: QueueKeys) {
  const { hidden, selected, selectedIndex, visible, text, askedIds, plannedIds, touch, open, onNew, togglePin, stopWaiting, remember, awayShown, showAway, skipPlan, pickPlan, skipIds, snapshotItems, picker, pickerShown, noPicker } = q;
  const { listRef, searchRef, pendingSelect, setSelectedIndex, setText } = q;
  useEffect(() => {
    if (hidden) return;
    const onKey = (event: KeyboardEvent) => {
      const mod = event.metaKey || event.ctrlKey;
      const key = event.key;
      const lower = key.toLowerCase();
      // an open reminder picker keeps every key but its own two ways out
      if (pickerShown) {
        if (event.defaultPrevented || document.querySelector('.sheet') !== null) return;
        if (key === 'Escape' || (mod && lower === 'l')) {
          event.preventDefault();
          picker.close();
        }
        return;
      }
      if (keyBlocked(event)) return;
      const inField = isTextInput(event.target);
      const handled = () => event.preventDefault();
      if (mod && key === 'Backspace' && !inField && selected && askedIds.includes(selected.id)) {
        handled();
        stopWaiting(selected.id);
        return;
      }
      const inPlan = !!selected && plannedIds.includes(selected.id);
      if (mod && key === 'Backspace' && !inField && selected && inPlan) {
        handled();
        if (!skipIds.has(selected.id)) skipPlan(selected.id);
        return;
      }
      if (mod && key === 'Enter' && !inField && selected && !inPlan && !selected.doneForMe && snapshotItems.some((i) => i.id === selected.id)) {
        handled();
        pickPlan(selected.id);
        return;
      }
      if (key === 'ArrowDown' || key === 'ArrowUp') {
        handled();
        touch();
        const last = visible.length - 1;
        const from = Math.min(selectedIndex, Math.max(last, 0));
        const next = Math.max(0, Math.min(last, from + (key === 'ArrowDown' ? 1 : -1)));
        setSelectedIndex(next);
        const item = visible[next];
        if (item && listRef.current?.contains(document.activeElement)) pendingSelect.current = { id: item.id, focus: true };
        else if (item) listRef.current?.querySelector(`[data-key="${item.id}"]`)?.scrollIntoView({ block: 'nearest' });
        return;
      }
      if (key === 'Enter' && !mod && selected) {
        const target = event.target;
        if (target instanceof HTMLButtonElement && !target.classList.contains('row-hit')) return;
        handled();
        open(selected.id);
        return;
      }
      if (key === 'Escape') {
        if (text !== '') setText('');
        else bridge.hide().catch(() => undefined);
        return;
      }
      if (!mod) return;
      if (lower === 'j' && awayShown) {
        handled();
        showAway(true);
      } else if (lower === 'f') {
        handled();
        searchRef.current?.focus();
      } else if (lower === 'n') {
        handled();
        remember(selected?.id ?? null);
        onNew();
      } else if (lower === 'o' && selected) {
        handled();
        bridge.openInQv(selected.id).catch(() => undefined);
      } else if (lower === 'p') {
        handled();
        if (selected) togglePin(selected.id);
      } else if (lower === 'l' && selected) {
        handled();
        if (!noPicker.has(selected.id)) picker.toggle(selected.id);
      } else if (lower === 'c' && event.shiftKey && selected) {
        handled();
        bridge.copyLink(selected.id).catch(() => undefined);
      } else if (lower === 'c' && !event.shiftKey && selected) {
        const target = event.target;
        const selection =
          target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement
            ? (target.selectionEnd ?? 0) - (target.selectionStart ?? 0)
            : (window.getSelection()?.toString().length ?? 0);
        if (selection > 0) return;
        handled();
        bridge.copyForChat(selected.id).catch(() => undefined);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [hidden, selected, selectedIndex, visible, text, askedIds, plannedIds, touch, open, onNew, togglePin, stopWaiting, remember, awayShown, showAway, skipPlan, pickPlan, skipIds, snapshotItems, picker, pickerShown, noPicker, listRef, searchRef, pendingSelect, setSelectedIndex, setText]);
}
