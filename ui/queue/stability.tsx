// What keeps the queue still while the user works with it: interaction, the held value,
// fresh rows, the reorder animation and undo.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore, type RefObject } from 'react';
import {
  differingKeys,
  holdCheckMs,
  isEditable,
  isSaving,
  keyBlocked,
  keyboardHoldMs,
  noteUserAction,
  onCapture,
  onSaving,
  ownChangeRecent,
  pointerHoldMs,
  reorderEasing,
  reorderMs,
  savingDelayMs,
  seenTicks,
  undoMs,
  withinActionWindow,
  withinCommitWindow,
  type Signatures,
} from './clock';
import { texts } from '../text';
import { modKey } from '../shell/format';
import { whileVisible } from '../shell/visibility';

export function useInteraction(active: boolean) {
  const inside = useRef(false);
  const leftAt = useRef(-Infinity);
  const navAt = useRef(-Infinity);
  const [kbd, setKbd] = useState(false);

  const touch = useCallback(() => {
    navAt.current = Date.now();
    setKbd(true);
  }, []);

  useEffect(() => {
    const reset = () => {
      inside.current = false;
      leftAt.current = -Infinity;
      navAt.current = -Infinity;
      setKbd(false);
    };
    const onVisibility = () => document.hidden && reset();
    window.addEventListener('blur', reset);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('blur', reset);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);

  const interacting = useCallback(() => {
    if (!active) return false;
    const now = Date.now();
    return (
      inside.current ||
      now - leftAt.current < pointerHoldMs ||
      now - navAt.current < keyboardHoldMs ||
      document.querySelector('.sheet') !== null
    );
  }, [active]);

  const handlers = useMemo(
    () => ({
      onPointerEnter: () => {
        inside.current = true;
      },
      onPointerLeave: () => {
        inside.current = false;
        leftAt.current = Date.now();
      },
      onPointerDown: () => setKbd(false),
      onKeyDown: (event: { key: string }) => {
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp' || event.key === 'Tab') touch();
      },
      onFocus: (event: { target: EventTarget }) => {
        if (event.target instanceof Element && event.target.matches(':focus-visible')) touch();
      },
    }),
    [touch],
  );
  return { handlers, touch, interacting, kbd };
}

function shouldAdopt(shown: Signatures, next: Signatures, interacting: boolean): boolean {
  if (shown.size === 0 || withinActionWindow() || !interacting) return true;
  const differ = differingKeys(shown, next);
  return differ.length === 0 || differ.some(ownChangeRecent);
}

/** The value on screen: the latest one unless the user works with the list and it moved. */
export function useHeldValue<T>(latest: T, signature: (value: T) => Signatures, interacting: () => boolean) {
  const shown = useRef(latest);
  const received = useRef(latest);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  if (received.current !== latest) {
    received.current = latest;
    if (shouldAdopt(signature(shown.current), signature(latest), interacting())) shown.current = latest;
  }
  const waiting = shown.current === latest ? 0 : differingKeys(signature(shown.current), signature(latest)).length;

  useEffect(() => {
    if (waiting === 0) return;
    const timer = setInterval(() => {
      if (interacting()) return;
      shown.current = received.current;
      rerender();
    }, holdCheckMs);
    return () => clearInterval(timer);
  }, [waiting, interacting]);

  const show = useCallback(() => {
    noteUserAction(false);
    shown.current = received.current;
    rerender();
  }, []);
  return { shown: shown.current, waiting, show };
}

// Per list name: the signatures the user has seen and the keys forced fresh.
const seenMaps = new Map<string, Signatures>();
const forcedKeys = new Map<string, Set<string>>();
const freshListeners = new Set<() => void>();
let freshVersion = 0;
const tellFresh = () => {
  freshVersion++;
  freshListeners.forEach((listener) => listener());
};

export function forceFresh(list: string, keys: readonly string[]): void {
  const forced = forcedKeys.get(list) ?? new Set<string>();
  keys.forEach((key) => forced.add(key));
  forcedKeys.set(list, forced);
  tellFresh();
}

/** Forgets every list's seen state; for tests of a fresh window. */
export function resetSeen(): void {
  seenMaps.clear();
  forcedKeys.clear();
}

export function useFreshKeys(list: string, signatures: Signatures, listRef: RefObject<HTMLElement | null>, active: boolean): Set<string> {
  useSyncExternalStore(
    (listener) => {
      freshListeners.add(listener);
      return () => freshListeners.delete(listener);
    },
    () => freshVersion,
  );
  const fresh = new Set<string>();
  let seen = seenMaps.get(list);
  if (!seen) {
    if (signatures.size > 0) seenMaps.set(list, new Map(signatures));
  } else {
    for (const key of [...seen.keys()]) if (!signatures.has(key)) seen.delete(key);
    const forced = forcedKeys.get(list) ?? new Set<string>();
    for (const key of [...forced]) if (!signatures.has(key)) forced.delete(key);
    for (const [key, value] of signatures) {
      if (seen.get(key) !== value && (withinCommitWindow() || ownChangeRecent(key))) seen.set(key, value);
      if (seen.get(key) !== value || forced.has(key)) fresh.add(key);
    }
  }
  const freshText = [...fresh].sort().join(',');
  const latest = useRef(signatures);
  latest.current = signatures;

  useEffect(() => {
    if (freshText === '' || !active) return;
    // rows are seen only on screen: no checks while the page is hidden
    return whileVisible(() => {
      const counters = new Map<string, number>();
      const timer = setInterval(() => {
        const element = listRef.current;
        if (!element || !document.hasFocus()) {
          counters.clear();
          return;
        }
        const keys = new Set(freshText.split(','));
        let changed = false;
        for (const row of element.querySelectorAll<HTMLElement>('[data-key]')) {
          const key = row.dataset.key ?? '';
          if (!keys.has(key)) continue;
          const box = row.getBoundingClientRect();
          const area = (row.closest('.list') ?? element).getBoundingClientRect();
          const inView = box.bottom > area.top && box.top < area.bottom;
          const count = inView ? (counters.get(key) ?? 0) + 1 : 0;
          counters.set(key, count);
          if (count >= seenTicks) {
            const value = latest.current.get(key);
            if (value !== undefined) seenMaps.get(list)?.set(key, value);
            forcedKeys.get(list)?.delete(key);
            changed = true;
          }
        }
        if (changed) tellFresh();
      }, holdCheckMs);
      return () => clearInterval(timer);
    });
  }, [freshText, active, list, listRef]);
  return fresh;
}

interface Capture {
  keys: string[];
  filter: string;
  top: Map<string, number>;
}

function rowTops(list: HTMLElement): Map<string, number> {
  const base = list.getBoundingClientRect().top - list.scrollTop;
  const tops = new Map<string, number>();
  for (const row of list.querySelectorAll<HTMLElement>('[data-key]')) tops.set(row.dataset.key ?? '', row.getBoundingClientRect().top - base);
  return tops;
}

function opaqueBackground(row: HTMLElement): string {
  for (let node = row.parentElement; node; node = node.parentElement) {
    const colour = getComputedStyle(node).backgroundColor;
    if (colour && colour !== 'transparent' && !/rgba\(.*,\s*0\)$/.test(colour)) return colour;
  }
  return '';
}

/** Slides the rows that moved because of the user's own action. */
export function useReorderAnimation(listRef: RefObject<HTMLElement | null>, keys: string[], options: { animate: boolean; filter: string }) {
  const capture = useRef<Capture | null>(null);
  const current = useRef({ keys, filter: options.filter });
  current.current = { keys, filter: options.filter };

  useEffect(
    () =>
      onCapture(() => {
        const list = listRef.current;
        if (!list) return;
        for (const animation of list.getAnimations({ subtree: true })) {
          if (Number.isFinite(animation.effect?.getComputedTiming().endTime ?? Infinity)) animation.finish();
        }
        capture.current = { keys: current.current.keys, filter: current.current.filter, top: rowTops(list) };
      }),
    [listRef],
  );

  useEffect(() => {
    const taken = capture.current;
    const list = listRef.current;
    if (!taken || !list) return;
    if (!withinActionWindow()) {
      capture.current = null;
      return;
    }
    const now = new Set(keys);
    const before = taken.keys.filter((key) => now.has(key));
    const kept = new Set(before);
    const after = keys.filter((key) => kept.has(key));
    if (before.join(',') === after.join(',')) return;
    capture.current = null;
    const reduced = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    if (!options.animate || taken.filter !== options.filter || document.hidden || reduced) return;
    const tops = rowTops(list);
    for (const row of list.querySelectorAll<HTMLElement>('[data-key]')) {
      const key = row.dataset.key ?? '';
      const old = taken.top.get(key);
      const fresh = tops.get(key);
      if (old === undefined || fresh === undefined || Math.abs(old - fresh) < 1) continue;
      const up = old > fresh;
      const frames: Keyframe[] = [{ transform: `translateY(${old - fresh}px)` }, { transform: 'none' }];
      if (up) {
        const own = getComputedStyle(row).backgroundColor;
        const under = opaqueBackground(row);
        for (const frame of frames) {
          frame.zIndex = '1';
          frame.position = 'relative';
          frame.backgroundColor = under;
          frame.backgroundImage = `linear-gradient(${own}, ${own})`;
        }
      }
      row.animate(frames, { duration: reorderMs, easing: reorderEasing });
    }
  });
}

export interface UndoOffer {
  text: string;
  revert: () => void;
  live?: () => boolean;
}

export const k_undo_depth = 3;

/** A stack of the last three undo offers with Mod+Z while active. */
export function useUndo(active: boolean) {
  const stack = useRef<UndoOffer[]>([]);
  const [shown, setShown] = useState<UndoOffer | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const display = useCallback((offer: UndoOffer | null) => {
    clearTimeout(timer.current);
    setShown(offer);
    if (offer) timer.current = setTimeout(() => setShown(null), undoMs);
  }, []);

  const offer = useCallback(
    (next: UndoOffer) => {
      stack.current = [...stack.current, next].slice(-k_undo_depth);
      display(next);
    },
    [display],
  );

  const take = useCallback(() => {
    stack.current = stack.current.filter((o) => !o.live || o.live());
    const popped = stack.current.pop();
    if (!popped) {
      display(null);
      return;
    }
    display(stack.current[stack.current.length - 1] ?? null);
    popped.revert();
  }, [display]);

  const clear = useCallback(() => {
    stack.current = [];
    display(null);
  }, [display]);

  useEffect(() => () => clearTimeout(timer.current), []);

  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (!(event.metaKey || event.ctrlKey) || event.shiftKey || event.key.toLowerCase() !== 'z') return;
      if (isEditable(event.target) || keyBlocked(event)) return;
      if (!stack.current.some((o) => !o.live || o.live())) return;
      event.preventDefault();
      take();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active, take]);

  return { shown, offer, clear, take };
}

export function UndoToast({ text, onUndo, docked = false }: { text: string; onUndo: () => void; docked?: boolean }) {
  return (
    <div className={'list-toast' + (docked ? ' docked' : '')} role="status">
      <span>{text}</span>{' '}
      <button type="button" className="link-btn" onClick={onUndo}>
        {texts.undo} <kbd>{modKey('Z')}</kbd>
      </button>
    </div>
  );
}

export interface AwayNotice {
  text: string;
  tip: string;
  onShow: (byKeyboard: boolean) => void;
}

export function ListNotice({ count, onShow, away, resting }: { count: number; onShow: () => void; away: AwayNotice | null; resting: string }) {
  if (away) {
    return (
      <button
        type="button"
        className="list-notice"
        role="status"
        data-tip={away.tip + '\n' + texts.showHeld + ' ' + modKey('J')}
        onClick={(e) => away.onShow(e.detail === 0)}
      >
        {away.text}, <span className="link-btn">{texts.showHeld}</span>
      </button>
    );
  }
  if (count > 0) {
    return (
      <button type="button" className="list-notice" role="status" onClick={onShow}>
        {texts.heldLine(count)} <span className="link-btn">{texts.showHeld}</span>
      </button>
    );
  }
  return <span className="list-notice">{resting}</span>;
}

export function useSaving(id: number): boolean {
  return useSyncExternalStore(onSaving, () => isSaving(id));
}

/** The value once it has stayed unchanged for savingDelayMs, else null. */
export function useDelayed<T>(value: T | null): T | null {
  const [ready, setReady] = useState<T | null>(null);
  useEffect(() => {
    setReady(null);
    if (value === null) return;
    const timer = setTimeout(() => setReady(() => value), savingDelayMs);
    return () => clearTimeout(timer);
  }, [value]);
  return ready;
}
