// What the new-ticket form keeps and reads: the draft, the last project and type in web
// storage, the creation's check, its failure record, and whom a project's ticket goes to.
import type { CreateFailure, Earlier, Me, ProjectOptions } from '../shell/contract';
import { rejectionText } from '../shell/native';
import { storageGet, storageRemove, storageSet } from '../shell/storage';

export const createdCloseMs = 1_000;
export const newTicketDraftKey = 'new-ticket-draft';
export const lastProjectKey = 'new-ticket-project';
export const lastTrackerKey = 'new-ticket-tracker';

/** An earlier attempt whose outcome is unknown; sent as the ticket's check. */
export interface CreateCheck extends Earlier {
  description: string;
}

export interface NewTicketDraft {
  /** names this draft to the native side's kept attempt; null in a draft stored before keys */
  key: string | null;
  projectId: number | null;
  subject: string;
  description: string;
  assigneeId: number | null;
  check: CreateCheck | null;
  found: number | null;
  /** a ticket that is only probably the earlier attempt's, for the user to judge */
  candidate: number | null;
}

/** A stored JSON value; missing, null or unreadable text reads as the default. */
export function readStoredJson<T>(key: string, fallback: T): T {
  const text = storageGet(key);
  if (text === null) return fallback;
  try {
    const value = JSON.parse(text) as T | null;
    return value === null ? fallback : value;
  } catch {
    return fallback;
  }
}

const numberOrNull = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function readNewTicketDraft(): NewTicketDraft | null {
  const raw = readStoredJson<Partial<NewTicketDraft> | null>(newTicketDraftKey, null);
  if (!raw || typeof raw !== 'object') return null;
  const c = raw.check as Partial<CreateCheck> | null | undefined;
  const check =
    c && typeof c === 'object' && typeof c.since === 'string' && typeof c.projectId === 'number' && typeof c.subject === 'string'
      ? { since: c.since, projectId: c.projectId, subject: c.subject, description: typeof c.description === 'string' ? c.description : '' }
      : null;
  return {
    key: typeof raw.key === 'string' && raw.key !== '' ? raw.key : null,
    projectId: numberOrNull(raw.projectId),
    subject: typeof raw.subject === 'string' ? raw.subject : '',
    description: typeof raw.description === 'string' ? raw.description : '',
    assigneeId: numberOrNull(raw.assigneeId),
    check,
    found: numberOrNull(raw.found),
    candidate: numberOrNull(raw.candidate),
  };
}

/** A new draft's key: random, so no other draft shares it. */
export function newDraftKey(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export const writeNewTicketDraft = (draft: NewTicketDraft) => storageSet(newTicketDraftKey, JSON.stringify(draft));
export const clearNewTicketDraft = () => storageRemove(newTicketDraftKey);
export const readLastProject = () => numberOrNull(readStoredJson<unknown>(lastProjectKey, null));
export const writeLastProject = (id: number) => storageSet(lastProjectKey, JSON.stringify(id));

export function readLastTracker(projectId: number): number | null {
  const map = readStoredJson<unknown>(lastTrackerKey, {});
  if (!map || typeof map !== 'object') return null;
  return numberOrNull((map as Record<string, unknown>)[String(projectId)]);
}

export function writeLastTracker(projectId: number, trackerId: number): void {
  const old = readStoredJson<unknown>(lastTrackerKey, {});
  const map = old && typeof old === 'object' && !Array.isArray(old) ? { ...(old as Record<string, unknown>) } : {};
  map[String(projectId)] = trackerId;
  storageSet(lastTrackerKey, JSON.stringify(map));
}

export const draftHasContent = (d: NewTicketDraft) =>
  d.subject.trim() !== '' || d.description.trim() !== '' || d.check !== null || d.found !== null || d.candidate !== null;

const projectCollator = new Intl.Collator('pl', { sensitivity: 'base', ignorePunctuation: true });
export const byProjectName = (a: { name: string }, b: { name: string }) => projectCollator.compare(a.name, b.name);

export const isProjectMember = (project: ProjectOptions, userId: number) => project.members.some((m) => m.id === userId);

/** The rejection of a creation: the failure record (sent as its JSON text), or any other text. */
export function asCreateFailure(error: unknown): CreateFailure {
  let value: unknown = error;
  if (typeof error === 'string') {
    try {
      value = JSON.parse(error);
    } catch {
      value = error;
    }
  }
  if (value && typeof value === 'object' && typeof (value as CreateFailure).kind === 'string') {
    const record = value as CreateFailure;
    return {
      kind: record.kind,
      message: typeof record.message === 'string' ? record.message : '',
      ...(typeof record.since === 'string' ? { since: record.since } : {}),
      ...(typeof record.candidate === 'number' ? { candidate: record.candidate } : {}),
    };
  }
  return { kind: 'other', message: rejectionText(error) };
}

/** The server's own new-ticket page of the project, prefilled; null while the address is unknown. */
export function finishInServerUrl(base: string | null, identifier: string, trackerId: number, title: string, description: string): string | null {
  if (base === null) return null;
  const query = new URLSearchParams();
  query.append('issue[subject]', title);
  query.append('issue[description]', description);
  query.append('issue[tracker_id]', String(trackerId));
  return base.replace(/\/+$/, '') + '/projects/' + encodeURIComponent(identifier) + '/issues/new?' + query.toString();
}

export type Phase = 'idle' | 'creating' | 'checking' | 'done';
export type AssigneeRule = 'default' | 'keep' | 'change';

export function pickAssignee(rule: AssigneeRule, project: ProjectOptions, current: number | null, me: Me | null): number | null {
  const currentOk = current !== null && isProjectMember(project, current);
  const meOk = me !== null && isProjectMember(project, me.id);
  if (rule === 'keep') return currentOk ? current : null;
  if (rule === 'change') return currentOk ? current : meOk ? me.id : null;
  return meOk ? me.id : null;
}
