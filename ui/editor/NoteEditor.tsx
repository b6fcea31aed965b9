// The note field: a Markdown editor with a formatting toolbar and the @-people and
// #-ticket lists. Owners reach the editor view through the shared handle.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Compartment, EditorState } from '@codemirror/state';
import { EditorView, keymap, placeholder as placeholderText } from '@codemirror/view';
import { Language, LanguageSupport } from '@codemirror/language';
import {
  defaultKeymap,
  history,
  historyKeymap,
  insertBlankLine,
  toggleBlockComment,
  toggleComment,
  toggleTabFocusMode,
} from '@codemirror/commands';
import { commonmarkLanguage, deleteMarkupBackward, insertNewlineContinueMarkupCommand, markdownLanguage } from '@codemirror/lang-markdown';
import { GFM, type MarkdownParser } from '@lezer/markdown';
import type { Me } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { Avatar } from '../shell/Avatar';
import { modKey } from '../shell/format';
import { texts } from '../text';
import { icons } from '../style/icons';
import { formatCommands, indentList, outdentList, toggleWrap, wrapLink, type FormatKey } from './commands';
import { knownLogins, noteMarks, notePointer, noteTheme, setKnownLogins } from './marks';
import {
  matchingPeople,
  mentionQuery,
  popGapPx,
  suggestionKeys,
  ticketQuery,
  ticketSearchTerm,
  useTicketSearch,
  type Query,
  type SuggestionKey,
  type SuggestionTarget,
} from './suggest';

/** The owner's way to the editor view; filled at mount, emptied at unmount. */
export interface EditorHandle {
  current: EditorView | null;
}

export interface NoteEditorProps {
  label: string;
  placeholder?: string;
  people?: readonly Me[];
  initial?: string;
  onChange?: (text: string) => void;
  editor?: EditorHandle;
  autoFocus?: boolean;
  disabled?: boolean;
}

// CommonMark with the GitHub extensions only, and no HTML tag language (it would pull in
// three more languages); sharing the Markdown data facet keeps the list commands working.
const noteLanguage = new LanguageSupport(
  new Language(markdownLanguage.data, (commonmarkLanguage.parser as MarkdownParser).configure(GFM), [], 'markdown'),
);

const removedDefaults = new Set<unknown>([toggleComment, toggleBlockComment, insertBlankLine, toggleTabFocusMode]);

const noteKeys = keymap.of([
  { key: 'Mod-b', run: (v) => toggleWrap(v, '**'), stopPropagation: true },
  { key: 'Mod-i', run: (v) => toggleWrap(v, '*'), stopPropagation: true },
  { key: 'Mod-k', run: wrapLink },
  { key: 'Enter', run: insertNewlineContinueMarkupCommand({ nonTightLists: false }) },
  { key: 'Backspace', run: deleteMarkupBackward },
  { key: 'Tab', run: indentList },
  { key: 'Shift-Tab', run: outdentList },
  ...historyKeymap,
  ...defaultKeymap.filter((b) => !removedDefaults.has(b.run)),
]);

const noteExtensions = [
  noteKeys,
  history(),
  noteLanguage,
  EditorView.lineWrapping,
  knownLogins,
  noteMarks,
  notePointer,
  noteTheme,
];

const toolGroups: { key: FormatKey; text: () => string; shortcut?: string }[][] = [
  [
    { key: 'bold', text: () => texts.textBold, shortcut: 'B' },
    { key: 'italic', text: () => texts.textItalic, shortcut: 'I' },
    { key: 'code', text: () => texts.textCode },
    { key: 'link', text: () => texts.textLink, shortcut: 'K' },
  ],
  [
    { key: 'bullets', text: () => texts.listBullets },
    { key: 'numbers', text: () => texts.listNumbers },
    { key: 'checks', text: () => texts.listChecks },
  ],
];

export function NoteTools({ editor, disabled }: { editor: EditorHandle; disabled: boolean }) {
  return (
    <div className="note-tools" role="toolbar" aria-label={texts.formatting}>
      {toolGroups.map((group, g) => [
        g > 0 ? <span key={'vr' + g} className="vr" aria-hidden="true" /> : null,
        ...group.map(({ key, text, shortcut }) => {
          const Glyph = icons[key];
          return (
            <button
              key={key}
              type="button"
              className="icon-btn"
              aria-label={text()}
              data-tip={shortcut ? text() + '\t' + modKey(shortcut) : text()}
              disabled={disabled}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                const view = editor.current;
                if (!view) return;
                formatCommands[key](view);
                view.focus();
              }}
            >
              <Glyph />
            </button>
          );
        }),
      ])}
    </div>
  );
}

type MentionStatus = null | 'none' | 'error';

interface Row {
  key: string;
  pick: () => void;
  person?: Me & { shown: string; busy: boolean };
  ticket?: { id: number; subject: string };
}

export function NoteEditor({
  label,
  placeholder = '',
  people = [],
  initial = '',
  onChange,
  editor,
  autoFocus = true,
  disabled = false,
}: NoteEditorProps) {
  const container = useRef<HTMLDivElement>(null);
  const host = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const ownHandle = useRef<EditorHandle>({ current: null }).current;
  const handle = editor ?? ownHandle;
  const editable = useRef(new Compartment()).current;
  const keys = useRef<SuggestionTarget>({ current: null }).current;
  const changeRef = useRef(onChange);
  changeRef.current = onChange;

  const [queries, setQueries] = useState<{ mention: Query | null; ticket: Query | null }>({ mention: null, ticket: null });
  const [highlight, setHighlight] = useState(0);
  const [dismissed, setDismissed] = useState<number | null>(null);
  const dismissedRef = useRef<number | null>(null);
  dismissedRef.current = dismissed;
  const [resolved, setResolved] = useState<ReadonlyMap<number, string>>(new Map());
  const [busy, setBusy] = useState<number | null>(null);
  const busyRef = useRef<number | null>(null);
  const [status, setStatus] = useState<MentionStatus>(null);
  const [pos, setPos] = useState<{ left: number; top: number }>({ left: 0, top: 0 });

  // created once; later props reach it through refs and effects
  useLayoutEffect(() => {
    const parent = host.current;
    if (!parent) return;
    const view = new EditorView({
      parent,
      state: EditorState.create({
        doc: initial,
        selection: { anchor: initial.length },
        extensions: [
          suggestionKeys(keys),
          noteExtensions,
          editable.of(EditorView.editable.of(!disabled)),
          EditorView.contentAttributes.of({ 'aria-label': label }),
          placeholderText(placeholder),
          EditorView.updateListener.of((u) => {
            if (u.docChanged) changeRef.current?.(u.state.doc.toString());
            if (u.docChanged || u.selectionSet) {
              const mention = mentionQuery(u.state);
              const ticket = ticketQuery(u.state);
              setQueries({ mention, ticket });
              setHighlight(0);
              setStatus(null);
              if (!mention && !ticket) setDismissed(null);
            }
          }),
        ],
      }),
    });
    viewRef.current = view;
    handle.current = view;
    if (autoFocus) view.focus();
    return () => {
      view.destroy();
      viewRef.current = null;
      if (handle.current === view) handle.current = null;
    };
  }, []);

  useEffect(() => {
    viewRef.current?.dispatch({ effects: editable.reconfigure(EditorView.editable.of(!disabled)) });
  }, [disabled, editable]);

  const counted = useMemo(
    () => people.map((p) => ({ ...p, shown: resolved.get(p.id) ?? p.login })),
    [people, resolved],
  );

  useEffect(() => {
    viewRef.current?.dispatch({ effects: setKnownLogins.of(counted.map((p) => p.shown)) });
  }, [counted]);

  const mention = queries.mention && queries.mention.from !== dismissed ? queries.mention : null;
  const ticketQ = queries.ticket && queries.ticket.from !== dismissed ? queries.ticket : null;
  const peopleRows = mention ? matchingPeople(counted, mention.text) : [];
  const term = ticketQ ? ticketSearchTerm(ticketQ.text) : null;
  const tickets = useTicketSearch(term);

  const complete = (q: Query, text: string) => {
    const view = viewRef.current;
    if (!view) return;
    view.dispatch({ changes: { from: q.from, to: q.to, insert: text }, selection: { anchor: q.from + text.length }, userEvent: 'input.complete' });
  };

  const pickPerson = (person: Me & { shown: string }, q: Query) => {
    if (person.shown !== '') {
      complete(q, '@' + person.shown + ' ');
      return;
    }
    if (busyRef.current !== null) return;
    busyRef.current = person.id;
    setBusy(person.id);
    setStatus(null);
    bridge.mentionLogin(person.id).then(
      (login) => {
        const view = viewRef.current;
        if (!view) return;
        if (typeof login === 'string' && login !== '') {
          setResolved((m) => new Map(m).set(person.id, login));
          const now = mentionQuery(view.state);
          if (now && now.from === q.from && now.text === q.text && dismissedRef.current !== q.from) complete(now, '@' + login + ' ');
        } else {
          setStatus('none');
        }
      },
      () => {
        if (viewRef.current) setStatus('error');
      },
    ).finally(() => {
      busyRef.current = null;
      if (viewRef.current) setBusy(null);
    });
  };

  const rows: Row[] =
    mention && peopleRows.length > 0
      ? peopleRows.map((p) => ({ key: 'p' + p.id, pick: () => pickPerson(p, mention), person: { ...p, busy: busy === p.id } }))
      : ticketQ && term !== null
        ? tickets.map((t) => ({ key: 't' + t.id, pick: () => complete(ticketQ, '#' + t.id + ' '), ticket: { id: t.id, subject: t.subject } }))
        : [];
  const kind = rows.length === 0 ? null : rows[0]?.person ? 'people' : 'tickets';
  const openQuery = kind === 'people' ? mention : kind === 'tickets' ? ticketQ : null;
  const current = Math.min(highlight, Math.max(rows.length - 1, 0));

  keys.current = (key: SuggestionKey) => {
    if (!openQuery || rows.length === 0) return false;
    if (key === 'ArrowDown') setHighlight(Math.min(current + 1, rows.length - 1));
    else if (key === 'ArrowUp') setHighlight(Math.max(current - 1, 0));
    else if (key === 'Escape') setDismissed(openQuery.from);
    else rows[current]?.pick();
    return true;
  };

  // under the query's first character, kept inside the container
  const openFrom = openQuery?.from ?? null;
  useLayoutEffect(() => {
    const view = viewRef.current;
    const box = container.current;
    if (openFrom === null || !view || !box) return;
    const at = view.coordsAtPos(openFrom, 1);
    if (!at) return;
    const outer = box.getBoundingClientRect();
    const width = list.current?.offsetWidth ?? 0;
    const left = Math.max(0, Math.min(at.left - outer.left, outer.width - width));
    setPos({ left, top: at.bottom - outer.top + popGapPx });
  }, [openFrom, kind]);

  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [current, kind]);

  useEffect(() => {
    if (openFrom === null) return;
    const away = (e: PointerEvent) => {
      if (list.current && e.target instanceof Node && list.current.contains(e.target)) return;
      setDismissed(openFrom);
    };
    document.addEventListener('pointerdown', away, true);
    return () => document.removeEventListener('pointerdown', away, true);
  }, [openFrom]);

  return (
    <div className="reply-note" ref={container}>
      <NoteTools editor={handle} disabled={disabled} />
      <div className="note" ref={host} />
      {kind !== null ? (
        <div
          ref={list}
          className={'proj-pop mention-pop' + (kind === 'tickets' ? ' ticket-pop' : '')}
          role="listbox"
          aria-label={kind === 'people' ? texts.mentionSomeone : texts.linkTicket}
          style={{ left: pos.left, top: pos.top, right: 'auto' }}
        >
          {rows.map((row, i) => (
            <div
              key={row.key}
              role="option"
              aria-selected={i === current}
              aria-busy={row.person?.busy || undefined}
              className={'proj-row' + (i === current ? ' on' : '') + (row.person?.busy ? ' busy' : '')}
              onMouseDown={(e) => e.preventDefault()}
              onMouseEnter={() => setHighlight(i)}
              onClick={row.pick}
            >
              {row.person ? (
                <>
                  <Avatar name={row.person.name} small />
                  <span className="pn">{row.person.name}</span>
                  <span className="d">{row.person.shown}</span>
                </>
              ) : row.ticket ? (
                <>
                  <span className="d">#{row.ticket.id}</span>
                  <span className="pn">{row.ticket.subject}</span>
                </>
              ) : null}
            </div>
          ))}
          {kind === 'people' && status !== null ? (
            <div role="status" className="mention-why">
              {status === 'none' ? texts.cantMention : texts.mentionCheckFailed}
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
