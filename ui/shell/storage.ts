// Web storage: every access is guarded, so a refusing storage only loses what it would
// have stored. Registry of keys:
//   "lang", "base-url", "ui-imported", "pinned", "planMorning"  (this shell)
//   "theme", "palette"                                         (style)
//   "moveOrder", "planFolded", "planHinted", "reaction-tone",
//   "reply-draft-{id}", "new-ticket-draft", "new-ticket-project",
//   "new-ticket-tracker"                                       (the views)
import { bridge } from './bridge';

/** Keys that survive a change of server. */
export const keptStorageKeys: readonly string[] = ['theme', 'palette', 'lang', 'ui-imported', 'base-url'];

function store(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function storageGet(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function storageSet(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // storage full or refused: the value is lost, the page goes on
  }
}

export function storageRemove(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // as above
  }
}

/** Every key with its text, or null when storage cannot be read. */
export function collectStorage(): Record<string, string> | null {
  const s = store();
  if (!s) return null;
  try {
    const all: Record<string, string> = {};
    for (let i = 0; i < s.length; i++) {
      const key = s.key(i);
      if (key === null) continue;
      const value = s.getItem(key);
      if (value !== null) all[key] = value;
    }
    return all;
  } catch {
    return null;
  }
}

/** Fills an empty web storage from the native copy; never overwrites a key. */
export async function importNativeCopy(): Promise<void> {
  const held = collectStorage();
  if (held === null || Object.keys(held).length > 0) return;
  try {
    const saved = await bridge.loadUiState();
    if (saved && typeof saved === 'object' && !Array.isArray(saved)) {
      for (const [key, value] of Object.entries(saved)) {
        if (typeof value === 'string') storageSet(key, value);
      }
    }
    storageSet('ui-imported', '1');
  } catch {
    // no native copy: start with what we have
  }
}

/** Sends the whole of web storage to the native side, which keeps it in a file. */
export function saveBack(): void {
  const all = collectStorage();
  if (all === null || Object.keys(all).length === 0) return;
  bridge.saveUiState(all).catch(() => undefined);
}

/**
 * A new server address drops every key tied to the old server (pins, drafts, marks).
 * The first address ever stored removes nothing.
 */
export function applyServerChange(url: string): void {
  const stored = storageGet('base-url');
  if (stored !== null && stored !== '' && stored !== url) {
    const all = collectStorage();
    for (const key of Object.keys(all ?? {})) {
      if (!keptStorageKeys.includes(key)) storageRemove(key);
    }
  }
  storageSet('base-url', url);
}

export function readPinned(): number[] {
  const raw = storageGet('pinned');
  if (raw === null) return [];
  try {
    const value: unknown = JSON.parse(raw);
    if (Array.isArray(value) && value.every((id) => typeof id === 'number')) return value as number[];
  } catch {
    // damaged JSON reads as no pins
  }
  return [];
}

export function writePinned(ids: number[]): void {
  storageSet('pinned', JSON.stringify(ids));
  bridge.setPinned(ids).catch(() => undefined);
}
