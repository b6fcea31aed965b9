// Theme and palette: stored in web storage, applied as attributes of the root element.
import { storageGet, storageRemove, storageSet } from '../shell/storage';

export type Theme = 'system' | 'light' | 'dark';

export const paletteIds = ['default', 'catppuccin', 'gruvbox', 'solarized', 'tokyonight', 'warmburnout'] as const;
export type PaletteId = (typeof paletteIds)[number];

const root = () => document.documentElement;

const matches = (query: string) => typeof window.matchMedia === 'function' && window.matchMedia(query).matches;

export function readTheme(): Theme {
  const stored = storageGet('theme');
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

export function applyTheme(theme: Theme): void {
  if (theme === 'system') {
    root().removeAttribute('data-theme');
    storageRemove('theme');
  } else {
    root().setAttribute('data-theme', theme);
    storageSet('theme', theme);
  }
  root().classList.toggle('windows', navigator.userAgent.includes('Windows'));
}

export function isDarkTheme(theme: Theme): boolean {
  return theme === 'system' ? matches('(prefers-color-scheme: dark)') : theme === 'dark';
}

interface TransitionDocument {
  startViewTransition?: (update: () => void) => unknown;
}

/** The settings view's theme change: a pour when the darkness changes and motion is welcome. */
export function switchTheme(theme: Theme): void {
  const doc = document as unknown as TransitionDocument;
  const same = isDarkTheme(readTheme()) === isDarkTheme(theme);
  if (same || typeof doc.startViewTransition !== 'function' || matches('(prefers-reduced-motion: reduce)')) {
    applyTheme(theme);
    return;
  }
  doc.startViewTransition.call(document, () => applyTheme(theme));
}

export function readPalette(): PaletteId {
  const stored = storageGet('palette');
  return (paletteIds as readonly string[]).includes(stored ?? '') ? (stored as PaletteId) : 'default';
}

export function applyPalette(palette: PaletteId): void {
  if (palette === 'default') {
    root().removeAttribute('data-palette');
    storageRemove('palette');
  } else {
    root().setAttribute('data-palette', palette);
    storageSet('palette', palette);
  }
}
