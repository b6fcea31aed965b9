// The creation's check: one create_ticket call; a lost answer becomes the check that the
// next try sends, a retry that finds the first version offers it instead of a second, and a
// ticket that is only probably the first is shown by its number for the user to judge.
import type { NewTicket } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { currentBaseUrl } from '../shell/server';
import { asCreateFailure, clearNewTicketDraft, createdCloseMs, finishInServerUrl, newDraftKey, writeLastProject, writeLastTracker, writeNewTicketDraft, type CreateCheck } from './newTicket';
import type { NewTicketFormState } from './useNewTicketForm';

export function useCreation(f: NewTicketFormState, onBack: () => void, onOpen: (id: number) => void) {
  const create = () => {
    if (!f.canCreate || f.projectId === null || f.tracker === null) return;
    // creating while a ticket is offered is the user's word that it is another one: a draft of its
    // own, so the native side's answer kept for the old draft is not given again
    const draftKey = f.found !== null || f.candidate !== null ? newDraftKey() : f.draftKey;
    if (draftKey !== f.draftKey) f.setDraftKey(draftKey);
    const ticket: NewTicket = {
      projectId: f.projectId,
      trackerId: f.tracker.id,
      subject: f.title,
      description: f.shows('description') ? f.description : null,
      assigneeId: f.shows('assigned_to_id') ? f.assigneeId : null,
      files: f.files.map((file) => file.id),
      check: f.check,
      draft: draftKey,
    };
    const keptName = f.projectName;
    const sentCheck = f.check;
    const trackerId = f.tracker.id;
    f.setPhase('creating');
    f.setFailure(null);
    f.setCandidate(null);
    // stored before the POST: a run killed while it waits restores this draft with its key,
    // and the attempt the native side kept for that key finds its ticket however late
    writeNewTicketDraft({ ...f.currentDraft(), key: draftKey });
    bridge.createTicket(ticket).then(
      (answer) => {
        if (!f.alive.current) return;
        const changed =
          sentCheck !== null &&
          (ticket.projectId !== sentCheck.projectId ||
            ticket.subject.trim() !== sentCheck.subject ||
            ((ticket.description ?? '').trim() !== '' && (ticket.description ?? '').trim() !== sentCheck.description) ||
            ticket.files.some((id) => !f.checkedFiles.current.includes(id)));
        if (answer.found && changed) {
          f.setPhase('idle');
          f.setCheck(null);
          f.setFound(answer.id);
          writeNewTicketDraft({ ...f.latest.current(), check: null, found: answer.id, candidate: null });
          return;
        }
        f.finished.current = true;
        f.setFound(null);
        f.setCreatedId(answer.id);
        f.setPhase('done');
        writeLastProject(ticket.projectId);
        writeLastTracker(ticket.projectId, trackerId);
        clearNewTicketDraft();
        f.closeTimer.current = window.setTimeout(() => {
          bridge.refresh().catch(() => undefined);
          onBack();
        }, createdCloseMs);
      },
      (e: unknown) => {
        if (!f.alive.current) return;
        const record = asCreateFailure(e);
        f.setPhase('idle');
        if (record.kind === 'unsure' && record.candidate !== undefined) {
          // asked again, the check would answer the same: the user decides on the ticket
          f.setCheck(null);
          f.setFound(null);
          f.setCandidate(record.candidate);
          writeNewTicketDraft({ ...f.latest.current(), check: null, found: null, candidate: record.candidate });
          return;
        }
        f.setFailure({ ...record, projectName: keptName });
        if (record.since !== undefined) {
          const next: CreateCheck = {
            since: record.since,
            projectId: ticket.projectId,
            subject: ticket.subject.trim(),
            description: (ticket.description ?? '').trim(),
          };
          f.setCheck(next);
          f.setFound(null);
          f.checkedFiles.current = [...ticket.files];
          writeNewTicketDraft({ ...f.latest.current(), check: next, found: null, candidate: null });
        }
      },
    );
  };

  const openFoundTicket = () => {
    const offered = f.found ?? f.candidate;
    if (offered === null || f.busy) return;
    f.finished.current = true;
    writeNewTicketDraft({ ...f.currentDraft(), check: null });
    onOpen(offered);
  };

  const primary = () => (f.found !== null || f.candidate !== null ? openFoundTicket() : create());

  // a refused ticket can be finished in the server's own page, prefilled
  const finishInServer = () => {
    if (!f.projectOptions || !f.tracker) return;
    const url = finishInServerUrl(currentBaseUrl, f.projectOptions.identifier, f.tracker.id, f.title, f.shows('description') ? f.description : '');
    if (url !== null) bridge.openExternal(url).catch(() => undefined);
  };

  return { create, openFoundTicket, primary, finishInServer };
}
