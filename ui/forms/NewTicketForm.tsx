// The new-ticket form: project, type, title, description, assignee and files sent in one
// creation. A creation whose answer was lost is kept as a check, so the next try looks for the
// ticket on the server before it makes another one.
import { useContext, useEffect, useRef, useState } from 'react';
import type { CreateFailure, Earlier, Me, NewTicket, NewTicketOptions, PendingFile, ProjectOptions } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { Avatar } from '../shell/Avatar';
import { WidgetContext } from '../shell/contexts';
import { dragRegion } from '../shell/drag';
import { listenCreateChecking, listenDropHover, listenFilesDropped, listenPopoverHidden } from '../shell/events';
import { fileSize, isMac } from '../shell/format';
import { rejectionText } from '../shell/native';
import { currentBaseUrl } from '../shell/server';
import { storageGet, storageRemove, storageSet } from '../shell/storage';
import { useSubscriptions } from '../shell/subscriptions';
import { icons } from '../style/icons';
import { texts } from '../text';
import { AssigneePicker } from './AssigneePicker';
import { FieldPicker } from './FieldPicker';
import { useSheetKeys } from './keys';
import { listenPastedFiles } from './paste';
import { openFileForm } from './updating';

export const createdCloseMs = 1_000;
export const newTicketDraftKey = 'new-ticket-draft';
export const lastProjectKey = 'new-ticket-project';
export const lastTrackerKey = 'new-ticket-tracker';

/** An earlier attempt whose outcome is unknown; sent as the ticket's check. */
export interface CreateCheck extends Earlier {
  description: string;
}

export interface NewTicketDraft {
  projectId: number | null;
  subject: string;
  description: string;
  assigneeId: number | null;
  check: CreateCheck | null;
  found: number | null;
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
    projectId: numberOrNull(raw.projectId),
    subject: typeof raw.subject === 'string' ? raw.subject : '',
    description: typeof raw.description === 'string' ? raw.description : '',
    assigneeId: numberOrNull(raw.assigneeId),
    check,
    found: numberOrNull(raw.found),
  };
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
  d.subject.trim() !== '' || d.description.trim() !== '' || d.check !== null || d.found !== null;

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
    return { kind: record.kind, message: typeof record.message === 'string' ? record.message : '', ...(typeof record.since === 'string' ? { since: record.since } : {}) };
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

type Phase = 'idle' | 'creating' | 'checking' | 'done';
type AssigneeRule = 'default' | 'keep' | 'change';

function pickAssignee(rule: AssigneeRule, project: ProjectOptions, current: number | null, me: Me | null): number | null {
  const currentOk = current !== null && isProjectMember(project, current);
  const meOk = me !== null && isProjectMember(project, me.id);
  if (rule === 'keep') return currentOk ? current : null;
  if (rule === 'change') return currentOk ? current : meOk ? me.id : null;
  return meOk ? me.id : null;
}

export interface NewTicketFormProps {
  me: Me | null;
  onBack: () => void;
  onOpen: (id: number) => void;
}

export function NewTicketForm({ me, onBack, onOpen }: NewTicketFormProps) {
  const widget = useContext(WidgetContext);
  const [restored] = useState(() => readNewTicketDraft());
  const [draftOffered, setDraftOffered] = useState(restored !== null);
  const [options, setOptions] = useState<NewTicketOptions | null>(null);
  const [optionsError, setOptionsError] = useState<string | null>(null);
  const [projectId, setProjectId] = useState<number | null>(() => (restored ? restored.projectId : readLastProject()));
  const [title, setTitle] = useState(restored?.subject ?? '');
  const [description, setDescription] = useState(restored?.description ?? '');
  const [assigneeId, setAssigneeId] = useState<number | null>(restored?.assigneeId ?? null);
  const [check, setCheck] = useState<CreateCheck | null>(restored?.check ?? null);
  const [found, setFound] = useState<number | null>(restored?.found ?? null);
  const [files, setFiles] = useState<PendingFile[]>([]);
  const [fileMessage, setFileMessage] = useState<string | null>(null);
  const [hovering, setHovering] = useState(false);
  const [phase, setPhase] = useState<Phase>('idle');
  const [createdId, setCreatedId] = useState<number | null>(null);
  const [failure, setFailure] = useState<(CreateFailure & { projectName: string }) | null>(null);
  const [picking, setPicking] = useState(false);
  const [chosenTracker, setChosenTracker] = useState<number | null>(null);
  const requests = useRef(0);
  const checkedFiles = useRef<number[]>([]);
  const finished = useRef(false);
  const alive = useRef(true);
  const closeTimer = useRef<number | undefined>(undefined);
  const titleInput = useRef<HTMLInputElement>(null);
  const projectBox = useRef<HTMLDivElement>(null);

  const currentDraft = (): NewTicketDraft => ({ projectId, subject: title, description, assigneeId, check, found });
  // read by the unmount and hide paths, which run outside a render
  const latest = useRef(currentDraft);
  latest.current = currentDraft;

  const askOptions = (pid: number | null, rule: AssigneeRule) => {
    requests.current += 1;
    const number = requests.current;
    setOptionsError(null);
    bridge.newTicketOptions(pid).then(
      (answer) => {
        if (!alive.current || number !== requests.current) return;
        setOptions(answer);
        if (answer.project === null) {
          if (answer.failedProject !== null) setProjectId(answer.failedProject);
          return;
        }
        const project = answer.project;
        setProjectId(project.id);
        setAssigneeId((current) => pickAssignee(rule, project, current, me));
      },
      (e: unknown) => {
        if (!alive.current || number !== requests.current) return;
        setOptionsError(rejectionText(e));
      },
    );
  };

  useEffect(() => {
    alive.current = true;
    titleInput.current?.focus();
    askOptions(restored ? restored.projectId : readLastProject(), restored ? 'keep' : 'default');
    const closeForm = openFileForm();
    const stopPaste = listenPastedFiles(
      (answer) => alive.current && setFiles((old) => [...old, answer]),
      (e: unknown) => alive.current && setFileMessage(rejectionText(e)),
    );
    return () => {
      alive.current = false;
      window.clearTimeout(closeTimer.current);
      stopPaste();
      const draft = latest.current();
      if (!finished.current && draftHasContent(draft)) writeNewTicketDraft(draft);
      closeForm();
    };
    // opening happens once per form
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useSubscriptions((live) => [
    listenFilesDropped((dropped) => {
      if (!live()) return;
      setFiles((old) => [...old, ...dropped.files]);
      setFileMessage(dropped.error);
    }),
    listenDropHover((on) => live() && setHovering(on)),
    listenCreateChecking(() => live() && setPhase((p) => (p === 'creating' ? 'checking' : p))),
    listenPopoverHidden(() => {
      if (!live()) return;
      const draft = latest.current();
      if (!finished.current && draftHasContent(draft)) writeNewTicketDraft(draft);
    }),
  ]);

  const projectOptions = options?.project && options.project.id === projectId ? options.project : null;
  const tracker = projectOptions
    ? (projectOptions.trackers.find((t) => t.id === chosenTracker) ??
      projectOptions.trackers.find((t) => t.id === readLastTracker(projectOptions.id)) ??
      projectOptions.trackers[0] ??
      null)
    : null;
  const shows = (field: string) => tracker === null || tracker.fields.includes(field);
  const busy = phase !== 'idle';
  const canCreate = !busy && tracker !== null && title.trim() !== '';
  const projectUnavailable = options !== null && options.project === null && options.failedProject !== null && options.failedProject === projectId;
  const projectName = projectOptions?.name ?? options?.projects.find((p) => p.id === projectId)?.name ?? '';
  const assigneeName = (assigneeId !== null && projectOptions?.members.find((m) => m.id === assigneeId)?.name) || texts.nobody;

  const create = () => {
    if (!canCreate || projectId === null || tracker === null) return;
    const ticket: NewTicket = {
      projectId,
      trackerId: tracker.id,
      subject: title,
      description: shows('description') ? description : null,
      assigneeId: shows('assigned_to_id') ? assigneeId : null,
      files: files.map((f) => f.id),
      check,
    };
    const keptName = projectName;
    const sentCheck = check;
    const trackerId = tracker.id;
    setPhase('creating');
    setFailure(null);
    bridge.createTicket(ticket).then(
      (answer) => {
        if (!alive.current) return;
        const changed =
          sentCheck !== null &&
          (ticket.projectId !== sentCheck.projectId ||
            ticket.subject.trim() !== sentCheck.subject ||
            ((ticket.description ?? '').trim() !== '' && (ticket.description ?? '').trim() !== sentCheck.description) ||
            ticket.files.some((f) => !checkedFiles.current.includes(f)));
        if (answer.found && changed) {
          setPhase('idle');
          setCheck(null);
          setFound(answer.id);
          writeNewTicketDraft({ ...latest.current(), check: null, found: answer.id });
          return;
        }
        finished.current = true;
        setFound(null);
        setCreatedId(answer.id);
        setPhase('done');
        writeLastProject(ticket.projectId);
        writeLastTracker(ticket.projectId, trackerId);
        clearNewTicketDraft();
        closeTimer.current = window.setTimeout(() => {
          bridge.refresh().catch(() => undefined);
          onBack();
        }, createdCloseMs);
      },
      (e: unknown) => {
        if (!alive.current) return;
        const record = asCreateFailure(e);
        setFailure({ ...record, projectName: keptName });
        setPhase('idle');
        if (record.since !== undefined) {
          const next: CreateCheck = {
            since: record.since,
            projectId: ticket.projectId,
            subject: ticket.subject.trim(),
            description: (ticket.description ?? '').trim(),
          };
          setCheck(next);
          setFound(null);
          checkedFiles.current = [...ticket.files];
          writeNewTicketDraft({ ...latest.current(), check: next, found: null });
        }
      },
    );
  };

  // after a failure the inputs are enabled again: send the user to what needs changing
  useEffect(() => {
    if (failure === null) return;
    if (failure.kind === 'forbidden') projectBox.current?.querySelector('button')?.focus();
    else titleInput.current?.focus();
  }, [failure]);

  const openFoundTicket = () => {
    if (found === null || busy) return;
    finished.current = true;
    writeNewTicketDraft({ ...currentDraft(), check: null, found });
    onOpen(found);
  };

  const primary = () => (found !== null ? openFoundTicket() : create());

  const back = () => {
    if (busy) return;
    finished.current = true;
    const draft = currentDraft();
    // an emptied form leaves no draft behind, also one a hide stored during this opening
    if (draftHasContent(draft)) writeNewTicketDraft(draft);
    else clearNewTicketDraft();
    onBack();
  };

  const discard = () => {
    clearNewTicketDraft();
    setDraftOffered(false);
    setCheck(null);
    setFound(null);
    setFailure(null);
    setTitle('');
    setDescription('');
    const last = readLastProject();
    setProjectId(last);
    setChosenTracker(null);
    askOptions(last, 'default');
    titleInput.current?.focus();
  };

  const pickProject = (id: number) => {
    setProjectId(id);
    setChosenTracker(null);
    askOptions(id, 'change');
  };

  const finishInServer = () => {
    if (!projectOptions || !tracker) return;
    const url = finishInServerUrl(currentBaseUrl, projectOptions.identifier, tracker.id, title, shows('description') ? description : '');
    if (url !== null) bridge.openExternal(url).catch(() => undefined);
  };

  const removeFile = (file: PendingFile) => {
    bridge.removeFile(file.id).catch(() => undefined);
    setFiles((old) => old.filter((f) => f.id !== file.id));
  };

  // while a picker is open, Escape closes the picker and Mod+Enter does nothing
  useSheetKeys(
    () => {
      if (!picking) primary();
    },
    () => {
      if (picking) setPicking(false);
      else back();
    },
  );

  const spinning = phase === 'creating' || phase === 'checking';
  const progressText = phase === 'checking' || check !== null ? texts.checking : texts.creating;
  const shortcut = isMac ? <kbd>⌘↵</kbd> : null;

  if (picking && projectOptions)
    return (
      <AssigneePicker
        members={projectOptions.members}
        suggested={me !== null && isProjectMember(projectOptions, me.id) ? [{ id: me.id, name: me.name, why: 'you' }] : []}
        back={texts.newTicket}
        current={assigneeId}
        me={me?.id ?? 0}
        nobody
        onPick={(id) => {
          setAssigneeId(id);
          setPicking(false);
        }}
        onBack={() => setPicking(false)}
      />
    );

  const banner = failure && (
    <div className={failure.kind === 'rejected' ? 'banner stack' : 'banner'} role="alert">
      <span className="dot-s" />
      {failure.kind === 'rejected' ? (
        <>
          <span className="flag">{texts.notCreated}</span>
          {failure.message.split('; ').map((part, i) => (
            <div key={i}>{part}</div>
          ))}
          {currentBaseUrl !== null && (
            <button type="button" className="btn quiet" onClick={finishInServer}>
              {texts.finishInQv}
              {icons.externalSm()}
            </button>
          )}
        </>
      ) : failure.kind === 'forbidden' ? (
        <span>{texts.createForbidden(failure.projectName)}</span>
      ) : failure.kind === 'unchecked' ? (
        <span>{texts.createUnchecked}</span>
      ) : (
        <span>
          <span className="flag">{texts.notCreated}</span>
          {': '}
          {failure.kind === 'offline' ? texts.createOffline : failure.kind === 'unsure' ? texts.createUnsure : failure.message}
        </span>
      )}
    </div>
  );

  return (
    <div className="pop new-ticket">
      <div className="dhdr" {...dragRegion(widget)}>
        <button type="button" className="back" disabled={busy} onClick={back}>
          {icons.chevLeft()}
          {texts.queue}
        </button>
        <span className="vname">{texts.newTicket}</span>
        <span />
      </div>
      <div className="sheet-b">
        {found !== null && <div className="aside">{texts.foundEarlier(found)}</div>}
        {banner}
        <div className="srow">
          <span className="flab">{texts.project}</span>
          {projectOptions && projectOptions.trackers.length > 1 && tracker && (
            <FieldPicker
              label={texts.changeType}
              name={texts.changeType}
              current={tracker.id}
              options={projectOptions.trackers.map((t) => ({ id: t.id, name: t.name }))}
              className="flab-act"
              disabled={busy}
              onPick={(v) => setChosenTracker(Number(v))}
            >
              {texts.changeType}
            </FieldPicker>
          )}
        </div>
        <div className="field-pick" ref={projectBox}>
          {options ? (
            <FieldPicker
              label={texts.project}
              name={projectName}
              current={projectId}
              options={[...options.projects].sort(byProjectName).map((p) => ({ id: p.id, name: p.name }))}
              scrolls
              disabled={busy}
              onPick={(v) => pickProject(Number(v))}
            >
              <span className="n">{projectName}</span>
              {tracker && <span className="h">{tracker.name}</span>}
            </FieldPicker>
          ) : (
            optionsError === null && (
              <button type="button" className="fpick" disabled>
                {texts.loading}
              </button>
            )
          )}
        </div>
        {projectUnavailable && <div className="hint">{texts.projectUnavailable}</div>}
        {optionsError !== null && <div className="hint">{optionsError}</div>}
        <label className="flab" htmlFor="new-ticket-title">
          {texts.ticketTitle}
        </label>
        <input
          id="new-ticket-title"
          ref={titleInput}
          className="tin full"
          maxLength={255}
          value={title}
          disabled={busy}
          onChange={(e) => setTitle(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              primary();
            }
          }}
        />
        {shows('description') && (
          <>
            <label className="flab" htmlFor="new-ticket-description">
              {texts.description}
            </label>
            <textarea
              id="new-ticket-description"
              className="note"
              value={description}
              disabled={busy}
              onChange={(e) => setDescription(e.target.value)}
            />
          </>
        )}
        {shows('assigned_to_id') && (
          <>
            <div className="flab">{texts.assignTo}</div>
            {projectOptions ? (
              <button
                type="button"
                className="who"
                aria-label={texts.assignToWho(assigneeName)}
                disabled={busy}
                onClick={() => setPicking(true)}
              >
                {assigneeId !== null && <Avatar name={assigneeName} small me={me !== null && assigneeId === me.id} />}
                <span className="n">{assigneeName}</span>
                <span className="h">{texts.optional}</span>
                {icons.chevRight()}
              </button>
            ) : (
              <button type="button" className="who" disabled>
                {texts.loading}
              </button>
            )}
          </>
        )}
        <div className="flab">{texts.files}</div>
        {files.map((file) => (
          <div key={file.id} className="frow">
            {icons.file()}
            <span className="fname">{file.name}</span>
            <span className="fsize">{fileSize(file.size)}</span>
            <button type="button" className="icon-btn" aria-label={texts.remove(file.name)} disabled={busy} onClick={() => removeFile(file)}>
              {icons.minus()}
            </button>
          </div>
        ))}
        <div className={'drop' + (hovering ? ' on' : '')}>{texts.dropFiles}</div>
        {fileMessage !== null && <div className="hint">{fileMessage}</div>}
        <div className="actions">
          {found === null ? (
            <>
              <button type="button" className="btn pri wide" disabled={!canCreate} aria-busy={spinning} onClick={create}>
                {spinning && <span className="spin" aria-hidden="true" />}
                {phase === 'done' && createdId !== null ? (
                  <>
                    {icons.check()}
                    {texts.createdTicket(createdId)}
                  </>
                ) : spinning ? (
                  progressText
                ) : (
                  <>
                    {check !== null ? texts.checkAndCreate : texts.create}
                    {shortcut}
                  </>
                )}
              </button>
              {draftOffered && (
                <button type="button" className="btn quiet" disabled={busy} onClick={discard}>
                  {texts.discardDraft}
                </button>
              )}
            </>
          ) : (
            <>
              <button type="button" className="btn pri wide" disabled={busy} onClick={openFoundTicket}>
                {texts.openFound(found)}
                {shortcut}
              </button>
              <button type="button" className="btn quiet" disabled={busy} onClick={discard}>
                {texts.discardDraft}
              </button>
              <button type="button" className="btn" disabled={!canCreate} aria-busy={spinning} onClick={create}>
                {spinning && <span className="spin" aria-hidden="true" />}
                {spinning ? progressText : texts.createAsNew}
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
