// The new-ticket form's state: what the user typed, the options of the project, the files,
// the draft kept on hiding and leaving, and the opening and closing of the form.
import { useEffect, useRef, useState } from 'react';
import type { CreateFailure, Me, NewTicketOptions, PendingFile } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { listenCreateChecking, listenDropHover, listenFilesDropped, listenPopoverHidden } from '../shell/events';
import { rejectionText } from '../shell/native';
import { useSubscriptions } from '../shell/subscriptions';
import { texts } from '../text';
import { listenPastedFiles } from './paste';
import { openFileForm } from './updating';
import {
  clearNewTicketDraft,
  draftHasContent,
  pickAssignee,
  readLastProject,
  readLastTracker,
  newDraftKey,
  readNewTicketDraft,
  writeNewTicketDraft,
  type AssigneeRule,
  type CreateCheck,
  type NewTicketDraft,
  type Phase,
} from './newTicket';

export function useNewTicketForm(me: Me | null, onBack: () => void) {
  const [restored] = useState(() => readNewTicketDraft());
  const [draftOffered, setDraftOffered] = useState(restored !== null);
  const [draftKey, setDraftKey] = useState(() => restored?.key ?? newDraftKey());
  const [options, setOptions] = useState<NewTicketOptions | null>(null);
  const [optionsError, setOptionsError] = useState<string | null>(null);
  const [projectId, setProjectId] = useState<number | null>(() => (restored ? restored.projectId : readLastProject()));
  const [title, setTitle] = useState(restored?.subject ?? '');
  const [description, setDescription] = useState(restored?.description ?? '');
  const [assigneeId, setAssigneeId] = useState<number | null>(restored?.assigneeId ?? null);
  const [check, setCheck] = useState<CreateCheck | null>(restored?.check ?? null);
  const [found, setFound] = useState<number | null>(restored?.found ?? null);
  const [candidate, setCandidate] = useState<number | null>(restored?.candidate ?? null);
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

  const currentDraft = (): NewTicketDraft => ({ key: draftKey, projectId, subject: title, description, assigneeId, check, found, candidate });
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

  // after a failure the inputs are enabled again: send the user to what needs changing
  useEffect(() => {
    if (failure === null) return;
    if (failure.kind === 'forbidden') projectBox.current?.querySelector('button')?.focus();
    else titleInput.current?.focus();
  }, [failure]);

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
    // the attempt kept on the native side goes with the draft
    bridge.discardNewTicket().catch(() => undefined);
    setDraftOffered(false);
    setDraftKey(newDraftKey());
    setCheck(null);
    setFound(null);
    setCandidate(null);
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

  const removeFile = (file: PendingFile) => {
    bridge.removeFile(file.id).catch(() => undefined);
    setFiles((old) => old.filter((f) => f.id !== file.id));
  };

  return {
    draftOffered, draftKey, setDraftKey, options, optionsError, projectId, title, setTitle, description, setDescription, assigneeId, setAssigneeId, check, setCheck, found, setFound, candidate, setCandidate,
    files, fileMessage, hovering, phase, setPhase, createdId, setCreatedId, failure, setFailure, picking, setPicking, setChosenTracker,
    checkedFiles, finished, alive, closeTimer, titleInput, projectBox, latest, currentDraft,
    projectOptions, tracker, shows, busy, canCreate, projectUnavailable, projectName, assigneeName, back, discard, pickProject, removeFile,
  };
}

export type NewTicketFormState = ReturnType<typeof useNewTicketForm>;
