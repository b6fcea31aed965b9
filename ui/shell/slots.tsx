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

// seam: the ticket detail view fills this slot; nothing is shown until then
export function DetailView(_props: DetailViewProps) {
  return null;
}

// seam: the settings view fills this slot; nothing is shown until then
export function SettingsView(_props: SettingsViewProps) {
  return null;
}

// seam: the new-ticket form fills this slot; nothing is shown until then
export function NewTicketForm(_props: NewTicketFormProps) {
  return null;
}

// seam: the feedback sheet fills this slot; nothing is shown until then
export function FeedbackSheet(_props: FeedbackSheetProps) {
  return null;
}

export { QueueView } from '../queue/QueueView';
export { ConnectScreen } from '../forms/ConnectScreen';
