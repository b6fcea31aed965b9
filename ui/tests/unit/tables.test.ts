import { describe, expect, it } from 'vitest';
import { en } from '../../text/en';
import { pl } from '../../text/pl';
import { plural } from '../../text/plural';

const kindOf = (value: unknown) =>
  Array.isArray(value) ? `list:${value.length}` : typeof value === 'object' && value !== null ? `record:${Object.keys(value).join(',')}` : typeof value;

describe('plural', () => {
  it.each([
    [1, 'one'],
    [2, 'few'],
    [3, 'few'],
    [4, 'few'],
    [22, 'few'],
    [23, 'few'],
    [24, 'few'],
    [102, 'few'],
    [0, 'many'],
    [5, 'many'],
    [11, 'many'],
    [12, 'many'],
    [13, 'many'],
    [14, 'many'],
    [15, 'many'],
    [21, 'many'],
    [25, 'many'],
    [112, 'many'],
    [113, 'many'],
    [114, 'many'],
  ])('%i takes the %s form', (n, form) => {
    expect(plural(n, 'one', 'few', 'many')).toBe(form);
  });
});

describe('text tables', () => {
  const english = en('Velmo');
  const polish = pl('Velmo');

  it('hold the same keys in the same order with the same kinds of entries', () => {
    expect(Object.keys(polish)).toEqual(Object.keys(english));
    for (const key of Object.keys(english) as (keyof typeof english)[]) {
      expect([key, kindOf(polish[key])]).toEqual([key, kindOf(english[key])]);
    }
  });

  it('leave no entry empty', () => {
    for (const table of [english, polish]) {
      for (const [key, value] of Object.entries(table)) {
        if (typeof value === 'string') expect([key, value.length > 0]).toEqual([key, true]);
        if (Array.isArray(value)) expect([key, value.every((v) => v.length > 0)]).toEqual([key, true]);
      }
    }
  });

  it('put the server brand where a text names the server', () => {
    expect(en('Redmine').openInTarnquillet).toBe('Open in Redmine');
    expect(en('Velmo').openInTarnquillet).toBe('Open in Velmo');
    expect(en('Velmo').notChanged('due')).toBe('Velmo did not change the due date.');
    expect(pl('Redmine').keyRejected).toBe('Redmine odrzuca klucz API');
    expect(en('Redmine').keyRejected).toBe('API key rejected');
    expect(en('Redmine').connectTitle).toBe('Connect to Velmo or Redmine');
  });

  it('name the companion application in both languages', () => {
    expect(english.openInTeam).toBe('Open in Brimwick');
    expect(polish.openInTeam).toBe('Otwórz w Brimwick');
  });

  it.each([
    [0, 'Brimwick Tray', 'Brimwick Tray'],
    [1, 'Brimwick Tray, 1 reminder', 'Brimwick Tray, 1 przypomnienie'],
    [2, 'Brimwick Tray, 2 reminders', 'Brimwick Tray, 2 przypomnienia'],
    [5, 'Brimwick Tray, 5 reminders', 'Brimwick Tray, 5 przypomnień'],
    [12, 'Brimwick Tray, 12 reminders', 'Brimwick Tray, 12 przypomnień'],
    [22, 'Brimwick Tray, 22 reminders', 'Brimwick Tray, 22 przypomnienia'],
  ])('tray tooltip for %i', (n, english_text, polish_text) => {
    expect(english.trayTooltip(n)).toBe(english_text);
    expect(polish.trayTooltip(n)).toBe(polish_text);
  });

  it.each([
    [1, 'Every minute', 'Co minutę'],
    [3, 'Every 3 minutes', 'Co 3 minuty'],
    [5, 'Every 5 minutes', 'Co 5 minut'],
    [22, 'Every 22 minutes', 'Co 22 minuty'],
  ])('poll interval %i', (n, english_text, polish_text) => {
    expect(english.every(n)).toBe(english_text);
    expect(polish.every(n)).toBe(polish_text);
  });

  it('Polish counted texts follow the plural rule', () => {
    expect([1, 3, 5, 12, 22].map(polish.moreChanges)).toEqual([
      'Jeszcze 1 zmiana',
      'Jeszcze 3 zmiany',
      'Jeszcze 5 zmian',
      'Jeszcze 12 zmian',
      'Jeszcze 22 zmiany',
    ]);
    expect([1, 2, 21].map(polish.inMinutes)).toEqual(['za minutę', 'za 2 minuty', 'za 21 minut']);
    expect([1, 3].map(polish.inHours)).toEqual(['za godzinę', 'za 3 godziny']);
    expect([1, 2].map(polish.days)).toEqual(['1 dzień', '2 dni']);
    expect(polish.hours(5)).toBe('5 godz.');
    expect([0, 1, 4].map(polish.waitsForYourMove)).toEqual([
      'Czeka na Twój ruch od dziś',
      'Czeka na Twój ruch od 1 dnia roboczego',
      'Czeka na Twój ruch od 4 dni roboczych',
    ]);
    expect(polish.receiverTip(3, 5, 'Test')).toContain('trafiły');
    expect(polish.receiverTip(1, 5, 'Test')).toContain('trafiło');
    expect(polish.receiverTip(5, 9, 'Test')).toContain('trafiło');
  });

  it('English one and other forms', () => {
    expect([1, 2].map(english.moreChanges)).toEqual(['1 more change', '2 more changes']);
    expect([0, 1, 2].map(english.waitsForYourMove)).toEqual([
      'Waiting for your move since today',
      'Waiting for your move for 1 working day',
      'Waiting for your move for 2 working days',
    ]);
    expect(english.inMinutes(1)).toBe('in 1 minute');
    expect(english.inHours(1)).toBe('in an hour');
    expect(english.changesWaiting(1)).toBe('1 change waiting');
  });

  it('joins the parts of the away tip that apply', () => {
    expect(english.awayTip(0, 0)).toBe('');
    expect(english.awayTip(1, 1)).toBe('1 ticket waits for your move, 1 new change');
    expect(english.awayTip(0, 3)).toBe('3 new changes');
    expect(polish.awayTip(2, 5)).toBe('2 zgłoszenia czekają na Twój ruch, 5 nowych zmian');
  });

  it('words the usual stay in a status', () => {
    expect(english.normWhy(2, 2, 'Review', 1)).toBe('usually 2 days in Review in this project, now 1 day');
    expect(english.normWhy(1, 3, 'Review', 4)).toBe('usually 1-3 days in Review in this project, now 4 days');
    expect(english.normWhy(0, 0, 'Review', 0)).toBe('usually the same day in Review in this project, now 0 days');
    expect(english.normWhy(1, 1, 'Review', 2)).toBe('usually 1 day in Review in this project, now 2 days');
    expect(english.normLine(english.usualUpTo(1), 'x')).toBe('Usually up to 1 day: x');
    expect(polish.usualUpTo(1)).toBe('zwykle do 1 dnia');
  });

  it('capitalises the Polish weekday of the date line', () => {
    expect(polish.dateLine(new Date(2025, 2, 3))).toBe('Poniedziałek, 3 marca');
    expect(polish.dateLine(new Date(2025, 10, 5))).toBe('Środa, 5 listopada');
    expect(english.dateLine(new Date(2025, 2, 3))).toBe('Monday, 3 March');
  });

  it('words texts with optional parts', () => {
    expect(english.keyStored(null)).toBe('Stored in your system keychain. Sent only to your server.');
    expect(english.keyStored('tracker.example.com')).toBe('Stored in your system keychain. Sent only to tracker.example.com.');
    expect(english.putOff(3, null)).toBe('Put off: 3');
    expect(english.proposalEstimate('2', null)).toBe('Estimate 2 h (now none)');
    expect(english.proposalLog('1.5', 'today', '')).toBe('Log 1.5 h, today');
    expect(english.daysOffJ6(null)).toBe('From Velmo');
    expect(polish.learnedPreset('tomorrow', '9:00')).toBe('jutro, 9:00');
    expect(polish.learnedPreset('pt.', '9:00')).toBe('pt., 9:00');
  });

  // The next working day is not always Monday: the day before a mid-week holiday, or a
  // Friday before a Monday holiday, hides until another weekday.
  it.each([
    ['tomorrow', 'Hide from the plan until tomorrow', 'Ukryj w planie do jutra'],
    [1, 'Hide from the plan until Monday', 'Ukryj w planie do poniedziałku'],
    [2, 'Hide from the plan until Tuesday', 'Ukryj w planie do wtorku'],
    [4, 'Hide from the plan until Thursday', 'Ukryj w planie do czwartku'],
  ] as const)('hides from the plan until %s', (until, english_text, polish_text) => {
    expect(english.notTodayLabel(until)).toBe(english_text);
    expect(polish.notTodayLabel(until)).toBe(polish_text);
  });

  it('names the actual weekday of a put-off or hidden ticket', () => {
    expect(english.hiddenUntil(2)).toBe('Ticket hidden until Tuesday.');
    expect(polish.hiddenUntil(3)).toBe('Zgłoszenie ukryte do środy.');
    expect(english.hiddenUntil('tomorrow')).toBe('Ticket hidden until tomorrow.');
    expect(english.putOff(4, 1)).toBe('Put off until Monday: 4');
    expect(english.putOff(4, 2)).toBe('Put off until Tuesday: 4');
    expect(polish.putOff(4, 2)).toBe('Odłożone do wtorku: 4');
    expect(polish.putOff(2, 'tomorrow')).toBe('Odłożone do jutra: 2');
  });
});
