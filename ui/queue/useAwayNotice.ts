// The away notice: what came in while the user was away, when it counts as seen, how a press
// in the list dismisses it, and "show", which brings its tickets into view.
import { useCallback, useEffect, useRef, type MutableRefObject, type RefObject } from 'react';
import type { Item, Snapshot } from '../shell/contract';
import { texts } from '../text';
import { awayTickets, keyKeepsAway, syncTime } from './away';
import { updatedShown } from './sections';
import { forceFresh, type AwayNotice } from './stability';
import type { WantedSelection } from './useQueueMemory';

export interface AwayInput {
  away: string | null;
  liveSnapshot: Snapshot;
  shownSnapshot: Snapshot;
  visibleView: boolean;
  onAwaySeen: () => void;
  listRef: RefObject<HTMLDivElement | null>;
  updated: readonly Item[];
  updatedOpen: boolean;
  openUpdated: () => void;
  visible: readonly Item[];
  clearSearch: () => void;
  pendingSelect: MutableRefObject<WantedSelection | null>;
  reselect: () => void;
  keyboardMode: boolean;
}

export function useAwayNotice(input: AwayInput) {
  const { away, liveSnapshot, shownSnapshot, visibleView, onAwaySeen, listRef, updated, updatedOpen, openUpdated, visible, clearSearch, pendingSelect, reselect, keyboardMode } = input;
  const awayInfo = away ? awayTickets(shownSnapshot, away) : null;
  const awayShown = !!awayInfo && awayInfo.ids.length > 0 && visibleView;
  const episode = useRef<{ since: string; at: string | null; synced: boolean } | null>(null);
  const liveSync = syncTime(liveSnapshot.state);

  // seen as soon as the window has focus; dismissed by the second sync round after that
  useEffect(() => {
    if (!away) {
      episode.current = null;
      return;
    }
    const record = () => {
      if (episode.current?.since !== away) episode.current = { since: away, at: liveSync, synced: false };
    };
    if (document.hasFocus()) record();
    window.addEventListener('focus', record);
    return () => window.removeEventListener('focus', record);
  }, [away, liveSync]);
  useEffect(() => {
    const e = episode.current;
    if (!e || !away || liveSync === null || liveSync === e.at) return;
    e.at = liveSync;
    if (!e.synced) e.synced = true;
    else onAwaySeen();
  }, [liveSync, away, onAwaySeen]);

  const showAway = useCallback(
    (byKeyboard: boolean) => {
      if (!awayInfo) return;
      const ids = awayInfo.ids;
      forceFresh('queue', ids.map(String));
      const foldedUpdated = updated.slice(updatedShown).some((item) => ids.includes(item.id)) && !updatedOpen;
      if (foldedUpdated) openUpdated();
      else if (!visible.some((item) => ids.includes(item.id))) clearSearch();
      const first = foldedUpdated || !visible.some((item) => ids.includes(item.id)) ? ids[0] : visible.find((item) => ids.includes(item.id))?.id;
      if (first !== undefined) pendingSelect.current = { id: first, focus: byKeyboard || keyboardMode };
      reselect();
      onAwaySeen();
    },
    [awayInfo, updated, updatedOpen, openUpdated, visible, clearSearch, pendingSelect, reselect, keyboardMode, onAwaySeen],
  );

  // dismissal by use: a press inside the list or on the page body
  useEffect(() => {
    if (!awayShown) return;
    const dismiss = (event: Event) => {
      const target = event.target;
      const onBody = target === document.body;
      const inList = target instanceof Node && !!listRef.current?.contains(target);
      if (!onBody && !inList) return;
      if (event instanceof KeyboardEvent && keyKeepsAway(event, onBody)) return;
      onAwaySeen();
    };
    window.addEventListener('pointerdown', dismiss, true);
    window.addEventListener('keydown', dismiss, true);
    return () => {
      window.removeEventListener('pointerdown', dismiss, true);
      window.removeEventListener('keydown', dismiss, true);
    };
  }, [awayShown, onAwaySeen, listRef]);

  const notice: AwayNotice | null =
    awayShown && awayInfo
      ? { text: texts.awayLine(awayInfo.ids.length), tip: texts.awayTip(awayInfo.moves.length, awayInfo.changes.length), onShow: showAway }
      : null;
  return { awayShown, showAway, notice };
}
