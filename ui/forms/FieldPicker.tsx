// The drop-down of every single-value field: keyboard-first, with suggestions, a people
// mode and suggestions the user can tell the system to stop making.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Avatar } from '../shell/Avatar';
import { foldText, keysText, matchesWords, modKey, searchWords } from '../shell/format';
import { icons } from '../style/icons';
import { texts } from '../text';

export const pickerSearchAbove = 8;
export const forgetUndoMs = 5_000;
export const k_list_max_px = 360;

export type PickerId = number | string;

export interface PickerOption {
  id: PickerId;
  name: string;
  why?: string;
  tip?: string;
  onForget?: () => () => void;
}

export interface FieldPickerProps {
  label: string;
  name: string | null;
  current: PickerId | null;
  options: PickerOption[];
  suggested?: PickerOption[];
  people?: boolean;
  className?: string;
  disabled?: boolean;
  startOpen?: boolean;
  scrolls?: boolean;
  children?: ReactNode;
  onPick: (id: PickerId, name: string) => void;
}

export const whyText = (code: string) => (texts.why as Record<string, string>)[code] ?? code;

export interface PickerBlocks {
  blocks: { title: string | null; entries: PickerOption[] }[];
  shown: PickerOption[];
  searchable: boolean;
}

/** The titled blocks and the shown sequence for a search text. */
export function pickerBlocks(options: readonly PickerOption[], suggested: readonly PickerOption[], people: boolean, search: string): PickerBlocks {
  const suggestedIds = new Set(suggested.map((o) => o.id));
  const others = options.filter((o) => !suggestedIds.has(o.id));
  const searchable = suggested.length + others.length > pickerSearchAbove;
  const words = searchWords(search);
  const match = (o: PickerOption) => matchesWords(words, o.name);
  const top = suggested.filter(match);
  const rest = others.filter(match);
  const restTitle = suggested.length > 0 ? texts.everyoneElse : people ? texts.everyone : null;
  const blocks = [
    { title: texts.suggested as string | null, entries: top },
    { title: restTitle, entries: rest },
  ].filter((b) => b.entries.length > 0);
  return { blocks, shown: [...top, ...rest], searchable };
}

/** Type-ahead: the next entry after `from`, wrapping, whose folded name starts with the folded letter. */
export function typeAhead(entries: readonly PickerOption[], from: number, letter: string): number {
  const folded = foldText(letter);
  for (let step = 1; step <= entries.length; step++) {
    const index = (from + step) % entries.length;
    if (foldText(entries[index]?.name ?? '').startsWith(folded)) return index;
  }
  return from;
}

/** The nearest ancestor box, from the element's offset parent up, whose vertical overflow `stops` takes. */
function ancestorBox(element: HTMLElement, stops: (overflowY: string) => boolean): DOMRect | null {
  for (let node = element.offsetParent as HTMLElement | null; node; node = node.parentElement) {
    if (stops(getComputedStyle(node).overflowY)) return node.getBoundingClientRect();
  }
  return null;
}

/** The nearest ancestor box that clips vertically. */
const scrollRoom = (element: HTMLElement) => ancestorBox(element, (overflow) => overflow !== 'visible');

/** The visible top of the nearest scrolling ancestor: a list above it is cut, and cannot be scrolled to. */
const scrollerTop = (element: HTMLElement) => ancestorBox(element, (overflow) => overflow === 'auto' || overflow === 'scroll')?.top ?? 0;

export function FieldPicker(props: FieldPickerProps) {
  const { label, name, current, options, suggested = [], people = false, className = '', disabled = false, startOpen = false, scrolls = false, onPick } = props;
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [highlight, setHighlight] = useState(0);
  const [pendingUndo, setPendingUndo] = useState<(() => void) | null>(null);
  const [place, setPlace] = useState<{ up: boolean; room: number; shift: number } | null>(null);
  const picked = useRef(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const popRef = useRef<HTMLDivElement>(null);
  const undoTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const listId = useId();

  const { blocks, shown, searchable } = pickerBlocks(options, suggested, people, search);

  const openList = () => {
    if (disabled) return;
    const all = pickerBlocks(options, suggested, people, '').shown;
    const at = all.findIndex((o) => o.id === current);
    setSearch('');
    setPlace(null);
    setPendingUndo(null);
    clearTimeout(undoTimer.current);
    setHighlight(at < 0 ? 0 : at);
    setOpen(true);
  };
  const close = (focusButton: boolean) => {
    setOpen(false);
    if (focusButton) button.current?.focus();
  };

  useEffect(() => {
    if (startOpen) openList();
    // once, right after the picker is first shown
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => () => clearTimeout(undoTimer.current), []);

  // the button takes the focus back when the owner enables it again after a pick
  useEffect(() => {
    if (disabled || !picked.current) return;
    picked.current = false;
    if (!document.activeElement || document.activeElement === document.body) button.current?.focus();
  }, [disabled]);

  useLayoutEffect(() => {
    if (!open) return;
    const pop = popRef.current;
    const hit = button.current;
    if (pop && hit && place === null) {
      const box = hit.getBoundingClientRect();
      const bounds = scrolls ? scrollRoom(pop) : null;
      const below = Math.min(window.innerHeight, bounds?.bottom ?? Infinity) - box.bottom;
      // the list also opens under a header when it sits in a scroller below one
      const above = box.top - Math.max(0, bounds?.top ?? scrollerTop(pop));
      const up = pop.scrollHeight > below && above > below;
      // the list hangs left from its button's right edge; near the window's left it moves right
      const side = pop.getBoundingClientRect();
      const shift = Math.max(0, Math.min(8 - side.left, window.innerWidth - 8 - side.right));
      setPlace({ up, room: Math.min(k_list_max_px, (up ? above : below) - 8), shift });
      (searchable ? searchRef.current : listRef.current)?.focus();
    }
  }, [open, place, scrolls, searchable]);

  useLayoutEffect(() => {
    if (!open) return;
    listRef.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [open, highlight, place]);

  // a press or a focus outside closes the list, leaving the focus where the user put it
  useEffect(() => {
    if (!open) return;
    const outside = (event: Event) => {
      if (event.target instanceof Node && root.current?.contains(event.target)) return;
      setOpen(false);
    };
    document.addEventListener('pointerdown', outside, true);
    document.addEventListener('focusin', outside, true);
    return () => {
      document.removeEventListener('pointerdown', outside, true);
      document.removeEventListener('focusin', outside, true);
    };
  }, [open]);

  const pick = (option: PickerOption | undefined) => {
    if (!option) return;
    close(true);
    if (option.id === current) return;
    picked.current = true;
    onPick(option.id, option.name);
  };

  const forget = (option: PickerOption | undefined) => {
    if (!option?.onForget) return;
    const undo = option.onForget();
    clearTimeout(undoTimer.current);
    setPendingUndo(() => undo);
    undoTimer.current = setTimeout(() => setPendingUndo(null), forgetUndoMs);
    setHighlight(0);
    (searchable ? searchRef.current : listRef.current)?.focus();
  };

  const runUndo = () => {
    if (!pendingUndo) return;
    clearTimeout(undoTimer.current);
    pendingUndo();
    setPendingUndo(null);
  };

  const onListKey = (event: KeyboardEvent) => {
    const mod = event.ctrlKey || event.metaKey;
    const take = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    const key = event.key;
    if (key === 'Backspace' && event.shiftKey && search === '') {
      if (shown[highlight]?.onForget) {
        take();
        forget(shown[highlight]);
      }
    } else if (mod && !event.shiftKey && key.toLowerCase() === 'z' && search === '' && pendingUndo) {
      take();
      runUndo();
    } else if (key === 'ArrowDown' || key === 'ArrowUp') {
      take();
      setHighlight((h) => Math.max(0, Math.min(shown.length - 1, h + (key === 'ArrowDown' ? 1 : -1))));
    } else if (key === 'Enter') {
      take();
      pick(shown[highlight]);
    } else if (key === 'Escape') {
      take();
      close(true);
    } else if (!searchable && (key === 'Home' || key === 'End')) {
      take();
      setHighlight(key === 'Home' ? 0 : Math.max(0, shown.length - 1));
    } else if (!searchable && key.length === 1 && !mod && key.trim() !== '') {
      take();
      setHighlight((h) => typeAhead(shown, h, key));
    }
  };

  const highlighted = shown[highlight];
  const tipped = highlighted?.tip ? highlighted : shown.find((o) => o.tip);
  let offset = 0;

  return (
    <div className="fpick-wrap" ref={root}>
      <button
        ref={button}
        type="button"
        className={('fpick ' + className).trim()}
        aria-label={name === null ? label : `${label}: ${name}`}
        aria-haspopup="dialog"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => (open ? close(false) : openList())}
        onKeyDown={(event) => {
          if (!open && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
            event.preventDefault();
            event.stopPropagation();
            openList();
          }
        }}
      >
        {props.children ?? (name === null ? <span className="n muted">{label}</span> : <span className="n">{name}</span>)}
        {icons.chevDown()}
      </button>
      {open && (
        <div
          ref={popRef}
          role="dialog"
          aria-label={label}
          className={'proj-pop fact-pop' + (people ? ' people' : '') + (place?.up ? ' up' : '')}
          style={place ? ({ '--room': String(place.room), ...(place.shift > 0 && { right: -place.shift }) } as React.CSSProperties) : undefined}
          onKeyDown={onListKey}
        >
          {searchable && (
            <label className="search">
              {icons.search()}
              <input
                ref={searchRef}
                role="combobox"
                aria-expanded="true"
                aria-controls={listId}
                aria-label={people ? texts.searchPeopleLabel : texts.searchShort}
                placeholder={people ? texts.searchPeople(options.length) : texts.searchShort}
                spellCheck={false}
                value={search}
                onChange={(e) => {
                  setSearch(e.target.value);
                  setHighlight(0);
                }}
              />
            </label>
          )}
          <div ref={listRef} id={listId} className="fact-list" role="listbox" tabIndex={-1} aria-label={label}>
            {shown.length === 0 && <div className="empty">{people ? texts.noPeopleMatch : texts.noMatches}</div>}
            {blocks.map((block) => {
              const start = offset;
              offset += block.entries.length;
              return (
                <div key={block.title ?? 'all'} role="group" aria-label={block.title ?? undefined}>
                  {block.title && <div className="group-t">{block.title}</div>}
                  {block.entries.map((option, i) => (
                    <div
                      key={String(option.id)}
                      role="option"
                      className="proj-row"
                      aria-selected={start + i === highlight}
                      aria-checked={option.id === current}
                      onPointerMove={() => setHighlight(start + i)}
                      onMouseDown={(e) => e.preventDefault()}
                      onClick={() => pick(option)}
                    >
                      <span className="ck">{option.id === current ? icons.check() : null}</span>
                      {people && <Avatar name={option.name} small />}
                      <span className="pn">{option.name}</span>
                      {option.why && <span className="d">{whyText(option.why)}</span>}
                    </div>
                  ))}
                </div>
              );
            })}
          </div>
          <div className="fact-foot" aria-live="polite">
            {pendingUndo ? (
              <>
                {texts.notSuggesting},{' '}
                <button type="button" className="link-btn" onMouseDown={(e) => e.preventDefault()} onClick={runUndo}>
                  {texts.undo} <kbd>{modKey('Z')}</kbd>
                </button>
              </>
            ) : tipped ? (
              <>
                {tipped.name}: {tipped.tip}
                {tipped.onForget && (
                  <>
                    {' '}
                    <button type="button" className="link-btn" onMouseDown={(e) => e.preventDefault()} onClick={() => forget(tipped)}>
                      {texts.dontSuggest} <kbd>{keysText(['Shift', 'Backspace'])}</kbd>
                    </button>
                  </>
                )}
              </>
            ) : null}
          </div>
        </div>
      )}
    </div>
  );
}
