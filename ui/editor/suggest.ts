// The @-people and #-ticket lists: which query ends at the cursor, who matches it, what
// to search for, and the key map that hands list keys to an open list.
import { useEffect, useState } from 'react';
import { Prec, type EditorState } from '@codemirror/state';
import { keymap } from '@codemirror/view';
import type { Item } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { matchesWords, searchWords } from '../shell/format';

export interface Query {
  from: number;
  to: number;
  text: string;
}

export const ticketSearchDelayMs = 400;
export const popGapPx = 4;

const mentionBefore = /(?:^|[^\p{L}\p{N}_.@-])@([\p{L}\p{N}_.-]*)$/u;
const ticketBefore = /(?:^|[^\p{L}\p{N}_&#/])#([\p{L}\p{N}_-]*)$/u;

function queryAt(state: EditorState, pattern: RegExp): Query | null {
  const sel = state.selection;
  if (sel.ranges.length !== 1 || !sel.main.empty) return null;
  const head = sel.main.head;
  const line = state.doc.lineAt(head);
  const m = pattern.exec(line.text.slice(0, head - line.from));
  if (!m) return null;
  const text = m[1] ?? '';
  return { from: head - text.length - 1, to: head, text };
}

export const mentionQuery = (state: EditorState) => queryAt(state, mentionBefore);
export const ticketQuery = (state: EditorState) => queryAt(state, ticketBefore);

/** What to search the server for, or null when the query is still too short. */
export function ticketSearchTerm(text: string): string | null {
  if (/^\d+$/.test(text)) return text.length >= 4 ? '#' + text : null;
  return text.length >= 3 ? text : null;
}

const spaced = (text: string) => text.replace(/[._-]/g, ' ');

/** The people whose name and login hold every word of the query, in their given order. */
export function matchingPeople<P extends { name: string; login: string }>(people: readonly P[], text: string): P[] {
  const words = searchWords(spaced(text));
  return people.filter((p) => matchesWords(words, spaced(p.name + ' ' + p.login)));
}

/** The tickets found for a term, asked 400 ms after the term last changed; stale answers are dropped. */
export function useTicketSearch(term: string | null): Item[] {
  const [answer, setAnswer] = useState<{ term: string; tickets: Item[] } | null>(null);
  useEffect(() => {
    if (term === null || term === '') return;
    let live = true;
    const timer = setTimeout(() => {
      bridge.findTickets(term).then(
        (tickets) => live && setAnswer({ term, tickets: Array.isArray(tickets) ? tickets : [] }),
        () => live && setAnswer({ term, tickets: [] }),
      );
    }, ticketSearchDelayMs);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [term]);
  return answer !== null && term !== null && answer.term === term ? answer.tickets : [];
}

export type SuggestionKey = 'ArrowDown' | 'ArrowUp' | 'Enter' | 'Tab' | 'Escape';
const listKeys = new Set<string>(['ArrowDown', 'ArrowUp', 'Enter', 'Tab', 'Escape']);

/** Where the editor hands list keys: answers true when an open list took the key. */
export interface SuggestionTarget {
  current: ((key: SuggestionKey) => boolean) | null;
}

export function suggestionKeys(target: SuggestionTarget) {
  return Prec.highest(
    keymap.of([
      {
        any(_view, event) {
          if (event.shiftKey || event.ctrlKey || event.metaKey || event.altKey || !listKeys.has(event.key)) return false;
          if (!target.current?.(event.key as SuggestionKey)) return false;
          event.preventDefault();
          event.stopPropagation();
          return true;
        },
      },
    ]),
  );
}
