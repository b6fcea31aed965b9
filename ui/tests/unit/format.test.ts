// Runs with TZ=Europe/Warsaw (the test script sets it): the daylight-saving cases need a
// zone that has the change.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setTexts } from '../../text';
import {
  ageAgo,
  ageShort,
  avatarHue,
  dayNumber,
  daysFromToday,
  dueChipInfo,
  fileSize,
  fileTypeLabel,
  foldText,
  formatHours,
  fullWhen,
  initials,
  inWhenText,
  keysText,
  keysTitle,
  localRfc3339,
  matchesWords,
  modKey,
  nextWorkingDay,
  parseHours,
  pastedImageName,
  searchWords,
  setDayText,
  setOffDays,
  shortDate,
  stampText,
  syncLine,
  timeShortText,
  tipDay,
  untilOf,
  untilOfAll,
  updateLine,
  whenText,
} from '../../shell/format';
import type { UpdateStatus } from '../../shell/contract';

const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();

beforeAll(() => {
  expect(new Date(2026, 6, 1).getTimezoneOffset()).toBe(-120);
});

afterEach(() => {
  setTexts('en', 'Velmo');
  setOffDays([]);
});

describe('ages', () => {
  const now = at(2026, 5, 6, 12, 0);
  it.each([
    [now + 60_000, 'now'],
    [now - 59_000, 'now'],
    [now - 59 * 60_000, '59 min'],
    [now - 60 * 60_000, '1 h'],
    [now - (23 * 60 + 59) * 60_000, '23 h'],
    [now - 24 * 3_600_000, '1 d'],
    [now - 49 * 3_600_000, '2 d'],
  ])('age of %i', (instant, text) => {
    expect(ageShort(new Date(instant), now)).toBe(text);
  });

  it('says just now for the youngest age and otherwise ago', () => {
    expect(ageAgo(new Date(now - 10_000), now)).toBe('just now');
    expect(ageAgo(new Date(now - 5 * 60_000), now)).toBe('5 min ago');
    setTexts('pl', 'Velmo');
    expect(ageAgo(new Date(now - 10_000), now)).toBe('przed chwilą');
    expect(ageAgo(new Date(now - 3 * 3_600_000), now)).toBe('3 godz. temu');
  });
});

describe('hours', () => {
  it.each([
    ['', null],
    ['   ', null],
    ['0', 'invalid'],
    ['24', 24],
    ['24.01', 'invalid'],
    ['1,5', 1.5],
    ['1:30', 1.5],
    ['1:20', 1.33],
    ['1:60', 'invalid'],
    ['1:5', 'invalid'],
    ['h', 'invalid'],
    ['m', 'invalid'],
    ['1h30m', 1.5],
    ['1h 30m', 1.5],
    ['1.5h', 1.5],
    ['90m', 1.5],
    ['2 h', 2],
    ['45 m', 0.75],
    ['.5', 'invalid'],
    ['abc', 'invalid'],
    ['-1', 'invalid'],
  ] as const)('parseHours(%j)', (text, value) => {
    expect(parseHours(text)).toBe(value);
  });

  it('takes another bound or none', () => {
    expect(parseHours('100', null)).toBe(100);
    expect(parseHours('9', 8)).toBe('invalid');
  });

  it('formats hours with the decimal mark of the language', () => {
    expect(formatHours(0)).toBe('');
    expect(formatHours(2)).toBe('2');
    expect(formatHours(1.5)).toBe('1.5');
    setTexts('pl', 'Velmo');
    expect(formatHours(1.5)).toBe('1,5');
  });
});

describe('people and search', () => {
  it('gives "abc" the first hue', () => {
    expect(avatarHue('abc')).toBe(250);
    expect(avatarHue('Jan Kowalski')).toBe(avatarHue('Jan Kowalski'));
  });

  it.each([
    ['Jan Kowalski', 'JK'],
    ['J. R. Smith', 'JR'],
    ['anna', 'A'],
    ['', ''],
    ['  łucja  żak  ', 'ŁŻ'],
  ])('initials of %j', (name, text) => {
    expect(initials(name)).toBe(text);
  });

  it('folds accents and the Polish ł', () => {
    expect(foldText('ŁÓDŹ')).toBe('lodz');
    expect(matchesWords(searchWords('lodz'), 'ŁÓDŹ')).toBe(true);
    expect(matchesWords(searchWords('zolw'), 'Żółw')).toBe(true);
    expect(matchesWords(searchWords('zolw kot'), 'Żółw')).toBe(false);
    expect(matchesWords([], 'anything')).toBe(true);
  });
});

describe('days', () => {
  it('counts calendar days across the spring and autumn clock changes', () => {
    // 29 March 2026 has 23 hours in Warsaw, 25 October 2026 has 25
    expect(dayNumber(new Date(2026, 2, 30, 0, 30)) - dayNumber(new Date(2026, 2, 28, 23, 30))).toBe(2);
    expect(daysFromToday('2026-03-30', at(2026, 3, 29, 0, 5))).toBe(1);
    expect(daysFromToday('2026-10-26', at(2026, 10, 25, 23, 55))).toBe(1);
    const lateSaturday = at(2026, 3, 28, 23, 59);
    expect(stampText(new Date(at(2026, 3, 29, 0, 1)), lateSaturday)).toBe('Sun 0:01');
    expect(stampText(new Date(lateSaturday - 60_000), at(2026, 3, 29, 0, 1))).toBe('yesterday 23:58');
  });

  it('writes local times with the zone offset of that day', () => {
    expect(localRfc3339(new Date(2026, 0, 15, 9, 5))).toBe('2026-01-15T09:05:00+01:00');
    expect(localRfc3339(new Date(2026, 6, 15, 9, 5))).toBe('2026-07-15T09:05:00+02:00');
  });

  it('shows weekdays within six days and dates beyond', () => {
    const now = at(2026, 5, 6);
    expect(stampText(new Date(at(2026, 5, 12, 9, 0)), now)).toBe('Tue 9:00');
    expect(stampText(new Date(at(2026, 4, 29, 9, 0)), now)).toBe('29 Apr, 9:00');
    expect(stampText(new Date(at(2026, 5, 6, 9, 7)), now)).toBe('9:07');
  });

  it('says how far ahead an instant lies', () => {
    const now = at(2026, 5, 6, 10, 0);
    expect(inWhenText(new Date(now + 20_000), now)).toBe('in 1 minute');
    expect(inWhenText(new Date(now + 3 * 3_600_000), now)).toBe('in 3 hours');
    expect(inWhenText(new Date(at(2026, 5, 7, 9, 0)), now)).toBe('tomorrow at 9:00');
    expect(inWhenText(new Date(at(2026, 5, 11, 9, 0)), now)).toBe('on Monday at 9:00');
    expect(inWhenText(new Date(at(2026, 6, 1, 9, 0)), now)).toBe('on 1 Jun at 9:00');
  });

  it('steps over weekends and days off to the next working day', () => {
    expect(nextWorkingDay('2026-05-08')).toBe('2026-05-11');
    setOffDays(['2026-05-11']);
    expect(nextWorkingDay('2026-05-08')).toBe('2026-05-12');
    expect(nextWorkingDay('2026-05-06')).toBe('2026-05-07');
  });

  it('names the day a ticket is hidden until by its weekday', () => {
    const wednesday = at(2026, 5, 6);
    expect(untilOf('2026-05-07', wednesday)).toBe('tomorrow');
    // Friday before a Monday holiday hides until Tuesday
    const friday = at(2026, 5, 8);
    setOffDays(['2026-05-11']);
    expect(untilOf(nextWorkingDay('2026-05-08'), friday)).toBe(2);
    // the day before a Thursday holiday hides until Friday
    setOffDays(['2026-05-07']);
    expect(untilOf(nextWorkingDay('2026-05-06'), wednesday)).toBe(5);
    // an ordinary Friday keeps naming Monday
    setOffDays([]);
    expect(untilOf(nextWorkingDay('2026-05-08'), friday)).toBe(1);
    expect(untilOfAll(['2026-05-12', '2026-05-12'], friday)).toBe(2);
    expect(untilOfAll(['2026-05-11', '2026-05-12'], friday)).toBe(null);
  });

  it('words due dates', () => {
    const now = at(2026, 5, 6);
    expect(dueChipInfo('2026-05-06', now)).toEqual({ text: 'due today', late: true, why: 'Due date: Wed 6 May' });
    expect(dueChipInfo('2026-05-07', now).text).toBe('due tomorrow');
    expect(dueChipInfo('2026-05-08', now)).toMatchObject({ text: 'due Friday', late: false });
    expect(dueChipInfo('2026-05-04', now)).toEqual({
      text: 'overdue',
      late: true,
      why: 'Overdue since Monday\nDue date: Mon 4 May',
    });
    expect(dueChipInfo('2026-04-20', now).why.split('\n')[0]).toBe('Overdue since 20 Apr');
    expect(setDayText('2026-05-05', now)).toBe('yesterday');
  });

  it('leaves a date it cannot read unchanged', () => {
    const now = at(2026, 5, 6);
    expect(shortDate('2026-03-05', now)).toBe('5 Mar');
    expect(shortDate('2026-13-05', now)).toBe('2026-13-05');
    expect(shortDate('yesterday', now)).toBe('yesterday');
  });

  // the page's clock in May 2026: dates of 2025 and 2027 carry their year, those of 2026 do not
  const may2026 = at(2026, 5, 6);
  it.each([
    ['en', () => shortDate('2027-02-28', may2026), '28 Feb 2027'],
    ['en', () => shortDate('2025-01-31', may2026), '31 Jan 2025'],
    ['en', () => shortDate('2026-12-31', may2026), '31 Dec'],
    ['en', () => tipDay('2025-01-07T10:00:00', may2026), 'Tue 7 Jan 2025'],
    ['en', () => tipDay('2026-01-07T10:00:00', may2026), 'Wed 7 Jan'],
    ['en', () => fullWhen(new Date(at(2027, 1, 4, 9, 0)), may2026), 'Monday 4 Jan 2027, 9:00'],
    ['en', () => stampText(new Date(at(2025, 12, 20, 9, 0)), may2026), '20 Dec 2025, 9:00'],
    ['en', () => whenText(new Date(at(2025, 12, 20, 9, 0)), may2026), 'Sat 20 Dec 2025, 9:00'],
    ['en', () => dueChipInfo('2027-02-28', may2026).why, 'Due date: Sun 28 Feb 2027'],
    ['en', () => dueChipInfo('2025-01-31', may2026).why, 'Overdue since 31 Jan 2025\nDue date: Fri 31 Jan 2025'],
    ['en', () => dueChipInfo('2026-04-20', may2026).why, 'Overdue since 20 Apr\nDue date: Mon 20 Apr'],
    ['pl', () => shortDate('2027-02-28', may2026), '28 lut 2027'],
    ['pl', () => shortDate('2025-01-31', may2026), '31 sty 2025'],
    ['pl', () => shortDate('2026-02-28', may2026), '28 lut'],
    ['pl', () => tipDay('2025-01-07T10:00:00', may2026), 'wt 7 sty 2025'],
    ['pl', () => inWhenText(new Date(at(2027, 3, 1, 9, 0)), may2026), '1 mar 2027 o 9:00'],
  ] as const)('a date outside the year carries it (%s, case %#)', (lang, text, expected) => {
    setTexts(lang, 'Velmo');
    expect(text()).toBe(expected);
  });

  it('gives a date just across the new year its year, on the page clock rather than the machine date', () => {
    const newYearsEve = at(2026, 12, 31, 23, 30);
    expect(shortDate('2027-01-01', newYearsEve)).toBe('1 Jan 2027');
    expect(shortDate('2026-12-24', newYearsEve)).toBe('24 Dec');
    const newYear = at(2027, 1, 1, 0, 10);
    expect(shortDate('2026-12-24', newYear)).toBe('24 Dec 2026');
    expect(setDayText('2026-12-24', newYear)).toBe('24 Dec 2026');
  });

  it('words missing time', () => {
    expect(timeShortText([{ day: '2026-05-06', missing: 2.5 }], '2026-05-06')).toBe('My time: 2.5 h missing today');
    expect(timeShortText([{ day: '2026-05-04', missing: 8 }], '2026-05-06')).toBe('My time: 8 h missing on Monday');
    expect(timeShortText([], '2026-05-06')).toBe('My time: time missing on 0 days');
    setTexts('pl', 'Velmo');
    expect(timeShortText([{ day: '2026-05-08', missing: 1.5 }], '2026-05-06')).toBe('Mój czas: brakuje 1,5 h w piątek');
  });

  it('words the sync state', () => {
    const now = at(2026, 5, 6, 12, 0);
    expect(syncLine({ kind: 'ok', at: new Date(now - 120_000).toISOString() }, now)).toBe('Updated 2 min ago');
    expect(syncLine({ kind: 'offline', updated: null }, now)).toBe('Offline');
    expect(syncLine({ kind: 'offline', updated: new Date(at(2026, 5, 6, 9, 5)).toISOString() }, now)).toBe(
      'Offline · last updated 09:05',
    );
    expect(syncLine({ kind: 'needsKey' }, now)).toBe('');
  });

  it.each<[UpdateStatus, string, string]>([
    [{ kind: 'ready', version: '0.211.0' }, '0.211.0 installs when you close this', '0.211.0 zainstaluje się po zamknięciu okna'],
    [
      { kind: 'refused', version: '0.100.0' },
      'Refused 0.100.0: its signature shows it is not newer',
      'Odrzucono 0.100.0: według podpisu to nie jest nowsza wersja',
    ],
    [{ kind: 'refused' }, 'Refused an update: its signature names no version', 'Odrzucono aktualizację: podpis nie podaje wersji'],
    [{ kind: 'failed' }, 'Update check failed', 'Nie udało się sprawdzić aktualizacji'],
  ])('words the update status %j', (status, en, pl) => {
    expect(updateLine(status)).toBe(en);
    setTexts('pl', 'Velmo');
    expect(updateLine(status)).toBe(pl);
  });
});

describe('files', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1_048_576, '1.0 MB'],
    [5_500_000, '5.2 MB'],
  ])('size of %i bytes', (bytes, text) => {
    expect(fileSize(bytes)).toBe(text);
  });

  it.each([
    ['report.pdf', 'PDF'],
    ['a.tar.gz', 'GZ'],
    ['.bashrc', 'File'],
    ['README', 'File'],
  ])('type label of %j', (name, text) => {
    expect(fileTypeLabel(name)).toBe(text);
  });

  it('names a pasted picture by its time and keeps other names', () => {
    const when = new Date(2024, 2, 5, 14, 7, 9);
    expect(pastedImageName('', 'image/png', when)).toBe('image_20240305140709.png');
    expect(pastedImageName('image.png', 'image/png', when)).toBe('image_20240305140709.png');
    expect(pastedImageName('diagram.png', 'image/png', when)).toBe('diagram.png');
    expect(pastedImageName('image.txt', 'text/plain', when)).toBe('image.txt');
  });
});

describe('shortcut names', () => {
  it.each([
    [['Mod', 'Z'], 'Ctrl+Z', '⌘Z'],
    [['Mod', 'Shift', 'C'], 'Ctrl+Shift+C', '⇧⌘C'],
    [['Shift', 'Backspace'], 'Shift+Backspace', '⇧⌫'],
    [['Mod', 'Enter'], 'Ctrl+Enter', '⌘↵'],
    [['Backspace'], 'Backspace', '⌫'],
  ])('%j reads %s on Linux and %s on a Mac', (keys, linux, mac) => {
    expect(keysText(keys, false)).toBe(linux);
    expect(keysText(keys, true)).toBe(mac);
  });

  it('puts the keys of a title in brackets on Linux only', () => {
    expect(keysTitle('Copy link', ['Mod', 'Shift', 'C'], false)).toBe('Copy link (Ctrl+Shift+C)');
    expect(keysTitle('Copy link', ['Mod', 'Shift', 'C'], true)).toBe('Copy link ⇧⌘C');
    expect(modKey('J', false)).toBe('Ctrl+J');
  });
});
