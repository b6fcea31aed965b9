// Helpers of the ticket view that need no browser: reaction codes and groups, value texts,
// the field-save update, the noted toggle, subjects, JSON detection and the zoom scroll.
import { beforeEach, describe, expect, it, vi } from 'vitest';

// the view's modules reach the bridge, which listens on the window at load
vi.hoisted(() => {
  const g = globalThis as unknown as { window?: unknown };
  g.window ??= {};
});
import { setTexts } from '../../text';
import { emojiOf, groupReactions, withTone } from '../../ticket/reactions';
import { estimateText, parentText, pointsText, shownValue } from '../../ticket/fields';
import { acceptToggle, fieldUpdate } from '../../ticket/DetailView';
import { subjectParts } from '../../ticket/body';
import { codeLanguageOf, looksLikeJson } from '../../ticket/code';
import { scrollAfterZoom } from '../../ticket/attachments';
import type { ReactionView } from '../../shell/contract';
import { queueItem } from '../items';

beforeEach(() => {
  setTexts('en', 'Redmine');
});

describe('reaction codes', () => {
  it.each([
    ['1f44d', '👍'],
    ['2764-fe0f', '❤️'],
    ['1f44d-1f3fd', '👍🏽'],
    ['d800', null],
    ['110000', null],
    ['1f44d--1f3fd', null],
    ['zz', null],
    ['', null],
  ])('emojiOf(%s)', (code, emoji) => {
    expect(emojiOf(code)).toBe(emoji);
  });

  it('puts a tone only on the thumbs up and clapping hands', () => {
    expect(withTone('1f44d', '1f3fd')).toBe('1f44d-1f3fd');
    expect(withTone('1f44f', '1f3fb')).toBe('1f44f-1f3fb');
    expect(withTone('1f525', '1f3fd')).toBe('1f525');
    expect(withTone('2764-fe0f', '1f3fd')).toBe('2764-fe0f');
    expect(withTone('1f44d', '')).toBe('1f44d');
  });

  it('groups by code in order of first use and leaves out codes that are no emoji', () => {
    const r = (id: string, unicode: string, userName: string, mine = false): ReactionView => ({ id, unicode, userId: 1, userName, mine });
    const groups = groupReactions([r('1', '1f525', 'Ola'), r('2', '1f44d', 'Piotr'), r('3', 'dfff', 'Ewa'), r('4', '1f525', 'Anna', true)]);
    expect(groups.map((g) => [g.code, g.reactions.map((x) => x.userName), g.mine])).toEqual([
      ['1f525', ['Ola', 'Anna'], true],
      ['1f44d', ['Piotr'], false],
    ]);
  });
});

describe('value texts', () => {
  it('writes points, estimates and parents in the language', () => {
    expect(pointsText(undefined)).toBe('None');
    expect(pointsText(2.5)).toBe('2.5');
    expect(estimateText(undefined)).toBe('None');
    expect(estimateText(1.5)).toBe('1.5 h');
    expect(estimateText(0.001)).toBe('0 h');
    expect(parentText({ id: 7, name: 'Release' })).toBe('#7 Release');
    expect(parentText({ id: 7, name: '' })).toBe('#7');
    setTexts('pl', 'Redmine');
    expect(pointsText(2.5)).toBe('2,5');
    expect(estimateText(1.25)).toBe('1,25 h');
  });

  it('reads back the shown value of every field a save can change', () => {
    const item = queueItem(1, '2026-01-10T10:00:00Z', { status: 'Done', assignee: null, sprint: { id: 3, name: 'S3' }, dueDate: '2026-02-01', estimatedHours: 30 });
    expect(
      (['status', 'priority', 'assignee', 'author', 'sprint', 'storyPoints', 'due', 'estimate'] as const).map((f) => shownValue(item, f)),
    ).toEqual(['Done', 'Normal', 'Nobody', 'Ewa Lis', 'S3', 'None', '2026-02-01', '30 h']);
  });
});

describe('detail actions', () => {
  it('sends every other field unchanged with a field save', () => {
    expect(fieldUpdate({ sprintId: null })).toEqual({
      statusId: null,
      assigneeId: null,
      priorityId: null,
      authorId: null,
      note: '',
      hours: null,
      files: [],
      sprintId: null,
    });
    expect(fieldUpdate({ statusId: 4 }).statusId).toBe(4);
  });

  it.each([
    [{ accepted: true }, false],
    [{ needsYou: { kind: 'commented' } }, true],
    [{ needsYou: { kind: 'mentioned' } }, true],
    [{ needsYou: { kind: 'assigned' } }, null],
    [{}, null],
  ])('Mod+D on %j gives %s', (over, on) => {
    expect(acceptToggle(queueItem(1, '2026-01-10T10:00:00Z', over))).toBe(on);
  });
});

describe('ticket text', () => {
  it.each([
    ['[API] Fix login', 'Fix login', '[API]'],
    ['[API]Fix login', 'Fix login', '[API]'],
    ['[API]', '[API]', null],
    ['[API]   ', '[API]   ', null],
    ['Fix [API] login', 'Fix [API] login', null],
  ])('subjectParts(%j)', (subject, main, tag) => {
    expect(subjectParts(subject)).toEqual({ main, tag });
  });

  it.each([
    ['{"a": 1}', true],
    ['  [1, 2]\n', true],
    ['[1, 2', false],
    ['a: 1', false],
    ['"text"', false],
  ])('looksLikeJson(%j) is %s', (text, json) => {
    expect(looksLikeJson(text)).toBe(json);
  });

  it('takes the first known class as the block language, as written', () => {
    const el = (...classes: string[]) => ({ classList: classes }) as unknown as Element;
    expect(codeLanguageOf(el('language-python'))).toBe('python');
    expect(codeLanguageOf(el('wide', 'js', 'python'))).toBe('js');
    expect(codeLanguageOf(el('language-shell'))).toBe('shell');
    expect(codeLanguageOf(el('language-cobol'))).toBeNull();
    expect(codeLanguageOf(null)).toBeNull();
  });
});

describe('picture viewer zoom', () => {
  it('keeps the clicked point of the picture under the pointer', () => {
    // a 4000 x 3000 picture shown at 400 x 300, clicked near its bottom right corner
    const scroll = scrollAfterZoom({ x: 390, y: 290 }, { width: 400, height: 300 }, { width: 4000, height: 3000 }, { x: 400, y: 320 });
    expect(scroll).toEqual({ left: 3900 - 400, top: 2900 - 320 });
    expect(scrollAfterZoom({ x: 5, y: 5 }, { width: 0, height: 0 }, { width: 10, height: 10 }, { x: 1, y: 2 })).toEqual({ left: -1, top: -2 });
  });
});
