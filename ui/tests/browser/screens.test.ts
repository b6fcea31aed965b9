// The connect screen, the queue and the days-off view in the built page, in Debian's
// chromium, against the fake native side; fake timers where the screens keep time.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { CalendarView } from '../../shell/contract';
import { calendarView, dayPlan, queueItem } from '../items';
import { at, calls, callsOf, emit, held, openQueue, release, setAnswer, shot, snapshot, useBrowser, type Setup } from './harness';

useBrowser();

const item = (id: number, over: Record<string, unknown> = {}) => queueItem(id, '2026-01-10T10:00:00Z', over);
const moveItem = (id: number, over: Record<string, unknown> = {}) =>
  item(id, { bucket: 'move', needsYou: { kind: 'assigned', actor: 'Ola Wit', actorId: 3, at: at(90 + id), text: 'Ola Wit assigned it to you' }, ...over });
const updatedItem = (id: number) =>
  item(id, { bucket: 'updated', unread: { lines: [], summary: 'changed the status', actor: 'Piotr', at: at(30 + id), high: false, tip: null } });

const rows = (p: Page) => p.locator('.list .row .subj').allTextContents();

describe('connect screen', () => {
  it('sends the address and key as typed and shows a rejection at its field', async () => {
    const p = await openQueue({
      answers: { get_snapshot: snapshot({ state: { kind: 'needsKey' }, baseUrl: null }), key_hint: null },
      failures: { set_api_key: JSON.stringify({ field: 'address', message: "Couldn't reach tracker.two.example. Check the address." }) },
    });
    const address = p.getByLabel('Velmo or Redmine address');
    await expect.poll(() => address.evaluate((e) => e === document.activeElement)).toBe(true);
    const connect = p.getByRole('button', { name: 'Connect' });
    expect(await connect.isDisabled()).toBe(true);
    await address.fill('http://tracker.two.example:8080/projects/ops/issues?x=1');
    expect(await p.locator('.fine').allTextContents()).toContain('This address uses http, so the key is sent unencrypted.');
    expect(await p.locator('.fine').last().textContent()).toContain('Sent only to tracker.two.example:8080.');
    await p.getByLabel('API key').fill(' abc123 ');
    await connect.click();
    await expect.poll(async () => (await p.locator('#setup-address-error').textContent()) ?? '').toContain("Couldn't reach");
    expect(await address.getAttribute('aria-describedby')).toBe('setup-address-error');
    expect((await callsOf(p, 'set_api_key'))[0]?.args).toEqual({ url: 'http://tracker.two.example:8080/projects/ops/issues?x=1', key: ' abc123 ' });
    await p.getByRole('button', { name: 'Open my account' }).click();
    expect((await callsOf(p, 'open_external'))[0]?.args).toEqual({ url: 'http://tracker.two.example:8080/my/account' });
  });

  it('shows a plain-text rejection at the key, and an ftp address leaves the account link off', async () => {
    const p = await openQueue({
      answers: { get_snapshot: snapshot({ state: { kind: 'needsKey' }, baseUrl: null }), key_hint: null },
      failures: { set_api_key: 'That key was rejected' },
    });
    await p.getByLabel('Velmo or Redmine address').fill('ftp://tracker.example');
    expect(await p.getByRole('button', { name: 'Open my account' }).isDisabled()).toBe(true);
    expect(await p.locator('.fine').last().textContent()).toContain('Sent only to your server.');
    await p.getByLabel('Velmo or Redmine address').fill('tracker.example');
    await p.getByLabel('API key').fill('k');
    await p.getByLabel('API key').press('Enter');
    await expect.poll(() => p.locator('#setup-key-error').textContent()).toBe('That key was rejected');
  });

  it.each([
    { lang: 'en', theme: 'light' as const, link: 'Open my account' },
    { lang: 'en', theme: 'dark' as const, link: 'Open my account' },
    { lang: 'pl', theme: 'light' as const, link: 'Otwórz moje konto' },
    { lang: 'pl', theme: 'dark' as const, link: 'Otwórz moje konto' },
  ])('draws the account link as off while the address does not lead anywhere ($lang, $theme)', async (c) => {
    const p = await openQueue({ lang: c.lang, colorScheme: c.theme, answers: { get_snapshot: snapshot({ state: { kind: 'needsKey' }, baseUrl: null }), key_hint: null } });
    const link = p.getByRole('button', { name: c.link });
    const color = () => link.evaluate((el) => getComputedStyle(el).color);
    await p.locator('.setup input[type="text"]').fill('tracker.example');
    expect(await link.isDisabled()).toBe(false);
    const live = await color();
    await p.locator('.setup input[type="text"]').fill('ftp://tracker.example');
    expect(await link.isDisabled()).toBe(true);
    // not the accent of a live link
    expect(await color()).not.toBe(live);
    await p.locator('.setup input[type="password"]').focus();
    await shot(p, `connect-account-off-${c.lang}-${c.theme}`);
  });

  it('keeps a saved key for the same server, connects and then shows the queue', async () => {
    const p = await openQueue({
      answers: { get_snapshot: snapshot({ state: { kind: 'needsKey' }, baseUrl: 'https://tracker.one.example' }), key_hint: '…f00d', set_api_key: { id: 1, login: 'anna', name: 'Anna' } },
    });
    await expect.poll(() => p.getByText('Leave empty to keep the saved key').count()).toBe(1);
    const connect = p.getByRole('button', { name: 'Connect' });
    expect(await connect.isDisabled()).toBe(false);
    await p.getByLabel('Velmo or Redmine address').fill('https://other.example');
    expect(await connect.isDisabled()).toBe(true);
    await p.getByLabel('Velmo or Redmine address').fill('https://tracker.one.example/my/page');
    await setAnswer(p, 'get_snapshot', snapshot({ items: [moveItem(5)] }));
    await connect.click();
    await expect.poll(() => rows(p)).toEqual(['Ticket 5']);
    expect((await callsOf(p, 'get_snapshot')).length).toBe(2);
  });
});

describe('before the first round has answered', () => {
  const syncing = { kind: 'syncing' };
  const sectionTexts = (p: Page) => p.locator('.list').innerText();

  it.each([
    { lang: 'en', theme: 'light', loading: 'Loading your tickets…', nothing: 'Nothing needs you right now', footer: 'Updating' },
    { lang: 'en', theme: 'dark', loading: 'Loading your tickets…', nothing: 'Nothing needs you right now', footer: 'Updating' },
    { lang: 'pl', theme: 'light', loading: 'Wczytuję Twoje zgłoszenia…', nothing: 'Nic teraz na Ciebie nie czeka', footer: 'Odświeżanie' },
    { lang: 'pl', theme: 'dark', loading: 'Wczytuję Twoje zgłoszenia…', nothing: 'Nic teraz na Ciebie nie czeka', footer: 'Odświeżanie' },
  ])('says the queue is loading after Connect, not that nothing needs the user ($lang, $theme)', async (c) => {
    const p = await openQueue({
      storage: { lang: c.lang, theme: c.theme },
      answers: { get_snapshot: snapshot({ state: { kind: 'needsKey' }, baseUrl: null }), key_hint: null, set_api_key: { id: 1, login: 'anna', name: 'Anna' }, get_plan: dayPlan([]) },
    });
    await p.locator('.setup input[type="text"]').fill('https://tracker.one.example');
    await p.locator('.setup input[type="password"]').fill('k');
    await setAnswer(p, 'get_snapshot', snapshot({ state: syncing }));
    await p.locator('button.btn.pri').click();
    const loading = p.locator('.list .empty');
    await expect.poll(() => loading.textContent()).toBe(c.loading);
    expect(await loading.getAttribute('role')).toBe('status');
    expect(await sectionTexts(p)).toBe(c.loading);
    expect(await p.locator('.foot .list-notice').textContent()).toBe(c.footer);
    // nobody else's tickets are offered before the user's own are known
    expect(await callsOf(p, 'up_for_grabs')).toEqual([]);
    await shot(p, `queue-loading-${c.lang}-${c.theme}`);
    // the first answer brings the user's tickets
    await emit(p, 'snapshot', snapshot({ items: [moveItem(5)] }));
    await expect.poll(() => rows(p)).toEqual(['Ticket 5']);
    expect(await loading.count()).toBe(0);
    expect(await sectionTexts(p)).not.toContain(c.nothing);
  });

  it('shows a failed first round as today, and stored tickets while the first round of a restart runs', async () => {
    const p = await openQueue({ answers: { get_snapshot: snapshot({ state: syncing, items: [moveItem(5)] }) } });
    await expect.poll(() => rows(p)).toEqual(['Ticket 5']);
    expect(await p.locator('.list .empty').count()).toBe(0);
    expect(await p.locator('.foot .list-notice').textContent()).toBe('Updating');
    await emit(p, 'snapshot', snapshot({ state: syncing, items: [] }));
    await expect.poll(() => p.locator('.list .empty').textContent()).toBe('Loading your tickets…');
    const grabsAsked = (await callsOf(p, 'up_for_grabs')).length;
    await emit(p, 'snapshot', snapshot({ state: { kind: 'offline', updated: null }, items: [] }));
    await expect.poll(() => p.locator('.list .empty').textContent()).toBe('Nothing needs you right now');
    expect(await p.locator('.foot .list-notice').textContent()).toBe('Offline');
    // idle now that the round has answered: tickets up for grabs are asked for
    await expect.poll(async () => (await callsOf(p, 'up_for_grabs')).length).toBe(grabsAsked + 1);
    await emit(p, 'snapshot', snapshot({ state: { kind: 'keyRejected' }, items: [] }));
    await expect.poll(() => p.locator('.foot .list-notice').textContent()).toBe('API key rejected');
    expect(await p.locator('.list .empty').textContent()).toBe('Nothing needs you right now');
  });
});

describe('queue', () => {
  it('folds updated rows beyond two behind "1 more change", and shows them all while searching', async () => {
    const p = await openQueue({ answers: { get_snapshot: snapshot({ items: [updatedItem(1), updatedItem(2), updatedItem(3)] }) } });
    await expect.poll(() => rows(p)).toEqual(['Ticket 1', 'Ticket 2']);
    const more = p.getByRole('button', { name: '1 more change' });
    expect(await more.getAttribute('aria-expanded')).toBe('false');
    await more.click();
    await expect.poll(() => rows(p)).toEqual(['Ticket 1', 'Ticket 2', 'Ticket 3']);
    expect(await more.textContent()).toBe('1 more change');
    await more.click();
    await p.getByLabel('Search tickets').fill('ti');
    await expect.poll(() => rows(p)).toEqual(['Ticket 1', 'Ticket 2', 'Ticket 3']);
    expect(await p.locator('.put-off').count()).toBe(0);
    // two letters filter locally and ask no server search
    await p.waitForTimeout(600);
    expect(await callsOf(p, 'find_tickets')).toEqual([]);
  });

  it('searches the server for a number after a pause and lists hits outside the queue', async () => {
    const p = await openQueue({ answers: { get_snapshot: snapshot({ items: [moveItem(5)] }), find_tickets: [item(4242, { subject: 'Far away' })] } });
    await expect.poll(() => rows(p)).toEqual(['Ticket 5']);
    await p.getByLabel('Search tickets').fill('#4242');
    await expect.poll(() => rows(p)).toEqual(['Far away']);
    expect((await callsOf(p, 'find_tickets')).map((c) => c.args)).toEqual([{ query: '#4242' }]);
    expect(await p.locator('.sec', { hasText: 'In Redmine' }).textContent()).toContain('1');
  });

  it('runs no repeating timer while the page is hidden and starts the clock again when shown', async () => {
    // the page's own visibility, switched by the test, and the intervals alive at each moment
    const watchTimers = (page: Page) =>
      page.addInitScript(() => {
        const w = window as unknown as { __hidden: boolean; __live: Set<number> };
        w.__hidden = false;
        w.__live = new Set<number>();
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (w.__hidden ? 'hidden' : 'visible') });
        const set = window.setInterval.bind(window);
        const clear = window.clearInterval.bind(window);
        window.setInterval = ((fn: TimerHandler, ms?: number, ...rest: unknown[]) => {
          const id = set(fn, ms, ...rest);
          w.__live.add(id);
          return id;
        }) as typeof window.setInterval;
        window.clearInterval = ((id?: number) => {
          if (id !== undefined) w.__live.delete(id);
          clear(id);
        }) as typeof window.clearInterval;
      });
    const setHidden = (p: Page, hidden: boolean) =>
      p.evaluate((h) => {
        (window as unknown as { __hidden: boolean }).__hidden = h;
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
    const live = (p: Page) => p.evaluate(() => (window as unknown as { __live: Set<number> }).__live.size);
    const p = await openQueue({ init: watchTimers, answers: { get_snapshot: snapshot({ items: [moveItem(1), moveItem(2)] }) } });
    await expect.poll(() => rows(p)).toEqual(['Ticket 1', 'Ticket 2']);
    // a changed ticket is fresh until seen: on screen, its check repeats beside the clock
    await emit(p, 'snapshot', snapshot({ items: [moveItem(1, { status: 'Feedback', updatedOn: at(1) }), moveItem(2)] }));
    await expect.poll(() => p.locator('.row[data-key="1"] .fresh').count()).toBe(1);
    expect(await live(p)).toBe(2);
    await setHidden(p, true);
    await expect.poll(() => live(p)).toBe(0);
    await setHidden(p, false);
    await expect.poll(() => live(p)).toBe(2);
  });

  it('holds a changed snapshot under the pointer and shows it 2 seconds after the pointer leaves', async () => {
    const p = await openQueue({ clock: true, answers: { get_snapshot: snapshot({ items: [moveItem(1), moveItem(2)] }) } });
    await expect.poll(() => rows(p)).toEqual(['Ticket 1', 'Ticket 2']);
    await p.clock.runFor(1_000);
    const box = await p.locator('.list').boundingBox();
    if (!box) throw new Error('no list');
    await p.mouse.move(box.x + 50, box.y + 40);
    await emit(p, 'snapshot', snapshot({ items: [moveItem(1, { status: 'Feedback', updatedOn: at(1) }), moveItem(2)] }));
    await expect.poll(() => p.locator('.foot .list-notice').textContent()).toBe('1 ticket updated, show');
    await p.clock.runFor(5_000);
    expect(await p.locator('.foot .list-notice').textContent()).toBe('1 ticket updated, show');
    await p.mouse.move(box.x + 50, box.y + box.height + 200);
    await p.clock.runFor(1_000);
    expect(await p.locator('.foot .list-notice').textContent()).toBe('1 ticket updated, show');
    await p.clock.runFor(1_600);
    await expect.poll(() => p.locator('.foot .list-notice').textContent()).toMatch(/^Updated/);
    expect(await p.locator('.row[data-key="1"] .fresh').count()).toBe(1);
  });

  it('adopts a snapshot at once after a pin toggle, even under the pointer', async () => {
    const p = await openQueue({ answers: { get_snapshot: snapshot({ items: [moveItem(1), moveItem(2)] }) } });
    await expect.poll(() => rows(p)).toEqual(['Ticket 1', 'Ticket 2']);
    await p.locator('.row[data-key="2"]').hover();
    await p.locator('.row[data-key="2"] .pin').click();
    await emit(p, 'snapshot', snapshot({ items: [moveItem(1, { status: 'Feedback', updatedOn: at(1) }), moveItem(2)] }));
    await expect.poll(() => rows(p)).toEqual(['Ticket 2', 'Ticket 1']);
    expect(await p.locator('.sec', { hasText: 'Pinned' }).count()).toBe(1);
    expect((await callsOf(p, 'set_pinned')).at(-1)?.args).toEqual({ ids: [2] });
  });

  it('undoes the last three "Stop waiting" actions newest first, a fourth Mod+Z does nothing', async () => {
    const waiting = [1, 2, 3, 4].map((id) => ({ issueId: id, since: '2026-01-01', days: id }));
    const p = await openQueue({ answers: { get_snapshot: snapshot({ items: [1, 2, 3, 4].map((id) => item(id)), waiting }) } });
    await expect.poll(() => rows(p)).toEqual(['Ticket 1', 'Ticket 2', 'Ticket 3', 'Ticket 4']);
    expect(await p.locator('.row[data-key="1"] .reason').textContent()).toBe('You asked 1 working day ago');
    for (const id of [1, 2, 3, 4]) {
      await p.locator(`.row[data-key="${id}"]`).hover();
      await p.locator(`.row[data-key="${id}"] .skip`).click();
    }
    await expect.poll(async () => (await callsOf(p, 'stop_waiting')).length).toBe(4);
    await expect.poll(() => p.locator('.list-toast').textContent()).toContain('Ticket hidden until your next comment.');
    await p.locator('body').click({ position: { x: 5, y: 5 } });
    for (let i = 0; i < 4; i++) await p.keyboard.press('Control+z');
    await expect.poll(async () => (await callsOf(p, 'resume_waiting')).map((c) => c.args.id)).toEqual([4, 3, 2]);
    await p.waitForTimeout(200);
    expect((await callsOf(p, 'resume_waiting')).length).toBe(3);
  });

  it('leaves keys to a sheet or dialog over the queue, and to whoever handled them first', async () => {
    const waiting = [{ issueId: 1, since: '2026-01-01', days: 2 }];
    const p = await openQueue({ answers: { get_snapshot: snapshot({ items: [item(1)], waiting }) } });
    await expect.poll(() => rows(p)).toEqual(['Ticket 1']);
    await p.locator('.row[data-key="1"]').hover();
    await p.locator('.row[data-key="1"] .skip').click();
    await expect.poll(async () => (await callsOf(p, 'stop_waiting')).length).toBe(1);
    await p.locator('body').click({ position: { x: 5, y: 5 } });
    const sheet = async (cls: string, role: string | null) =>
      p.evaluate(
        ([c, r]) => {
          const el = document.createElement('div');
          el.className = c as string;
          if (r) el.setAttribute('role', r);
          el.id = 'over';
          document.body.append(el);
        },
        [cls, role] as const,
      );
    for (const [cls, role] of [['sheet', null], ['x', 'dialog']] as const) {
      await sheet(cls, role);
      for (const key of ['Escape', 'Enter', 'Control+z', 'Control+p', 'Control+Backspace']) await p.keyboard.press(key);
      await p.evaluate(() => document.getElementById('over')?.remove());
    }
    // an event another handler already took
    await p.evaluate(() => window.addEventListener('keydown', (e) => e.key === 'Escape' && e.preventDefault(), { capture: true, once: true }));
    await p.keyboard.press('Escape');
    await p.waitForTimeout(100);
    const seen = (await calls(p)).map((c) => c.name);
    expect(seen).not.toContain('hide_window');
    expect(seen).not.toContain('resume_waiting');
    expect((await callsOf(p, 'set_pinned')).length).toBe(1);
    expect(await p.locator('.pop').first().getAttribute('hidden')).toBeNull();
    // with nothing over it the queue takes the keys again
    await p.keyboard.press('Control+z');
    await p.keyboard.press('Escape');
    await expect.poll(async () => (await calls(p)).map((c) => c.name)).toEqual(expect.arrayContaining(['resume_waiting', 'hide_window']));
  });

  it('moves the selection with the arrows from the search field and opens it with Enter', async () => {
    const p = await openQueue({ answers: { get_snapshot: snapshot({ items: [moveItem(1), moveItem(2)] }) } });
    await expect.poll(() => rows(p)).toEqual(['Ticket 1', 'Ticket 2']);
    await p.getByLabel('Search tickets').focus();
    await p.keyboard.press('ArrowDown');
    expect(await p.locator('.row.selected').getAttribute('data-key')).toBe('2');
    expect(await p.locator('.list').getAttribute('class')).toContain('kbd');
    // an empty selection in the search field copies the selected ticket
    await p.keyboard.press('Control+c');
    await expect.poll(async () => (await callsOf(p, 'copy_for_chat')).map((c) => c.args)).toEqual([{ id: 2 }]);
    await p.keyboard.press('Enter');
    await expect.poll(() => p.locator('.pop').first().getAttribute('hidden')).toBe('');
  });

  it('selects the row that the focus lands in', async () => {
    const p = await openQueue({ answers: { get_snapshot: snapshot({ items: [moveItem(1), moveItem(2)] }) } });
    await expect.poll(() => rows(p)).toEqual(['Ticket 1', 'Ticket 2']);
    await p.locator('.row[data-key="2"] .row-hit').focus();
    await expect.poll(() => p.locator('.row.selected').getAttribute('data-key')).toBe('2');
  });

  it('clears the search with Escape and hides the window with a second Escape', async () => {
    const p = await openQueue({ answers: { get_snapshot: snapshot({ items: [moveItem(1)] }) } });
    await expect.poll(() => rows(p)).toEqual(['Ticket 1']);
    await p.getByLabel('Search tickets').fill('zz');
    await expect.poll(() => p.locator('.empty').first().textContent()).toBe('No matching tickets');
    await p.keyboard.press('Escape');
    expect(await p.getByLabel('Search tickets').inputValue()).toBe('');
    expect(await callsOf(p, 'hide_window')).toEqual([]);
    await p.keyboard.press('Escape');
    await expect.poll(async () => (await callsOf(p, 'hide_window')).length).toBe(1);
  });

  it('is drawn in English and in Polish', async () => {
    const items = [
      moveItem(101, { subject: '[ops] Backup job fails at night', stalled: true }),
      moveItem(102, { subject: 'Login page slow for external users', dueNear: true, dueDate: new Date().toISOString().slice(0, 10), assigneeIsMe: true }),
      updatedItem(103),
      item(104, { bucket: 'progress', subject: 'Migrate reports to new schema', status: 'In Progress' }),
      item(105, { subject: 'Old printer driver', status: 'Feedback' }),
    ];
    for (const locale of ['en-US', 'pl-PL']) {
      const p = await openQueue({ locale, answers: { get_snapshot: snapshot({ items }) } });
      await expect.poll(async () => (await rows(p)).length).toBe(5);
      const heading = await p.locator('.sec.move').first().textContent();
      expect(heading).toContain(locale === 'en-US' ? 'Your move' : 'Twój ruch');
      await shot(p, `queue-${locale.slice(0, 2)}`);
    }
  });
});

describe('days off', () => {
  const calendar = (over: Partial<CalendarView> = {}) => calendarView({ regions: ['BY', 'BE'], ...over });
  const openDaysOff = async (setup: Setup) => {
    const settings = { pollMinutes: 3, notifications: true, launchAtLogin: false, hideNames: false, roles: [], reminders: { on: false, times: [] }, plan: true };
    const p = await openQueue({
      ...setup,
      answers: { get_snapshot: snapshot(), get_settings: settings, public_countries: [{ code: 'DE', name: 'Germany' }], ...setup.answers },
    });
    const [settingsName, daysOff] = setup.locale?.startsWith('pl') ? ['Ustawienia', 'Dni wolne'] : ['Settings', 'Days off'];
    await p.getByRole('button', { name: settingsName }).click();
    // days off is a page of its own in settings
    await p.locator('.srow.drill', { hasText: daysOff }).click();
    await expect.poll(() => p.getByText(daysOff, { exact: true }).count()).toBeGreaterThan(0);
    return p;
  };

  it('shows only the answer of the latest change when answers come back in reverse order', async () => {
    const p = await openDaysOff({
      answers: {
        get_calendar: calendar(),
        public_countries: [{ code: 'DE', name: 'Germany' }, { code: 'PL', name: 'Poland' }],
        set_calendar_country: calendar({ country: 'PL', regions: [], publicCount: 13 }),
        set_calendar_choice: calendar({ choice: 'days', last: '2099-12-31', count: 3 }),
      },
      hold: ['set_calendar_country', 'set_calendar_choice'],
    });
    await p.getByRole('button', { name: 'Country: Germany' }).click();
    await p.getByRole('option', { name: 'Poland' }).click();
    await p.getByRole('button', { name: 'Days off: Public holidays' }).click();
    await p.getByRole('option', { name: 'From a calendar' }).click();
    await expect.poll(() => held(p)).toEqual(['set_calendar_country', 'set_calendar_choice']);
    expect(await p.getByText('Saving…').count()).toBe(1);
    await release(p, 1);
    await expect.poll(() => p.getByRole('button', { name: 'Days off: From a calendar' }).count()).toBe(1);
    // the country change still runs, so the status line says so
    expect(await p.getByText('Saving…').count()).toBe(1);
    await release(p, 0);
    await p.waitForTimeout(150);
    expect(await p.getByText('3 days until 31 Dec 2099').count()).toBe(1);
    expect(await p.getByRole('button', { name: 'Days off: From a calendar' }).count()).toBe(1);
    expect(await p.getByRole('button', { name: /^Country/ }).count()).toBe(0);
  });

  it.each([
    { locale: 'en-US', theme: 'light' as const },
    { locale: 'en-US', theme: 'dark' as const },
    { locale: 'pl-PL', theme: 'light' as const },
    { locale: 'pl-PL', theme: 'dark' as const },
  ])('keeps each choice on one line, in its button and in its list ($locale, $theme)', async (c) => {
    const p = await openDaysOff({ locale: c.locale, colorScheme: c.theme, answers: { get_calendar: calendar() }, failures: { set_calendar_choice: 'io-failed' } });
    const buttons = p.locator('.sv .fpick');
    await expect.poll(() => buttons.count()).toBe(3);
    // a refused change puts a long line beside the choice
    await buttons.first().click();
    await p.locator('.fact-pop [role="option"]').nth(1).click();
    await p.locator('.sub.error').waitFor();
    // each text with the number of lines it takes
    const lines = (selector: string) =>
      p.locator(selector).evaluateAll((els) =>
        els.map((el) => {
          const range = document.createRange();
          range.selectNodeContents(el);
          const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
          return `${el.textContent}: ${tops.size}`;
        }),
      );
    expect((await lines('.sv .fpick .n'))[0]).toBe(c.locale === 'pl-PL' ? 'Dni ustawowo wolne: 1' : 'Public holidays: 1');
    expect((await lines('.sv .fpick .n')).every((l) => l.endsWith(': 1'))).toBe(true);
    await shot(p, `days-off-choice-${c.locale.slice(0, 2)}-${c.theme}`);
    await buttons.first().click();
    expect(await lines('.fact-pop [role="option"] .pn')).toHaveLength(3);
    expect((await lines('.fact-pop [role="option"] .pn')).every((l) => l.endsWith(': 1'))).toBe(true);
  });

  it('never breaks on a region code the web view does not know', async () => {
    const p = await openDaysOff({ answers: { get_calendar: calendar({ country: 'Q1', regions: [] }), public_countries: [{ code: 'Q1', name: 'Somewhere' }] } });
    await expect.poll(() => p.getByRole('button', { name: 'Country: Q1' }).count()).toBe(1);
    await p.getByRole('button', { name: 'Country: Q1' }).click();
    expect(await p.getByRole('option', { name: 'Somewhere' }).count()).toBe(1);
  });

  it('words file failures, also a file the page cannot read', async () => {
    // a file that goes away between the pick and the read
    const unreadable = (p: Page) =>
      p.addInitScript(() => {
        const text = File.prototype.text;
        File.prototype.text = function (this: File) {
          return this.name === 'gone.ics' ? Promise.reject(new DOMException('gone', 'NotReadableError')) : text.call(this);
        };
      });
    const body = 'BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n';
    const file = (name: string) => ({ name, mimeType: 'text/calendar', buffer: Buffer.from(body) });
    const p = await openDaysOff({
      answers: { get_calendar: calendar({ choice: 'days', last: null }) },
      failures: { import_ics: 'No space left on device (os error 28)' },
      init: unreadable,
    });
    const input = p.getByLabel('.ics file');
    const error = p.locator('.sub.error');
    await input.setInputFiles(file('days.ics'));
    await expect.poll(() => error.textContent()).toBe("Couldn't load the file.");
    expect((await callsOf(p, 'import_ics')).map((c) => c.args)).toEqual([{ name: 'days.ics', text: body }]);
    await p.evaluate(() => delete (window as unknown as { __fake: { failures: Record<string, unknown> } }).__fake.failures.import_ics);
    await setAnswer(p, 'import_ics', calendar({ choice: 'days', last: '2099-12-31', count: 2 }));
    await input.setInputFiles(file('days.ics'));
    await expect.poll(() => error.count()).toBe(0);
    await input.setInputFiles(file('gone.ics'));
    await expect.poll(() => error.textContent()).toBe("Couldn't load the file.");
    expect(await callsOf(p, 'import_ics')).toHaveLength(2);
  });

  it("says a failed save of the days as the app's own failure, in both languages", async () => {
    const body = 'BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n';
    const cases = [
      { locale: 'en-US', text: "Couldn't save the days off: the disk is full or not writable." },
      { locale: 'pl-PL', text: 'Nie udało się zapisać dni wolnych: dysk jest pełny lub nie można na nim zapisywać.' },
    ];
    for (const { locale, text } of cases) {
      const p = await openDaysOff({ locale, answers: { get_calendar: calendar({ choice: 'days', last: null }) }, failures: { import_ics: 'save-failed' } });
      await p.locator('input[type="file"]').setInputFiles({ name: 'days.ics', mimeType: 'text/calendar', buffer: Buffer.from(body) });
      await expect.poll(() => p.locator('.sub.error').textContent()).toBe(text);
      await shot(p, `days-off-save-failed-${locale.slice(0, 2)}`);
    }
  });

  it.each([
    {
      locale: 'en-US',
      colorScheme: 'light' as const,
      failures: { set_calendar_choice: 'save-failed' },
      open: 'Days off: Public holidays',
      pick: 'Weekends only',
      text: "Couldn't save the days off: the disk is full or not writable.",
    },
    {
      locale: 'pl-PL',
      colorScheme: 'dark' as const,
      failures: { set_calendar_country: 'unknown country code' },
      open: 'Kraj: Niemcy',
      pick: 'Polska',
      text: 'Nie udało się zmienić dni wolnych.',
    },
  ])('says a refused change of the days off in its own words and keeps the old choice ($locale)', async (c) => {
    const p = await openDaysOff({
      locale: c.locale,
      colorScheme: c.colorScheme,
      answers: { get_calendar: calendar(), public_countries: [{ code: 'DE', name: 'Germany' }, { code: 'PL', name: 'Poland' }] },
      failures: c.failures,
    });
    await p.getByRole('button', { name: c.open }).click();
    await p.getByRole('option', { name: c.pick }).click();
    await expect.poll(() => p.locator('.sub.error').textContent()).toBe(c.text);
    // the old choice stays in the picker
    expect(await p.getByRole('button', { name: c.open }).count()).toBe(1);
    await shot(p, `days-off-change-failed-${c.locale.slice(0, 2)}`);
    // the next change that goes through takes the words away
    await p.evaluate(() => {
      (window as unknown as { __fake: { failures: Record<string, unknown> } }).__fake.failures = {};
    });
    await setAnswer(p, 'set_calendar_choice', calendar({ choice: 'none' }));
    await setAnswer(p, 'set_calendar_country', calendar({ country: 'PL', regions: [] }));
    await p.getByRole('button', { name: c.open }).click();
    await p.getByRole('option', { name: c.pick }).click();
    await expect.poll(() => p.locator('.sub.error').count()).toBe(0);
  });

  it('keeps the search field of a long list that opens upward in sight below the header', async () => {
    // twenty regions: the list has a search field; a short window puts more room above the picker than below
    const regions = Array.from({ length: 20 }, (_, i) => 'R' + String.fromCharCode(65 + i));
    for (const locale of ['en-US', 'pl-PL']) {
      const p = await openDaysOff({ locale, viewport: { height: 260 }, answers: { get_calendar: calendar({ regions }) } });
      const button = p.getByRole('button', { name: /^Region/ });
      await button.click();
      const pop = p.locator('.fact-pop');
      await pop.waitFor();
      expect(await pop.getAttribute('class')).toContain(' up');
      // the field is what a press at its middle reaches, not the header over it
      const search = p.getByRole('combobox');
      const reached = await search.evaluate((input) => {
        const box = input.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return hit === input || input.parentElement?.contains(hit) === true;
      });
      expect(reached, locale).toBe(true);
      const [popTop, bodyTop] = await pop.evaluate((el) => [el.getBoundingClientRect().top, el.closest('.sbody')?.getBoundingClientRect().top ?? 0]);
      expect(popTop, locale).toBeGreaterThanOrEqual(bodyTop);
      await shot(p, `days-off-list-up-${locale.slice(0, 2)}`);
    }
  });

  it('words link failures and keeps "Use link" off for blank text', async () => {
    const p = await openDaysOff({ answers: { get_calendar: calendar({ choice: 'days', last: null }) }, failures: { subscribe_ics: 'too-large' } });
    const use = p.getByRole('button', { name: 'Use link' });
    await p.getByLabel('Calendar link').fill('   ');
    expect(await use.isDisabled()).toBe(true);
    await p.getByLabel('Calendar link').fill(' https://cal.example/a.ics ');
    await use.click();
    await expect.poll(() => p.getByText('The calendar is larger than 2 MB.').count()).toBe(1);
    expect((await callsOf(p, 'subscribe_ics'))[0]?.args).toEqual({ url: 'https://cal.example/a.ics' });
  });
});
