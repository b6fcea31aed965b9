// The settings record as the settings view edits it: the choices it offers and the one
// queue through which every change is saved.
import { saveFailedCode, type Settings } from '../shell/contract';
import { rejectionText } from '../shell/native';
import { texts } from '../text';

export const pollChoices = [1, 3, 5, 10] as const;
export const maxReminderTimes = 4;
export const languageChoices = [
  { id: 'en', name: 'English' },
  { id: 'pl', name: 'Polski' },
] as const;

const pad = (n: number) => String(n).padStart(2, '0');

/** 08:00 to 20:00 every 30 minutes. */
export const reminderTimeChoices: readonly string[] = Array.from({ length: 25 }, (_, i) => `${pad(8 + Math.floor(i / 2))}:${i % 2 ? '30' : '00'}`);

/** The time "Add a time" appends: the first free choice after the last listed time, else the last free one. */
export function nextReminderTime(times: readonly string[]): string | null {
  const free = reminderTimeChoices.filter((t) => !times.includes(t));
  const last = times[times.length - 1];
  const after = last === undefined ? free[0] : free.find((t) => t > last);
  return after ?? free[free.length - 1] ?? null;
}

/** Choices a time row offers: its own time and every time no other row holds. */
export const timeOptions = (times: readonly string[], own: string) =>
  reminderTimeChoices.filter((t) => t === own || !times.includes(t));

/** A record with reminder times kept sorted as text, as they are shown and sent. */
export function withTimes(settings: Settings, times: readonly string[]): Settings {
  return { ...settings, reminders: { ...settings.reminders, times: [...times].sort() } };
}

export interface SaveOutcome {
  /** The record the failed save carried. */
  settings: Settings;
  failure: unknown;
}

/**
 * Sends settings one save at a time. A change made while a save runs waits for it and then
 * goes out with the newest record only, so saves never overtake each other. Only the last
 * save of a burst reports: an earlier failure is covered by the later record, which holds
 * that change too.
 */
export class SettingsSaver {
  private running = false;
  private waiting: Settings | null = null;

  constructor(
    private readonly send: (settings: Settings) => Promise<unknown>,
    private readonly report: (failure: SaveOutcome | null) => void,
  ) {}

  save(settings: Settings): void {
    if (this.running) {
      this.waiting = settings;
      return;
    }
    this.running = true;
    let failed: SaveOutcome | null = null;
    let sending: Promise<unknown>;
    try {
      sending = Promise.resolve(this.send(settings));
    } catch (failure) {
      sending = Promise.reject(failure);
    }
    sending
      .then(
        () => undefined,
        (failure: unknown) => {
          failed = { settings, failure };
        },
      )
      .then(() => {
        this.running = false;
        const next = this.waiting;
        this.waiting = null;
        if (next) this.save(next);
        else this.report(failed);
      });
  }

  /** True while a save runs or waits. */
  get busy(): boolean {
    return this.running;
  }
}

/** The line for a failed save: the native side's code in words, never its system text. */
export function saveFailureText(failure: unknown): string {
  return rejectionText(failure) === saveFailedCode ? texts.settingsNotSavedDisk : texts.settingsNotSaved;
}
