// The reminder picker in the ticket detail, in the built page against the fake native side:
// the quick times, the month grid, a time of ones own, the strip of a due reminder and
// its keys.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { createServer, type Server } from 'node:http';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import type { AddressInfo } from 'node:net';
import { queueItem } from '../items';

const ui = resolve(__dirname, '../..');
const dist = join(ui, 'dist');
const shots = process.env.UI_SCREENSHOT_DIR ?? join(ui, 'test-output');
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
const types: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const k_policy = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost";

let server: Server;
let base = '';
let browser: Browser;
let context: BrowserContext;

const item = (over: Record<string, unknown> = {}) =>
  queueItem(42, '2026-02-20T09:00:00Z', { subject: 'Login fails after the password change', project: 'Payments', bucket: 'move', ...over });

const snapshot = {
  state: { kind: 'ok', at: '2026-02-20T09:00:00Z' },
  me: { id: 1, login: 'anna', name: 'Anna Nowak' },
  items: [item()],
  time: [],
  sprint: null,
  offDays: [],
  waiting: [],
  baseUrl: 'https://tracker.one.example',
  server: 'redmine',
};

const reminder = (at: string, over: Record<string, unknown> = {}) => ({
  issueId: 42,
  at,
  setAt: '2026-02-20T09:00:00Z',
  setIn: 'detail',
  subject: 'Login fails after the password change',
  project: 'Payments',
  notifiedAt: null,
  seenAt: null,
  ...over,
});

const answers = (over: Record<string, unknown> = {}) => ({
  get_snapshot: snapshot,
  up_for_grabs: [],
  open_issue: { item: item(), descriptionHtml: '<p>Steps.</p>', comments: [], url: 'https://tracker.one.example/issues/42', attachments: [], children: [] },
  update_options: null,
  get_subtasks: [],
  reactions: [],
  proposals: [],
  get_habits: [],
  note_habit: null,
  reminder_presets: [],
  set_reminder: [],
  clear_reminder: [],
  mark_reminder_seen: [],
  ...over,
});

interface Setup {
  answers?: Record<string, unknown>;
  time: string;
}

/** Opens ticket 42 with the page's clock set to `time` (Warsaw, as the runner sets it). */
async function openTicket(setup: Setup): Promise<Page> {
  context = await browser.newContext({ locale: 'en-US', viewport: { width: 420, height: 720 } });
  context.setDefaultTimeout(5_000);
  const p = await context.newPage();
  await p.clock.install({ time: new Date(setup.time) });
  await p.addInitScript(
    ({ config }) => {
      (window as unknown as { __fakeConfig: unknown }).__fakeConfig = config;
      localStorage.setItem('lang', 'en');
    },
    { config: { answers: answers(setup.answers), failures: {} } },
  );
  await p.addInitScript({ path: join(__dirname, 'fake_bridge.js') });
  await p.goto(base + '/');
  await p.locator('.row[data-key="42"] .row-hit').click();
  await p.locator('.dhdr .back').waitFor();
  // time stands still from here on, so the view's timers run only when a test says
  await p.clock.pauseAt(new Date(Date.parse(setup.time) + 30_000));
  await p.evaluate(() => (window as unknown as { __emit: (a: unknown, b: unknown) => void }).__emit('popover-shown', null));
  return p;
}

type Call = { name: string; args: Record<string, unknown> };
const calls = (p: Page) => p.evaluate(() => (window as unknown as { __fake: { calls: Call[] } }).__fake.calls);
const callsOf = async (p: Page, name: string) => (await calls(p)).filter((c) => c.name === name);
const bell = (p: Page) => p.locator('.dhdr-acts .rm-anchor > .icon-btn');
const rows = (p: Page) => p.locator('.proj-pop[role="menu"] .proj-row');

beforeAll(async () => {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('build the page first (npm run build)');
  server = createServer((req, res) => {
    const path = normalize(decodeURIComponent((req.url ?? '/').split('?')[0] ?? '/')).replace(/^(\.\.[/\\])+/, '');
    let file = join(dist, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dist) || !existsSync(file)) file = join(dist, 'index.html');
    const headers: Record<string, string> = { 'Content-Type': types[extname(file)] ?? 'application/octet-stream', 'X-Content-Type-Options': 'nosniff' };
    if (file.endsWith('.html')) headers['Content-Security-Policy'] = k_policy;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = 'http://127.0.0.1:' + (server.address() as AddressInfo).port;
  browser = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox'] });
  mkdirSync(shots, { recursive: true });
}, 30_000);

afterAll(async () => {
  await browser?.close();
  await new Promise((r) => server?.close(r));
});

afterEach(async () => {
  await context?.close();
});

describe('reminder picker in the ticket', () => {
  it('offers the quick times across the change to summer time and sends the one picked unchanged', async () => {
    // Saturday 28 March, 16:00 in Warsaw (winter time); Monday is already in summer time
    const presets = [
      { kind: 'learned', at: '2026-03-30T10:00:00+02:00' },
      { kind: 'morning', monday: true, at: '2026-03-30T09:00:00+02:00' },
      { kind: 'nextWeek', at: '2026-04-06T09:00:00+02:00' },
    ];
    const set = [reminder('2026-03-30T09:00:00+02:00')];
    const habits = [1, 2, 3].map((d) => ({ kind: 'reminderAt', issueId: 7, at: `2026-03-0${d}T08:00:00.000Z`, extra: '10:00' }));
    const p = await openTicket({ time: '2026-03-28T15:00:00Z', answers: { reminder_presets: presets, set_reminder: set, get_habits: habits } });
    expect(await bell(p).getAttribute('aria-label')).toBe('Remind me');
    await bell(p).click();
    await expect.poll(() => rows(p).count()).toBe(4);
    expect((await rows(p).allTextContents()).map((t) => t.trim())).toEqual([
      'Usual timeMon, 10:00',
      'Monday morningMon 30 Mar, 9:00',
      'Next weekMon 6 Apr, 9:00',
      'Pick a date and time…',
    ]);
    await expect.poll(() => rows(p).first().getAttribute('title')).toBe('Usual: chosen 3 times in the last 8 weeks');
    expect(await p.evaluate(() => document.activeElement?.textContent)).toContain('Usual time');
    await p.clock.runFor(300);
    await p.screenshot({ path: join(shots, 'reminder-presets.png') });
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('Enter');
    await expect.poll(() => callsOf(p, 'set_reminder')).toHaveLength(1);
    expect((await callsOf(p, 'set_reminder'))[0]?.args).toEqual({
      id: 42,
      at: '2026-03-30T09:00:00+02:00',
      subject: 'Login fails after the password change',
      project: 'Payments',
    });
    expect(await p.locator('.proj-pop').count()).toBe(0);
    await expect.poll(() => bell(p).getAttribute('aria-label')).toMatch(/^I'll remind you /);
    await p.clock.runFor(2_100);
    await expect.poll(() => bell(p).getAttribute('aria-label')).toBe('Reminder: Monday 30 Mar, 9:00');
    expect(await bell(p).getAttribute('aria-pressed')).toBe('true');
    expect(await callsOf(p, 'note_habit')).toEqual([{ name: 'note_habit', args: { kind: 'opened', issueId: 42, extra: null } }]);
  });

  it('shows whole weeks in the month grid and sets a time of ones own across the change to summer time', async () => {
    // Friday 27 February: the grid starts on Monday 2 March; March 2026 begins on a Sunday
    const p = await openTicket({ time: '2026-02-27T09:00:00Z', answers: { reminder_presets: [{ kind: 'inHour', at: '2026-02-27T11:00:00+01:00' }] } });
    await bell(p).click();
    await p.locator('.proj-row.more').click();
    const cal = p.locator('.proj-pop[role="dialog"] .cal');
    await cal.waitFor();
    expect(await cal.locator('.cal-h b').textContent()).toBe('March 2026');
    const days = cal.locator('.dd');
    expect(await days.count()).toBe(42);
    expect(await days.first().getAttribute('data-day')).toBe('2026-02-23');
    expect(await days.last().getAttribute('data-day')).toBe('2026-04-05');
    expect(await days.first().getAttribute('class')).toBe('dd out');
    expect(await cal.locator('.dd.on').getAttribute('data-day')).toBe('2026-03-02');
    expect(await cal.locator('.dd.today').getAttribute('data-day')).toBe('2026-02-27');
    expect(await cal.locator('.cal-sum').textContent()).toBe('Monday 2 Mar, 9:00');
    await p.clock.runFor(300);
    await p.screenshot({ path: join(shots, 'reminder-calendar.png') });

    // today at 9:00 has passed: never settable
    await cal.locator('.dd[data-day="2026-02-27"]').click();
    expect(await cal.locator('.cal-h b').textContent()).toBe('February 2026');
    expect(await cal.locator('.cal-sum').textContent()).toBe('That time has passed');
    expect(await cal.locator('.cal-a .btn.pri').isDisabled()).toBe(true);

    // June 2026 begins on a Monday: no day of May before it
    for (let i = 0; i < 4; i++) await cal.getByRole('button', { name: 'Next month' }).click();
    expect(await cal.locator('.cal-h b').textContent()).toBe('June 2026');
    expect(await cal.locator('.dd').first().getAttribute('data-day')).toBe('2026-06-01');
    expect(await cal.locator('.dd').count()).toBe(35);
    expect(await cal.locator('.dd').last().getAttribute('data-day')).toBe('2026-07-05');

    for (let i = 0; i < 3; i++) await cal.getByRole('button', { name: 'Previous month' }).click();
    await cal.locator('.dd[data-day="2026-03-30"]').click();
    expect(await cal.locator('.cal-sum').textContent()).toBe('Monday 30 Mar, 9:00');
    await cal.locator('.cal-a .btn.pri').click();
    await expect.poll(() => callsOf(p, 'set_reminder')).toHaveLength(1);
    expect((await callsOf(p, 'set_reminder'))[0]?.args.at).toBe('2026-03-30T09:00:00+02:00');
    expect((await callsOf(p, 'note_habit')).map((c) => c.args)).toEqual([{ kind: 'reminderAt', issueId: 42, extra: '9:00' }]);
  });

  it('marks a due reminder seen after 2 s, opens the strip picker, and Escape closes a picker before leaving', async () => {
    const due = reminder('2026-02-27T08:00:00+01:00');
    const snoozes = ['2026-02-24T10:00:00.000Z', '2026-02-25T10:00:00.000Z'].map((at) => ({ kind: 'snoozed', issueId: 42, at }));
    const p = await openTicket({ time: '2026-02-27T09:00:00Z', answers: { get_reminders: [due], get_habits: snoozes, mark_reminder_seen: [{ ...due, seenAt: '2026-02-27T09:00:02Z' }] } });
    const strip = p.locator('.dbody > .time-row');
    await expect.poll(() => strip.textContent()).toContain('Reminder pushed 2 times');
    await p.clock.runFor(1_500);
    expect(await callsOf(p, 'mark_reminder_seen')).toHaveLength(0);
    await p.clock.runFor(600);
    await expect.poll(() => callsOf(p, 'mark_reminder_seen')).toHaveLength(1);
    await p.screenshot({ path: join(shots, 'reminder-strip.png') });

    await strip.getByRole('button', { name: 'Later' }).click();
    await expect.poll(() => p.locator('.time-row .proj-pop .proj-row').allTextContents()).toEqual(['Pick a date and time…']);
    await p.keyboard.press('Escape');
    expect(await p.locator('.proj-pop').count()).toBe(0);
    expect(await p.locator('.dhdr .back').count()).toBe(1);

    await p.keyboard.press('Control+l');
    await expect.poll(() => rows(p).allTextContents()).toEqual(['Pick a date and time…', 'Remove reminder']);
    await rows(p).last().click();
    await expect.poll(() => callsOf(p, 'clear_reminder')).toEqual([{ name: 'clear_reminder', args: { id: 42 } }]);
    await expect.poll(() => strip.count()).toBe(0);
  });
});
