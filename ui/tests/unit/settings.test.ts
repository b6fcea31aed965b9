// The settings record's helpers: the reminder times offered and added, the account's host, and
// the saver that sends one save at a time with the newest record.
import { describe, expect, it } from 'vitest';
import { addressHost } from '../../forms/address';
import { nextReminderTime, reminderTimeChoices, saveFailureText, SettingsSaver, timeOptions, withTimes, type SaveOutcome } from '../../settings/saving';
import type { Settings } from '../../shell/contract';
import { setTexts } from '../../text';

const record = (pollMinutes: number): Settings => ({
  pollMinutes,
  notifications: true,
  launchAtLogin: false,
  hideNames: false,
  roles: [],
  reminders: { on: true, times: [] },
  plan: true,
});

/** A send whose answers the test gives, in any order. */
function sender() {
  const sent: { settings: Settings; ok: () => void; fail: (e: unknown) => void }[] = [];
  const send = (settings: Settings) =>
    new Promise<unknown>((ok, fail) => sent.push({ settings, ok: () => ok(null), fail }));
  return { sent, send };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('reminder times', () => {
  it('offers the 25 half hours from 08:00 to 20:00', () => {
    expect(reminderTimeChoices).toHaveLength(25);
    expect([reminderTimeChoices[0], reminderTimeChoices[3], reminderTimeChoices[24]]).toEqual(['08:00', '09:30', '20:00']);
  });

  it.each([
    [[], '08:00'],
    [['16:00'], '16:30'],
    [['16:00', '16:30'], '17:00'],
    [['08:00', '20:00'], '19:30'],
    [['19:30', '20:00'], '19:00'],
    [['12:00', '08:00'], '08:30'],
  ])('adds after %j: %s', (times, added) => {
    expect(nextReminderTime(times)).toBe(added);
  });

  it('never offers a time another row holds', () => {
    const offered = timeOptions(['09:00', '16:00'], '16:00');
    expect(offered).toContain('16:00');
    expect(offered).not.toContain('09:00');
    expect(offered).toHaveLength(24);
  });

  it('keeps the times sorted as text', () => {
    expect(withTimes(record(3), ['16:00', '08:30', '12:00']).reminders.times).toEqual(['08:30', '12:00', '16:00']);
  });
});

describe('addressHost', () => {
  it.each([
    ['https://tracker.example.com', 'tracker.example.com'],
    ['https://tracker.example.com:8443/redmine', 'tracker.example.com:8443'],
    ['not an address', null],
    [null, null],
  ])('%s gives %s', (address, host) => {
    expect(addressHost(address)).toBe(host);
  });
});

describe('saveFailureText', () => {
  it('says a failed save in words in both languages, never the system text', () => {
    const cases: [string, unknown, string][] = [
      ['en', 'save-failed', 'Settings not saved: the disk is full or not writable.'],
      ['en', new Error('save-failed'), 'Settings not saved: the disk is full or not writable.'],
      ['en', '/home/u/.local/store.json.tmp: No space left on device', 'Settings not saved. Try again.'],
      ['en', undefined, 'Settings not saved. Try again.'],
      ['pl', 'save-failed', 'Nie zapisano ustawień: dysk jest pełny lub nie można na nim zapisywać.'],
      ['pl', 'busy', 'Nie zapisano ustawień. Spróbuj ponownie.'],
    ];
    try {
      for (const [lang, failure, text] of cases) {
        setTexts(lang as 'en' | 'pl', 'Velmo');
        expect(saveFailureText(failure), `${lang} ${String(failure)}`).toBe(text);
      }
    } finally {
      setTexts('en', 'Velmo');
    }
  });
});

describe('SettingsSaver', () => {
  it('sends one save at a time and then only the newest waiting record', async () => {
    const { sent, send } = sender();
    const reports: (SaveOutcome | null)[] = [];
    const saver = new SettingsSaver(send, (r) => reports.push(r));
    saver.save(record(1));
    saver.save(record(3));
    saver.save(record(5));
    expect(sent.map((s) => s.settings.pollMinutes)).toEqual([1]);
    expect(saver.busy).toBe(true);
    sent[0]?.ok();
    await settle();
    expect(sent.map((s) => s.settings.pollMinutes)).toEqual([1, 5]);
    expect(reports).toEqual([]);
    sent[1]?.ok();
    await settle();
    expect(reports).toEqual([null]);
    expect(saver.busy).toBe(false);
  });

  it('reports a failed last save with its record', async () => {
    const { sent, send } = sender();
    const reports: (SaveOutcome | null)[] = [];
    const saver = new SettingsSaver(send, (r) => reports.push(r));
    saver.save(record(10));
    sent[0]?.fail('disk full');
    await settle();
    expect(reports).toEqual([{ settings: record(10), failure: 'disk full' }]);
  });

  it('reports nothing for a failure that a later save covers', async () => {
    const { sent, send } = sender();
    const reports: (SaveOutcome | null)[] = [];
    const saver = new SettingsSaver(send, (r) => reports.push(r));
    saver.save(record(1));
    saver.save(record(3));
    sent[0]?.fail('busy');
    await settle();
    sent[1]?.ok();
    await settle();
    expect(reports).toEqual([null]);
  });

  it('goes on after a send that throws at once', async () => {
    const reports: (SaveOutcome | null)[] = [];
    let calls = 0;
    const saver = new SettingsSaver(
      () => {
        calls++;
        if (calls === 1) throw new Error('no bridge');
        return Promise.resolve(null);
      },
      (r) => reports.push(r),
    );
    saver.save(record(1));
    await settle();
    expect(reports).toHaveLength(1);
    expect(reports[0]?.failure).toBeInstanceOf(Error);
    saver.save(record(3));
    await settle();
    expect(reports[1]).toBeNull();
  });
});
