// One tooltip for the whole page: any element with data-tip explains itself 120 ms after
// the pointer or the keyboard focus reaches it.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';

export const k_tip_delay_ms = 120;
const k_edge = 8;

interface Tip {
  text: string;
  x: number;
  y: number;
  below: boolean;
}

/** The element whose tip a pointer or focus event asks for, or null. */
export function tipCandidate(target: EventTarget | null, byKeyboard: boolean): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  if (byKeyboard && target.classList.contains('row-hit')) {
    // a queue row reached by keyboard explains its reason or due fact
    const row = target.closest('.row');
    const fact = row?.querySelector<HTMLElement>('.rsn[data-tip], .due-fact[data-tip]');
    if (fact) return fact;
  }
  return target.closest<HTMLElement>('[data-tip]');
}

function place(element: HTMLElement): Tip | null {
  const text = element.getAttribute('data-tip');
  if (!text) return null;
  const box = element.getBoundingClientRect();
  const below = box.top < window.innerHeight / 3;
  return { text, x: box.left + box.width / 2, y: below ? box.bottom : box.top, below };
}

const focusVisible = (element: Element) => {
  try {
    return element.matches(':focus-visible');
  } catch {
    return false;
  }
};

export function TooltipLayer() {
  const [tip, setTip] = useState<Tip | null>(null);
  const [shift, setShift] = useState(0);
  const tipRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let timer: number | undefined;
    let current: HTMLElement | null = null;
    const hide = () => {
      window.clearTimeout(timer);
      timer = undefined;
      current = null;
      setTip(null);
    };
    const consider = (candidate: HTMLElement | null) => {
      if (!candidate) return hide();
      if (candidate === current) return;
      current = candidate;
      window.clearTimeout(timer);
      setTip(null);
      timer = window.setTimeout(() => {
        if (current === candidate && candidate.isConnected) setTip(place(candidate));
      }, k_tip_delay_ms);
    };
    const onOver = (event: Event) => consider(tipCandidate(event.target, false));
    // a press focuses what it pressed: only the keyboard's focus asks for a tip, or the press's hide is undone
    const onFocusIn = (event: Event) => {
      if (event.target instanceof Element && focusVisible(event.target)) consider(tipCandidate(event.target, true));
    };
    const onOut = (event: Event) => {
      if ((event as PointerEvent).relatedTarget === null) hide();
    };
    document.addEventListener('pointerover', onOver);
    document.addEventListener('focusin', onFocusIn);
    document.addEventListener('pointerdown', hide, true);
    document.addEventListener('focusout', hide);
    document.addEventListener('scroll', hide, true);
    document.addEventListener('pointerout', onOut);
    return () => {
      window.clearTimeout(timer);
      document.removeEventListener('pointerover', onOver);
      document.removeEventListener('focusin', onFocusIn);
      document.removeEventListener('pointerdown', hide, true);
      document.removeEventListener('focusout', hide);
      document.removeEventListener('scroll', hide, true);
      document.removeEventListener('pointerout', onOut);
    };
  }, []);

  // once drawn, slide sideways so the tip keeps clear of the window's edges
  useLayoutEffect(() => {
    const element = tipRef.current;
    if (!tip || !element) return setShift(0);
    const box = element.getBoundingClientRect();
    const left = box.left - shift;
    const right = box.right - shift;
    let next = 0;
    if (left < k_edge) next = k_edge - left;
    else if (right > window.innerWidth - k_edge) next = window.innerWidth - k_edge - right;
    if (next !== shift) setShift(next);
    // shift is read, not a trigger
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tip]);

  if (!tip) return null;
  const [title, ...notes] = tip.text.split('\n');
  return (
    <div
      ref={tipRef}
      className={'tip' + (tip.below ? ' below' : '')}
      role="tooltip"
      style={{ left: tip.x + shift, top: tip.y }}
    >
      <div className="tip-title">{title}</div>
      {notes.map((note, i) => (
        <div className="tip-note" key={i}>
          {note}
        </div>
      ))}
    </div>
  );
}
