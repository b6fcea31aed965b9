// The feedback sheet in the built page, in Debian's chromium, against the fake native side:
// the text's limits, six pictures at most, the log preview, a send that nothing closes while
// it runs, a refused send that keeps everything, and a sent report.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callsOf, emit, openPage, setAnswer, setFailure, settle, shot, snapshot, useBrowser, type Setup } from './harness';

useBrowser();

const context = { app: 'tray', version: '0.210.0', os: 'linux x86_64', install: 'Q7x2Lm9PaZ4kT1bc', host: 'reports.example.org' };
const log = '2026-03-05 10:19:58 INFO sync round done\n2026-03-05 10:20:01 WARN <home>/.cache is slow\n';

async function openSheet(setup: Setup = {}): Promise<Page> {
  const p = await openPage({
    clock: true,
    ...setup,
    answers: {
      get_snapshot: snapshot(),
      up_for_grabs: [],
      proposals: [],
      feedback_context: context,
      set_updating: null,
      remove_file: null,
      feedback_log_preview: log,
      feedback_send: 'FB-4821',
      ...setup.answers,
    },
  });
  const name = setup.lang === 'pl' ? 'Wyślij uwagi' : 'Send feedback';
  await p.locator(`.foot-act[aria-label="${name}"]`).click();
  await p.getByRole('dialog', { name }).waitFor();
  return p;
}

const sheet = (p: Page) => p.locator('.sheet.feedback');
const sendButton = (p: Page) => sheet(p).locator('.actions .btn.pri');
const sendEnabled = async (p: Page) => !(await sendButton(p).isDisabled());
const editor = (p: Page) => sheet(p).locator('.cm-content');
const typeText = async (p: Page, text: string) => {
  await editor(p).click();
  await p.keyboard.insertText(text);
};
const clearText = async (p: Page) => {
  await editor(p).click();
  await p.keyboard.press('Control+a');
  await p.keyboard.press('Delete');
};
const pictureNames = (p: Page) => sheet(p).locator('.srow .fname').allTextContents();
const hint = (p: Page) => sheet(p).locator('.hint');
const png = (id: number) => ({ id, name: `shot-${id}.png`, size: 1024 * id });
const drop = (p: Page, files: { id: number; name: string; size: number }[], error: string | null = null) =>
  emit(p, 'files-dropped', { files, error });
const updating = async (p: Page) => (await callsOf(p, 'set_updating')).map((c) => c.args.on);
// the editor's own text, as the report would carry it (the screen hides markup away from the cursor)
const doc = (p: Page) =>
  p.evaluate(() => {
    type View = { state: { doc: { toString(): string } } };
    const content = document.querySelector('.sheet.feedback .cm-content') as unknown as { cmTile: { root: { view: View } } };
    return content.cmTile.root.view.state.doc.toString();
  });

describe('feedback sheet', () => {
  it('allows sending only a text of 5 to 5,000 characters once trimmed', async () => {
    const p = await openSheet();
    expect(await updating(p)).toEqual([true]);
    expect(await sendEnabled(p)).toBe(false);
    for (const [text, ok] of [
      ['four', false],
      ['  four  \n\n', false],
      ['fives', true],
      ['x'.repeat(5000), true],
      ['\n ' + 'x'.repeat(5000) + ' \n', true],
      ['x'.repeat(5001), false],
    ] as const) {
      await clearText(p);
      await typeText(p, text);
      await expect.poll(() => sendEnabled(p), { message: `${text.length} characters` }).toBe(ok);
    }
    // Mod+Enter does nothing while the text is too long
    await p.keyboard.press('Control+Enter');
    expect(await callsOf(p, 'feedback_send')).toEqual([]);
    // nor with four characters, by button or keys
    await clearText(p);
    await typeText(p, ' abcd ');
    await p.keyboard.press('Control+Enter');
    expect(await callsOf(p, 'feedback_send')).toEqual([]);
    // a fifth one sends the trimmed text from the keyboard
    await p.keyboard.press('Backspace');
    await p.keyboard.type('e');
    await p.keyboard.press('Control+Enter');
    await sheet(p).locator('.sent').waitFor();
    const [call] = await callsOf(p, 'feedback_send');
    expect((call?.args.draft as { body: string }).body).toBe('abcde');
  });

  it('keeps six pictures, refuses a seventh and other files, and lets one in after a removal', async () => {
    const p = await openSheet();
    await typeText(p, 'The list jumps.\n');
    // seven arrive together: the count is kept at once, not when the list is drawn
    await drop(p, [1, 2, 3, 4, 5, 6, 7].map(png));
    await expect.poll(() => pictureNames(p)).toEqual(['shot-1.png', 'shot-2.png', 'shot-3.png', 'shot-4.png', 'shot-5.png', 'shot-6.png']);
    expect(await hint(p).textContent()).toBe('Up to 6 pictures.');
    expect((await callsOf(p, 'remove_file')).map((c) => c.args)).toEqual([{ id: 7 }]);
    expect(await doc(p)).toContain('![shot-6.png](shot-6.png)');
    expect(await sheet(p).locator('.srow', { hasText: 'shot-3.png' }).locator('.fsize').textContent()).toBe('3 KB');
    // a GIF and a PDF are refused whatever the count
    await drop(p, [{ id: 8, name: 'anim.GIF', size: 10 }, { id: 9, name: 'invoice.pdf', size: 10 }], 'notes.txt is larger than 100 MB');
    await expect.poll(() => hint(p).textContent()).toBe('Only PNG, JPEG or WebP pictures can be attached.');
    expect((await callsOf(p, 'remove_file')).map((c) => c.args.id)).toEqual([7, 8, 9]);
    // removing one takes its reference out of the text and frees a place
    await sheet(p).getByRole('button', { name: 'Remove shot-2.png' }).click();
    await expect.poll(() => pictureNames(p)).toHaveLength(5);
    expect((await callsOf(p, 'remove_file')).map((c) => c.args.id)).toEqual([7, 8, 9, 2]);
    expect(await doc(p)).not.toContain('shot-2.png');
    await drop(p, [{ id: 10, name: 'late.JPEG', size: 10 }]);
    await expect.poll(() => pictureNames(p)).toContain('late.JPEG');
    // the seventh again, pasted this time: added on the native side, then refused
    await setAnswer(p, 'add_pasted_file', { id: 11, name: 'image_20260305102030.png', size: 4 });
    await paste(p);
    await expect.poll(async () => (await callsOf(p, 'remove_file')).map((c) => c.args.id)).toEqual([7, 8, 9, 2, 11]);
    expect(await hint(p).textContent()).toBe('Up to 6 pictures.');
    // the pictures leave in list order
    await sendButton(p).click();
    await sheet(p).locator('.sent').waitFor();
    const [call] = await callsOf(p, 'feedback_send');
    expect(call?.args.files).toEqual([1, 3, 4, 5, 6, 10]);
  });

  it('names a pasted screenshot by the time and puts it in the text', async () => {
    const p = await openSheet({ clock: '2026-03-05T09:20:30Z', fixedTime: '2026-03-05T09:20:30Z' });
    await setAnswer(p, 'add_pasted_file', { id: 12, name: 'image_20260305102030.png', size: 4 });
    await editor(p).click();
    await paste(p);
    await expect.poll(() => pictureNames(p)).toEqual(['image_20260305102030.png']);
    const [call] = await callsOf(p, 'add_pasted_file');
    expect(call?.args).toEqual({ name: 'image_20260305102030.png', data: 'AQIDBA==' });
    expect(await doc(p)).toContain('![image_20260305102030.png](image_20260305102030.png)');
  });

  it('reads a picture from the clipboard when the paste carries nothing, as WebKitGTK pastes', async () => {
    const p = await openSheet({
      fixedTime: '2026-03-05T09:20:30Z',
      init: async (page) => {
        await page.addInitScript(() => {
          const blob = new Blob([new Uint8Array([1, 2, 3, 4])], { type: 'image/png' });
          const item = { types: ['image/png'], getType: () => Promise.resolve(blob) };
          Object.defineProperty(navigator.clipboard, 'read', { configurable: true, value: () => Promise.resolve([item]) });
        });
      },
    });
    await setAnswer(p, 'add_pasted_file', { id: 12, name: 'image_20260305102030.png', size: 4 });
    await editor(p).click();
    await p.evaluate(() =>
      document.activeElement?.dispatchEvent(new ClipboardEvent('paste', { clipboardData: new DataTransfer(), bubbles: true, cancelable: true })),
    );
    await expect.poll(() => pictureNames(p)).toEqual(['image_20260305102030.png']);
    const [call] = await callsOf(p, 'add_pasted_file');
    expect(call?.args).toEqual({ name: 'image_20260305102030.png', data: 'AQIDBA==' });
  });

  it('asks for the log once, the first time it is shown, and sends it only when ticked', async () => {
    const p = await openSheet();
    const show = sheet(p).getByRole('button', { name: 'Show' });
    await show.click();
    await expect.poll(() => sheet(p).locator('.log pre').textContent()).toBe(log);
    await shot(p, 'feedback-log');
    await sheet(p).getByRole('button', { name: 'Hide' }).click();
    expect(await sheet(p).locator('.log').count()).toBe(0);
    await show.click();
    await sheet(p).locator('.log pre').waitFor();
    expect(await callsOf(p, 'feedback_log_preview')).toHaveLength(1);
    // shown but not ticked: the report goes without it
    await typeText(p, 'Sync stops after sleep.');
    await sendButton(p).click();
    await sheet(p).locator('.sent').waitFor();
    const [call] = await callsOf(p, 'feedback_send');
    expect((call?.args.draft as { includeLog: boolean }).includeLog).toBe(false);
  });

  it('shows an empty log block when there is no log or it cannot be read', async () => {
    const p = await openSheet({ failures: { feedback_log_preview: 'no access' } });
    await sheet(p).getByRole('checkbox', { name: 'Attach the app log' }).check();
    await sheet(p).getByRole('button', { name: 'Show' }).click();
    await sheet(p).locator('.log pre').waitFor({ state: 'attached' });
    expect(await sheet(p).locator('.log pre').textContent()).toBe('');
    await typeText(p, 'Sync stops after sleep.');
    await sendButton(p).click();
    await sheet(p).locator('.sent').waitFor();
    const [call] = await callsOf(p, 'feedback_send');
    expect((call?.args.draft as { includeLog: boolean }).includeLog).toBe(true);
  });

  it('stays open while a report is being sent: Escape, Cancel and the scrim do nothing', async () => {
    const p = await openSheet({ settle: 'feedback_send' });
    await drop(p, [png(1)]);
    await typeText(p, 'Pictures do not load.');
    await sendButton(p).click();
    await expect.poll(() => sendButton(p).textContent()).toContain('Sending');
    expect(await sendButton(p).getAttribute('aria-busy')).toBe('true');
    expect(await sendEnabled(p)).toBe(false);
    await shot(p, 'feedback-sending');
    await p.keyboard.press('Escape');
    await sheet(p).getByRole('button', { name: 'Cancel' }).click();
    await p.locator('.scrim').click({ position: { x: 10, y: 10 } });
    // a second Mod+Enter sends nothing more
    await p.keyboard.press('Control+Enter');
    expect(await sheet(p).count()).toBe(1);
    expect(await updating(p)).toEqual([true]);
    expect(await callsOf(p, 'feedback_send')).toHaveLength(1);
    // refused: the reason shows and everything stays for another try
    await settle(p, false, 'offline');
    await expect.poll(() => sheet(p).locator('.banner').textContent()).toBe(
      'No connection to reports.example.org. Your text stays here.',
    );
    expect(await sendButton(p).textContent()).toContain('Send');
    expect(await sendEnabled(p)).toBe(true);
    expect(await pictureNames(p)).toEqual(['shot-1.png']);
    expect(await doc(p)).toContain('Pictures do not load.');
    await shot(p, 'feedback-refused');
    // once the send ended, Escape closes and the native side may drop the files
    await p.keyboard.press('Escape');
    await expect.poll(() => sheet(p).count()).toBe(0);
    expect(await updating(p)).toEqual([true, false]);
  });

  it('shows each refusal as its text and keeps the report for another try', async () => {
    const p = await openSheet();
    await typeText(p, 'Pictures do not load.');
    for (const [code, text] of [
      ['too_large', 'The pictures and log come to more than 15 MB.'],
      ['no_destination', 'This build of the app has no address to send reports to.'],
      ['rate_limited', 'Too many reports this hour. Try again later.'],
      ['server', 'The server did not accept the report. Try again later.'],
      ['shot-1.png: No such file or directory', 'The server did not accept the report. Try again later.'],
    ]) {
      await setFailure(p, 'feedback_send', code);
      await sendButton(p).click();
      await expect.poll(() => sheet(p).locator('.banner').textContent(), { message: code }).toBe(text);
      expect(await sendEnabled(p)).toBe(true);
    }
    expect(await callsOf(p, 'feedback_send')).toHaveLength(5);
    expect(await sheet(p).locator('.sent').count()).toBe(0);
  });

  it('checks the contact before sending and sends an empty one as null', async () => {
    const p = await openSheet();
    const contact = sheet(p).getByRole('textbox', { name: 'Email for a reply (optional)' });
    expect(await contact.getAttribute('spellcheck')).toBe('false');
    await typeText(p, 'Pictures do not load.');
    for (const bad of ['ada@example', 'ada lovelace@example.org', 'a@b@example.org', 'x'.repeat(250) + '@b.co']) {
      await contact.fill(bad);
      await sendButton(p).click();
      await expect.poll(() => sheet(p).locator('.banner').textContent(), { message: bad }).toBe('Check the email address for a reply.');
    }
    expect(await callsOf(p, 'feedback_send')).toEqual([]);
    await contact.fill('   ');
    await sendButton(p).click();
    await sheet(p).locator('.sent').waitFor();
    const [call] = await callsOf(p, 'feedback_send');
    expect((call?.args.draft as { contact: unknown }).contact).toBeNull();
  });

  it('sends the report as the user set it and then offers only Close', async () => {
    const p = await openSheet();
    const group = sheet(p).getByRole('group', { name: 'Send feedback' });
    expect(await group.getByRole('button').allTextContents()).toEqual(['Bug', 'Missing', 'Unclear', 'Idea']);
    expect(await sheet(p).locator('.cm-placeholder').textContent()).toBe('What happened, and what did you do just before?');
    await group.getByRole('button', { name: 'Missing' }).click();
    expect(await sheet(p).locator('.cm-placeholder').textContent()).toBe('What do you need that the app does not do?');
    await typeText(p, '  A shortcut to log 15 minutes.  ');
    // another kind keeps the text and changes the placeholder of an empty editor
    await group.getByRole('button', { name: 'Idea' }).click();
    expect(await group.getByRole('button', { name: 'Idea' }).getAttribute('aria-pressed')).toBe('true');
    expect(await doc(p)).toContain('A shortcut to log 15 minutes.');
    await drop(p, [png(3)]);
    await sheet(p).getByRole('checkbox', { name: 'Attach the app log' }).check();
    await sheet(p).getByRole('textbox', { name: 'Email for a reply (optional)' }).fill('  ada@example.org ');
    // what the report says about the installation
    await sheet(p).locator('.what summary').click();
    expect(await sheet(p).locator('.what .srow').allInnerTexts()).toEqual([
      'App\nBrimwick Tray 0.210.0',
      'System\nlinux x86_64',
      'Screen\nqueue',
      'Install ID\nQ7x2Lm9PaZ4kT1bc',
    ]);
    await shot(p, 'feedback-sheet');
    await sendButton(p).click();
    await expect.poll(() => sheet(p).locator('.sent').textContent()).toBe('Sent as FB-4821. Thank you!');
    const [call] = await callsOf(p, 'feedback_send');
    expect(call?.args).toEqual({
      draft: {
        kind: 'idea',
        body: 'A shortcut to log 15 minutes.  \n![shot-3.png](shot-3.png)',
        contact: 'ada@example.org',
        screen: 'queue',
        language: 'en',
        includeLog: true,
      },
      files: [3],
    });
    expect(Object.keys(call?.args.draft as object)).toEqual(['kind', 'body', 'contact', 'screen', 'language', 'includeLog']);
    expect(await sheet(p).locator('.cm-content, .kinds, .drop').count()).toBe(0);
    expect(await sheet(p).getByRole('button').allTextContents()).toEqual(['Close']);
    await shot(p, 'feedback-sent');
    await sheet(p).getByRole('button', { name: 'Close' }).click();
    await expect.poll(() => sheet(p).count()).toBe(0);
    expect(await updating(p)).toEqual([true, false]);
  });

  it('leaves the installation lines out without a context and still sends, in Polish too', async () => {
    // the footer button shows only with a context, so it fails only when the sheet asks
    const p = await openSheet({ lang: 'pl', locale: 'pl-PL', init: (page) => failContextAfterStart(page) });
    await sheet(p).locator('.what summary').click();
    expect(await sheet(p).locator('.what .srow').allInnerTexts()).toEqual(['Ekran\nqueue']);
    await typeText(p, 'Lista skacze.');
    await shot(p, 'feedback-polish');
    await sendButton(p).click();
    await expect.poll(() => sheet(p).locator('.sent').textContent()).toBe('Wysłane jako FB-4821. Dziękuję!');
    const [call] = await callsOf(p, 'feedback_send');
    expect((call?.args.draft as { language: string }).language).toBe('pl');
  });
});

const paste = (p: Page) =>
  p.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array([1, 2, 3, 4])], 'image.png', { type: 'image/png' }));
    (document.activeElement ?? document.body).dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }),
    );
  });

// answers feedback_context at start (the footer offers the sheet) and fails it afterwards
const failContextAfterStart = async (p: Page) => {
  await p.addInitScript(() => {
    type Message = { name: string; args: unknown };
    const w = window as unknown as {
      webkit: { messageHandlers: { bridge: { postMessage: (m: Message) => Promise<unknown> } } };
    };
    const handler = w.webkit.messageHandlers.bridge;
    const inner = handler.postMessage.bind(handler);
    let asked = 0;
    handler.postMessage = (message) => {
      if (message.name === 'feedback_context' && ++asked > 1) {
        void inner(message);
        return Promise.reject('no install id');
      }
      return inner(message);
    };
  });
};
