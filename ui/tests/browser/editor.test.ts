// The note editor and its @-people and #-ticket lists in Debian's chromium: a harness page
// with one editor, built from the sources, under the page's content policy, against the
// fake native side.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { build } from 'vite';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { callsOf, openPage, release, shot, useBrowser, violations } from './harness';

const ui = resolve(__dirname, '../..');
const harnessPath = '/tests/browser/editor/harness.html';

let out = '';
let script = '';

// the harness page is built before the browser starts, and served on its own
beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), 'note-harness-'));
  await build({
    configFile: join(ui, 'vite.config.ts'),
    root: ui,
    logLevel: 'error',
    build: { outDir: out, emptyOutDir: true, rolldownOptions: { input: join(ui, harnessPath.slice(1)) } },
  });
  const assets = join(out, 'assets');
  script = readdirSync(assets)
    .filter((f) => f.endsWith('.js'))
    .map((f) => readFileSync(join(assets, f), 'utf8'))
    .join('\n');
}, 60_000);

afterAll(() => {
  if (out) rmSync(out, { recursive: true, force: true });
});

useBrowser({ root: () => out });

interface Person {
  id: number;
  login: string;
  name: string;
}
const jan: Person = { id: 7, login: 'jan.kowalski', name: 'Jan Kowalski' };
const janina: Person = { id: 8, login: 'janina', name: 'Janina Nowak' };
const ola: Person = { id: 9, login: '', name: 'Ola Wit' };
const piotr: Person = { id: 10, login: '', name: 'Piotr Zięba' };

interface Setup {
  people?: Person[];
  initial?: string;
  server?: string;
  autoFocus?: boolean;
  height?: number;
  answers?: Record<string, unknown>;
  failures?: Record<string, unknown>;
  hold?: string[];
}

async function open(setup: Setup = {}): Promise<Page> {
  const harness = { people: setup.people ?? [jan, janina], initial: setup.initial ?? '', server: setup.server, autoFocus: setup.autoFocus };
  const p = await openPage({
    path: harnessPath,
    lang: null,
    viewport: { height: setup.height ?? 520 },
    answers: setup.answers,
    failures: setup.failures,
    hold: setup.hold,
    init: (page) => page.addInitScript((h) => ((window as unknown as { __harness: unknown }).__harness = h), harness),
  });
  await p.locator('.cm-content').waitFor();
  return p;
}

type Note = Record<string, (...args: never[]) => unknown>;
const note = <T>(p: Page, fn: string, ...args: unknown[]) =>
  p.evaluate(([f, a]) => ((window as unknown as { __note: Note }).__note[f as string] as (...x: unknown[]) => unknown)(...(a as unknown[])), [fn, args] as const) as Promise<T>;
const text = (p: Page) => note<string>(p, 'text');
const head = (p: Page) => p.evaluate(() => (window as unknown as { __note: { handle: { current: { state: { selection: { main: { head: number } } } } } } }).__note.handle.current.state.selection.main.head);
const rowTexts = (p: Page) => p.locator('.mention-pop [role=option]').allInnerTexts();
const selectedRow = (p: Page) => p.locator('.mention-pop [aria-selected=true]').innerText();

describe('what a note sends', () => {
  const cases: [string, string, string][] = [
    ['an HTML tag typed inline', 'a <b>bold</b> word', '<p>a &lt;b&gt;bold&lt;/b&gt; word</p>\n'],
    ['an HTML block', '<div onclick="x()">\nhi\n</div>', '<p>&lt;div onclick=&quot;x()&quot;&gt;<br>hi<br>&lt;/div&gt;</p>\n'],
    ['a script element', '<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>\n'],
    ['a link to a script address', '[click](javascript:alert(1))', '<p>click</p>\n'],
    ['a link with a quote in its target', '[t](https://a.example/"onmouseover=x)', '<p><a href="https://a.example/&quot;onmouseover=x">t</a></p>\n'],
    ['a web link', '[docs](https://docs.example/a?b=1&c=2)', '<p><a href="https://docs.example/a?b=1&amp;c=2">docs</a></p>\n'],
    ['an angle-bracket autolink', '<https://a.example/x>', '<p><a href="https://a.example/x">https://a.example/x</a></p>\n'],
    ['a bare link', 'see https://a.example/x', '<p>see <a href="https://a.example/x">https://a.example/x</a></p>\n'],
    ['a bare e-mail address', 'ask ola@b.example', '<p>ask <a href="mailto:ola@b.example">ola@b.example</a></p>\n'],
    ['a picture outside the attachments', '![logo](https://x.example/a.png)', '<p>logo</p>\n'],
    ['a picture in a folder', '![shot](img/a.png)', '<p>shot</p>\n'],
    ['a picture that is not a picture file', '![doc](a.pdf)', '<p>doc</p>\n'],
    ['an attached picture', '![a "b"](a%20b.PNG)', '<p><img src="a%20b.PNG" alt="a &quot;b&quot;"></p>\n'],
    ['task items', '- [x] done\n- [ ] open', '<ul>\n<li>[x] done</li>\n<li>[ ] open</li>\n</ul>\n'],
    ['one line break', 'one\ntwo', '<p>one<br>two</p>\n'],
    ['emphasis and strikethrough', '**b** *i* ~~s~~', '<p><strong>b</strong> <em>i</em> <del>s</del></p>\n'],
  ];
  it('converts by its own rules (table)', async () => {
    const p = await open();
    for (const [what, markdown, html] of cases) expect([what, await note<string>(p, 'noteToHtml', markdown)]).toEqual([what, html]);
  });

  it('sends the Markdown as typed to a plain Redmine and HTML to Velmo', async () => {
    const typed = '**b** <i>x</i>';
    const redmine = await open({ server: 'redmine' });
    expect(await note<string>(redmine, 'noteForServer', typed)).toBe(typed);
    const velmo = await open();
    expect(await note<string>(velmo, 'noteForServer', typed)).toBe('<p><strong>b</strong> &lt;i&gt;x&lt;/i&gt;</p>\n');
  });
});

describe('picture references', () => {
  it('names picture files by extension in any case', async () => {
    const p = await open();
    const names: [string, boolean][] = [['a.png', true], ['B.JPEG', true], ['c.webp', true], ['d.bmp', true], ['e.gif', true], ['f.svg', false], ['g.png.txt', false], ['jpg', false]];
    for (const [name, picture] of names) expect([name, await note<boolean>(p, 'isPictureName', name)]).toEqual([name, picture]);
  });

  it('writes the reference with brackets dropped from the text and the target encoded', async () => {
    const p = await open();
    const refs: [string, string][] = [
      ['a.png', '![a.png](a.png)'],
      ['b (1).jpg', '![b (1).jpg](b%20%281%29.jpg)'],
      ['[x] ł.png', '![x ł.png](%5Bx%5D%20%C5%82.png)'],
    ];
    for (const [name, ref] of refs) expect(await note<string>(p, 'pictureRef', name)).toBe(ref);
  });

  it('inserts references on lines of their own and removes a whole line again', async () => {
    const p = await open({ initial: 'Look here' });
    await note(p, 'insertPictures', ['a.png', 'notes.txt', 'b (1).jpg']);
    expect(await text(p)).toBe('Look here\n![a.png](a.png)\n![b (1).jpg](b%20%281%29.jpg)\n');
    expect(await head(p)).toBe((await text(p)).length);
    await note(p, 'removePicture', 'a.png');
    expect(await text(p)).toBe('Look here\n![b (1).jpg](b%20%281%29.jpg)\n');
    await note(p, 'removePicture', 'other.png');
    expect(await text(p)).toBe('Look here\n![b (1).jpg](b%20%281%29.jpg)\n');
  });

  it('adds no leading line break at the start of a line and removes an inline reference alone', async () => {
    const p = await open({ initial: '' });
    await note(p, 'insertPictures', ['a.png']);
    expect(await text(p)).toBe('![a.png](a.png)\n');
    const q = await open({ initial: 'see ![a.png](a.png) here' });
    await note(q, 'removePicture', 'a.png');
    expect(await text(q)).toBe('see  here');
  });

  it('shows an attached picture as a chip away from the cursor', async () => {
    const p = await open({ initial: '![shot.png](shot.png)\nmore', autoFocus: false });
    await expect.poll(() => p.locator('.cm-md-picture').allInnerTexts()).toEqual(['shot.png']);
  });
});

describe('wrap toggles', () => {
  const cases: { what: string; initial: string; sel: [number, number]; key: string; after: string; sel2: string; again: string }[] = [
    { what: 'bold on an empty selection, twice', initial: 'ab', sel: [1, 1], key: 'bold', after: 'a****b', sel2: '', again: 'ab' },
    { what: 'bold on a word', initial: 'a word', sel: [2, 6], key: 'bold', after: 'a **word**', sel2: 'word', again: 'a word' },
    { what: 'italic on a bold word', initial: '**word**', sel: [2, 6], key: 'italic', after: '***word***', sel2: 'word', again: '**word**' },
    { what: 'italic on an italic word removes it', initial: '*word*', sel: [1, 5], key: 'italic', after: 'word', sel2: 'word', again: '*word*' },
    { what: 'code on a word', initial: 'run ls now', sel: [4, 6], key: 'code', after: 'run `ls` now', sel2: 'ls', again: 'run ls now' },
  ];
  it('toggles a marker on and off again (table)', async () => {
    const p = await open();
    for (const { what, initial, sel, key, after, sel2, again } of cases) {
      await note(p, 'set', initial);
      await note(p, 'select', sel[0], sel[1]);
      await note(p, 'run', key);
      expect([what, await text(p)]).toEqual([what, after]);
      const selected = await p.evaluate(() => {
        const v = (window as unknown as { __note: { handle: { current: { state: { sliceDoc: (a: number, b: number) => string; selection: { main: { from: number; to: number } } } } } } }).__note.handle.current;
        return v.state.sliceDoc(v.state.selection.main.from, v.state.selection.main.to);
      });
      expect([what, selected]).toEqual([what, sel2]);
      await note(p, 'run', key);
      expect([what, await text(p)]).toEqual([what, again]);
    }
  });

  it('wraps with the keys and makes a link from a selection or an empty one', async () => {
    const p = await open({ initial: 'see docs' });
    await note(p, 'select', 4, 8);
    await p.keyboard.press('Control+b');
    expect(await text(p)).toBe('see **docs**');
    await p.keyboard.press('Control+i');
    expect(await text(p)).toBe('see ***docs***');
    await p.keyboard.press('Control+z');
    expect(await text(p)).toBe('see **docs**');
    await note(p, 'select', 6, 10);
    await p.keyboard.press('Control+k');
    expect(await text(p)).toBe('see **[docs]()**');
    expect(await head(p)).toBe(13);
    await note(p, 'select', 0);
    await note(p, 'run', 'link');
    expect(await text(p)).toBe('[]()see **[docs]()**');
    expect(await head(p)).toBe(1);
  });

  it('runs a toolbar button on the editor without taking its focus', async () => {
    const p = await open({ initial: 'x' });
    await p.getByRole('button', { name: 'Bold' }).click();
    expect(await text(p)).toBe('x****');
    await p.keyboard.type('y');
    expect(await text(p)).toBe('x**y**');
    expect(await p.getByRole('toolbar', { name: 'Formatting' }).getByRole('button').count()).toBe(7);
    expect(await p.getByRole('button', { name: 'Italic' }).getAttribute('data-tip')).toBe('Italic\tCtrl+I');
  });
});

describe('lists and renumbering', () => {
  it('numbers three mixed lines 1 to 3 and takes the numbers off again', async () => {
    const p = await open({ initial: 'plain\n- bullet\n  7) seven' });
    await note(p, 'select', 0, 25);
    await note(p, 'run', 'numbers');
    expect(await text(p)).toBe('1. plain\n2. bullet\n  3. seven');
    await note(p, 'select', 0, (await text(p)).length);
    await note(p, 'run', 'numbers');
    expect(await text(p)).toBe('plain\nbullet\n  seven');
  });

  it('turns a bullet into a task and the drawn box toggles it', async () => {
    const p = await open({ initial: '- buy milk\nnext', autoFocus: false });
    await note(p, 'select', 3);
    await note(p, 'run', 'checks');
    expect(await text(p)).toBe('- [ ] buy milk\nnext');
    await note(p, 'select', 18);
    await p.locator('#after').focus();
    await p.locator('.cm-md-check').click();
    expect(await text(p)).toBe('- [x] buy milk\nnext');
    await p.locator('#after').focus();
    await expect.poll(() => p.locator('.cm-md-check.done').count()).toBe(1);
    await p.locator('.cm-md-check').click();
    expect(await text(p)).toBe('- [ ] buy milk\nnext');
  });

  it('continues a numbered list with Enter, ends it on an empty item and renumbers what follows', async () => {
    const p = await open({ initial: '1. one' });
    await p.keyboard.press('Enter');
    expect(await text(p)).toBe('1. one\n2. ');
    await p.keyboard.press('Enter');
    expect(await text(p)).toBe('1. one\n');
    const q = await open({ initial: '1. one\n2. two\n3. three' });
    await note(q, 'select', 6);
    await q.keyboard.press('Enter');
    await q.keyboard.type('new');
    expect(await text(q)).toBe('1. one\n2. new\n3. two\n4. three');
  });

  it('continues a task list with an open box', async () => {
    const p = await open({ initial: '- [x] done' });
    await p.keyboard.press('Enter');
    expect(await text(p)).toBe('- [x] done\n- [ ] ');
  });

  it('indents a list line with Tab and leaves other lines to the focus order', async () => {
    const p = await open({ initial: '- item' });
    await p.keyboard.press('Tab');
    expect(await text(p)).toBe('  - item');
    await p.keyboard.press('Shift+Tab');
    expect(await text(p)).toBe('- item');
    const q = await open({ initial: 'plain' });
    await q.keyboard.press('Tab');
    expect(await text(q)).toBe('plain');
    expect(await q.evaluate(() => document.activeElement?.id)).toBe('after');
  });

  it('keeps Mod+Enter and Mod+/ for others', async () => {
    const p = await open({ initial: 'line' });
    await p.keyboard.press('Control+Enter');
    await p.keyboard.press('Control+/');
    expect(await text(p)).toBe('line');
  });
});

describe('marks', () => {
  it('hides markup away from the cursor and draws bullets, keeping the text as typed', async () => {
    const p = await open({ initial: '**bold** and [docs](https://d.example)\n- item', autoFocus: false });
    await expect.poll(() => p.locator('.cm-line').first().innerText()).toBe('bold and docs');
    expect(await p.locator('.cm-md-link').getAttribute('data-url')).toBe('https://d.example');
    expect(await p.locator('.cm-md-bullet').innerText()).toBe('•');
    await p.locator('.cm-content').focus();
    await note(p, 'select', 2);
    await expect.poll(() => p.locator('.cm-line').first().innerText()).toBe('**bold** and [docs](https://d.example)');
  });

  it('marks mentions of known logins only, outside code', async () => {
    const p = await open({ initial: 'hi @jan.kowalski. and @janina, @jan.kowalskix `@janina`', autoFocus: false });
    await expect.poll(() => p.locator('.cm-md-mention').evaluateAll((els) => els.map((e) => e.getAttribute('data-mention')))).toEqual(['@jan.kowalski', '@janina']);
  });

  it('finds the longest known login that ends where the mention does', async () => {
    const p = await open();
    const cases: [string, string[], string | null][] = [
      ['jan.kowalski', ['jan', 'jan.kowalski'], 'jan.kowalski'],
      ['jan.kowalski.', ['jan.kowalski'], 'jan.kowalski'],
      ['jan.kowalski', ['jan'], null],
      ['jan.', ['jan'], 'jan'],
      ['Jan', ['jan'], null],
    ];
    for (const [after, logins, want] of cases) expect(await note(p, 'longestLogin', after, logins)).toBe(want);
  });

  it('leaves the HTML tag language and the languages it brings out of the bundle', () => {
    expect(script).toContain('StrikethroughMark');
    expect(script).not.toContain('MismatchedCloseTag');
  });

  it('opens web and mail links on Ctrl+click only', async () => {
    const p = await open({ initial: '[docs](https://d.example) [run](javascript:alert(1)) [mail](MAILTO:a@b.example)', autoFocus: false, answers: { open_external: null } });
    const links = p.locator('.cm-md-link');
    await expect.poll(() => links.count()).toBe(3);
    await links.nth(0).click();
    await links.nth(0).click({ modifiers: ['Control'] });
    await links.nth(1).click({ modifiers: ['Control'] });
    await links.nth(2).click({ modifiers: ['Control'] });
    expect(await callsOf(p, 'open_external')).toEqual([
      { name: 'open_external', args: { url: 'https://d.example' } },
      { name: 'open_external', args: { url: 'MAILTO:a@b.example' } },
    ]);
  });

  it('turns read-only with its toolbar while disabled, and lets go of the handle when it goes', async () => {
    const p = await open({ initial: 'x' });
    await p.evaluate(() => (window as unknown as { __disable: (on: boolean) => void }).__disable(true));
    await expect.poll(() => p.locator('.cm-content').getAttribute('contenteditable')).toBe('false');
    expect(await p.getByRole('button', { name: 'Bold' }).isDisabled()).toBe(true);
    await p.evaluate(() => (window as unknown as { __disable: (on: boolean) => void }).__disable(false));
    await expect.poll(() => p.locator('.cm-content').getAttribute('contenteditable')).toBe('true');
    await p.evaluate(() => (window as unknown as { __unmount: () => void }).__unmount());
    await expect.poll(() => text(p)).toBe(null);
  });

  it('needs no script beyond the bundle and breaks no policy', async () => {
    const p = await open({ initial: '**x**' });
    expect(await violations(p)).toEqual([]);
  });
});

describe('the people list', () => {
  it('completes a mention with the keyboard alone', async () => {
    const p = await open({ initial: 'Hi ' });
    await p.keyboard.type('@jan');
    expect(await rowTexts(p)).toEqual(['JK\nJan Kowalski\njan.kowalski', 'JN\nJanina Nowak\njanina']);
    expect(await p.getByRole('listbox', { name: 'Mention someone' }).count()).toBe(1);
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('ArrowDown');
    expect(await selectedRow(p)).toContain('Janina Nowak');
    await p.keyboard.press('ArrowUp');
    await p.keyboard.press('ArrowUp');
    expect(await selectedRow(p)).toContain('Jan Kowalski');
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('Enter');
    expect(await text(p)).toBe('Hi @janina ');
    expect(await p.locator('.mention-pop').count()).toBe(0);
    await p.keyboard.type('and @jan.ko');
    expect(await rowTexts(p)).toEqual(['JK\nJan Kowalski\njan.kowalski']);
    await p.keyboard.press('Tab');
    expect(await text(p)).toBe('Hi @janina and @jan.kowalski ');
    await expect.poll(() => p.locator('.cm-md-mention').count()).toBe(2);
  });

  const queries: [string, string, boolean][] = [
    ['after a letter (an e-mail address)', 'ola@', false],
    ['after an opening parenthesis', '(@', true],
    ['at the start', '@', true],
    ['after a space typed past the query', '@jan ', false],
  ];
  it('opens only where a mention may start (table)', async () => {
    const p = await open();
    for (const [what, typed, opens] of queries) {
      await note(p, 'set', '');
      await p.keyboard.type(typed);
      expect([what, await p.locator('.mention-pop').count()]).toEqual([what, opens ? 1 : 0]);
    }
  });

  it('closes on Escape without closing the sheet and stays closed for that query', async () => {
    const p = await open();
    await p.keyboard.type('@ja');
    await p.keyboard.press('Escape');
    expect(await p.locator('.mention-pop').count()).toBe(0);
    expect(await p.evaluate(() => (window as unknown as { __note: { escapes: number[] } }).__note.escapes.length)).toBe(0);
    await p.keyboard.type('n');
    expect(await p.locator('.mention-pop').count()).toBe(0);
    await p.keyboard.press('Escape');
    expect(await p.evaluate(() => (window as unknown as { __note: { escapes: number[] } }).__note.escapes.length)).toBe(1);
    await p.keyboard.type(' @');
    expect(await p.locator('.mention-pop').count()).toBe(1);
    await p.keyboard.press('Enter');
    expect(await text(p)).toBe('@jan @jan.kowalski ');
  });

  it('closes on a pointer press outside the list', async () => {
    const p = await open();
    await p.keyboard.type('@');
    await p.getByRole('button', { name: 'after' }).click();
    expect(await p.locator('.mention-pop').count()).toBe(0);
  });

  it('picks a row by pointer and keeps the focus in the note', async () => {
    const p = await open();
    await p.keyboard.type('@');
    await p.getByRole('option', { name: /Janina/ }).click();
    expect(await text(p)).toBe('@janina ');
    expect(await p.evaluate(() => document.activeElement?.classList.contains('cm-content'))).toBe(true);
  });

  it('asks for a missing login, inserts it, and later picks use it at once', async () => {
    const p = await open({ people: [ola], answers: { mention_login: 'ola.wit' } });
    await p.keyboard.type('@ol');
    expect(await rowTexts(p)).toEqual(['OW\nOla Wit']);
    await p.keyboard.press('Enter');
    await expect.poll(() => text(p)).toBe('@ola.wit ');
    expect(await callsOf(p, 'mention_login')).toEqual([{ name: 'mention_login', args: { id: 9 } }]);
    await p.keyboard.type('@o');
    expect(await rowTexts(p)).toEqual(['OW\nOla Wit\nola.wit']);
    await p.keyboard.press('Enter');
    expect(await text(p)).toBe('@ola.wit @ola.wit ');
    expect((await callsOf(p, 'mention_login')).length).toBe(1);
  });

  it('inserts nothing when the login arrives after the user typed on, but shows it', async () => {
    const p = await open({ people: [ola, piotr], answers: { mention_login: 'ola.wit' }, hold: ['mention_login'] });
    await p.keyboard.type('@');
    await p.keyboard.press('Enter');
    await expect.poll(() => p.locator('.proj-row.busy').count()).toBe(1);
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('Enter');
    expect((await callsOf(p, 'mention_login')).length).toBe(1);
    await p.keyboard.type('l');
    await release(p, 0);
    await expect.poll(() => rowTexts(p)).toEqual(['OW\nOla Wit\nola.wit']);
    expect(await text(p)).toBe('@l');
  });

  const refusals: [string, Setup, string][] = [
    ['no login', { answers: { mention_login: null } }, "Can't mention: Velmo doesn't share this person's login"],
    ['a failure', { failures: { mention_login: 'offline' } }, "Couldn't check the login. Try again."],
  ];
  it.each(refusals)('says why nothing was inserted after %s', async (_what, setup, why) => {
    const p = await open({ people: [ola], ...setup });
    await p.keyboard.type('@');
    await p.keyboard.press('Enter');
    await expect.poll(() => p.getByRole('status').innerText()).toBe(why);
    expect(await text(p)).toBe('@');
    await p.keyboard.type('o');
    expect(await p.getByRole('status').count()).toBe(0);
  });
});

describe('the ticket list', () => {
  it('searches from four digits or three letters only', async () => {
    const p = await open();
    const terms: [string, string | null][] = [['123', null], ['1234', '#1234'], ['ab', null], ['abc', 'abc'], ['a-b', 'a-b'], ['', null]];
    for (const [query, term] of terms) expect([query, await note(p, 'ticketSearchTerm', query)]).toEqual([query, term]);
  });

  const opens: [string, boolean][] = [
    ['see #', true],
    ['x#', false],
    ['&#', false],
    ['a/#', false],
    ['(#', true],
  ];
  it('finds a ticket query only where a reference may start (table)', async () => {
    const p = await open();
    for (const [typed, found] of opens) {
      await note(p, 'set', '');
      await p.keyboard.type(typed);
      expect([typed, (await note(p, 'ticketQuery')) !== null]).toEqual([typed, found]);
    }
  });

  it('sends only the last term after the pause and completes a ticket with the keyboard', async () => {
    const p = await open({ answers: { find_tickets: [{ id: 1234, subject: 'Printer jam' }, { id: 1240, subject: 'Scanner' }] } });
    await p.keyboard.type('#123');
    await p.waitForTimeout(500);
    expect(await callsOf(p, 'find_tickets')).toEqual([]);
    await p.keyboard.type('4');
    await p.keyboard.press('Backspace');
    await p.keyboard.type('0');
    await expect.poll(() => callsOf(p, 'find_tickets')).toEqual([{ name: 'find_tickets', args: { query: '#1230' } }]);
    await expect.poll(() => rowTexts(p)).toEqual(['#1234\nPrinter jam', '#1240\nScanner']);
    expect(await p.getByRole('listbox', { name: 'Link a ticket' }).count()).toBe(1);
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('Enter');
    expect(await text(p)).toBe('#1240 ');
  });

  it('shows nothing when the search fails', async () => {
    const p = await open({ failures: { find_tickets: 'offline' } });
    await p.keyboard.type('#printer');
    await expect.poll(() => callsOf(p, 'find_tickets')).toHaveLength(1);
    await p.waitForTimeout(50);
    expect(await p.locator('.mention-pop').count()).toBe(0);
  });
});

describe('how it looks', () => {
  it('takes a screenshot of the note with marks and an open people list', async () => {
    const p = await open({
      people: [jan, janina, ola],
      height: 640,
      initial: 'Thanks **Ola**, the *printer* works. See [the log](https://log.example) and `lpstat`.\n- [x] cleaned the rollers\n- [ ] order toner\n- ask @janina\n![jam.png](jam.png)\n',
    });
    await p.keyboard.type('cc @');
    await expect.poll(() => rowTexts(p)).toHaveLength(3);
    await p.waitForTimeout(300);
    await shot(p, 'note-editor');
    // the editor's injected styles and the list's position pass the page's policy
    expect(await violations(p)).toEqual([]);
  });
});
