// The new-ticket form: project, type, title, description, assignee and files sent in one
// creation. A creation whose answer was lost is kept as a check, so the next try looks for the
// ticket on the server before it makes another one.
import { useContext } from 'react';
import type { Me } from '../shell/contract';
import { WidgetContext } from '../shell/contexts';
import { dragRegion } from '../shell/drag';
import { icons } from '../style/icons';
import { texts } from '../text';
import { AssigneePicker } from './AssigneePicker';
import { useSheetKeys } from './keys';
import { isProjectMember } from './newTicket';
import { AssigneeField, CreateActions, FailureBanner, FilesField, ProjectField, TextFields } from './NewTicketParts';
import { useCreation } from './useCreation';
import { useNewTicketForm } from './useNewTicketForm';

export * from './newTicket';

export interface NewTicketFormProps {
  me: Me | null;
  onBack: () => void;
  onOpen: (id: number) => void;
}

export function NewTicketForm({ me, onBack, onOpen }: NewTicketFormProps) {
  const widget = useContext(WidgetContext);
  const f = useNewTicketForm(me, onBack);
  const creation = useCreation(f, onBack, onOpen);
  const { picking, setPicking, projectOptions } = f;

  // while a picker is open, Escape closes the picker and Mod+Enter does nothing
  useSheetKeys(
    () => {
      if (!picking) creation.primary();
    },
    () => {
      if (picking) setPicking(false);
      else f.back();
    },
  );

  if (picking && projectOptions)
    return (
      <AssigneePicker
        members={projectOptions.members}
        suggested={me !== null && isProjectMember(projectOptions, me.id) ? [{ id: me.id, name: me.name, why: 'you' }] : []}
        back={texts.newTicket}
        current={f.assigneeId}
        me={me?.id ?? 0}
        nobody
        onPick={(id) => {
          f.setAssigneeId(id);
          setPicking(false);
        }}
        onBack={() => setPicking(false)}
      />
    );

  return (
    <div className="pop new-ticket">
      <div className="dhdr" {...dragRegion(widget)}>
        <button type="button" className="back" disabled={f.busy} onClick={f.back}>
          {icons.chevLeft()}
          {texts.queue}
        </button>
        <span className="vname">{texts.newTicket}</span>
        <span />
      </div>
      <div className="sheet-b">
        {f.found !== null && <div className="aside">{texts.foundEarlier(f.found)}</div>}
        {f.candidate !== null && (
          <div className="aside" role="alert">
            {texts.probablyOurs(f.candidate)}
          </div>
        )}
        <FailureBanner failure={f.failure} onFinishInServer={creation.finishInServer} />
        <ProjectField f={f} />
        <TextFields f={f} onEnter={creation.primary} />
        <AssigneeField f={f} me={me} />
        <FilesField files={f.files} message={f.fileMessage} hovering={f.hovering} busy={f.busy} onRemove={f.removeFile} />
        <CreateActions f={f} onCreate={creation.create} onOpenFound={creation.openFoundTicket} />
      </div>
    </div>
  );
}
