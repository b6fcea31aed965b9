// The command client: one typed method per native command. Views call these and never
// the transport.
import type {
  CalendarView,
  CommandName,
  CountryEntry,
  Created,
  Draft,
  FeedbackContext,
  HabitEntry,
  HabitKind,
  IssueDetail,
  Item,
  LastEntry,
  Learned,
  LearningSummary,
  Limit,
  Me,
  Named,
  NewTicket,
  NewTicketOptions,
  OutboxView,
  PendingFile,
  Pick,
  Plan,
  Preset,
  Proposal,
  ReactionView,
  ReactionsView,
  Reminder,
  ReplyLook,
  Settings,
  Skipped,
  Snapshot,
  Subtask,
  TicketUpdate,
  UpdateOptions,
  UpdateResult,
  UpdateStatus,
  Lang,
} from './contract';
import { commandArgs, recordRejections, shellCommands } from './contract';
import { post } from './native';
import { noteOffDays } from './events';
import { AnswerCache } from './cache';

// Bounds of the two caches: enough for a long session of one server, never unbounded.
export const k_image_cache_limit = 200;
export const k_options_cache_limit = 50;

// The argument keys of a command, exactly as the contract lists them.
type ArgsOf<K extends CommandName> = { [P in (typeof commandArgs)[K][number]]: unknown };
type CallArgs<K extends CommandName> = (typeof commandArgs)[K] extends readonly [] ? [] : [ArgsOf<K>];

// call<T>()(name, args): the answer's type first, then the name picks the argument keys
function call<T>() {
  return <K extends CommandName>(name: K, ...rest: CallArgs<K>): Promise<T> => send<T>(name, rest[0] ?? {});
}

function send<T>(name: CommandName, args: Record<string, unknown>): Promise<T> {
  const answer = post(name, args) as Promise<T>;
  if (!recordRejections.includes(name)) return answer;
  // these two reject with a record, sent as its JSON text
  return answer.catch((error: unknown) => {
    if (typeof error === 'string') {
      try {
        const record: unknown = JSON.parse(error);
        if (record && typeof record === 'object') return Promise.reject(record);
      } catch {
        // a plain text stays a plain text
      }
    }
    return Promise.reject(error);
  });
}

const imageCache = new AnswerCache<string, string>(k_image_cache_limit);
const optionsCache = new AnswerCache<number, UpdateOptions>(k_options_cache_limit);

/** Empties both caches: their answers belong to one server. */
export function clearCaches(): void {
  imageCache.clear();
  optionsCache.clear();
}

/** Entries held, for tests. */
export function cacheSizes(): { images: number; options: number } {
  return { images: imageCache.size, options: optionsCache.size };
}

export const bridge = {
  snapshot: () => call<Snapshot>()('get_snapshot').then(noteOffDays),
  calendar: () => call<CalendarView>()('get_calendar'),
  setCalendarChoice: (choice: 'country' | 'none' | 'days') => call<CalendarView>()('set_calendar_choice', { choice }),
  importIcs: (name: string, text: string) => call<CalendarView>()('import_ics', { name, text }),
  setCalendarCountry: (country: string, region: string | null) =>
    call<CalendarView>()('set_calendar_country', { country, region }),
  publicCountries: () => call<CountryEntry[]>()('public_countries'),
  subscribeIcs: (url: string) => call<CalendarView>()('subscribe_ics', { url }),
  openIssue: (id: number) => call<IssueDetail>()('open_issue', { id }),
  subtasks: (id: number) => call<Subtask[]>()('get_subtasks', { id }),
  lastOwnEntry: (issueId: number) => call<LastEntry | null>()('last_own_entry', { issueId }),
  findTickets: (query: string) => call<Item[]>()('find_tickets', { query }),
  upForGrabs: () => call<Item[]>()('up_for_grabs'),
  setPinned: (ids: number[]) => call<null>()('set_pinned', { ids }),
  markAllRead: () => call<null>()('mark_all_read'),
  setAccepted: (id: number, on: boolean) => call<IssueDetail>()('set_accepted', { id, on }),
  reactions: (issueId: number) => call<ReactionsView[]>()('reactions', { issueId }),
  addReaction: (journalId: number, unicode: string) => call<ReactionView>()('add_reaction', { journalId, unicode }),
  removeReaction: (id: string) => call<null>()('remove_reaction', { id }),
  openInQv: (id: number) => call<null>()('open_in_qv', { id }),
  openInTeam: (id: number) => call<null>()('open_in_team', { id }),
  openExternal: (url: string) => call<null>()('open_external', { url }),
  openMyTime: () => call<null>()('open_my_time'),
  proposals: () => call<Proposal[]>()('proposals'),
  openProposals: (id: number | null = null) => call<null>()('open_proposals', { id }),
  openAttachment: (id: number) => call<null>()('open_attachment', { id }),
  attachmentImage: (id: number, full = false) =>
    imageCache.get(id + ':' + String(full), () => call<string>()('attachment_image', { id, full })),
  attachmentFull: (id: number) => call<string>()('attachment_image', { id, full: true }),
  copyForChat: (id: number) => call<null>()('copy_for_chat', { id }),
  copyLink: (id: number) => call<null>()('copy_link', { id }),
  copyText: (text: string) => call<null>()('copy_text', { text }),
  updateOptions: (id: number) => optionsCache.get(id, () => call<UpdateOptions>()('update_options', { id })),
  forgetOptions: (id: number) => optionsCache.forget(id),
  mentionLogin: (id: number) => call<string | null>()('mention_login', { id }),
  updateTicket: (id: number, update: TicketUpdate, queue = false) => {
    const answer = call<UpdateResult>()('update_ticket', { id, update, queue });
    const forget = () => optionsCache.forget(id);
    answer.then(forget, forget);
    return answer;
  },
  // null: its hours cannot be told from others (the server does not show the user's logged time)
  replyLanded: (id: number, look: ReplyLook) => call<boolean | null>()('reply_landed', { id, ...look }),
  outbox: () => call<OutboxView[]>()('outbox'),
  // the queued time names the change itself: ids start again after the queue is cleared
  discardWaiting: (id: number, queuedAt: string) => call<null>()('discard_waiting', { id, queuedAt }),
  sendWaiting: (id: number, queuedAt: string) => call<null>()('send_waiting', { id, queuedAt }),
  setUpdating: (on: boolean) => call<null>()('set_updating', { on }),
  feedbackContext: () => call<FeedbackContext | null>()('feedback_context'),
  feedbackLog: () => call<string | null>()('feedback_log_preview'),
  feedbackSend: (draft: Draft, files: number[]) => call<string>()('feedback_send', { draft, files }),
  addPastedFile: (name: string, data: string) => call<PendingFile>()('add_pasted_file', { name, data }),
  removeFile: (id: number) => call<null>()('remove_file', { id }),
  newTicketOptions: (projectId: number | null) => call<NewTicketOptions>()('new_ticket_options', { projectId }),
  createTicket: (ticket: NewTicket) => call<Created>()('create_ticket', { ticket }),
  discardNewTicket: () => call<null>()('discard_new_ticket'),
  settings: () => call<Settings>()('get_settings'),
  saveSettings: (settings: Settings) => call<null>()('save_settings', { settings }),
  setApiKey: (url: string, key: string) => call<Me>()('set_api_key', { url, key }),
  changeServer: () => call<null>()('change_server'),
  keyHint: () => call<string | null>()('key_hint'),
  saveUiState: (state: Record<string, string>) => call<null>()('save_ui_state', { state }),
  loadUiState: () => call<Record<string, unknown>>()('load_ui_state'),
  updateStatus: () => call<UpdateStatus>()('update_status'),
  checkUpdates: () => call<null>()('check_updates'),
  projects: () => call<Named[]>()('list_projects'),
  statuses: () => call<Named[]>()('list_statuses'),
  refresh: () => call<null>()('refresh'),
  hide: () => call<null>()('hide_window'),
  widget: () => call<boolean>()('get_widget'),
  setWidget: (on: boolean) => call<null>()('set_widget', { on }),
  quit: () => call<null>()('quit_app'),
  setLanguage: (lang: Lang) => call<null>()('set_language', { lang }),
  reminders: () => call<Reminder[]>()('get_reminders'),
  reminderPresets: () => call<Preset[]>()('reminder_presets'),
  setReminder: (id: number, at: string, subject: string, project: string) =>
    call<Reminder[]>()('set_reminder', { id, at, subject, project }),
  clearReminder: (id: number) => call<Reminder[]>()('clear_reminder', { id }),
  markReminderSeen: (id: number) => call<Reminder[]>()('mark_reminder_seen', { id }),
  setTrayTooltip: (text: string) => call<null>()('set_tray_tooltip', { text }),
  plan: () => call<Plan | null>()('get_plan'),
  skipPlan: (id: number) => call<Skipped>()('skip_plan', { id }),
  unskipPlan: (id: number) => call<Plan | null>()('unskip_plan', { id }),
  stopWaiting: (id: number) => call<null>()('stop_waiting', { id }),
  resumeWaiting: (id: number) => call<null>()('resume_waiting', { id }),
  pickPlan: (id: number) => call<Plan | null>()('pick_plan', { id }),
  unpickPlan: (id: number) => call<Plan | null>()('unpick_plan', { id }),
  muteSuggestion: (key: string) => call<null>()('mute_suggestion', { key }),
  notePicks: (id: number, picks: Pick[]) => call<null>()('note_picks', { id, picks }),
  forgetSuggestion: (key: string) => call<null>()('forget_suggestion', { key }),
  habits: () => call<HabitEntry[]>()('get_habits'),
  noteHabit: (kind: HabitKind, issueId: number, extra: string | null = null) =>
    call<null>()('note_habit', { kind, issueId, extra }),
  forgetReminderTime: (time: string) => call<HabitEntry[]>()('forget_reminder_time', { time }),
  learnedSuggestions: () => call<Learned[]>()('learned_suggestions'),
  forgetLearned: () => call<HabitEntry[]>()('forget_learned'),
  planLearning: () => call<LearningSummary>()('plan_learning'),
  resetPlanLearning: () => call<LearningSummary>()('reset_plan_learning'),
  noticeLimit: () => call<Limit | null>()('notice_limit'),
  resetNoticeLimit: () => call<null>()('reset_notice_limit'),
};

/** The shell's own version command (settings shows it). */
export function shellVersion(): Promise<string> {
  return post(shellCommands.version, {}) as Promise<string>;
}
