// The parts of the new-ticket form: the creation's failure banner, the project and type,
// the title and description, the assignee, the files, and the actions.
import type { ReactNode } from 'react';
import type { CreateFailure, Me, PendingFile } from '../shell/contract';
import { Avatar } from '../shell/Avatar';
import { fileSize, isMac, keysText } from '../shell/format';
import { currentBaseUrl } from '../shell/server';
import { icons } from '../style/icons';
import { texts } from '../text';
import { FieldPicker } from './FieldPicker';
import { byProjectName } from './newTicket';
import type { NewTicketFormState } from './useNewTicketForm';

export function FailureBanner({ failure, onFinishInServer }: { failure: (CreateFailure & { projectName: string }) | null; onFinishInServer: () => void }) {
  if (!failure) return null;
  return (
    <div className={failure.kind === 'rejected' ? 'banner stack' : 'banner'} role="alert">
      <span className="dot-s" />
      {failure.kind === 'rejected' ? (
        <>
          <span className="flag">{texts.notCreated}</span>
          {failure.message.split('; ').map((part, i) => (
            <div key={i}>{part}</div>
          ))}
          {currentBaseUrl !== null && (
            <button type="button" className="btn quiet" onClick={onFinishInServer}>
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
}

export function ProjectField({ f }: { f: NewTicketFormState }) {
  const { projectOptions, tracker, options, busy } = f;
  return (
    <>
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
            onPick={(v) => f.setChosenTracker(Number(v))}
          >
            {texts.changeType}
          </FieldPicker>
        )}
      </div>
      <div className="field-pick" ref={f.projectBox}>
        {options ? (
          <FieldPicker
            label={texts.project}
            name={f.projectName}
            current={f.projectId}
            options={[...options.projects].sort(byProjectName).map((p) => ({ id: p.id, name: p.name }))}
            scrolls
            disabled={busy}
            onPick={(v) => f.pickProject(Number(v))}
          >
            <span className="n">{f.projectName}</span>
            {tracker && <span className="h">{tracker.name}</span>}
          </FieldPicker>
        ) : (
          f.optionsError === null && (
            <button type="button" className="fpick" disabled>
              {texts.loading}
            </button>
          )
        )}
      </div>
      {f.projectUnavailable && <div className="hint">{texts.projectUnavailable}</div>}
      {f.optionsError !== null && <div className="hint">{f.optionsError}</div>}
    </>
  );
}

export function TextFields({ f, onEnter }: { f: NewTicketFormState; onEnter: () => void }) {
  return (
    <>
      <label className="flab" htmlFor="new-ticket-title">
        {texts.ticketTitle}
      </label>
      <input
        id="new-ticket-title"
        ref={f.titleInput}
        className="tin full"
        maxLength={255}
        value={f.title}
        disabled={f.busy}
        onChange={(e) => f.setTitle(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey && !e.nativeEvent.isComposing) {
            e.preventDefault();
            onEnter();
          }
        }}
      />
      {f.shows('description') && (
        <>
          <label className="flab" htmlFor="new-ticket-description">
            {texts.description}
          </label>
          <textarea id="new-ticket-description" className="note" value={f.description} disabled={f.busy} onChange={(e) => f.setDescription(e.target.value)} />
        </>
      )}
    </>
  );
}

export function AssigneeField({ f, me }: { f: NewTicketFormState; me: Me | null }) {
  if (!f.shows('assigned_to_id')) return null;
  return (
    <>
      <div className="flab">{texts.assignTo}</div>
      {f.projectOptions ? (
        <button type="button" className="who" aria-label={texts.assignToWho(f.assigneeName)} disabled={f.busy} onClick={() => f.setPicking(true)}>
          {f.assigneeId !== null && <Avatar name={f.assigneeName} small me={me !== null && f.assigneeId === me.id} />}
          <span className="n">{f.assigneeName}</span>
          <span className="h">{texts.optional}</span>
          {icons.chevRight()}
        </button>
      ) : (
        <button type="button" className="who" disabled>
          {texts.loading}
        </button>
      )}
    </>
  );
}

export function FilesField({ files, message, hovering, busy, onRemove }: { files: readonly PendingFile[]; message: string | null; hovering: boolean; busy: boolean; onRemove: (file: PendingFile) => void }) {
  return (
    <>
      <div className="flab">{texts.files}</div>
      {files.map((file) => (
        <div key={file.id} className="frow">
          {icons.file()}
          <span className="fname">{file.name}</span>
          <span className="fsize">{fileSize(file.size)}</span>
          <button type="button" className="icon-btn" aria-label={texts.remove(file.name)} disabled={busy} onClick={() => onRemove(file)}>
            {icons.minus()}
          </button>
        </div>
      ))}
      <div className={'drop' + (hovering ? ' on' : '')}>{texts.dropFiles}</div>
      {message !== null && <div className="hint">{message}</div>}
    </>
  );
}

export function CreateActions({ f, onCreate, onOpenFound }: { f: NewTicketFormState; onCreate: () => void; onOpenFound: () => void }) {
  const { phase, check, found, candidate, busy, canCreate } = f;
  const offered = found ?? candidate;
  const spinning = phase === 'creating' || phase === 'checking';
  const progressText = phase === 'checking' || check !== null ? texts.checking : texts.creating;
  const shortcut: ReactNode = isMac ? <kbd>{keysText(['Mod', 'Enter'])}</kbd> : null;
  const discard = (
    <button type="button" className="btn quiet" disabled={busy} onClick={f.discard}>
      {texts.discardDraft}
    </button>
  );
  if (offered !== null)
    return (
      <div className="actions">
        <button type="button" className="btn pri wide" disabled={busy} onClick={onOpenFound}>
          {texts.openFound(offered)}
          {shortcut}
        </button>
        {discard}
        <button type="button" className="btn" disabled={!canCreate} aria-busy={spinning} onClick={onCreate}>
          {spinning && <span className="spin" aria-hidden="true" />}
          {spinning ? progressText : found !== null ? texts.createAsNew : texts.createAnyway}
        </button>
      </div>
    );
  return (
    <div className="actions">
      <button type="button" className="btn pri wide" disabled={!canCreate} aria-busy={spinning} onClick={onCreate}>
        {spinning && <span className="spin" aria-hidden="true" />}
        {phase === 'done' && f.createdId !== null ? (
          <>
            {icons.check()}
            {texts.createdTicket(f.createdId)}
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
      {f.draftOffered && discard}
    </div>
  );
}
