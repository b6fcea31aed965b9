// What every browser test needs: the built page served as the shell serves it, Debian's chromium,
// and a page that talks to the fake native side (fake_bridge.js).
//
//   useBrowser(options?)   call once at the top of a test file: starts the server and the browser
//                          before the file's tests, closes every page after each test and all at the
//                          end. options.root: a function giving another folder to serve (default
//                          ui/dist). A missing file answers that folder's index.html, or 404 without one.
//   openPage(setup?)       a fresh context and page, the fake native side in place, at setup.path:
//     answers, failures    what commands answer or fail with (fake_bridge.js has the defaults)
//     storage, lang        localStorage before the first load; lang is stored as "lang" unless null
//                          (default: "pl" for a Polish locale, else "en"); storage wins over lang
//     locale, colorScheme  the browser's (default "en-US", "light")
//     viewport             { width, height }, each part optional (default 420 × 720)
//     clock                true: fake timers from now; a time (ISO text or Date): fake timers from then
//     fixedTime            Date.now() held at this time (with or without clock)
//     hold                 commands whose answer waits for release(p, i)
//     settle               one command that the fake never answers: settle(p, ok, value) answers its
//                          latest call (the call is still recorded)
//     init(p)              more set-up before the page loads (init scripts of the test's own)
//     path                 what to load (default "/")
//   Playwright actions wait 10 s at most (loading a page 20 s).
//
//   openQueue(setup?)      openPage as the queue tests use it: 420 × 640, the row actions
//                          (hide_window, stop_waiting, resume_waiting, up_for_grabs) answered
//
//   calls(p), callsOf(p, name)   the commands the page sent, in order
//   emit(p, name, payload)       delivers an event from the native side
//   setAnswer / setFailure(p, name, value)   changes what a command answers from now on
//   held(p), release(p, i)       names of the held commands; answers the i-th one
//   settle(p, ok, value)         answers the command named in `settle`
//   violations(p)                content-policy violations the page met ("directive blocked-uri")
//   stored(p)                    a copy of localStorage
//   shot(p, name, options?)      a screenshot name.png in UI_SCREENSHOT_DIR (default ui/test-output),
//                                with the animations under way taken to their end
//   snapshot(over?), at(minutesAgo)   the usual get_snapshot answer (signed in as Anna, nothing
//                          queued, refreshed 2 min ago) with `over` on top; a time minutes ago as ISO text
import { afterAll, afterEach, beforeAll } from 'vitest';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { createServer, type Server } from 'node:http';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import type { AddressInfo } from 'node:net';
import { at } from '../items';

const ui = resolve(__dirname, '../..');
const dist = join(ui, 'dist');
export const shotDir = process.env.UI_SCREENSHOT_DIR ?? join(ui, 'test-output');
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
const types: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

// the policy the shell serves pages with: nothing inline may run
const k_policy =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost; script-src 'self'";

export type Call = { name: string; args: Record<string, unknown> };

export interface Setup {
  answers?: Record<string, unknown>;
  failures?: Record<string, unknown>;
  storage?: Record<string, string>;
  lang?: string | null;
  locale?: string;
  colorScheme?: 'light' | 'dark';
  viewport?: { width?: number; height?: number };
  clock?: boolean | string | Date;
  fixedTime?: string | Date;
  hold?: string[];
  settle?: string;
  init?: (p: Page) => Promise<unknown>;
  path?: string;
}

let browser: Browser | undefined;
let server: Server | undefined;
let base = '';
const contexts: BrowserContext[] = [];

function serve(root: string): Server {
  const fallback = join(root, 'index.html');
  return createServer((req, res) => {
    const path = normalize(decodeURIComponent((req.url ?? '/').split('?')[0] ?? '/')).replace(/^(\.\.[/\\])+/, '');
    let file = join(root, path === '/' ? 'index.html' : path);
    if (!file.startsWith(root) || !existsSync(file)) file = fallback;
    if (!existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    const headers: Record<string, string> = {
      'Content-Type': types[extname(file)] ?? 'application/octet-stream',
      'X-Content-Type-Options': 'nosniff',
    };
    if (file.endsWith('.html')) headers['Content-Security-Policy'] = k_policy;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
}

/** Registers the file's hooks; returns the running browser and the server's address for tests that need them. */
export function useBrowser(options: { root?: () => string } = {}) {
  beforeAll(async () => {
    const root = options.root?.() ?? dist;
    if (!options.root && !existsSync(join(dist, 'index.html'))) throw new Error('build the page first (npm run build)');
    server = serve(root);
    await new Promise<void>((r) => server!.listen(0, '127.0.0.1', r));
    base = 'http://127.0.0.1:' + (server.address() as AddressInfo).port;
    browser = await chromium.launch({
      executablePath: join(__dirname, 'chromium.sh'),
      args: ['--no-sandbox'],
      env: { ...process.env, BRIMWICK_CHROMIUM: chromiumPath },
    });
    mkdirSync(shotDir, { recursive: true });
  }, 30_000);

  afterAll(async () => {
    await browser?.close();
    await new Promise((r) => (server ? server.close(r) : r(undefined)));
    browser = undefined;
    server = undefined;
  });

  afterEach(async () => {
    await Promise.all(contexts.splice(0).map((c) => c.close()));
  });

  return { browser: () => browser!, url: (path = '/') => base + path };
}

export async function openPage(setup: Setup = {}): Promise<Page> {
  if (!browser) throw new Error('call useBrowser() at the top of the test file');
  const locale = setup.locale ?? 'en-US';
  const context = await browser.newContext({
    locale,
    colorScheme: setup.colorScheme ?? 'light',
    viewport: { width: 420, height: 720, ...setup.viewport },
  });
  contexts.push(context);
  // generous for a busy machine, still well inside a test's 20 s
  context.setDefaultTimeout(10_000);
  // loading the page can take longer on a busy machine
  context.setDefaultNavigationTimeout(20_000);
  const p = await context.newPage();
  if (setup.clock === true) await p.clock.install();
  else if (setup.clock) await p.clock.install({ time: new Date(setup.clock) });
  if (setup.fixedTime) await p.clock.setFixedTime(setup.fixedTime);
  const lang = setup.lang === undefined ? (locale.startsWith('pl') ? 'pl' : 'en') : setup.lang;
  await p.addInitScript(
    ({ config, storage }) => {
      (window as unknown as { __fakeConfig: unknown }).__fakeConfig = config;
      // storage is the state before the first load, not after every one
      if (sessionStorage.getItem('__seeded') === null) {
        sessionStorage.setItem('__seeded', '1');
        for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
      }
    },
    {
      config: { answers: setup.answers ?? {}, failures: setup.failures ?? {} },
      storage: { ...(lang === null ? {} : { lang }), ...setup.storage },
    },
  );
  await p.addInitScript({ path: join(__dirname, 'fake_bridge.js') });
  await p.addInitScript(
    ({ hold, settle }: { hold: string[]; settle: string | null }) => {
      type Message = { name: string; args: Record<string, unknown> };
      const w = window as unknown as {
        webkit: { messageHandlers: { bridge: { postMessage: (m: Message) => Promise<unknown> } } };
        __fake: { calls: Message[] };
        __held: { name: string; args: unknown; release: () => void }[];
        __settle: (ok: boolean, value: unknown) => void;
        __violations: string[];
      };
      w.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => w.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
      w.__held = [];
      const handler = w.webkit.messageHandlers.bridge;
      const inner = handler.postMessage.bind(handler);
      handler.postMessage = (message) => {
        if (message.name === settle) {
          w.__fake.calls.push(JSON.parse(JSON.stringify(message)) as Message);
          return new Promise((ok, fail) => (w.__settle = (good, value) => (good ? ok(value) : fail(value))));
        }
        if (!hold.includes(message.name)) return inner(message);
        const answer = inner(message);
        return new Promise((release) => w.__held.push({ name: message.name, args: message.args, release: () => release(answer) }));
      };
    },
    { hold: setup.hold ?? [], settle: setup.settle ?? null },
  );
  if (setup.init) await setup.init(p);
  await p.goto(base + (setup.path ?? '/'));
  return p;
}

export const openQueue = (setup: Setup = {}) =>
  openPage({
    viewport: { height: 640 },
    ...setup,
    answers: { hide_window: null, stop_waiting: null, resume_waiting: null, up_for_grabs: [], ...setup.answers },
  });

type Fake = { calls: Call[]; answers: Record<string, unknown>; failures: Record<string, unknown> };

export const calls = (p: Page) => p.evaluate(() => (window as unknown as { __fake: Fake }).__fake.calls);
export const callsOf = async (p: Page, name: string) => (await calls(p)).filter((c) => c.name === name);
export const emit = (p: Page, name: string, payload: unknown = null) =>
  p.evaluate(([n, v]) => (window as unknown as { __emit: (n: string, v: unknown) => void }).__emit(n as string, v), [name, payload] as const);
export const setAnswer = (p: Page, name: string, value: unknown) =>
  p.evaluate(([n, v]) => ((window as unknown as { __fake: Fake }).__fake.answers[n as string] = v), [name, value] as const);
export const setFailure = (p: Page, name: string, value: unknown) =>
  p.evaluate(([n, v]) => ((window as unknown as { __fake: Fake }).__fake.failures[n as string] = v), [name, value] as const);
export const held = (p: Page) => p.evaluate(() => (window as unknown as { __held: { name: string }[] }).__held.map((h) => h.name));
export const release = (p: Page, i: number) => p.evaluate((n) => (window as unknown as { __held: { release: () => void }[] }).__held[n]?.release(), i);
export const settle = (p: Page, ok: boolean, value: unknown) =>
  p.evaluate(([good, v]) => (window as unknown as { __settle: (ok: boolean, value: unknown) => void }).__settle(good as boolean, v), [ok, value] as const);
export const violations = (p: Page) => p.evaluate(() => (window as unknown as { __violations: string[] }).__violations);
export const stored = (p: Page) => p.evaluate(() => ({ ...localStorage }) as Record<string, string>);
// the page at rest: animations under way (a view's fade-in, a pop's) are taken to their end for
// the picture, which would otherwise show them at whatever point the machine's speed left them
export const shot = (p: Page, name: string, options: { fullPage?: boolean } = {}) =>
  p.screenshot({ path: join(shotDir, name + '.png'), animations: 'disabled', ...options });

export { at };

export const snapshot = (over: Record<string, unknown> = {}) => ({
  state: { kind: 'ok', at: at(2) },
  me: { id: 1, login: 'anna', name: 'Anna Nowak' },
  items: [],
  time: [],
  sprint: null,
  offDays: [],
  waiting: [],
  baseUrl: 'https://tracker.one.example',
  server: 'redmine',
  ...over,
});
