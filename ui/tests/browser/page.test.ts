// The built page in a real browser (Debian's chromium) against the fake native side.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { calls, emit, openPage, shot, snapshot as baseSnapshot, stored as storage, useBrowser, violations, type Setup } from './harness';

useBrowser();

const snapshot = (over: Record<string, unknown> = {}) => baseSnapshot({ server: 'velmo', ...over });

// the page starts from whatever storage the test gives, without a language of its own
const open = (setup: Setup = {}) => openPage({ lang: null, viewport: { height: 640 }, ...setup });

const names = async (p: Page) => (await calls(p)).map((c) => c.name);
const until = async (check: () => Promise<boolean>, what: string) => {
  for (let i = 0; i < 100; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error('timed out waiting for ' + what);
};

describe('page start', () => {
  it('restores empty storage from the native copy, skipping values that are not text', async () => {
    const p = await open({
      answers: { load_ui_state: { theme: 'dark', lang: 'pl', pinned: '[4,2]', count: 5 }, get_snapshot: snapshot() },
    });
    await until(async () => (await names(p)).includes('get_snapshot'), 'the snapshot');
    const held = await storage(p);
    expect(held).toMatchObject({ theme: 'dark', lang: 'pl', pinned: '[4,2]', 'ui-imported': '1' });
    expect(held).not.toHaveProperty('count');
    expect(await p.getAttribute('html', 'data-theme')).toBe('dark');
    expect(await p.getAttribute('html', 'lang')).toBe('pl');
    const all = await calls(p);
    const saved = all.find((c) => c.name === 'save_ui_state');
    expect(saved?.args.state).toMatchObject({ theme: 'dark', lang: 'pl', 'ui-imported': '1' });
    expect(all.find((c) => c.name === 'set_pinned')?.args).toEqual({ ids: [4, 2] });
    // the snapshot is asked only after set_language answered
    const order = all.map((c) => c.name);
    expect(order.indexOf('set_language')).toBeLessThan(order.indexOf('get_snapshot'));
  });

  it('sends just the import mark when there is no native copy', async () => {
    const p = await open({ answers: { get_snapshot: snapshot() } });
    await until(async () => (await names(p)).includes('save_ui_state'), 'the save-back');
    const saved = (await calls(p)).find((c) => c.name === 'save_ui_state');
    expect(saved?.args.state).toEqual({ 'ui-imported': '1' });
  });

  it('never overwrites storage that already holds a key', async () => {
    const p = await open({ storage: { lang: 'en' }, answers: { load_ui_state: { lang: 'pl' }, get_snapshot: snapshot() } });
    await until(async () => (await names(p)).includes('get_snapshot'), 'the snapshot');
    expect(await names(p)).not.toContain('load_ui_state');
    expect((await storage(p)).lang).toBe('en');
  });

  it('asks for the snapshot even when set_language fails, and again when shown without one', async () => {
    const p = await open({ failures: { set_language: 'menu failed', get_snapshot: 'not yet' } });
    await until(async () => (await names(p)).includes('get_snapshot'), 'the first snapshot ask');
    expect(await p.locator('.pop').count()).toBe(1);
    await p.evaluate(() => {
      const fake = (window as unknown as { __fake: { failures: Record<string, unknown>; answers: Record<string, unknown> } }).__fake;
      delete fake.failures['get_snapshot'];
      fake.answers['get_snapshot'] = {
        state: { kind: 'needsKey' },
        me: null,
        items: [],
        time: [],
        sprint: null,
        offDays: [],
        waiting: [],
        baseUrl: null,
      };
    });
    await emit(p, 'popover-shown', null);
    await until(async () => (await names(p)).filter((n) => n === 'get_snapshot').length === 2, 'the second ask');
    // holding a snapshot now, a later showing asks no more
    await emit(p, 'popover-shown', null);
    await emit(p, 'popover-hidden', null);
    await new Promise((r) => setTimeout(r, 100));
    expect((await names(p)).filter((n) => n === 'get_snapshot').length).toBe(2);
  });

  it('takes the language from the browser when storage holds none it knows', async () => {
    const p = await open({ locale: 'pl-PL', storage: { lang: 'de' }, answers: { get_snapshot: snapshot() } });
    await until(async () => (await names(p)).includes('get_snapshot'), 'the snapshot');
    const all = await calls(p);
    expect(all.find((c) => c.name === 'set_language')?.args).toEqual({ lang: 'pl' });
    expect(all.find((c) => c.name === 'set_tray_tooltip')?.args).toEqual({ text: 'Brimwick Tray' });
    await expect.poll(() => p.textContent('.foot')).toContain('Odświeżono');
  });
});

describe('content policy', () => {
  it('runs the bundle under the served policy, which refuses an inline script', async () => {
    const p = await open({ answers: { get_snapshot: snapshot() } });
    await expect.poll(() => p.textContent('.foot')).toContain('Updated');
    expect(await violations(p)).toEqual([]);
    await p.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true';
      document.body.append(script);
    });
    await expect.poll(async () => (await violations(p)).length).toBe(1);
    expect(await p.evaluate(() => (window as unknown as { inlineRan?: boolean }).inlineRan)).toBeUndefined();
  });
});

describe('snapshots and events', () => {
  it('follows snapshot events and drops the old server\'s keys when the address changes', async () => {
    const p = await open({
      storage: {
        'base-url': 'https://tracker.one.example',
        pinned: '[1]',
        'reply-draft-7': '{}',
        theme: 'light',
        palette: 'gruvbox',
        lang: 'en',
      },
      answers: { get_snapshot: snapshot() },
    });
    await expect.poll(() => p.textContent('.foot')).toContain('Updated 2 min ago');
    expect((await storage(p)).pinned).toBe('[1]');
    expect(await p.getAttribute('html', 'data-palette')).toBe('gruvbox');
    await emit(p, 'snapshot', snapshot({ state: { kind: 'offline', updated: null }, baseUrl: 'https://tracker.two.example', server: 'redmine' }));
    await expect.poll(() => p.textContent('.foot')).toContain('Offline');
    expect(await storage(p)).toEqual({
      'base-url': 'https://tracker.two.example',
      theme: 'light',
      palette: 'gruvbox',
      lang: 'en',
    });
  });

  it('counts only due, unseen reminders in the tray tooltip', async () => {
    const past = new Date(Date.now() - 60_000).toISOString();
    const future = new Date(Date.now() + 3_600_000).toISOString();
    const reminder = (issueId: number, at: string, seenAt: string | null) => ({
      issueId, at, setAt: past, setIn: 'tray', subject: 's', project: 'p', notifiedAt: null, seenAt,
    });
    const p = await open({ storage: { lang: 'pl' }, answers: { get_snapshot: snapshot() } });
    await until(async () => (await names(p)).includes('get_snapshot'), 'the snapshot');
    await emit(p, 'reminders', [reminder(1, past, null), reminder(2, past, null), reminder(3, past, past), reminder(4, future, null)]);
    await until(
      async () => (await calls(p)).some((c) => c.name === 'set_tray_tooltip' && c.args.text === 'Brimwick Tray, 2 przypomnienia'),
      'the tooltip for two',
    );
  });

  it('marks the first showing of a working day as the morning showing and asks the reminders again', async () => {
    const p = await open({ answers: { get_snapshot: snapshot() } });
    await until(async () => (await names(p)).includes('get_snapshot'), 'the snapshot');
    await emit(p, 'popover-shown', '2026-05-06T08:00:00Z');
    const today = await p.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    });
    const weekday = await p.evaluate(() => new Date().getDay());
    const held = (await storage(p)).planMorning;
    expect(held).toBe(weekday === 0 || weekday === 6 ? undefined : today);
    expect((await names(p)).filter((n) => n === 'get_reminders').length).toBe(2);
  });
});

describe('look', () => {
  it('follows the system darkness without a stored theme, and reads a stored "blue" as system', async () => {
    const p = await open({ colorScheme: 'dark', storage: { theme: 'blue', palette: 'nope' }, answers: { get_snapshot: snapshot() } });
    await p.waitForSelector('.pop');
    expect(await p.getAttribute('html', 'data-theme')).toBe(null);
    expect(await p.getAttribute('html', 'data-palette')).toBe(null);
    expect((await storage(p)).theme).toBeUndefined();
    const well = await p.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--well').trim());
    expect(well).toBe('#1b2026');
  });

  it('gives dark solarized its well and a 92 % menu background', async () => {
    const p = await open({ storage: { theme: 'dark', palette: 'solarized' }, answers: { get_snapshot: snapshot() } });
    await p.waitForSelector('.pop');
    const [well, pop] = await p.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      const probe = document.createElement('div');
      probe.style.background = 'var(--pop)';
      document.body.append(probe);
      const popColour = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return [s.getPropertyValue('--well').trim(), popColour];
    });
    expect(well).toBe('#002b36');
    expect(pop).toMatch(/0\.92\)$/);
  });

  it('shows a tooltip after its delay, with a title and a note, below an element near the top', async () => {
    const p = await open({ answers: { get_snapshot: snapshot() } });
    await p.waitForSelector('.pop');
    await p.evaluate(() => {
      const add = (id: string, style: string, tip: string) => {
        const el = document.createElement('button');
        el.id = id;
        el.textContent = id;
        el.setAttribute('data-tip', tip);
        el.setAttribute('style', 'position:fixed;' + style);
        document.body.append(el);
      };
      add('near-top', 'top:10px;left:2px', 'Overdue since Monday\nDue date: Mon 4 May with a long note that makes the tip wide');
      add('low', 'top:500px;left:200px', 'Just a title');
    });
    await p.hover('#near-top');
    const tip = p.locator('.tip');
    await tip.waitFor();
    expect(await tip.getAttribute('class')).toBe('tip below');
    expect(await p.textContent('.tip-title')).toBe('Overdue since Monday');
    expect(await p.locator('.tip-note').count()).toBe(1);
    const box = await tip.boundingBox();
    expect(Math.round(box!.x)).toBeGreaterThanOrEqual(8);
    await p.hover('#low');
    await expect.poll(() => p.locator('.tip').getAttribute('class')).toBe('tip');
    expect(await p.locator('.tip-note').count()).toBe(0);
    await p.mouse.down();
    await expect.poll(() => p.locator('.tip').count()).toBe(0);
    // the press also focused the button: that brings no tip back
    await p.waitForTimeout(400);
    expect(await p.locator('.tip').count()).toBe(0);
  });

  it.each(['light', 'dark'] as const)('draws the shared classes with their measures (%s)', async (theme) => {
    const p = await open({ storage: { theme }, answers: { get_snapshot: snapshot() } });
    await p.waitForSelector('.pop');
    await p.evaluate(() => {
      const frame = document.createElement('div');
      frame.className = 'pop';
      frame.style.position = 'fixed';
      frame.style.inset = '0';
      frame.innerHTML = `
        <div class="top"><div class="hdr"><span class="hdr-title">Queue</span></div>
          <div class="search"><input placeholder="Search tickets"></div></div>
        <div class="list">
          <div class="sec move">Your move <span class="count move">2</span></div>
          <div class="row"><span class="dot move"></span><span class="av" style="--h:160">AN</span>
            <div class="rtext"><div class="r1"><span class="subj">Printer in room 4 jams</span><span class="age">5 min</span></div>
            <div class="r2"><span class="reason">Anna commented</span> · <span class="due-fact late">overdue</span></div></div></div>
          <div class="row selected"><span class="dot unread"></span><span class="av" style="--h:320">JK</span>
            <div class="rtext"><div class="r1"><span class="subj">Invoices export</span><span class="age">1 h</span></div>
            <div class="r2">Status changed to Review</div></div></div>
          <div class="sec updated">Updated</div>
          <div class="time-row hours">My time: 2 h missing today <button class="btn pri">Fill in</button></div>
          <div class="facts"><div class="fgroup"><span class="fl">Status</span><span class="fv">Review</span></div>
            <div class="fgroup"><span class="fl">Due</span><span class="fv unset">None</span></div></div>
          <p><button class="btn">Cancel</button> <button class="btn pri">Send</button> <span class="chip">Bug</span>
            <button class="toggle on"></button> <span class="av sm me">ME</span> <span class="pill">3</span></p>
          <div class="banner"><span class="flag">Not created</span><span class="btext">No connection.</span></div>
        </div>
        <div class="foot"><span>Updated just now</span><button class="foot-act">Mark all read</button></div>`;
      document.body.append(frame);
    });
    await shot(p, `classes-${theme}`);
    const measure = await p.evaluate(() => {
      const get = (selector: string) => getComputedStyle(document.querySelectorAll(selector)[1] ?? document.querySelector(selector)!);
      return {
        btn: get('.btn').height,
        av: getComputedStyle(document.querySelector('.row .av')!).width,
        avSmall: get('.av.sm').width,
        row: get('.row').borderRadius,
        sec: getComputedStyle(document.querySelector('.sec')!).position,
      };
    });
    expect(measure).toEqual({ btn: '28px', av: '28px', avSmall: '18px', row: '8px', sec: 'sticky' });
  });

  it.each(['light', 'dark'] as const)('App root in the %s theme', async (theme) => {
    const p = await open({ storage: { theme }, answers: { get_snapshot: snapshot() } });
    await expect.poll(() => p.textContent('.foot')).toContain('Updated');
    await shot(p, `app-root-${theme}`);
    const background = await p.evaluate(() => getComputedStyle(document.querySelector('.pop')!).backgroundColor);
    expect(await violations(p)).toEqual([]);
    expect(background).toBe(theme === 'dark' ? 'rgb(27, 32, 38)' : 'rgb(227, 234, 242)');
  });
});
