// A picture pasted as WebKitGTK pastes it: the paste event carries no files and no types, and
// the picture is only in the asynchronous clipboard. The reply sheet and the new-ticket form
// read it from there; a paste with text never asks the clipboard.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { queueItem, updateOptions } from '../items';
import { at, callsOf, openPage, snapshot, stored, useBrowser } from './harness';

useBrowser();

const ticket = queueItem(42, at(30), { subject: 'Importer drops the last row', project: 'Payments', status: 'In Progress', bucket: 'move' });

const options = updateOptions({ statuses: [{ id: 2, name: 'In Progress' }], members: [{ id: 1, name: 'Anna Nowak' }], suggested: [] });

const project = {
  id: 3,
  name: 'Payments',
  identifier: 'payments',
  trackers: [{ id: 1, name: 'Bug', fields: ['description', 'assigned_to_id'] }],
  members: [{ id: 1, name: 'Anna Nowak' }],
};

const answers = {
  get_snapshot: snapshot({ items: [ticket] }),
  open_issue: { item: ticket, descriptionHtml: '<p>The last row is lost.</p>', comments: [], url: '', attachments: [], children: [] },
  update_options: options,
  new_ticket_options: { projects: [{ id: 3, name: 'Payments' }], project, failedProject: null },
  reactions: [],
  get_habits: [],
  proposals: [],
  up_for_grabs: [],
  outbox: [],
  set_updating: null,
  add_pasted_file: { id: 12, name: 'image_20260101120000.png', size: 4 },
};

type Clipboard = 'picture' | 'refused' | 'empty';

/** The page with the asynchronous clipboard holding a picture, refusing, or holding only text. */
function open(clipboard: Clipboard): Promise<Page> {
  return openPage({
    answers,
    init: (p) =>
      p.addInitScript((held: Clipboard) => {
        const w = window as unknown as { __reads: number };
        w.__reads = 0;
        Object.defineProperty(navigator.clipboard, 'read', {
          configurable: true,
          value: () => {
            w.__reads += 1;
            if (held === 'refused') return Promise.reject(new DOMException('not allowed', 'NotAllowedError'));
            const blob = new Blob([new Uint8Array([1, 2, 3, 4])], { type: 'image/png' });
            const item = { types: held === 'picture' ? ['text/html', 'image/png'] : ['text/plain'], getType: () => Promise.resolve(blob) };
            return Promise.resolve([item]);
          },
        });
      }, clipboard),
  });
}

/** A paste as WebKitGTK sends it (nothing in it), or one with text. */
const paste = (p: Page, text: string | null) =>
  p.evaluate((t) => {
    const data = new DataTransfer();
    if (t !== null) data.setData('text/plain', t);
    document.activeElement?.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);

const reads = (p: Page) => p.evaluate(() => (window as unknown as { __reads: number }).__reads);

async function openReply(clipboard: Clipboard): Promise<Page> {
  const p = await open(clipboard);
  await p.locator('.row[data-key="42"] .row-hit').click();
  await p.locator('.actions .btn.pri', { hasText: 'Update' }).click();
  await p.locator('.sheet.reply .cm-content').click();
  return p;
}

async function openCreate(clipboard: Clipboard): Promise<Page> {
  const p = await open(clipboard);
  await p.getByRole('button', { name: 'New ticket' }).first().click();
  await p.locator('#new-ticket-title').waitFor();
  return p;
}

describe('a picture pasted through the asynchronous clipboard', () => {
  it.each([
    ['reply sheet', openReply, '.sheet.reply'],
    ['new-ticket form', openCreate, '.new-ticket'],
  ])('the %s attaches it under a dated name', async (_, opener, form) => {
    const p = await opener('picture');
    await paste(p, null);
    await expect.poll(() => p.locator(`${form} .frow .fname`).allTextContents()).toEqual(['image_20260101120000.png']);
    const [call] = await callsOf(p, 'add_pasted_file');
    expect(call?.args.name).toMatch(/^image_\d{14}\.png$/);
    expect(call?.args.data).toBe('AQIDBA==');
  });

  it('puts the picture in the note of the reply', async () => {
    const p = await openReply('picture');
    await paste(p, null);
    // the note as the kept draft holds it
    const note = async () => (JSON.parse((await stored(p))['reply-draft-42'] ?? '{"note": ""}') as { note: string }).note;
    await expect.poll(note).toBe('![image_20260101120000.png](image_20260101120000.png)\n');
  });

  it.each([
    ['a paste with text', 'picture' as const, 'see the log', 0],
    ['a refused clipboard', 'refused' as const, null, 1],
    ['a clipboard without a picture', 'empty' as const, null, 1],
  ])('adds no file for %s', async (_, clipboard, text, asked) => {
    const p = await openReply(clipboard);
    await paste(p, text);
    await expect.poll(() => reads(p)).toBe(asked);
    // the paste's own text is the page's to insert; nothing reaches the native side
    // a file added later than this wait would not be seen
    await p.waitForTimeout(200);
    expect(await callsOf(p, 'add_pasted_file')).toEqual([]);
    expect(await p.locator('.sheet.reply .frow').count()).toBe(0);
    expect(await p.locator('.sheet.reply .hint').count()).toBe(0);
  });
});
