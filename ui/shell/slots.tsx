// The views the App root routes between, with the properties it hands them.
import type { Me, Plan, Reminder, Snapshot } from './contract';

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

export { QueueView } from '../queue/QueueView';
export { SettingsView } from '../settings/SettingsView';
export { DetailView } from '../ticket/DetailView';
export { ConnectScreen } from '../forms/ConnectScreen';
export { NewTicketForm } from '../forms/NewTicketForm';
export { FeedbackSheet } from '../forms/FeedbackSheet';
