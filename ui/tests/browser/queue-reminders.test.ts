// Reminders in the queue, in the built page against the fake native side with the page's
// clock held still: the Reminders and Scheduled sections, the picker under a row (Mod+L,
// presets, removal, forgetting the usual time), the plan row's bell and the "My time" line.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { dayPlan, planEntry, queueItem } from '../items';
import { callsOf, openPage, shot, snapshot, useBrowser, type Setup } from './harness';

useBrowser();

// Friday 27 March 2026, 10:00 in Warsaw (winter time); summer time starts on Sunday the 29th
const k_now = '2026-03-27T09:00:00Z';

const item = (id: number, over: Record<string, unknown> = {}) =>
  queueItem(id, '2026-03-20T10:00:00Z', { subject: `Ticket ${id}`, project: 'Payments', ...over });
const moveItem = (id: number) =>
  item(id, { bucket: 'move', needsYou: { kind: 'assigned', actor: 'Ola Wit', actorId: 3, at: '2026-03-26T09:00:00Z', text: 'Ola Wit assigned it to you' } });

const reminder = (issueId: number, at: string, over: Record<string, unknown> = {}) => ({
  issueId,
  at,
  setAt: '2026-03-25T09:00:00Z',
  setIn: 'tray',
  subject: `Ticket ${issueId}`,
  project: 'Payments',
  notifiedAt: null,
  seenAt: null,
  ...over,
});

const presets = [
  { kind: 'inHour', at: '2026-03-27T11:00:00+01:00' },
  { kind: 'afternoon', at: '2026-03-27T15:00:00+01:00' },
  { kind: 'morning', monday: true, at: '2026-03-30T09:00:00+02:00' },
];

async function openQueue(answers: Record<string, unknown>, over: Setup = {}): Promise<Page> {
  const p = await openPage({
    clock: k_now,
    answers: {
      up_for_grabs: [],
      proposals: [],
      get_habits: [],
      note_habit: null,
      hide_window: null,
      reminder_presets: presets,
      set_reminder: [],
      clear_reminder: [],
      ...answers,
    },
    ...over,
  });
  await p.locator('.list').waitFor();
  // time stands still from here on: timers run only when a test says
  await p.clock.pauseAt(new Date(Date.parse(k_now) + 30_000));
  return p;
}

const sectionOf = (p: Page, heading: string) => p.locator('.list section', { has: p.locator('.sec', { hasText: heading }) });
const subjects = (p: Page, heading: string) => sectionOf(p, heading).locator('.row .subj').allTextContents();
const menu = (p: Page, id: number) => p.locator(`.row[data-key="${id}"] + .rm-anchor.row-menu .proj-pop`);
const menuRows = (p: Page, id: number) => menu(p, id).locator('.proj-row');
const focusedText = (p: Page) => p.evaluate(() => (document.activeElement instanceof HTMLButtonElement ? document.activeElement.textContent : null));
const focusedRow = (p: Page) => p.evaluate(() => document.activeElement?.closest<HTMLElement>('.row')?.dataset.key ?? document.activeElement?.className ?? null);

describe('reminders in the queue', () => {
  it('lists due reminders first by time and scheduled ones folded below, each row with its reminder', async () => {
    const items = [item(42), moveItem(43), item(44, { status: 'In review', assignee: 'Piotr Lis' }), item(45), item(47)];
    const reminders = [
      reminder(42, '2026-03-27T14:00:00+01:00'),
      reminder(43, '2026-03-28T09:00:00+01:00'),
      reminder(44, '2026-03-27T08:00:00+01:00'),
      reminder(45, '2026-03-26T16:00:00+01:00', { seenAt: '2026-03-26T16:05:00+01:00' }),
      // a ticket that is not in the snapshot is drawn from its reminder
      reminder(46, '2026-03-30T09:00:00+02:00', { subject: 'Renew the certificate', project: 'Ops' }),
    ];
    const p = await openQueue({ get_snapshot: snapshot({ items }), get_reminders: reminders });

    await expect.poll(() => subjects(p, 'Reminders')).toEqual(['Ticket 45', 'Ticket 44']);
    expect(await sectionOf(p, 'Reminders').locator('.sec').textContent()).toBe('Reminders 2');
    expect(await sectionOf(p, 'Reminders').locator('.sec').getAttribute('class')).toBe('sec move');
    // seen yesterday: no dot, a plain age; due and unseen: a red dot and a stalled age
    const seen = p.locator('.row[data-key="45"]');
    expect(await seen.locator('.dot').count()).toBe(0);
    expect(await seen.locator('.age').textContent()).toBe('yesterday 16:00');
    expect(await seen.locator('.age').getAttribute('class')).toBe('age');
    const due = p.locator('.row[data-key="44"]');
    expect(await due.locator('.dot').getAttribute('class')).toBe('dot move');
    expect(await due.locator('.age').textContent()).toBe('8:00');
    expect(await due.locator('.age').getAttribute('class')).toBe('age stalled');
    expect(await due.locator('.reason').textContent()).toBe('In review, Piotr Lis');

    // later reminders of quiet tickets wait under Scheduled in time order, with their time as age
    expect(await subjects(p, 'Scheduled')).toEqual(['Ticket 42', 'Renew the certificate']);
    expect(await p.locator('.row[data-key="42"] .age').textContent()).toBe('14:00');
    expect(await p.locator('.row[data-key="46"] .age').textContent()).toBe('Mon 9:00');
    expect(await subjects(p, 'Everything else')).toEqual(['Ticket 47']);
    // a ticket that needs the user stays in Your move with the bell
    expect(await subjects(p, 'Your move')).toEqual(['Ticket 43']);
    expect(await p.locator('.row[data-key="43"] .rmk').textContent()).toBe('Sat 9:00');

    await p.clock.runFor(300);
    await shot(p, 'queue-reminders', { fullPage: true });

    const scheduled = sectionOf(p, 'Scheduled').locator('button.sec');
    expect(await scheduled.getAttribute('aria-expanded')).toBe('true');
    await scheduled.click();
    expect(await scheduled.getAttribute('aria-expanded')).toBe('false');
    expect(await subjects(p, 'Scheduled')).toEqual([]);
    // a search opens the fold and filters the reminders' rows too
    await p.locator('.search input').fill('certif');
    await expect.poll(() => subjects(p, 'Scheduled')).toEqual(['Renew the certificate']);
    expect(await sectionOf(p, 'Reminders').count()).toBe(0);
  });

  it('sets a reminder from the presets under a row with Mod+L, across the change to summer time', async () => {
    const items = [item(42), item(47), item(48)];
    const set = [reminder(47, '2026-03-30T09:00:00+02:00')];
    const p = await openQueue({ get_snapshot: snapshot({ items, waiting: [{ issueId: 48, days: 2 }] }), set_reminder: set });
    await expect.poll(() => subjects(p, 'Everything else')).toEqual(['Ticket 42', 'Ticket 47']);

    await p.locator('.row[data-key="47"] .row-hit').focus();
    await p.keyboard.press('Control+l');
    await expect.poll(() => menuRows(p, 47).allTextContents()).toEqual([
      'In an hour11:00',
      'This afternoon15:00',
      'Monday morningMon 30 Mar, 9:00',
      'Pick a date and time…',
    ]);
    expect(await menu(p, 47).getAttribute('role')).toBe('menu');
    expect(await focusedRow(p)).toBe('proj-row');
    // the picker has the arrows while it is open; the queue's selection stays
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('ArrowDown');
    expect(await focusedText(p)).toBe('Monday morningMon 30 Mar, 9:00');
    expect(await p.locator('.row.selected').getAttribute('data-key')).toBe('47');
    await p.clock.runFor(300);
    await shot(p, 'queue-row-picker');

    await p.keyboard.press('Enter');
    await expect.poll(async () => (await callsOf(p, 'set_reminder')).map((c) => c.args)).toEqual([
      { id: 47, at: '2026-03-30T09:00:00+02:00', subject: 'Ticket 47', project: 'Payments' },
    ]);
    expect(await p.locator('.row-menu').count()).toBe(0);
    // the answer moves the row under Scheduled; it stays selected with the focus on it
    await expect.poll(() => subjects(p, 'Scheduled')).toEqual(['Ticket 47']);
    expect(await p.locator('.row.selected').getAttribute('data-key')).toBe('47');
    expect(await focusedRow(p)).toBe('47');
    expect(await p.locator('.row[data-key="47"] .age').textContent()).toBe('Mon 9:00');
    expect(await callsOf(p, 'note_habit')).toEqual([]);

    // Mod+L again closes it, and Escape closes it without hiding the window
    await p.keyboard.press('Control+l');
    await expect.poll(() => menuRows(p, 47).count()).toBe(5);
    expect(await menuRows(p, 47).last().textContent()).toBe('Remove reminder');
    await p.keyboard.press('Control+l');
    expect(await p.locator('.row-menu').count()).toBe(0);
    expect(await focusedRow(p)).toBe('47');
    await p.keyboard.press('Control+l');
    await menu(p, 47).waitFor();
    await p.keyboard.press('Escape');
    expect(await p.locator('.row-menu').count()).toBe(0);
    expect(await callsOf(p, 'hide_window')).toEqual([]);
    expect(await focusedRow(p)).toBe('47');

    // a press elsewhere closes it; the removal sends the clearing
    await p.keyboard.press('Control+l');
    await menu(p, 47).waitFor();
    await p.locator('.search input').click();
    expect(await p.locator('.row-menu').count()).toBe(0);
    await p.locator('.row[data-key="47"] .row-hit').focus();
    await p.keyboard.press('Control+l');
    await menuRows(p, 47).last().click();
    await expect.poll(async () => (await callsOf(p, 'clear_reminder')).map((c) => c.args)).toEqual([{ id: 47 }]);
    await expect.poll(() => subjects(p, 'Everything else')).toEqual(['Ticket 42', 'Ticket 47']);

    // a row waiting for a reply has no picker: Mod+L leaves the keys to the queue
    await p.locator('.row[data-key="48"] .row-hit').focus();
    await p.keyboard.press('Control+l');
    expect(await p.locator('.row-menu').count()).toBe(0);
    await p.keyboard.press('ArrowDown');
    expect(await p.locator('.row.selected').getAttribute('data-key')).toBe('42');
  });

  it('forgets the usual time from a row after 5 s, and Mod+Z in the picker takes it back', async () => {
    const usual = [{ kind: 'learned', at: '2026-03-27T16:30:00+01:00' }, ...presets];
    const habits = [20, 21, 23].map((d) => ({ kind: 'reminderAt', issueId: 9, at: `2026-03-${d}T15:30:00.000Z`, extra: '16:30' }));
    const p = await openQueue({ get_snapshot: snapshot({ items: [item(42)] }), reminder_presets: usual, get_habits: habits, forget_reminder_time: [] });
    await p.locator('.row[data-key="42"] .row-hit').focus();
    await p.keyboard.press('Control+l');
    const learned = menu(p, 42).locator('.proj-learned .proj-row');
    await expect.poll(() => learned.textContent()).toBe('Usual timetoday, 16:30');
    expect(await learned.getAttribute('title')).toBe('Usual: chosen 3 times in the last 8 weeks');
    expect(await focusedText(p)).toBe('Usual timetoday, 16:30');

    // the row below takes the focus in the next tick
    await p.keyboard.press('Delete');
    expect(await learned.count()).toBe(0);
    await p.clock.runFor(1);
    expect(await focusedText(p)).toBe('In an hour11:00');
    await p.keyboard.press('Control+z');
    await expect.poll(() => learned.count()).toBe(1);
    await p.clock.runFor(1);
    expect(await focusedText(p)).toBe('Usual timetoday, 16:30');
    await p.clock.runFor(6_000);
    expect(await callsOf(p, 'forget_reminder_time')).toEqual([]);

    // forgotten for good: the picker may close, the forgetting still goes out after 5 s
    await learned.focus();
    await p.keyboard.press('Backspace');
    expect(await learned.count()).toBe(0);
    await p.clock.runFor(1);
    await p.keyboard.press('Escape');
    expect(await p.locator('.row-menu').count()).toBe(0);
    await p.clock.runFor(4_900);
    expect(await callsOf(p, 'forget_reminder_time')).toEqual([]);
    await p.clock.runFor(200);
    await expect.poll(async () => (await callsOf(p, 'forget_reminder_time')).map((c) => c.args)).toEqual([{ time: '16:30' }]);
    // the queue's own undo had nothing to take
    expect(await p.locator('.list-toast').count()).toBe(0);
  });

  it('opens the picker from the bell of a plan row and from a pushed reminder, and the bell closes it again', async () => {
    const items = [moveItem(50), item(51)];
    const due = reminder(51, '2026-03-27T08:00:00+01:00');
    const snoozes = ['2026-03-24T10:00:00.000Z', '2026-03-25T10:00:00.000Z'].map((at) => ({ kind: 'snoozed', issueId: 51, at }));
    const moved = [{ ...due, at: '2026-03-27T11:00:00+01:00' }];
    const p = await openQueue({
      get_snapshot: snapshot({ items }),
      get_plan: dayPlan([planEntry(50, 'wait'), planEntry(51, 'reminder')], { skipped: [] }),
      get_reminders: [due],
      get_habits: snoozes,
      set_reminder: moved,
    });
    const bell = (id: number) => p.locator(`.row[data-key="${id}"] .row-acts button.act`).last();
    await expect.poll(() => bell(50).getAttribute('aria-label')).toBe('Remind me');
    expect(await bell(50).getAttribute('title')).toBe('Remind me (Ctrl+L)');
    expect(await bell(51).getAttribute('aria-label')).toBe('Reminder: Friday 27 Mar, 8:00');

    await p.locator('.row[data-key="51"]').hover();
    await bell(51).click();
    await expect.poll(() => menuRows(p, 51).last().textContent()).toBe('Remove reminder');
    // the same bell closes it: the press is outside the menu, the click must not open it again
    await bell(51).click();
    expect(await p.locator('.row-menu').count()).toBe(0);
    await bell(51).click();
    await expect.poll(() => menuRows(p, 51).count()).toBe(5);
    // another row's bell moves it there
    await p.locator('.row[data-key="50"]').hover();
    await bell(50).click();
    expect(await menu(p, 51).count()).toBe(0);
    await expect.poll(() => menuRows(p, 50).count()).toBe(4);
    await p.keyboard.press('Escape');
    expect(await p.locator('.row-menu').count()).toBe(0);

    const pushed = p.locator('.row[data-key="51"] .reason button.rsn');
    await expect.poll(() => pushed.textContent()).toBe('Reminder pushed 2 times');
    await pushed.click();
    await menuRows(p, 51).first().click();
    await expect.poll(async () => (await callsOf(p, 'set_reminder')).map((c) => c.args)).toEqual([
      { id: 51, at: '2026-03-27T11:00:00+01:00', subject: 'Ticket 51', project: 'Payments' },
    ]);
    await expect.poll(() => bell(51).getAttribute('aria-label')).toBe('Reminder: Friday 27 Mar, 11:00');
  });

  it('shows the missing time in the "My time" line and opens it, with a failure in its place', async () => {
    const p = await openQueue(
      { get_snapshot: snapshot({ items: [item(42)], time: [{ day: '2026-03-27', missing: 2.5 }] }) },
      { failures: { open_my_time: 'The companion app is not installed' } },
    );
    const line = p.locator('.list > .time-row.hours');
    await expect.poll(() => line.locator('span').textContent()).toBe('My time: 2.5 h missing today');
    await line.getByRole('button', { name: 'Fill in' }).click();
    await expect.poll(() => line.locator('span').textContent()).toBe('The companion app is not installed');
    expect(await callsOf(p, 'open_my_time')).toHaveLength(1);
  });

  it('counts the days with missing time, names a single day, and clears a failure once opening works', async () => {
    const days = [
      { day: '2026-03-25', missing: 8 },
      { day: '2026-03-26', missing: 1.5 },
    ];
    const p = await openQueue({ get_snapshot: snapshot({ items: [item(42)], time: days }), open_my_time: null }, { failures: { open_my_time: 'No companion' } });
    const line = p.locator('.list > .time-row.hours');
    await expect.poll(() => line.locator('span').textContent()).toBe('My time: time missing on 2 days');
    await line.getByRole('button', { name: 'Fill in' }).click();
    await expect.poll(() => line.locator('span').textContent()).toBe('No companion');
    await p.evaluate(() => delete (window as unknown as { __fake: { failures: Record<string, unknown> } }).__fake.failures.open_my_time);
    await line.getByRole('button', { name: 'Fill in' }).click();
    await expect.poll(() => line.locator('span').textContent()).toBe('My time: time missing on 2 days');

    const one = await openQueue({ get_snapshot: snapshot({ items: [item(42)], time: [days[1]] }) }, { lang: 'pl', locale: 'pl-PL' });
    await expect.poll(() => one.locator('.list > .time-row.hours span').textContent()).toBe('Mój czas: brakuje 1,5 h w czwartek');
    expect(await one.locator('.list > .time-row.hours button').textContent()).toBe('Uzupełnij');
  });
});
