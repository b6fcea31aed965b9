// Helpers of the first screens: the connect screen's address rules, the queue's sections and
// signatures, the option picker's blocks and the days-off texts.
import { beforeEach, describe, expect, it, vi } from 'vitest';

// the row's module reaches the bridge, which listens on the window at load
vi.hoisted(() => {
  const g = globalThis as unknown as { window?: unknown };
  g.window ??= {};
});
import { setTexts } from '../../text';
import { addressHost, connectError, isPlainHttp, normalizeAddress } from '../../forms/address';
import { buildSections, readSearch, serverSearchApplies, type SectionInput } from '../../queue/sections';
import { differingKeys, keyTicket, queueKeys, snapshotKeys } from '../../queue/clock';
import { rowLook, splitSubject } from '../../queue/QueueRow';
import { keyKeepsAway } from '../../queue/away';
import { pickerBlocks, typeAhead, type PickerOption } from '../../forms/FieldPicker';
import { countryOptions, daysOffErrorText, daysOffLine, regionName } from '../../settings/daysoff';
import type { CalendarView, Item, Snapshot } from '../../shell/contract';
import { calendarView, queueItem } from '../items';

beforeEach(() => {
  setTexts('en', 'Velmo');
});

describe('normalizeAddress', () => {
  it.each([
    ['tracker.example.com', 'https://tracker.example.com'],
    ['  https://tracker.example.com/  ', 'https://tracker.example.com'],
    ['https://tracker.example.com/issues/42', 'https://tracker.example.com'],
    ['https://tracker.example.com/redmine/projects/x/issues', 'https://tracker.example.com/redmine'],
    ['https://tracker.example.com/Issues/42', 'https://tracker.example.com/Issues/42'],
    ['https://ann:secret@tracker.example.com/my/account?x=1#top', 'https://tracker.example.com'],
    ['https://tracker.example.com:443/', 'https://tracker.example.com'],
    ['http://tracker.example.com:80', 'http://tracker.example.com'],
    ['http://tracker.example.com:8080/login', 'http://tracker.example.com:8080'],
    ['HTTPS://Tracker.Example.COM/time_entries', 'https://tracker.example.com'],
    ['https://bücher.example/', 'https://xn--bcher-kva.example'],
    ['https://t.example/a/b//', 'https://t.example/a/b'],
    ['ftp://tracker.example.com', null],
    ['', null],
    ['   ', null],
    ['https://', null],
    ['http://exa mple.com', null],
  ])('%j gives %j', (text, want) => {
    expect(normalizeAddress(text)).toBe(want);
  });

  it('warns about http only off this machine', () => {
    expect(isPlainHttp('http://tracker.example.com')).toBe(true);
    for (const local of ['http://localhost:3000', 'http://127.0.0.1:3000', 'http://[::1]']) expect(isPlainHttp(local)).toBe(false);
    expect(isPlainHttp('https://tracker.example.com')).toBe(false);
    expect(isPlainHttp(null)).toBe(false);
  });

  it('names the host with a port that is not the default', () => {
    expect(addressHost('https://t.example:8443/r')).toBe('t.example:8443');
    expect(addressHost('https://t.example')).toBe('t.example');
  });

  it('places rejections at their field, a plain text at the key', () => {
    expect(connectError({ field: 'address', message: 'Check the server address' })).toEqual({ field: 'address', message: 'Check the server address' });
    expect(connectError({ field: 'general', message: 'keyring' })).toEqual({ field: 'general', message: 'keyring' });
    expect(connectError({ field: 'other', message: 'x' })).toEqual({ field: 'key', message: 'x' });
    expect(connectError('That key was rejected')).toEqual({ field: 'key', message: 'That key was rejected' });
  });
});

const now = Date.parse('2026-03-11T12:00:00+01:00');
const item = (id: number, over: Partial<Item> = {}): Item => queueItem(id, '2026-03-10T10:00:00Z', over);
const snap = (items: Item[], over: Partial<Snapshot> = {}): Snapshot => ({
  state: { kind: 'ok', at: '2026-03-11T11:59:00Z' },
  me: { id: 1, login: 'a', name: 'Anna' },
  items,
  time: [],
  sprint: null,
  offDays: [],
  waiting: [],
  baseUrl: 'https://t.example',
  ...over,
});
const unread = (high: boolean) => ({ lines: [], summary: 'changed status', actor: 'Ola', at: '2026-03-11T10:00:00Z', high, tip: null });
function sections(over: Partial<SectionInput>) {
  return buildSections({
    snapshot: snap([]),
    plan: null,
    planShown: false,
    reminders: [],
    now,
    search: readSearch(''),
    hits: null,
    pinnedHits: [],
    pins: [],
    newestFirst: false,
    grabs: [],
    folds: { updated: false, putOff: false, rest: true, scheduled: true },
    ...over,
  });
}
const ids = (list: Item[]) => list.map((i) => i.id);
const reminder = (issueId: number, at: string) => ({ issueId, at, setAt: '2026-03-10T09:00:00Z', setIn: 'tray', subject: 'R', project: 'Ops', notifiedAt: null, seenAt: null });

describe('queue sections', () => {
  it('shows two updated rows with high-signal ones first, all of them while searching', () => {
    const items = [item(1, { bucket: 'updated', unread: unread(false) }), item(2, { bucket: 'updated', unread: unread(true) }), item(3, { bucket: 'updated', unread: unread(false) })];
    const folded = sections({ snapshot: snap(items) });
    expect(ids(folded.updated)).toEqual([2, 1, 3]);
    expect(ids(folded.shownUpdated)).toEqual([2, 1]);
    expect(ids(sections({ snapshot: snap(items), search: readSearch('ticket') }).shownUpdated)).toEqual([2, 1, 3]);
  });

  it('asks the server for numbers and for three characters, never for two', () => {
    expect(['#12', '12', 'abc'].map(serverSearchApplies)).toEqual([true, true, true]);
    expect(['ab', readSearch('ab ').query, '#'].map(serverSearchApplies)).toEqual([false, false, false]);
  });

  it('matches accent-folded words over id, subject and project, ignoring one leading #', () => {
    const items = [item(41, { subject: 'Zażółć gęślą' }), item(7, { project: 'Łódź' })];
    expect(ids(sections({ snapshot: snap(items), search: readSearch('zazolc') }).rest)).toEqual([41]);
    expect(ids(sections({ snapshot: snap(items), search: readSearch('#41') }).rest)).toEqual([41]);
    expect(ids(sections({ snapshot: snap(items), search: readSearch('lodz') }).rest)).toEqual([7]);
  });

  it('shows a pinned ticket with a due reminder only under Reminders', () => {
    const got = sections({ snapshot: snap([item(5, { bucket: 'move' })]), pins: [5], reminders: [reminder(5, '2026-03-11T08:00:00Z')] });
    expect(ids(got.reminded)).toEqual([5]);
    expect(got.pinned).toEqual([]);
    expect(got.move).toEqual([]);
  });

  it('moves a rest ticket with a later reminder to Scheduled, a move ticket stays', () => {
    const later = '2026-03-11T16:00:00Z';
    const rest = sections({ snapshot: snap([item(5)]), reminders: [reminder(5, later)] });
    expect(ids(rest.waiting)).toEqual([5]);
    expect(rest.rest).toEqual([]);
    const move = sections({ snapshot: snap([item(5, { bucket: 'move' })]), reminders: [reminder(5, later)] });
    expect(ids(move.move)).toEqual([5]);
    expect(move.waiting).toEqual([]);
  });

  it('puts a waiting-for-reply ticket with a future reminder under Scheduled', () => {
    const got = sections({ snapshot: snap([item(5)], { waiting: [{ issueId: 5, since: '2026-03-01', days: 3 }] }), reminders: [reminder(5, '2026-03-12T08:00:00Z')] });
    expect(got.asked).toEqual([]);
    expect(ids(got.waiting)).toEqual([5]);
    expect(ids(sections({ snapshot: snap([item(5)], { waiting: [{ issueId: 5, since: '2026-03-01', days: 3 }] }) }).asked.map((a) => a.item))).toEqual([5]);
  });

  it('is idle when every move ticket is put off, and never offers a queue ticket to grab', () => {
    const plan = { entries: [], rest: 0, waiting: 0, longest: null, reminders: 0, skipped: [{ issueId: 5, until: '2026-03-12', at: '2026-03-11T09:00:00Z' }] };
    const got = sections({ snapshot: snap([item(5, { bucket: 'move' }), item(6)]), plan, grabs: [item(6), item(9)] });
    expect(ids(got.putOff)).toEqual([5]);
    expect(got.idle).toBe(true);
    expect(ids(got.grabbed)).toEqual([9]);
  });

  it('keeps a pinned server hit under Pinned after the search is cleared', () => {
    const hit = item(77, { subject: 'Far away' });
    expect(ids(sections({ snapshot: snap([]), pins: [77], pinnedHits: [hit] }).pinned)).toEqual([77]);
  });

  it('lists server hits outside the queue, replaced by the snapshot item of the same id', () => {
    const mine = item(3, { subject: 'alpha', status: 'Mine' });
    const got = sections({ snapshot: snap([mine, item(4, { subject: 'beta' })]), search: readSearch('beta'), hits: [item(3, { status: 'Server' }), item(9)] });
    expect(ids(got.outside)).toEqual([3, 9]);
    expect(got.outside[0]?.status).toBe('Mine');
  });

  it('orders the navigation as the rows show, reversing Your move when newest first is on', () => {
    const items = [item(1, { bucket: 'move' }), item(2, { bucket: 'move' }), item(3, { bucket: 'progress' }), item(4)];
    expect(ids(sections({ snapshot: snap(items), pins: [4] }).visible)).toEqual([4, 1, 2, 3]);
    expect(ids(sections({ snapshot: snap(items), newestFirst: true }).visible)).toEqual([2, 1, 3, 4]);
  });
});

describe('signatures', () => {
  it('keys tickets and plan entries, and counts a ticket changed twice as two', () => {
    const a = snap([item(1)], { waiting: [{ issueId: 1, since: 'x', days: 1 }] });
    expect(snapshotKeys(a).get('1')).toBe('2026-03-10T10:00:00Z|New|rest|asked');
    const plan = (tier: number) => ({ entries: [{ issueId: 1, kind: 'wait' as const, tier, days: 1, stalled: false, due: null, carried: 0, carriedFrom: null }], rest: 0, waiting: 0, longest: null, reminders: 0 });
    const before = queueKeys({ snapshot: snap([item(1)]), plan: plan(1), reminders: [] });
    const after = queueKeys({ snapshot: snap([item(1, { status: 'Done' })]), plan: plan(2), reminders: [reminder(1, '2026-03-11T08:00:00Z')] });
    expect(differingKeys(before, after).sort()).toEqual(['1', 'plan:1']);
    expect(keyTicket('plan:1')).toBe(1);
    expect(differingKeys(before, queueKeys({ snapshot: snap([item(1)]), plan: plan(1), reminders: [reminder(1, 'x')] }))).toEqual([]);
  });
});

describe('queue row', () => {
  it('shows the author for a ticket of the user or of nobody, else the assignee', () => {
    expect(rowLook(item(1), now, null, null).person).toBe('Ewa Lis');
    expect(rowLook(item(1, { assignee: 'Anna', assigneeIsMe: true }), now, null, null).person).toBe('Ewa Lis');
    expect(rowLook(item(1, { assignee: 'Piotr' }), now, null, null).person).toBe('Piotr');
  });

  it('takes the author when the needs-you actor is empty', () => {
    const look = rowLook(item(1, { bucket: 'move', needsYou: { kind: 'assigned', actor: '', actorId: 0, at: '2026-03-11T11:00:00Z', text: 'Assigned to you' } }), now, null, null);
    expect(look.person).toBe('Ewa Lis');
    expect(look.dot).toBe('move');
  });

  it('shows a due reminder as a red dot and a stalled age, a seen one without either', () => {
    const due = rowLook(item(1, { status: 'New', assignee: 'Piotr' }), now, { when: '9:00', kind: 'due' }, null);
    expect([due.dot, due.stalled, due.age, due.reasonText]).toEqual(['move', true, '9:00', 'New, Piotr']);
    const seen = rowLook(item(1), now, { when: '9:00', kind: 'seen' }, null);
    expect([seen.dot, seen.stalled, seen.age]).toEqual([null, false, '9:00']);
  });

  it('draws the due fact late for today only on the user own ticket, never on a plan row', () => {
    const today = '2026-03-11';
    expect(rowLook(item(1, { dueNear: true, dueDate: today, assigneeIsMe: true }), now, null, null).due?.late).toBe(true);
    expect(rowLook(item(1, { dueNear: true, dueDate: today }), now, null, null).due?.late).toBe(false);
    expect(rowLook(item(1, { dueNear: true, dueDate: today }), now, null, { more: [], age: '1 d', stalled: false, dot: false }).due).toBeNull();
  });

  it('moves a leading tag behind the subject unless it is all there is', () => {
    expect(splitSubject('[ops]  Disk full')).toEqual({ main: 'Disk full', tag: '[ops]' });
    expect(splitSubject('[ops]')).toEqual({ main: '[ops]', tag: null });
  });

  it('keeps the away notice for modifier keys and Mod+J', () => {
    const key = (k: string, mod = false) => ({ key: k, metaKey: false, ctrlKey: mod });
    expect(keyKeepsAway(key('Tab'), false)).toBe(true);
    expect(keyKeepsAway(key('j', true), false)).toBe(true);
    expect(keyKeepsAway(key('c', true), true)).toBe(true);
    expect(keyKeepsAway(key('Escape', true), true)).toBe(false);
    expect(keyKeepsAway(key('ArrowDown'), false)).toBe(false);
  });
});

describe('option picker', () => {
  const named = (...names: string[]): PickerOption[] => names.map((name, i) => ({ id: i + 1, name }));

  it('offers a search field only above 8 entries', () => {
    expect(pickerBlocks(named('a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'), [], false, '').searchable).toBe(false);
    expect(pickerBlocks(named('a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'), [], false, '').searchable).toBe(true);
  });

  it('never shows a suggested entry twice and titles the blocks', () => {
    const options = named('Ewa', 'Ola', 'Piotr');
    const got = pickerBlocks(options, [options[1] as PickerOption], true, '');
    expect(got.blocks.map((b) => [b.title, b.entries.map((e) => e.name)])).toEqual([
      ['Suggested', ['Ola']],
      ['Everyone else', ['Ewa', 'Piotr']],
    ]);
    expect(pickerBlocks(options, [], true, '').blocks[0]?.title).toBe('Everyone');
    expect(pickerBlocks(options, [], false, '').blocks[0]?.title).toBeNull();
    expect(pickerBlocks(options, [], false, 'zz').shown).toEqual([]);
  });

  it('types ahead from the entry after the highlight, wrapping, accent-folded', () => {
    const list = named('Ewa', 'Edek', 'Ola');
    expect(typeAhead(list, 0, 'e')).toBe(1);
    expect(typeAhead(list, 1, 'e')).toBe(0);
    expect(typeAhead(list, 0, 'é')).toBe(1);
    expect(typeAhead(list, 2, 'x')).toBe(2);
  });
});

describe('days off', () => {
  const view = (over: Partial<CalendarView>) => calendarView({ country: 'PL', publicCount: 0, publicStatus: 'pending', ...over });
  const today = new Date('2026-03-11T12:00:00');

  it('says what the source yields', () => {
    expect(daysOffLine(view({}), today)).toBeNull();
    expect(daysOffLine(view({ country: 'DE' }), today)).toMatch(/^Holidays will download/);
    expect(daysOffLine(view({ publicStatus: 'ready', publicCount: 1 }), today)).toBe('1 day off in 2026');
    expect(daysOffLine(view({ j6Active: true, j6Name: 'Team' }), today)).toBe('From Velmo: Team');
    expect(daysOffLine(view({ choice: 'days', last: '2026-03-11', count: 4 }), today)).toBe('4 days until 11 Mar 2026');
    expect(daysOffLine(view({ choice: 'days', last: '2026-03-10', count: 4 }), today)).toBe('The file ends on 10 Mar 2026. Load a newer one.');
    expect(daysOffLine(view({ choice: 'days', last: null }), today)).toBeNull();
  });

  it('takes Polish plural forms', () => {
    setTexts('pl', 'Velmo');
    expect(daysOffLine(view({ publicStatus: 'ready', publicCount: 2 }), today)).toBe('2 dni wolne w 2026 r.');
    expect(daysOffLine(view({ publicStatus: 'ready', publicCount: 5 }), today)).toBe('5 dni wolnych w 2026 r.');
  });

  it('words import and link errors', () => {
    expect(daysOffErrorText({ code: 'no-days', from: 'link' })).toBe('The file has no days off.');
    expect(daysOffErrorText({ code: 'too-large', from: 'link' })).toBe('The calendar is larger than 2 MB.');
    expect(daysOffErrorText({ code: 'not an http or https link', from: 'link' })).toBe("Couldn't download the calendar. Check the link.");
    expect(daysOffErrorText({ code: 'Permission denied (os error 13)', from: 'file' })).toBe("Couldn't load the file.");
    expect(daysOffErrorText({ code: 'too-large', from: 'file' })).toBe('The calendar is larger than 2 MB.');
    // the days read well but the app's own record of them could not be written
    expect(daysOffErrorText({ code: 'save-failed', from: 'file' })).toBe("Couldn't save the days off: the disk is full or not writable.");
    expect(daysOffErrorText({ code: 'save-failed', from: 'link' })).toBe("Couldn't save the days off: the disk is full or not writable.");
    // a refused change of the choice, country or region
    expect(daysOffErrorText({ code: 'unknown country code', from: 'change' })).toBe("Couldn't change the days off.");
    expect(daysOffErrorText({ code: 'save-failed', from: 'change' })).toBe("Couldn't save the days off: the disk is full or not writable.");
    setTexts('pl', 'Velmo');
    expect(daysOffErrorText({ code: 'No space left on device (os error 28)', from: 'file' })).toBe('Nie udało się wczytać pliku.');
    expect(daysOffErrorText({ code: 'unknown region code', from: 'change' })).toBe('Nie udało się zmienić dni wolnych.');
    expect(daysOffErrorText({ code: 'save-failed', from: 'file' })).toBe(
      'Nie udało się zapisać dni wolnych: dysk jest pełny lub nie można na nim zapisywać.',
    );
    setTexts('en', 'Velmo');
  });

  it('never throws for a region code the web view does not know', () => {
    expect(regionName('DE', 'x', 'en')).toBe('Germany');
    for (const code of ['1', 'QQQ', '', 'de-DE']) expect(regionName(code, 'fallback', 'en')).toBe('fallback');
  });

  it('offers a stored country missing from the list', () => {
    const got = countryOptions([{ code: 'PL', name: 'Poland' }], 'CZ', 'en');
    expect(got.map((o) => o.id)).toEqual(['CZ', 'PL']);
    expect(got[0]?.name).toBe('Czechia');
  });
});
