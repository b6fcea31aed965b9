// The day plan block and the changes waiting to be sent, in the built page, in Debian's
// chromium, against the fake native side.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { dayPlan, planEntry, queueItem, waitingChange } from '../items';
import { at, calls, callsOf, emit, openQueue, setAnswer, shot, snapshot, useBrowser } from './harness';

useBrowser();

const item = (id: number, over: Record<string, unknown> = {}) => queueItem(id, '2026-01-10T10:00:00Z', over);
const moveItem = (id: number, over: Record<string, unknown> = {}) =>
  item(id, { bucket: 'move', needsYou: { kind: 'assigned', actor: 'Ola Wit', actorId: 3, at: at(90 + id), text: 'Ola Wit assigned it to you' }, ...over });

const rows = (p: Page) => p.locator('.list .row .subj').allTextContents();
const reasonOf = (p: Page, id: number) => p.locator(`.row[data-key="${id}"] .reason`).textContent();
const localDay = (offset: number) => {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

describe('changes waiting to be sent', () => {
  const outbox = [
    waitingChange(1, { text: '<p>Done</p>', hours: 0.5 }),
    waitingChange(2, { parts: [{ field: 'status', value: 'Resolved' }, { field: 'due', value: '' }], held: { kind: 'changed' } }),
    waitingChange(3, { parts: [{ field: 'parent', value: '#7' }], held: { kind: 'unsure' } }),
    waitingChange(4, { parts: [{ field: 'storyPoints', value: '3' }], held: { kind: 'refused', message: 'Status is not valid' } }),
  ];

  it('counts the changes in the footer and lists each with what it does and why it waits', async () => {
    const p = await openQueue({ answers: { get_snapshot: snapshot({ items: [moveItem(5)] }), outbox, send_waiting: null, discard_waiting: null } });
    const button = p.getByRole('button', { name: '4 changes waiting' });
    await button.click();
    const sheet = p.getByRole('dialog', { name: 'Waiting to be sent' });
    await expect.poll(() => sheet.locator('.waiting-row').count()).toBe(4);
    expect(await sheet.locator('.waiting-what').allTextContents()).toEqual([
      'Comment: Done · 0.5 h',
      'Status: Resolved · Due: None',
      'Parent task: #7',
      'Story points: 3',
    ]);
    expect(await sheet.locator('.waiting-why').allTextContents()).toEqual([
      'Waits for the connection',
      'The ticket changed in the meantime. Check it before sending.',
      'It may have reached Redmine already. Check the ticket before sending again.',
      'Status is not valid',
    ]);
    expect(await sheet.locator('.waiting-why.held').count()).toBe(3);
    const foot = (n: number) => sheet.locator('.waiting-row').nth(n).locator('.waiting-foot button').allTextContents();
    expect(await foot(0)).toEqual(['Discard change']);
    expect(await foot(3)).toEqual(['Send anyway', 'Discard change']);
    await shot(p, 'waiting-sheet');

    await sheet.locator('.waiting-row').nth(3).getByRole('button', { name: 'Send anyway' }).click();
    await sheet.locator('.waiting-row').nth(0).getByRole('button', { name: 'Discard change' }).click();
    expect((await callsOf(p, 'send_waiting')).map((c) => c.args)).toEqual([{ id: 4, queuedAt: outbox[3]?.queuedAt }]);
    expect((await callsOf(p, 'discard_waiting')).map((c) => c.args)).toEqual([{ id: 1, queuedAt: outbox[0]?.queuedAt }]);
    // the list changes only with the next outbox
    expect(await sheet.locator('.waiting-row').count()).toBe(4);
    await setAnswer(p, 'outbox', outbox.slice(1, 3));
    await emit(p, 'outbox-changed', null);
    await expect.poll(() => sheet.locator('.waiting-row').count()).toBe(2);
    expect(await p.locator('.foot').getByRole('button', { name: '2 changes waiting' }).count()).toBe(1);

    // the title opens the ticket and closes the sheet
    await sheet.getByRole('button', { name: '#102 Change 2' }).click();
    await expect.poll(() => p.getByRole('dialog', { name: 'Waiting to be sent' }).count()).toBe(0);
    await expect.poll(async () => (await callsOf(p, 'open_issue')).map((c) => c.args)).toEqual([{ id: 102 }]);
  });

  it('closes by itself when the last change leaves, and shows no button for an empty outbox', async () => {
    const p = await openQueue({
      answers: { get_snapshot: snapshot({ items: [moveItem(5)] }), outbox: [waitingChange(1)], discard_waiting: null },
      locale: 'pl-PL',
    });
    await p.getByRole('button', { name: '1 zmiana czeka' }).click();
    const sheet = p.getByRole('dialog', { name: 'Czeka na wysłanie' });
    expect(await sheet.locator('.waiting-why').textContent()).toBe('Czeka na połączenie');
    await setAnswer(p, 'outbox', []);
    await emit(p, 'outbox-changed', null);
    await expect.poll(() => sheet.count()).toBe(0);
    expect(await p.locator('.foot .foot-act', { hasText: 'czeka' }).count()).toBe(0);
  });

  it('closes with Done and with a click on the scrim, and reads a note and hours in Polish', async () => {
    const p = await openQueue({
      answers: { get_snapshot: snapshot({ items: [moveItem(5)] }), outbox: [waitingChange(1, { text: '<p>Done</p>', hours: 0.5 })] },
      locale: 'pl-PL',
    });
    await p.getByRole('button', { name: '1 zmiana czeka' }).click();
    const sheet = p.getByRole('dialog', { name: 'Czeka na wysłanie' });
    expect(await sheet.locator('.waiting-what').textContent()).toBe('Komentarz: Done · 0,5 h');
    await p.locator('.scrim').click({ position: { x: 5, y: 5 } });
    await expect.poll(() => sheet.count()).toBe(0);
    await p.getByRole('button', { name: '1 zmiana czeka' }).click();
    await sheet.locator('.sheet-h button').click();
    await expect.poll(() => sheet.count()).toBe(0);
  });
});

describe('day plan', () => {
  const items = [1, 2, 3, 4, 5, 6, 7, 8, 9].map((id) => moveItem(id));
  const entries = [
    planEntry(4, 'picked', { tier: 0 }),
    planEntry(1, 'wait', { days: 3, stalled: true }),
    planEntry(2, 'promised', { promise: { on: localDay(0), word: 'tomorrow', at: at(60 * 24) } }),
    planEntry(3, 'fill', { fill: { kind: 'project', name: 'Ops' }, above: true }),
    planEntry(5, 'carried', { carried: 3 }),
    planEntry(6, 'due', { due: localDay(-1) }),
    planEntry(7, 'reminder'),
    planEntry(8, 'carried', { carried: 2, due: localDay(0) }),
  ];
  const reminder = { issueId: 7, at: at(30), setAt: at(60 * 24 * 3), setIn: 'tray', subject: 'Ticket 7', project: 'Ops', notifiedAt: null, seenAt: null };
  const habits = [
    { kind: 'reminderDone', issueId: 7, at: at(60 * 24 * 5) },
    { kind: 'snoozed', issueId: 7, at: at(60 * 24 * 2) },
    { kind: 'snoozed', issueId: 7, at: at(60 * 24) },
  ];
  const waitReminder = { ...reminder, issueId: 1, subject: 'Ticket 1' };
  const answers = { get_snapshot: snapshot({ items }), get_plan: dayPlan(entries, { rest: 3 }), get_reminders: [reminder, waitReminder], get_habits: habits };

  it('draws a reason line for each kind of entry and counts what is left in the queue', async () => {
    const p = await openQueue({ answers });
    const heading = p.locator('button.sec', { hasText: 'Plan for today' });
    await expect.poll(() => heading.textContent()).toBe('Plan for today 11');
    expect(await heading.getAttribute('aria-expanded')).toBe('true');
    await expect.poll(() => rows(p)).toEqual(['Ticket 4', 'Ticket 1', 'Ticket 2', 'Ticket 3', 'Ticket 5', 'Ticket 6', 'Ticket 7', 'Ticket 8', 'Ticket 9']);
    expect(await p.locator('.empty', { hasText: 'in the queue' }).textContent()).toBe('3 more tickets in the queue');
    // a pick keeps the row's own reason
    expect(await reasonOf(p, 4)).toContain('Ola Wit assigned it to you');
    // a wait keeps its reason; its due reminder shows only as the bell
    expect(await p.locator('.row[data-key="1"] .rmk').count()).toBe(1);
    // a long wait: its age in working days, stalled
    const wait = p.locator('.row[data-key="1"] .age');
    expect(await wait.textContent()).toBe('3 d');
    expect(await p.locator('.row[data-key="1"]').innerHTML()).toContain('Waiting for your move for 3 working days');
    expect(await wait.getAttribute('class')).toContain('stalled');
    expect(await reasonOf(p, 2)).toContain('Your comment: “tomorrow”');
    expect(await reasonOf(p, 3)).toContain('You often work on: Ops');
    expect(await p.locator('.row[data-key="3"]').innerHTML()).toContain('Priority: Normal');
    expect(await reasonOf(p, 5)).toContain('In the plan for 3 days, no change');
    expect(await p.locator('.row[data-key="5"] button[aria-label="Hand over…"]').count()).toBe(1);
    expect(await reasonOf(p, 6)).toContain('Due yesterday');
    await expect.poll(() => reasonOf(p, 7)).toContain('Reminder pushed 2 times');
    // due today wins over the carry-over, which stays among the notes
    expect(await reasonOf(p, 8)).toContain('Due today');
    expect(await p.locator('.row[data-key="8"]').innerHTML()).toContain('In the plan for 2 days, no change');
    await shot(p, 'queue-plan', { fullPage: true });
  });

  it('skips a picked row with undo that brings it back as picked, and picks a queue row with Mod+Enter', async () => {
    const without = dayPlan(entries.filter((e) => e.issueId !== 4));
    const p = await openQueue({
      answers: { ...answers, skip_plan: { until: localDay(1), plan: without }, unskip_plan: without, pick_plan: dayPlan(entries), unpick_plan: dayPlan(entries) },
    });
    await expect.poll(() => rows(p)).toContain('Ticket 4');
    await p.locator('.row[data-key="4"]').hover();
    await p.locator('.row[data-key="4"] .skip').click();
    await expect.poll(async () => (await callsOf(p, 'skip_plan')).map((c) => c.args)).toEqual([{ id: 4 }]);
    await expect.poll(() => p.locator('.list-toast').textContent()).toContain('Ticket hidden until tomorrow.');
    await p.locator('.list-toast button').click();
    await expect.poll(async () => (await callsOf(p, 'pick_plan')).map((c) => c.args)).toEqual([{ id: 4 }]);
    expect((await callsOf(p, 'unskip_plan')).map((c) => c.args)).toEqual([{ id: 4 }]);
    const order = (await calls(p)).map((c) => c.name).filter((n) => n === 'unskip_plan' || n === 'pick_plan');
    expect(order).toEqual(['unskip_plan', 'pick_plan']);

    // a ticket outside the plan: Mod+Enter picks it, undo unpicks it
    await p.locator('.row[data-key="9"] .row-hit').focus();
    await p.keyboard.press('Control+Enter');
    await expect.poll(async () => (await callsOf(p, 'pick_plan')).map((c) => c.args)).toEqual([{ id: 4 }, { id: 9 }]);
    await expect.poll(() => p.locator('.list-toast').textContent()).toContain("Added to today's plan.");
    await p.locator('.list-toast button').click();
    await expect.poll(async () => (await callsOf(p, 'unpick_plan')).map((c) => c.args)).toEqual([{ id: 9 }]);
  });

  it('names the weekday in the toast when the skip lasts beyond tomorrow', async () => {
    const p = await openQueue({ answers: { ...answers, skip_plan: { until: localDay(4), plan: dayPlan(entries) } } });
    await expect.poll(() => rows(p)).toContain('Ticket 1');
    await p.locator('.row[data-key="1"]').hover();
    await p.locator('.row[data-key="1"] .skip').click();
    const weekday = new Date(Date.now() + 4 * 86_400_000).toLocaleDateString('en-GB', { weekday: 'long' });
    await expect.poll(() => p.locator('.list-toast').textContent()).toContain(`Ticket hidden until ${weekday}.`);
  });

  it('folds until the next working day, hides while searching and shows nothing for a null plan', async () => {
    const p = await openQueue({ answers });
    const heading = p.locator('button.sec', { hasText: 'Plan for today' });
    await heading.click();
    expect(await heading.getAttribute('aria-expanded')).toBe('false');
    const stored = await p.evaluate(() => localStorage.getItem('planFolded'));
    expect(stored !== null && stored > localDay(0)).toBe(true);
    expect(await p.locator('.empty', { hasText: 'in the queue' }).count()).toBe(0);
    await heading.click();
    expect(await p.evaluate(() => localStorage.getItem('planFolded'))).toBe(null);
    await p.getByLabel('Search tickets').fill('Ticket');
    await expect.poll(() => heading.count()).toBe(0);
    await p.getByLabel('Search tickets').fill('');
    await expect.poll(() => heading.count()).toBe(1);
    await p.context().close();
    const off = await openQueue({ answers: { ...answers, get_plan: null } });
    await expect.poll(() => rows(off)).toContain('Ticket 9');
    expect(await off.locator('button.sec', { hasText: 'Plan for today' }).count()).toBe(0);
  });
});

describe('proposals line', () => {
  const proposal = (id: number, issueId: number, over: Record<string, unknown> = {}) => ({
    id,
    issueId,
    createdAt: at(20),
    source: 'agent',
    subject: `Ticket ${issueId}`,
    why: '',
    kind: 'estimate',
    hours: 2,
    current: null,
    ...over,
  });

  it('counts the proposals for now and the earliest day ahead, opens the companion and shows its failure', async () => {
    const ahead = localDay(1);
    const p = await openQueue({
      answers: {
        get_snapshot: snapshot({ items: [moveItem(1), moveItem(2)] }),
        proposals: [proposal(1, 1), proposal(2, 1), proposal(3, 9, { kind: 'logTime', hours: 1, spentOn: ahead, comment: '' })],
      },
      failures: { open_proposals: 'Could not open Brimwick. Is it installed?' },
    });
    const line = p.locator('.time-row.draft');
    await expect.poll(() => line.locator('span').textContent()).toBe('2 proposals from agents, 1 for tomorrow');
    expect(await p.locator('.row[data-key="1"] .pmark').count()).toBe(1);
    expect(await p.locator('.row[data-key="2"] .pmark').count()).toBe(0);
    await line.getByRole('button', { name: 'Open' }).click();
    await expect.poll(() => line.locator('span').textContent()).toBe('Could not open Brimwick. Is it installed?');
    expect((await callsOf(p, 'open_proposals')).map((c) => c.args)).toEqual([{ id: null }]);
  });

  it('shows only the day ahead when nothing is due now, and nothing without proposals', async () => {
    const p = await openQueue({
      answers: {
        get_snapshot: snapshot({ items: [moveItem(1)] }),
        proposals: [proposal(3, 9, { kind: 'logTime', hours: 1, spentOn: localDay(1), comment: '' }), proposal(4, 9, { kind: 'logTime', hours: 1, spentOn: localDay(1), comment: '' })],
      },
      locale: 'pl-PL',
    });
    await expect.poll(() => p.locator('.time-row.draft span').textContent()).toBe('2 propozycje na jutro');
    await setAnswer(p, 'proposals', []);
    await p.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect.poll(() => p.locator('.time-row.draft').count()).toBe(0);
  });
});

describe('a plan that holds every ticket of the user\'s move', () => {
  const items = [moveItem(1), moveItem(2), moveItem(3), item(4)];
  const plan = dayPlan([planEntry(1, 'wait', { days: 1 }), planEntry(2, 'wait', { days: 1 }), planEntry(3, 'wait', { days: 1 })]);
  const headings = (p: Page) => p.locator('.list .sec').evaluateAll((els) => els.map((el) => (el as HTMLElement).innerText.replace(/\s+/g, ' ').trim()));

  it.each([
    { lang: 'en', theme: 'light', headings: ['Plan for today 3', 'Everything else 1'] },
    { lang: 'en', theme: 'dark', headings: ['Plan for today 3', 'Everything else 1'] },
    { lang: 'pl', theme: 'light', headings: ['Plan na dziś 3', 'Cała reszta 1'] },
    { lang: 'pl', theme: 'dark', headings: ['Plan na dziś 3', 'Cała reszta 1'] },
  ])('leaves out the emptied Your-move section instead of an alarm with 0 ($lang, $theme)', async (c) => {
    const p = await openQueue({ storage: { lang: c.lang, theme: c.theme }, answers: { get_snapshot: snapshot({ items }), get_plan: plan } });
    await expect.poll(() => rows(p)).toEqual(['Ticket 1', 'Ticket 2', 'Ticket 3', 'Ticket 4']);
    expect(await headings(p)).toEqual(c.headings);
    expect(await p.locator('.list .count.move').count()).toBe(0);
    expect(await p.locator('.list .empty').count()).toBe(0);
    await shot(p, `queue-plan-holds-move-${c.lang}-${c.theme}`);
  });

  it('shows the section again, with its count, once the plan is folded', async () => {
    const p = await openQueue({ answers: { get_snapshot: snapshot({ items }), get_plan: plan } });
    await expect.poll(() => headings(p)).toEqual(['Plan for today 3', 'Everything else 1']);
    await p.locator('button.sec', { hasText: 'Plan for today' }).click();
    await expect.poll(() => headings(p)).toEqual(['Plan for today 3', 'Your move 3 Oldest first', 'Everything else 1']);
  });
});

describe('morning brief', () => {
  const wednesday = '2026-05-06T09:00:00';
  const sprint = { id: 7, name: 'Sprint 7', ends: '2026-05-08', issueIds: [1, 2, 3, 4, 5, 6, 7, 8] };

  it('names the day and the sprint that ends soon on the first popover of a working day', async () => {
    const p = await openQueue({
      fixedTime: wednesday,
      answers: { get_snapshot: snapshot({ items: [moveItem(1), moveItem(2)], sprint }), get_plan: dayPlan([planEntry(1, 'wait', { days: 1 })]) },
      storage: { planFolded: '2026-05-07' },
    });
    const heading = p.locator('button.sec', { hasText: 'Plan for today' });
    await expect.poll(() => heading.getAttribute('aria-expanded')).toBe('false');
    expect(await p.locator('.brief').count()).toBe(0);
    await emit(p, 'popover-shown', null);
    await expect.poll(() => p.locator('.brief-day').textContent()).toBe('Wednesday, 6 May');
    const line = p.locator('.brief-sprint');
    expect(await line.textContent()).toBe('Sprint ends on Friday: 8 open tickets of yours.');
    expect((await line.getAttribute('title'))?.split('\n')).toEqual([
      'Sprint 7, last workday Fri 8 May',
      '#1 Ticket 1',
      '#2 Ticket 2',
      '#3',
      '#4',
      '#5',
      '#6',
      'and 2 more tickets',
    ]);
    // the morning unfolds the plan
    await expect.poll(() => heading.getAttribute('aria-expanded')).toBe('true');
    expect(await p.evaluate(() => localStorage.getItem('planFolded'))).toBe(null);
    await shot(p, 'queue-plan-morning');
    await emit(p, 'popover-hidden', null);
    await expect.poll(() => p.locator('.brief').count()).toBe(0);
  });

  it('says the plan is empty with a hint once, and remembers that the hint was shown', async () => {
    const p = await openQueue({
      fixedTime: wednesday,
      answers: { get_snapshot: snapshot({ items: [moveItem(1)] }), get_plan: dayPlan([]) },
      locale: 'pl-PL',
    });
    await emit(p, 'popover-shown', null);
    await expect.poll(() => p.locator('.brief p').allTextContents()).toEqual([
      'Plan na dziś: nic nie czeka',
      'Tutaj pojawią się zgłoszenia czekające na Twój ruch, przypomnienia oraz terminy na dziś i na dwa następne dni robocze.',
    ]);
    await expect.poll(() => p.evaluate(() => localStorage.getItem('planHinted'))).toBe('1');
    expect(await p.locator('button.sec', { hasText: 'Plan na dziś' }).count()).toBe(0);
  });
});
