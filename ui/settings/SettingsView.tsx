// Settings: what the native side keeps, what only the window keeps, days off, the account,
// and what the app has learned. Every change is saved at once; there is no save step.
import { useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import type { CalendarView, Lang, Me, Named, Settings, UpdateStatus } from '../shell/contract';
import { bridge, shellVersion } from '../shell/bridge';
import { WidgetContext } from '../shell/contexts';
import { dragRegion } from '../shell/drag';
import { updateLine } from '../shell/format';
import { currentLanguage, switchLanguage } from '../shell/language';
import { currentBaseUrl } from '../shell/server';
import { addressHost } from '../forms/address';
import { FieldPicker } from '../forms/FieldPicker';
import { keyBlocked } from '../queue/clock';
import { useUndo, UndoToast, type UndoOffer } from '../queue/stability';
import { applyPalette, paletteIds, readPalette, readTheme, switchTheme, type PaletteId, type Theme } from '../style/theme';
import { icons } from '../style/icons';
import { texts } from '../text';
import { DaysOffView } from './DaysOffView';
import { regionName } from './daysoff';
import { LearnedList } from './LearnedList';
import { AccountPage } from './AccountPage';
import { ToggleSwitch } from './ToggleSwitch';
import { languageChoices, maxReminderTimes, nextReminderTime, pollChoices, saveFailureText, SettingsSaver, timeOptions, withTimes } from './saving';

const updatePollMs = 1_000;

type SubPage = 'palette' | 'daysOff' | 'roles' | 'sync' | 'learned' | 'account';
const subPages: readonly SubPage[] = ['palette', 'daysOff', 'roles', 'sync', 'learned', 'account'];
const themeChoices: readonly Theme[] = ['system', 'light', 'dark'];

const pageTitle = (page: SubPage) => (page === 'learned' ? texts.learnedTitle : texts[page]);

function daysOffValue(view: CalendarView | null, lang: Lang): string | null {
  if (!view) return null;
  if (view.j6Active) return texts.daysOffJ6(null);
  if (view.choice === 'country' && view.country) return `${texts.daysOffShort.country}, ${regionName(view.country, view.country, lang)}`;
  return texts.daysOffShort[view.choice];
}

const nameOf = (list: readonly Named[], id: number) => list.find((n) => n.id === id)?.name ?? '#' + id;

function Row({ title, sub, children }: { title: ReactNode; sub?: ReactNode; children?: ReactNode }) {
  return (
    <div className="srow">
      <div>
        <div>{title}</div>
        {sub && <div className="sub">{sub}</div>}
      </div>
      {children !== undefined && <div className="sv">{children}</div>}
    </div>
  );
}

export interface SettingsViewProps {
  me: Me | null;
  onBack: () => void;
  onNew: () => void;
  onFeedback?: () => void;
}

export function SettingsView({ me, onBack, onNew, onFeedback }: SettingsViewProps) {
  const widget = useContext(WidgetContext);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [hint, setHint] = useState<string | null>(null);
  const [projects, setProjects] = useState<Named[]>([]);
  const [statuses, setStatuses] = useState<Named[]>([]);
  const [draft, setDraft] = useState({ projectId: 0, statusId: 0 });
  const [error, setError] = useState<string | null>(null);
  const [version, setVersion] = useState('');
  const [update, setUpdate] = useState<UpdateStatus | null>(null);
  const [installing, setInstalling] = useState(false);
  const [theme, setTheme] = useState<Theme>(readTheme);
  const [palette, setPalette] = useState<PaletteId>(readPalette);
  const [lang, setLang] = useState<Lang>(currentLanguage);
  const [page, setPage] = useState<SubPage | null>(null);
  const [calendar, setCalendar] = useState<CalendarView | null>(null);
  const shown = useRef<Settings | null>(null);
  const changes = useRef(0);
  const alive = useRef(true);
  const lastPage = useRef<SubPage | null>(null);
  const title = useRef<HTMLSpanElement | null>(null);
  const drills = useRef(new Map<SubPage, HTMLButtonElement>());
  const undo = useUndo(page === 'learned');

  const show = (next: Settings) => {
    shown.current = next;
    setSettings(next);
  };

  // one saver for the view's life; a queued save still goes out after the view closes
  const saver = useRef<SettingsSaver | null>(null);
  saver.current ??= new SettingsSaver(
    (record) => bridge.saveSettings(record),
    (failed) => {
      if (!failed || !alive.current) return;
      setError(saveFailureText(failed.failure));
      // show what is stored, unless the user has changed something since
      const at = changes.current;
      bridge.settings().then(
        (stored) => alive.current && at === changes.current && show(stored),
        () => undefined,
      );
    },
  );

  const change = (make: (current: Settings) => Settings) => {
    const current = shown.current;
    if (!current) return;
    const next = make(current);
    changes.current++;
    setError(null);
    show(next);
    saver.current?.save(next);
  };

  useEffect(() => {
    alive.current = true;
    bridge.settings().then(
      (s) => alive.current && show(s),
      () => undefined,
    );
    bridge.keyHint().then(
      (h) => alive.current && setHint(h),
      () => undefined,
    );
    bridge.projects().then(
      (list) => alive.current && setProjects(Array.isArray(list) ? list : []),
      () => alive.current && setProjects([]),
    );
    bridge.statuses().then(
      (list) => alive.current && setStatuses(Array.isArray(list) ? list : []),
      () => alive.current && setStatuses([]),
    );
    shellVersion().then(
      (v) => alive.current && setVersion(typeof v === 'string' ? v : ''),
      () => alive.current && setVersion(''),
    );
    bridge.updateStatus().then(
      (s) => alive.current && setUpdate(s),
      () => undefined,
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const onMain = page === null;
  useEffect(() => {
    if (!onMain) return;
    bridge.calendar().then(
      (view) => alive.current && setCalendar(view),
      () => undefined,
    );
    const from = lastPage.current;
    if (from) drills.current.get(from)?.focus();
  }, [onMain]);

  // follow a running check about once a second
  useEffect(() => {
    if (update?.kind !== 'checking') return;
    const timer = setTimeout(() => {
      bridge.updateStatus().then(
        (s) => alive.current && setUpdate(s),
        () => undefined,
      );
    }, updatePollMs);
    return () => clearTimeout(timer);
  }, [update]);

  const openPage = (next: SubPage) => {
    lastPage.current = next;
    setPage(next);
  };
  useEffect(() => {
    if (page !== null) title.current?.focus();
  }, [page]);

  const back = () => (page === null ? onBack() : setPage(null));
  const keys = useRef({ back, onNew });
  keys.current = { back, onNew };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // an open picker or a sheet over the view owns its keys
      if (keyBlocked(event)) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        keys.current.back();
      } else if ((event.metaKey || event.ctrlKey) && !event.altKey && event.key.toLowerCase() === 'n') {
        event.preventDefault();
        keys.current.onNew();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const checkNow = () => {
    if (update?.kind === 'ready') setInstalling(true);
    else setUpdate({ kind: 'checking' });
    bridge.checkUpdates().catch(() => undefined);
  };

  const offer = (next: UndoOffer | null) => (next ? undo.offer(next) : undo.clear());

  const header = (
    <div className="dhdr" {...dragRegion(widget)}>
      <button type="button" className="back" onClick={back}>
        {icons.chevLeft()}
        {page === null ? texts.queue : texts.settings}
      </button>
      <span ref={title} className="did strong" tabIndex={-1}>
        {page === null ? texts.settings : pageTitle(page)}
      </span>
      <span className="dhdr-spacer" />
    </div>
  );

  const body = () => {
    if (!settings) return null;
    if (page === null) return mainPage(settings);
    return <div className="sbody page">{subPage(page, settings)}</div>;
  };

  const mainPage = (s: Settings) => {
    const times = s.reminders.times;
    const remindersOn = s.reminders.on;
    const added = nextReminderTime(times);
    const drillValue = (p: SubPage): string | null => {
      switch (p) {
        case 'palette':
          return texts.palettes[palette];
        case 'daysOff':
          return daysOffValue(calendar, lang);
        case 'roles':
          return texts.rulesCount(s.roles.length);
        case 'account':
          return addressHost(currentBaseUrl);
        default:
          return null;
      }
    };
    return (
      <div className="sbody">
        <div className="group-t">{texts.notifyTime}</div>
        <div className="group">
          <Row title={texts.notifications} sub={texts.notificationsSub}>
            <ToggleSwitch on={s.notifications} label={texts.notifications} onChange={(on) => change((c) => ({ ...c, notifications: on }))} />
          </Row>
          <Row title={texts.timeReminders} sub={texts.timeRemindersSub}>
            <ToggleSwitch
              on={remindersOn}
              label={texts.timeReminders}
              onChange={(on) => change((c) => ({ ...c, reminders: { ...c.reminders, on } }))}
            />
          </Row>
          {times.map((time, i) => (
            <div className="srow" key={time}>
              <span>{i === 0 ? texts.remindTimes : ''}</span>
              <div className="sv">
                <FieldPicker
                  label={texts.remindTimes}
                  name={time}
                  current={time}
                  options={timeOptions(times, time).map((t) => ({ id: t, name: t }))}
                  disabled={!remindersOn}
                  onPick={(id) => change((c) => withTimes(c, c.reminders.times.map((t) => (t === time ? String(id) : t))))}
                />
                {remindersOn && times.length > 1 && (
                  <button
                    type="button"
                    className="icon-btn"
                    aria-label={texts.removeTime}
                    data-tip={texts.removeTime}
                    onClick={() => change((c) => withTimes(c, c.reminders.times.filter((t) => t !== time)))}
                  >
                    {icons.close()}
                  </button>
                )}
              </div>
            </div>
          ))}
          {remindersOn && times.length < maxReminderTimes && added !== null && (
            <div className="srow">
              <button type="button" className="link-btn" onClick={() => change((c) => withTimes(c, [...c.reminders.times, added]))}>
                {texts.addTime}
              </button>
            </div>
          )}
        </div>

        <div className="group-t">{texts.appearance}</div>
        <div className="group">
          <Row title={texts.planToday} sub={texts.planTip}>
            <ToggleSwitch on={s.plan} label={texts.planToday} onChange={(on) => change((c) => ({ ...c, plan: on }))} />
          </Row>
          <Row title={texts.theme}>
            <FieldPicker
              label={texts.theme}
              name={texts.themes[theme]}
              current={theme}
              options={themeChoices.map((t) => ({ id: t, name: texts.themes[t] }))}
              onPick={(id) => {
                switchTheme(id as Theme);
                setTheme(id as Theme);
              }}
            />
          </Row>
          <Row title={texts.language}>
            <FieldPicker
              label={texts.language}
              name={languageChoices.find((l) => l.id === lang)?.name ?? lang}
              current={lang}
              options={languageChoices.map((l) => ({ id: l.id, name: l.name }))}
              onPick={(id) => {
                switchLanguage(id as Lang).catch(() => undefined);
                setLang(id as Lang);
              }}
            />
          </Row>
        </div>

        <div className="group-t">{texts.more}</div>
        <div className="group">
          {subPages.map((p) => {
            const value = drillValue(p);
            return (
              <button
                key={p}
                ref={(el) => {
                  if (el) drills.current.set(p, el);
                  else drills.current.delete(p);
                }}
                type="button"
                className="srow drill"
                onClick={() => openPage(p)}
              >
                <span>{pageTitle(p)}</span>
                <span className="sv">{value}</span>
                {icons.chevRight()}
              </button>
            );
          })}
        </div>

        <div className="group-t">{texts.about}</div>
        <div className="group">
          <Row title={texts.version}>
            {version}
            {update && ' · ' + updateLine(update)}
            {update && update.kind !== 'off' && (
              <>
                {' '}
                <button type="button" className="link-btn" disabled={update.kind === 'checking' || installing} onClick={checkNow}>
                  {update.kind === 'ready' ? texts.installNow : texts.checkNow}
                </button>
              </>
            )}
          </Row>
          {onFeedback && (
            <Row title={texts.feedbackRow}>
              <button type="button" className="link-btn" onClick={onFeedback}>
                {texts.feedback}
              </button>
            </Row>
          )}
          <Row title={texts.quitApp}>
            <button type="button" className="link-btn" onClick={() => bridge.quit().catch(() => undefined)}>
              {texts.quit}
            </button>
          </Row>
        </div>
      </div>
    );
  };

  const subPage = (p: SubPage, s: Settings) => {
    switch (p) {
      case 'palette':
        return (
          <div className="swatches">
            {paletteIds.map((id) => (
              <button
                key={id}
                type="button"
                className="swatch"
                aria-pressed={id === palette}
                onClick={() => {
                  applyPalette(id);
                  setPalette(id);
                }}
              >
                <span className="swatch-win" data-palette={id} />
                {texts.palettes[id]}
              </button>
            ))}
          </div>
        );
      case 'daysOff':
        return (
          <div className="group">
            <DaysOffView />
          </div>
        );
      case 'roles':
        return rolesPage(s);
      case 'sync':
        return (
          <div className="group">
            <Row title={texts.checkForChanges}>
              <FieldPicker
                label={texts.checkForChanges}
                name={texts.every(s.pollMinutes)}
                current={s.pollMinutes}
                options={pollChoices.map((n) => ({ id: n, name: texts.every(n) }))}
                onPick={(id) => change((c) => ({ ...c, pollMinutes: Number(id) }))}
              />
            </Row>
            <Row title={texts.launchAtLogin}>
              <ToggleSwitch on={s.launchAtLogin} label={texts.launchAtLogin} onChange={(on) => change((c) => ({ ...c, launchAtLogin: on }))} />
            </Row>
            <Row title={texts.hideNames} sub={texts.hideNamesSub}>
              <ToggleSwitch on={s.hideNames} label={texts.hideNames} onChange={(on) => change((c) => ({ ...c, hideNames: on }))} />
            </Row>
          </div>
        );
      case 'learned':
        return <LearnedList me={me} title={title} onOffer={offer} />;
      case 'account':
        return <AccountPage me={me} hint={hint} onHint={setHint} onError={setError} />;
    }
  };

  const rolesPage = (s: Settings) => {
    const taken = s.roles.some((r) => r.projectId === draft.projectId && r.statusId === draft.statusId);
    const canAdd = draft.projectId !== 0 && draft.statusId !== 0 && !taken;
    return (
      <>
        <div className="group-d">{texts.rolesHint}</div>
        <div className="group">
          {s.roles.map((rule, i) => (
            <div className="srow" key={`${rule.projectId}:${rule.statusId}:${i}`}>
              <span>{nameOf(projects, rule.projectId)}</span>
              <span>{nameOf(statuses, rule.statusId)}</span>
              <button
                type="button"
                className="icon-btn sv"
                aria-label={texts.removeRule}
                data-tip={texts.removeRule}
                onClick={() => change((c) => ({ ...c, roles: c.roles.filter((_, j) => j !== i) }))}
              >
                {icons.minus()}
              </button>
            </div>
          ))}
          <div className="srow new-rule">
            <FieldPicker
              label={texts.project}
              name={draft.projectId ? nameOf(projects, draft.projectId) : null}
              current={draft.projectId || null}
              options={projects}
              onPick={(id) => setDraft((d) => ({ ...d, projectId: Number(id) }))}
            />
            <FieldPicker
              label={texts.status}
              name={draft.statusId ? nameOf(statuses, draft.statusId) : null}
              current={draft.statusId || null}
              options={statuses}
              onPick={(id) => setDraft((d) => ({ ...d, statusId: Number(id) }))}
            />
            <button
              type="button"
              className="btn"
              disabled={!canAdd}
              onClick={() => {
                const rule = { projectId: draft.projectId, statusId: draft.statusId };
                change((c) => ({ ...c, roles: [...c.roles, rule] }));
                setDraft({ projectId: 0, statusId: 0 });
              }}
            >
              {texts.addRule}
            </button>
          </div>
        </div>
      </>
    );
  };

  return (
    <div className="pop">
      {header}
      {error && (
        <div className="error" role="alert">
          {error}
        </div>
      )}
      {body()}
      {page === 'learned' && undo.shown && <UndoToast text={undo.shown.text} onUndo={undo.take} docked />}
    </div>
  );
}

