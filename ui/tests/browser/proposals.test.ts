// The companion's proposals at the top of a ticket's detail, in the built page, against the
// fake native side: each kind as text with its icon, the newest two, and opening one.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { queueItem } from '../items';
import { callsOf, openPage, setAnswer, setFailure, shot, snapshot as baseSnapshot, useBrowser, type Setup } from './harness';

useBrowser();

// a Wednesday morning, so day words are fixed
const now = '2026-05-06T10:00:00';
const minutesBefore = (minutes: number) => new Date(Date.parse(now) - minutes * 60_000).toISOString();

const ticket = queueItem(42, minutesBefore(30), {
  subject: 'Importer drops the last row',
  project: 'Payments',
  bucket: 'move',
  needsYou: { kind: 'assigned', actor: 'Ola Wit', actorId: 3, at: minutesBefore(90), text: 'Ola Wit assigned it to you' },
});

const snapshot = baseSnapshot({ state: { kind: 'ok', at: minutesBefore(2) }, items: [ticket, queueItem(43, minutesBefore(30), { bucket: 'move' })] });

const detail = { item: ticket, descriptionHtml: '<p>The last row of every file is lost.</p>', comments: [], url: '', attachments: [], children: [] };

const proposal = (id: number, act: Record<string, unknown>, over: Record<string, unknown> = {}) => ({
  id,
  issueId: 42,
  createdAt: minutesBefore(20),
  source: 'Planner',
  subject: ticket.subject,
  why: '',
  ...act,
  ...over,
});

const answers = (over: Record<string, unknown> = {}) => ({
  get_snapshot: snapshot,
  open_issue: detail,
  reactions: [],
  get_habits: [],
  proposals: [],
  open_proposals: null,
  up_for_grabs: [],
  ...over,
});

async function openTicket(setup: Setup): Promise<Page> {
  const p = await openPage({ fixedTime: now, ...setup });
  await p.locator('.row[data-key="42"] .row-hit').click();
  await p.locator('.dbody .kicker').waitFor();
  return p;
}

const clearFailure = (p: Page, name: string) =>
  p.evaluate((n) => delete (window as unknown as { __fake: { failures: Record<string, unknown> } }).__fake.failures[n], name);
const lineTexts = (p: Page) => p.locator('.pline .ptext').allTextContents();

describe('proposal lines in the detail', () => {
  // every kind the companion may leave, with its English line and the drawn icon's size
  const kinds: { act: Record<string, unknown>; text: string; icon: number }[] = [
    { act: { kind: 'logTime', hours: 1.5, spentOn: '2026-05-05', comment: 'Review of the importer' }, text: 'Log 1.5 h, yesterday: Review of the importer', icon: 16 },
    { act: { kind: 'logTime', hours: 2, spentOn: '2026-05-06', comment: '' }, text: 'Log 2 h, today', icon: 16 },
    { act: { kind: 'estimate', hours: 4, current: 2.5 }, text: 'Estimate 4 h (now 2.5 h)', icon: 16 },
    { act: { kind: 'estimate', hours: 3, current: null }, text: 'Estimate 3 h (now none)', icon: 16 },
    { act: { kind: 'points', points: 3, current: null }, text: 'Story points: 3', icon: 16 },
    { act: { kind: 'points', points: 5, current: 2 }, text: 'Story points: 5 (now 2)', icon: 16 },
    { act: { kind: 'handOff', assignee: 'Ewa Lis', status: 'Review' }, text: 'Hand off to Ewa Lis, status Review', icon: 16 },
    { act: { kind: 'handOff', assignee: 'Ewa Lis' }, text: 'Hand off to Ewa Lis', icon: 16 },
    { act: { kind: 'comment' }, text: 'Comment draft', icon: 14 },
    { act: { kind: 'nudge', person: 'Piotr Zieliński' }, text: 'Nudge Piotr Zieliński', icon: 14 },
    { act: { kind: 'reminder', at: '2026-05-07T09:30:00+02:00' }, text: 'Remind me: tomorrow 9:30', icon: 16 },
    { act: { kind: 'note', text: '  Check the CSV tail\nand the second line' }, text: 'Note: Check the CSV tail', icon: 16 },
    { act: { kind: 'newIssue', title: 'Split the importer' }, text: 'New ticket: Split the importer', icon: 16 },
    { act: { kind: 'set', field: 'due', value: '2026-05-20', current: null }, text: 'Due: 20 May', icon: 16 },
    { act: { kind: 'set', field: 'sprint', value: 4, label: 'Sprint 13', current: 3, currentLabel: 'Sprint 12' }, text: 'Sprint: Sprint 13 (now Sprint 12)', icon: 16 },
    { act: { kind: 'set', field: 'priority', value: 3, label: 'High', current: 2, currentLabel: 'Normal' }, text: 'Priority: High (now Normal)', icon: 16 },
    { act: { kind: 'set', field: 'parent', value: 7, current: null }, text: 'Parent task: 7', icon: 16 },
    { act: { kind: 'set', field: 'status', value: 5, label: 'Resolved', current: 2, currentLabel: 'In Progress' }, text: 'Status: Resolved (now In Progress)', icon: 16 },
    { act: { kind: 'set', field: 'due', value: null, current: '2026-05-08' }, text: 'Due: None (now 8 May)', icon: 16 },
  ];

  it('reads each kind of proposal as text with its source and age, and draws its icon', async () => {
    const p = await openTicket({ answers: answers() });
    // two at a time, as the detail shows them; each reopening asks for the proposals again
    for (let i = 0; i < kinds.length; i += 2) {
      const pair = kinds.slice(i, i + 2);
      const list = pair.map((k, j) => proposal(100 - i - j, k.act));
      await setAnswer(p, 'proposals', list);
      await p.locator('.dhdr .back').click();
      await p.locator('.row[data-key="42"] .row-hit').click();
      await expect.poll(() => p.locator('.pline .ptitle').allTextContents()).toEqual(pair.map((k) => k.text));
      expect(await p.locator('.pline .pmeta').allTextContents()).toEqual(pair.map(() => 'Planner, 20 min ago'));
      expect(await p.locator('.pline > svg').evaluateAll((svgs) => svgs.map((s) => Number(s.getAttribute('width'))))).toEqual(pair.map((k) => k.icon));
    }
  });

  it('shows the two newest of this ticket first, counts the rest, and says when one was revised', async () => {
    const list = [
      proposal(3, { kind: 'comment' }),
      proposal(9, { kind: 'nudge', person: 'Ola Wit' }, { revisedAt: minutesBefore(5) }),
      proposal(5, { kind: 'estimate', hours: 2, current: null }),
      proposal(7, { kind: 'points', points: 8, current: null }),
      proposal(11, { kind: 'comment' }, { issueId: 43 }),
    ];
    const p = await openTicket({ answers: answers({ proposals: list }) });
    await expect.poll(() => lineTexts(p)).toEqual(['Nudge Ola Wit Planner, revised by the agent 5 min ago', 'Story points: 8 Planner, 20 min ago']);
    expect(await p.locator('.pmore').textContent()).toBe('and 2 more');
    // the lines lead the body, before the ticket's title
    expect(await p.locator('.dbody > *').first().getAttribute('class')).toBe('plines');
    await shot(p, 'detail-proposals');
  });

  it('opens a proposal in the companion, shows a failure in place of its text until an open succeeds', async () => {
    const list = [proposal(2, { kind: 'comment' }), proposal(1, { kind: 'nudge', person: 'Ola Wit' })];
    const p = await openTicket({ answers: answers({ proposals: list }), failures: { open_proposals: 'Could not open Brimwick. Is it installed?' } });
    const first = p.locator('.pline').nth(0);
    await first.getByRole('button', { name: 'Open in Brimwick' }).click();
    await expect.poll(() => first.locator('.ptext').textContent()).toBe('Could not open Brimwick. Is it installed?');
    // the other line keeps its text
    expect(await p.locator('.pline').nth(1).locator('.ptext').textContent()).toBe('Nudge Ola Wit Planner, 20 min ago');
    await clearFailure(p, 'open_proposals');
    await first.getByRole('button', { name: 'Open in Brimwick' }).click();
    await expect.poll(() => first.locator('.ptext').textContent()).toBe('Comment draft Planner, 20 min ago');
    await p.locator('.pline').nth(1).getByRole('button', { name: 'Open in Brimwick' }).click();
    await expect.poll(async () => (await callsOf(p, 'open_proposals')).map((c) => c.args)).toEqual([{ id: 2 }, { id: 2 }, { id: 1 }]);
  });

  it('reads the lines and the button in Polish', async () => {
    const list = [1, 2, 3].map((id) => proposal(id, { kind: 'logTime', hours: 0.5, spentOn: '2026-05-05', comment: '' }));
    const p = await openTicket({ answers: answers({ proposals: list }), locale: 'pl-PL' });
    await expect.poll(() => p.locator('.pline .ptitle').allTextContents()).toEqual(['Zaloguj 0,5 h, wczoraj', 'Zaloguj 0,5 h, wczoraj']);
    expect(await p.locator('.pline button').allTextContents()).toEqual(['Otwórz w Brimwick', 'Otwórz w Brimwick']);
    expect(await p.locator('.pmore').textContent()).toBe('i 1 więcej');
  });

  it('shows no lines without proposals for this ticket, and none when the list cannot be read', async () => {
    const p = await openTicket({ answers: answers({ proposals: [proposal(1, { kind: 'comment' }, { issueId: 43 })] }) });
    await p.locator('.dbody h1.title').waitFor();
    expect(await p.locator('.plines').count()).toBe(0);
    await setFailure(p, 'proposals', 'unreadable');
    await p.locator('.dhdr .back').click();
    await p.locator('.row[data-key="42"] .row-hit').click();
    await p.locator('.dbody h1.title').waitFor();
    expect(await p.locator('.plines').count()).toBe(0);
    expect(await p.locator('.pop > .error').count()).toBe(0);
  });
});
