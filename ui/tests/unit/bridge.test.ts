import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { commandArgs, messageHandlerName, type CommandName } from '../../shell/contract';

interface Posted {
  name: string;
  args: Record<string, unknown>;
}

// One fake transport: records every post and answers from a table.
const posted: Posted[] = [];
let answer: (message: Posted) => Promise<unknown> = () => Promise.resolve(null);

(globalThis as unknown as { window: unknown }).window = {
  webkit: {
    messageHandlers: {
      [messageHandlerName]: {
        postMessage: (message: Posted) => {
          posted.push(message);
          return answer(message);
        },
      },
    },
  },
};

const { bridge, cacheSizes, k_image_cache_limit } = await import('../../shell/bridge');
const { adoptBaseUrl } = await import('../../shell/server');
const { listenEvent, listenSnapshot } = await import('../../shell/events');
const { isDayOff } = await import('../../shell/format');

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  posted.length = 0;
  answer = () => Promise.resolve(null);
});

afterEach(async () => {
  await flush();
});

// Sample arguments for every method of the client.
const sample: Record<string, unknown[]> = {
  setCalendarChoice: ['none'],
  importIcs: ['a.ics', 'BEGIN'],
  setCalendarCountry: ['PL', null],
  subscribeIcs: ['https://x'],
  openIssue: [1],
  subtasks: [1],
  lastOwnEntry: [1],
  findTickets: ['q'],
  setPinned: [[1]],
  setAccepted: [1, true],
  reactions: [1],
  addReaction: [1, '1f44d'],
  removeReaction: ['r1'],
  openInQv: [1],
  openInTeam: [1],
  openExternal: ['https://x'],
  openProposals: [null],
  openAttachment: [1],
  attachmentImage: [1, false],
  attachmentFull: [1],
  copyForChat: [1],
  copyLink: [1],
  copyText: ['t'],
  updateOptions: [1],
  forgetOptions: [1],
  mentionLogin: [1],
  updateTicket: [1, { note: '' }, true],
  replyLanded: [1, { note: 'x', since: '2025-01-06T09:00:00Z', journal: null, hours: null, timeEntry: null }],
  discardWaiting: [1, '2025-01-06T09:00:00Z'],
  sendWaiting: [1, '2025-01-06T09:00:00Z'],
  setUpdating: [true],
  feedbackSend: [{}, []],
  addPastedFile: ['a.png', 'AAAA'],
  removeFile: [1],
  newTicketOptions: [null],
  createTicket: [{}],
  saveSettings: [{}],
  setApiKey: ['https://x', 'k'],
  saveUiState: [{ a: 'b' }],
  setWidget: [true],
  setLanguage: ['pl'],
  setReminder: [1, '2026-01-01T09:00:00+01:00', 's', 'p'],
  clearReminder: [1],
  markReminderSeen: [1],
  setTrayTooltip: ['t'],
  skipPlan: [1],
  unskipPlan: [1],
  stopWaiting: [1],
  resumeWaiting: [1],
  pickPlan: [1],
  unpickPlan: [1],
  muteSuggestion: ['k'],
  notePicks: [1, []],
  forgetSuggestion: ['k'],
  noteHabit: ['opened', 1, null],
  forgetReminderTime: ['9:00'],
};

describe('command client', () => {
  it('sends every command the page uses with exactly its contract keys', async () => {
    const methods = Object.entries(bridge) as [string, (...args: unknown[]) => unknown][];
    expect(methods.length).toBe(89);
    const seen = new Set<string>();
    for (const [method, call] of methods) {
      posted.length = 0;
      const result = call(...(sample[method] ?? []));
      if (result instanceof Promise) await result.catch(() => undefined);
      if (method === 'forgetOptions') {
        expect(posted).toEqual([]);
        continue;
      }
      expect(posted.length, method).toBe(1);
      const { name, args } = posted[0]!;
      expect(Object.keys(args).sort(), `${method} → ${name}`).toEqual([...commandArgs[name as CommandName]].sort());
      seen.add(name);
    }
    const unused = Object.keys(commandArgs).filter((name) => !seen.has(name));
    expect(unused.sort()).toEqual(['mark_read', 'muted_suggestions']);
  });

  it('fills the optional arguments the page leaves out', async () => {
    await bridge.attachmentImage(7);
    await bridge.updateTicket(7, { note: 'x' });
    await bridge.noteHabit('opened', 7);
    await bridge.openProposals();
    expect(posted.map((p) => p.args)).toEqual([
      { id: 7, full: false },
      { id: 7, update: { note: 'x' }, queue: false },
      { kind: 'opened', issueId: 7, extra: null },
      { id: null },
    ]);
  });

  it('passes a rejection on as its text, and a record for the two record commands', async () => {
    answer = () => Promise.reject(new Error('Connect your API key first'));
    await expect(bridge.openIssue(1)).rejects.toBe('Connect your API key first');
    answer = () => Promise.reject('{"field":"key","message":"That key was rejected"}');
    await expect(bridge.setApiKey('https://x', 'k')).rejects.toEqual({ field: 'key', message: 'That key was rejected' });
    await expect(bridge.copyText('{"not":"a record"}')).rejects.toBe('{"field":"key","message":"That key was rejected"}');
  });

  it('asks for a picture once, and again after a failure', async () => {
    adoptBaseUrl('https://one.example');
    answer = () => Promise.reject('offline');
    await expect(bridge.attachmentImage(1)).rejects.toBe('offline');
    await flush();
    answer = () => Promise.resolve('data:image/png;base64,AA');
    await bridge.attachmentImage(1);
    await bridge.attachmentImage(1);
    await bridge.attachmentImage(1, true);
    await bridge.attachmentFull(1);
    await bridge.attachmentFull(1);
    expect(posted.map((p) => p.args)).toEqual([
      { id: 1, full: false },
      { id: 1, full: false },
      { id: 1, full: true },
      { id: 1, full: true },
      { id: 1, full: true },
    ]);
  });

  it('asks for a ticket\'s options again after an update of it', async () => {
    adoptBaseUrl('https://one.example');
    answer = () => Promise.resolve({});
    await bridge.updateOptions(5);
    await bridge.updateOptions(5);
    await bridge.updateTicket(5, { note: '' }, true);
    await flush();
    await bridge.updateOptions(5);
    bridge.forgetOptions(5);
    await bridge.updateOptions(5);
    expect(posted.map((p) => p.name)).toEqual(['update_options', 'update_ticket', 'update_options', 'update_options']);
  });

  it('empties both caches when the server address changes, so no other server\'s picture shows', async () => {
    adoptBaseUrl('https://three.example');
    answer = () => Promise.resolve('data:image/png;base64,ONE');
    await bridge.attachmentImage(3);
    await bridge.updateOptions(3);
    adoptBaseUrl('https://three.example');
    expect(cacheSizes()).toEqual({ images: 1, options: 1 });
    adoptBaseUrl('https://two.example');
    expect(cacheSizes()).toEqual({ images: 0, options: 0 });
    answer = () => Promise.resolve('data:image/png;base64,TWO');
    await expect(bridge.attachmentImage(3)).resolves.toBe('data:image/png;base64,TWO');
  });

  it('keeps the picture cache bounded, dropping the oldest first', async () => {
    adoptBaseUrl('https://bounded.example');
    answer = () => Promise.resolve('data:image/png;base64,AA');
    for (let id = 0; id < k_image_cache_limit + 25; id++) await bridge.attachmentImage(id);
    expect(cacheSizes().images).toBe(k_image_cache_limit);
    posted.length = 0;
    await bridge.attachmentImage(k_image_cache_limit + 24);
    await bridge.attachmentImage(0);
    expect(posted.map((p) => p.args.id)).toEqual([0]);
  });
});

describe('event subscriptions', () => {
  const deliver = (name: string, payload: unknown) =>
    (window as unknown as Record<string, (n: string, p: unknown) => void>)['__brimwickEvent']!(name, payload);

  it('subscribes through the shell, delivers by name and unsubscribes with the shell\'s id', async () => {
    answer = (m) => Promise.resolve(m.name === 'event|listen' ? 41 : null);
    const got: unknown[] = [];
    const unlisten = await listenEvent<number>('widget', (record) => got.push([record.event, record.id, record.payload]));
    expect(posted[0]).toMatchObject({ name: 'event|listen', args: { event: 'widget', target: { kind: 'Any' } } });
    deliver('widget', true);
    deliver('update', { kind: 'checking' });
    unlisten();
    unlisten();
    deliver('widget', false);
    expect(got).toEqual([['widget', 41, true]]);
    expect(posted.filter((p) => p.name === 'event|unlisten')).toEqual([
      { name: 'event|unlisten', args: { event: 'widget', eventId: 41 } },
    ]);
  });

  it('keeps a callback whose subscription the shell refused, and takes a snapshot\'s days off', async () => {
    answer = () => Promise.reject('Command listen not found');
    const seen: string[][] = [];
    const unlisten = await listenSnapshot((s) => seen.push(s.offDays));
    deliver('snapshot', { offDays: ['2026-05-06'] });
    expect(seen).toEqual([['2026-05-06']]);
    expect(isDayOff(new Date(2026, 4, 6))).toBe(true);
    unlisten();
  });
});
