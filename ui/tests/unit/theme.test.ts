import { beforeEach, describe, expect, it } from 'vitest';

// A root element, a storage and the two media queries, all fake.
const attributes = new Map<string, string>();
const classes = new Set<string>();
const items = new Map<string, string>();
const media = { dark: false, reducedMotion: false };
let transitions = 0;
let transitionsSupported = true;

const g = globalThis as unknown as Record<string, unknown>;
g.window = {
  localStorage: {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
  },
  matchMedia: (query: string) => ({
    matches: query.includes('dark') ? media.dark : query.includes('reduce') ? media.reducedMotion : false,
  }),
};
const documentElement = {
  setAttribute: (k: string, v: string) => void attributes.set(k, v),
  removeAttribute: (k: string) => void attributes.delete(k),
  classList: { toggle: (c: string, on: boolean) => void (on ? classes.add(c) : classes.delete(c)) },
};
g.document = {
  documentElement,
  get startViewTransition() {
    return transitionsSupported
      ? (update: () => void) => {
          transitions++;
          update();
        }
      : undefined;
  },
};
Object.defineProperty(globalThis, 'navigator', { configurable: true, value: { userAgent: 'X11; Linux', language: 'en' } });

const theme = await import('../../style/theme');

beforeEach(() => {
  attributes.clear();
  items.clear();
  media.dark = false;
  media.reducedMotion = false;
  transitions = 0;
  transitionsSupported = true;
});

describe('theme', () => {
  it('reads anything but light or dark as the system theme, which stores nothing', () => {
    items.set('theme', 'blue');
    expect(theme.readTheme()).toBe('system');
    theme.applyTheme(theme.readTheme());
    expect(items.has('theme')).toBe(false);
    expect(attributes.has('data-theme')).toBe(false);
    expect(classes.has('windows')).toBe(false);
  });

  it('pours only when the darkness changes and motion is welcome', () => {
    media.dark = true;
    theme.switchTheme('dark');
    expect(transitions).toBe(0);
    expect(attributes.get('data-theme')).toBe('dark');
    theme.switchTheme('light');
    expect(transitions).toBe(1);
    expect(attributes.get('data-theme')).toBe('light');
    media.reducedMotion = true;
    theme.switchTheme('dark');
    expect(transitions).toBe(1);
    expect(attributes.get('data-theme')).toBe('dark');
    media.reducedMotion = false;
    transitionsSupported = false;
    theme.switchTheme('light');
    expect(transitions).toBe(1);
    expect(items.get('theme')).toBe('light');
  });
});

describe('palette', () => {
  it('reads an unknown palette as the default and stores nothing for it', () => {
    items.set('palette', 'neon');
    expect(theme.readPalette()).toBe('default');
    theme.applyPalette('gruvbox');
    expect([attributes.get('data-palette'), items.get('palette')]).toEqual(['gruvbox', 'gruvbox']);
    theme.applyPalette('default');
    expect([attributes.has('data-palette'), items.has('palette')]).toEqual([false, false]);
  });
});
