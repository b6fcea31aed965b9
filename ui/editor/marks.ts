// The look of the note: Markdown markup hidden except on the cursor lines, inline styles,
// drawn bullets and task boxes, picture chips and coloured mentions of known people.
import { StateEffect, StateField, type Range } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import { ensureSyntaxTree, syntaxTree } from '@codemirror/language';
import type { SyntaxNode, Tree } from '@lezer/common';
import { bridge } from '../shell/bridge';
import { isMac } from '../shell/format';
import { toggleBoxAt } from './commands';
import { safeLinkPattern } from './markdown';

/** Replaces the logins that count as mentions. */
export const setKnownLogins = StateEffect.define<readonly string[]>();

export const knownLogins = StateField.define<readonly string[]>({
  create: () => [],
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setKnownLogins)) value = e.value.filter((l) => l !== '');
    return value;
  },
});

const loginChar = /[\p{L}\p{N}_-]/u;

/** The longest known login that the text after "@" begins with and that ends there or at a closing full stop. */
export function longestLogin(text: string, logins: readonly string[]): string | null {
  let best: string | null = null;
  for (const login of logins) {
    if (login === '' || !text.startsWith(login)) continue;
    const rest = text.slice(login.length);
    const ends = rest === '' || (rest[0] === '.' && !loginChar.test(rest[1] ?? ''));
    if (ends && (best === null || login.length > best.length)) best = login;
  }
  return best;
}

const mentionPattern = /(^|[^\p{L}\p{N}_.@-])@([\p{L}\p{N}_.-]+)/gu;

class BulletWidget extends WidgetType {
  override eq(): boolean {
    return true;
  }
  toDOM(): HTMLElement {
    const span = document.createElement('span');
    span.className = 'cm-md-bullet';
    span.textContent = '•';
    return span;
  }
}

class CheckWidget extends WidgetType {
  constructor(readonly done: boolean) {
    super();
  }
  override eq(other: CheckWidget): boolean {
    return other.done === this.done;
  }
  toDOM(): HTMLElement {
    const span = document.createElement('span');
    span.className = 'cm-md-check' + (this.done ? ' done' : '');
    span.setAttribute('role', 'checkbox');
    span.setAttribute('aria-checked', String(this.done));
    return span;
  }
  override ignoreEvent(): boolean {
    return false;
  }
}

class PictureWidget extends WidgetType {
  constructor(readonly alt: string) {
    super();
  }
  override eq(other: PictureWidget): boolean {
    return other.alt === this.alt;
  }
  toDOM(): HTMLElement {
    const span = document.createElement('span');
    span.className = 'cm-md-picture';
    span.textContent = this.alt;
    return span;
  }
}

const dim = Decoration.mark({ class: 'cm-md-mark' });
const hide = Decoration.replace({});
const strong = Decoration.mark({ class: 'cm-md-strong' });
const em = Decoration.mark({ class: 'cm-md-em' });
const code = Decoration.mark({ class: 'cm-md-code' });
const bullet = Decoration.replace({ widget: new BulletWidget() });
const linkMark = (url: string) => Decoration.mark({ class: 'cm-md-link', attributes: { 'data-url': url } });

const noMentionInside = new Set(['InlineCode', 'FencedCode', 'CodeBlock', 'Autolink']);

function insideNoMention(tree: Tree, pos: number): boolean {
  for (let n: SyntaxNode | null = tree.resolveInner(pos, 1); n; n = n.parent) {
    if (noMentionInside.has(n.name)) return true;
    if (n.name === 'URL' && n.parent && (n.parent.name === 'Link' || n.parent.name === 'Image')) return true;
  }
  return false;
}

function buildMarks(view: EditorView): DecorationSet {
  const { state } = view;
  const visibleTo = view.visibleRanges.reduce((end, r) => Math.max(end, r.to), 0);
  const tree = ensureSyntaxTree(state, visibleTo, 50) ?? syntaxTree(state);
  const cursorLines = new Set<number>();
  if (view.hasFocus) for (const r of state.selection.ranges) cursorLines.add(state.doc.lineAt(r.head).number);
  const onCursorLine = (pos: number) => cursorLines.has(state.doc.lineAt(pos).number);
  const out: Range<Decoration>[] = [];
  const markup = (from: number, to: number) => {
    if (from < to) out.push((onCursorLine(from) ? dim : hide).range(from, to));
  };
  for (const { from, to } of view.visibleRanges) {
    tree.iterate({
      from,
      to,
      enter(ref) {
        const node = ref.node;
        switch (node.name) {
          case 'EmphasisMark':
          case 'CodeMark':
          case 'LinkMark':
            markup(node.from, node.to);
            return;
          case 'Escape':
            if (!onCursorLine(node.from)) out.push(hide.range(node.from, node.from + 1));
            return;
          case 'StrongEmphasis':
            out.push(strong.range(node.from, node.to));
            return;
          case 'Emphasis':
            out.push(em.range(node.from, node.to));
            return;
          case 'InlineCode':
            out.push(code.range(node.from, node.to));
            return;
          case 'Image': {
            if (onCursorLine(node.from)) return;
            const text = state.sliceDoc(node.from, node.to);
            if (text.includes('\n')) return;
            const marks = node.getChildren('LinkMark');
            const altEnd = marks[1]?.from ?? node.from + 2;
            out.push(Decoration.replace({ widget: new PictureWidget(state.sliceDoc(node.from + 2, altEnd)) }).range(node.from, node.to));
            return false;
          }
          case 'Link': {
            const url = node.getChild('URL');
            out.push(linkMark(url ? state.sliceDoc(url.from, url.to) : '').range(node.from, node.to));
            const marks = node.getChildren('LinkMark');
            const open = marks[2];
            if (open && open.from < node.to) {
              out.push((onCursorLine(node.from) ? dim : hide).range(open.from, node.to));
              for (const m of marks.slice(0, 2)) markup(m.from, m.to);
              return false;
            }
            return;
          }
          case 'URL':
            if (node.parent?.name !== 'Link' && node.parent?.name !== 'Image') {
              out.push(linkMark(state.sliceDoc(node.from, node.to)).range(node.from, node.to));
            }
            return;
          case 'ListMark': {
            const task = node.nextSibling?.name === 'Task' ? node.nextSibling : null;
            if (onCursorLine(node.from)) {
              out.push(dim.range(node.from, node.to));
              return;
            }
            const ordered = /^\d/.test(state.sliceDoc(node.from, node.to));
            if (task) {
              const box = task.getChild('TaskMarker');
              if (!box || ordered) return;
              const done = /x/i.test(state.sliceDoc(box.from, box.to));
              const end = state.sliceDoc(box.to, box.to + 1) === ' ' ? box.to + 1 : box.to;
              out.push(Decoration.replace({ widget: new CheckWidget(done) }).range(node.from, end));
            } else if (!ordered) {
              out.push(bullet.range(node.from, node.to));
            }
            return;
          }
          case 'TaskMarker': {
            if (onCursorLine(node.from)) {
              out.push(dim.range(node.from, node.to));
              return;
            }
            const mark = node.parent?.prevSibling;
            if (mark?.name === 'ListMark' && /^\d/.test(state.sliceDoc(mark.from, mark.to))) {
              const done = /x/i.test(state.sliceDoc(node.from, node.to));
              out.push(Decoration.replace({ widget: new CheckWidget(done) }).range(node.from, node.to));
            }
            return;
          }
          default:
            return;
        }
      },
    });
    const logins = state.field(knownLogins);
    if (logins.length === 0) continue;
    const text = state.sliceDoc(from, to);
    for (const m of text.matchAll(mentionPattern)) {
      const at = from + (m.index ?? 0) + (m[1] ?? '').length;
      const login = longestLogin(m[2] ?? '', logins);
      if (login === null || insideNoMention(tree, at)) continue;
      out.push(Decoration.mark({ class: 'cm-md-mention', attributes: { 'data-mention': '@' + login } }).range(at, at + 1 + login.length));
    }
  }
  return Decoration.set(out, true);
}

export const noteMarks = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = buildMarks(view);
    }
    update(u: ViewUpdate) {
      if (
        u.docChanged ||
        u.selectionSet ||
        u.focusChanged ||
        u.viewportChanged ||
        syntaxTree(u.startState) !== syntaxTree(u.state) ||
        u.startState.field(knownLogins) !== u.state.field(knownLogins)
      ) {
        this.decorations = buildMarks(u.view);
      }
    }
  },
  { decorations: (p) => p.decorations },
);

const modHeld = (e: MouseEvent) => (isMac ? e.metaKey : e.ctrlKey);
const linkTarget = (e: Event) => (e.target instanceof Element ? e.target.closest('[data-url]') : null);

export const notePointer = EditorView.domEventHandlers({
  mousedown(e, view) {
    const box = e.target instanceof Element ? e.target.closest('.cm-md-check') : null;
    if (box) {
      e.preventDefault();
      toggleBoxAt(view, view.posAtDOM(box));
      return true;
    }
    if (modHeld(e) && linkTarget(e)) {
      e.preventDefault();
      return true;
    }
    return false;
  },
  click(e) {
    const target = linkTarget(e);
    if (!modHeld(e) || !target) return false;
    e.preventDefault();
    const url = target.getAttribute('data-url') ?? '';
    if (safeLinkPattern.test(url)) void bridge.openExternal(url).catch(() => undefined);
    return true;
  },
});

export const noteTheme = EditorView.theme({
  '&': { color: 'inherit', font: 'inherit', backgroundColor: 'transparent' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': { overflow: 'visible', fontFamily: 'inherit', lineHeight: 'inherit' },
  '.cm-content': { padding: '0', caretColor: 'var(--label)' },
  '.cm-line': { padding: '0' },
  '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--label)' },
  '.cm-placeholder': { color: 'var(--label-3)' },
  '.cm-md-mark': { color: 'var(--label-3)' },
  '.cm-md-strong': { fontWeight: '600' },
  '.cm-md-em': { fontStyle: 'italic' },
  '.cm-md-code': { background: 'var(--fill)', borderRadius: '7px' },
  '.cm-md-link, .cm-md-mention': { color: 'var(--accent)' },
  '.cm-md-bullet': { color: 'var(--label-2)' },
  '.cm-md-picture': { padding: '0 0.3em', borderRadius: '7px', background: 'var(--fill)', color: 'var(--label-2)' },
  '.cm-md-check': {
    display: 'inline-block',
    position: 'relative',
    boxSizing: 'border-box',
    width: '0.9em',
    height: '0.9em',
    marginRight: '0.4em',
    verticalAlign: '-0.1em',
    border: '1px solid var(--control-edge)',
    borderRadius: '7px',
    background: 'var(--control)',
    cursor: 'pointer',
  },
  '.cm-md-check.done': { borderColor: 'var(--accent)', background: 'var(--accent)' },
  '.cm-md-check.done::after': {
    content: '""',
    position: 'absolute',
    left: '0.25em',
    top: '0.05em',
    width: '0.3em',
    height: '0.55em',
    borderRight: '0.12em solid var(--on-accent)',
    borderBottom: '0.12em solid var(--on-accent)',
    transform: 'rotate(45deg)',
    boxSizing: 'border-box',
  },
});
