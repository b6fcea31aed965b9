// Shortcut names on a Linux page, in Debian's chromium against the fake native side: every
// screen that names a key names it as Linux does (Ctrl+Z, Shift+Backspace), never with the
// Mac's signs, in both languages.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { dayPlan, planEntry, queueItem, updateOptions } from '../items';
import { at, callsOf, emit, openQueue, shot, snapshot, useBrowser } from './harness';

useBrowser();

const k_mac_signs = /[⌘⇧⌫↵⌥⌃]/;

// the number of lines the text of an element takes
const lineCount = (p: Page, selector: string) =>
  p.locator(selector).evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
  });

// what the screen shows in words: its text, and the titles, tips and labels of its elements
const shownWords = (p: Page) =>
  p.evaluate(() => {
    const words = [document.body.innerText];
    for (const el of document.querySelectorAll('[title], [data-tip], [aria-label]'))
      for (const name of ['title', 'data-tip', 'aria-label']) words.push(el.getAttribute(name) ?? '');
    return words.join('\n');
  });

const words = {
  en: {
    away: 'show Ctrl+J',
    undo: 'Undo Ctrl+Z',
    rowBell: 'Remind me (Ctrl+L)',
    notToday: 'Not today (Ctrl+Backspace)',
    copyLink: 'Copy link (Ctrl+Shift+C)',
    bold: 'Bold\tCtrl+B',
    forget: "Don't suggest this Shift+Backspace",
  },
  pl: {
    away: 'pokaż Ctrl+J',
    undo: 'Cofnij Ctrl+Z',
    rowBell: 'Przypomnij mi (Ctrl+L)',
    notToday: 'Nie dziś (Ctrl+Backspace)',
    copyLink: 'Kopiuj link (Ctrl+Shift+C)',
    bold: 'Pogrubienie\tCtrl+B',
    forget: 'Nie podpowiadaj tego Shift+Backspace',
  },
};
const cases = (['en', 'pl'] as const).flatMap((lang) => (['light', 'dark'] as const).map((theme) => ({ lang, theme, ...words[lang] })));

describe('shortcut names on Linux', () => {
  it.each(cases)('names the keys as Linux does in the queue, the detail and the reply sheet ($lang, $theme)', async (c) => {
    const moved = queueItem(1, at(30), {
      bucket: 'move',
      assigneeIsMe: true,
      assignee: 'Anna Nowak',
      needsYou: { kind: 'assigned', actor: 'Ola Wit', actorId: 3, at: at(10), text: 'Ola Wit assigned it to you' },
    });
    const asked = queueItem(2, at(600));
    const p = await openQueue({
      lang: c.lang,
      colorScheme: c.theme,
      answers: {
        get_snapshot: snapshot({ items: [moved, asked], waiting: [{ issueId: 2, since: at(3000), days: 2 }] }),
        get_plan: dayPlan([planEntry(1, 'wait', { days: 1 })]),
        open_issue: { item: moved, descriptionHtml: '<p>Text</p>', comments: [], url: 'https://tracker.one.example/issues/1', attachments: [], children: [] },
        update_options: updateOptions({ suggested: [{ id: 5, name: 'Ewa Lis', why: 'author', usual: { id: 5, count: 6, of: 9, mute: 'owner:bug' } }] }),
        reactions: [],
        proposals: [],
        set_updating: null,
        mute_suggestion: null,
      },
    });
    await p.locator('.row[data-key="1"]').waitFor();

    // the away notice and the plan row's own titles
    await emit(p, 'popover-shown', at(60));
    await p.locator('.list-notice[data-tip]').waitFor();
    const queue = await shownWords(p);
    expect(queue).not.toMatch(k_mac_signs);
    expect(queue).toContain(c.away);
    expect(queue).toContain(c.rowBell);
    expect(queue).toContain(c.notToday);

    // the undo toast
    await p.locator('.row[data-key="2"]').hover();
    await p.locator('.row[data-key="2"] .skip').click();
    await p.locator('.list-toast').waitFor();
    expect(await p.locator('.list-toast .link-btn').innerText()).toBe(c.undo);
    // the longer Linux name still keeps the undo and its key on one line
    expect(await lineCount(p, '.list-toast .link-btn')).toBe(1);
    expect(await shownWords(p)).not.toMatch(k_mac_signs);
    await shot(p, `keys-undo-toast-${c.lang}-${c.theme}`);

    // the ticket's header and actions
    await p.locator('.row[data-key="1"] .row-hit').click();
    await p.locator('.fpick').first().waitFor();
    const detail = await shownWords(p);
    expect(detail).not.toMatch(k_mac_signs);
    expect(detail).toContain(c.copyLink);

    // the reply sheet: its send key, the editor's tips and the field picker's foot
    await p.locator('.actions .btn.pri').click();
    await p.locator('.sheet.reply').waitFor();
    expect(await p.locator('.sheet.reply .btn.pri kbd').innerText()).toBe('Ctrl+Enter');
    await p.locator('.sheet.reply .fpick').nth(1).click();
    await p.locator('.fact-foot .link-btn').waitFor();
    const picker = await shownWords(p);
    expect(picker).not.toMatch(k_mac_signs);
    expect(picker).toContain(c.bold);
    expect(await p.locator('.fact-foot .link-btn').innerText()).toBe(c.forget);
    await p.keyboard.press('Home');
    await p.keyboard.press('Shift+Backspace');
    await expect.poll(async () => (await callsOf(p, 'mute_suggestion')).length).toBe(1);
    expect(await p.locator('.fact-foot .link-btn').innerText()).toBe(c.undo);
    expect(await shownWords(p)).not.toMatch(k_mac_signs);
    await shot(p, `keys-reply-picker-${c.lang}-${c.theme}`);
  });
});
