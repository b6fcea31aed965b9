// The default view: the user's tickets in sections, the search, the header's actions and
// the footer with the sync state.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Item, Plan, Reminder, Snapshot } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { readPinned, storageGet, storageSet } from '../shell/storage';
import { texts } from '../text';
import { noteUserAction, queueKeys, snapshotKeys, type QueueTriple } from './clock';
import { awaitingFirstRound, buildSections, readSearch, serverSearchApplies } from './sections';
import { useRowPicker } from './RowReminderMenu';
import { PlanBlock, planFolded, setPlanFolded } from './PlanBlock';
import { UndoToast, useFreshKeys, useHeldValue, useInteraction, useReorderAnimation, useUndo } from './stability';
import { QueueHeader, SearchField } from './QueueHeader';
import { QueueFooter } from './QueueFooter';
import { ProposalsLine, TimeLine } from './QueueLines';
import { AskedSection, FoldedSection, GrabsSection, MoveSection, RowsSection, ServerHits, UpdatedSection, type Folds } from './QueueSections';
import { planRows, rowDrawer } from './rows';
import { usePlanHabits, useProposals, useServerSearch, useUpForGrabs } from './useQueueData';
import { useQueueMemory } from './useQueueMemory';
import { useAwayNotice } from './useAwayNotice';
import { useMorning, usePlanActions } from './usePlanActions';
import { useQueueActions } from './useQueueActions';
import { useQueueKeys } from './useQueueKeys';

export { proposalsLine } from './QueueLines';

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
  const listRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const [text, setText] = useState('');
  const [selectedIndex, setSelectedIndex] = useState(0);
  const [newestFirst, setNewestFirst] = useState(() => storageGet('moveOrder') === 'newest');
  const [pins, setPins] = useState<number[]>(() => readPinned());
  const [pinnedHits, setPinnedHits] = useState<Item[]>([]);
  const [folds, setFolds] = useState<Folds>({ updated: false, putOff: false, rest: true, scheduled: true });
  const [settle, setSettle] = useState(false);
  // the plan's fold lives in web storage; this only redraws when it changes
  const [, setFolded] = useState(false);
  const [hint] = useState(() => storageGet('planHinted') === null);

  // what is shown: held while the user works with the list
  const interaction = useInteraction(visibleView);
  const undo = useUndo(visibleView);
  const triple = useMemo<QueueTriple>(() => ({ snapshot, plan, reminders }), [snapshot, plan, reminders]);
  const held = useHeldValue(triple, queueKeys, interaction.interacting);
  const shownSnapshot = held.shown.snapshot;
  const shownPlan = held.shown.plan;

  // what is loaded: the server's search, tickets up for grabs, proposals, the plan's habits
  const search = useMemo(() => readSearch(text), [text]);
  const applies = serverSearchApplies(search.query);
  const result = useServerSearch(search.query, applies);
  const hits = applies && result.term === search.query ? result.items : null;
  const loading = awaitingFirstRound(shownSnapshot);
  const planBlock = !!shownPlan && search.folded === '' && !loading;
  const planShown = planBlock && !planFolded(now);
  const [grabs, setGrabs] = useState<Item[]>([]);
  const sections = buildSections({ snapshot: shownSnapshot, plan: shownPlan, planShown, reminders: held.shown.reminders, now, search, hits, pinnedHits, pins, newestFirst, grabs, folds });
  useUpForGrabs(sections.idle, hidden, setGrabs);
  const visible = sections.visible;
  const skipIds = useMemo(() => new Set((shownPlan?.skipped ?? []).map((s) => s.issueId)), [shownPlan]);
  const selected = visible.length ? visible[Math.min(selectedIndex, visible.length - 1)] : undefined;
  // rows of Put off, Up for grabs and Waiting for a reply have no reminder picker
  const noPicker = new Set([...sections.putOff, ...sections.grabbed, ...sections.asked.map((a) => a.item)].map((item) => item.id));
  const picker = useRowPicker(listRef);
  const pickerShown = picker.ticket !== null && !hidden && !noPicker.has(picker.ticket) && visible.some((item) => item.id === picker.ticket);
  // a picker whose row went away (search, fold, another view) is closed, so no keys stay captured
  const { ticket: pickerTicket, close: closePicker } = picker;
  useEffect(() => {
    if (pickerTicket !== null && !pickerShown) closePicker();
  }, [pickerTicket, closePicker, pickerShown]);
  useReorderAnimation(listRef, visible.map((item) => String(item.id)), { animate: visibleView && text === '', filter: text });
  const fresh = useFreshKeys('queue', snapshotKeys(shownSnapshot), listRef, visibleView);
  const { memory, pendingSelect, remember, open } = useQueueMemory({ listRef, hidden, visible, onOpen, setPins, setSelectedIndex });

  const { togglePin, take, stopWaiting, keepOnDesktop, takeError } = useQueueActions({ pins, setPins, outside: sections.outside, selected, pendingSelect, setPinnedHits, me: shownSnapshot.me, setGrabs, undo, onSettle: () => setSettle(true) });
  const proposals = useProposals();
  const habits = usePlanHabits(plan);

  useMorning({ morning, planEmptyBrief: planBlock && morning && (shownPlan?.entries.length ?? 0) === 0, listRef, memory, setSelectedIndex, setFolded });
  const { skipPlan, pickPlan, bringBack } = usePlanActions(shownPlan, props.onPlan, undo);

  const openUpdated = useCallback(() => setFolds((f) => ({ ...f, updated: true })), []);
  const clearSearch = useCallback(() => setText(''), []);
  const reselect = useCallback(() => setSelectedIndex((i) => i), []);
  const awayNotice = useAwayNotice({ away, liveSnapshot: snapshot, shownSnapshot, visibleView, onAwaySeen, listRef, updated: sections.updated, updatedOpen: folds.updated, openUpdated, visible, clearSearch, pendingSelect, reselect, keyboardMode: interaction.kbd });

  useQueueKeys({
    hidden, listRef, searchRef, pendingSelect, visible, selected, selectedIndex, setSelectedIndex, text, setText,
    snapshotItems: shownSnapshot.items, askedIds: sections.asked.map((a) => a.item.id), plannedIds: sections.planned.map((p) => p.id), skipIds, noPicker,
    picker, pickerShown, awayShown: awayNotice.awayShown, touch: interaction.touch, open, remember, onNew, togglePin, stopWaiting, skipPlan, pickPlan, showAway: awayNotice.showAway,
  });

  const fold = (name: keyof Folds) => {
    noteUserAction(false);
    setFolds((f) => ({ ...f, [name]: !f[name] }));
  };
  const keeping = (then: () => void) => () => {
    remember(selected?.id ?? null);
    then();
  };
  const row = rowDrawer({ now, selected, pins, reminders: held.shown.reminders, waitingIds: sections.waitingIds, fresh, proposedIds: new Set(proposals.map((p) => p.issueId)), picker, pickerShown, listRef, pendingSelect, open, togglePin, skipPlan, onReminders });

  return (
    <div className={'pop' + (settle ? ' settle' : '')} hidden={hidden} onAnimationEnd={(e) => e.animationName === 'settle' && setSettle(false)}>
      <div className="top">
        <QueueHeader onNew={keeping(onNew)} onKeepOnDesktop={keepOnDesktop} onSettings={keeping(onSettings)} />
        <SearchField inputRef={searchRef} text={text} onText={(t) => { setText(t); setSelectedIndex(0); }} />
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
        <TimeLine time={shownSnapshot.time} now={now} />
        <ProposalsLine proposals={proposals} now={now} />
        {planBlock && shownPlan && (
          <PlanBlock
            plan={shownPlan}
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
            rows={planRows({ planned: sections.planned, plan: shownPlan, reminders: held.shown.reminders, habits, now, skipIds, picker, open, row })}
          />
        )}
        <RowsSection title={texts.reminders} items={sections.reminded} row={row} className="sec move" countClass="count move" />
        <RowsSection title={texts.pinned} items={sections.pinned} row={row} />
        <UpdatedSection sections={sections} open={folds.updated} searching={search.query !== ''} row={row} onFold={() => fold('updated')} onMarkAllRead={() => {
          noteUserAction(true);
          bridge.markAllRead().catch(() => undefined);
        }} />
        {loading ? (
          <div className="empty" role="status">
            {texts.loadingTickets}
          </div>
        ) : (
          <MoveSection
            sections={sections}
            putOffOpen={folds.putOff}
            newestFirst={newestFirst}
            skips={shownPlan?.skipped ?? []}
            now={now}
            row={row}
            onOrder={() => {
              noteUserAction(true);
              storageSet('moveOrder', newestFirst ? 'oldest' : 'newest');
              setNewestFirst(!newestFirst);
            }}
            onFoldPutOff={() => fold('putOff')}
            onBringBack={bringBack}
          />
        )}
        <GrabsSection grabbed={sections.grabbed} error={takeError} row={row} onTake={take} />
        <RowsSection title={texts.inProgress} items={sections.progress} row={row} />
        <AskedSection asked={sections.asked} row={row} onStop={stopWaiting} />
        <FoldedSection title={texts.everythingElse} items={sections.rest} open={folds.rest || sections.searching} row={row} onToggle={() => fold('rest')} />
        <FoldedSection title={texts.scheduled} items={sections.waiting} open={folds.scheduled || sections.searching} row={row} onToggle={() => fold('scheduled')} />
        {applies && <ServerHits result={result} query={search.query} outside={sections.outside} row={row} />}
      </div>
      {undo.shown && <UndoToast text={undo.shown.text} onUndo={undo.take} />}
      <QueueFooter held={held} away={awayNotice.notice} state={shownSnapshot.state} now={now} onOpen={open} onFeedback={onFeedback && keeping(onFeedback)} onSettings={onSettings} />
    </div>
  );
}
