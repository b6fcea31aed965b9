import { beforeEach, describe, expect, it } from 'vitest';
import { messageHandlerName } from '../../shell/contract';

// A web storage that can be told to refuse, and one fake transport.
class FakeStorage {
  items = new Map<string, string>();
  refuse = false;
  get length() {
    return this.items.size;
  }
  key(i: number) {
    return [...this.items.keys()][i] ?? null;
  }
  getItem(k: string) {
    if (this.refuse) throw new Error('denied');
    return this.items.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    if (this.refuse) throw new Error('quota');
    this.items.set(k, v);
  }
  removeItem(k: string) {
    this.items.delete(k);
  }
}

const storage = new FakeStorage();
const posted: { name: string; args: Record<string, unknown> }[] = [];
const g = globalThis as unknown as Record<string, unknown>;
g.window = {
  localStorage: storage,
  webkit: {
    messageHandlers: {
      [messageHandlerName]: {
        postMessage: (m: { name: string; args: Record<string, unknown> }) => {
          posted.push(m);
          return Promise.resolve(null);
        },
      },
    },
  },
};
g.document = { documentElement: { lang: 'en' } };
let browserLanguage = 'en-US';
Object.defineProperty(globalThis, 'navigator', { configurable: true, get: () => ({ language: browserLanguage, userAgent: 'test' }) });

const { applyServerChange, collectStorage, readPinned, writePinned, storageSet } = await import('../../shell/storage');
const language = await import('../../shell/language');
const text = await import('../../text');

beforeEach(() => {
  storage.items.clear();
  storage.refuse = false;
  posted.length = 0;
  browserLanguage = 'en-US';
});

describe('web storage', () => {
  it.each([
    [null, []],
    ['[3, 4]', [3, 4]],
    ['[3, "4"]', []],
    ['{"a": 1}', []],
    ['[3, 4', []],
    ['', []],
  ])('reads pins %j', (raw, ids) => {
    if (raw !== null) storage.items.set('pinned', raw);
    expect(readPinned()).toEqual(ids);
  });

  it('stores pins and tells the native side', () => {
    writePinned([9, 3]);
    expect(storage.items.get('pinned')).toBe('[9,3]');
    expect(posted).toEqual([{ name: 'set_pinned', args: { ids: [9, 3] } }]);
  });

  it('keeps everything for the first address and for the same address', () => {
    storage.items.set('pinned', '[1]');
    applyServerChange('https://one.example');
    applyServerChange('https://one.example');
    expect(Object.fromEntries(storage.items)).toEqual({ pinned: '[1]', 'base-url': 'https://one.example' });
  });

  it('keeps only the look, the language and the marks for a new address', () => {
    for (const [k, v] of Object.entries({
      'base-url': 'https://one.example',
      theme: 'dark',
      palette: 'gruvbox',
      lang: 'pl',
      'ui-imported': '1',
      pinned: '[1]',
      planMorning: '2026-05-06',
      'reply-draft-4': '{}',
      moveOrder: 'oldest',
    }))
      storage.items.set(k, v);
    applyServerChange('https://two.example');
    expect(Object.fromEntries(storage.items)).toEqual({
      'base-url': 'https://two.example',
      theme: 'dark',
      palette: 'gruvbox',
      lang: 'pl',
      'ui-imported': '1',
    });
  });

  it('loses only what a refusing storage would have stored', () => {
    storage.items.set('pinned', '[1]');
    storage.refuse = true;
    expect(() => storageSet('lang', 'pl')).not.toThrow();
    expect(readPinned()).toEqual([]);
    expect(collectStorage()).toBeNull();
  });
});

describe('language and brand', () => {
  it.each([
    ['pl', 'en-US', 'pl'],
    ['en', 'pl-PL', 'en'],
    ['de', 'pl-PL', 'pl'],
    ['de', 'en-GB', 'en'],
    [null, 'PL', 'pl'],
  ])('stored %j with browser %j picks %j', (stored, browser, lang) => {
    if (stored !== null) storage.items.set('lang', stored);
    browserLanguage = browser;
    expect(language.pickLanguage()).toBe(lang);
  });

  it('switches the table, the stored language, the document and the native side', async () => {
    await language.switchLanguage('pl');
    expect(text.texts.settings).toBe('Ustawienia');
    expect(storage.items.get('lang')).toBe('pl');
    expect((g.document as { documentElement: { lang: string } }).documentElement.lang).toBe('pl');
    expect(posted).toEqual([{ name: 'set_language', args: { lang: 'pl' } }]);
    await language.switchLanguage('en');
  });

  it('rebuilds the table only when the brand changes', () => {
    language.setServerKind('redmine');
    language.applyBrand(language.serverBrand());
    expect(text.texts.openInTarnquillet).toBe('Open in Redmine');
    const version = language.textsVersion();
    language.setServerKind('redmine');
    language.applyBrand(language.serverBrand());
    expect(language.textsVersion()).toBe(version);
    language.setServerKind(undefined);
    language.applyBrand(language.serverBrand());
    expect(text.texts.openInTarnquillet).toBe('Open in Velmo');
  });
});
