// Code blocks of a ticket's text: the highlighter with only the languages tickets use, and
// the rewrite of every `pre` into a highlighted block with its copy button.
import hljs from 'highlight.js/lib/core';
import bash from 'highlight.js/lib/languages/bash';
import css from 'highlight.js/lib/languages/css';
import diff from 'highlight.js/lib/languages/diff';
import go from 'highlight.js/lib/languages/go';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import php from 'highlight.js/lib/languages/php';
import plaintext from 'highlight.js/lib/languages/plaintext';
import python from 'highlight.js/lib/languages/python';
import ruby from 'highlight.js/lib/languages/ruby';
import rust from 'highlight.js/lib/languages/rust';
import sql from 'highlight.js/lib/languages/sql';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';
import { texts } from '../text';

export const highlightLanguages = [
  'json',
  'javascript',
  'typescript',
  'php',
  'ruby',
  'python',
  'yaml',
  'sql',
  'bash',
  'xml',
  'css',
  'go',
  'rust',
  'diff',
] as const;

export const languageClasses: readonly string[] = [...highlightLanguages, 'js', 'ts', 'yml', 'sh', 'shell', 'html'];

export const autoDetectLimit = 20_000;
export const autoDetectRelevance = 5;

const grammars = { json, javascript, typescript, php, ruby, python, yaml, sql, bash, xml, css, go, rust, diff, plaintext };
for (const [name, grammar] of Object.entries(grammars)) hljs.registerLanguage(name, grammar);
hljs.registerAliases(['shell'], { languageName: 'bash' });

/** The block language an element's classes name ("python" or "language-python"), or null. */
export function codeLanguageOf(element: Element | null | undefined): string | null {
  if (!element) return null;
  for (const name of Array.from(element.classList)) {
    const bare = name.startsWith('language-') ? name.slice('language-'.length) : name;
    if (languageClasses.includes(bare)) return bare;
  }
  return null;
}

export function looksLikeJson(text: string): boolean {
  const trimmed = text.trim();
  if (!trimmed.startsWith('[') && !trimmed.startsWith('{')) return false;
  try {
    JSON.parse(trimmed);
    return true;
  } catch {
    return false;
  }
}

function guess(text: string): { name: string; html: string } | null {
  if (text.length > autoDetectLimit) return null;
  const found = hljs.highlightAuto(text, [...highlightLanguages]);
  if (!found.language || found.relevance < autoDetectRelevance) return null;
  if (!(highlightLanguages as readonly string[]).includes(found.language)) return null;
  return { name: found.language, html: found.value };
}

function rewriteBlock(doc: Document, pre: HTMLPreElement): void {
  const text = pre.textContent ?? '';
  if (text.trim() === '') return;
  let name = codeLanguageOf(pre) ?? codeLanguageOf(pre.querySelector('code')) ?? (looksLikeJson(text) ? 'json' : null);
  let html: string;
  const guessed = name === null ? guess(text) : null;
  if (guessed) {
    name = guessed.name;
    html = guessed.html;
  } else {
    name ??= 'plaintext';
    html = hljs.highlight(text, { language: name, ignoreIllegals: true }).value;
  }
  const block = doc.createElement('div');
  block.className = 'code-block';
  const shown = doc.createElement('pre');
  shown.className = 'code';
  shown.setAttribute('data-lang', name);
  const code = doc.createElement('code');
  code.className = 'hljs';
  // the highlighter escapes the text it is given; its output holds only its own spans
  code.innerHTML = html;
  shown.appendChild(code);
  const copy = doc.createElement('button');
  copy.type = 'button';
  copy.className = 'code-copy';
  copy.textContent = texts.copyCode;
  block.append(shown, copy);
  pre.replaceWith(block);
}

/** The ticket HTML with every code block highlighted; HTML without a `pre` is not parsed. */
export function highlightCode(html: string): string {
  if (!html.includes('<pre')) return html;
  const doc = new DOMParser().parseFromString(html, 'text/html');
  for (const pre of Array.from(doc.querySelectorAll('pre'))) rewriteBlock(doc, pre);
  return doc.body.innerHTML;
}
