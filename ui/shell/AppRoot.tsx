// The App root: the state several views share, the routing between them and the three
// contexts. Mounted once.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { Plan, Reminder, Snapshot } from './contract';
import { bridge } from './bridge';
import {
  listenPopoverHidden,
  listenPopoverShown,
  listenReminders,
  listenSnapshot,
  listenWidget,
} from './events';
import { isDayOff, isoDay } from './format';
import { applyBrand, currentLanguage, pickLanguage, serverBrand, setServerKind, switchLanguage, textsVersion, watchTexts } from './language';
import { adoptBaseUrl } from './server';
import { readPinned, storageGet, storageSet } from './storage';
import { OutboxContext, UpdateStatusContext, WidgetContext, useOutbox, useUpdateStatus } from './contexts';
import { useSubscriptions } from './subscriptions';
import { whileVisible } from './visibility';
import { ConnectScreen, DetailView, FeedbackSheet, NewTicketForm, QueueView, SettingsView, type ViewKind } from './slots';
import { texts } from '../text';

export const k_clock_tick_ms = 30_000;

export type View = { kind: 'queue' } | { kind: 'detail'; id: number; handOver: boolean } | { kind: 'settings' } | { kind: 'create' };

/** Reminders that are due by now and not yet seen. */
export function dueReminderCount(reminders: readonly Reminder[], now: number): number {
  return reminders.filter((r) => !r.seenAt && Date.parse(r.at) <= now).length;
}

function isTextField(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('input, textarea') !== null;
}

export function AppRoot() {
  const outbox = useOutbox();
  const updateStatus = useUpdateStatus();
  useSyncExternalStore(watchTexts, textsVersion);

  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [view, setView] = useState<View>({ kind: 'queue' });
  const [now, setNow] = useState(() => Date.now());
  const [reminders, setReminders] = useState<Reminder[]>([]);
  const [shown, setShown] = useState(false);
  const [plan, setPlan] = useState<Plan | null>(null);
  const [morning, setMorning] = useState(false);
  const [away, setAway] = useState<string | null>(null);
  const [widget, setWidget] = useState(false);
  const [feedbackAvailable, setFeedbackAvailable] = useState(false);
  const [feedbackScreen, setFeedbackScreen] = useState<ViewKind | null>(null);
  const lastViewBeforeSettings = useRef<ViewKind>('queue');
  const noAddressBefore = useRef(false);
  const snapshotHeld = useRef(false);
  const alive = useRef(true);

  const adoptSnapshot = useCallback((next: Snapshot) => {
    if (!alive.current || !next) return;
    adoptBaseUrl(next.baseUrl);
    setServerKind(next.server);
    applyBrand(serverBrand());
    // after connecting to a server the native side learns the pins again
    if (next.baseUrl && noAddressBefore.current) bridge.setPinned(readPinned()).catch(() => undefined);
    noAddressBefore.current = !next.baseUrl;
    snapshotHeld.current = true;
    setSnapshot(next);
  }, []);

  const askSnapshot = useCallback(() => {
    bridge.snapshot().then(adoptSnapshot, () => undefined);
  }, [adoptSnapshot]);

  const askReminders = useCallback(() => {
    bridge.reminders().then(
      (list) => alive.current && setReminders(list),
      () => undefined,
    );
  }, []);

  // the tray tooltip follows the count of due reminders and the language
  const dueCount = dueReminderCount(reminders, now);
  useEffect(() => {
    bridge.setTrayTooltip(texts.trayTooltip(dueCount)).catch(() => undefined);
  }, [dueCount, currentLanguage]);

  // the day plan follows snapshots, reminders, showing, and the clock while shown
  useEffect(() => {
    let live = true;
    bridge.plan().then(
      (next) => live && setPlan(next),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [snapshot, reminders, shown, shown ? now : 0]);

  useSubscriptions(() => {
    alive.current = true;
    bridge.feedbackContext().then(
      (context) => alive.current && setFeedbackAvailable(context !== null && typeof context === 'object'),
      () => undefined,
    );
    bridge.setPinned(readPinned()).catch(() => undefined);
    // the snapshot is asked once set_language settles, even when it failed:
    // without it a page with no key would never reach the connect screen
    switchLanguage(pickLanguage()).then(askSnapshot, askSnapshot);
    askReminders();
    bridge.widget().then(
      (on) => {
        if (alive.current && on === true) {
          setWidget(true);
          setShown(true);
        }
      },
      () => undefined,
    );
    return [
      listenSnapshot(adoptSnapshot),
      listenWidget((on) => alive.current && setWidget(on === true)),
      listenPopoverShown((awaySince) => {
        if (!alive.current) return;
        const today = new Date();
        const todayIso = isoDay(today);
        if (!isDayOff(today) && storageGet('planMorning') !== todayIso) {
          storageSet('planMorning', todayIso);
          setMorning(true);
        }
        setAway(awaySince ?? null);
        setShown(true);
        setNow(Date.now());
        askReminders();
        if (!snapshotHeld.current) askSnapshot();
      }),
      listenPopoverHidden(() => {
        if (!alive.current) return;
        setShown(false);
        setMorning(false);
        setAway(null);
      }),
      listenReminders((list) => {
        if (!alive.current) return;
        setReminders(list);
        setNow(Date.now());
      }),
    ];
  });

  // the clock ticks only while the page is on screen; showing the window sets it afresh
  useEffect(
    () =>
      whileVisible(() => {
        const timer = window.setInterval(() => setNow(Date.now()), k_clock_tick_ms);
        return () => window.clearInterval(timer);
      }),
    [],
  );

  useEffect(() => {
    const onContextMenu = (event: MouseEvent) => {
      if (!isTextField(event.target)) event.preventDefault();
    };
    document.addEventListener('contextmenu', onContextMenu);
    return () => {
      alive.current = false;
      document.removeEventListener('contextmenu', onContextMenu);
    };
  }, []);

  const go = useCallback((next: View) => {
    if (next.kind !== 'settings') lastViewBeforeSettings.current = next.kind;
    setView(next);
  }, []);
  const onOpen = useCallback((id: number, handOver = false) => go({ kind: 'detail', id, handOver }), [go]);
  const onBack = useCallback(() => go({ kind: 'queue' }), [go]);
  const onNew = useCallback(() => go({ kind: 'create' }), [go]);
  const onSettings = useCallback(() => go({ kind: 'settings' }), [go]);
  const onFeedback = useCallback(
    () => setFeedbackScreen(view.kind === 'settings' ? lastViewBeforeSettings.current : view.kind),
    [view.kind],
  );

  if (!snapshot) return <div className="pop" />;
  if (snapshot.state.kind === 'needsKey') return <ConnectScreen onDone={askSnapshot} />;

  const feedback = feedbackAvailable ? onFeedback : undefined;
  return (
    <OutboxContext.Provider value={outbox}>
      <UpdateStatusContext.Provider value={updateStatus}>
        <WidgetContext.Provider value={widget}>
          <QueueView
            snapshot={snapshot}
            now={now}
            hidden={view.kind !== 'queue'}
            reminders={reminders}
            onReminders={setReminders}
            plan={plan}
            onPlan={setPlan}
            morning={morning}
            away={away}
            onAwaySeen={() => setAway(null)}
            onOpen={onOpen}
            onSettings={onSettings}
            onFeedback={feedback}
            onNew={onNew}
          />
          {view.kind === 'detail' && (
            <DetailView
              key={view.id}
              id={view.id}
              handOver={view.handOver}
              now={now}
              meName={snapshot.me?.name ?? ''}
              shown={shown}
              reminders={reminders}
              onReminders={setReminders}
              onBack={onBack}
              onNew={onNew}
              onOpen={onOpen}
            />
          )}
          {view.kind === 'settings' && <SettingsView me={snapshot.me} onBack={onBack} onNew={onNew} onFeedback={feedback} />}
          {view.kind === 'create' && <NewTicketForm me={snapshot.me} onBack={onBack} onOpen={(id) => onOpen(id, false)} />}
          {feedbackScreen !== null && <FeedbackSheet screen={feedbackScreen} onClose={() => setFeedbackScreen(null)} />}
        </WidgetContext.Provider>
      </UpdateStatusContext.Provider>
    </OutboxContext.Provider>
  );
}
