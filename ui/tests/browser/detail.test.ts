// The ticket detail in the built page, in Debian's chromium, against the fake native side,
// served with the shell's content policy: fields, text with code and pictures, a hostile
// comment, reactions, noted marks and the header and bar actions.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { crc32, deflateSync } from 'node:zlib';
import { queueItem, updateOptions } from '../items';
import { at, callsOf, openPage, setAnswer, setFailure, shot, snapshot, useBrowser, type Setup } from './harness';

const browser = useBrowser();

// a small striped PNG, so a filled picture is visible on the screenshots
function png(width: number, height: number, rgb: [number, number, number]): string {
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), 8 + data.length);
    return out;
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = y * (width * 3 + 1) + 1 + x * 3;
      const stripe = Math.floor(x / 12) % 2 === 0 ? 1 : 0.75;
      raw.set(rgb.map((c) => Math.round(c * stripe)), o);
    }
  }
  const sig = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
  const bytes = Buffer.concat([sig, chunk('IHDR', head), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
  return 'data:image/png;base64,' + bytes.toString('base64');
}
const picture = png(240, 120, [70, 130, 200]);

const commented = { kind: 'commented', actor: 'Piotr Zieliński', actorId: 4, at: at(95), text: 'Piotr Zieliński commented' };

const fullItem = (over: Record<string, unknown> = {}) =>
  queueItem(42, at(30), {
    subject: '[API] Login fails after the password change',
    project: 'Payments',
    tracker: 'Bug',
    status: 'In Progress',
    priority: 'High',
    assignee: 'Anna Nowak',
    assigneeIsMe: true,
    author: 'Ewa Lis',
    // this year's, so that it reads as the short date whatever year the machine is in
    dueDate: `${new Date().getFullYear()}-01-20`,
    needsYou: commented,
    bucket: 'move',
    parent: { id: 7, name: 'Release 2.4' },
    sprint: { id: 3, name: 'Sprint 12' },
    storyPoints: 2.5,
    estimatedHours: 1.5,
    unread: {
      lines: [{ text: 'Piotr Zieliński changed the status to In Progress', actor: 'Piotr Zieliński', at: at(60) }],
      summary: 'changed the status',
      actor: 'Piotr Zieliński',
      at: at(60),
      high: false,
      tip: null,
    },
    ...over,
  });

const hostile =
  '<p>Try this <a href="javascript:window.__pwned=3">link</a></p>' +
  '<script>window.__pwned=1</script>' +
  '<img src="x" onerror="window.__pwned=2">' +
  '<p onclick="window.__pwned=4">Click me</p>';

const comments = [
  { id: 11, author: 'Ewa Lis', at: at(300), mine: false, html: '<p>Steps:</p><pre><code class="language-js">const user = await login(name, password);\nconsole.log(user.id);</code></pre>' },
  { id: 12, author: 'Anna Nowak', at: at(200), mine: true, html: '<p>Payload:</p><pre>{"user": "ewa", "ok": false, "code": 401}</pre>' },
  { id: 13, author: 'Mallory', at: at(150), mine: false, html: hostile },
  { id: 14, author: 'Piotr Zieliński', at: at(95), mine: false, html: '<p>Reproduced with <a href="https://tracker.one.example/issues/40">#40</a>:</p><pre class="shell">export TOKEN=$(curl -s https://api.example/login | jq .token)\necho "$TOKEN"</pre><p><img data-att="501"></p>' },
];

const attachments = [
  { id: 501, filename: 'login-error.png', size: 48_213, contentType: 'image/png', author: 'Ewa Lis', createdOn: at(400), image: true },
  { id: 502, filename: 'server.log', size: 12_000, contentType: 'text/plain', author: 'Ewa Lis', createdOn: at(400), image: false },
  { id: 503, filename: 'trace.json', size: 2_400_000, contentType: 'application/json', author: 'Piotr Zieliński', createdOn: at(300), image: false },
];

const detail = (over: Record<string, unknown> = {}, itemOver: Record<string, unknown> = {}) => ({
  item: fullItem(itemOver),
  descriptionHtml:
    '<p>After changing the password the login form answers 401. See <img data-att="501"> and the handler:</p>' +
    '<pre class="language-python">def login(name, password):\n    user = users.find(name)\n    return user.check(password)  # fails</pre>' +
    '<p>Broken: <img data-att="599"> hidden: <img src="data:image/png;base64,AAAA"></p>',
  comments,
  url: 'https://tracker.one.example/issues/42',
  attachments,
  children: [{ id: 43, name: 'Fix the token refresh' }],
  ...over,
});

const options = updateOptions({
  priorities: [
    { id: 2, name: 'Normal' },
    { id: 3, name: 'High' },
  ],
  priorityId: 3,
  sprints: [
    { id: 3, name: 'Sprint 12' },
    { id: 4, name: 'Sprint 13' },
  ],
  storyPoints: [1, 2.5, 5],
});

const reactions = [
  {
    journalId: 11,
    enabled: true,
    reactions: [
      { id: 'r1', unicode: '1f44d', userId: 4, userName: 'Piotr Zieliński', mine: false },
      { id: 'r2', unicode: '1f44d', userId: 5, userName: 'Ewa Lis', mine: false },
      { id: 'r3', unicode: 'd800', userId: 5, userName: 'Ewa Lis', mine: false },
    ],
  },
  { journalId: 12, enabled: true, reactions: [] },
  { journalId: 13, enabled: true, reactions: [] },
  {
    journalId: 14,
    enabled: false,
    reactions: [
      { id: 'r4', unicode: '1f525', userId: 4, userName: 'Piotr Zieliński', mine: false },
      { id: 'r5', unicode: '2764-fe0f', userId: 1, userName: 'Anna Nowak', mine: true },
    ],
  },
];

const answers = (over: Record<string, unknown> = {}) => ({
  get_snapshot: snapshot({ items: [fullItem()] }),
  up_for_grabs: [],
  open_issue: detail(),
  update_options: options,
  get_subtasks: [
    { id: 43, subject: 'Fix the token refresh', status: 'Closed', done: true, assignee: { id: 4, name: 'Piotr Zieliński' } },
    { id: 44, subject: '[UI] Show the reason', status: 'New', done: false, assignee: null },
  ],
  attachment_image: picture,
  reactions,
  proposals: [],
  copy_text: null,
  copy_link: null,
  copy_for_chat: null,
  open_in_qv: null,
  open_in_team: null,
  open_attachment: null,
  ...over,
});

// attachment 599 is no picture of the stored tickets
const brokenPicture = (p: Page) =>
  p.addInitScript(() => {
    const w = window as unknown as { webkit: { messageHandlers: { bridge: { postMessage: (m: { name: string; args: { id?: number } }) => Promise<unknown> } } } };
    const handler = w.webkit.messageHandlers.bridge;
    const inner = handler.postMessage.bind(handler);
    handler.postMessage = (message) => {
      if (message.name === 'attachment_image' && message.args.id === 599) {
        inner(message).catch(() => undefined);
        return Promise.reject('That picture is not in your tickets');
      }
      return inner(message);
    };
  });

const open = (setup: Setup = {}) => openPage({ ...setup, answers: answers(setup.answers), init: brokenPicture });

/** Opens ticket 42 from the queue and waits for its fields. */
async function openTicket(setup: Setup = {}): Promise<Page> {
  const p = await open(setup);
  await p.locator('.row[data-key="42"] .row-hit').click();
  await p.locator('.dhdr .back').waitFor();
  return p;
}

const errorLine = (p: Page) => p.locator('.pop > .error').textContent();
const comment = (p: Page, id: number) => p.locator(`.cmt[data-journal="${id}"]`);

describe('ticket detail', () => {
  it('says where the user left off already on the first ticket opened after the start', async () => {
    const habits = [{ kind: 'opened', issueId: 42, at: at(60 * 24 * 2) }];
    const p = await openTicket({ answers: { get_habits: habits, note_habit: null, last_own_entry: { hours: 1.5, comments: 'Tried the fix', spentOn: '2026-01-09' } } });
    const block = p.locator('.block', { hasText: 'Where you left off' });
    await block.waitFor();
    expect(await block.locator('.tl-t').allTextContents()).toEqual(['Your comment · Payload: {"user": "ewa", "ok": false, "code": 401}', 'Your time: 1.5 h · Tried the fix']);
    // a ticket opened only today has nothing to resume
    await p.locator('.dhdr .back').click();
    await setAnswer(p, 'get_habits', [{ kind: 'opened', issueId: 42, at: at(1) }]);
    await p.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect.poll(async () => (await callsOf(p, 'get_habits')).length).toBe(2);
    await p.locator('.row[data-key="42"] .row-hit').click();
    await p.locator('.dhdr .back').waitFor();
    await p.locator('.fpick[aria-label^="Status"]').waitFor();
    expect(await p.locator('.block', { hasText: 'Where you left off' }).count()).toBe(0);
  });

  it('shows every field kind, the reason, what changed, subtasks and the latest comment', async () => {
    const p = await openTicket();
    await expect.poll(() => p.locator('.fpick[aria-label^="Status"]').count()).toBe(1);
    expect((await callsOf(p, 'open_issue'))[0]?.args).toEqual({ id: 42 });
    expect(await p.locator('.kicker').textContent()).toBe('Bug in Payments');
    expect(await p.locator('h1.title').textContent()).toBe('Login fails after the password change [API]');
    expect(await p.locator('.banner').textContent()).toContain('Your move · Piotr Zieliński commented 1 h ago');
    const labels = await p.locator('.fgroup .fl').allTextContents();
    expect(labels).toEqual(['Status', 'Priority', 'Due', 'Sprint', 'Story points', 'Estimate', 'Assignee', 'Author', 'Parent task', 'Updated']);
    const values = (await p.locator('.fgroup .fv').allTextContents()).map((t) => t.trim());
    expect(values.slice(0, 6)).toEqual(['In Progress', 'High', '20 Jan', 'Sprint 12', '2.5', '1.5 h']);
    expect(values.slice(6, 9)).toEqual(['ANYou', 'ELEwa Lis', '#7 Release 2.4']);
    expect(await p.locator('.block', { hasText: 'Since you last looked' }).textContent()).toContain('changed the status to In Progress');
    await expect.poll(() => p.locator('.sub-closed').textContent()).toBe('1 of 2 closed');
    expect(await p.locator('.sub-row .sub-subj').allTextContents()).toEqual(['Fix the token refresh', 'Show the reason [UI]']);
    expect(await p.locator('.bt', { hasText: 'Latest comment' }).textContent()).toContain('All 4');
    expect(await p.locator('.cmt').count()).toBe(1);
    await p.locator('.sub-row', { hasText: 'Show the reason' }).click();
    await expect.poll(async () => (await callsOf(p, 'open_issue')).map((c) => c.args.id)).toEqual([42, 44]);
  });

  it('highlights code in the languages of its class or its text, fills pictures and copies a block', async () => {
    const p = await openTicket();
    await p.getByRole('button', { name: 'All 4' }).click();
    await expect.poll(() => p.locator('.cmt').count()).toBe(4);
    expect(await p.locator('pre.code').evaluateAll((pres) => pres.map((pre) => pre.getAttribute('data-lang')))).toEqual(['python', 'js', 'json', 'shell']);
    expect(await p.locator('pre.code[data-lang="shell"] .hljs-built_in').first().textContent()).toBe('export');
    expect(await p.locator('pre.code[data-lang="python"] .hljs-keyword').first().textContent()).toBe('def');
    expect(await p.locator('pre.code[data-lang="js"] .hljs-keyword').first().textContent()).toBe('const');
    expect(await p.locator('pre.code[data-lang="json"] .hljs-attr').first().textContent()).toBe('"user"');
    expect(await p.locator('pre.code code.hljs').count()).toBe(4);
    // attachment pictures get their thumbnail; an unknown one and one without data-att stay hidden
    await expect.poll(() => p.locator('.desc img[data-att="501"]').getAttribute('src')).toBe(picture);
    await expect.poll(() => p.locator('.ctx img[data-att="501"]').getAttribute('src')).toBe(picture);
    await expect.poll(() => p.locator('.desc img[data-att="599"]').getAttribute('class')).toBe('broken');
    expect(await p.locator('.desc img[data-att="599"]').isVisible()).toBe(false);
    expect(await p.locator('.desc img:not([data-att])').isVisible()).toBe(false);
    expect(await p.locator('.desc img[data-att="501"]').isVisible()).toBe(true);
    const block = p.locator('.code-block').filter({ has: p.locator('pre[data-lang="shell"]') });
    await block.hover();
    await block.locator('.code-copy').click();
    await expect.poll(() => block.locator('.code-copy').textContent()).toBe('Copied');
    expect((await callsOf(p, 'copy_text')).at(-1)?.args).toEqual({ text: 'export TOKEN=$(curl -s https://api.example/login | jq .token)\necho "$TOKEN"' });
    await p.locator('.block', { hasText: 'Attachments' }).scrollIntoViewIfNeeded();
    await shot(p, 'detail-text');
    await expect.poll(() => block.locator('.code-copy').textContent(), { timeout: 3_000 }).toBe('Copy');
    // a picture in the text opens the viewer; a link goes to the browser through the native side
    await p.locator('.desc img[data-att="501"]').click();
    await expect.poll(() => p.getByRole('dialog', { name: 'login-error.png' }).count()).toBe(1);
    await p.keyboard.press('Escape');
    await expect.poll(() => p.locator('.viewer').count()).toBe(0);
    await p.locator('.ctx a', { hasText: '#40' }).click();
    expect((await callsOf(p, 'open_external')).map((c) => c.args)).toEqual([{ url: 'https://tracker.one.example/issues/40' }]);
  });

  it('keeps a hostile comment inert and says when a link is refused', async () => {
    const p = await openTicket({ failures: { open_external: 'Only web links can be opened' } });
    await p.getByRole('button', { name: 'All 4' }).click();
    const bad = p.locator('.ctx', { hasText: 'Click me' });
    await bad.waitFor();
    await bad.locator('a').click();
    await bad.getByText('Click me').click();
    await p.waitForTimeout(300);
    expect(await p.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(p.url()).toBe(browser.url('/'));
    expect((await callsOf(p, 'open_external')).map((c) => c.args)).toEqual([{ url: 'javascript:window.__pwned=3' }]);
    await expect.poll(() => errorLine(p)).toBe('Only web links can be opened');
  });

  it('marks a comment noted with "Not my move" and takes it back with Undo and Mod+D', async () => {
    const accepted = detail({}, { accepted: true, bucket: 'rest' });
    const p = await openTicket({ answers: { set_accepted: accepted } });
    await p.getByRole('button', { name: 'Not my move' }).click();
    await expect.poll(() => p.locator('.accepted-line').textContent()).toBe('Not your move, back on the next change Undo');
    expect(await p.locator('.banner').count()).toBe(0);
    await setAnswer(p, 'set_accepted', detail());
    await p.locator('.accepted-line').getByRole('button', { name: 'Undo' }).click();
    await expect.poll(() => p.locator('.banner').count()).toBe(1);
    await setAnswer(p, 'set_accepted', accepted);
    await p.locator('.kicker').click();
    await p.keyboard.press('Control+d');
    await expect.poll(() => p.locator('.accepted-line').count()).toBe(1);
    expect((await callsOf(p, 'set_accepted')).map((c) => c.args)).toEqual([
      { id: 42, on: true },
      { id: 42, on: false },
      { id: 42, on: true },
    ]);
    await setFailure(p, 'set_accepted', 'Only a comment or mention can be marked noted');
    await p.keyboard.press('Control+d');
    await expect.poll(() => errorLine(p)).toBe('Only a comment or mention can be marked noted');
  });

  it('groups reactions, adds and removes the own one, and shows a failure under that comment only', async () => {
    const p = await openTicket({ answers: { add_reaction: { id: 'r9', unicode: '1f44d', userId: 1, userName: 'Anna Nowak', mine: true }, remove_reaction: null } });
    await p.getByRole('button', { name: 'All 4' }).click();
    const first = comment(p, 11);
    await expect.poll(() => first.locator('.rx-chip').count()).toBe(1);
    const chip = first.locator('.rx-chip');
    expect(await chip.textContent()).toBe('👍2');
    expect(await chip.getAttribute('data-tip')).toBe('Piotr Zieliński, Ewa Lis');
    // joining someone's reaction adds the same one for the user; the reload after it agrees
    const joined = { id: 'r9', unicode: '1f44d', userId: 1, userName: 'Anna Nowak', mine: true };
    await setAnswer(p, 'reactions', reactions.map((r) => (r.journalId === 11 ? { ...r, reactions: [...r.reactions, joined] } : r)));
    await chip.click();
    await expect.poll(() => chip.textContent()).toBe('👍3');
    expect(await chip.getAttribute('aria-pressed')).toBe('true');
    expect(await chip.getAttribute('data-tip')).toBe('Click to remove your reaction\nPiotr Zieliński, Ewa Lis, Anna Nowak');
    expect((await callsOf(p, 'add_reaction'))[0]?.args).toEqual({ journalId: 11, unicode: '1f44d' });
    await setAnswer(p, 'reactions', reactions);
    await chip.click();
    await expect.poll(() => chip.textContent()).toBe('👍2');
    expect((await callsOf(p, 'remove_reaction')).map((c) => c.args)).toEqual([{ id: 'r9' }]);
    // a comment closed to reactions: others' reactions are labels, the own one still a button, no add button
    const closed = comment(p, 14);
    expect(await closed.locator('span.rx-chip').textContent()).toBe('🔥1');
    expect(await closed.locator('button.rx-chip').textContent()).toBe('❤️1');
    expect(await closed.locator('.rx-add').count()).toBe(0);
    await setFailure(p, 'add_reaction', "The reaction wasn't added: Redmine refused the change");
    const second = comment(p, 12);
    await second.hover();
    await second.getByRole('button', { name: 'Add reaction' }).click();
    await second.getByRole('dialog', { name: 'Add reaction' }).locator('.rx-pick').nth(2).click();
    await expect.poll(() => second.locator('.rx-err').textContent()).toBe("The reaction wasn't added: Redmine refused the change");
    expect(await first.locator('.rx-err').count()).toBe(0);
    expect((await callsOf(p, 'add_reaction')).at(-1)?.args).toEqual({ journalId: 12, unicode: '1f525' });
  });

  it('sends the chosen skin tone, offers it next time, and Escape closes only the pop-up', async () => {
    const p = await openTicket({ answers: { add_reaction: { id: 'r9', unicode: '1f44d-1f3fd', userId: 1, userName: 'Anna Nowak', mine: true } } });
    await p.getByRole('button', { name: 'All 4' }).click();
    const second = comment(p, 12);
    await second.hover();
    await second.getByRole('button', { name: 'Add reaction' }).click();
    const pop = second.getByRole('dialog', { name: 'Add reaction' });
    await pop.locator('.rx-pick').first().hover();
    const tones = pop.getByRole('group', { name: 'Skin tone' });
    expect(await tones.locator('.rx-pick').allTextContents()).toEqual(['👍', '👍🏻', '👍🏼', '👍🏽', '👍🏾', '👍🏿']);
    await shot(p, 'detail-reactions');
    await tones.locator('.rx-pick').nth(3).click();
    await expect.poll(async () => (await callsOf(p, 'add_reaction')).map((c) => c.args)).toEqual([{ journalId: 12, unicode: '1f44d-1f3fd' }]);
    expect(await p.evaluate(() => localStorage.getItem('reaction-tone'))).toBe('1f3fd');
    const third = comment(p, 13);
    await third.hover();
    await third.getByRole('button', { name: 'Add reaction' }).click();
    const row = third.getByRole('dialog', { name: 'Add reaction' }).locator('.rx-row').first();
    expect(await row.locator('.rx-pick').allTextContents()).toEqual(['👍🏽', '👏🏽', '🔥', '❤️', '😮', '🤔']);
    await p.keyboard.press('Escape');
    await expect.poll(() => p.locator('.rx-pop').count()).toBe(0);
    expect(await p.locator('.dhdr .back').count()).toBe(1);
    await p.keyboard.press('Escape');
    await expect.poll(() => p.locator('.dhdr .back').count()).toBe(0);
  });

  it('saves a picked field, says when the server kept the old value, and checks the estimate', async () => {
    const kept = { detail: detail(), timeError: null, queued: false };
    const p = await openTicket({ answers: { update_ticket: kept } });
    await p.locator('.fpick[aria-label="Status: In Progress"]').click();
    await p.getByRole('option', { name: 'Resolved' }).click();
    await expect.poll(() => p.locator('.hint').textContent()).toBe('Redmine did not change the status.');
    expect((await callsOf(p, 'update_ticket'))[0]?.args).toEqual({
      id: 42,
      update: { statusId: 3, assigneeId: null, priorityId: null, authorId: null, note: '', hours: null, files: [] },
      queue: true,
    });
    expect(await p.locator('.pop > .error').count()).toBe(0);
    const estimate = p.locator('.fpick[aria-label="Estimate: 1.5 h"]');
    await estimate.click();
    const input = p.getByLabel('Estimate', { exact: true });
    await input.fill('abc');
    await input.press('Enter');
    expect(await input.getAttribute('aria-invalid')).toBe('true');
    expect(await p.locator('.fhint').textContent()).toBe('Enter hours, e.g. 2.5');
    // Escape cancels the edit and leaves the view open
    await input.press('Escape');
    expect(await p.locator('.dhdr .back').count()).toBe(1);
    await setAnswer(p, 'update_ticket', { detail: detail({}, { estimatedHours: 30 }), timeError: null, queued: true });
    await estimate.click();
    await p.getByLabel('Estimate', { exact: true }).fill('30');
    await p.getByLabel('Estimate', { exact: true }).press('Enter');
    await expect.poll(() => p.locator('.fpick[aria-label="Estimate: 30 h"]').count()).toBe(1);
    expect((await callsOf(p, 'update_ticket')).at(-1)?.args.update).toMatchObject({ estimatedHours: 30 });
    expect(await p.locator('.hint').count()).toBe(0);
    // a queued change is not checked and asks no fresh options
    expect((await callsOf(p, 'update_options')).length).toBe(2);
  });

  it('treats unknown, empty, unlabelled and very long code blocks by the rules', async () => {
    const long = 'let a = 1;\n'.repeat(2_800);
    const longJson = '[' + '1,'.repeat(15_000) + '1]';
    const html =
      '<pre class="language-cobol">MOVE A TO B.</pre>' +
      '<pre>   </pre>' +
      '<pre>[1, 2</pre>' +
      `<pre>${long}</pre>` +
      `<pre>${longJson}</pre>` +
      '<pre><code class="python">print("hi")</code></pre>';
    const p = await openTicket({ answers: { open_issue: detail({ descriptionHtml: html, comments: [] }) } });
    await expect.poll(() => p.locator('.desc pre').count()).toBe(6);
    const langs = await p.locator('.desc pre').evaluateAll((pres) => pres.map((pre) => pre.getAttribute('data-lang')));
    expect(langs[1]).toBeNull();
    expect(langs[2]).not.toBe('json');
    expect([langs[0], langs[3], langs[4], langs[5]]).toEqual(['plaintext', 'plaintext', 'json', 'python']);
    expect(await p.locator('.desc .code-copy').count()).toBe(5);
    expect(await p.locator('.desc pre[data-lang="plaintext"]').first().innerHTML()).toBe('<code class="hljs">MOVE A TO B.</code>');
    expect(await p.locator('.bt', { hasText: 'Comments' }).count()).toBe(0);
  });

  it('shows "Copied" on a code block until 1.5 s after the last of two copies', async () => {
    const p = await openTicket({ clock: true });
    const copy = p.locator('.desc .code-copy');
    await copy.waitFor({ state: 'attached' });
    await copy.evaluate((b) => (b as HTMLElement).click());
    await expect.poll(() => copy.textContent()).toBe('Copied');
    await p.clock.runFor(1_000);
    await copy.evaluate((b) => (b as HTMLElement).click());
    await expect.poll(async () => (await callsOf(p, 'copy_text')).length).toBe(2);
    await p.clock.runFor(1_000);
    expect(await copy.textContent()).toBe('Copied');
    await p.clock.runFor(600);
    expect(await copy.textContent()).toBe('Copy');
  });

  it('copies, pins, opens and shows a failed open instead of swallowing it', async () => {
    const p = await openTicket({ failures: { open_in_qv: 'No application opens web links' } });
    await p.locator('.did').click();
    await expect.poll(() => p.locator('.did').textContent()).toBe('Copied');
    expect((await callsOf(p, 'copy_text'))[0]?.args).toEqual({ text: '#42' });
    await p.getByRole('button', { name: 'Pin' }).click();
    expect(await p.getByRole('button', { name: 'Unpin' }).getAttribute('aria-pressed')).toBe('true');
    expect((await callsOf(p, 'set_pinned')).at(-1)?.args).toEqual({ ids: [42] });
    await p.locator('.kicker').click();
    await p.keyboard.press('Control+Shift+C');
    await expect.poll(() => p.getByRole('button', { name: 'Link copied' }).count()).toBe(1);
    await p.keyboard.press('Control+c');
    await expect.poll(() => p.locator('.actions .btn', { hasText: 'Copied' }).count()).toBe(1);
    expect((await callsOf(p, 'copy_for_chat')).length).toBe(1);
    // with text selected, Mod+C is the browser's copy
    await p.locator('h1.title').selectText();
    await p.keyboard.press('Control+c');
    await p.waitForTimeout(100);
    expect((await callsOf(p, 'copy_for_chat')).length).toBe(1);
    await p.locator('.actions').getByRole('button', { name: 'Open in Redmine' }).click();
    await expect.poll(() => errorLine(p)).toBe('No application opens web links');
    await setFailure(p, 'open_in_team', 'Could not open Brimwick. Is it installed?');
    await p.getByRole('button', { name: 'Open in Brimwick' }).click();
    await expect.poll(() => errorLine(p)).toBe('Could not open Brimwick. Is it installed?');
    await shot(p, 'detail-actions');
  });

  it('shows all attachments on demand, opens files and pictures, and stays usable when the ticket fails', async () => {
    const many = [...attachments, { id: 504, filename: 'notes.txt', size: 300, contentType: 'text/plain', author: '', createdOn: at(10), image: false }, { id: 505, filename: 'screen.png', size: 9_000, contentType: 'image/png', author: 'Ewa Lis', createdOn: at(5), image: true }];
    const p = await openTicket({ answers: { open_issue: detail({ attachments: many }) }, failures: { open_attachment: 'That file is not in your tickets' } });
    await expect.poll(() => p.locator('.att-tile, .att').count()).toBe(4);
    await p.getByRole('button', { name: 'Show all 5' }).click();
    expect(await p.locator('.att-pics .att-tile').count()).toBe(2);
    expect(await p.locator('.atts .att .att-name').allTextContents()).toEqual(['server.log', 'trace.json', 'notes.txt']);
    expect(await p.locator('.atts .att-meta').allTextContents()).toEqual(['LOG · 12 KB · Ewa Lis', 'JSON · 2.3 MB · Piotr Zieliński', 'TXT · 300 B']);
    await p.locator('.atts .att', { hasText: 'server.log' }).click();
    await expect.poll(() => errorLine(p)).toBe('That file is not in your tickets');
    await p.getByRole('button', { name: 'screen.png' }).click();
    const viewer = p.getByRole('dialog', { name: 'screen.png' });
    await expect.poll(() => viewer.locator('.stage img').getAttribute('src')).toBe(picture);
    expect((await callsOf(p, 'attachment_image')).filter((c) => c.args.id === 505).map((c) => c.args.full).sort()).toEqual([false, true]);
    await shot(p, 'detail-viewer');
    await viewer.getByRole('button', { name: 'Ticket' }).click();
    await expect.poll(() => p.locator('.viewer').count()).toBe(0);

    await p.locator('.dhdr .back').click();
    await setFailure(p, 'open_issue', 'That ticket is no longer in your lists');
    await p.locator('.row[data-key="42"] .row-hit').click();
    await expect.poll(() => errorLine(p)).toBe('That ticket is no longer in your lists');
    expect(await p.locator('.dbody').textContent()).toBe('');
    await p.getByRole('button', { name: 'Pin' }).click();
    expect((await callsOf(p, 'set_pinned')).at(-1)?.args).toEqual({ ids: [42] });
  });

  // what the native side sends for a thread quoted five thousand times: its
  // nesting cut at 128 levels, the innermost words inside the deepest one
  const deepQuote = {
    id: 15,
    author: 'Ewa Lis',
    at: at(20),
    mine: false,
    html:
      '<p>Forwarding the whole thread:</p>\n' +
      '<blockquote>\n'.repeat(128) +
      'The innermost reply: the export still fails after the password change.' +
      '</blockquote>\n'.repeat(128) +
      '<p>My answer: I can reproduce it.</p>\n',
  };

  for (const [name, storage] of [
    ['detail-deep-quotes', { theme: 'light' }],
    ['detail-deep-quotes-pl-dark', { lang: 'pl', theme: 'dark' }],
  ] as const) {
    it(`leaves the innermost words of a deeply quoted thread the width to be read (${name})`, async () => {
      const p = await openTicket({ storage, answers: { open_issue: detail({ comments: [...comments, deepQuote] }) } });
      const bubble = p.locator('.cmt[data-journal="15"] .ctx');
      const innermost = bubble.locator('blockquote:not(:has(blockquote))');
      await innermost.waitFor();
      expect((await innermost.textContent())?.trim()).toBe('The innermost reply: the export still fails after the password change.');
      const outer = await bubble.boundingBox();
      const inner = await innermost.boundingBox();
      expect(outer).not.toBeNull();
      expect(inner).not.toBeNull();
      if (!outer || !inner) return;
      expect(inner.width).toBeGreaterThan(outer.width * 0.6);
      expect(inner.y - outer.y).toBeLessThan(200);
      await bubble.scrollIntoViewIfNeeded();
      await shot(p, name);
    });
  }

  it('shows the whole detail', async () => {
    const p = await openTicket({ storage: { theme: 'light' } });
    await expect.poll(() => p.locator('.fpick[aria-label^="Status"]').count()).toBe(1);
    await expect.poll(() => p.locator('.desc img[data-att="501"]').getAttribute('src')).toBe(picture);
    await shot(p, 'detail');
  });

  it.each([
    { lang: 'en', theme: 'light', due: '28 Feb 2030', updated: 'Tue 7 Jan 2025', soon: '20 May' },
    { lang: 'en', theme: 'dark', due: '28 Feb 2030', updated: 'Tue 7 Jan 2025', soon: '20 May' },
    { lang: 'pl', theme: 'light', due: '28 lut 2030', updated: 'wt 7 sty 2025', soon: '20 maj' },
    { lang: 'pl', theme: 'dark', due: '28 lut 2030', updated: 'wt 7 sty 2025', soon: '20 maj' },
  ])('gives a date outside the page clock\'s year its year ($lang, $theme)', async (c) => {
    const far = { dueDate: '2030-02-28', updatedOn: '2025-01-07T10:00:00+01:00' };
    const p = await openTicket({
      fixedTime: '2026-05-06T10:00:00',
      storage: { lang: c.lang, theme: c.theme },
      answers: { get_snapshot: snapshot({ items: [fullItem(far)] }), open_issue: detail({}, far) },
    });
    await p.locator('.fpick[aria-label^="Status"]').waitFor();
    const values = async () => (await p.locator('.fgroup .fv').allTextContents()).map((t) => t.trim());
    expect((await values())[2]).toBe(c.due);
    expect((await values()).at(-1)).toBe(c.updated);
    await shot(p, `detail-year-${c.lang}-${c.theme}`);
    // a date of this year stays short
    await p.locator('.dhdr .back').click();
    await setAnswer(p, 'open_issue', detail({}, { dueDate: '2026-05-20' }));
    await p.locator('.row[data-key="42"] .row-hit').click();
    await expect.poll(async () => (await values())[2]).toBe(c.soon);
  });

  it.each([
    { lang: 'en', theme: 'light' },
    { lang: 'en', theme: 'dark' },
    { lang: 'pl', theme: 'light' },
    { lang: 'pl', theme: 'dark' },
  ])('lines up the labels of a field list and ends it at its last entry ($lang, $theme)', async (c) => {
    const p = await openTicket({ storage: { lang: c.lang, theme: c.theme } });
    await p.locator('.fpick[aria-label^="Status"]').click();
    const pop = p.locator('.fact-pop');
    await pop.waitFor();
    const lefts = await pop.locator('[role="option"] .pn').evaluateAll((els) => els.map((el) => el.getBoundingClientRect().left));
    expect(lefts).toHaveLength(3);
    expect(new Set(lefts).size).toBe(1);
    // nothing to say: no empty foot under a divider
    expect(await pop.locator('.fact-foot').isVisible()).toBe(false);
    const last = await pop.locator('[role="option"]').last().boundingBox();
    const box = await pop.boundingBox();
    if (!last || !box) throw new Error('no list');
    expect(box.y + box.height - (last.y + last.height)).toBeLessThanOrEqual(8);
    await shot(p, `detail-field-list-${c.lang}-${c.theme}`);
  });

  it('speaks Polish in the dark theme', async () => {
    const p = await openTicket({ storage: { lang: 'pl', theme: 'dark' } });
    await expect.poll(() => p.locator('.kicker').textContent()).toBe('Bug w projekcie Payments');
    expect(await p.locator('.fgroup .fl').first().textContent()).toBe('Status');
    await shot(p, 'detail-pl-dark');
  });
});
