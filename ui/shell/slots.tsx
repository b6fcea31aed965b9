// The views the App root routes between, with the properties it hands them.
import { useContext } from 'react';
import type { Me, Plan, Reminder, Snapshot } from './contract';
import { WidgetContext } from './contexts';
import { dragRegion } from './drag';
import { icons } from '../style/icons';
import { texts } from '../text';
import { DaysOffView } from '../settings/DaysOffView';

export type ViewKind = 'queue' | 'detail' | 'settings' | 'create';

export interface QueueViewProps {
  snapshot: Snapshot;
  now: number;
  hidden: boolean;
  reminders: Reminder[];
  onReminders: (list: Reminder[]) => void;
  plan: Plan | null;
  onPlan: (plan: Plan | null) => void;
  morning: boolean;
  away: string | null;
  onAwaySeen: () => void;
  onOpen: (id: number, handOver?: boolean) => void;
  onSettings: () => void;
  onFeedback?: () => void;
  onNew: () => void;
}

export interface DetailViewProps {
  id: number;
  handOver: boolean;
  now: number;
  meName: string;
  shown: boolean;
  reminders: Reminder[];
  onReminders: (list: Reminder[]) => void;
  onBack: () => void;
  onNew: () => void;
  onOpen: (id: number, handOver?: boolean) => void;
}

export interface SettingsViewProps {
  me: Me | null;
  onBack: () => void;
  onNew: () => void;
  onFeedback?: () => void;
}

export interface FeedbackSheetProps {
  screen: ViewKind;
  onClose: () => void;
}

export interface NewTicketFormProps {
  me: Me | null;
  onBack: () => void;
  onOpen: (id: number) => void;
}

export interface ConnectScreenProps {
  onDone: () => void;
}

// seam: the settings view fills this slot; until then it holds only the days-off group
export function SettingsView({ onBack }: SettingsViewProps) {
  const widget = useContext(WidgetContext);
  return (
    <div className="pop">
      <div className="dhdr" {...dragRegion(widget)}>
        <button type="button" className="back" onClick={onBack}>
          {icons.chevLeft()}
          {texts.queue}
        </button>
        <span className="vname">{texts.settings}</span>
        <span />
      </div>
      <div className="list">
        <div className="group">
          <DaysOffView />
        </div>
      </div>
    </div>
  );
}

export { QueueView } from '../queue/QueueView';
export { DetailView } from '../ticket/DetailView';
export { ConnectScreen } from '../forms/ConnectScreen';
export { NewTicketForm } from '../forms/NewTicketForm';
export { FeedbackSheet } from '../forms/FeedbackSheet';
