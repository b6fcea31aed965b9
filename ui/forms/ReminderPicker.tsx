// The small menu that says when to be reminded about a ticket: the native side's quick
// times, the learned usual time, a day and time of one's own on a month grid, or removal.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { Preset } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { fullWhen, hourMinute, isDayOff, isoDay, keysText, learnedPresetLabel, localRfc3339, nextWorkingDay, parseIsoDay, whenText } from '../shell/format';
import { icons } from '../style/icons';
import { texts } from '../text';
import { FieldPicker } from './FieldPicker';
import { cancelForgetTime, forgetDelayMs, forgetTimeLater, isForgetPending, recordHabit, useHabits } from './habits';

/** Every half hour from 8:00 to 18:00. */
export const customTimes: readonly string[] = Array.from({ length: 21 }, (_, i) => `${8 + Math.floor(i / 2)}:${i % 2 === 0 ? '00' : '30'}`);

export function presetLabel(preset: Preset): string {
  if (preset.kind === 'learned') return texts.usualTime;
  if (preset.kind === 'morning' && preset.monday === true) return texts.presets.monday;
  return texts.presets[preset.kind];
}

export const presetTime = (preset: Preset) => hourMinute(new Date(preset.at));

/** The days the grid shows for a month: whole weeks from the Monday on or before the 1st. */
export function monthGrid(month: Date): Date[] {
  const first = new Date(month.getFullYear(), month.getMonth(), 1);
  const lead = (first.getDay() + 6) % 7;
  const length = new Date(month.getFullYear(), month.getMonth() + 1, 0).getDate();
  const count = Math.ceil((lead + length) / 7) * 7;
  return Array.from({ length: count }, (_, i) => new Date(month.getFullYear(), month.getMonth(), 1 - lead + i));
}

/** The moment of a day (local midnight) at a time text such as "9:30". */
export function atTime(day: Date, time: string): Date {
  const [h, m] = time.split(':').map((part) => parseInt(part, 10));
  return new Date(day.getFullYear(), day.getMonth(), day.getDate(), h ?? 0, m ?? 0);
}

export interface ReminderPickerProps {
  id?: number;
  now: number;
  onPick: (at: string) => void;
  onRemove?: () => void;
  onClose: () => void;
  /** Elements outside the picker that a press does not close it from (the button that toggles it). */
  inside?: string;
}

export function ReminderPicker(props: ReminderPickerProps) {
  const { id, now, onPick, onRemove, onClose, inside } = props;
  const habits = useHabits();
  const [presets, setPresets] = useState<Preset[]>([]);
  const [custom, setCustom] = useState(false);
  const [forgotten, setForgotten] = useState<string | null>(null);
  const [undoLive, setUndoLive] = useState(false);
  const element = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const insideRef = useRef(inside);
  insideRef.current = inside;

  useEffect(() => {
    let open = true;
    bridge.reminderPresets().then(
      (answer) => open && setPresets(answer),
      () => undefined,
    );
    return () => {
      open = false;
    };
  }, []);

  useEffect(() => {
    element.current?.querySelector<HTMLElement>('button')?.focus();
  }, [presets, custom]);

  useEffect(() => {
    if (!undoLive) return;
    const timer = setTimeout(() => setUndoLive(false), forgetDelayMs);
    return () => clearTimeout(timer);
  }, [undoLive, forgotten]);

  useEffect(() => {
    const parent = element.current?.parentElement ?? null;
    const onDown = (event: MouseEvent) => {
      if (parent !== null && event.target instanceof Node && parent.contains(event.target)) return;
      if (insideRef.current && event.target instanceof Element && event.target.closest(insideRef.current) !== null) return;
      closeRef.current();
    };
    document.addEventListener('mousedown', onDown, true);
    return () => document.removeEventListener('mousedown', onDown, true);
  }, []);

  const shown = presets.filter((p) => p.kind !== 'learned' || (presetTime(p) !== forgotten && !isForgetPending(presetTime(p))));
  const learned = shown.find((p) => p.kind === 'learned') ?? null;

  const rows = () => [...(element.current?.querySelectorAll<HTMLElement>('.proj-row') ?? [])];

  const forget = () => {
    if (learned === null) return;
    const time = presetTime(learned);
    const at = rows().findIndex((r) => r.closest('.proj-learned') !== null);
    forgetTimeLater(time);
    setForgotten(time);
    setUndoLive(true);
    setTimeout(() => {
      const left = rows();
      (left[Math.max(0, at)] ?? left[0])?.focus();
    }, 0);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const mod = event.metaKey || event.ctrlKey;
    if (mod && event.key.toLowerCase() === 'z' && undoLive && forgotten !== null) {
      event.preventDefault();
      event.stopPropagation();
      cancelForgetTime(forgotten);
      setForgotten(null);
      setUndoLive(false);
      setTimeout(() => element.current?.querySelector<HTMLElement>('.proj-learned .proj-row')?.focus(), 0);
      return;
    }
    if ((event.key === 'Delete' || event.key === 'Backspace') && learned !== null && event.target instanceof Element && event.target.closest('.proj-learned') !== null) {
      event.preventDefault();
      event.stopPropagation();
      forget();
      return;
    }
    if (!custom && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
      event.preventDefault();
      const list = rows();
      if (list.length === 0) return;
      const at = list.indexOf(document.activeElement as HTMLElement);
      const down = event.key === 'ArrowDown';
      const next = at < 0 ? (down ? 0 : list.length - 1) : (at + (down ? 1 : -1) + list.length) % list.length;
      list[next]?.focus();
    }
  };

  if (custom) {
    return (
      <div ref={element} className="proj-pop" role="dialog" aria-label={texts.pickDateTime} onKeyDown={onKeyDown}>
        <CustomTimePicker
          now={now}
          onCancel={onClose}
          onSet={(at, time) => {
            if (id !== undefined) recordHabit('reminderAt', id, time);
            onPick(at);
          }}
        />
      </div>
    );
  }

  return (
    <div ref={element} className="proj-pop remind-pop" role="menu" aria-label={texts.remindMe} onKeyDown={onKeyDown}>
      {shown.map((preset) => {
        if (preset.kind === 'learned') {
          const time = presetTime(preset);
          const n = habits.filter((h) => h.kind === 'reminderAt' && h.extra === time).length;
          return (
            <div key="learned" className="proj-learned">
              <button type="button" className="proj-row" role="menuitem" title={texts.usualWhy(n)} onClick={() => onPick(preset.at)}>
                <span className="ok" />
                {presetLabel(preset)}
                <span className="d">{learnedPresetLabel(preset.at, now)}</span>
              </button>
              <button
                type="button"
                className="proj-forget"
                tabIndex={-1}
                aria-label={texts.dontSuggestLabel}
                title={`${texts.dontSuggestLabel}\t${keysText(['Backspace'])}`}
                onClick={forget}
              >
                {texts.dontSuggestTime}
              </button>
            </div>
          );
        }
        return (
          <button key={preset.kind} type="button" className="proj-row" role="menuitem" onClick={() => onPick(preset.at)}>
            <span className="ok" />
            {presetLabel(preset)}
            <span className="d">{whenText(preset.at, now)}</span>
          </button>
        );
      })}
      <div className="proj-sep" />
      <button type="button" className="proj-row more" role="menuitem" onClick={() => setCustom(true)}>
        {texts.pickDateTime}
      </button>
      {onRemove && (
        <>
          <div className="proj-sep" />
          <button type="button" className="proj-row" role="menuitem" onClick={onRemove}>
            {texts.removeReminder}
          </button>
        </>
      )}
    </div>
  );
}

export interface CustomTimePickerProps {
  now: number;
  onSet: (at: string, time: string) => void;
  onCancel: () => void;
}

export function CustomTimePicker({ now, onSet, onCancel }: CustomTimePickerProps) {
  const todayIso = isoDay(new Date(now));
  const [selected, setSelected] = useState(() => parseIsoDay(nextWorkingDay(todayIso)));
  const [month, setMonth] = useState(() => new Date(selected.getFullYear(), selected.getMonth(), 1));
  const [time, setTime] = useState('9:00');
  const moment = atTime(selected, time);
  const passed = moment.getTime() <= now;
  const shift = (by: number) => setMonth((m) => new Date(m.getFullYear(), m.getMonth() + by, 1));
  const selectedIso = isoDay(selected);

  return (
    <div className="cal stack">
      <div className="cal-h">
        <b>
          {texts.monthNames[month.getMonth()]} {month.getFullYear()}
        </b>
        <span>
          <button type="button" className="icon-btn" aria-label={texts.prevMonth} title={texts.prevMonth} onClick={() => shift(-1)}>
            {icons.chevLeft()}
          </button>
          <button type="button" className="icon-btn" aria-label={texts.nextMonth} title={texts.nextMonth} onClick={() => shift(1)}>
            {icons.chevRight()}
          </button>
        </span>
      </div>
      <div className="cal-g">
        {texts.weekdaysGrid.map((w) => (
          <span key={w} className="wd">
            {w}
          </span>
        ))}
        {monthGrid(month).map((day) => {
          const iso = isoDay(day);
          const out = day.getMonth() !== month.getMonth();
          const on = iso === selectedIso;
          const cls = ['dd', out && 'out', isDayOff(day) && 'we', iso === todayIso && 'today', on && 'on'].filter(Boolean).join(' ');
          return (
            <button
              key={iso}
              type="button"
              className={cls}
              aria-pressed={on}
              data-day={iso}
              onClick={() => {
                setSelected(day);
                if (out) setMonth(new Date(day.getFullYear(), day.getMonth(), 1));
              }}
            >
              {day.getDate()}
            </button>
          );
        })}
      </div>
      <div className="cal-t">
        {texts.time}
        <FieldPicker
          label={texts.time}
          name={time}
          current={time}
          className="select"
          options={customTimes.map((t) => ({ id: t, name: t }))}
          onPick={(picked) => setTime(String(picked))}
        />
      </div>
      <div className="cal-sum">{passed ? texts.timePassed : fullWhen(moment, now)}</div>
      <div className="cal-a">
        <button type="button" className="btn" onClick={onCancel}>
          {texts.cancel}
        </button>
        <button type="button" className="btn pri" disabled={passed} onClick={() => onSet(localRfc3339(moment), time)}>
          {texts.set}
        </button>
      </div>
    </div>
  );
}
