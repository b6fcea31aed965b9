// The one list of names shared with the native side: the command table (in the
// dispatcher's order, with each command's argument keys), the events, the shell's own
// commands, and the shapes of the records that cross the bridge.

// ---- Native commands -------------------------------------------------------------

/** Every application command the dispatcher knows, with its argument keys. */
export const commandArgs = {
  subscribe_ics: ['url'],
  public_countries: [],
  set_calendar_country: ['country', 'region'],
  import_ics: ['name', 'text'],
  set_calendar_choice: ['choice'],
  get_calendar: [],
  remove_reaction: ['id'],
  add_reaction: ['journalId', 'unicode'],
  reactions: ['issueId'],
  reset_notice_limit: [],
  notice_limit: [],
  reset_plan_learning: [],
  note_picks: ['id', 'picks'],
  plan_learning: [],
  forget_learned: [],
  learned_suggestions: [],
  forget_reminder_time: ['time'],
  note_habit: ['kind', 'issueId', 'extra'],
  get_habits: [],
  muted_suggestions: [],
  forget_suggestion: ['key'],
  mute_suggestion: ['key'],
  resume_waiting: ['id'],
  stop_waiting: ['id'],
  unskip_plan: ['id'],
  unpick_plan: ['id'],
  pick_plan: ['id'],
  skip_plan: ['id'],
  get_plan: [],
  set_tray_tooltip: ['text'],
  mark_reminder_seen: ['id'],
  clear_reminder: ['id'],
  set_reminder: ['id', 'at', 'subject', 'project'],
  reminder_presets: [],
  get_reminders: [],
  set_language: ['lang'],
  quit_app: [],
  set_widget: ['on'],
  get_widget: [],
  hide_window: [],
  refresh: [],
  last_own_entry: ['issueId'],
  list_statuses: [],
  list_projects: [],
  check_updates: [],
  update_status: [],
  key_hint: [],
  load_ui_state: [],
  save_ui_state: ['state'],
  change_server: [],
  set_api_key: ['url', 'key'],
  save_settings: ['settings'],
  get_settings: [],
  create_ticket: ['ticket'],
  new_ticket_options: ['projectId'],
  discard_new_ticket: [],
  send_waiting: ['id', 'queuedAt'],
  discard_waiting: ['id', 'queuedAt'],
  outbox: [],
  feedback_send: ['draft', 'files'],
  feedback_log_preview: [],
  feedback_context: [],
  remove_file: ['id'],
  add_pasted_file: ['name', 'data'],
  set_updating: ['on'],
  update_ticket: ['id', 'update', 'queue'],
  reply_landed: ['id', 'note', 'since', 'journal', 'hours', 'timeEntry'],
  mention_login: ['id'],
  update_options: ['id'],
  copy_text: ['text'],
  copy_link: ['id'],
  copy_for_chat: ['id'],
  open_attachment: ['id'],
  attachment_image: ['id', 'full'],
  open_proposals: ['id'],
  proposals: [],
  open_my_time: [],
  open_external: ['url'],
  open_in_team: ['id'],
  open_in_qv: ['id'],
  set_accepted: ['id', 'on'],
  mark_all_read: [],
  mark_read: ['id'],
  set_pinned: ['ids'],
  up_for_grabs: [],
  find_tickets: ['query'],
  get_subtasks: ['id'],
  open_issue: ['id'],
  get_snapshot: [],
} as const satisfies Record<string, readonly string[]>;

export type CommandName = keyof typeof commandArgs;

/** Commands that reject with a JSON record rather than a message text. */
export const recordRejections: readonly CommandName[] = ['set_api_key', 'create_ticket'];

/** The rejection of a command whose own record could not be written (disk full, no permission). */
export const saveFailedCode = 'save-failed';

// ---- The shell's own commands and the transport -----------------------------------

/** Commands of the web-view shell that the page may call (module prefix, then name). */
export const shellCommands = {
  listen: 'event|listen',
  unlisten: 'event|unlisten',
  version: 'app|version',
  startDrag: 'window|start_dragging',
  toggleMaximize: 'window|toggle_maximize',
} as const;

/** Name of the script message handler that answers every call with a reply. */
export const messageHandlerName = 'bridge';

/** Global function through which the native side delivers events: (eventName, payload). */
export const eventEntryPoint = '__brimwickEvent';

/** Attribute of the shell's drag region; the value "deep" drags with every descendant. */
export const dragRegionAttribute = 'data-drag-region';

// ---- Events ------------------------------------------------------------------------

export const eventNames = [
  'snapshot',
  'reminders',
  'update',
  'outbox-changed',
  'popover-shown',
  'popover-hidden',
  'widget',
  'files-dropped',
  'drop-hover',
  'create-checking',
] as const;

export type EventName = (typeof eventNames)[number];

export interface EventPayloads {
  snapshot: Snapshot;
  reminders: Reminder[];
  update: UpdateStatus;
  'outbox-changed': null;
  'popover-shown': string | null;
  'popover-hidden': null;
  widget: boolean;
  'files-dropped': Dropped;
  'drop-hover': boolean;
  'create-checking': null;
}

// ---- Records ------------------------------------------------------------------------

export type Lang = 'en' | 'pl';
export type ServerKind = 'velmo' | 'redmine';

export interface Named {
  id: number;
  name: string;
}

export interface Me {
  id: number;
  login: string;
  name: string;
}

export type SyncState =
  | { kind: 'needsKey' }
  | { kind: 'syncing' }
  | { kind: 'ok'; at: string }
  | { kind: 'offline'; updated: string | null }
  | { kind: 'keyRejected' }
  | { kind: 'roleUnavailable' };

export type ReasonKind =
  | 'assigned'
  | 'mentioned'
  | 'commented'
  | 'resolved'
  | 'needsReaction'
  | 'enteredStatus';

export interface Reason {
  kind: ReasonKind;
  actor: string;
  actorId: number;
  at: string;
  text: string;
}

export interface UnreadLine {
  text: string;
  actor: string;
  at: string;
  field?: string;
  from?: string;
  to?: string;
}

export interface Unread {
  lines: UnreadLine[];
  summary: string;
  actor: string;
  at: string;
  high: boolean;
  tip: string | null;
}

export interface Norm {
  kind: 'upTo' | 'longer';
  status: string;
  median: number;
  slow: number;
  samples: number;
  now: number;
}

export type Bucket = 'move' | 'updated' | 'progress' | 'rest';

export interface Item {
  id: number;
  subject: string;
  project: string;
  tracker: string;
  status: string;
  priority: string;
  assignee: string | null;
  assigneeIsMe: boolean;
  author: string;
  dueDate: string | null;
  dueNear: boolean;
  doneForMe: boolean;
  updatedOn: string;
  needsYou: Reason | null;
  stalled: boolean;
  unread: Unread | null;
  bucket: Bucket;
  accepted: boolean;
  norm: Norm | null;
  parent?: Named;
  sprint?: Named;
  storyPoints?: number;
  estimatedHours?: number;
}

export interface ShortDay {
  day: string;
  logged: number;
  missing: number;
}

export interface SprintEnd {
  id: number;
  name: string;
  ends: string;
  issueIds: number[];
}

export interface WaitingRow {
  issueId: number;
  since: string;
  days: number;
}

export interface Snapshot {
  state: SyncState;
  me: Me | null;
  items: Item[];
  time: ShortDay[];
  sprint: SprintEnd | null;
  offDays: string[];
  waiting: WaitingRow[];
  baseUrl: string | null;
  server?: ServerKind;
}

export interface Reminder {
  issueId: number;
  at: string;
  setAt: string;
  setIn: string;
  subject: string;
  project: string;
  notifiedAt: string | null;
  seenAt: string | null;
  unlessChanged?: true;
  [extra: string]: unknown;
}

export type PresetKind = 'inHour' | 'afternoon' | 'morning' | 'nextWeek' | 'learned';

export interface Preset {
  kind: PresetKind;
  monday?: boolean;
  at: string;
}

export type HabitKind =
  | 'skipped'
  | 'picked'
  | 'nudged'
  | 'snoozed'
  | 'reminderDone'
  | 'reminderAt'
  | 'opened'
  | 'hidden'
  | 'acted';

export interface HabitEntry {
  kind: HabitKind;
  issueId: number;
  at: string;
  extra?: string;
}

export type Fill =
  | { kind: 'time'; on: string; hours: number }
  | { kind: 'opened'; on: string }
  | { kind: 'priority'; name: string }
  | { kind: 'status'; name: string; days: number }
  | { kind: 'project'; name: string }
  | { kind: 'weekday'; day: number; name: string }
  | { kind: 'inStatus'; name: string }
  | { kind: 'tracker'; name: string };

export type EntryKind = 'wait' | 'reminder' | 'promised' | 'due' | 'picked' | 'carried' | 'fill';

export interface PlanEntry {
  issueId: number;
  kind: EntryKind;
  tier: number;
  days: number;
  stalled: boolean;
  above?: true;
  due: string | null;
  carried: number;
  carriedFrom: string | null;
  fill?: Fill;
  promise?: { on: string; word: string; at: string };
}

export interface Skip {
  issueId: number;
  until: string;
  at: string;
}

export interface Plan {
  entries: PlanEntry[];
  rest: number;
  waiting: number;
  longest: { issueId: number; days: number } | null;
  reminders: number;
  skipped?: Skip[];
}

export interface Skipped {
  until: string;
  plan: Plan | null;
}

export interface Pick {
  key: string;
  accepted: boolean;
}

export interface Learned {
  key: string;
  at: string;
  kind: 'next' | 'receiver' | 'owner' | 'role' | 'other';
  project: string;
  names: string[];
}

export interface LearningSummary {
  observations: number;
  needed: number;
  mode: 'cold' | 'model' | 'rules';
  top: Fill[];
  hits: { hit: number; shown: number } | null;
}

export interface Limit {
  perDay: number;
  ignored: number;
  total: number;
  days: number;
}

export interface Mute {
  key: string;
  at: string;
}

export type UpdateStatus =
  | { kind: 'off' }
  | { kind: 'checking' }
  | { kind: 'upToDate' }
  | { kind: 'failed' }
  | { kind: 'ready'; version: string }
  // offered as newer, but its signature shows it is not; `version` is the signed one when it names one
  | { kind: 'refused'; version?: string };

export interface RoleRule {
  statusId: number;
  projectId: number;
}

export interface Settings {
  pollMinutes: number;
  notifications: boolean;
  launchAtLogin: boolean;
  hideNames: boolean;
  roles: RoleRule[];
  reminders: { on: boolean; times: string[] };
  plan: boolean;
}

export type Field = 'address' | 'key' | 'general';

export interface Rejected {
  field: Field;
  message: string;
}

export interface FeedbackContext {
  app: 'tray' | 'team';
  version: string;
  os: string;
  install: string;
  /** Where the reports go ("host" or "host:port"); null when the build names no server. */
  host?: string | null;
}

export type FeedbackKind = 'bug' | 'missing' | 'unclear' | 'idea';

/** The views of the window; a feedback report names the one it was sent from. */
export type ViewKind = 'queue' | 'detail' | 'settings' | 'create';

export interface Draft {
  kind: FeedbackKind;
  body: string;
  contact: string | null;
  screen: string;
  language: Lang;
  includeLog: boolean;
}

export interface PendingFile {
  id: number;
  name: string;
  size: number;
}

export interface Dropped {
  files: PendingFile[];
  error: string | null;
}

export interface CalendarView {
  choice: 'none' | 'days' | 'country';
  source: string | null;
  count: number;
  last: string | null;
  j6Active: boolean;
  j6Name: string | null;
  country: string | null;
  region: string | null;
  regions: string[];
  publicCount: number;
  publicStatus: 'ready' | 'unsupported' | 'pending' | null;
  icsUrl: string | null;
}

export interface CountryEntry {
  code: string;
  name: string;
}

export interface Comment {
  id: number;
  author: string;
  at: string;
  html: string;
  mine: boolean;
}

export interface AttachmentView {
  id: number;
  filename: string;
  size: number;
  contentType: string | null;
  author: string;
  createdOn: string;
  image: boolean;
}

export interface IssueDetail {
  item: Item;
  descriptionHtml: string;
  comments: Comment[];
  url: string;
  attachments: AttachmentView[];
  children: Named[];
  /** the ticket's highest journal id: what a reply handed over is later looked for above */
  lastJournal?: number;
}

export interface Subtask {
  id: number;
  subject: string;
  status: string;
  done: boolean;
  assignee: Named | null;
}

export interface Usually {
  id: number;
  count: number;
  of: number;
  mute: string;
}

export interface HandOff {
  person: Usually;
  mute: string;
  also?: unknown;
}

export interface Suggestion {
  id: number;
  name: string;
  why: string;
  usual?: Usually;
}

export interface UpdateOptions {
  statuses: Named[];
  statusId: number;
  assigneeId: number | null;
  members: Named[];
  suggested: Suggestion[];
  priorities: Named[];
  priorityId: number;
  authorId: number;
  mentions: Me[];
  tracker: string;
  usualNext: Usually | null;
  receivers: Record<string, HandOff>;
  sprints?: Named[];
  storyPoints?: number[];
  /** the highest id of the user's time entries on the ticket that day (0: none); absent when it could not be read */
  time?: { day: string; highest: number };
}

/** What `reply_landed` looks for a reply handed over before a restart by: null where the sheet knew nothing. */
export interface ReplyLook {
  note: string;
  since: string;
  journal: number | null;
  hours: number | null;
  timeEntry: number | null;
}

export interface TicketUpdate {
  statusId?: number | null;
  assigneeId?: number | null;
  priorityId?: number | null;
  authorId?: number | null;
  sprintId?: number | null;
  storyPoints?: number | null;
  dueDate?: string | null;
  estimatedHours?: number | null;
  note: string;
  hours?: number | null;
  files?: number[];
}

export interface UpdateResult {
  /** null: sent, but the ticket could not be reloaded */
  detail: IssueDetail | null;
  timeError: string | null;
  queued: boolean;
  /** the answer was lost: the outbox looks for it on the server before anything is sent again */
  checking: boolean;
  /** the change went through; its hours wait in the outbox */
  hoursWaiting?: boolean;
  /** queued: why it waits */
  wait?: WaitReason | null;
  /** the comment went through; the rest of the change was refused for this reason and is held in the outbox */
  restError?: string | null;
  /** the server took the change; what is left of it is held in the outbox so (as the waiting list's `held`) */
  restHeld?: Held | null;
}

export type WaitReason = 'connection' | 'sender' | 'earlier' | 'saving' | 'held' | 'changed';

export interface ReactionView {
  id: string;
  unicode: string;
  userId: number;
  userName: string;
  mine: boolean;
}

export interface ReactionsView {
  journalId: number;
  enabled: boolean;
  reactions: ReactionView[];
}

export interface LastEntry {
  hours: number;
  spentOn: string;
  comments: string | null;
}

export interface TrackerOption {
  id: number;
  name: string;
  fields: string[];
}

export interface ProjectOptions {
  id: number;
  name: string;
  identifier: string;
  trackers: TrackerOption[];
  members: Named[];
}

export interface NewTicketOptions {
  projects: Named[];
  project: ProjectOptions | null;
  failedProject: number | null;
}

export interface Earlier {
  since: string;
  projectId: number;
  subject: string;
}

export interface NewTicket {
  projectId: number;
  trackerId: number;
  subject: string;
  description: string | null;
  assigneeId: number | null;
  files: number[];
  check: Earlier | null;
  /** the key of the draft sent: a kept attempt of another draft never claims its ticket silently */
  draft: string | null;
}

export interface Created {
  id: number;
  found: boolean;
}

export type CreateFailureKind = 'rejected' | 'forbidden' | 'offline' | 'unsure' | 'unchecked' | 'other';

export interface CreateFailure {
  kind: CreateFailureKind;
  message: string;
  since?: string;
  /** unsure: the ticket that is probably the attempt's */
  candidate?: number;
}

export interface OutboxPart {
  field: string;
  value: string;
}

/** unsure and `unreadable`: the server would not show logged time, so it cannot be checked */
/** `kept`: the fields (as `parts` name them) the server answered without applying; `message` says the same */
export type Held = { kind: 'changed' } | { kind: 'unsure'; unreadable?: boolean } | { kind: 'refused'; message: string; kept?: string[] };

export interface OutboxView {
  id: number;
  issueId: number;
  subject: string;
  text: string;
  parts: OutboxPart[];
  hours: number | null;
  held: Held | null;
  queuedAt: string;
  /** the comment is on the server: `text` is empty and only the rest waits */
  commentSent?: boolean;
}

export type ProposalAct =
  | { kind: 'logTime'; hours: number; spentOn: string; comment: string }
  | { kind: 'estimate'; hours: number; current: number | null }
  | { kind: 'points'; points: number; current: number | null }
  | { kind: 'handOff'; assignee: string; status?: string }
  | { kind: 'comment' }
  | { kind: 'nudge'; person: string }
  | { kind: 'reminder'; at: string }
  | { kind: 'note'; text: string }
  | { kind: 'newIssue'; title: string }
  | {
      kind: 'set';
      field: 'due' | 'sprint' | 'priority' | 'parent' | 'status';
      value: string | number | null;
      label?: string;
      current: string | number | null;
      currentLabel?: string;
    };

export type Proposal = {
  id: number;
  createdAt: string;
  source: string;
  issueId: number;
  subject: string;
  why: string;
  revisedAt?: string;
} & ProposalAct;
