// The queue's own actions in the built page, in Debian's chromium, against the fake native
// side: the header, keep-on-desktop with its undo, hand-over from the plan, Take, Mark all
// read, bringing back a put-off ticket and Mod+Enter inside the search field.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { dayPlan, planEntry, queueItem, updateOptions } from '../items';
import { at, callsOf, emit, openQueue, setAnswer, shot, snapshot, useBrowser } from './harness';

useBrowser();

const item = (id: number, over: Record<string, unknown> = {}) => queueItem(id, '2026-01-10T10:00:00Z', over);
const moveItem = (id: number, over: Record<string, unknown> = {}) =>
  item(id, { bucket: 'move', needsYou: { kind: 'assigned', actor: 'Ola Wit', actorId: 3, at: at(90 + id), text: 'Ola Wit assigned it to you' }, ...over });
const updatedItem = (id: number) =>
  item(id, { bucket: 'updated', unread: { lines: [], summary: 'changed the status', actor: 'Piotr', at: at(30 + id), high: false, tip: null } });

const rows = (p: Page) => p.locator('.list .row .subj').allTextContents();
const heldNotice = (p: Page) => p.locator('.list-notice').textContent();

describe('queue header', () => {
  it('groups its four buttons at the right with a 16 px plus, and keeps on the desktop with undo', async () => {
    const p = await openQueue({ answers: { get_snapshot: snapshot({ items: [moveItem(1)] }), set_widget: null, refresh: null } });
    const header = p.locator('.hdr');
    await header.waitFor();
    expect(await header.locator('> .hdr-actions > button').evaluateAll((list) => list.map((b) => b.getAttribute('aria-label')))).toEqual([
      'New ticket',
      'Refresh',
      'Keep on desktop',
      'Settings',
    ]);
    const [box, group] = await Promise.all([header.boundingBox(), header.locator('.hdr-actions').boundingBox()]);
    // the group ends at the header's right padding, its buttons side by side
    expect(Math.round(box!.x + box!.width - (group!.x + group!.width))).toBe(10);
    expect(group!.width).toBeLessThan(box!.width / 2);
    expect(await header.getByRole('button', { name: 'New ticket' }).locator('svg').getAttribute('width')).toBe('16');
    expect(await header.getAttribute('data-drag-region')).toBeNull();

    const keep = header.getByRole('button', { name: 'Keep on desktop' });
    await keep.click();
    await expect.poll(async () => (await callsOf(p, 'set_widget')).map((c) => c.args)).toEqual([{ on: true }]);
    await emit(p, 'widget', true);
    await expect.poll(() => keep.getAttribute('aria-pressed')).toBe('true');
    // on the desktop the header moves the window
    expect(await header.getAttribute('data-drag-region')).toBe('deep');
    expect(await p.locator('.list-toast').textContent()).toContain('The window stays on the desktop.');
    await shot(p, 'queue-kept-on-desktop');
    await p.locator('.list-toast button').click();
    await expect.poll(async () => (await callsOf(p, 'set_widget')).map((c) => c.args)).toEqual([{ on: true }, { on: false }]);
    await emit(p, 'widget', false);
    await expect.poll(() => keep.getAttribute('aria-pressed')).toBe('false');

    // turning it off from the header offers no undo
    await emit(p, 'widget', true);
    await expect.poll(() => keep.getAttribute('aria-pressed')).toBe('true');
    await keep.click();
    await expect.poll(async () => (await callsOf(p, 'set_widget')).length).toBe(3);
    expect((await callsOf(p, 'set_widget')).at(-1)?.args).toEqual({ on: false });
    expect(await p.locator('.list-toast').count()).toBe(0);
  });
});

describe('queue actions', () => {
  it('hands over from the plan: the button and the reason both open the ticket with its assignee list open', async () => {
    const detail = (id: number) => ({ item: moveItem(id), descriptionHtml: '', comments: [], url: `https://tracker.one.example/issues/${id}`, attachments: [], children: [] });
    const p = await openQueue({
      answers: {
        get_snapshot: snapshot({ items: [moveItem(5), moveItem(6)] }),
        get_plan: dayPlan([planEntry(5, 'carried', { carried: 3 }), planEntry(6, 'carried', { carried: 1 })]),
        open_issue: detail(5),
        update_options: updateOptions(),
        reactions: [],
        proposals: [],
        get_habits: [],
        note_habit: null,
        last_own_entry: null,
      },
    });
    await expect.poll(() => rows(p)).toEqual(['Ticket 5', 'Ticket 6']);
    await p.locator('.row[data-key="5"]').hover();
    await p.locator('.row[data-key="5"] button[aria-label="Hand over…"]').click();
    const list = p.getByRole('dialog', { name: 'Assignee' });
    await list.waitFor();
    expect(await p.locator('.fpick[aria-label^="Assignee"]').getAttribute('aria-expanded')).toBe('true');
    // the list is held to the room it has in the window
    expect(await p.locator('.fact-pop').evaluate((e) => getComputedStyle(e).maxHeight)).toMatch(/^\d+(\.\d+)?px$/);
    // it opens at its field, and the view keeps its header in sight
    const field = await p.locator('.fpick[aria-label^="Assignee"]').boundingBox();
    const box = await list.boundingBox();
    expect(box && field && (box.y >= field.y + field.height || box.y + box.height <= field.y) && Math.min(Math.abs(box.y - field.y - field.height), Math.abs(field.y - box.y - box.height)) <= 8).toBe(true);
    expect((await p.locator('.dhdr').boundingBox())?.y).toBe(0);
    await shot(p, 'handover-list');
    expect(await list.getByRole('option').allTextContents()).toEqual(expect.arrayContaining([expect.stringContaining('Piotr Zieliński')]));
    await p.locator('.dhdr .back').click();

    await setAnswer(p, 'open_issue', detail(6));
    await p.locator('.row[data-key="6"] button.rsn.act').click();
    await expect.poll(async () => (await callsOf(p, 'open_issue')).map((c) => c.args)).toEqual([{ id: 5 }, { id: 6 }]);
    await list.waitFor();
    await p.keyboard.press('Escape');
    await p.locator('.dhdr .back').click();
    // an ordinary open leaves the list shut
    await p.locator('.row[data-key="5"] .row-hit').click();
    await p.locator('.fpick[aria-label^="Assignee"]').waitFor();
    expect(await list.count()).toBe(0);
  });

  it('takes a ticket up for grabs and says why when that fails', async () => {
    const grab = item(20, { bucket: 'rest', subject: 'Nobody owns this' });
    const p = await openQueue({ answers: { get_snapshot: snapshot({ items: [] }), up_for_grabs: [grab] }, failures: { update_ticket: 'Forbidden' } });
    const take = p.locator('.row[data-key="20"] button.skip', { hasText: 'Take' });
    await p.locator('.row[data-key="20"]').hover();
    await take.click();
    await expect.poll(() => p.locator('.list .error').textContent()).toBe("Couldn't assign the ticket: Forbidden");
    expect((await callsOf(p, 'update_ticket'))[0]?.args).toEqual({
      id: 20,
      update: { statusId: null, assigneeId: 1, priorityId: null, authorId: null, hours: null, note: '', files: [] },
      queue: true,
    });
    expect(await rows(p)).toEqual(['Nobody owns this']);
    await setAnswer(p, 'update_ticket', { detail: null, timeError: null, queued: false });
    await p.evaluate(() => delete (window as unknown as { __fake: { failures: Record<string, unknown> } }).__fake.failures.update_ticket);
    await take.click();
    await expect.poll(() => rows(p)).toEqual([]);
    expect(await p.locator('.list .error').count()).toBe(0);
  });

  it('marks all read, and the snapshot that follows lands at once under the pointer', async () => {
    const p = await openQueue({ answers: { get_snapshot: snapshot({ items: [updatedItem(7), updatedItem(8), moveItem(1)] }), mark_all_read: null } });
    await expect.poll(() => rows(p)).toEqual(['Ticket 7', 'Ticket 8', 'Ticket 1']);
    // the pointer stays over the list; the snapshot that answers the click comes right after it
    await p.locator('.row[data-key="1"]').hover();
    await p.evaluate((next) => {
      const button = [...document.querySelectorAll<HTMLButtonElement>('.sec-act')].find((b) => b.textContent === 'Mark all read');
      button?.click();
      (window as unknown as { __emit: (name: string, payload: unknown) => void }).__emit('snapshot', next);
    }, snapshot({ items: [moveItem(1)] }));
    expect((await callsOf(p, 'mark_all_read')).length).toBe(1);
    // the answer to the user's own act is not held
    await expect.poll(() => rows(p)).toEqual(['Ticket 1']);
    expect(await p.getByRole('button', { name: /updated, show/ }).count()).toBe(0);
  });

  it('brings back a put-off ticket as a commit, so the new plan is not held under the pointer', async () => {
    const skipped = { issueId: 3, until: '2099-01-01', at: at(60) };
    const before = dayPlan([planEntry(1, 'wait')], { skipped: [skipped] });
    const after = dayPlan([planEntry(1, 'wait'), planEntry(3, 'picked')]);
    const p = await openQueue({
      answers: { get_snapshot: snapshot({ items: [moveItem(1), moveItem(2), moveItem(3)] }), get_plan: before, unskip_plan: after },
    });
    await p.locator('button.put-off').click();
    await expect.poll(() => rows(p)).toEqual(['Ticket 1', 'Ticket 2', 'Ticket 3']);
    // past the action window of the fold
    await p.waitForTimeout(700);
    await p.locator('.row[data-key="3"]').hover();
    await p.locator('.row[data-key="3"] button.skip').click();
    await expect.poll(async () => (await callsOf(p, 'unskip_plan')).map((c) => c.args)).toEqual([{ id: 3 }]);
    await expect.poll(() => rows(p)).toEqual(['Ticket 1', 'Ticket 3', 'Ticket 2']);
    expect(await heldNotice(p)).not.toContain('updated');
  });

  it('leaves Mod+Enter in the search field to the field', async () => {
    const p = await openQueue({ answers: { get_snapshot: snapshot({ items: [moveItem(1), moveItem(2)] }), get_plan: dayPlan([]), pick_plan: dayPlan([]) } });
    const search = p.getByLabel('Search tickets');
    await search.fill('Ticket 2');
    await expect.poll(() => rows(p)).toEqual(['Ticket 2']);
    await search.press('Control+Enter');
    await p.waitForTimeout(100);
    expect(await callsOf(p, 'pick_plan')).toEqual([]);
    // outside the field the same keys pick the selected row
    await p.locator('.row[data-key="2"] .row-hit').focus();
    await p.keyboard.press('Control+Enter');
    await expect.poll(async () => (await callsOf(p, 'pick_plan')).map((c) => c.args)).toEqual([{ id: 2 }]);
  });
});
