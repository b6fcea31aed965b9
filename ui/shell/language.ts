// The UI language and the server brand: together they choose the current text table.
import type { Lang, ServerKind } from './contract';
import { bridge } from './bridge';
import { setTexts } from '../text';
import { storageGet, storageSet } from './storage';

export type Brand = 'Velmo' | 'Redmine';

export let currentLanguage: Lang = 'en';
let brand: Brand = 'Velmo';
let kind: ServerKind = 'velmo';

// Views that must follow a language or brand change subscribe here.
let version = 0;
const watchers = new Set<() => void>();

function rebuild(): void {
  setTexts(currentLanguage, brand);
  version++;
  for (const watcher of [...watchers]) watcher();
}

export function watchTexts(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

/** Changes whenever the current table is replaced. */
export const textsVersion = () => version;

export function pickLanguage(): Lang {
  const stored = storageGet('lang');
  if (stored === 'en' || stored === 'pl') return stored;
  const browser = typeof navigator !== 'undefined' ? (navigator.language ?? '') : '';
  return browser.toLowerCase().startsWith('pl') ? 'pl' : 'en';
}

/** Switches the page and tells the native side; resolves or rejects with set_language. */
export function switchLanguage(lang: Lang): Promise<null> {
  currentLanguage = lang;
  rebuild();
  storageSet('lang', lang);
  document.documentElement.lang = lang;
  return bridge.setLanguage(lang);
}

export function applyBrand(next: Brand): void {
  if (next === brand) return;
  brand = next;
  rebuild();
}

export function setServerKind(server: string | null | undefined): void {
  kind = server === 'redmine' ? 'redmine' : 'velmo';
}

export const serverKind = (): ServerKind => kind;

export const serverBrand = (): Brand => (kind === 'redmine' ? 'Redmine' : 'Velmo');
