// The names the page and the native side share: every command with how it runs
// and its argument keys, in the dispatcher's order, and the events. The page's
// own list (ui/shell/contract.ts) is checked against this one by a test, so
// the two never drift apart.
#pragma once

#include <array>
#include <initializer_list>
#include <string_view>

namespace qv_tray_lib::commands {

// At once: on the main thread, answered before the handler returns. Task: on
// the worker pool, answered when the body ends.
enum class Runs { at_once, task };

// An entry owns no text: its name and keys are views of string literals, which live as long as the
// program. The list behind `keys` is not copied with the struct either; for the entries of
// k_signatures it lives as long as that array. A Signature built from braces inside a function
// must not be handed out of it, because its key list ends with that scope.
struct Signature {
  // Has to equal the name of the command's row in commands.cpp byte for byte, as the dispatcher
  // compares names exactly, with no folding of case.
  std::string_view name;
  // Work that may wait for the network or a slow disk belongs to `task`, since an at-once body
  // holds up the main thread until it returns. An at-once command can still be answered later:
  // while the dispatcher's lane is busy, one such as get_habits is queued behind the jobs already
  // there.
  Runs runs;
  // Only the keys and their order are given, not their types or whether one may be left out; the
  // dispatcher's argument arrays hold that. For example set_calendar_country lists "country" and
  // "region" alike, though "region" is optional there. The order is that of the positions the
  // bodies read: in reply_landed "id" is 0 and "timeEntry" is 5.
  std::initializer_list<std::string_view> keys;  // the arguments' JSON keys, in order
};

// Every command of the window, including those whose bodies are not built yet.
inline const Signature k_signatures[] = {
    {"subscribe_ics", Runs::task, {"url"}},
    {"public_countries", Runs::task, {}},
    {"set_calendar_country", Runs::task, {"country", "region"}},
    {"import_ics", Runs::task, {"name", "text"}},
    {"set_calendar_choice", Runs::task, {"choice"}},
    {"get_calendar", Runs::at_once, {}},
    {"remove_reaction", Runs::task, {"id"}},
    {"add_reaction", Runs::task, {"journalId", "unicode"}},
    {"reactions", Runs::task, {"issueId"}},
    {"reset_notice_limit", Runs::task, {}},
    {"notice_limit", Runs::at_once, {}},
    {"reset_plan_learning", Runs::task, {}},
    {"note_picks", Runs::task, {"id", "picks"}},
    {"plan_learning", Runs::at_once, {}},
    {"forget_learned", Runs::task, {}},
    {"learned_suggestions", Runs::task, {}},
    {"forget_reminder_time", Runs::task, {"time"}},
    {"note_habit", Runs::task, {"kind", "issueId", "extra"}},
    {"get_habits", Runs::at_once, {}},
    {"muted_suggestions", Runs::at_once, {}},
    {"forget_suggestion", Runs::task, {"key"}},
    {"mute_suggestion", Runs::task, {"key"}},
    {"resume_waiting", Runs::task, {"id"}},
    {"stop_waiting", Runs::task, {"id"}},
    {"unskip_plan", Runs::task, {"id"}},
    {"unpick_plan", Runs::task, {"id"}},
    {"pick_plan", Runs::task, {"id"}},
    {"skip_plan", Runs::task, {"id"}},
    {"get_plan", Runs::task, {}},
    {"set_tray_tooltip", Runs::at_once, {"text"}},
    {"mark_reminder_seen", Runs::task, {"id"}},
    {"clear_reminder", Runs::task, {"id"}},
    {"set_reminder", Runs::task, {"id", "at", "subject", "project"}},
    {"reminder_presets", Runs::task, {}},
    {"get_reminders", Runs::task, {}},
    {"set_language", Runs::task, {"lang"}},
    {"quit_app", Runs::at_once, {}},
    {"set_widget", Runs::task, {"on"}},
    {"get_widget", Runs::at_once, {}},
    {"hide_window", Runs::at_once, {}},
    {"refresh", Runs::task, {}},
    {"last_own_entry", Runs::task, {"issueId"}},
    {"list_statuses", Runs::task, {}},
    {"list_projects", Runs::task, {}},
    {"check_updates", Runs::at_once, {}},
    {"update_status", Runs::at_once, {}},
    {"key_hint", Runs::task, {}},
    {"load_ui_state", Runs::at_once, {}},
    {"save_ui_state", Runs::at_once, {"state"}},
    {"change_server", Runs::task, {}},
    {"set_api_key", Runs::task, {"url", "key"}},
    {"save_settings", Runs::task, {"settings"}},
    {"get_settings", Runs::task, {}},
    {"create_ticket", Runs::task, {"ticket"}},
    {"new_ticket_options", Runs::task, {"projectId"}},
    {"discard_new_ticket", Runs::task, {}},
    {"send_waiting", Runs::task, {"id", "queuedAt"}},
    {"discard_waiting", Runs::task, {"id", "queuedAt"}},
    {"outbox", Runs::task, {}},
    {"feedback_send", Runs::task, {"draft", "files"}},
    {"feedback_log_preview", Runs::task, {}},
    {"feedback_context", Runs::at_once, {}},
    {"remove_file", Runs::at_once, {"id"}},
    {"add_pasted_file", Runs::task, {"name", "data"}},
    {"set_updating", Runs::at_once, {"on"}},
    {"update_ticket", Runs::task, {"id", "update", "queue"}},
    {"reply_landed", Runs::task, {"id", "note", "since", "journal", "hours", "timeEntry"}},
    {"mention_login", Runs::task, {"id"}},
    {"update_options", Runs::task, {"id"}},
    {"copy_text", Runs::at_once, {"text"}},
    {"copy_link", Runs::task, {"id"}},
    {"copy_for_chat", Runs::task, {"id"}},
    {"open_attachment", Runs::task, {"id"}},
    {"attachment_image", Runs::task, {"id", "full"}},
    {"open_proposals", Runs::task, {"id"}},
    {"proposals", Runs::task, {}},
    {"open_my_time", Runs::task, {}},
    {"open_external", Runs::task, {"url"}},
    {"open_in_team", Runs::task, {"id"}},
    {"open_in_qv", Runs::task, {"id"}},
    {"set_accepted", Runs::task, {"id", "on"}},
    {"mark_all_read", Runs::task, {}},
    {"mark_read", Runs::task, {"id"}},
    {"set_pinned", Runs::task, {"ids"}},
    {"up_for_grabs", Runs::task, {}},
    {"find_tickets", Runs::task, {"query"}},
    {"get_subtasks", Runs::task, {"id"}},
    {"open_issue", Runs::task, {"id"}},
    {"get_snapshot", Runs::task, {}},
};

// The size is written out and has to follow the list: an eleventh name without changing the 10
// does not compile, while removing one name would leave an empty view at the end that still counts
// as an event. The dispatcher's desk mode sends "widget" with a boolean, so renaming that event
// here means changing the sender too.
inline constexpr std::array<std::string_view, 10> k_events = {
    "snapshot",       "reminders", "update",        "outbox-changed", "popover-shown",
    "popover-hidden", "widget",    "files-dropped", "drop-hover",     "create-checking",
};

}  // namespace qv_tray_lib::commands
