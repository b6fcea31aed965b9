// Formatting commands of the note: wrapping in markers, links, list kinds, indentation,
// task boxes and picture references. Each change is one undoable step.
import { EditorSelection, type ChangeSpec, type EditorState } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import { pictureRef } from './markdown';

export type FormatKey = 'bold' | 'italic' | 'code' | 'link' | 'bullets' | 'numbers' | 'checks';
export type ListKind = 'bullets' | 'numbers' | 'checks';

export const listLinePattern = /^\s*([-*+]|\d+[.)])(\s|$)/;
const markerPattern = /^(\s*)([-*+]|\d+[.)])\s(\[[ xX]\]\s)?/;
const boxLinePattern = /^(\s*(?:[-*+]|\d+[.)]) \[)([ xX])\]/;
const indentUnit = '  ';

/** How many copies of the marker's character stand right before and right after the range (up to 3 each). */
export function isWrapped(state: EditorState, from: number, to: number, marker: string): boolean {
  const ch = marker[0] ?? '';
  let before = 0;
  while (before < 3 && from - before > 0 && state.sliceDoc(from - before - 1, from - before) === ch) before++;
  let after = 0;
  while (after < 3 && to + after < state.doc.length && state.sliceDoc(to + after, to + after + 1) === ch) after++;
  return marker.length >= 2 ? before >= 2 && after >= 2 : before % 2 === 1 && after % 2 === 1;
}

export function toggleWrap(view: EditorView, marker: string): boolean {
  const { state } = view;
  const n = marker.length;
  const tr = state.changeByRange((range) => {
    if (isWrapped(state, range.from, range.to, marker)) {
      return {
        changes: [
          { from: range.from - n, to: range.from },
          { from: range.to, to: range.to + n },
        ],
        range: EditorSelection.range(range.anchor - n, range.head - n),
      };
    }
    return {
      changes: [
        { from: range.from, insert: marker },
        { from: range.to, insert: marker },
      ],
      range: EditorSelection.range(range.anchor + n, range.head + n),
    };
  });
  view.dispatch(state.update(tr, { scrollIntoView: true, userEvent: 'input.format' }));
  return true;
}

export function wrapLink(view: EditorView): boolean {
  const { state } = view;
  if (state.selection.ranges.every((r) => r.empty)) return false;
  const tr = state.changeByRange((range) => ({
    changes: [
      { from: range.from, insert: '[' },
      { from: range.to, insert: ']()' },
    ],
    range: EditorSelection.cursor(range.to + 3),
  }));
  view.dispatch(state.update(tr, { scrollIntoView: true, userEvent: 'input.format' }));
  return true;
}

function link(view: EditorView): boolean {
  if (wrapLink(view)) return true;
  const at = view.state.selection.main.head;
  view.dispatch({ changes: { from: at, insert: '[]()' }, selection: { anchor: at + 1 }, scrollIntoView: true, userEvent: 'input.format' });
  return true;
}

function markerKind(marker: string, box: string | undefined): ListKind {
  if (box !== undefined) return 'checks';
  return /^\d/.test(marker) ? 'numbers' : 'bullets';
}

function touchedLines(state: EditorState): number[] {
  const lines = new Set<number>();
  for (const range of state.selection.ranges) {
    const first = state.doc.lineAt(range.from).number;
    const last = state.doc.lineAt(range.to).number;
    for (let n = first; n <= last; n++) lines.add(n);
  }
  return [...lines].sort((a, b) => a - b);
}

export function setListKind(view: EditorView, kind: ListKind): boolean {
  const { state } = view;
  const lines = touchedLines(state).map((n) => {
    const line = state.doc.line(n);
    const m = markerPattern.exec(line.text);
    return { line, m };
  });
  const allOfKind = lines.every(({ m }) => m !== null && markerKind(m[2] ?? '', m[3]) === kind);
  const changes: ChangeSpec[] = lines.map(({ line, m }, i) => {
    if (allOfKind && m) return { from: line.from + (m[1] ?? '').length, to: line.from + m[0].length };
    const marker = kind === 'bullets' ? '- ' : kind === 'checks' ? '- [ ] ' : `${i + 1}. `;
    if (m) return { from: line.from + (m[1] ?? '').length, to: line.from + m[0].length, insert: marker };
    return { from: line.from, insert: marker };
  });
  view.dispatch({ changes, scrollIntoView: true, userEvent: 'input.format' });
  return true;
}

export const formatCommands: Record<FormatKey, (view: EditorView) => boolean> = {
  bold: (view) => toggleWrap(view, '**'),
  italic: (view) => toggleWrap(view, '*'),
  code: (view) => toggleWrap(view, '`'),
  link,
  bullets: (view) => setListKind(view, 'bullets'),
  numbers: (view) => setListKind(view, 'numbers'),
  checks: (view) => setListKind(view, 'checks'),
};

const onListLine = (state: EditorState) => listLinePattern.test(state.doc.lineAt(state.selection.main.head).text);

export function indentList(view: EditorView): boolean {
  const { state } = view;
  if (!onListLine(state)) return false;
  const changes = touchedLines(state).map((n) => ({ from: state.doc.line(n).from, insert: indentUnit }));
  view.dispatch({ changes, userEvent: 'input.indent' });
  return true;
}

export function outdentList(view: EditorView): boolean {
  const { state } = view;
  const head = state.doc.lineAt(state.selection.main.head).text;
  if (!listLinePattern.test(head) || !/^\s/.test(head)) return false;
  const changes: ChangeSpec[] = [];
  for (const n of touchedLines(state)) {
    const line = state.doc.line(n);
    const lead = /^[ \t]*/.exec(line.text)?.[0] ?? '';
    const cut = lead.startsWith('\t') ? 1 : Math.min(lead.length, indentUnit.length);
    if (cut > 0) changes.push({ from: line.from, to: line.from + cut });
  }
  view.dispatch({ changes, userEvent: 'delete.dedent' });
  return true;
}

/** Flips the task box of the line that holds pos; false when that line has no box. */
export function toggleBoxAt(view: EditorView, pos: number): boolean {
  const line = view.state.doc.lineAt(pos);
  const m = boxLinePattern.exec(line.text);
  if (!m) return false;
  const at = line.from + (m[1] ?? '').length;
  view.dispatch({ changes: { from: at, to: at + 1, insert: m[2] === ' ' ? 'x' : ' ' }, userEvent: 'input.toggle' });
  return true;
}

export function insertPictureRefs(view: EditorView, names: readonly string[]): void {
  if (names.length === 0) return;
  const { state } = view;
  const at = state.selection.main.head;
  const lead = at === state.doc.lineAt(at).from ? '' : '\n';
  const text = lead + names.map(pictureRef).join('\n') + '\n';
  view.dispatch({ changes: { from: at, insert: text }, selection: { anchor: at + text.length }, scrollIntoView: true, userEvent: 'input' });
}

export function removePictureRefs(view: EditorView, name: string): void {
  const ref = pictureRef(name);
  const doc = view.state.doc.toString();
  const changes: ChangeSpec[] = [];
  for (let at = doc.indexOf(ref); at >= 0; at = doc.indexOf(ref, at + ref.length)) {
    const end = at + ref.length;
    const ownLine = (at === 0 || doc[at - 1] === '\n') && doc[end] === '\n';
    changes.push({ from: at, to: ownLine ? end + 1 : end });
  }
  if (changes.length > 0) view.dispatch({ changes, userEvent: 'delete' });
}
