// Small pure helpers that turn instants, dates, hours, sizes and names into short texts
// in the current language, and read the hours a user types. Every day decision compares
// calendar day numbers, never elapsed milliseconds, so a daylight-saving change moves no day.
import { texts, type Until } from '../text';
import type { Fill, Norm, Proposal, ProposalAct, ShortDay, SyncState, UpdateStatus } from './contract';

export const dayMs = 86_400_000;
export const avatarHues = [250, 160, 320, 70, 200, 20] as const;

type Instant = string | Date;

const toDate = (instant: Instant) => (instant instanceof Date ? instant : new Date(instant));

// ---- Calendar arithmetic -------------------------------------------------------------

export const pad2 = (n: number) => (n >= 0 && n < 10 ? '0' + n : String(n));

export const isoDay = (date: Date) => `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;

export function parseIsoDay(text: string): Date {
  const [y, m, d] = text.split('-').map((part) => parseInt(part, 10));
  return new Date(y ?? NaN, (m ?? NaN) - 1, d ?? NaN);
}

export const dayNumber = (date: Date) => Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / dayMs;

const today = (now: number) => dayNumber(new Date(now));

export const daysFromToday = (isoDate: string, now: number) => dayNumber(parseIsoDay(isoDate)) - today(now);

export const hourMinute = (date: Date) => `${date.getHours()}:${pad2(date.getMinutes())}`;

// the short day-and-month form is for dates near today: one of another year carries it
const withYear = (short: string, year: number, now: number | null) =>
  now !== null && year === new Date(now).getFullYear() ? short : `${short} ${year}`;

/** "5 Mar", or "5 Mar 2025" for a date outside the year of `now`. */
export const dayMonth = (date: Date, now: number) =>
  withYear(`${date.getDate()} ${texts.months[date.getMonth()] ?? ''}`, date.getFullYear(), now);

// the day and month of a YYYY-MM-DD text, with its year unless it is the year of `now`
function isoDayMonth(text: string, now: number | null): string {
  const parts = text.split('-');
  const year = Number(parts[0]);
  const month = Number(parts[1]);
  const day = parts[2];
  if (!Number.isInteger(month) || month < 1 || month > 12 || day === undefined || day === '') return text;
  const short = `${parseInt(day, 10)} ${texts.months[month - 1] ?? ''}`;
  return Number.isInteger(year) && parts[0] !== '' ? withYear(short, year, now) : short;
}

/** The day and month of a YYYY-MM-DD text ("5 Mar"), with the year outside the year of `now`. */
export const shortDate = (text: string, now: number) => isoDayMonth(text, now);

/** The day, month and year of a YYYY-MM-DD text, whatever the year ("5 Mar 2026"). */
export const longDate = (text: string) => isoDayMonth(text, null);

export function clockTime(instant: Instant): string {
  const d = toDate(instant);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export function tipDay(instant: Instant, now: number): string {
  const d = toDate(instant);
  return `${texts.tipDays[d.getDay()] ?? ''} ${dayMonth(d, now)}`;
}

export function localRfc3339(date: Date): string {
  const offset = -date.getTimezoneOffset();
  const sign = offset < 0 ? '-' : '+';
  const abs = Math.abs(offset);
  return (
    `${isoDay(date)}T${pad2(date.getHours())}:${pad2(date.getMinutes())}:00` +
    `${sign}${pad2(Math.floor(abs / 60))}:${pad2(abs % 60)}`
  );
}

// ---- Days off ------------------------------------------------------------------------

let offDaySet = new Set<string>();

export function setOffDays(days: readonly string[]): void {
  offDaySet = new Set(days);
}

export function isDayOff(date: Date): boolean {
  const weekday = date.getDay();
  return weekday === 0 || weekday === 6 || offDaySet.has(isoDay(date));
}

export function nextWorkingDay(isoDate: string): string {
  const date = parseIsoDay(isoDate);
  // a year of days off in a row would be a broken calendar; stop rather than spin
  for (let step = 0; step < 366; step++) {
    date.setDate(date.getDate() + 1);
    if (!isDayOff(date)) break;
  }
  return isoDay(date);
}

/**
 * How a text names the day something is put off or hidden until: "tomorrow", or the
 * weekday of that day (so the day before a holiday names the day after it).
 */
export function untilOf(isoDate: string, now: number): 'tomorrow' | number {
  return daysFromToday(isoDate, now) === 1 ? 'tomorrow' : parseIsoDay(isoDate).getDay();
}

/** The shared "until" of several put-off items: null when their days differ. */
export function untilOfAll(isoDates: readonly string[], now: number): Until {
  const first = isoDates[0];
  if (first === undefined || isoDates.some((d) => d !== first)) return null;
  return untilOf(first, now);
}

// ---- Ages and times of day -----------------------------------------------------------

export function ageShort(instant: Instant, now: number): string {
  const m = Math.floor((now - toDate(instant).getTime()) / 60_000);
  if (!(m >= 1)) return texts.now;
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  if (h < 24) return texts.hours(h);
  return texts.days(Math.floor(h / 24));
}

export function ageAgo(instant: Instant, now: number): string {
  const age = ageShort(instant, now);
  return age === texts.now ? texts.justNow : texts.ago(age);
}

export function stampText(instant: Instant, now: number): string {
  const d = toDate(instant);
  const r = dayNumber(d) - today(now);
  const time = hourMinute(d);
  if (r === 0) return time;
  if (r === -1) return texts.yesterdayAt(time);
  if (r >= -6 && r <= 6) return `${texts.weekdaysShort[d.getDay()] ?? ''} ${time}`;
  return `${dayMonth(d, now)}, ${time}`;
}

export function whenText(instant: Instant, now: number): string {
  const d = toDate(instant);
  if (dayNumber(d) === today(now)) return hourMinute(d);
  return `${texts.weekdaysShort[d.getDay()] ?? ''} ${dayMonth(d, now)}, ${hourMinute(d)}`;
}

export function fullWhen(instant: Instant, now: number): string {
  const d = toDate(instant);
  return `${texts.weekdays[d.getDay()] ?? ''} ${dayMonth(d, now)}, ${hourMinute(d)}`;
}

export function inWhenText(instant: Instant, now: number): string {
  const d = toDate(instant);
  const r = Math.round((d.getTime() - now) / 60_000);
  const i = dayNumber(d) - today(now);
  if (r < 60) return texts.inMinutes(Math.max(r, 1));
  if (i === 0) return texts.inHours(Math.round(r / 60));
  if (i === 1) return texts.tomorrowAt(hourMinute(d));
  if (i <= 7) return texts.onDayAt(d.getDay(), hourMinute(d));
  return texts.onDateAt(dayMonth(d, now), hourMinute(d));
}

// ---- Day words for due dates and plan texts ------------------------------------------

export function setDayText(isoDate: string, now: number): string {
  const a = -daysFromToday(isoDate, now);
  if (a === 0) return texts.setToday;
  if (a === 1) return texts.setYesterday;
  return shortDate(isoDate, now);
}

export function dueDayWord(isoDate: string, now: number, names: readonly string[] = texts.dueDays): string {
  const r = daysFromToday(isoDate, now);
  if (r === 0) return texts.setToday;
  if (r === 1) return texts.tomorrow;
  return names[parseIsoDay(isoDate).getDay()] ?? '';
}

export interface DueChip {
  text: string;
  late: boolean;
  why: string;
}

export function dueChipInfo(isoDate: string, now: number): DueChip {
  const date = parseIsoDay(isoDate);
  const dueLine = texts.dueWhy(tipDay(date, now));
  const r = daysFromToday(isoDate, now);
  if (r >= 0) return { text: texts.dueChip(dueDayWord(isoDate, now)), late: r === 0, why: dueLine };
  const since = -r <= 6 ? (texts.sinceDay[date.getDay()] ?? '') : dayMonth(date, now);
  return { text: texts.overdueChip, late: true, why: texts.overdueSince(since) + '\n' + dueLine };
}

// "today", "yesterday", "on Tuesday" or "on 3 Mar" for a day back from today
function backDayWord(date: Date, now: number): string {
  const d = today(now) - dayNumber(date);
  if (d <= 0) return texts.setToday;
  if (d === 1) return texts.setYesterday;
  if (d <= 6) return texts.setOnDay(date.getDay());
  return texts.setOnDate(dayMonth(date, now));
}

export function fillText(fill: Fill, now: number): string {
  switch (fill.kind) {
    case 'priority':
      return texts.fillPriority(fill.name);
    case 'status':
      return texts.fillStatus(fill.days, fill.name);
    case 'project':
      return texts.fillProject(fill.name);
    case 'weekday':
      return texts.fillWeekday(fill.day, fill.name);
    case 'inStatus':
      return texts.fillInStatus(fill.name);
    case 'tracker':
      return texts.fillTracker(fill.name);
    case 'time':
      return texts.fillTime(backDayWord(parseIsoDay(fill.on), now), decimalText(fill.hours));
    case 'opened':
      return texts.fillOpened(backDayWord(parseIsoDay(fill.on), now));
  }
}

export function inPlanText(days: number, since: string | null | undefined, now: number): string {
  if (days >= 2 || !since) return texts.inPlanFor(Math.max(days, 2));
  const date = parseIsoDay(since);
  const s = today(now) - dayNumber(date);
  const word = s === 1 ? texts.sinceYesterday : s <= 6 ? (texts.sinceDay[date.getDay()] ?? '') : dayMonth(date, now);
  return texts.inPlanSince(word);
}

export const inPlanWhyText = (isoDate: string, now: number) => texts.inPlanWhy(tipDay(parseIsoDay(isoDate), now));

export function reminderStripText(reminder: { at: string; setAt: string }, now: number): string {
  const at = toDate(reminder.at);
  const a = today(now) - dayNumber(at);
  const time = hourMinute(at);
  const when = a <= 0 ? time : a <= 6 ? texts.forDay(at.getDay(), time) : texts.forDate(dayMonth(at, now), time);
  return texts.dueStrip(when, backDayWord(toDate(reminder.setAt), now));
}

export function learnedPresetLabel(instant: Instant, now: number): string {
  const d = toDate(instant);
  const r = dayNumber(d) - today(now);
  const word = r <= 0 ? 'today' : r === 1 ? 'tomorrow' : (texts.weekdaysShort[d.getDay()] ?? '');
  return texts.learnedPreset(word, hourMinute(d));
}

export function timeShortText(days: readonly Pick<ShortDay, 'day' | 'missing'>[], todayIso: string): string {
  const only = days.length === 1 ? days[0] : undefined;
  if (!only) return texts.timeShortDays(days.length);
  const hours = decimalText(only.missing);
  if (only.day === todayIso) return texts.timeShortToday(hours);
  return texts.timeShortOn(hours, parseIsoDay(only.day).getDay());
}

export const normChipText = (norm: Pick<Norm, 'kind' | 'slow'>) =>
  norm.kind === 'longer' ? texts.longerThanUsual : texts.usualUpTo(norm.slow);

export const normTipText = (norm: Pick<Norm, 'median' | 'slow' | 'status' | 'now'>) =>
  texts.normWhy(norm.median, norm.slow, norm.status, norm.now);

// ---- Status lines --------------------------------------------------------------------

export function syncLine(state: SyncState, now: number): string {
  switch (state.kind) {
    case 'ok':
      return texts.updated(ageAgo(state.at, now));
    case 'offline':
      return state.updated ? texts.offlineSince(clockTime(state.updated)) : texts.offline;
    case 'keyRejected':
      return texts.keyRejected;
    case 'roleUnavailable':
      return texts.roleUnavailable;
    case 'syncing':
      return texts.syncing;
    case 'needsKey':
      return '';
  }
}

export function updateLine(status: UpdateStatus): string {
  if (status.kind === 'ready') return texts.installsOnClose(status.version);
  if (status.kind === 'refused') return status.version ? texts.refusedVersion(status.version) : texts.refusedUnnamed;
  return texts.updates[status.kind];
}

// ---- Proposal texts ------------------------------------------------------------------

export function decimalText(n: number): string {
  return String(Math.round(n * 100) / 100).replace('.', texts.decimalMark);
}

export function proposalDay(isoDate: string, now: number): string {
  const r = daysFromToday(isoDate, now);
  if (r === 0) return texts.proposalToday;
  if (r === -1) return texts.proposalYesterday;
  if (r === 1) return texts.tomorrow;
  return shortDate(isoDate, now);
}

export function proposalFutureDay(act: ProposalAct, now: number): string | null {
  return act.kind === 'logTime' && act.spentOn > isoDay(new Date(now)) ? act.spentOn : null;
}

export function proposalWhen(instant: Instant, now: number): string {
  const d = toDate(instant);
  const r = dayNumber(d) - today(now);
  const word = r === 0 ? texts.proposalToday : r === 1 ? texts.tomorrow : dayMonth(d, now);
  return `${word} ${hourMinute(d)}`;
}

export function proposalValue(field: string, value: string | number | null, label: string | null | undefined, now: number): string {
  if (value === null) return texts.none;
  if (field === 'due') return shortDate(String(value), now);
  return label ?? String(value);
}

const fieldLabels = () => ({
  due: texts.due,
  sprint: texts.sprint,
  priority: texts.priority,
  parent: texts.parent,
  status: texts.status,
});

export function proposalText(act: ProposalAct, now: number): string {
  switch (act.kind) {
    case 'logTime':
      return texts.proposalLog(decimalText(act.hours), proposalDay(act.spentOn, now), act.comment);
    case 'estimate':
      return texts.proposalEstimate(decimalText(act.hours), act.current === null ? null : decimalText(act.current));
    case 'points':
      return texts.proposalPoints(decimalText(act.points), act.current === null ? null : decimalText(act.current));
    case 'handOff':
      return texts.proposalHandOff(act.assignee, act.status ?? null);
    case 'comment':
      return texts.proposalComment;
    case 'nudge':
      return texts.proposalNudge(act.person);
    case 'reminder':
      return texts.proposalReminder(proposalWhen(act.at, now));
    case 'note':
      return texts.proposalNote(act.text.trim().split('\n')[0] ?? '');
    case 'newIssue':
      return texts.proposalNewIssue(act.title);
    case 'set':
      return texts.proposalSet(
        fieldLabels()[act.field],
        proposalValue(act.field, act.value, act.label, now),
        act.current === null ? null : proposalValue(act.field, act.current, act.currentLabel, now),
      );
  }
}

export function proposalMeta(proposal: Proposal, now: number): string {
  const age = proposal.revisedAt
    ? texts.proposalRevisedMeta(ageAgo(proposal.revisedAt, now))
    : ageAgo(proposal.createdAt, now);
  return `${proposal.source}, ${age}`;
}

// ---- Hours ---------------------------------------------------------------------------

const k_plain = /^\d+(?:\.\d+)?$/;
const k_clock = /^(\d+):([0-5]\d)$/;
const k_units = /^(?:(\d+(?:\.\d+)?)\s*h)?\s*(?:(\d+)\s*m)?$/;

/**
 * The hours a user typed: a number rounded to the hundredth, null when nothing was typed,
 * or "invalid". The bound is 24 unless given; null means no bound.
 */
export function parseHours(text: string, bound: number | null = 24): number | null | 'invalid' {
  const t = text.trim().toLowerCase().replace(',', '.');
  if (t === '') return null;
  let value: number | null = null;
  const clock = k_clock.exec(t);
  const units = k_units.exec(t);
  if (k_plain.test(t)) value = Number(t);
  else if (clock) value = Number(clock[1]) + Number(clock[2]) / 60;
  else if (units && (units[1] !== undefined || units[2] !== undefined))
    value = Number(units[1] ?? 0) + Number(units[2] ?? 0) / 60;
  if (value === null || !(value > 0) || (bound !== null && value > bound)) return 'invalid';
  return Math.round(value * 100) / 100;
}

export function formatHours(hours: number): string {
  const r = Math.round(hours * 100) / 100;
  return r === 0 ? '' : String(r).replace('.', texts.decimalMark);
}

// ---- Files ---------------------------------------------------------------------------

export function fileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export function fileTypeLabel(name: string): string {
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1) : '';
  return ext === '' ? texts.file : ext.toUpperCase();
}

export function pastedImageName(name: string, type: string, date: Date): string {
  if (!type.startsWith('image/') || !(name === '' || /^image\.\w+$/.test(name))) return name;
  const stamp =
    `${date.getFullYear()}${pad2(date.getMonth() + 1)}${pad2(date.getDate())}` +
    `${pad2(date.getHours())}${pad2(date.getMinutes())}${pad2(date.getSeconds())}`;
  return `image_${stamp}.${type.slice('image/'.length)}`;
}

// ---- People and search ---------------------------------------------------------------

export function initials(name: string): string {
  return name
    .replace(/\./g, '')
    .trim()
    .split(/\s+/)
    .filter((word) => word !== '')
    .slice(0, 2)
    .map((word) => String.fromCodePoint(word.codePointAt(0) ?? 0).toLocaleUpperCase())
    .join('');
}

export function avatarHue(name: string): number {
  let h = 0;
  for (const ch of name) h = (Math.imul(h, 31) + (ch.codePointAt(0) ?? 0)) >>> 0;
  return avatarHues[h % 6] ?? avatarHues[0];
}

export const foldText = (text: string) =>
  text.normalize('NFD').replace(/\p{M}/gu, '').toLocaleLowerCase().replace(/ł/g, 'l');

export const searchWords = (text: string) => foldText(text).split(/\s+/).filter((word) => word !== '');

export function matchesWords(words: readonly string[], text: string): boolean {
  const folded = foldText(text);
  return words.every((word) => folded.includes(word));
}

// ---- Platform ------------------------------------------------------------------------

export const isMac = typeof navigator !== 'undefined' && navigator.userAgent.includes('Mac');

const k_mac_signs: Record<string, string> = { Mod: '⌘', Shift: '⇧', Enter: '↵', Backspace: '⌫' };
// a Mac writes its modifier signs in this order, whatever order the keys come in
const k_mac_modifiers = ['Shift', 'Mod'];

/**
 * A shortcut as the platform names it, the keys given as Mod (Ctrl, or the command key on
 * a Mac), Shift, Enter, Backspace or a letter: ["Mod", "Shift", "C"] is "Ctrl+Shift+C",
 * and "⇧⌘C" on a Mac.
 */
export function keysText(keys: readonly string[], mac = isMac): string {
  if (!mac) return keys.map((key) => (key === 'Mod' ? 'Ctrl' : key)).join('+');
  const ordered = [...k_mac_modifiers.filter((m) => keys.includes(m)), ...keys.filter((k) => !k_mac_modifiers.includes(k))];
  return ordered.map((key) => k_mac_signs[key] ?? key).join('');
}

/** Mod and one key: "Ctrl+Z", or "⌘Z" on a Mac. */
export const modKey = (key: string, mac = isMac) => keysText(['Mod', key], mac);

/** A button title naming its shortcut: "Copy link (Ctrl+Shift+C)", or "Copy link ⇧⌘C" on a Mac. */
export const keysTitle = (label: string, keys: readonly string[], mac = isMac) =>
  mac ? `${label} ${keysText(keys, mac)}` : `${label} (${keysText(keys, mac)})`;
