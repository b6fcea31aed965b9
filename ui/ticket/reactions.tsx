// Emoji reactions on a ticket's comments: the loaded views, toggling the user's own, the
// chips under a comment and the picker in its byline.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { ReactionView, ReactionsView } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { rejectionText } from '../shell/native';
import { storageGet, storageSet } from '../shell/storage';
import { icons } from '../style/icons';
import { texts } from '../text';

export const quickReactions = ['1f44d', '1f44f', '1f525', '2764-fe0f', '1f62e', '1f914'] as const;
export const toneBases: readonly string[] = ['1f44d', '1f44f'];
export const skinTones = ['', '1f3fb', '1f3fc', '1f3fd', '1f3fe', '1f3ff'] as const;
export const pickerEdgePx = 8;
const k_tone_key = 'reaction-tone';

/** The emoji text of a reaction code, or null when a part is no Unicode scalar value. */
export function emojiOf(code: string): string | null {
  const points: number[] = [];
  for (const part of code.split('-')) {
    if (!/^[0-9a-fA-F]{1,6}$/.test(part)) return null;
    const point = parseInt(part, 16);
    if (point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return null;
    points.push(point);
  }
  return String.fromCodePoint(...points);
}

export function withTone(code: string, tone: string): string {
  return tone !== '' && toneBases.includes(code) ? code + '-' + tone : code;
}

export function readTone(): string {
  const stored = storageGet(k_tone_key);
  return stored !== null && (skinTones as readonly string[]).includes(stored) ? stored : '';
}

export function writeTone(tone: string): void {
  storageSet(k_tone_key, tone);
}

export interface ReactionGroup {
  code: string;
  emoji: string;
  reactions: ReactionView[];
  mine: boolean;
}

/** Reactions grouped by code in order of first appearance; codes that are no emoji are left out. */
export function groupReactions(reactions: readonly ReactionView[]): ReactionGroup[] {
  const groups = new Map<string, ReactionGroup>();
  for (const reaction of reactions) {
    const emoji = emojiOf(reaction.unicode);
    if (emoji === null) continue;
    const group = groups.get(reaction.unicode) ?? { code: reaction.unicode, emoji, reactions: [], mine: false };
    group.reactions.push(reaction);
    group.mine ||= reaction.mine;
    groups.set(reaction.unicode, group);
  }
  return [...groups.values()];
}

export interface Reactions {
  of: (journalId: number) => ReactionsView | null;
  busy: (journalId: number, code: string) => boolean;
  error: (journalId: number) => string | null;
  toggle: (journalId: number, code: string) => void;
}

interface Loaded {
  ticket: number;
  views: Map<number, ReactionsView>;
}

/** The reactions of one ticket's comments, loaded again when the ticket or its version changes. */
export function useReactions(ticket: number, present: boolean, version: string): Reactions {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [busyKeys, setBusyKeys] = useState<ReadonlySet<string>>(new Set());
  const [errors, setErrors] = useState<{ ticket: number; map: Map<number, string> } | null>(null);
  const current = useRef(ticket);
  const loads = useRef(0);
  const busyNow = useRef(new Set<string>());
  const loadedRef = useRef<Loaded | null>(null);
  current.current = ticket;
  loadedRef.current = loaded;

  const load = useCallback(() => {
    const asked = current.current;
    const counter = ++loads.current;
    bridge.reactions(asked).then(
      (list) => {
        if (current.current !== asked || loads.current !== counter) return;
        setLoaded({ ticket: asked, views: new Map(list.map((view) => [view.journalId, view])) });
      },
      () => undefined,
    );
  }, []);

  useEffect(() => {
    if (present) load();
  }, [ticket, present, version, load]);

  const setError = (asked: number, journalId: number, text: string | null) =>
    setErrors((old) => {
      const map = new Map(old?.ticket === asked ? old.map : []);
      if (text === null) map.delete(journalId);
      else map.set(journalId, text);
      return { ticket: asked, map };
    });

  const patch = (asked: number, journalId: number, change: (list: ReactionView[]) => ReactionView[]) =>
    setLoaded((old) => {
      const view = old?.ticket === asked ? old.views.get(journalId) : undefined;
      if (!old || !view) return old;
      const views = new Map(old.views);
      views.set(journalId, { ...view, reactions: change(view.reactions) });
      return { ticket: asked, views };
    });

  const toggle = useCallback(
    (journalId: number, code: string) => {
      const asked = current.current;
      const held = loadedRef.current;
      const view = held?.ticket === asked ? held.views.get(journalId) : undefined;
      const key = asked + '|' + journalId + '|' + code;
      if (!view || busyNow.current.has(key)) return;
      const own = view.reactions.find((r) => r.mine && r.unicode === code);
      if (!own && !view.enabled) return;
      busyNow.current.add(key);
      setBusyKeys(new Set(busyNow.current));
      setError(asked, journalId, null);
      const call = own
        ? bridge.removeReaction(own.id).then(() => patch(asked, journalId, (list) => list.filter((r) => r.id !== own.id)))
        : bridge.addReaction(journalId, code).then((added) => patch(asked, journalId, (list) => [...list, added]));
      call
        .then(
          () => undefined,
          (error: unknown) => {
            if (current.current === asked) setError(asked, journalId, rejectionText(error));
          },
        )
        .finally(() => {
          if (current.current === asked) load();
          busyNow.current.delete(key);
          setBusyKeys(new Set(busyNow.current));
        });
    },
    [load],
  );

  return {
    of: (journalId) => (loaded?.ticket === ticket ? (loaded.views.get(journalId) ?? null) : null),
    busy: (journalId, code) => busyKeys.has(ticket + '|' + journalId + '|' + code),
    error: (journalId) => (errors?.ticket === ticket ? (errors.map.get(journalId) ?? null) : null),
    toggle,
  };
}

export function ReactionChips({ journalId, reactions }: { journalId: number; reactions: Reactions }) {
  const view = reactions.of(journalId);
  const error = reactions.error(journalId);
  if (!view || (view.reactions.length === 0 && error === null)) return null;
  const groups = groupReactions(view.reactions);
  return (
    <>
      {groups.length > 0 && (
        <div className="rx">
          {groups.map((group) => {
            const names = group.reactions.map((r) => r.userName).join(', ');
            const tip = group.mine ? texts.removeReaction + '\n' + names : names;
            const inner = (
              <>
                <span className="rx-e">{group.emoji}</span>
                <span className="rx-n">{group.reactions.length}</span>
              </>
            );
            if (!view.enabled && !group.mine) {
              return (
                <span key={group.code} className="rx-chip" data-tip={tip}>
                  {inner}
                </span>
              );
            }
            return (
              <button
                key={group.code}
                type="button"
                className={'rx-chip' + (group.mine ? ' mine' : '')}
                data-tip={tip}
                aria-pressed={group.mine}
                disabled={reactions.busy(journalId, group.code)}
                onClick={() => reactions.toggle(journalId, group.code)}
              >
                {inner}
              </button>
            );
          })}
        </div>
      )}
      {error !== null && <div className="rx-err">{error}</div>}
    </>
  );
}

export function ReactionPicker({ journalId, reactions }: { journalId: number; reactions: Reactions }) {
  const [open, setOpen] = useState(false);
  const [tones, setTones] = useState(false);
  const [tone, setTone] = useState('');
  const [start, setStart] = useState(false);
  const root = useRef<HTMLSpanElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const pop = useRef<HTMLDivElement>(null);
  const view = reactions.of(journalId);

  const close = useCallback(() => {
    setOpen(false);
    button.current?.focus();
  }, []);

  // placed against the add button's left side when the right-aligned pop-up would leave the body
  useLayoutEffect(() => {
    if (!open || !button.current || !pop.current) return;
    const body = button.current.closest('.dbody');
    const left = body ? body.getBoundingClientRect().left : 0;
    setStart(button.current.getBoundingClientRect().right - pop.current.offsetWidth - left < pickerEdgePx);
  }, [open, tones]);

  useEffect(() => {
    if (!open) return;
    const outside = (event: Event) => {
      if (event.target instanceof Node && root.current?.contains(event.target)) return;
      setOpen(false);
    };
    // Escape closes only the pop-up: caught before the view's own key handling
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      close();
    };
    document.addEventListener('pointerdown', outside, true);
    document.addEventListener('focusin', outside, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('pointerdown', outside, true);
      document.removeEventListener('focusin', outside, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [open, close]);

  if (!view || !view.enabled) return null;
  const mineCodes = new Set(view.reactions.filter((r) => r.mine).map((r) => r.unicode));
  const choose = (code: string) => {
    close();
    reactions.toggle(journalId, code);
  };

  return (
    <span className="rx-anchor" ref={root}>
      <button
        ref={button}
        type="button"
        className="rx-add"
        aria-label={texts.addReaction}
        data-tip={open ? undefined : texts.addReaction}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => {
          setTones(false);
          setTone(readTone());
          setOpen((was) => !was);
        }}
      >
        {icons.smile()}
      </button>
      {open && (
        <div ref={pop} className={'proj-pop rx-pop' + (start ? ' start' : '')} role="dialog" aria-label={texts.addReaction}>
          <div className="rx-row">
            {quickReactions.map((base, i) => {
              const code = withTone(base, tone);
              const reveal = i === 0 ? () => setTones(true) : undefined;
              return (
                <button
                  key={base}
                  type="button"
                  className="rx-pick"
                  aria-pressed={mineCodes.has(code)}
                  disabled={reactions.busy(journalId, code)}
                  onPointerEnter={reveal}
                  onFocus={reveal}
                  onClick={() => choose(code)}
                >
                  {emojiOf(code)}
                </button>
              );
            })}
          </div>
          {tones && (
            <div className="rx-row rx-tones" role="group" aria-label={texts.reactionTone}>
              {skinTones.map((each) => {
                const code = withTone('1f44d', each);
                return (
                  <button
                    key={each || 'none'}
                    type="button"
                    className="rx-pick"
                    disabled={reactions.busy(journalId, code)}
                    onClick={() => {
                      writeTone(each);
                      setTone(each);
                      choose(code);
                    }}
                  >
                    {emojiOf(code)}
                  </button>
                );
              })}
            </div>
          )}
        </div>
      )}
    </span>
  );
}
