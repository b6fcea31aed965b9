// The queue's footer: the held-updates or away notice over the sync line, the changes
// waiting to be sent, a ready update, feedback, and the way out of a key or role problem.
import { useContext, useEffect, useState } from 'react';
import type { SyncState } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { UpdateStatusContext } from '../shell/contexts';
import { syncLine } from '../shell/format';
import { icons } from '../style/icons';
import { texts } from '../text';
import { ListNotice, type AwayNotice } from './stability';
import { WaitingSheet } from './WaitingSheet';

function UpdateButton() {
  const status = useContext(UpdateStatusContext);
  const [installing, setInstalling] = useState(false);
  useEffect(() => setInstalling(false), [status]);
  if (status?.kind !== 'ready') return null;
  const version = status.version;
  return (
    <button
      type="button"
      className="foot-act"
      data-tip={texts.restartsApp}
      disabled={installing}
      onClick={() => {
        setInstalling(true);
        bridge.checkUpdates().catch(() => undefined);
      }}
    >
      {installing ? texts.installingVersion(version) : texts.updateTo(version)}
    </button>
  );
}

export interface QueueFooterProps {
  held: { waiting: number; show: () => void };
  away: AwayNotice | null;
  state: SyncState;
  now: number;
  onOpen: (id: number) => void;
  onFeedback?: () => void;
  onSettings: () => void;
}

export function QueueFooter({ held, away, state, now, onOpen, onFeedback, onSettings }: QueueFooterProps) {
  return (
    <div className="foot">
      <ListNotice count={held.waiting} onShow={held.show} away={away} resting={syncLine(state, now)} />
      <WaitingSheet onOpen={onOpen} />
      <UpdateButton />
      {onFeedback && (
        <button type="button" className="foot-act icon" aria-label={texts.feedback} title={texts.feedback} onClick={onFeedback}>
          {icons.comment()}
        </button>
      )}
      {state.kind === 'keyRejected' && (
        <button type="button" className="foot-act" onClick={onSettings}>
          {texts.changeKey}
        </button>
      )}
      {state.kind === 'roleUnavailable' && (
        <button type="button" className="foot-act" onClick={onSettings}>
          {texts.editRules}
        </button>
      )}
    </div>
  );
}
