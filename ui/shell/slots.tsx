// The views the App root routes between, with the properties it hands them: each screen
// owns its own, so the shell depends on the screens and never the other way round.
export type { ViewKind } from './contract';
export { QueueView, type QueueViewProps } from '../queue/QueueView';
export { SettingsView, type SettingsViewProps } from '../settings/SettingsView';
export { DetailView, type DetailViewProps } from '../ticket/DetailView';
export { ConnectScreen, type ConnectScreenProps } from '../forms/ConnectScreen';
export { NewTicketForm, type NewTicketFormProps } from '../forms/NewTicketForm';
export { FeedbackSheet, type FeedbackSheetProps } from '../forms/FeedbackSheet';
