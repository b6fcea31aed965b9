// What the app has learned about the user, each item with a way to undo it.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { HabitEntry, Learned, LearningSummary, Limit, Me } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { fillText } from '../shell/format';
import { cancelForgetTime, forgetTimeLater, isForgetPending, reloadHabits, setHabits, useHabits, usualReminderTimes } from '../forms/habits';
import type { UndoOffer } from '../queue/stability';
import { icons } from '../style/icons';
import { texts } from '../text';

interface LearnedRow {
  id: string;
  text: string;
  sub?: string;
  tip?: string;
  extra?: string[];
  label: string;
  action: () => void;
}

function suggestionText(learned: Learned, me: Me | null): string {
  const [first = '', second = ''] = learned.names;
  switch (learned.kind) {
    case 'next':
      return texts.learnedNext(first);
    case 'receiver':
      return texts.learnedReceiver(first, second);
    case 'owner':
      return texts.learnedOwner;
    case 'role':
      return me !== null && first === me.name ? texts.learnedRoleMe(second) : texts.learnedRole(first, second);
    default:
      return first;
  }
}

const suggestionSub = (learned: Learned) =>
  learned.kind === 'owner' ? `${learned.project}, ${learned.names[0] ?? ''}` : learned.project;

const timesChosen = (habits: readonly HabitEntry[], time: string) =>
  habits.filter((h) => h.kind === 'reminderAt' && h.extra === time).length;

export interface LearnedListProps {
  me: Me | null;
  title: RefObject<HTMLElement | null>;
  onOffer: (offer: UndoOffer | null) => void;
}

export function LearnedList({ me, title, onOffer }: LearnedListProps) {
  const habits = useHabits();
  const [suggestions, setSuggestions] = useState<Learned[] | null>(null);
  const [summary, setSummary] = useState<LearningSummary | null>(null);
  const [limit, setLimit] = useState<Limit | null>(null);
  const [forgetting, setForgetting] = useState<ReadonlySet<string>>(new Set());
  const [failed, setFailed] = useState(false);
  const [live, setLive] = useState('');
  const [asking, setAsking] = useState(false);
  const alive = useRef(true);
  const group = useRef<HTMLDivElement | null>(null);
  const link = useRef<HTMLButtonElement | null>(null);
  // what takes the focus after the next render: a remove button's place, or the link
  const focusNext = useRef<number | 'link' | null>(null);

  const loadLists = () => {
    bridge.planLearning().then(
      (s) => alive.current && setSummary(s),
      () => alive.current && setSummary(null),
    );
    bridge.noticeLimit().then(
      (l) => alive.current && setLimit(l),
      () => alive.current && setLimit(null),
    );
    bridge.learnedSuggestions().then(
      (list) => alive.current && setSuggestions(Array.isArray(list) ? list : []),
      () => alive.current && setSuggestions([]),
    );
  };

  useEffect(() => {
    alive.current = true;
    loadLists();
    return () => {
      alive.current = false;
    };
  }, []);

  // the list now shows what is stored, not what the failed action meant
  const fail = (habitsToo = false) => {
    if (!alive.current) return;
    onOffer(null);
    setLive('');
    setFailed(true);
    loadLists();
    if (habitsToo) void reloadHabits();
  };

  const start = (at: number) => {
    setFailed(false);
    focusNext.current = at;
  };

  const shownTimes = usualReminderTimes(habits).filter((t) => !forgetting.has(t));
  const rows: LearnedRow[] = [];
  (suggestions ?? []).forEach((s, index) => {
    const row: LearnedRow = {
      id: 'mute:' + s.key,
      text: suggestionText(s, me),
      sub: suggestionSub(s),
      label: texts.suggestAgain,
      action: () => {
        start(rows.findIndex((r) => r.id === 'mute:' + s.key));
        setSuggestions((list) => (list ?? []).filter((x) => x.key !== s.key));
        bridge.forgetSuggestion(s.key).catch(() => fail());
        onOffer({
          text: texts.shownAgain,
          revert: () => {
            setSuggestions((list) => {
              const next = (list ?? []).filter((x) => x.key !== s.key);
              next.splice(Math.min(index, next.length), 0, s);
              return next;
            });
            bridge.muteSuggestion(s.key).catch(() => fail());
          },
        });
      },
    };
    if (s.kind === 'role') row.tip = texts.learnedBoth;
    rows.push(row);
  });
  for (const time of shownTimes) {
    rows.push({
      id: 'time:' + time,
      text: texts.learnedTime(time),
      sub: texts.learnedTimeWhy(timesChosen(habits, time)),
      label: texts.forgetTime,
      action: () => {
        start(rows.findIndex((r) => r.id === 'time:' + time));
        const show = () => setForgetting((set) => new Set([...set].filter((t) => t !== time)));
        setForgetting((set) => new Set(set).add(time));
        forgetTimeLater(time, () => {
          show();
          fail(true);
        });
        onOffer({
          text: texts.forgotTime(time),
          live: () => isForgetPending(time),
          revert: () => {
            cancelForgetTime(time);
            show();
          },
        });
      },
    });
  }
  if (summary !== null && summary.observations > 0) {
    const plan = summary;
    const extra: string[] = [];
    if (plan.hits) extra.push(texts.learnedHits(plan.hits.hit, plan.hits.shown));
    const now = Date.now();
    for (const fill of plan.top) extra.push(fillText(fill, now));
    rows.push({
      id: 'plan',
      text: texts.learnedPlan(plan.observations),
      sub: plan.mode === 'model' ? texts.learnedPlanModel : plan.mode === 'rules' ? texts.learnedPlanRules : texts.learnedPlanCold(plan.needed),
      extra,
      label: texts.resetPlan,
      action: () => {
        start(rows.findIndex((r) => r.id === 'plan'));
        onOffer(null);
        setSummary(null);
        setLive(texts.planReset);
        bridge.resetPlanLearning().then(
          (s) => alive.current && setSummary(s),
          () => fail(),
        );
      },
    });
  }
  if (limit !== null) {
    const l = limit;
    rows.push({
      id: 'limit',
      text: texts.learnedLimit(l.perDay),
      sub: texts.learnedLimitWhy(l.ignored, l.total, l.days),
      label: texts.restoreLimit,
      action: () => {
        start(rows.findIndex((r) => r.id === 'limit'));
        onOffer(null);
        setLimit(null);
        setLive(texts.limitRestored);
        bridge.resetNoticeLimit().catch(() => fail());
      },
    });
  }

  const canForgetAll = rows.length > 0 || habits.some((h) => h.kind !== 'nudged');

  useLayoutEffect(() => {
    const target = focusNext.current;
    if (target === null || suggestions === null) return;
    focusNext.current = null;
    const buttons = [...(group.current?.querySelectorAll<HTMLElement>('.forget-one') ?? [])];
    if (typeof target === 'number' && buttons.length > 0) {
      (buttons[Math.min(target, buttons.length - 1)] ?? buttons[0])?.focus();
    } else if (link.current && !link.current.disabled) {
      link.current.focus();
    } else {
      title.current?.focus();
    }
  });

  if (suggestions === null) return null;

  const forgetAll = () => {
    setFailed(false);
    setAsking(false);
    focusNext.current = 'link';
    onOffer(null);
    setSuggestions([]);
    setSummary(null);
    setLimit(null);
    setHabits([]);
    setLive(texts.forgotAll);
    bridge.forgetLearned().then(
      (list) => setHabits(Array.isArray(list) ? list : []),
      () => fail(true),
    );
  };

  const cancelAsk = () => {
    setAsking(false);
    focusNext.current = 'link';
  };

  return (
    <>
      <div className="group learned" ref={group}>
        {failed && <div className="srow learned-error">{texts.forgetFailed}</div>}
        {rows.length === 0 && <div className="srow empty-row">{texts.learnedNone}</div>}
        {rows.map((row) => (
          <div key={row.id} className="srow" data-tip={row.tip}>
            <div>
              <div>{row.text}</div>
              {row.sub && <div className="sub">{row.sub}</div>}
              {row.extra?.map((line, i) => (
                <div key={i} className="sub">
                  {line}
                </div>
              ))}
            </div>
            <button type="button" className="icon-btn forget-one sv" aria-label={row.label} data-tip={row.label} onClick={row.action}>
              {icons.minus()}
            </button>
          </div>
        ))}
      </div>
      {asking ? (
        <div
          className="srow learned-ask"
          role="alert"
          onKeyDown={(event) => {
            if (event.key !== 'Escape') return;
            event.preventDefault();
            event.stopPropagation();
            cancelAsk();
          }}
        >
          <span>{texts.forgetAllAsk}</span>
          <span className="sv">
            <button type="button" className="link-btn" autoFocus onClick={cancelAsk}>
              {texts.cancel}
            </button>{' '}
            <button type="button" className="link-btn" onClick={forgetAll}>
              {texts.forgetConfirm}
            </button>
          </span>
        </div>
      ) : (
        <div className="srow">
          <button ref={link} type="button" className="link-btn" disabled={!canForgetAll} onClick={() => setAsking(true)}>
            {texts.forgetAll}
          </button>
        </div>
      )}
      <div className="vh" aria-live="polite">
        {live}
      </div>
    </>
  );
}
