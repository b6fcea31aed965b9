// Texts and options of the days-off view, from the calendar view the native side answers.
import { saveFailedCode, type CalendarView, type CountryEntry } from '../shell/contract';
import { isoDay, longDate } from '../shell/format';
import type { PickerOption } from '../forms/FieldPicker';
import { texts } from '../text';

export const calendarChoices = ['country', 'none', 'days'] as const;
export type CalendarChoice = (typeof calendarChoices)[number];

/** The localized name of a region code, or the fallback; an unknown code never throws. */
export function regionName(code: string, fallback: string, lang: string): string {
  try {
    const name = new Intl.DisplayNames([lang], { type: 'region' }).of(code);
    return name && name !== code ? name : fallback;
  } catch {
    // RangeError for a code the web view does not know
    return fallback;
  }
}

export function publicHolidaysLine(view: CalendarView, now: Date): string | null {
  if (view.publicStatus === 'unsupported') return texts.daysOffUnsupported;
  if (view.publicStatus === 'ready') return texts.daysOffPublicCount(view.publicCount, now.getFullYear());
  return view.country === null || view.country === 'PL' ? null : texts.daysOffPending;
}

export function daysOffLine(view: CalendarView, now: Date): string | null {
  if (view.j6Active) return texts.daysOffJ6(view.j6Name);
  if (view.choice === 'country') return publicHolidaysLine(view, now);
  if (view.choice === 'days' && view.last) {
    return view.last < isoDay(now) ? texts.daysOffEnded(longDate(view.last)) : texts.daysOffCount(view.count, longDate(view.last));
  }
  return null;
}

export interface DaysOffError {
  code: string;
  /** what failed: loading a file, a link, or a change of the choice, country or region */
  from: 'file' | 'link' | 'change';
}

export function daysOffErrorText(error: DaysOffError): string {
  if (error.code === 'no-days') return texts.daysOffNone;
  if (error.code === 'too-large') return texts.daysOffTooLarge;
  // the file or link was fine: our own record of the days could not be written
  if (error.code === saveFailedCode) return texts.daysOffSaveFailed;
  // the native side's other failures are codes or system texts in English: said in words here
  if (error.from === 'change') return texts.daysOffChangeFailed;
  return error.from === 'link' ? texts.daysOffLinkFailed : texts.daysOffFileFailed;
}

export function countryOptions(list: CountryEntry[] | null, country: string | null, lang: string): PickerOption[] {
  const entries = [...(list ?? [])];
  if (country !== null && !entries.some((e) => e.code === country)) entries.push({ code: country, name: country });
  const collator = new Intl.Collator(lang);
  return entries.map((e) => ({ id: e.code, name: regionName(e.code, e.name, lang) })).sort((a, b) => collator.compare(a.name, b.name));
}

export function regionOptions(regions: readonly string[]): PickerOption[] {
  return [{ id: '', name: texts.daysOffWholeCountry }, ...regions.map((code) => ({ id: code, name: code }))];
}
