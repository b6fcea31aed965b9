/** The Polish plural choice: one for 1, few for 2–4 (not 12–14) in the last digit, else many. */
export function plural<T>(n: number, one: T, few: T, many: T): T {
  if (n === 1) return one;
  const d = n % 10;
  const h = n % 100;
  if (d >= 2 && d <= 4 && (h < 12 || h > 14)) return few;
  return many;
}

/** The English choice: one for exactly 1, other for everything else. */
export function englishPlural<T>(n: number, one: T, other: T): T {
  return n === 1 ? one : other;
}

/**
 * When something is put off or hidden until: "tomorrow", a weekday index (0 = Sunday)
 * for any later day, or null when several items differ.
 */
export type Until = 'tomorrow' | number | null;

/** The fields whose unchanged value a notice names. */
export type ChangeField = 'status' | 'assignee' | 'priority' | 'author' | 'sprint' | 'storyPoints' | 'due' | 'estimate';

export const changeFields: readonly ChangeField[] = [
  'status',
  'assignee',
  'priority',
  'author',
  'sprint',
  'storyPoints',
  'due',
  'estimate',
];
