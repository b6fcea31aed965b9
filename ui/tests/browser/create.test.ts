// The new-ticket form in the built page, in Debian's chromium, against the fake native side:
// when Create is allowed, an unsure creation retried as a check, a retry after edits that finds
// the first version instead of making a second ticket, and the kept draft.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { at, callsOf, emit, openPage, settle, shot, snapshot, useBrowser } from './harness';
import type { NewTicket } from '../../shell/contract';

useBrowser();

const payments = {
  id: 3,
  name: 'Payments',
  identifier: 'pay ments',
  trackers: [
    { id: 1, name: 'Bug', fields: ['description', 'assigned_to_id'] },
    { id: 2, name: 'Support', fields: ['assigned_to_id'] },
  ],
  members: [
    { id: 1, name: 'Anna Nowak' },
    { id: 4, name: 'Piotr Zieliński' },
  ],
};
const apps = { id: 5, name: 'Apps', identifier: 'apps', trackers: [{ id: 7, name: 'Task', fields: ['description'] }], members: [{ id: 4, name: 'Piotr Zieliński' }] };
const projects = [
  { id: 5, name: 'Apps' },
  { id: 3, name: 'Payments' },
  { id: 9, name: 'Archive' },
];

interface Setup {
  storage?: Record<string, string>;
  /** the project the form shows once its options arrive */
  project?: string;
  lang?: 'en' | 'pl';
}

async function openForm(setup: Setup = {}): Promise<Page> {
  const answers = {
    get_snapshot: snapshot({ state: { kind: 'ok', at: at(0) } }),
    up_for_grabs: [],
    set_updating: null,
    remove_file: null,
    refresh: null,
    open_external: null,
    discard_new_ticket: null,
    add_pasted_file: { id: 12, name: 'image_20260101120000.png', size: 4 },
  };
  // options by project (an unknown one cannot be loaded); a creation waits for the test to settle it
  const options = (p: Page) =>
    p.addInitScript(
      ({ byId, list }: { byId: Record<string, unknown>; list: unknown[] }) => {
        type Message = { name: string; args: Record<string, unknown> };
        const w = window as unknown as {
          webkit: { messageHandlers: { bridge: { postMessage: (m: Message) => Promise<unknown> } } };
          __fake: { calls: Message[] };
        };
        const handler = w.webkit.messageHandlers.bridge;
        const inner = handler.postMessage.bind(handler);
        handler.postMessage = (message) => {
          if (message.name !== 'new_ticket_options') return inner(message);
          w.__fake.calls.push(JSON.parse(JSON.stringify(message)) as Message);
          const asked = message.args.projectId as number | null;
          const project = asked === null ? byId['3'] : (byId[String(asked)] ?? null);
          return Promise.resolve({ projects: list, project, failedProject: project === null ? asked : null });
        };
      },
      { byId: { '3': payments, '5': apps }, list: projects },
    );
  const p = await openPage({ answers, storage: setup.storage, lang: setup.lang, settle: 'create_ticket', init: options });
  await p.getByRole('button', { name: setup.lang === 'pl' ? 'Nowe zgłoszenie' : 'New ticket' }).click();
  await form(p).waitFor();
  await p.locator('.field-pick .n', { hasText: setup.project ?? 'Payments' }).waitFor();
  return p;
}

const form = (p: Page) => p.locator('.new-ticket');
const primary = (p: Page) => form(p).locator('.actions .btn.pri');
const titleField = (p: Page) => form(p).getByRole('textbox', { name: 'Title' });
const descriptionField = (p: Page) => form(p).getByRole('textbox', { name: 'Description' });
const stored = (p: Page, key: string) => p.evaluate((k) => localStorage.getItem(k), key);
const storedDraft = async (p: Page) => JSON.parse((await stored(p, 'new-ticket-draft')) ?? 'null') as Record<string, unknown> | null;
const since = '2026-12-17T12:00:00+01:00';
const unsure = JSON.stringify({ kind: 'unsure', message: 'no answer', since });
const draftKey = /^[0-9a-f]{32}$/;

describe('new-ticket form', () => {
  it('takes the project the native side chose, assigns the user and allows Create only with a title and a type', async () => {
    const p = await openForm();
    expect((await callsOf(p, 'new_ticket_options')).map((c) => c.args)).toEqual([{ projectId: null }]);
    expect((await callsOf(p, 'set_updating')).map((c) => c.args)).toEqual([{ on: true }]);
    await expect.poll(() => form(p).locator('.who').getAttribute('aria-label')).toBe('Assign to Anna Nowak');
    expect(await form(p).locator('.field-pick .h').textContent()).toBe('Bug');
    for (const [text, ok] of [['', false], ['   ', false], ['Refunds fail', true]] as const) {
      await titleField(p).fill(text);
      expect(await primary(p).isDisabled(), JSON.stringify(text)).toBe(!ok);
    }
    await descriptionField(p).fill('Card refunds answer 500 since the morning.');
    await shot(p, 'new-ticket');
    // a title is cut at 255 characters
    await titleField(p).fill('x'.repeat(300));
    expect((await titleField(p).inputValue()).length).toBe(255);
    // a type without a description field hides it, and the ticket carries no description
    await form(p).getByRole('button', { name: /Change type/ }).click();
    await p.getByRole('option', { name: 'Support' }).click();
    expect(await descriptionField(p).count()).toBe(0);
    await titleField(p).fill('Refunds fail');
    await primary(p).click();
    const [sent] = await callsOf(p, 'create_ticket');
    // the draft and its key are stored before the creation goes out
    const key = (await storedDraft(p))?.key;
    expect(key).toMatch(draftKey);
    expect(sent?.args).toEqual({
      ticket: { projectId: 3, trackerId: 2, subject: 'Refunds fail', description: null, assigneeId: 1, files: [], check: null, draft: key },
    });
    // nothing can change while it runs
    expect(await titleField(p).isDisabled()).toBe(true);
    expect(await form(p).locator('.back').isDisabled()).toBe(true);
    await settle(p, true, { id: 81, found: false });
    await expect.poll(() => primary(p).textContent()).toBe('Created #81');
    expect(await stored(p, 'new-ticket-project')).toBe('3');
    expect(JSON.parse((await stored(p, 'new-ticket-tracker')) ?? '{}')).toEqual({ '3': 2 });
    // back to the queue after a second, asking for a refresh
    await form(p).waitFor({ state: 'detached' });
    expect((await callsOf(p, 'refresh')).length).toBe(1);
    expect(await stored(p, 'new-ticket-draft')).toBeNull();
    expect((await callsOf(p, 'set_updating')).map((c) => c.args)).toEqual([{ on: true }, { on: false }]);
  });

  it('keeps Create disabled for a project that cannot be loaded until another is picked', async () => {
    const p = await openForm({ storage: { 'new-ticket-project': '9' }, project: 'Archive' });
    expect((await callsOf(p, 'new_ticket_options')).map((c) => c.args)).toEqual([{ projectId: 9 }]);
    await form(p).locator('.hint', { hasText: "Can't load this project. Pick another one." }).waitFor();
    expect(await form(p).locator('.field-pick .n').textContent()).toBe('Archive');
    await titleField(p).fill('Refunds fail');
    expect(await primary(p).isDisabled()).toBe(true);
    // another project: one type, so no "Change type"; the user is no member there, so nobody
    await form(p).locator('.field-pick .fpick').click();
    expect(await p.getByRole('option').allTextContents()).toEqual(['Apps', 'Archive', 'Payments']);
    await p.getByRole('option', { name: 'Apps' }).click();
    await expect.poll(() => primary(p).isDisabled()).toBe(false);
    expect(await form(p).getByRole('button', { name: /Change type/ }).count()).toBe(0);
    expect(await form(p).locator('.hint', { hasText: "Can't load" }).count()).toBe(0);
  });

  it('turns an unsure creation into "Check and create", which sends the earlier attempt and creates once', async () => {
    const p = await openForm();
    await titleField(p).fill('  Refunds fail  ');
    await descriptionField(p).fill('Card refunds answer 500.');
    await primary(p).click();
    await settle(p, false, unsure);
    await form(p).locator('.banner', { hasText: 'Redmine did not answer, and none of your new tickets has this title. Try again.' }).waitFor();
    expect(await primary(p).textContent()).toBe('Check and create');
    const check = { since, projectId: 3, subject: 'Refunds fail', description: 'Card refunds answer 500.' };
    expect(await storedDraft(p)).toEqual({ key: expect.stringMatching(draftKey), projectId: 3, subject: '  Refunds fail  ', description: 'Card refunds answer 500.', assigneeId: 1, check, found: null, candidate: null });
    // the focus goes back to the title
    expect(await p.evaluate(() => document.activeElement?.id)).toBe('new-ticket-title');
    await primary(p).click();
    expect(await primary(p).textContent()).toBe('Checking');
    await emit(p, 'create-checking');
    const sent = await callsOf(p, 'create_ticket');
    expect(sent.length).toBe(2);
    expect((sent[1]?.args.ticket as { check: unknown }).check).toEqual(check);
    // the check found the first attempt and nothing was edited since: that is the created ticket
    await settle(p, true, { id: 77, found: true });
    await expect.poll(() => primary(p).textContent()).toBe('Created #77');
    await form(p).waitFor({ state: 'detached' });
    expect(await stored(p, 'new-ticket-draft')).toBeNull();
    expect((await callsOf(p, 'create_ticket')).length).toBe(2);
  });

  it('after edits, a retry that finds the first version offers it instead of making a second ticket', async () => {
    const p = await openForm();
    await titleField(p).fill('Refunds fail');
    await primary(p).click();
    await settle(p, false, unsure);
    await expect.poll(() => primary(p).textContent()).toBe('Check and create');
    await titleField(p).fill('Refunds fail for cards');
    await titleField(p).press('Enter');
    await settle(p, true, { id: 77, found: true });
    await form(p).locator('.aside', { hasText: 'The first version is in Redmine as #77. Later changes were not sent.' }).waitFor();
    expect(await primary(p).textContent()).toBe('Open #77');
    expect(await form(p).getByRole('button', { name: 'Create as new' }).isDisabled()).toBe(false);
    expect(await storedDraft(p)).toMatchObject({ subject: 'Refunds fail for cards', check: null, found: 77 });
    // the found state survives closing the form
    await form(p).locator('.back').click();
    await form(p).waitFor({ state: 'detached' });
    await p.getByRole('button', { name: 'New ticket' }).click();
    await form(p).locator('.aside', { hasText: '#77' }).waitFor();
    expect(await form(p).getByRole('button', { name: 'Discard draft' }).count()).toBe(1);
    // creating as new is an ordinary creation, without the check, of a draft of its own: the
    // native side answers the first draft's key with #77 again
    await form(p).getByRole('button', { name: 'Create as new' }).click();
    const sent = await callsOf(p, 'create_ticket');
    expect(sent.length).toBe(3);
    const [before, asNew] = [sent[1]?.args.ticket as NewTicket, sent[2]?.args.ticket as NewTicket];
    expect(asNew.check).toBeNull();
    expect(asNew.draft).toMatch(draftKey);
    expect(asNew.draft).not.toBe(before.draft);
    expect(await storedDraft(p)).toMatchObject({ key: asNew.draft });
  });

  const probable = [
    {
      lang: 'en',
      question: 'Ticket #123 with this title was made a moment before. Is it the one you just created?',
      open: 'Open #123',
      anyway: 'Create anyway',
      created: 'Created #130',
    },
    {
      lang: 'pl',
      question: 'Zgłoszenie #123 z tym tytułem powstało chwilę wcześniej. Czy to to, które właśnie utworzono?',
      open: 'Otwórz #123',
      anyway: 'Utwórz i tak',
      created: 'Utworzono #130',
    },
  ] as const;
  it.each(probable)('asks ($lang) about a ticket that is only probably the first attempt by its number, to open it or create anyway', async (c) => {
    const p = await openForm({ lang: c.lang });
    await form(p).locator('#new-ticket-title').fill('Refunds fail');
    await primary(p).click();
    await settle(p, false, JSON.stringify({ kind: 'unsure', message: 'Ticket #123 ...', since, candidate: 123 }));
    await form(p).locator('.aside', { hasText: c.question }).waitFor();
    // not the "nothing matched" words, and no check to loop on
    expect(await form(p).locator('.banner').count()).toBe(0);
    expect(await primary(p).textContent()).toBe(c.open);
    expect(await storedDraft(p)).toMatchObject({ subject: 'Refunds fail', check: null, found: null, candidate: 123 });
    await shot(p, 'new-ticket-probably-ours-' + c.lang);
    // creating anyway is an ordinary creation, without the check, of a draft of its own
    await form(p).getByRole('button', { name: c.anyway }).click();
    const sent = await callsOf(p, 'create_ticket');
    expect(sent.length).toBe(2);
    const [asked, anyway] = [sent[0]?.args.ticket as NewTicket, sent[1]?.args.ticket as NewTicket];
    expect(anyway.check).toBeNull();
    expect(anyway.draft).toMatch(draftKey);
    expect(anyway.draft).not.toBe(asked.draft);
    await settle(p, true, { id: 130, found: false });
    await expect.poll(() => primary(p).textContent()).toBe(c.created);
  });

  it('sends a draft restored after a run killed during its creation with its key, and asks about a ticket its attempt may have made', async () => {
    const first = await openForm();
    await titleField(first).fill('Refunds fail');
    await primary(first).click();
    // the run dies here, the creation unanswered: what it leaves is the stored draft
    const left = await stored(first, 'new-ticket-draft');
    const key = JSON.parse(left ?? 'null')?.key as string;
    expect(key).toMatch(draftKey);
    expect(((await callsOf(first, 'create_ticket'))[0]?.args.ticket as { draft: unknown }).draft).toBe(key);

    // the next run restores the draft, and sending it names the same draft
    const p = await openForm({ storage: { 'new-ticket-draft': left ?? '' } });
    await expect.poll(() => titleField(p).inputValue()).toBe('Refunds fail');
    await primary(p).click();
    expect(((await callsOf(p, 'create_ticket'))[0]?.args.ticket as { draft: unknown }).draft).toBe(key);
    // the native side found a ticket it may not claim silently: the form asks
    await settle(p, false, JSON.stringify({ kind: 'unsure', message: 'Ticket #123 ...', since, candidate: 123 }));
    await form(p).locator('.aside', { hasText: 'Ticket #123 with this title was made a moment before. Is it the one you just created?' }).waitFor();
    expect(await primary(p).textContent()).toBe('Open #123');
    await shot(p, 'new-ticket-restored-asks');

    // a discarded draft's key is never used again
    await form(p).getByRole('button', { name: 'Discard draft' }).click();
    await titleField(p).fill('Refunds fail');
    await primary(p).click();
    const again = ((await callsOf(p, 'create_ticket'))[1]?.args.ticket as { draft: string }).draft;
    expect(again).toMatch(draftKey);
    expect(again).not.toBe(key);
  });

  it('gives a draft stored before drafts had keys a new key', async () => {
    const old = JSON.stringify({ projectId: 3, subject: 'Refunds fail', description: '', assigneeId: 1, check: null, found: null, candidate: null });
    const p = await openForm({ storage: { 'new-ticket-draft': old } });
    await expect.poll(() => titleField(p).inputValue()).toBe('Refunds fail');
    await primary(p).click();
    const sent = ((await callsOf(p, 'create_ticket'))[0]?.args.ticket as { draft: string }).draft;
    expect(sent).toMatch(draftKey);
    expect((await storedDraft(p))?.key).toBe(sent);
  });

  it('shows a refused creation line by line with a link to finish it in the server', async () => {
    const p = await openForm();
    await titleField(p).fill('Refunds fail');
    await descriptionField(p).fill('a b');
    await primary(p).click();
    await settle(p, false, JSON.stringify({ kind: 'rejected', message: 'Due date is invalid; Priority is missing' }));
    const banner = form(p).locator('.banner.stack');
    await banner.waitFor();
    expect(await banner.locator('div').allTextContents()).toEqual(['Due date is invalid', 'Priority is missing']);
    // no since: no check
    expect(await primary(p).textContent()).toBe('Create');
    await banner.getByRole('button', { name: 'Finish in Redmine' }).click();
    await expect.poll(async () => (await callsOf(p, 'open_external')).map((c) => c.args)).toEqual([
      {
        url: 'https://tracker.one.example/projects/pay%20ments/issues/new?issue%5Bsubject%5D=Refunds+fail&issue%5Bdescription%5D=a+b&issue%5Btracker_id%5D=1',
      },
    ]);
    // a plain text rejection is shown as it came
    await primary(p).click();
    await settle(p, false, 'Server error');
    await form(p).locator('.banner', { hasText: 'Not created: Server error' }).waitFor();
  });

  it('sends pasted and dropped files, and counts a file added after an unsure attempt as a change', async () => {
    const p = await openForm();
    await titleField(p).fill('Refunds fail');
    await p.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array([1, 2, 3, 4])], 'image.png', { type: 'image/png' }));
      document.activeElement?.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => form(p).locator('.frow .fname').allTextContents()).toEqual(['image_20260101120000.png']);
    const [pasted] = await callsOf(p, 'add_pasted_file');
    expect(pasted?.args.data).toBe('AQIDBA==');
    await primary(p).click();
    await settle(p, false, unsure);
    await expect.poll(() => primary(p).textContent()).toBe('Check and create');
    await emit(p, 'files-dropped', { files: [{ id: 13, name: 'log.txt', size: 2048 }], error: 'big.iso is too large' });
    await form(p).locator('.hint', { hasText: 'big.iso is too large' }).waitFor();
    await primary(p).click();
    expect(((await callsOf(p, 'create_ticket'))[1]?.args.ticket as { files: number[] }).files).toEqual([12, 13]);
    await settle(p, true, { id: 77, found: true });
    await expect.poll(() => primary(p).textContent()).toBe('Open #77');
    // removing a file tells the native side at once
    await form(p).getByRole('button', { name: 'Remove log.txt' }).click();
    expect((await callsOf(p, 'remove_file')).map((c) => c.args)).toEqual([{ id: 13 }]);
  });

  it('leaves no draft after going back with a form emptied since a hide stored one', async () => {
    const p = await openForm({ storage: { 'new-ticket-project': '3' } });
    await titleField(p).fill('Refunds fail');
    await emit(p, 'popover-hidden');
    await expect.poll(() => storedDraft(p)).toMatchObject({ subject: 'Refunds fail' });
    await titleField(p).fill('');
    await form(p).locator('.back').click();
    expect(await stored(p, 'new-ticket-draft')).toBeNull();
    await p.getByRole('button', { name: 'New ticket' }).click();
    await form(p).waitFor();
    expect(await titleField(p).inputValue()).toBe('');
    expect(await form(p).getByRole('button', { name: 'Discard draft' }).count()).toBe(0);
  });

  it('forgets its close timer when it goes away before the second is over', async () => {
    const p = await openForm();
    await titleField(p).fill('Refunds fail');
    await primary(p).click();
    await settle(p, true, { id: 81, found: false });
    await expect.poll(() => primary(p).textContent()).toBe('Created #81');
    // the key is taken away at that moment: the connect screen replaces every view
    await emit(p, 'snapshot', snapshot({ state: { kind: 'needsKey' }, baseUrl: null }));
    await form(p).waitFor({ state: 'detached' });
    await p.waitForTimeout(1_300);
    expect(await callsOf(p, 'refresh')).toEqual([]);
  });

  it('assigns from the full-window list: nobody, suggested, everyone, matching with counts', async () => {
    const p = await openForm();
    await expect.poll(() => form(p).locator('.who').getAttribute('aria-label')).toBe('Assign to Anna Nowak');
    await form(p).locator('.who').click();
    const picker = p.getByRole('dialog', { name: 'Assign to' });
    const search = picker.getByLabel('Search people');
    await expect.poll(() => search.evaluate((e) => e === document.activeElement)).toBe(true);
    expect(await search.getAttribute('placeholder')).toBe('Search 2 people');
    const sections = () => picker.locator('.sec').allTextContents();
    const names = () => picker.locator('.prow .pn').allTextContents();
    expect(await sections()).toEqual(['Suggested', 'Everyone 2']);
    expect(await names()).toEqual(['Nobody', 'Anna Nowak', 'Anna Nowak', 'Piotr Zieliński']);
    expect(await picker.locator('.prow.sel .pn').allTextContents()).toEqual(['Anna Nowak', 'Anna Nowak']);
    await shot(p, 'new-ticket-assignee');
    await search.fill('zieli');
    expect(await sections()).toEqual(['Matching 1']);
    expect(await names()).toEqual(['Piotr Zieliński']);
    await search.fill('nobody here');
    expect(await sections()).toEqual(['Matching 0']);
    await search.fill('pio');
    await picker.locator('.prow', { hasText: 'Piotr Zieliński' }).click();
    await expect.poll(() => picker.count()).toBe(0);
    expect(await form(p).locator('.who').getAttribute('aria-label')).toBe('Assign to Piotr Zieliński');
    await form(p).locator('.who').click();
    await picker.locator('.prow', { hasText: 'Nobody' }).click();
    await expect.poll(() => form(p).locator('.who').getAttribute('aria-label')).toBe('Assign to Nobody');
    // the back button leaves the choice as it was
    await form(p).locator('.who').click();
    await picker.locator('.back').click();
    await expect.poll(() => picker.count()).toBe(0);
    expect(await form(p).locator('.who').getAttribute('aria-label')).toBe('Assign to Nobody');
  });

  it('keeps the draft when the window hides, offers to discard it, and keeps the files on discarding', async () => {
    const p = await openForm({ storage: { 'new-ticket-project': '3' } });
    await titleField(p).fill('Refunds fail');
    await emit(p, 'popover-hidden');
    await expect.poll(() => storedDraft(p)).toMatchObject({ projectId: 3, subject: 'Refunds fail', check: null, found: null });
    await form(p).locator('.back').click();
    await p.getByRole('button', { name: 'New ticket' }).click();
    await expect.poll(() => titleField(p).inputValue()).toBe('Refunds fail');
    await emit(p, 'files-dropped', { files: [{ id: 13, name: 'log.txt', size: 2048 }], error: null });
    await form(p).getByRole('button', { name: 'Discard draft' }).click();
    expect(await titleField(p).inputValue()).toBe('');
    expect(await stored(p, 'new-ticket-draft')).toBeNull();
    // the attempt the native side kept for this draft goes with it
    expect((await callsOf(p, 'discard_new_ticket')).length).toBe(1);
    expect(await form(p).locator('.frow .fname').allTextContents()).toEqual(['log.txt']);
    expect(await form(p).getByRole('button', { name: 'Discard draft' }).count()).toBe(0);
    // a forbidden creation names the project and sends the user to the project picker
    await titleField(p).fill('Refunds fail');
    await primary(p).click();
    await settle(p, false, JSON.stringify({ kind: 'forbidden', message: 'forbidden' }));
    await form(p).locator('.banner', { hasText: "You can't create tickets in Payments." }).waitFor();
    await expect.poll(() => p.evaluate(() => document.activeElement?.closest('.field-pick') !== null)).toBe(true);
  });
});
