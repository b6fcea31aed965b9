// The day plan on fixed days, in the built page, against the fake native side: the working
// day after today around weekends and a mid-week holiday, the reason of every learned
// fill-up, and the norm and carry-over adjustments of a plan line.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { dayPlan, planEntry, queueItem } from '../items';
import { callsOf, emit, openPage, shot, snapshot, stored, useBrowser } from './harness';

useBrowser();

const minutesBefore = (time: string, minutes: number) => new Date(Date.parse(time) - minutes * 60_000).toISOString();
const moveItem = (id: number, time: string, over: Record<string, unknown> = {}) =>
  queueItem(id, minutesBefore(time, 600), {
    bucket: 'move',
    needsYou: { kind: 'assigned', actor: 'Ola Wit', actorId: 3, at: minutesBefore(time, 90), text: 'Ola Wit assigned it to you' },
    ...over,
  });

const skipLabel = (p: Page, id: number) => p.locator(`.row[data-key="${id}"] .row-act-slot span[hidden]`).textContent();
const reason = (p: Page, id: number) => p.locator(`.row[data-key="${id}"] .rsn`).first();

describe('the next working day', () => {
  // Corpus Christi 2026 falls on Thursday 4 June
  const holiday = '2026-06-04';
  const cases = [
    { name: 'an ordinary Tuesday', now: '2026-06-02T09:00:00', next: '2026-06-03', label: 'Hide from the plan until tomorrow', toast: 'Ticket hidden until tomorrow.' },
    { name: 'the Wednesday before the holiday', now: '2026-06-03T09:00:00', next: '2026-06-05', label: 'Hide from the plan until Friday', toast: 'Ticket hidden until Friday.' },
    { name: 'the holiday itself', now: '2026-06-04T09:00:00', next: '2026-06-05', label: 'Hide from the plan until tomorrow', toast: 'Ticket hidden until tomorrow.' },
    { name: 'the Friday after it', now: '2026-06-05T09:00:00', next: '2026-06-08', label: 'Hide from the plan until Monday', toast: 'Ticket hidden until Monday.' },
  ];

  it.each(cases)('names it for "Not today" and folds until it on $name', async ({ now, next, label, toast }) => {
    const today = dayPlan([planEntry(1, 'wait', { days: 1 })]);
    const p = await openPage({
      fixedTime: now,
      answers: {
        get_snapshot: snapshot({ items: [moveItem(1, now)], offDays: [holiday], state: { kind: 'ok', at: minutesBefore(now, 2) } }),
        get_plan: today,
        skip_plan: { until: next, plan: dayPlan([]) },
        up_for_grabs: [],
      },
    });
    await expect.poll(() => skipLabel(p, 1)).toBe(label);
    const heading = p.locator('button.sec', { hasText: 'Plan for today' });
    await heading.click();
    expect((await stored(p)).planFolded).toBe(next);
    await heading.click();
    await p.locator('.row[data-key="1"]').hover();
    await p.locator('.row[data-key="1"] .skip').click();
    await expect.poll(() => p.locator('.list-toast').textContent()).toContain(toast);
    expect((await callsOf(p, 'skip_plan')).map((c) => c.args)).toEqual([{ id: 1 }]);
  });

  it('says it in Polish on the Wednesday before the holiday', async () => {
    const now = '2026-06-03T09:00:00';
    const p = await openPage({
      fixedTime: now,
      locale: 'pl-PL',
      answers: {
        get_snapshot: snapshot({ items: [moveItem(1, now)], offDays: [holiday] }),
        get_plan: dayPlan([planEntry(1, 'wait', { days: 1 })]),
        skip_plan: { until: '2026-06-05', plan: dayPlan([]) },
        up_for_grabs: [],
      },
    });
    await expect.poll(() => skipLabel(p, 1)).toBe('Ukryj w planie do piątku');
    await p.locator('.row[data-key="1"]').hover();
    await p.locator('.row[data-key="1"] .skip').click();
    await expect.poll(() => p.locator('.list-toast').textContent()).toContain('Zgłoszenie ukryte do piątku.');
  });

  it('gives no morning brief on the holiday, and gives it the next day', async () => {
    const answers = {
      get_snapshot: snapshot({ items: [moveItem(1, '2026-06-04T09:00:00')], offDays: [holiday] }),
      get_plan: dayPlan([planEntry(1, 'wait', { days: 1 })]),
      up_for_grabs: [],
    };
    const off = await openPage({ fixedTime: '2026-06-04T09:00:00', answers });
    await expect.poll(() => off.locator('button.sec', { hasText: 'Plan for today' }).count()).toBe(1);
    await emit(off, 'popover-shown');
    // a brief shown later than this wait would not be seen
    await off.waitForTimeout(200);
    expect(await off.locator('.brief').count()).toBe(0);
    expect((await stored(off)).planMorning).toBeUndefined();
    const next = await openPage({ fixedTime: '2026-06-05T09:00:00', answers });
    await expect.poll(() => next.locator('button.sec', { hasText: 'Plan for today' }).count()).toBe(1);
    await emit(next, 'popover-shown');
    await expect.poll(() => next.locator('.brief-day').textContent()).toBe('Friday, 5 June');
  });
});

describe('plan lines', () => {
  // Wednesday 6 May 2026
  const now = '2026-05-06T10:00:00';
  const norm = { kind: 'upTo', status: 'Review', median: 2, slow: 3, samples: 8, now: 1 };

  const fills: { fill: Record<string, unknown>; days?: number; above?: boolean; line: string; age: string }[] = [
    { fill: { kind: 'time', on: '2026-05-05', hours: 1.5 }, days: 2, line: 'Your time: yesterday 1.5 h', age: '2 d' },
    { fill: { kind: 'opened', on: '2026-05-04' }, line: 'Opened on Monday', age: '' },
    { fill: { kind: 'priority', name: 'High' }, above: true, line: 'Priority: High', age: '' },
    { fill: { kind: 'status', name: 'Review', days: 4 }, days: 4, line: '4 days in Review', age: '' },
    { fill: { kind: 'project', name: 'Payments' }, line: 'You often work on: Payments', age: '' },
    { fill: { kind: 'weekday', day: 3, name: 'Payments' }, line: 'On Wednesdays you usually work on: Payments', age: '' },
    { fill: { kind: 'inStatus', name: 'Review' }, line: 'You often handle tickets in Review', age: '' },
    { fill: { kind: 'tracker', name: 'Bug' }, line: 'You often handle: Bug', age: '' },
  ];

  it('reads the reason of every kind of fill-up', async () => {
    const entries = fills.map((f, i) => planEntry(i + 1, 'fill', { fill: f.fill, days: f.days ?? 0, above: f.above }));
    const items = fills.map((_, i) => queueItem(i + 1, minutesBefore(now, 600), { priority: i === 2 ? 'High' : 'Normal' }));
    const p = await openPage({ fixedTime: now, answers: { get_snapshot: snapshot({ items }), get_plan: dayPlan(entries), up_for_grabs: [] } });
    await expect.poll(() => p.locator('.row .rsn').count()).toBe(fills.length);
    for (const [i, f] of fills.entries()) {
      const id = i + 1;
      expect(await reason(p, id).textContent()).toBe(f.line);
      expect(await reason(p, id).getAttribute('data-tip')).toBe(f.line);
      expect(await p.locator(`.row[data-key="${id}"] .age`).textContent()).toBe(f.age);
    }
    await shot(p, 'queue-plan-fills', { fullPage: true });
  });

  it('shows the usual pace as the line of a plain pick, and among the notes of a wait', async () => {
    const p = await openPage({
      fixedTime: now,
      answers: {
        get_snapshot: snapshot({ items: [queueItem(1, minutesBefore(now, 600), { norm, status: 'Review' }), moveItem(2, now, { norm })] }),
        get_plan: dayPlan([planEntry(1, 'picked', { tier: 0 }), planEntry(2, 'wait', { days: 1 })]),
        up_for_grabs: [],
      },
    });
    await expect.poll(() => reason(p, 1).textContent()).toBe('Review, usually up to 3 days');
    expect(await reason(p, 1).getAttribute('data-tip')).toBe('usually 2-3 days in Review in this project, now 1 day');
    expect(await p.locator('.row[data-key="2"]').innerHTML()).toContain('Usually up to 3 days: usually 2-3 days in Review in this project, now 1 day');
  });

  it('names the first day of a short carry-over, keeps it a note beside a reminder, and notes a due date ahead', async () => {
    const reminder = { issueId: 3, at: minutesBefore(now, 30), setAt: minutesBefore(now, 60 * 24), setIn: 'tray', subject: 'Ticket 3', project: 'Ops', notifiedAt: null, seenAt: null };
    const p = await openPage({
      fixedTime: now,
      answers: {
        get_snapshot: snapshot({ items: [moveItem(1, now), moveItem(2, now), moveItem(3, now), moveItem(4, now)] }),
        get_plan: dayPlan([
          planEntry(1, 'carried', { carried: 1, carriedFrom: '2026-05-05' }),
          planEntry(2, 'carried', { carried: 1, carriedFrom: '2026-05-04' }),
          planEntry(3, 'reminder', { carried: 2 }),
          planEntry(4, 'wait', { days: 1, due: '2026-05-07' }),
        ]),
        get_reminders: [reminder],
        get_habits: [],
        up_for_grabs: [],
      },
    });
    await expect.poll(() => reason(p, 1).textContent()).toBe('In the plan since yesterday, no change');
    expect(await reason(p, 1).getAttribute('data-tip')).toBe('First in your plan on Tue 5 May. No entry from you since.\nOla Wit assigned it to you');
    expect(await reason(p, 2).textContent()).toBe('In the plan since Monday, no change');
    // the carry-over offers a hand-over
    await reason(p, 1).click();
    await expect.poll(async () => (await callsOf(p, 'open_issue')).map((c) => c.args)).toEqual([{ id: 1 }]);
    await p.locator('.dhdr .back').click();
    await expect.poll(() => reason(p, 3).textContent()).toMatch(/^Reminder for /);
    expect(await reason(p, 3).getAttribute('data-tip')).toBe('In the plan for 2 days, no change');
    expect(await reason(p, 4).getAttribute('data-tip')).toContain('Due tomorrow');
  });
});
