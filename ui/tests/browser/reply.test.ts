// The reply sheet over a ticket in the built page, in Debian's chromium, against the fake
// native side: when sending is allowed, a send, a save that waits in the outbox, a send in
// flight that nothing closes, files with their picture references, and the kept draft.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { queueItem, updateOptions, waitingChange } from '../items';
import { at, callsOf, emit, openPage, release, settle, shot, snapshot, useBrowser } from './harness';

useBrowser();

const item = (status = 'In Progress') =>
  queueItem(42, at(30), { subject: 'Login fails after the password change', project: 'Payments', status, assignee: 'Anna Nowak', assigneeIsMe: true });

const detail = (status = 'In Progress') => ({
  item: item(status),
  descriptionHtml: '<p>After changing the password the login form answers 401.</p>',
  comments: [],
  url: 'https://tracker.one.example/issues/42',
  attachments: [],
  children: [],
});

const options = updateOptions();

const answers = (over: Record<string, unknown> = {}) => ({
  get_snapshot: snapshot({ items: [item()] }),
  up_for_grabs: [],
  open_issue: detail(),
  update_options: options,
  reactions: [],
  proposals: [],
  set_updating: null,
  remove_file: null,
  update_ticket: { detail: detail('Resolved'), timeError: null, queued: false },
  ...over,
});

interface Setup {
  answers?: Record<string, unknown>;
  failures?: Record<string, unknown>;
  storage?: Record<string, string>;
  /** update_ticket waits until the test settles it */
  hold?: boolean;
  /** reply_landed waits until the test releases it */
  holdLook?: boolean;
  /** the page's timers run on a clock the test moves */
  clock?: boolean;
}

async function openSheet(setup: Setup = {}): Promise<Page> {
  const p = await openPage({
    answers: answers(setup.answers),
    failures: setup.failures,
    storage: setup.storage,
    settle: setup.hold ? 'update_ticket' : undefined,
    hold: setup.holdLook ? ['reply_landed'] : undefined,
    clock: setup.clock,
  });
  await p.locator('.row[data-key="42"] .row-hit').click();
  await p.locator(setup.failures?.update_options ? '.dbody .title' : '.fpick[aria-label^="Status"]').waitFor();
  await p.locator('.actions .btn.pri', { hasText: 'Update' }).click();
  await p.getByRole('dialog', { name: 'Reply to #42' }).waitFor();
  return p;
}

const sheet = (p: Page) => p.locator('.sheet.reply');
const sendButton = (p: Page) => sheet(p).locator('.btn.pri');
const sendEnabled = async (p: Page) => !(await sendButton(p).isDisabled());
const noteText = (p: Page) => sheet(p).locator('.cm-content').innerText();
const typeNote = async (p: Page, text: string) => {
  await sheet(p).locator('.cm-content').click();
  await p.keyboard.type(text);
};
const timeField = (p: Page) => sheet(p).getByRole('textbox', { name: 'Time spent' });
const pickStatus = async (p: Page, name: string) => {
  await sheet(p).locator('.fpick[aria-label^="Status"]').click();
  await p.getByRole('option', { name }).click();
};
const drop = (p: Page, files: { id: number; name: string; size: number }[], error: string | null = null) =>
  emit(p, 'files-dropped', { files, error });
const draft = (p: Page) => p.evaluate(() => localStorage.getItem('reply-draft-42'));
// the sheet risen and the scrim in, for a screenshot of the sheet as it stays
const still = (p: Page) =>
  p.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished),
    ).then(() => undefined),
  );
// the note as typed (the editor hides markup away from the cursor), as the draft keeps it
const noteDoc = async (p: Page) => (JSON.parse((await draft(p)) ?? '{"note": ""}') as { note: string }).note;

describe('reply sheet', () => {
  it('allows sending only with a change, and never with an invalid time', async () => {
    const p = await openSheet();
    expect((await callsOf(p, 'set_updating')).map((c) => c.args)).toEqual([{ on: true }]);
    expect(await sendEnabled(p)).toBe(false);
    // a blank note is no change
    await typeNote(p, '   ');
    expect(await sendEnabled(p)).toBe(false);
    // a time alone is
    for (const [text, ok] of [['1,5', true], ['25', false], ['0', false], ['1:60', false], ['90m', true]] as const) {
      await timeField(p).fill(text);
      expect(await sendEnabled(p), text).toBe(ok);
      expect(await sheet(p).locator('.hint', { hasText: 'Use 1h 30m, 90m or 1.5' }).count(), text).toBe(ok ? 0 : 1);
    }
    await timeField(p).fill('');
    expect(await sendEnabled(p)).toBe(false);
    // another status is a change; the ticket's own status again is none
    await pickStatus(p, 'Resolved');
    expect(await sendEnabled(p)).toBe(true);
    await pickStatus(p, 'In Progress');
    expect(await sendEnabled(p)).toBe(false);
    // a file alone is; removing it takes its reference out of the note and tells the native side
    await drop(p, [{ id: 7, name: 'shot.png', size: 2048 }]);
    await expect.poll(() => sheet(p).locator('.frow .fname').allTextContents()).toEqual(['shot.png']);
    expect(await sheet(p).locator('.frow .fsize').textContent()).toBe('2 KB');
    expect(await sendEnabled(p)).toBe(true);
    expect(await noteDoc(p)).toContain('![shot.png](shot.png)');
    await sheet(p).getByRole('button', { name: 'Remove shot.png' }).click();
    expect(await sheet(p).locator('.frow').count()).toBe(0);
    expect(await noteDoc(p)).not.toContain('shot.png');
    expect((await callsOf(p, 'remove_file')).map((c) => c.args)).toEqual([{ id: 7 }]);
    expect(await sendEnabled(p)).toBe(false);
    // a drop that could not be read says so
    await drop(p, [], 'big.iso: too large');
    await expect.poll(() => sheet(p).locator('.hint').textContent()).toBe('big.iso: too large');
  });

  it('sends note, status, time and files in one queued update and closes', async () => {
    const p = await openSheet();
    await typeNote(p, 'Fixed in the **login** handler');
    await drop(p, [{ id: 9, name: 'log.txt', size: 300 }]);
    await sheet(p).getByRole('button', { name: '30m' }).click();
    expect(await timeField(p).inputValue()).toBe('30m');
    await pickStatus(p, 'Resolved');
    expect(JSON.parse((await draft(p)) ?? 'null')).toEqual({ note: 'Fixed in the **login** handler', time: '30m' });
    await shot(p, 'reply-sheet');
    await p.keyboard.press('Control+Enter');
    await expect.poll(() => sheet(p).count()).toBe(0);
    expect((await callsOf(p, 'update_ticket')).map((c) => c.args)).toEqual([
      { id: 42, update: { statusId: 3, assigneeId: null, note: 'Fixed in the **login** handler', hours: 0.5, files: [9] }, queue: true },
    ]);
    // the detail shows the answer and asks for fresh options; the draft is gone
    await expect.poll(() => p.locator('.fpick[aria-label="Status: Resolved"]').count()).toBe(1);
    expect(await draft(p)).toBeNull();
    expect((await callsOf(p, 'update_options')).length).toBeGreaterThanOrEqual(2);
    expect((await callsOf(p, 'set_updating')).map((c) => c.args)).toEqual([{ on: true }, { on: false }]);
    expect(await p.locator('.pop > .error').count()).toBe(0);
  });

  it('closes on a save that waits in the outbox and says when the time was not logged', async () => {
    const p = await openSheet({ answers: { update_ticket: { detail: detail(), timeError: 'Time tracking is off', queued: true } } });
    await typeNote(p, 'Looking at it');
    await timeField(p).fill('1h');
    // Ctrl+Enter sends from inside the note too
    await sheet(p).locator('.cm-content').click();
    await p.keyboard.press('Control+Enter');
    await expect.poll(() => sheet(p).count()).toBe(0);
    expect((await callsOf(p, 'update_ticket'))[0]?.args.update).toEqual({ statusId: null, assigneeId: null, note: 'Looking at it', hours: 1, files: [] });
    // the ticket as it was: the change waits
    expect(await p.locator('.fpick[aria-label="Status: In Progress"]').count()).toBe(1);
    expect(await p.locator('.pop > .error').textContent()).toBe('The ticket was updated, but the time was not logged: Time tracking is off');
    expect(await draft(p)).toBeNull();
  });

  it('says the comment went while the refused rest of the change waits, and keeps no draft to send it again', async () => {
    const p = await openSheet({
      answers: { update_ticket: { detail: detail(), timeError: null, queued: false, checking: false, hoursWaiting: true, restError: 'Status is invalid' } },
    });
    await typeNote(p, 'Closing this');
    await timeField(p).fill('30m');
    await sendButton(p).click();
    await expect.poll(() => sheet(p).count()).toBe(0);
    expect(await p.locator('.pop > .error').textContent()).toBe(
      'The comment was sent, but the rest of the change was refused: Status is invalid. It is listed on the ticket under Waiting to be sent.',
    );
    await expect.poll(() => p.locator('.dbody .hint').textContent()).toBe('Sent. The time could not be logged yet; it waits to be sent.');
    expect(await draft(p)).toBeNull();
    await shot(p, 'reply-rest-held');
  });

  it('says the change was sent while the status the server kept, or a colleague since, holds the rest, in both languages', async () => {
    const cases: { held: { kind: string; message?: string; kept?: string[] }; storage: Record<string, string>; want: string; name: string }[] = [
      {
        held: { kind: 'refused', message: 'not changed by the server: status', kept: ['status'] },
        storage: {},
        want: 'Sent. Redmine did not change the status. It is listed on the ticket under Waiting to be sent.',
        name: 'reply-rest-kept',
      },
      {
        held: { kind: 'refused', message: 'not changed by the server: status', kept: ['status'] },
        storage: { lang: 'pl', theme: 'dark' },
        want: 'Wysłano. Nie udało się zmienić statusu w Redmine. Jest w zgłoszeniu pod „Czeka na wysłanie”.',
        name: 'reply-rest-kept-pl-dark',
      },
      {
        held: { kind: 'changed' },
        storage: {},
        want: 'Sent. The ticket changed in the meantime. Check it before sending. It is listed on the ticket under Waiting to be sent.',
        name: 'reply-rest-changed',
      },
    ];
    for (const c of cases) {
      const p = await openPage({
        answers: answers({
          update_ticket: { detail: detail(), timeError: null, queued: false, checking: false, hoursWaiting: false, restError: c.held.kind === 'refused' ? 'not changed by the server: status' : null, restHeld: c.held },
        }),
        storage: c.storage,
      });
      await p.locator('.row[data-key="42"] .row-hit').click();
      await p.locator('.actions .btn.pri').click();
      await sheet(p).waitFor();
      await typeNote(p, 'Closing this');
      await sendButton(p).click();
      await expect.poll(() => sheet(p).count()).toBe(0);
      expect(await p.locator('.pop > .error').textContent()).toBe(c.want);
      expect(await draft(p)).toBeNull();
      await shot(p, c.name);
    }
  });

  it('closes on a send the server took though the ticket could not be reloaded, and never offers to send again', async () => {
    const p = await openSheet({ answers: { update_ticket: { detail: null, timeError: null, queued: false } } });
    await typeNote(p, 'Fixed in the release');
    await sendButton(p).click();
    await expect.poll(() => sheet(p).count()).toBe(0);
    expect((await callsOf(p, 'update_ticket')).length).toBe(1);
    expect(await p.locator('.fpick[aria-label="Status: In Progress"]').count()).toBe(1);
    expect(await p.locator('.pop > .error').textContent()).toBe('Sent. The ticket could not be reloaded.');
    expect(await draft(p)).toBeNull();
  });

  it('closes on a send whose answer was lost and says it is being checked, offering nothing to send again', async () => {
    const p = await openSheet({ answers: { update_ticket: { detail: detail(), timeError: null, queued: false, checking: true } } });
    await typeNote(p, 'Deployed to staging');
    await sendButton(p).click();
    await expect.poll(() => sheet(p).count()).toBe(0);
    expect((await callsOf(p, 'update_ticket')).length).toBe(1);
    expect(await p.locator('.pop > .error').count()).toBe(0);
    await expect
      .poll(() => p.getByText("Sent, but the server's answer was lost. Checking that it arrived; nothing will be sent twice.").count())
      .toBe(1);
    expect(await draft(p)).toBeNull();
    await shot(p, 'reply-checking');
  });

  it('says the same in Polish, in the dark theme', async () => {
    const p = await openPage({
      answers: answers({ update_ticket: { detail: detail(), timeError: null, queued: false, checking: true } }),
      storage: { lang: 'pl', theme: 'dark' },
    });
    await p.locator('.row[data-key="42"] .row-hit').click();
    await p.locator('.actions .btn.pri').click();
    await sheet(p).waitFor();
    await typeNote(p, 'Wdrożone na staging');
    await sendButton(p).click();
    await expect.poll(() => sheet(p).count()).toBe(0);
    await expect
      .poll(() => p.getByText('Wysłano, ale odpowiedź serwera zaginęła. Sprawdzamy, czy dotarło; nic nie zostanie wysłane dwa razy.').count())
      .toBe(1);
    await shot(p, 'reply-checking-pl-dark');
  });

  it('cannot be closed while sending, and keeps everything after a failed send', async () => {
    const p = await openSheet({ hold: true });
    await typeNote(p, 'Please check');
    await sendButton(p).click();
    await expect.poll(() => sendButton(p).textContent()).toContain('Sending');
    expect(await sendButton(p).getAttribute('aria-busy')).toBe('true');
    // in flight the draft stays, marked: the native side may die before it records the entry
    const marked = JSON.parse((await draft(p)) ?? 'null') as { handedAt: string };
    expect(marked).toEqual({ note: 'Please check', time: '', sending: true, handedAt: expect.any(String) });
    // when it was handed over, for the look on the ticket after a restart
    expect(Math.abs(Date.parse(marked.handedAt) - Date.now())).toBeLessThan(60_000);
    expect(await sendEnabled(p)).toBe(false);
    await p.keyboard.press('Escape');
    await sheet(p).getByRole('button', { name: 'Cancel' }).click();
    await p.locator('.scrim').click({ position: { x: 10, y: 10 } });
    expect(await sheet(p).count()).toBe(1);
    await settle(p, false, 'Connect your API key first');
    await expect.poll(() => sheet(p).locator('.banner').textContent()).toBe('Not sent · Connect your API key first');
    expect(await sendEnabled(p)).toBe(true);
    expect(await noteText(p)).toBe('Please check');
    expect(JSON.parse((await draft(p)) ?? 'null')).toEqual({ note: 'Please check', time: '' });
    await p.keyboard.press('Escape');
    await expect.poll(() => sheet(p).count()).toBe(0);
    expect((await callsOf(p, 'set_updating')).map((c) => c.args)).toEqual([{ on: true }, { on: false }]);
  });

  it.each([
    { detail: detail('Resolved'), timeError: null, queued: false, checking: false },
    { detail: detail(), timeError: null, queued: true, checking: false, wait: 'connection' },
  ])('drops the marked draft once the send answers: queued $queued', async (answer) => {
    const p = await openSheet({ hold: true, answers: { update_ticket: answer } });
    await typeNote(p, 'Deployed');
    await timeField(p).fill('15m');
    await sendButton(p).click();
    await expect
      .poll(async () => JSON.parse((await draft(p)) ?? 'null'))
      .toEqual({ note: 'Deployed', time: '15m', sending: true, handedAt: expect.any(String) });
    await settle(p, true, answer);
    await expect.poll(() => sheet(p).count()).toBe(0);
    expect(await draft(p)).toBeNull();
  });

  // a reply handed to the native side before a restart, and the entry the outbox made of it
  const handedAt = at(3);
  const handed = JSON.stringify({ note: 'Please check the **login**', time: '1h', sending: true, handedAt });
  const entry = waitingChange(1, { issueId: 42, subject: 'Login fails after the password change', text: 'Please check the **login**', hours: 1 });
  const elsewhere = [{ ...entry, text: 'Something else' }];

  it('after a restart shows a reply the outbox holds as waiting, not as text to send again', async () => {
    const recorded = await openSheet({ storage: { 'reply-draft-42': handed }, answers: { outbox: [entry] } });
    await expect
      .poll(() => sheet(recorded).locator('.hint').textContent())
      .toBe('Your last reply waits to be sent; it is listed on the ticket under Waiting to be sent.');
    expect(await sheet(recorded).locator('.cm-placeholder').count()).toBe(1);
    expect(await timeField(recorded).inputValue()).toBe('');
    expect(await sendEnabled(recorded)).toBe(false);
    expect(await sheet(recorded).getByRole('button', { name: 'Discard draft' }).count()).toBe(0);
    // the outbox holds it now, and nothing needs looking for
    expect(await draft(recorded)).toBeNull();
    expect(await callsOf(recorded, 'reply_landed')).toEqual([]);
    await shot(recorded, 'reply-waiting-after-restart');
  });

  // the comment landed and the outbox holds the rest: the entry has no text left to match the draft by
  const rest = (queuedAt: string) =>
    waitingChange(2, { issueId: 42, parts: [{ field: 'status', value: 'Resolved' }], hours: 1, commentSent: true, queuedAt, held: { kind: 'refused', message: 'Status is invalid' } });

  it.each([
    { name: 'queued after the handing over', queuedAt: at(2), ours: true },
    // an earlier reply's rest, with the same hours: this reply never reached the outbox
    { name: "an earlier reply's rest", queuedAt: at(20), ours: false },
  ])('after a restart takes the rest of a reply whose comment went for that reply: $name', async (c) => {
    const p = await openSheet({ storage: { 'reply-draft-42': handed }, answers: { outbox: [rest(c.queuedAt)], reply_landed: false } });
    if (c.ours) {
      await expect
        .poll(() => sheet(p).locator('.hint').textContent())
        .toBe('The comment of your last reply was sent; the rest waits to be sent and is listed on the ticket under Waiting to be sent.');
      expect(await sheet(p).locator('.cm-placeholder').count()).toBe(1);
      expect(await timeField(p).inputValue()).toBe('');
      expect(await sendEnabled(p)).toBe(false);
      expect(await draft(p)).toBeNull();
      expect(await callsOf(p, 'reply_landed')).toEqual([]);
      await still(p);
      await shot(p, 'reply-rest-waits-after-restart');
    } else {
      await expect.poll(() => noteText(p)).toContain('Please check the');
      expect((await callsOf(p, 'reply_landed')).length).toBe(1);
      expect(await sendEnabled(p)).toBe(true);
    }
  });

  it('says the rest of the last reply waits in Polish, in the dark theme', async () => {
    const p = await openPage({
      answers: answers({ outbox: [rest(at(2))] }),
      storage: { lang: 'pl', theme: 'dark', 'reply-draft-42': handed },
    });
    await p.locator('.row[data-key="42"] .row-hit').click();
    await p.locator('.actions .btn.pri').click();
    await sheet(p).waitFor();
    await expect
      .poll(() => sheet(p).locator('.hint').textContent())
      .toBe('Komentarz Twojej ostatniej odpowiedzi wysłano; reszta czeka na wysłanie i jest w zgłoszeniu pod „Czeka na wysłanie”.');
    await still(p);
    await shot(p, 'reply-rest-waits-after-restart-pl-dark');
  });

  it('after a restart shows a reply the outbox no longer holds but the ticket does as sent, not as text to send again', async () => {
    // sent, and taken out of the outbox, before the page heard the answer
    const p = await openSheet({ storage: { 'reply-draft-42': handed }, answers: { outbox: elsewhere, reply_landed: true } });
    await expect.poll(() => sheet(p).locator('.hint').textContent()).toBe('Your last reply was sent: it is on the ticket.');
    // marked by a sheet that knew nothing of the ticket: looked for by the time alone
    expect((await callsOf(p, 'reply_landed')).map((c) => c.args)).toEqual([
      { id: 42, note: 'Please check the **login**', since: handedAt, journal: null, hours: 1, timeEntry: null },
    ]);
    expect(await sheet(p).locator('.cm-placeholder').count()).toBe(1);
    expect(await timeField(p).inputValue()).toBe('');
    expect(await sendEnabled(p)).toBe(false);
    expect(await sheet(p).getByRole('button', { name: 'Discard draft' }).count()).toBe(0);
    expect(await draft(p)).toBeNull();
    await still(p);
    await shot(p, 'reply-sent-after-restart');
  });

  it.each([
    // killed before the entry was written, or the look found nothing: the reply is the user's to send
    { name: 'not on the ticket', answers: { reply_landed: false }, failures: {}, stored: handed, looked: true },
    // the ticket could not be read: the text is kept all the same
    { name: 'ticket unreadable', answers: {}, failures: { reply_landed: "can't reach Redmine" }, stored: handed, looked: true },
    // marked by an earlier version, which did not note when: nothing to look by
    {
      name: 'no handing-over time',
      answers: { reply_landed: true },
      failures: {},
      stored: JSON.stringify({ note: 'Please check the **login**', time: '1h', sending: true }),
      looked: false,
    },
  ])('after a restart shows a reply the outbox never got as the draft: $name', async (c) => {
    const lost = await openSheet({ storage: { 'reply-draft-42': c.stored }, answers: { outbox: elsewhere, ...c.answers }, failures: c.failures });
    await expect.poll(() => noteText(lost)).toContain('Please check the');
    expect(await timeField(lost).inputValue()).toBe('1h');
    expect(await sheet(lost).locator('.hint').count()).toBe(0);
    expect(JSON.parse((await draft(lost)) ?? 'null')).toEqual({ note: 'Please check the **login**', time: '1h' });
    expect(await sheet(lost).getByRole('button', { name: 'Discard draft' }).count()).toBe(1);
    expect(await sendEnabled(lost)).toBe(true);
    expect((await callsOf(lost, 'reply_landed')).length).toBe(c.looked ? 1 : 0);
  });

  // the day the page logs hours on, as the options name it
  const today = () => {
    const d = new Date();
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  };

  it.each([
    { name: 'the options of today', time: () => ({ day: today(), highest: 300 }), marked: { journal: 17, timeEntry: 300 } },
    // entries of another day tell nothing of today's
    { name: 'the options of another day', time: () => ({ day: '2020-01-01', highest: 300 }), marked: { journal: 17 } },
    { name: 'no time in the options', time: () => undefined, marked: { journal: 17 } },
  ])('hands a reply over with what the sheet knew of the ticket: $name', async (c) => {
    const p = await openSheet({ hold: true, answers: { open_issue: { ...detail(), lastJournal: 17 }, update_options: updateOptions({ time: c.time() }) } });
    await timeField(p).fill('1h');
    await sendButton(p).click();
    await expect
      .poll(async () => JSON.parse((await draft(p)) ?? 'null'))
      .toEqual({ note: '', time: '1h', sending: true, handedAt: expect.any(String), ...c.marked });
  });

  it.each([
    {
      name: 'a comment found above the journal it knew',
      stored: { note: 'Please check the **login**', time: '', journal: 17 },
      landed: true,
      look: { note: 'Please check the **login**', journal: 17, hours: null, timeEntry: null },
      hint: 'Your last reply was sent: it is on the ticket.',
      offered: false,
    },
    {
      name: 'a comment not found',
      stored: { note: 'Please check the **login**', time: '', journal: 17 },
      landed: false,
      look: { note: 'Please check the **login**', journal: 17, hours: null, timeEntry: null },
      hint: null,
      offered: true,
    },
    {
      name: 'hours alone found above the entry it knew',
      stored: { note: '', time: '1h', journal: 17, timeEntry: 300 },
      landed: true,
      look: { note: '', journal: 17, hours: 1, timeEntry: 300 },
      hint: 'Your last reply was sent: it is on the ticket.',
      offered: false,
    },
    {
      name: 'hours alone not found',
      stored: { note: '', time: '1h', journal: 17, timeEntry: 300 },
      landed: false,
      look: { note: '', journal: 17, hours: 1, timeEntry: 300 },
      hint: null,
      offered: true,
    },
    {
      // a role that may log time but not see it: offered, with what sending again may do
      name: 'hours alone that cannot be told apart',
      stored: { note: '', time: '1h', journal: 17, timeEntry: 300 },
      landed: null,
      look: { note: '', journal: 17, hours: 1, timeEntry: 300 },
      hint: 'The time of your last reply may already be logged, but it could not be checked; sending it again may log it twice.',
      offered: true,
    },
    {
      // marked by an earlier version, which noted only when
      name: 'hours alone of an older sheet',
      stored: { note: '', time: '1h' },
      landed: false,
      look: { note: '', journal: null, hours: 1, timeEntry: null },
      hint: null,
      offered: true,
    },
  ])('after a restart looks for a reply the outbox no longer holds by what the sheet knew: $name', async (c) => {
    const stored = JSON.stringify({ ...c.stored, sending: true, handedAt });
    const p = await openSheet({ storage: { 'reply-draft-42': stored }, answers: { outbox: elsewhere, reply_landed: c.landed } });
    await expect.poll(async () => (await callsOf(p, 'reply_landed')).map((call) => call.args)).toEqual([{ id: 42, since: handedAt, ...c.look }]);
    if (c.offered) {
      await expect.poll(() => timeField(p).inputValue()).toBe(c.stored.time);
      expect(JSON.parse((await draft(p)) ?? 'null')).toEqual({ note: c.stored.note, time: c.stored.time });
      expect(await sheet(p).getByRole('button', { name: 'Discard draft' }).count()).toBe(1);
      expect(await sendEnabled(p)).toBe(true);
    } else {
      await expect.poll(() => draft(p)).toBeNull();
      expect(await timeField(p).inputValue()).toBe('');
      expect(await sendEnabled(p)).toBe(false);
    }
    if (c.hint === null) expect(await sheet(p).locator('.hint').count()).toBe(0);
    else await expect.poll(() => sheet(p).locator('.hint').textContent()).toBe(c.hint);
    if (c.landed === null) {
      await still(p);
      await shot(p, 'reply-time-unsure-after-restart');
    }
  });

  it('says in Polish, in the dark theme, that the time of the last reply may already be logged', async () => {
    const p = await openPage({
      answers: answers({ outbox: [], reply_landed: null }),
      storage: { lang: 'pl', theme: 'dark', 'reply-draft-42': JSON.stringify({ note: '', time: '1h', sending: true, handedAt: at(1), journal: 17, timeEntry: 300 }) },
    });
    await p.locator('.row[data-key="42"] .row-hit').click();
    await p.locator('.actions .btn.pri').click();
    await sheet(p).waitFor();
    await expect
      .poll(() => sheet(p).locator('.hint').textContent())
      .toBe('Czas pracy z Twojej ostatniej odpowiedzi mógł już zostać zapisany, ale nie dało się tego sprawdzić; ponowne wysłanie może go zapisać dwa razy.');
    expect(await sheet(p).getByRole('textbox', { name: 'Czas pracy' }).inputValue()).toBe('1h');
    await still(p);
    await shot(p, 'reply-time-unsure-after-restart-pl-dark');
  });

  it('while it looks on the ticket says so, offers nothing to send and keeps the reply marked, also when closed', async () => {
    const p = await openSheet({ storage: { 'reply-draft-42': handed }, answers: { outbox: elsewhere, reply_landed: false }, holdLook: true });
    await expect.poll(() => sheet(p).locator('.hint').textContent()).toBe('Checking whether your last reply reached the ticket…');
    expect(await sheet(p).locator('.cm-content').getAttribute('contenteditable')).toBe('false');
    expect(await timeField(p).isDisabled()).toBe(true);
    expect(await sendEnabled(p)).toBe(false);
    await p.keyboard.press('Control+Enter');
    expect(await callsOf(p, 'update_ticket')).toEqual([]);
    expect(await draft(p)).toBe(handed);
    // closed before the answer: a quit now still finds the marked reply next time
    await sheet(p).getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => sheet(p).count()).toBe(0);
    expect(await draft(p)).toBe(handed);
    // the answer settles it, though the sheet is gone
    await release(p, 0);
    await expect.poll(async () => JSON.parse((await draft(p)) ?? 'null')).toEqual({ note: 'Please check the **login**', time: '1h' });
  });

  it('says the waiting reply in Polish, in the dark theme', async () => {
    const p = await openPage({
      answers: answers({ outbox: [waitingChange(1, { issueId: 42, text: 'Sprawdzę', hours: null })] }),
      storage: { lang: 'pl', theme: 'dark', 'reply-draft-42': JSON.stringify({ note: 'Sprawdzę', time: '', sending: true }) },
    });
    await p.locator('.row[data-key="42"] .row-hit').click();
    await p.locator('.actions .btn.pri').click();
    await sheet(p).waitFor();
    await expect
      .poll(() => sheet(p).locator('.hint').textContent())
      .toBe('Twoja ostatnia odpowiedź czeka na wysłanie; jest w zgłoszeniu pod „Czeka na wysłanie”.');
    await shot(p, 'reply-waiting-after-restart-pl-dark');
  });

  it.each([
    { landed: true, hint: 'Twoja ostatnia odpowiedź została wysłana: jest już w zgłoszeniu.', name: 'reply-sent-after-restart-pl-dark' },
    { landed: null, hint: 'Sprawdzamy, czy Twoja ostatnia odpowiedź dotarła do zgłoszenia…', name: 'reply-checking-after-restart-pl-dark' },
  ])('says the sent reply and the look for it in Polish, in the dark theme: $name', async (c) => {
    const p = await openPage({
      answers: answers({ outbox: [], reply_landed: c.landed }),
      storage: { lang: 'pl', theme: 'dark', 'reply-draft-42': JSON.stringify({ note: 'Sprawdzę', time: '', sending: true, handedAt: at(1) }) },
      settle: c.landed === null ? 'reply_landed' : undefined,
    });
    await p.locator('.row[data-key="42"] .row-hit').click();
    await p.locator('.actions .btn.pri').click();
    await sheet(p).waitFor();
    await expect.poll(() => sheet(p).locator('.hint').textContent()).toBe(c.hint);
    await still(p);
    await shot(p, c.name);
  });

  it.each([
    { answer: { hoursWaiting: true }, hint: 'Sent. The time could not be logged yet; it waits to be sent.', name: 'reply-hours-wait' },
    { answer: { queued: true, wait: 'sender' }, hint: 'Another change is being sent; this one waits to go after it.', name: 'reply-waits-sender' },
    { answer: { queued: true, wait: 'earlier' }, hint: 'Earlier changes of this ticket wait to be sent; this one goes after them.', name: null },
    { answer: { queued: true, wait: 'saving' }, hint: 'Not sent yet: it could not be marked as sending, so it waits to be sent.', name: null },
    {
      answer: { hoursWaiting: true, wait: 'held' },
      hint: 'Sent. The time may already be logged, but it could not be checked; sending it again may log it twice. See the waiting list.',
      name: 'reply-hours-held',
    },
    {
      answer: { queued: true, wait: 'held' },
      hint: 'The time may already be logged, but it could not be checked; sending it again may log it twice. See the waiting list.',
      name: null,
    },
    {
      answer: { queued: true, wait: 'changed' },
      hint: 'Not sent: the ticket changed since it was shown. Check it; the change waits under Waiting to be sent.',
      name: 'reply-waits-for-check',
    },
    // the waiting list says this one
    { answer: { queued: true, wait: 'connection' }, hint: null, name: null },
  ])('says why what was sent left something waiting: $answer', async (c) => {
    const p = await openSheet({ answers: { update_ticket: { detail: detail(), timeError: null, queued: false, checking: false, ...c.answer } } });
    await typeNote(p, 'On it');
    await timeField(p).fill('30m');
    await sendButton(p).click();
    await expect.poll(() => sheet(p).count()).toBe(0);
    expect(await p.locator('.pop > .error').count()).toBe(0);
    if (c.hint === null) expect(await p.locator('.dbody .hint').count()).toBe(0);
    else await expect.poll(() => p.locator('.dbody .hint').textContent()).toBe(c.hint);
    if (c.name) await shot(p, c.name);
  });

  it.each([
    { answer: { hoursWaiting: true }, hint: 'Wysłano. Czasu pracy nie udało się jeszcze zapisać; czeka na wysłanie.', name: 'reply-hours-wait-pl-dark' },
    { answer: { queued: true, wait: 'sender' }, hint: 'Trwa wysyłanie innej zmiany; ta czeka, by pójść po niej.', name: 'reply-waits-sender-pl-dark' },
    {
      answer: { hoursWaiting: true, wait: 'held' },
      hint: 'Wysłano. Czas pracy mógł już zostać zapisany, ale nie dało się tego sprawdzić; ponowne wysłanie może go zapisać dwa razy. Zobacz listę oczekujących.',
      name: 'reply-hours-held-pl-dark',
    },
    {
      answer: { queued: true, wait: 'held' },
      hint: 'Czas pracy mógł już zostać zapisany, ale nie dało się tego sprawdzić; ponowne wysłanie może go zapisać dwa razy. Zobacz listę oczekujących.',
      name: 'reply-time-held-pl-dark',
    },
    {
      answer: { queued: true, wait: 'changed' },
      hint: 'Nie wysłano: zgłoszenie zmieniło się, odkąd je pokazano. Sprawdź je; zmiana czeka pod „Czeka na wysłanie”.',
      name: 'reply-waits-for-check-pl-dark',
    },
  ])('says the waiting hours, the other sender and the held hours in Polish, in the dark theme: $name', async (c) => {
    const p = await openPage({
      answers: answers({ update_ticket: { detail: detail(), timeError: null, queued: false, checking: false, ...c.answer } }),
      storage: { lang: 'pl', theme: 'dark' },
    });
    await p.locator('.row[data-key="42"] .row-hit').click();
    await p.locator('.actions .btn.pri').click();
    await sheet(p).waitFor();
    await typeNote(p, 'Zajmę się tym');
    await sendButton(p).click();
    await expect.poll(() => sheet(p).count()).toBe(0);
    await expect.poll(() => p.locator('.dbody .hint').textContent()).toBe(c.hint);
    await shot(p, c.name);
  });

  it('says in Polish, in the dark theme, that the comment went while the refused rest waits', async () => {
    const p = await openPage({
      answers: answers({
        update_ticket: { detail: detail(), timeError: null, queued: false, checking: false, hoursWaiting: false, restError: 'Status jest niepoprawny' },
      }),
      storage: { lang: 'pl', theme: 'dark' },
    });
    await p.locator('.row[data-key="42"] .row-hit').click();
    await p.locator('.actions .btn.pri').click();
    await sheet(p).waitFor();
    await typeNote(p, 'Zamykam');
    await sendButton(p).click();
    await expect.poll(() => sheet(p).count()).toBe(0);
    expect(await p.locator('.pop > .error').textContent()).toBe(
      'Komentarz wysłano, ale resztę zmiany odrzucono: Status jest niepoprawny. Jest w zgłoszeniu pod „Czeka na wysłanie”.',
    );
    expect(await draft(p)).toBeNull();
    await shot(p, 'reply-rest-held-pl-dark');
  });

  it('keeps the draft without the pictures of dropped files when closed, and offers to discard it', async () => {
    const p = await openSheet();
    await typeNote(p, 'See the picture');
    await p.keyboard.press('Enter');
    await drop(p, [{ id: 3, name: 'error.png', size: 10_000 }]);
    await expect.poll(() => noteDoc(p)).toBe('See the picture\n![error.png](error.png)\n');
    await sheet(p).getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => sheet(p).count()).toBe(0);
    expect(JSON.parse((await draft(p)) ?? 'null')).toEqual({ note: 'See the picture\n', time: '' });
    // opened again: the draft's note, and a button to discard it
    await p.locator('.actions .btn.pri', { hasText: 'Update' }).click();
    await expect.poll(() => noteText(p)).toContain('See the picture');
    await sheet(p).getByRole('button', { name: 'Discard draft' }).click();
    expect(await draft(p)).toBeNull();
    // an empty editor again, showing its placeholder
    expect(await sheet(p).locator('.cm-placeholder').textContent()).toBe('Note, everyone on the ticket sees it');
    expect(await sheet(p).getByRole('button', { name: 'Discard draft' }).count()).toBe(0);
    expect(await sendEnabled(p)).toBe(false);
  });

  it('attaches a pasted screenshot under a dated name and puts its picture in the note', async () => {
    const p = await openSheet({ answers: { add_pasted_file: { id: 12, name: 'image_20260101120000.png', size: 4 } } });
    await sheet(p).locator('.cm-content').click();
    await p.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array([1, 2, 3, 4])], 'image.png', { type: 'image/png' }));
      document.activeElement?.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => sheet(p).locator('.frow .fname').allTextContents()).toEqual(['image_20260101120000.png']);
    const [call] = await callsOf(p, 'add_pasted_file');
    expect(call?.args.name).toMatch(/^image_\d{14}\.png$/);
    expect(call?.args.data).toBe('AQIDBA==');
    expect(await noteDoc(p)).toBe('![image_20260101120000.png](image_20260101120000.png)\n');
  });

  it('offers the usual next status, its receiver and the usual owner, mutes a hint with undo and notes the picks', async () => {
    const hinted = {
      ...options,
      usualNext: { id: 3, count: 4, of: 5, mute: 'next:2' },
      receivers: { '3': { person: { id: 4, count: 3, of: 4, mute: 'p:4' }, mute: 'to:3', also: null } },
      suggested: [{ id: 5, name: 'Ewa Lis', why: 'author', usual: { id: 5, count: 6, of: 9, mute: 'owner:bug' } }],
    };
    const p = await openSheet({ answers: { update_options: hinted, mute_suggestion: null, forget_suggestion: null, note_picks: null } });
    await sheet(p).locator('.fpick[aria-label^="Status"]').click();
    expect(await p.getByRole('option').first().textContent()).toContain('Resolvedusually');
    await p.getByRole('option', { name: /Resolved/ }).hover();
    expect(await p.locator('.fact-foot').textContent()).toContain('Resolved: 4 of the last 5 moves from In Progress');
    await p.getByRole('option', { name: /Resolved/ }).click();
    // the receiver of the chosen status comes first, then the usual owner
    await sheet(p).locator('.fpick[aria-label^="Assign to"]').click();
    const hints = () => p.locator('.fact-pop [role="option"] .d').allTextContents();
    expect((await hints()).slice(0, 2)).toEqual(['usually takes it', 'usually gets these']);
    await p.getByRole('option', { name: /Ewa Lis/ }).first().hover();
    await p.locator('.fact-foot .link-btn', { hasText: "Don't suggest this" }).click();
    expect((await callsOf(p, 'mute_suggestion')).map((c) => c.args)).toEqual([{ key: 'owner:bug' }]);
    await expect.poll(() => hints()).toEqual(['usually takes it']);
    await p.locator('.fact-foot .link-btn', { hasText: 'Undo' }).click();
    expect((await callsOf(p, 'forget_suggestion')).map((c) => c.args)).toEqual([{ key: 'owner:bug' }]);
    await expect.poll(() => hints()).toEqual(['usually takes it', 'usually gets these']);
    await p.getByRole('option', { name: /Piotr/ }).first().click();
    await sendButton(p).click();
    await expect.poll(() => sheet(p).count()).toBe(0);
    expect((await callsOf(p, 'update_ticket'))[0]?.args.update).toEqual({ statusId: 3, assigneeId: 4, note: '', hours: null, files: [] });
    expect((await callsOf(p, 'note_picks')).map((c) => c.args)).toEqual([
      {
        id: 42,
        picks: [
          { key: 'next:2', accepted: true },
          { key: 'to:3', accepted: true },
          { key: 'owner:bug', accepted: false },
        ],
      },
    ]);
  });

  it('moves through a short picker with Home and End, forgets a hint with Shift+Backspace and takes it back with Ctrl+Z for 5 s', async () => {
    const hinted = { ...options, suggested: [{ id: 5, name: 'Ewa Lis', why: 'author', usual: { id: 5, count: 6, of: 9, mute: 'owner:bug' } }] };
    const p = await openSheet({ answers: { update_options: hinted, mute_suggestion: null, forget_suggestion: null }, clock: true });
    await sheet(p).locator('.fpick[aria-label^="Assign to"]').click();
    const highlighted = () => p.locator('.fact-pop [role="option"][aria-selected="true"] .pn').textContent();
    const hints = () => p.locator('.fact-pop [role="option"] .d').allTextContents();
    const foot = p.locator('.fact-foot');
    await p.keyboard.press('End');
    expect(await highlighted()).toBe('Piotr Zieliński');
    await p.keyboard.press('Home');
    expect(await highlighted()).toBe('Ewa Lis');
    expect(await hints()).toEqual(['usually gets these']);

    await p.keyboard.press('Shift+Backspace');
    expect((await callsOf(p, 'mute_suggestion')).map((c) => c.args)).toEqual([{ key: 'owner:bug' }]);
    await expect.poll(() => hints()).toEqual([]);
    expect(await foot.textContent()).toContain("Won't suggest this again");
    await p.keyboard.press('Control+z');
    expect((await callsOf(p, 'forget_suggestion')).map((c) => c.args)).toEqual([{ key: 'owner:bug' }]);
    await expect.poll(() => hints()).toEqual(['usually gets these']);

    // the undo is offered for 5 seconds only, on the page's clock held still
    await p.clock.pauseAt(new Date((await p.evaluate(() => Date.now())) + 1_000));
    await p.keyboard.press('Home');
    await p.keyboard.press('Shift+Backspace');
    await expect.poll(async () => (await callsOf(p, 'mute_suggestion')).length).toBe(2);
    await p.clock.runFor(4_900);
    expect(await foot.textContent()).toContain("Won't suggest this again");
    await p.clock.runFor(200);
    await expect.poll(() => foot.textContent()).not.toContain("Won't suggest this again");
    await p.keyboard.press('Control+z');
    await p.waitForTimeout(100);
    expect(await callsOf(p, 'forget_suggestion')).toHaveLength(1);
    expect(await hints()).toEqual([]);
  });

  it('without options shows why, keeps the pickers shut and still sends a note', async () => {
    const p = await openSheet({ failures: { update_options: 'That ticket is no longer in your lists' } });
    await expect.poll(() => sheet(p).locator('.muted').first().textContent()).toBe('That ticket is no longer in your lists');
    expect(await sheet(p).locator('.fpick[aria-label="Status"]').isDisabled()).toBe(true);
    expect(await sheet(p).locator('.fpick[aria-label="Assign to"]').isDisabled()).toBe(true);
    await typeNote(p, 'Still here');
    await sendButton(p).click();
    await expect.poll(() => sheet(p).count()).toBe(0);
    expect((await callsOf(p, 'update_ticket'))[0]?.args.update).toEqual({ statusId: null, assigneeId: null, note: 'Still here', hours: null, files: [] });
  });

  it('closes an open picker list on Escape and the sheet on the next one', async () => {
    const p = await openSheet();
    await sheet(p).locator('.fpick[aria-label^="Status"]').click();
    await p.getByRole('option', { name: 'Resolved' }).waitFor();
    await p.keyboard.press('Escape');
    await expect.poll(() => p.getByRole('option').count()).toBe(0);
    expect(await sheet(p).count()).toBe(1);
    await p.keyboard.press('Escape');
    await expect.poll(() => sheet(p).count()).toBe(0);
  });
});
