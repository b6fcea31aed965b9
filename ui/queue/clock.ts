// The user-action clock, own changes, signatures and the saving tracker: window-wide state
// that outlives every view.
import type { Plan, Reminder, Snapshot } from '../shell/contract';

export const reorderMs = 200;
export const reorderEasing = 'cubic-bezier(0.2, 0, 0, 1)';
export const actionWindowMs = 500;
export const ownChangeMs = 60_000;
export const keyboardHoldMs = 30_000;
export const pointerHoldMs = 2_000;
export const holdCheckMs = 500;
export const seenTicks = 4;
export const savingDelayMs = 1_000;
export const undoMs = 5_000;

let lastAction = -Infinity;
let lastCommit = -Infinity;
const ownChanges = new Map<number, number>();
const captureListeners = new Set<() => void>();

/** Stamps a user action (and a commit unless told otherwise); rows capture their positions. */
export function noteUserAction(commit = true): void {
  lastAction = Date.now();
  if (commit) lastCommit = lastAction;
  for (const listener of captureListeners) listener();
}

export function noteOwnChange(id: number): void {
  ownChanges.set(id, Date.now());
  noteUserAction(true);
}

export const withinActionWindow = () => Date.now() - lastAction <= actionWindowMs;
export const withinCommitWindow = () => Date.now() - lastCommit <= actionWindowMs;

/** The ticket of a signature key: the number after its last colon, or the whole key. */
export function keyTicket(key: string): number {
  return Number(key.slice(key.lastIndexOf(':') + 1));
}

export function ownChangeRecent(key: string): boolean {
  const at = ownChanges.get(keyTicket(key));
  return at !== undefined && Date.now() - at <= ownChangeMs;
}

export function onCapture(listener: () => void): () => void {
  captureListeners.add(listener);
  return () => captureListeners.delete(listener);
}

export type Signatures = Map<string, string>;

export function snapshotKeys(snapshot: Snapshot | null): Signatures {
  const keys: Signatures = new Map();
  if (!snapshot) return keys;
  const asked = new Set(snapshot.waiting.map((row) => row.issueId));
  for (const item of snapshot.items) {
    keys.set(String(item.id), [item.updatedOn, item.status, item.bucket].join('|') + (asked.has(item.id) ? '|asked' : ''));
  }
  return keys;
}

export interface QueueTriple {
  snapshot: Snapshot;
  plan: Plan | null;
  reminders: Reminder[];
}

export function queueKeys(triple: QueueTriple): Signatures {
  const keys = snapshotKeys(triple.snapshot);
  for (const entry of triple.plan?.entries ?? []) keys.set('plan:' + entry.issueId, entry.kind + '|' + entry.tier);
  return keys;
}

/** Keys present in either map whose values are not equal. */
export function differingKeys(a: Signatures, b: Signatures): string[] {
  const out: string[] = [];
  for (const [key, value] of a) if (b.get(key) !== value) out.push(key);
  for (const key of b.keys()) if (!a.has(key)) out.push(key);
  return out;
}

// Saving tracker: ids whose save has been pending for savingDelayMs (an id may repeat).
const pendingSaves: number[] = [];
const savingListeners = new Set<() => void>();
const tellSaving = () => savingListeners.forEach((listener) => listener());

export function trackSaving<T>(id: number, pending: Promise<T>): Promise<T> {
  let added = false;
  const timer = setTimeout(() => {
    added = true;
    pendingSaves.push(id);
    tellSaving();
  }, savingDelayMs);
  const settle = () => {
    clearTimeout(timer);
    if (added) {
      pendingSaves.splice(pendingSaves.indexOf(id), 1);
      tellSaving();
    }
    noteOwnChange(id);
  };
  pending.then(settle, settle);
  return pending;
}

export function isSaving(id: number): boolean {
  return pendingSaves.includes(id);
}

export function onSaving(listener: () => void): () => void {
  savingListeners.add(listener);
  return () => savingListeners.delete(listener);
}

/** True while a key press should not reach a view: something sits over it, or it was handled. */
export function keyBlocked(event: KeyboardEvent): boolean {
  return event.defaultPrevented || document.querySelector('.sheet, [role="dialog"], [role="menu"]') !== null;
}

export function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.matches('input, textarea, select') || target.isContentEditable;
}
