// The reminder picker in the ticket detail, in the built page against the fake native side:
// the quick times, the month grid, a time of ones own, the strip of a due reminder and
// its keys.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { queueItem } from '../items';
import { callsOf, emit, openPage, shot, snapshot as baseSnapshot, useBrowser } from './harness';

useBrowser();

const item = (over: Record<string, unknown> = {}) =>
  queueItem(42, '2026-02-20T09:00:00Z', { subject: 'Login fails after the password change', project: 'Payments', bucket: 'move', ...over });

const snapshot = baseSnapshot({ state: { kind: 'ok', at: '2026-02-20T09:00:00Z' }, items: [item()] });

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
  const p = await openPage({ clock: setup.time, answers: answers(setup.answers) });
  await p.locator('.row[data-key="42"] .row-hit').click();
  await p.locator('.dhdr .back').waitFor();
  // time stands still from here on, so the view's timers run only when a test says
  await p.clock.pauseAt(new Date(Date.parse(setup.time) + 30_000));
  await emit(p, 'popover-shown', null);
  return p;
}

const bell = (p: Page) => p.locator('.dhdr-acts .rm-anchor > .icon-btn');
const rows = (p: Page) => p.locator('.proj-pop[role="menu"] .proj-row');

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
    await shot(p, 'reminder-presets');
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
    await shot(p, 'reminder-calendar');
    // the month arrows are drawn in the pop's colours, not the header's white on ink
    const colour = (l: ReturnType<Page['locator']>) => l.evaluate((e) => getComputedStyle(e).color);
    expect(await colour(cal.getByRole('button', { name: 'Next month' }))).toBe(await colour(p.locator('.actions .icon-btn').first()));

    // the time list stays inside the window, though its button sits at the calendar's left
    await cal.locator('.cal-t .fpick').click();
    const times = cal.locator('.cal-t .fact-pop');
    await times.waitFor();
    await p.clock.runFor(300);
    await shot(p, 'reminder-calendar-times');
    const box = (await times.boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(420);
    await p.keyboard.press('Escape');
    await expect.poll(() => times.count()).toBe(0);
    await cal.waitFor();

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
    await shot(p, 'reminder-strip');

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
