// The settings view in the built page, in Debian's chromium, against the fake native side with
// the page's clock stopped: every group's main path, saves that go out one at a time with the
// newest record, a failed save shown, the learned list with its undo, and days off.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { calendarView } from '../items';
import { callsOf, held, openPage, release, shot, snapshot, useBrowser, type Setup } from './harness';

useBrowser();

const k_now = '2026-03-04T10:00:00+01:00';

const settings = (over: Record<string, unknown> = {}) => ({
  pollMinutes: 3,
  notifications: true,
  launchAtLogin: true,
  hideNames: false,
  roles: [
    { projectId: 5, statusId: 3 },
    { projectId: 99, statusId: 4 },
  ],
  reminders: { on: true, times: ['16:00'] },
  plan: true,
  ...over,
});

const reminderAt = (time: string, n: number) =>
  Array.from({ length: n }, (_, i) => ({ kind: 'reminderAt', issueId: 40 + i, at: '2026-03-02T08:00:00Z', extra: time }));

type SaveCall = { args: { settings: ReturnType<typeof settings> } };
const saves = async (p: Page) => ((await callsOf(p, 'save_settings')) as unknown as SaveCall[]).map((c) => c.args.settings);

async function openSettings(setup: Setup = {}): Promise<Page> {
  const p = await openPage({
    clock: k_now,
    ...setup,
    answers: {
      get_snapshot: snapshot(),
      up_for_grabs: [],
      proposals: [],
      get_settings: settings(),
      save_settings: null,
      key_hint: 'x9Q2',
      list_projects: [
        { id: 5, name: 'Payments' },
        { id: 6, name: 'Mobile' },
      ],
      list_statuses: [
        { id: 3, name: 'Resolved' },
        { id: 4, name: 'Feedback' },
      ],
      'app|version': '0.214.0',
      get_calendar: calendarView(),
      public_countries: [{ code: 'DE', name: 'Germany' }],
      check_updates: null,
      get_habits: [],
      plan_learning: { observations: 0, needed: 20, mode: 'cold', top: [], hits: null },
      notice_limit: null,
      learned_suggestions: [],
      ...setup.answers,
    },
  });
  await p.getByRole('button', { name: 'Settings' }).click();
  await p.locator('.dhdr .did.strong', { hasText: 'Settings' }).waitFor();
  await p.getByText('Notifications and time').waitFor();
  // time stands still from here on: the view's timers run only when a test says
  await p.clock.pauseAt(new Date(Date.parse(k_now) + 60_000));
  return p;
}

const toggle = (p: Page, name: string) => p.getByRole('switch', { name });
const drill = (p: Page, name: string) => p.locator('.srow.drill', { hasText: name });
const errorLine = (p: Page) => p.locator('.pop > .error');
const title = (p: Page) => p.locator('.dhdr .did.strong');

describe('settings', () => {
  it('shows the four groups and saves each switch and time change as the whole record', async () => {
    const p = await openSettings();
    const groups = await p.locator('.group-t').allTextContents();
    expect(groups).toEqual(['Notifications and time', 'Appearance', 'More', 'About']);
    expect(await p.locator('.srow.drill .sv').allTextContents()).toEqual(['Default', 'Public holidays, Germany', '2 rules', '', '', 'tracker.one.example']);
    expect(await p.locator('.srow', { hasText: 'Version' }).textContent()).toContain('0.214.0 · Up to date');
    await shot(p, 'settings');

    await toggle(p, 'Notifications').click();
    await expect.poll(async () => (await saves(p)).length).toBe(1);
    expect((await saves(p))[0]).toEqual(settings({ notifications: false }));
    expect(await toggle(p, 'Notifications').getAttribute('aria-checked')).toBe('false');

    // one time listed: no remove button; adding takes the first free time after the last one
    expect(await p.getByRole('button', { name: 'Remove time' }).count()).toBe(0);
    await p.getByRole('button', { name: 'Add a time' }).click();
    await expect.poll(async () => (await saves(p)).length).toBe(2);
    expect((await saves(p))[1]?.reminders).toEqual({ on: true, times: ['16:00', '16:30'] });

    // a picked time is sorted into place, and no picker offers a time another row holds
    await p.getByRole('button', { name: 'Reminder times: 16:30' }).click();
    const offered = await p.getByRole('option').allTextContents();
    expect(offered).toContain('16:30');
    expect(offered).not.toContain('16:00');
    await p.getByRole('option', { name: '09:00' }).click();
    await expect.poll(async () => (await saves(p)).length).toBe(3);
    expect((await saves(p))[2]?.reminders.times).toEqual(['09:00', '16:00']);
    expect(await p.locator('.fpick[aria-label^="Reminder times"]').evaluateAll((b) => b.map((e) => e.getAttribute('aria-label')))).toEqual([
      'Reminder times: 09:00',
      'Reminder times: 16:00',
    ]);

    await p.getByRole('button', { name: 'Remove time' }).first().click();
    await expect.poll(async () => (await saves(p)).length).toBe(4);
    expect((await saves(p))[3]?.reminders.times).toEqual(['16:00']);

    // reminders off: the pickers are disabled and neither button shows
    await toggle(p, 'Remind me to log my time').click();
    await expect.poll(async () => (await saves(p)).length).toBe(5);
    expect(await p.getByRole('button', { name: 'Reminder times: 16:00' }).isDisabled()).toBe(true);
    expect(await p.getByRole('button', { name: 'Add a time' }).count()).toBe(0);
  });

  it("drops the add row at four times and names the server's own days off on the drill row", async () => {
    const p = await openSettings({
      answers: {
        get_settings: settings({ reminders: { on: true, times: ['09:00', '12:00', '15:00', '18:00'] } }),
        get_calendar: calendarView({ j6Active: true, j6Name: 'Company holidays' }),
      },
    });
    expect(await p.getByRole('button', { name: 'Remove time' }).count()).toBe(4);
    expect(await p.getByRole('button', { name: 'Add a time' }).count()).toBe(0);
    await expect.poll(() => drill(p, 'Days off').locator('.sv').textContent()).toBe('From Redmine');
  });

  it('sends a second change only after the first save answered, with the newest record', async () => {
    const p = await openSettings({ hold: ['save_settings'] });
    await toggle(p, 'Notifications').click();
    await toggle(p, 'Plan for today').click();
    await toggle(p, 'Remind me to log my time').click();
    // the three changes show at once, but only the first is on its way
    expect(await toggle(p, 'Plan for today').getAttribute('aria-checked')).toBe('false');
    await expect.poll(() => held(p)).toEqual(['save_settings']);
    // a save sent later than this wait would not be seen
    await p.waitForTimeout(100);
    expect(await saves(p)).toEqual([settings({ notifications: false })]);

    await release(p, 0);
    await expect.poll(() => held(p)).toEqual(['save_settings', 'save_settings']);
    const newest = settings({ notifications: false, plan: false, reminders: { on: false, times: ['16:00'] } });
    expect(await saves(p)).toEqual([settings({ notifications: false }), newest]);
    await release(p, 1);
    // a save sent later than this wait would not be seen
    await p.waitForTimeout(100);
    expect(await saves(p)).toHaveLength(2);
    expect(await errorLine(p).count()).toBe(0);
  });

  it('shows a failed save and then what is stored', async () => {
    const p = await openSettings({ failures: { save_settings: 'save-failed' } });
    await toggle(p, 'Notifications').click();
    await expect.poll(() => errorLine(p).textContent()).toBe('Settings not saved: the disk is full or not writable.');
    // the switch goes back to the stored value
    await expect.poll(() => toggle(p, 'Notifications').getAttribute('aria-checked')).toBe('true');
    expect(await callsOf(p, 'get_settings')).toHaveLength(2);
    await shot(p, 'settings-save-failed');

    // the next change starts afresh
    await p.evaluate(() => delete (window as unknown as { __fake: { failures: Record<string, unknown> } }).__fake.failures.save_settings);
    await toggle(p, 'Plan for today').click();
    await expect.poll(() => errorLine(p).count()).toBe(0);
  });

  it('says a failed save in Polish words, without the system text', async () => {
    const p = await openPage({
      locale: 'pl-PL',
      answers: { get_snapshot: snapshot(), up_for_grabs: [], proposals: [], get_settings: settings(), get_calendar: calendarView() },
      failures: { save_settings: 'save-failed' },
    });
    await p.getByRole('button', { name: 'Ustawienia' }).click();
    await p.getByText('Powiadomienia i czas').waitFor();
    await toggle(p, 'Powiadomienia').click();
    await expect.poll(() => errorLine(p).textContent()).toBe('Nie zapisano ustawień: dysk jest pełny lub nie można na nim zapisywać.');
    await shot(p, 'settings-save-failed-pl');
  });

  it('shows nothing for a failed save that a newer save covers', async () => {
    const p = await openSettings({ hold: ['save_settings'], failures: { save_settings: 'busy' } });
    await toggle(p, 'Notifications').click();
    await expect.poll(() => held(p)).toEqual(['save_settings']);
    await p.evaluate(() => delete (window as unknown as { __fake: { failures: Record<string, unknown> } }).__fake.failures.save_settings);
    await toggle(p, 'Plan for today').click();
    await release(p, 0);
    await expect.poll(() => held(p)).toHaveLength(2);
    await release(p, 1);
    // an error shown later than this wait would not be seen
    await p.waitForTimeout(100);
    expect(await errorLine(p).count()).toBe(0);
    expect((await saves(p))[1]).toEqual(settings({ notifications: false, plan: false }));
    expect(await toggle(p, 'Notifications').getAttribute('aria-checked')).toBe('false');
  });

  it('edits sync, roles and palette on their pages', async () => {
    const p = await openSettings();
    await drill(p, 'Sync and privacy').click();
    expect(await title(p).textContent()).toBe('Sync and privacy');
    await p.getByRole('button', { name: 'Check for changes: Every 3 minutes' }).click();
    expect(await p.getByRole('option').allTextContents()).toEqual(['Every minute', 'Every 3 minutes', 'Every 5 minutes', 'Every 10 minutes']);
    await p.getByRole('option', { name: 'Every 5 minutes' }).click();
    await toggle(p, 'Hide names in summaries').click();
    await expect.poll(async () => (await saves(p)).length).toBe(2);
    expect((await saves(p))[1]).toEqual(settings({ pollMinutes: 5, hideNames: true }));

    await p.getByRole('button', { name: 'Settings' }).click();
    await drill(p, 'Roles').click();
    const rules = () => p.locator('.group .srow:not(.new-rule)').allTextContents();
    expect(await rules()).toEqual(['PaymentsResolved', '#99Feedback']);
    const add = p.getByRole('button', { name: 'Add rule' });
    expect(await add.isDisabled()).toBe(true);
    await p.getByRole('button', { name: 'Project' }).click();
    await p.getByRole('option', { name: 'Payments' }).click();
    await p.getByRole('button', { name: 'Status' }).click();
    await p.getByRole('option', { name: 'Resolved' }).click();
    // the same project and status is there already
    expect(await add.isDisabled()).toBe(true);
    await p.getByRole('button', { name: 'Status: Resolved' }).click();
    await p.getByRole('option', { name: 'Feedback' }).click();
    await add.click();
    await expect.poll(async () => (await saves(p)).length).toBe(3);
    expect((await saves(p))[2]?.roles).toEqual([
      { projectId: 5, statusId: 3 },
      { projectId: 99, statusId: 4 },
      { projectId: 5, statusId: 4 },
    ]);
    expect(await p.getByRole('button', { name: 'Project' }).count()).toBe(1);
    await p.getByRole('button', { name: 'Remove rule' }).first().click();
    await expect.poll(async () => (await saves(p)).length).toBe(4);
    expect((await saves(p))[3]?.roles).toEqual([
      { projectId: 99, statusId: 4 },
      { projectId: 5, statusId: 4 },
    ]);

    await p.keyboard.press('Escape');
    await drill(p, 'Palette').click();
    await p.locator('.swatch', { hasText: 'Gruvbox' }).click();
    expect(await p.locator('.swatch[aria-pressed="true"]').textContent()).toBe('Gruvbox');
    expect(await p.evaluate(() => [document.documentElement.dataset.palette, localStorage.getItem('palette')])).toEqual(['gruvbox', 'gruvbox']);
  });

  it('reaches days off from its drill row and comes back with the keys', async () => {
    const p = await openSettings();
    await drill(p, 'Days off').click();
    expect(await title(p).textContent()).toBe('Days off');
    await p.getByRole('button', { name: 'Days off: Public holidays' }).waitFor();
    expect(await p.getByText('12 days off in 2026').count()).toBe(1);
    expect(await p.getByRole('button', { name: 'Country: Germany' }).count()).toBe(1);
    await shot(p, 'settings-days-off');

    await p.keyboard.press('Escape');
    await p.getByText('Notifications and time').waitFor();
    expect(await p.evaluate(() => document.activeElement?.textContent)).toContain('Days off');
    // the main page asks the calendar again for its drill row
    expect((await callsOf(p, 'get_calendar')).length).toBeGreaterThanOrEqual(3);

    await p.keyboard.press('Control+n');
    await p.locator('.dhdr .did.strong').waitFor({ state: 'detached' });
    expect(await p.getByText('Notifications and time').count()).toBe(0);
  });

  it('goes back to the queue with a second Escape', async () => {
    const p = await openSettings();
    await drill(p, 'Account').click();
    await p.keyboard.press('Escape');
    await p.getByText('Notifications and time').waitFor();
    await p.keyboard.press('Escape');
    await expect.poll(() => p.getByText('Notifications and time').count()).toBe(0);
  });

  it('changes the API key and the server on the account page, showing their failures', async () => {
    const p = await openSettings({
      failures: { set_api_key: JSON.stringify({ field: 'key', message: 'The server did not accept this key.' }), change_server: 'Could not remove the data.' },
    });
    await drill(p, 'Account').click();
    expect(await p.locator('.srow', { hasText: 'Connected as' }).textContent()).toContain('Anna Nowak');
    expect(await p.locator('.mono').textContent()).toBe('••••x9Q2');
    await p.getByRole('button', { name: 'Change', exact: true }).click();
    const input = p.getByLabel('New API key');
    expect(await input.evaluate((e) => e === document.activeElement)).toBe(true);
    await input.fill('0123456789abcdef');
    await p.getByRole('button', { name: 'Save' }).click();
    await expect.poll(() => errorLine(p).textContent()).toBe('The server did not accept this key.');
    expect((await callsOf(p, 'set_api_key'))[0]?.args).toEqual({ url: 'https://tracker.one.example', key: '0123456789abcdef' });

    await p.getByRole('button', { name: 'Change server' }).click();
    expect(await p.getByRole('alert').filter({ hasText: 'will be removed' }).textContent()).toContain('Data from tracker.one.example will be removed from this computer.');
    expect(await p.evaluate(() => document.activeElement?.textContent)).toBe('Cancel');
    await p.getByRole('button', { name: 'Remove and change' }).click();
    await expect.poll(() => p.getByText('Could not remove the data.').count()).toBe(1);
    await shot(p, 'settings-account');
  });

  it('takes a new key and asks for its hint', async () => {
    const p = await openSettings({ answers: { set_api_key: { id: 1, login: 'anna', name: 'Anna Nowak' } } });
    await drill(p, 'Account').click();
    await p.getByRole('button', { name: 'Change', exact: true }).click();
    await p.getByLabel('New API key').fill('fresh-key-7Rt1');
    await p.evaluate(() => ((window as unknown as { __fake: { answers: Record<string, unknown> } }).__fake.answers.key_hint = '7Rt1'));
    await p.getByRole('button', { name: 'Save' }).click();
    await expect.poll(() => p.locator('.mono').textContent()).toBe('••••7Rt1');
    expect(await p.getByLabel('New API key').count()).toBe(0);
  });

  it('is drawn in Polish', async () => {
    const p = await openPage({
      locale: 'pl-PL',
      answers: { get_snapshot: snapshot(), up_for_grabs: [], proposals: [], get_settings: settings({ roles: [{ projectId: 5, statusId: 3 }] }), get_calendar: calendarView() },
    });
    await p.getByRole('button', { name: 'Ustawienia' }).click();
    await p.getByText('Powiadomienia i czas').waitFor();
    expect(await p.locator('.group-t').allTextContents()).toEqual(['Powiadomienia i czas', 'Wygląd', 'Więcej', 'O aplikacji']);
    expect(await drill(p, 'Role').locator('.sv').textContent()).toBe('1 reguła');
    await shot(p, 'settings-pl');
  });

  it.each([
    ['en', 'light', { kind: 'refused', version: '0.100.0' }, 'Refused 0.100.0: its signature shows it is not newer', 'Check now'],
    ['pl', 'dark', { kind: 'refused', version: '0.100.0' }, 'Odrzucono 0.100.0: według podpisu to nie jest nowsza wersja', 'Sprawdź teraz'],
    ['en', 'dark', { kind: 'refused' }, 'Refused an update: its signature names no version', 'Check now'],
    ['pl', 'light', { kind: 'refused' }, 'Odrzucono aktualizację: podpis nie podaje wersji', 'Sprawdź teraz'],
  ])('says a refused update in %s, %s', async (lang, theme, status, line, check) => {
    const p = await openPage({
      clock: k_now,
      storage: { lang, theme },
      answers: { get_snapshot: snapshot(), up_for_grabs: [], proposals: [], get_settings: settings(), get_calendar: calendarView(), update_status: status, 'app|version': '0.210.0' },
    });
    await p.getByRole('button', { name: lang === 'pl' ? 'Ustawienia' : 'Settings' }).click();
    const row = p.locator('.srow', { hasText: lang === 'pl' ? 'Wersja' : 'Version' });
    await expect.poll(() => row.textContent()).toContain(line);
    // a refusal is a result like any other: the user may ask again at once
    expect(await row.getByRole('button', { name: check }).isDisabled()).toBe(false);
    await row.scrollIntoViewIfNeeded();
    await shot(p, `settings-update-refused-${lang}-${theme}${'version' in status ? '' : '-unnamed'}`);
  });

  it('follows an update check about once a second', async () => {
    const p = await openSettings();
    await p.getByRole('button', { name: 'Check now' }).click();
    expect(await p.locator('.srow', { hasText: 'Version' }).textContent()).toContain('Checking for updates');
    expect(await p.getByRole('button', { name: 'Check now' }).isDisabled()).toBe(true);
    expect(await callsOf(p, 'check_updates')).toHaveLength(1);
    await p.evaluate(() => ((window as unknown as { __fake: { answers: Record<string, unknown> } }).__fake.answers.update_status = { kind: 'ready', version: '0.215.0' }));
    const asked = (await callsOf(p, 'update_status')).length;
    await p.clock.runFor(1_000);
    await expect.poll(async () => (await callsOf(p, 'update_status')).length).toBe(asked + 1);
    await p.getByRole('button', { name: 'Install now' }).click();
    expect(await p.getByRole('button', { name: 'Install now' }).isDisabled()).toBe(true);
    expect(await callsOf(p, 'check_updates')).toHaveLength(2);
  });
});

describe('what the app remembers', () => {
  const suggestions = [
    { key: 'next:7:3', at: '2026-03-01T10:00:00Z', kind: 'next', project: 'Payments', names: ['Resolved'] },
    { key: 'owner:7:2', at: '2026-03-01T10:00:00Z', kind: 'owner', project: 'Payments', names: ['Bug'] },
    { key: 'role:1:7:4', at: '2026-03-01T10:00:00Z', kind: 'role', project: 'Payments', names: ['Anna Nowak', 'Feedback'] },
  ];
  const learned = (over: Record<string, unknown> = {}) => ({
    learned_suggestions: suggestions,
    get_habits: [...reminderAt('9:00', 3), ...reminderAt('14:30', 2)],
    plan_learning: { observations: 34, needed: 20, mode: 'model', top: [{ kind: 'project', name: 'Payments' }], hits: { hit: 6, shown: 9 } },
    notice_limit: { perDay: 2, ignored: 9, total: 11, days: 14 },
    forget_suggestion: null,
    mute_suggestion: null,
    forget_reminder_time: reminderAt('14:30', 2),
    reset_plan_learning: { observations: 0, needed: 20, mode: 'cold', top: [], hits: null },
    reset_notice_limit: null,
    forget_learned: [],
    ...over,
  });
  const rowTexts = (p: Page) => p.locator('.group.learned .srow > div > div:first-child').allTextContents();

  async function openLearned(setup: Setup = {}) {
    const p = await openSettings({ ...setup, answers: { ...learned(), ...setup.answers } });
    await drill(p, 'What the app remembers').click();
    await p.locator('.group.learned').waitFor();
    await expect.poll(() => rowTexts(p)).toHaveLength(6);
    return p;
  }

  it('lists hidden suggestions, usual times, the plan and the limit', async () => {
    const p = await openLearned();
    expect(await rowTexts(p)).toEqual([
      'Hidden: usual next status after Resolved',
      'Hidden: who usually gets these tickets',
      'Hidden: your role proposal (Feedback)',
      'Usual reminder time: 9:00',
      'Plan for today: 34 observations',
      'Your move: up to 2 notifications a day',
    ]);
    const subs = await p.locator('.group.learned .srow .sub').allTextContents();
    expect(subs).toEqual([
      'Payments',
      'Payments, Bug',
      'Payments',
      'Chosen 3 times in the last 8 weeks',
      'Fills free slots from your habits',
      'Suggestions you worked on in the last 4 weeks: 6 of 9',
      'You often work on: Payments',
      '9 of 11 in the last 14 days got no reaction',
    ]);
    expect(await p.locator('.group.learned .srow[data-tip="Hidden in both apps"]').count()).toBe(1);
    await shot(p, 'settings-learned');
  });

  it('suggests again with undo back in place, and forgets a time after the delay', async () => {
    const p = await openLearned();
    const again = p.getByRole('button', { name: 'Suggest again' });
    await again.nth(1).click();
    await expect.poll(() => rowTexts(p)).toHaveLength(5);
    expect((await callsOf(p, 'forget_suggestion'))[0]?.args).toEqual({ key: 'owner:7:2' });
    // the button at the same place takes the focus
    expect(await p.evaluate(() => document.activeElement?.closest('.srow')?.textContent)).toContain('your role proposal');
    expect(await p.getByRole('status').textContent()).toContain('The suggestion will show again.');
    await p.getByRole('status').getByRole('button', { name: /Undo/ }).click();
    await expect.poll(() => rowTexts(p)).toHaveLength(6);
    expect((await rowTexts(p))[1]).toBe('Hidden: who usually gets these tickets');
    expect((await callsOf(p, 'mute_suggestion'))[0]?.args).toEqual({ key: 'owner:7:2' });

    await p.getByRole('button', { name: 'Forget', exact: true }).click();
    await expect.poll(() => rowTexts(p)).toHaveLength(5);
    expect(await p.getByRole('status').textContent()).toContain('Forgot 9:00.');
    expect(await callsOf(p, 'forget_reminder_time')).toHaveLength(0);
    await p.clock.runFor(5_000);
    await expect.poll(async () => (await callsOf(p, 'forget_reminder_time'))[0]?.args).toEqual({ time: '9:00' });
    expect(await rowTexts(p)).not.toContain('Usual reminder time: 9:00');
  });

  it('resets the plan and the limit, and shows a failed action with what is stored', async () => {
    const p = await openLearned({ failures: { reset_notice_limit: 'The signals file could not be written.' } });
    await p.getByRole('button', { name: 'Reset' }).click();
    await expect.poll(() => rowTexts(p)).toHaveLength(5);
    expect(await p.locator('.vh[aria-live="polite"]').textContent()).toBe('Plan history reset.');
    expect(await callsOf(p, 'reset_plan_learning')).toHaveLength(1);

    await p.getByRole('button', { name: 'Restore the usual limit' }).click();
    await expect.poll(() => p.getByText('Could not save the change. The list shows what is stored.').count()).toBe(1);
    // the lists are asked again and the limit is back
    await expect.poll(async () => (await callsOf(p, 'notice_limit')).length).toBe(2);
    await expect.poll(() => rowTexts(p)).toContain('Your move: up to 2 notifications a day');
    expect(await p.locator('.vh[aria-live="polite"]').textContent()).toBe('');
  });

  it('forgets everything after a question that Escape cancels without leaving', async () => {
    const p = await openLearned();
    await p.getByRole('button', { name: 'Forget everything' }).click();
    expect(await p.getByRole('alert').textContent()).toContain('Forget hidden suggestions, usual reminder times and your plan and proposal history?');
    expect(await p.evaluate(() => document.activeElement?.textContent)).toBe('Cancel');
    await p.keyboard.press('Escape');
    expect(await p.getByRole('alert').count()).toBe(0);
    expect(await title(p).textContent()).toBe('What the app remembers');

    await p.getByRole('button', { name: 'Forget everything' }).click();
    await p.getByRole('button', { name: 'Forget', exact: true }).last().click();
    await expect.poll(() => p.locator('.group.learned .srow').allTextContents()).toEqual(['Nothing learned yet.']);
    expect(await callsOf(p, 'forget_learned')).toHaveLength(1);
    expect(await p.getByRole('button', { name: 'Forget everything' }).isDisabled()).toBe(true);
    expect(await p.locator('.vh[aria-live="polite"]').textContent()).toBe('Forgot everything.');
    // the focus falls back to the page title
    expect(await p.evaluate(() => document.activeElement?.classList.contains('did'))).toBe(true);
  });
});
