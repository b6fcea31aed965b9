// The ticket's changes still waiting to be sent, at the foot of its detail, in the built page,
// against the fake native side: what each does and why it waits, send anyway and discard.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { queueItem, updateOptions, waitingChange } from '../items';
import { at, callsOf, emit, openPage, setAnswer, shot, snapshot, useBrowser, type Setup } from './harness';

useBrowser();

const ticket = queueItem(42, at(30), {
  subject: 'Importer drops the last row',
  project: 'Payments',
  status: 'In Progress',
  bucket: 'move',
  estimatedHours: 2,
  needsYou: { kind: 'assigned', actor: 'Ola Wit', actorId: 3, at: at(90), text: 'Ola Wit assigned it to you' },
});

const detail = (over: Record<string, unknown> = {}) => ({
  item: { ...ticket, ...over },
  descriptionHtml: '<p>The last row of every file is lost.</p>',
  comments: [{ id: 11, author: 'Ola Wit', at: at(100), mine: false, html: '<p>Can you look at it today?</p>' }],
  url: '',
  attachments: [],
  children: [],
});

const options = updateOptions({
  statuses: [
    { id: 2, name: 'In Progress' },
    { id: 3, name: 'Resolved' },
  ],
  members: [{ id: 1, name: 'Anna Nowak' }],
  suggested: [],
});

const change = (id: number, over: Record<string, unknown> = {}) => waitingChange(id, { issueId: 42, subject: ticket.subject, ...over });

const outbox = [
  change(1, { text: '<p>Fixed in <b>the</b> parser</p>', hours: 0.5 }),
  change(2, { issueId: 43, subject: 'Another ticket', parts: [{ field: 'status', value: 'Resolved' }] }),
  change(3, { parts: [{ field: 'status', value: 'Resolved' }, { field: 'due', value: '' }], held: { kind: 'refused', message: 'Status is not valid' } }),
  change(4, { parts: [{ field: 'assignee', value: 'Ewa Lis' }], held: { kind: 'unsure' } }),
];

const answers = (over: Record<string, unknown> = {}) => ({
  get_snapshot: snapshot({ items: [ticket, queueItem(43, at(30), { bucket: 'move' })] }),
  open_issue: detail(),
  update_options: options,
  reactions: [],
  get_habits: [],
  proposals: [],
  up_for_grabs: [],
  outbox: [],
  send_waiting: null,
  discard_waiting: null,
  ...over,
});

async function openTicket(setup: Setup): Promise<Page> {
  const p = await openPage(setup);
  await p.locator('.row[data-key="42"] .row-hit').click();
  await p.locator('.dbody h1.title').waitFor();
  return p;
}

const section = (p: Page, title = 'Waiting to be sent') => p.locator('.dbody > .block', { has: p.locator('.bt', { hasText: title }) });

describe('waiting changes in the detail', () => {
  it("lists only this ticket's changes, last in the body and without ticket titles, with send anyway and discard", async () => {
    const p = await openTicket({ answers: answers({ outbox }) });
    const waiting = section(p);
    await expect.poll(() => waiting.locator('.waiting-row').count()).toBe(3);
    expect(await p.locator('.dbody > *').last().textContent()).toContain('Waiting to be sent');
    expect(await waiting.locator('.waiting-t').count()).toBe(0);
    expect(await waiting.locator('.waiting-what').allTextContents()).toEqual([
      'Comment: Fixed in the parser · 0.5 h',
      'Status: Resolved · Due: None',
      'Assignee: Ewa Lis',
    ]);
    expect(await waiting.locator('.waiting-why').allTextContents()).toEqual([
      'Waits for the connection',
      'Status is not valid',
      'It may have reached Redmine already. Check the ticket before sending again.',
    ]);
    const buttons = (n: number) => waiting.locator('.waiting-row').nth(n).locator('.waiting-foot button').allTextContents();
    expect(await buttons(0)).toEqual(['Discard change']);
    expect(await buttons(1)).toEqual(['Send anyway', 'Discard change']);
    await waiting.scrollIntoViewIfNeeded();
    await shot(p, 'detail-waiting');

    await waiting.locator('.waiting-row').nth(1).getByRole('button', { name: 'Send anyway' }).click();
    await waiting.locator('.waiting-row').nth(0).getByRole('button', { name: 'Discard change' }).click();
    expect((await callsOf(p, 'send_waiting')).map((c) => c.args)).toEqual([{ id: 3, queuedAt: outbox[2]?.queuedAt }]);
    expect((await callsOf(p, 'discard_waiting')).map((c) => c.args)).toEqual([{ id: 1, queuedAt: outbox[0]?.queuedAt }]);
    // nothing moves until the outbox says so
    expect(await waiting.locator('.waiting-row').count()).toBe(3);
    await setAnswer(p, 'outbox', [outbox[1], outbox[3]]);
    await emit(p, 'outbox-changed');
    await expect.poll(() => waiting.locator('.waiting-what').allTextContents()).toEqual(['Assignee: Ewa Lis']);
    // the last change of this ticket gone: no section, though another ticket still waits
    await setAnswer(p, 'outbox', [outbox[1]]);
    await emit(p, 'outbox-changed');
    await expect.poll(() => section(p).count()).toBe(0);
  });

  it('says a time entry whose logging cannot be checked is held for that reason and may be logged twice if sent again', async () => {
    const held = change(5, { hours: 1, held: { kind: 'unsure', unreadable: true } });
    const p = await openTicket({ answers: answers({ outbox: [held] }) });
    await expect
      .poll(() => section(p).locator('.waiting-why').allTextContents())
      .toEqual([
        'The time may already be logged, but it could not be checked: Redmine does not show you logged time. Sending it again may log it twice.',
      ]);
    await section(p).scrollIntoViewIfNeeded();
    await shot(p, 'detail-waiting-unreadable');
  });

  it('says which fields the server left as they were, as a one-field save says it', async () => {
    const held = change(6, {
      parts: [{ field: 'status', value: 'Resolved' }],
      held: { kind: 'refused', message: 'not changed by the server: status', kept: ['status'] },
    });
    const p = await openTicket({ answers: answers({ outbox: [held] }) });
    await expect.poll(() => section(p).locator('.waiting-why').allTextContents()).toEqual(['Redmine did not change the status.']);
    expect(await section(p).locator('.waiting-foot button').allTextContents()).toEqual(['Send anyway', 'Discard change']);
    await section(p).scrollIntoViewIfNeeded();
    await shot(p, 'detail-waiting-kept');
    const pl = await openTicket({ answers: answers({ outbox: [held] }), storage: { lang: 'pl' } });
    await expect
      .poll(() => section(pl, 'Czeka na wysłanie').locator('.waiting-why').allTextContents())
      .toEqual(['Nie udało się zmienić statusu w Redmine.']);
  });

  it.each([
    { lang: 'en', theme: 'light', title: 'Waiting to be sent', sent: 'The comment was sent; only the rest waits.', why: 'Redmine did not change the status.' },
    { lang: 'en', theme: 'dark', title: 'Waiting to be sent', sent: 'The comment was sent; only the rest waits.', why: 'Redmine did not change the status.' },
    { lang: 'pl', theme: 'light', title: 'Czeka na wysłanie', sent: 'Komentarz wysłano; czeka tylko reszta.', why: 'Nie udało się zmienić statusu w Redmine.' },
    { lang: 'pl', theme: 'dark', title: 'Czeka na wysłanie', sent: 'Komentarz wysłano; czeka tylko reszta.', why: 'Nie udało się zmienić statusu w Redmine.' },
  ])('lists only what still waits of a change whose comment was sent, and says it was sent: $lang $theme', async (c) => {
    // the comment landed, the server kept the status: the outbox holds the rest and no text
    const rest = change(8, {
      parts: [{ field: 'status', value: 'Resolved' }],
      hours: 1,
      commentSent: true,
      held: { kind: 'refused', message: 'not changed by the server: status', kept: ['status'] },
    });
    const p = await openTicket({ answers: answers({ outbox: [rest] }), storage: { lang: c.lang, theme: c.theme } });
    const waiting = section(p, c.title);
    await expect.poll(() => waiting.locator('.waiting-what').allTextContents()).toEqual(['Status: Resolved · 1 h']);
    expect(await waiting.locator('.waiting-sent').allTextContents()).toEqual([c.sent]);
    expect(await waiting.locator('.waiting-why').allTextContents()).toEqual([c.why]);
    // the words sit between what waits and why, in the row's own quiet type
    const row = waiting.locator('.waiting-row');
    const box = async (s: string) => (await row.locator(s).boundingBox())!;
    const [what, sent, why] = [await box('.waiting-what'), await box('.waiting-sent'), await box('.waiting-why')];
    expect(sent.y).toBeGreaterThanOrEqual(what.y + what.height - 1);
    expect(why.y).toBeGreaterThanOrEqual(sent.y + sent.height - 1);
    const colour = (s: string) => row.locator(s).evaluate((el) => getComputedStyle(el).color);
    expect(await colour('.waiting-sent')).toBe(await colour('.waiting-what'));
    await waiting.scrollIntoViewIfNeeded();
    await shot(p, `detail-waiting-comment-sent-${c.lang}-${c.theme}`);
  });

  it('says the same in Polish, in the dark theme', async () => {
    const held = change(5, { hours: 1, held: { kind: 'unsure', unreadable: true } });
    const pl = await openTicket({ answers: answers({ outbox: [held] }), storage: { lang: 'pl', theme: 'dark' } });
    await expect
      .poll(() => section(pl, 'Czeka na wysłanie').locator('.waiting-why').allTextContents())
      .toEqual([
        'Czas pracy mógł już zostać zapisany, ale nie dało się tego sprawdzić: Redmine nie pokazuje Ci zapisanego czasu. Ponowne wysłanie może go zapisać dwa razy.',
      ]);
    // the long reason keeps the row's width; its actions sit under it, in the same order
    const foot = section(pl, 'Czeka na wysłanie').locator('.waiting-foot');
    const box = async (selector: string) => (await foot.locator(selector).first().boundingBox())!;
    const [whole, why, send] = await Promise.all([foot.boundingBox(), box('.waiting-why'), box('button')]);
    expect(why.width).toBeGreaterThan(0.9 * whole!.width);
    expect(send.y).toBeGreaterThanOrEqual(why.y + why.height - 1);
    expect(await foot.getByRole('button').allTextContents()).toEqual(['Wyślij mimo to', 'Odrzuć zmianę']);
    await section(pl, 'Czeka na wysłanie').scrollIntoViewIfNeeded();
    await shot(pl, 'detail-waiting-unreadable-pl-dark');
  });

  it('keeps the list when send anyway or discard fails', async () => {
    const p = await openTicket({
      answers: answers({ outbox: [outbox[2]] }),
      failures: { send_waiting: 'The outbox file cannot be written', discard_waiting: 'The outbox file cannot be written' },
    });
    const waiting = section(p);
    await waiting.getByRole('button', { name: 'Send anyway' }).click();
    await waiting.getByRole('button', { name: 'Discard change' }).click();
    await expect.poll(async () => (await callsOf(p, 'discard_waiting')).length).toBe(1);
    expect(await waiting.locator('.waiting-row').count()).toBe(1);
    expect(await p.locator('.pop > .error').count()).toBe(0);
  });

  it('shows a field save that could not reach the server under "Waiting to be sent"', async () => {
    const p = await openTicket({ answers: answers({ update_ticket: { detail: detail({ estimatedHours: 3 }), timeError: null, queued: true } }) });
    expect(await section(p).count()).toBe(0);
    await p.locator('.fpick[aria-label="Estimate: 2 h"]').click();
    await p.getByLabel('Estimate', { exact: true }).fill('3');
    await p.getByLabel('Estimate', { exact: true }).press('Enter');
    await expect.poll(() => p.locator('.fpick[aria-label="Estimate: 3 h"]').count()).toBe(1);
    // the native side queued it and says so
    await setAnswer(p, 'outbox', [change(7, { parts: [{ field: 'estimate', value: '3' }] })]);
    await emit(p, 'outbox-changed');
    await expect.poll(() => section(p).locator('.waiting-what').allTextContents()).toEqual(['Estimate: 3']);
    expect(await section(p).locator('.waiting-why').textContent()).toBe('Waits for the connection');
    expect(await p.locator('.hint').count()).toBe(0);
  });

  it('sits at the foot of the body with the proposal lines at its top', async () => {
    const proposals = [
      { id: 5, issueId: 42, createdAt: at(20), source: 'Planner', subject: ticket.subject, why: '', kind: 'logTime', hours: 1.5, spentOn: '2026-05-05', comment: 'Parser fix' },
      { id: 6, issueId: 42, createdAt: at(40), source: 'Planner', subject: ticket.subject, why: '', kind: 'handOff', assignee: 'Ewa Lis', status: 'Review' },
      { id: 4, issueId: 42, createdAt: at(60), source: 'Planner', subject: ticket.subject, why: '', kind: 'comment' },
    ];
    const p = await openTicket({ answers: answers({ outbox: [outbox[0], outbox[2]], proposals }), viewport: { height: 1150 } });
    await expect.poll(() => p.locator('.pline').count()).toBe(2);
    await expect.poll(() => section(p).locator('.waiting-row').count()).toBe(2);
    const body = await p.locator('.dbody > *').evaluateAll((els) => els.map((el) => el.className));
    expect(body[0]).toBe('plines');
    expect(body.at(-1)).toBe('block');
    await shot(p, 'detail-proposals-waiting');
  });

  it('reads the section in Polish', async () => {
    const p = await openTicket({ answers: answers({ outbox: [outbox[0], outbox[2]] }), locale: 'pl-PL' });
    const waiting = section(p, 'Czeka na wysłanie');
    await expect.poll(() => waiting.locator('.waiting-what').allTextContents()).toEqual(['Komentarz: Fixed in the parser · 0,5 h', 'Status: Resolved · Termin: Brak']);
    expect(await waiting.locator('.waiting-foot button').allTextContents()).toEqual(['Odrzuć zmianę', 'Wyślij mimo to', 'Odrzuć zmianę']);
  });
});
