// The current text table. Views read `texts` when they render; the language and brand
// switches of the shell replace it whole.
import { en, type TextTable } from './en';
import { pl } from './pl';
import type { Lang } from '../shell/contract';

export type { TextTable } from './en';
export { plural, changeFields, type Until, type ChangeField } from './plural';

export const textTables: Record<Lang, (server: string) => TextTable> = { en, pl };

export let texts: TextTable = en('Velmo');

/** Builds the table of a language for a brand and makes it the current one. */
export function setTexts(lang: Lang, brand: string): TextTable {
  texts = textTables[lang](brand);
  return texts;
}
