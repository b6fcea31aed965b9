// The default view: the user's tickets in sections, the search, the header's actions and
// the footer with the sync state.
import { Fragment, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { HabitEntry, Item, Plan, Proposal, Reminder, Snapshot } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { dragRegion } from '../shell/drag';
import { isoDay, proposalDay, proposalFutureDay, stampText, syncLine, timeShortText, untilOfAll } from '../shell/format';
import { rejectionText } from '../shell/native';
import { readPinned, storageGet, storageSet, writePinned } from '../shell/storage';
import { UpdateStatusContext, WidgetContext } from '../shell/contexts';
import { icons } from '../style/icons';
import { texts } from '../text';
import { keyBlocked, noteUserAction, queueKeys, snapshotKeys, type QueueTriple } from './clock';
import { awayTickets, keyKeepsAway, syncTime } from './away';
import { QueueRow, ShortcutButton, type PlanLine, type RowReminder, type RowRestore } from './QueueRow';
import { buildSections, readSearch, searchDebounceMs, serverSearchApplies, updatedShown } from './sections';
import { WaitingSheet } from './WaitingSheet';
import { ReminderBell, RowReminderMenu, useRowPicker } from './RowReminderMenu';
import { PlanBlock, nextDayWord, planFolded, planLine, setPlanFolded, untilWordOf } from './PlanBlock';
import { ListNotice, UndoToast, forceFresh, useFreshKeys, useHeldValue, useInteraction, useReorderAnimation, useUndo, type AwayNotice } from './stability';

const isTextInput = (target: EventTarget | null) => target instanceof Element && target.matches('input, textarea');

function Heading({ className = 'sec', text, count, countClass = 'count', children }: { className?: string; text: string; count?: number; countClass?: string; children?: ReactNode }) {
  return (
    <div className={className}>
      <span>
        {text} {count !== undefined && <span className={countClass}>{count}</span>}
      </span>
      {children}
    </div>
  );
}

function FoldHeading({ className, text, count, open, onToggle }: { className: string; text: string; count: number; open: boolean; onToggle: () => void }) {
  return (
    <button type="button" className={className} aria-expanded={open} onClick={onToggle}>
      <span className={'chev' + (open ? ' open' : '')}>{icons.chevRight()}</span>
      <span>
        {text} <span className="count">{count}</span>
      </span>
    </button>
  );
}

/** What the pending proposals amount to: those for now, and the earliest day still ahead. */
export function proposalsLine(proposals: readonly Proposal[], now: number): string {
  const future = proposals.map((p) => proposalFutureDay(p, now));
  const r = future.filter((d) => d === null).length;
  const days = future.filter((d): d is string => d !== null).sort();
  const d = days[0];
  if (d === undefined) return texts.proposalsWaiting(r);
  const a = days.filter((x) => x === d).length;
  const w = proposalDay(d, now);
  return r > 0 ? `${texts.proposalsWaiting(r)}, ${texts.alsoComing(a, w)}` : texts.proposalsComing(a, w);
}

function UpdateButton() {
  const status = useContext(UpdateStatusContext);
  const [installing, setInstalling] = useState(false);
  useEffect(() => setInstalling(false), [status]);
  if (status?.kind !== 'ready') return null;
  const version = status.version;
  return (
    <button
      type="button"
      className="foot-act"
      data-tip={texts.restartsApp}
      disabled={installing}
      onClick={() => {
        setInstalling(true);
        bridge.checkUpdates().catch(() => undefined);
      }}
    >
      {installing ? texts.installingVersion(version) : texts.updateTo(version)}
    </button>
  );
}

export interface QueueViewProps {
  snapshot: Snapshot;
  now: number;
  hidden: boolean;
  reminders: Reminder[];
  onReminders: (list: Reminder[]) => void;
  plan: Plan | null;
  onPlan: (plan: Plan | null) => void;
  morning: boolean;
  away: string | null;
  onAwaySeen: () => void;
  onOpen: (id: number, handOver?: boolean) => void;
  onSettings: () => void;
  onFeedback?: () => void;
  onNew: () => void;
}

export function QueueView(props: QueueViewProps) {
  const { snapshot, now, hidden, reminders, plan, away, morning, onOpen, onSettings, onNew, onFeedback, onAwaySeen, onReminders } = props;
  const visibleView = !hidden;
  const widget = useContext(WidgetContext);
  const listRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);

  const [text, setText] = useState('');
  const [selectedIndex, setSelectedIndex] = useState(0);
  const [newestFirst, setNewestFirst] = useState(() => storageGet('moveOrder') === 'newest');
  const [pins, setPins] = useState<number[]>(() => readPinned());
  const [result, setResult] = useState<{ term: string; items: Item[] | null }>({ term: '', items: [] });
  const [pinnedHits, setPinnedHits] = useState<Item[]>([]);
  const [grabs, setGrabs] = useState<Item[]>([]);
  const [takeError, setTakeError] = useState<string | null>(null);
  const [fillInError, setFillInError] = useState<string | null>(null);
  const [proposals, setProposals] = useState<Proposal[]>([]);
  const [proposalsError, setProposalsError] = useState<string | null>(null);
  const [folds, setFolds] = useState({ updated: false, putOff: false, rest: true, scheduled: true });
  const [settle, setSettle] = useState(false);
  const memory = useRef<{ scroll: number; id: number | null }>({ scroll: 0, id: null });
  const pendingSelect = useRef<{ id: number; focus: boolean } | null>(null);

  const interaction = useInteraction(visibleView);
  const undo = useUndo(visibleView);
  const triple = useMemo<QueueTriple>(() => ({ snapshot, plan, reminders }), [snapshot, plan, reminders]);
  const held = useHeldValue(triple, queueKeys, interaction.interacting);
  const shownSnapshot = held.shown.snapshot;
  const shownReminders = held.shown.reminders;

  const search = useMemo(() => readSearch(text), [text]);
  const applies = serverSearchApplies(search.query);

  // server search: after a pause in typing; an answer for an older text is dropped
  useEffect(() => {
    if (!applies) return;
    const query = search.query;
    let live = true;
    const timer = setTimeout(() => {
      bridge.findTickets(query).then(
        (items) => live && setResult({ term: query, items }),
        () => live && setResult({ term: query, items: null }),
      );
    }, searchDebounceMs);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [search.query, applies]);

  const hits = applies && result.term === search.query ? result.items : null;
  // the fold lives in web storage; this only redraws when it changes
  const [, setFolded] = useState(false);
  const [hint] = useState(() => storageGet('planHinted') === null);
  const [habits, setHabits] = useState<HabitEntry[]>([]);
  const planBlock = !!held.shown.plan && search.folded === '';
  const planShown = planBlock && !planFolded(now);
  const sections = buildSections({
    snapshot: shownSnapshot,
    plan: held.shown.plan,
    planShown,
    reminders: shownReminders,
    now,
    search,
    hits,
    pinnedHits,
    pins,
    newestFirst,
    grabs,
    folds,
  });
  const visible = sections.visible;
  const skipIds = useMemo(() => new Set((held.shown.plan?.skipped ?? []).map((s) => s.issueId)), [held.shown.plan]);
  const selected = visible.length ? visible[Math.min(selectedIndex, visible.length - 1)] : undefined;
  const visibleKeys = visible.map((item) => String(item.id));
  // rows of Put off, Up for grabs and Waiting for a reply have no reminder picker
  const noPicker = new Set([...sections.putOff, ...sections.grabbed, ...sections.asked.map((a) => a.item)].map((item) => item.id));
  const picker = useRowPicker(listRef);
  const pickerShown = picker.ticket !== null && !hidden && !noPicker.has(picker.ticket) && visible.some((item) => item.id === picker.ticket);
  // a picker whose row went away (search, fold, another view) is closed, so no keys stay captured
  const { ticket: pickerTicket, close: closePicker } = picker;
  useEffect(() => {
    if (pickerTicket !== null && !pickerShown) closePicker();
  }, [pickerTicket, closePicker, pickerShown]);

  useReorderAnimation(listRef, visibleKeys, { animate: visibleView && text === '', filter: text });
  const fresh = useFreshKeys('queue', snapshotKeys(shownSnapshot), listRef, visibleView);

  // up for grabs while nothing needs the user: at once and on every window focus
  useEffect(() => {
    if (!sections.idle || hidden) return;
    let live = true;
    const ask = () =>
      bridge.upForGrabs().then(
        (items) => live && setGrabs(Array.isArray(items) ? items : []),
        () => live && setGrabs([]),
      );
    ask();
    window.addEventListener('focus', ask);
    return () => {
      live = false;
      window.removeEventListener('focus', ask);
    };
  }, [sections.idle, hidden]);

  const remember = useCallback(
    (id: number | null) => {
      memory.current = { scroll: listRef.current?.scrollTop ?? 0, id };
    },
    [],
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
  }, [hidden]);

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

  const togglePin = useCallback(
    (id: number) => {
      noteUserAction(true);
      const wasPinned = pins.includes(id);
      const next = wasPinned ? pins.filter((p) => p !== id) : [id, ...pins];
      const hit = sections.outside.find((item) => item.id === id);
      if (!wasPinned && hit) setPinnedHits((list) => [hit, ...list.filter((h) => h.id !== id)]);
      writePinned(next);
      setPins(next);
      if (selected?.id === id) pendingSelect.current = { id, focus: false };
    },
    [pins, sections.outside, selected],
  );

  const take = (item: Item) => {
    const me = shownSnapshot.me;
    if (!me) return;
    bridge
      .updateTicket(item.id, { statusId: null, assigneeId: me.id, priorityId: null, authorId: null, hours: null, note: '', files: [] }, true)
      .then(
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
        setSettle(true);
        undo.offer({ text: texts.keptOnDesktop, revert: () => void bridge.setWidget(false).catch(() => undefined) });
      },
      () => undefined,
    );
  };

  // the companion's pending proposals: at mount and on every window focus
  useEffect(() => {
    let live = true;
    const ask = () =>
      bridge.proposals().then(
        (list) => live && setProposals(Array.isArray(list) ? list : []),
        () => live && setProposals([]),
      );
    ask();
    window.addEventListener('focus', ask);
    return () => {
      live = false;
      window.removeEventListener('focus', ask);
    };
  }, []);

  // the snoozes and done reminders behind the plan's reminder lines
  useEffect(() => {
    if (!plan) return;
    let live = true;
    bridge.habits().then(
      (list) => live && setHabits(Array.isArray(list) ? list : []),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [plan]);

  // the first popover of a working day opens on the plan
  useEffect(() => {
    if (!morning) return;
    setPlanFolded(false, Date.now());
    setFolded(false);
    setSelectedIndex(0);
    memory.current = { scroll: 0, id: null };
    if (listRef.current) listRef.current.scrollTop = 0;
  }, [morning]);

  const planEmptyBrief = planBlock && morning && (held.shown.plan?.entries.length ?? 0) === 0;
  useEffect(() => {
    if (planEmptyBrief) storageSet('planHinted', '1');
  }, [planEmptyBrief]);

  const takePlan = useCallback(
    (next: Plan | null) => {
      noteUserAction(true);
      props.onPlan(next);
    },
    [props],
  );

  const skipPlan = useCallback(
    (id: number) => {
      const wasPicked = held.shown.plan?.entries.find((e) => e.issueId === id)?.kind === 'picked';
      bridge.skipPlan(id).then(
        (answer) => {
          takePlan(answer.plan);
          undo.offer({
            text: texts.hiddenUntil(untilWordOf(answer.until, Date.now())),
            revert: () =>
              void bridge
                .unskipPlan(id)
                .then((back) => (wasPicked ? bridge.pickPlan(id) : back))
                .then(takePlan, () => undefined),
          });
        },
        () => undefined,
      );
    },
    [held.shown.plan, takePlan, undo],
  );

  const pickPlan = useCallback(
    (id: number) => {
      bridge.pickPlan(id).then(
        (next) => {
          takePlan(next);
          undo.offer({ text: texts.addedToToday, revert: () => void bridge.unpickPlan(id).then(takePlan, () => undefined) });
        },
        () => undefined,
      );
    },
    [takePlan, undo],
  );

  // the away notice: what came in while the user was away
  const awayInfo = away ? awayTickets(shownSnapshot, away) : null;
  const awayShown = !!awayInfo && awayInfo.ids.length > 0 && visibleView;
  const episode = useRef<{ since: string; at: string | null; synced: boolean } | null>(null);
  const liveSync = syncTime(snapshot.state);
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
      const foldedUpdated = sections.updated.slice(updatedShown).some((item) => ids.includes(item.id)) && !folds.updated;
      if (foldedUpdated) setFolds((f) => ({ ...f, updated: true }));
      else if (!visible.some((item) => ids.includes(item.id))) setText('');
      const first = foldedUpdated || !visible.some((item) => ids.includes(item.id)) ? ids[0] : visible.find((item) => ids.includes(item.id))?.id;
      if (first !== undefined) pendingSelect.current = { id: first, focus: byKeyboard || interaction.kbd };
      setSelectedIndex((i) => i);
      onAwaySeen();
    },
    [awayInfo, sections.updated, folds.updated, visible, interaction.kbd, onAwaySeen],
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
  }, [awayShown, onAwaySeen]);

  // the keyboard of the queue; keys never reach it under a sheet or dialog, nor once handled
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
      if (mod && key === 'Backspace' && !inField && selected && sections.asked.some((a) => a.item.id === selected.id)) {
        handled();
        stopWaiting(selected.id);
        return;
      }
      const inPlan = !!selected && sections.planned.some((p) => p.id === selected.id);
      if (mod && key === 'Backspace' && !inField && selected && inPlan) {
        handled();
        if (!skipIds.has(selected.id)) skipPlan(selected.id);
        return;
      }
      if (mod && key === 'Enter' && !inField && selected && !inPlan && !selected.doneForMe && shownSnapshot.items.some((i) => i.id === selected.id)) {
        handled();
        pickPlan(selected.id);
        return;
      }
      if (key === 'ArrowDown' || key === 'ArrowUp') {
        handled();
        interaction.touch();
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
  }, [hidden, selected, selectedIndex, visible, text, sections.asked, sections.planned, interaction, open, onNew, togglePin, stopWaiting, remember, awayShown, showAway, skipPlan, pickPlan, skipIds, shownSnapshot.items, picker, pickerShown, noPicker]);

  const fold = (name: keyof typeof folds) => {
    noteUserAction(false);
    setFolds((f) => ({ ...f, [name]: !f[name] }));
  };

  const reminderOf = (id: number) => shownReminders.find((r) => r.issueId === id);
  const rowReminder = (item: Item): RowReminder | null => {
    const r = reminderOf(item.id);
    if (!r) return null;
    const when = stampText(r.at, now);
    if (Date.parse(r.at) <= now) return { when, kind: r.seenAt ? 'seen' : 'due' };
    if (sections.waitingIds.has(item.id)) return { when, kind: 'waiting' };
    return { when, kind: 'mark' };
  };

  const row = (item: Item, extra: { remind?: boolean; remindMark?: boolean; planned?: PlanLine; restore?: RowRestore; skip?: boolean; actions?: ReactNode } = {}) => {
    const remind = extra.remind === false ? null : rowReminder(item);
    return (
      <Fragment key={item.id}>
        <QueueRow
          item={item}
          now={now}
          selected={selected?.id === item.id}
          pinned={pins.includes(item.id)}
          remind={remind && extra.remindMark ? { ...remind, kind: 'mark' } : remind}
          planned={extra.planned ?? null}
          restore={extra.restore ?? null}
          onSkip={extra.skip ? skipPlan : null}
          skipLabel={texts.notTodayLabel(nextDayWord(now))}
          actions={extra.actions}
          onOpen={open}
          onPin={togglePin}
          fresh={fresh.has(String(item.id))}
          proposed={proposals.some((p) => p.issueId === item.id)}
        />
        {pickerShown && picker.ticket === item.id && (
          <RowReminderMenu
            item={item}
            reminder={reminderOf(item.id) ?? null}
            now={now}
            picker={picker}
            onReminders={onReminders}
            onMoved={(id) => {
              pendingSelect.current = { id, focus: !!listRef.current?.contains(document.activeElement) };
            }}
          />
        )}
      </Fragment>
    );
  };

  const moveEmpty = sections.move.length === 0;
  const moveQuiet = moveEmpty && sections.putOff.length > 0;
  const anyMoveAbove = [...sections.planned, ...sections.reminded, ...sections.pinned].some((i) => i.bucket === 'move');
  const skips = held.shown.plan?.skipped ?? [];
  const putOffUntil = untilOfAll(
    sections.putOff.map((item) => skips.find((s) => s.issueId === item.id)?.until ?? ''),
    now,
  );
  const time = shownSnapshot.time;
  const state = shownSnapshot.state;

  const awayNotice: AwayNotice | null =
    awayShown && awayInfo
      ? { text: texts.awayLine(awayInfo.ids.length), tip: texts.awayTip(awayInfo.moves.length, awayInfo.changes.length), onShow: showAway }
      : null;

  return (
    <div className={'pop' + (settle ? ' settle' : '')} hidden={hidden} onAnimationEnd={(e) => e.animationName === 'settle' && setSettle(false)}>
      <div className="top">
        <div className="hdr" {...dragRegion(widget)}>
          <span className="hdr-title">Brimwick</span>
          <div className="hdr-actions">
            <button
              type="button"
              className="icon-btn"
              aria-label={texts.newTicket}
              onClick={() => {
                remember(selected?.id ?? null);
                onNew();
              }}
            >
              {icons.plus({ size: 16 })}
            </button>
            <button type="button" className="icon-btn" aria-label={texts.refresh} onClick={() => bridge.refresh().catch(() => undefined)}>
              {icons.refresh()}
            </button>
            <button type="button" className="icon-btn" aria-label={texts.keepOnDesktop} title={texts.keepOnDesktop} aria-pressed={widget} onClick={keepOnDesktop}>
              {widget ? icons.widgetOn() : icons.widget()}
            </button>
            <button
              type="button"
              className="icon-btn"
              aria-label={texts.settings}
              onClick={() => {
                remember(selected?.id ?? null);
                onSettings();
              }}
            >
              {icons.sliders()}
            </button>
          </div>
        </div>
        <label className="search">
          {icons.search()}
          <input
            ref={searchRef}
            type="text"
            placeholder={texts.filterTickets}
            aria-label={texts.filterTickets}
            spellCheck={false}
            value={text}
            onChange={(e) => {
              setText(e.target.value);
              setSelectedIndex(0);
            }}
          />
        </label>
      </div>
      <div
        ref={listRef}
        className={'list' + (interaction.kbd ? ' kbd' : '')}
        {...interaction.handlers}
        onFocus={(event) => {
          interaction.handlers.onFocus(event);
          // a focus landing in a row selects that row
          const key = event.target instanceof Element ? event.target.closest<HTMLElement>('.row')?.dataset.key : undefined;
          const index = key === undefined ? -1 : visible.findIndex((item) => String(item.id) === key);
          if (index >= 0) setSelectedIndex(index);
        }}
      >
        {time.length > 0 && (
          <div className="time-row hours">
            <span>{fillInError ?? timeShortText(time, isoDay(new Date(now)))}</span>
            <button
              type="button"
              className="link-btn"
              onClick={() => bridge.openMyTime().then(() => setFillInError(null), (error: unknown) => setFillInError(rejectionText(error)))}
            >
              {texts.fillIn}
            </button>
          </div>
        )}
        {proposals.length > 0 && (
          <div className="time-row draft">
            <span>{proposalsError ?? proposalsLine(proposals, now)}</span>
            <button
              type="button"
              className="link-btn"
              onClick={() => bridge.openProposals(null).then(() => setProposalsError(null), (error: unknown) => setProposalsError(rejectionText(error)))}
            >
              {texts.openProposals}
            </button>
          </div>
        )}
        {planBlock && held.shown.plan && (
          <PlanBlock
            plan={held.shown.plan}
            morning={morning}
            hint={hint}
            folded={!planShown}
            sprint={shownSnapshot.sprint}
            items={shownSnapshot.items}
            now={now}
            onFold={() => {
              noteUserAction(false);
              setPlanFolded(planShown, now);
              setFolded(planShown);
            }}
            rows={sections.planned.map((item) => {
              const entry = held.shown.plan?.entries.find((e) => e.issueId === item.id);
              if (!entry) return row(item);
              const reminder = reminderOf(item.id) ?? null;
              const reminderDue = !!reminder && Date.parse(reminder.at) <= now;
              return row(item, {
                remind: entry.kind === 'wait' || (entry.kind === 'reminder' && !reminderDue),
                // a wait row keeps its own reason: its reminder is only the small bell
                remindMark: entry.kind === 'wait',
                planned: planLine({
                  entry,
                  item,
                  reminder,
                  habits,
                  now,
                  onHandOver: () => open(item.id, true),
                  onMoveReminder: () => picker.open(item.id),
                }),
                skip: !skipIds.has(item.id),
                actions: (
                  <>
                    {entry.carried > 0 && <ShortcutButton label={texts.handOver} icon={icons.people()} onClick={() => open(item.id, true)} />}
                    <ReminderBell id={item.id} reminder={reminder} picker={picker} />
                  </>
                ),
              });
            })}
          />
        )}
        {sections.reminded.length > 0 && (
          <section>
            <Heading className="sec move" text={texts.reminders} count={sections.reminded.length} countClass="count move" />
            {sections.reminded.map((item) => row(item))}
          </section>
        )}
        {sections.pinned.length > 0 && (
          <section>
            <Heading text={texts.pinned} count={sections.pinned.length} />
            {sections.pinned.map((item) => row(item))}
          </section>
        )}
        {sections.updated.length > 0 && (
          <section>
            <Heading className="sec updated" text={texts.updatedSection} count={sections.updated.length}>
              <button
                type="button"
                className="sec-act"
                onClick={() => {
                  noteUserAction(true);
                  bridge.markAllRead().catch(() => undefined);
                }}
              >
                {texts.markAllRead}
              </button>
            </Heading>
            {sections.shownUpdated.map((item) => row(item))}
            {sections.updated.length > updatedShown && search.query === '' && (
              <button type="button" className="put-off" aria-expanded={folds.updated} onClick={() => fold('updated')}>
                <span className={'chev' + (folds.updated ? ' open' : '')}>{icons.chevRight()}</span>
                {texts.moreChanges(sections.updated.length - updatedShown)}
              </button>
            )}
          </section>
        )}
        <section>
          <Heading className={moveQuiet ? 'sec' : 'sec move'} text={texts.yourMove} count={moveQuiet ? undefined : sections.move.length} countClass="count move">
            {sections.move.length > 1 && (
              <button
                type="button"
                className="sec-act"
                onClick={() => {
                  noteUserAction(true);
                  storageSet('moveOrder', newestFirst ? 'oldest' : 'newest');
                  setNewestFirst(!newestFirst);
                }}
              >
                {newestFirst ? texts.newestFirst : texts.oldestFirst}
              </button>
            )}
          </Heading>
          {moveEmpty && !anyMoveAbove && <div className="empty">{sections.searching ? texts.noMatch : texts.nothingNeedsYou}</div>}
          {sections.move.map((item) => row(item))}
          {sections.putOff.length > 0 && (
            <>
              <button type="button" className="put-off" aria-expanded={folds.putOff} onClick={() => fold('putOff')}>
                <span className={'chev' + (folds.putOff ? ' open' : '')}>{icons.chevRight()}</span>
                {texts.putOff(sections.putOff.length, putOffUntil)}
              </button>
              {folds.putOff &&
                sections.putOff.map((item) => {
                  const skip = skips.find((s) => s.issueId === item.id);
                  return row(item, {
                    remind: false,
                    restore: {
                      title: skip?.at ? texts.putOffAt(stampText(skip.at, now)) : texts.bringBack,
                      run: (id) => {
                        bridge.unskipPlan(id).then(takePlan, () => undefined);
                      },
                    },
                  });
                })}
            </>
          )}
        </section>
        {sections.grabbed.length > 0 && (
          <section>
            <Heading text={texts.upForGrabs} count={sections.grabbed.length} />
            {takeError && <div className="error">{takeError}</div>}
            {sections.grabbed.map((item) =>
              row(item, { remind: false, restore: { title: texts.takeTitle, label: texts.take, run: () => take(item) } }),
            )}
          </section>
        )}
        {sections.progress.length > 0 && (
          <section>
            <Heading text={texts.inProgress} count={sections.progress.length} />
            {sections.progress.map((item) => row(item))}
          </section>
        )}
        {sections.asked.length > 0 && (
          <section>
            <Heading text={texts.waitingSection} count={sections.asked.length} />
            {sections.asked.map(({ item, days }) =>
              row(item, {
                remind: false,
                planned: { line: texts.waitingSince(days), more: [], age: texts.days(days), stalled: false, dot: false },
                restore: { title: texts.stopWaitingLabel, label: texts.stopWaiting, run: stopWaiting },
              }),
            )}
          </section>
        )}
        {sections.rest.length > 0 && (
          <section>
            <FoldHeading className="sec rest" text={texts.everythingElse} count={sections.rest.length} open={folds.rest || sections.searching} onToggle={() => fold('rest')} />
            {(folds.rest || sections.searching) && sections.rest.map((item) => row(item))}
          </section>
        )}
        {sections.waiting.length > 0 && (
          <section>
            <FoldHeading className="sec rest" text={texts.scheduled} count={sections.waiting.length} open={folds.scheduled || sections.searching} onToggle={() => fold('scheduled')} />
            {(folds.scheduled || sections.searching) && sections.waiting.map((item) => row(item))}
          </section>
        )}
        {applies && (
          <section>
            <Heading text={texts.inTarnquillet} count={hits !== null ? sections.outside.length : undefined} />
            {result.term !== search.query ? (
              <div className="empty">{texts.searchingTarnquillet}</div>
            ) : hits === null ? (
              <div className="empty">{texts.searchFailed}</div>
            ) : sections.outside.length === 0 ? (
              <div className="empty">{texts.noOtherTickets}</div>
            ) : null}
            {sections.outside.map((item) => row(item))}
          </section>
        )}
      </div>
      {undo.shown && <UndoToast text={undo.shown.text} onUndo={undo.take} />}
      <div className="foot">
        <ListNotice count={held.waiting} onShow={held.show} away={awayNotice} resting={syncLine(state, now)} />
        <WaitingSheet onOpen={open} />
        <UpdateButton />
        {onFeedback && (
          <button
            type="button"
            className="foot-act icon"
            aria-label={texts.feedback}
            title={texts.feedback}
            onClick={() => {
              remember(selected?.id ?? null);
              onFeedback();
            }}
          >
            {icons.comment()}
          </button>
        )}
        {state.kind === 'keyRejected' && (
          <button type="button" className="foot-act" onClick={onSettings}>
            {texts.changeKey}
          </button>
        )}
        {state.kind === 'roleUnavailable' && (
          <button type="button" className="foot-act" onClick={onSettings}>
            {texts.editRules}
          </button>
        )}
      </div>
    </div>
  );
}

