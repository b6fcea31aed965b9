/*
 * Turns a command name and JSON arguments from the page into one answer. handler() gives the shell
 * a callback that leaves unknown names to it; dispatch() finds the row in k_rows, checks each
 * declared argument, then runs the body at once or hands it on as a job. The bodies unpack Args by
 * position and mostly pass the work to a module, relying on check() having accepted the values.
 * Commands named by in_lane() share one Lane, whose jobs run one after another. The callback and
 * the jobs hold the Context by reference, so it must outlive them.
 */
#include "commands/commands.hpp"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <optional>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/lang.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "commands/attachment_commands.hpp"
#include "commands/calendar_commands.hpp"
#include "commands/feedback_commands.hpp"
#include "commands/form_commands.hpp"
#include "commands/learning_commands.hpp"
#include "commands/mark_commands.hpp"
#include "commands/outbox_commands.hpp"
#include "commands/plan_commands.hpp"
#include "commands/reaction_commands.hpp"
#include "commands/reminder_commands.hpp"
#include "commands/ticket_commands.hpp"
#include "commands/update_commands.hpp"
#include "loops/update_loop.hpp"
#include "shell/autostart.hpp"
#include "state/create_options.hpp"
#include "state/open_commands.hpp"
#include "state/proposal_commands.hpp"
#include "state/server_commands.hpp"
#include "state/ui_lang.hpp"
#include "ticket/markdown.hpp"
#include "ticket/ticket_create.hpp"
#include "ticket/ticket_update.hpp"

namespace qv_tray_lib::commands {

namespace {

// The names are 6 to 20 bytes long; anything else is no command.
constexpr std::size_t k_shortest = 6;
// Both bounds are inclusive: "outbox" has 6 bytes, "set_calendar_country" and
// "feedback_log_preview" have 20. A new command with a shorter or longer name has to move them, or
// find() never gets as far as its row.
constexpr std::size_t k_longest = 20;

// Tries the read that the body will do later and keeps only the error. Bodies such as
// save_settings and note_picks dereference their own read without testing it, so each type here
// has to go through the same reader as the body. A looser check would let a body dereference a
// result that holds no value.
std::expected<void, json::Error> check(Type type, const json::Value& v) {
  auto only = [](auto r) -> std::expected<void, json::Error> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  switch (type) {
    case Type::text: return only(json::decode<std::string>(v));
    case Type::u64: return only(json::decode<std::uint64_t>(v));
    case Type::boolean: return only(json::decode<bool>(v));
    case Type::number: return only(json::decode<double>(v));
    // Only the outer shape is checked: any object passes, whatever its members, while an array or
    // a string is refused.
    case Type::object:
      if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
      return {};
    case Type::lang: return only(qv_core::lang::read_lang(v));
    case Type::settings: return only(store::Settings::from_json(v));
    case Type::draft: return only(qv_core::feedback::Draft::from_json(v));
    case Type::ids: return only(json::decode<std::vector<std::uint64_t>>(v));
    case Type::picks: return only(json::decode<std::vector<Pick>>(v));
    case Type::habit_kind: return only(qv_core::habits::read_kind(v));
    case Type::ticket_update: return only(options::TicketUpdate::from_json(v));
    case Type::new_ticket: return only(create::NewTicket::from_json(v));
  }
  // Reached only by a type with no case above, which is then accepted unchecked, so a new Type
  // needs its case here.
  return {};
}

// A body that throws broke an invariant; the page still gets its one answer.
Result run(Body body, Context& ctx, const Args& args, std::string_view name) {
  // Covers both ways a body is run, on the calling thread and in a job. The exception's text
  // becomes the command's rejection, and the log line adds which command it was.
  try {
    return body(ctx, args);
  } catch (const std::exception& e) {
    qv_core::log::get("qv_tray_lib::commands")->error("command {} failed: {}", name, e.what());
    return std::unexpected(std::string(e.what()));
  }
}

// Made anew for each command. The snapshot callback refers to the application's handle, so the
// result is for use within the command and not for keeping.
commands::CalendarApp calendar_app(Context& ctx) {
  app::Handle& app = ctx.app;
  CalendarApp c{app.state.shared_dir, {}, [&app] { app::emit_snapshot(app); }};
  if (!app.holidays_service.empty()) c.holidays_service = app.holidays_service;
  return c;
}

// The success answer of commands that have nothing to tell. It resolves the page's call, unlike an
// error, which rejects it.
const json::Value k_null = nullptr;

// Whether every string and key in `v` is well-formed UTF-8.
bool valid_text(const json::Value& v) {
  // Goes down through arrays and objects and stops at the first bad text. In {"a": ["x", bad]} the
  // object leads to the array, and the array to the string that fails. Numbers, booleans and null
  // hold no text and pass.
  if (v.is_string()) return qv_core::text::valid_utf8(v.get_ref<const std::string&>());
  if (v.is_array()) return std::ranges::all_of(v, [](const json::Value& item) { return valid_text(item); });
  if (v.is_object()) {
    for (const auto& [key, value] : v.items())
      if (!qv_core::text::valid_utf8(key) || !valid_text(value)) return false;
  }
  return true;
}

// Text that is not UTF-8 would be written into shared files that the JSON
// reader then refuses, here and in the companion: the command is refused
// before it writes anything. `args` are the checked arguments' places and keys.
std::optional<std::string> refused_text(const Args& a,
                                        std::initializer_list<std::pair<std::size_t, std::string_view>> args) {
  // Reports the first bad argument in the order listed. The index picks the value and the key only
  // names it in the message, so the two must match the command's argument array. An optional
  // argument left out is null here and passes.
  for (const auto& [i, key] : args) {
    if (valid_text(a.at(i))) continue;
    return fmt::format(fmt::runtime(lang::pick("“{}” is not valid UTF-8 text", "„{}” nie jest poprawnym tekstem UTF-8")), key);
  }
  return std::nullopt;
}

// ---- Bodies --------------------------------------------------------------------

Result subscribe_ics(Context& c, const Args& a) { return commands::subscribe_ics(calendar_app(c), a.text(0)); }
// A body and the module function it calls share one name. The commands:: prefix reaches the
// module's, because qualified lookup prefers what is declared directly in the namespace to what
// the unnamed namespace inside it holds.
Result public_countries(Context& c, const Args&) { return commands::public_countries(calendar_app(c)); }
Result set_calendar_country(Context& c, const Args& a) {
  return commands::set_calendar_country(calendar_app(c), a.text(0), a.optional_text(1));
}
Result import_ics(Context& c, const Args& a) {
  // Refused before the import begins, so a bad label or bad calendar text changes nothing in the
  // store.
  if (auto bad = refused_text(a, {{0, "name"}, {1, "text"}})) return std::unexpected(std::move(*bad));
  return commands::import_ics(calendar_app(c), a.text(0), a.text(1));
}
Result set_calendar_choice(Context& c, const Args& a) { return commands::set_calendar_choice(calendar_app(c), a.text(0)); }
Result get_calendar(Context& c, const Args&) { return commands::get_calendar(calendar_app(c)); }

Result remove_reaction(Context& c, const Args& a) { return commands::remove_reaction(c.app, a.text(0)); }
Result add_reaction(Context& c, const Args& a) { return commands::add_reaction(c.app, a.u64(0), a.text(1)); }
Result reactions(Context& c, const Args& a) { return commands::reactions(c.app, a.u64(0)); }

Result reset_notice_limit(Context& c, const Args&) { return commands::reset_notice_limit(c.app.state); }
Result notice_limit(Context& c, const Args&) { return commands::notice_limit(c.app.state, clock_now()); }
Result reset_plan_learning(Context& c, const Args&) { return commands::reset_plan_learning(c.app.state, clock_now()); }
Result note_picks(Context& c, const Args& a) {
  // Decoded a second time, as Args keeps the plain JSON. check() has already decoded the same
  // value as Type::picks, so the result can be dereferenced untested.
  return commands::note_picks(c.app.state, a.u64(0), *json::decode<std::vector<Pick>>(a.at(1)), local_now());
}
Result plan_learning(Context& c, const Args&) { return commands::plan_learning(c.app.state, clock_now()); }
Result forget_learned(Context& c, const Args&) { return commands::forget_learned(c.app.state); }
Result learned_suggestions(Context& c, const Args&) { return commands::learned_suggestions(c.app.state, clock_now()); }
Result note_habit(Context& c, const Args& a) {
  // Only "extra" is free text here: the kind went through read_kind and the ticket is a number.
  if (auto bad = refused_text(a, {{2, "extra"}})) return std::unexpected(std::move(*bad));
  return commands::note_habit(c.app.state, *qv_core::habits::read_kind(a.at(0)), a.u64(1), a.optional_text(2), local_now());
}
Result get_habits(Context& c, const Args&) { return commands::get_habits(c.app.state); }
Result muted_suggestions(Context& c, const Args&) { return commands::muted_suggestions(c.app.state, clock_now()); }
Result forget_suggestion(Context& c, const Args& a) { return commands::forget_suggestion(c.app.state, a.text(0)); }
Result mute_suggestion(Context& c, const Args& a) {
  if (auto bad = refused_text(a, {{0, "key"}})) return std::unexpected(std::move(*bad));
  return commands::mute_suggestion(c.app.state, a.text(0), clock_now());
}

Result set_tray_tooltip(Context& c, const Args& a) {
  // The desktop's hooks may be unset. The command then does nothing and still answers null, and
  // quit_app and hide_window keep the same rule.
  if (c.desktop.set_tray_tooltip) c.desktop.set_tray_tooltip(a.text(0));
  return k_null;
}

Result set_language(Context& c, const Args& a) {
  app::Handle& app = c.app;
  const auto chosen = *qv_core::lang::read_lang(a.at(0));
  // Both follow-ups of a language change, the tray menu's rebuild and a new snapshot, are handed
  // over as callbacks; this body calls neither itself.
  return lang::set_language(chosen, {c.desktop.rebuild_tray_menu, [&app] { app::emit_snapshot(app); }});
}

Result quit_app(Context& c, const Args&) {
  if (c.desktop.quit) c.desktop.quit();
  return k_null;
}

// Desk mode through the window; the page hears of it once the spot is saved.
void desk_mode(Context& c, bool on) {
  // The order of the tests matters: the window is switched only when its hook is set, and the
  // event follows only when the hook answered true. After a false the page hears nothing.
  if (c.desktop.set_widget && c.desktop.set_widget(on) && c.app.emit) c.app.emit("widget", on);
}

Result set_widget(Context& c, const Args& a) {
  // Answers null whatever became of the switch. The page learns of a completed one from the
  // "widget" event, not from this answer.
  desk_mode(c, a.boolean(0));
  return k_null;
}

Result get_widget(Context& c, const Args&) { return json::Value(c.app.state.widget_mode.load()); }

Result hide_window(Context& c, const Args&) {
  if (c.desktop.hide_window) c.desktop.hide_window();
  return k_null;
}

Result refresh(Context& c, const Args&) {
  // Only wakes the sync and does not wait for it, so the null answer does not mean that fresh
  // tickets have arrived.
  c.app.state.sync_wake.wake();
  return k_null;
}

Result last_own_entry(Context& c, const Args& a) { return commands::last_own_entry(c.app, a.u64(0)); }
Result list_statuses(Context& c, const Args&) { return commands::list_statuses(c.app); }
Result list_projects(Context& c, const Args&) { return commands::list_projects(c.app); }

Result key_hint(Context&, const Args&) { return commands::key_hint(); }

Result load_ui_state(Context& c, const Args&) { return store::load_ui_state(c.app.state.shared_dir); }

Result save_ui_state(Context& c, const Args& a) {
  // Looks at the whole state, nested keys included, before save_ui_state touches the stored one.
  if (auto bad = refused_text(a, {{0, "state"}})) return std::unexpected(std::move(*bad));
  if (auto saved = store::save_ui_state(c.app.state.shared_dir, a.at(0)); !saved) return std::unexpected(saved.error().text());
  return k_null;
}

Result change_server(Context& c, const Args&) { return commands::change_server(c.app); }

Result set_api_key(Context& c, const Args& a) {
  // Read before the key is set, because setting it can clear the flag. Only a change from true to
  // false moves the window: with true before and true after, or false before, nothing more is
  // done. A failed call returns before the comparison.
  const bool desk = c.app.state.widget_mode;
  auto me = commands::set_api_key(c.app, a.text(0), a.text(1));
  // the page reads this command's rejection as the record's JSON text
  if (!me) return std::unexpected(json::dump(me.error().to_json()));
  // another user's key took the desk spot away: the window follows
  if (desk && !c.app.state.widget_mode) desk_mode(c, false);
  return std::move(*me);
}

Result save_settings(Context& c, const Args& a) {
  std::function<void(bool)> apply = c.desktop.apply_autostart;
  // Without a hook from the desktop the application's own autostart function is used, so the save
  // is always given something to call.
  if (!apply) apply = [](bool on) { app::apply_autostart(on); };
  // Saves are pool tasks outside the lane, so two of them can overlap or end in the other order.
  // The call number grows with each dispatch and goes along with the shared settings_applied,
  // which gives the save the order in which the page asked.
  if (auto saved = commands::save_settings(c.app, *store::Settings::from_json(a.at(0)), a.call(), c.settings_applied, apply);
      !saved)
    return std::unexpected(std::move(saved.error()));
  return k_null;
}

Result get_settings(Context& c, const Args&) { return commands::get_settings(c.app); }

Result create_ticket(Context& c, const Args& a) {
  // check() has read the same value as Type::new_ticket, so from_json has a result to dereference
  // here.
  auto created = commands::create_ticket(c.app, *create::NewTicket::from_json(a.at(0)));
  // the page reads this command's rejection as the failure record's JSON text
  if (!created) return std::unexpected(json::dump(created.error().to_json()));
  return created->to_json();
}
Result discard_new_ticket(Context& c, const Args&) {
  commands::discard_new_ticket(c.app);
  return k_null;
}
Result new_ticket_options(Context& c, const Args& a) {
  // A missing or null "projectId" arrives as no value, which is not the same as project 0.
  return commands::new_ticket_options(c.app, a.optional_u64(0));
}

Result set_updating(Context& c, const Args& a) {
  // Turning it off lowers the flag first and then empties the waiting files under their lock,
  // which is held to the end of that statement. Turning it on leaves the files alone.
  c.app.state.updating = a.boolean(0);
  // no form open: nothing can send the waiting files any more
  if (!a.boolean(0)) c.app.state.pending_files.lock()->clear();
  return k_null;
}

Result check_updates(Context& c, const Args&) { return app::check_updates(c.app.state); }
Result update_status(Context& c, const Args&) { return app::update_status(c.app.state); }

Result feedback_send(Context& c, const Args& a) {
  return commands::feedback_send(c.app.state, app::release_settings(), *qv_core::feedback::Draft::from_json(a.at(0)),
                                 *json::decode<std::vector<std::uint64_t>>(a.at(1)), commands::key_in_use(c.app));
}
Result feedback_log_preview(Context& c, const Args&) {
  return commands::feedback_log_preview(c.app.state, app::release_settings(), commands::key_in_use(c.app));
}
Result feedback_context(Context& c, const Args&) { return commands::feedback_context(c.app.state, app::release_settings()); }
Result remove_file(Context& c, const Args& a) { return commands::remove_file(c.app.state, a.u64(0)); }
Result add_pasted_file(Context& c, const Args& a) {
  // A reference into the arguments, which saves copying what may be a large paste. It stays valid
  // because Args outlives the call, and the string type was settled by check().
  const auto& data = a.at(1).get_ref<const std::string&>();
  return commands::add_pasted_file(c.app.state, a.text(0), data);
}

Result resume_waiting(Context& c, const Args& a) { return commands::resume_waiting(c.app, a.u64(0)); }
Result stop_waiting(Context& c, const Args& a) { return commands::stop_waiting(c.app, a.u64(0)); }
Result send_waiting(Context& c, const Args& a) { return commands::send_waiting(c.app, a.u64(0), a.optional_text(1)); }
Result discard_waiting(Context& c, const Args& a) {
  return commands::discard_waiting(c.app, a.u64(0), a.optional_text(1));
}
Result outbox(Context& c, const Args&) { return commands::outbox(c.app); }

Result unskip_plan(Context& c, const Args& a) { return commands::unskip_plan(c.app, a.u64(0), clock_now()); }
Result unpick_plan(Context& c, const Args& a) { return commands::unpick_plan(c.app, a.u64(0), clock_now()); }
Result pick_plan(Context& c, const Args& a) { return commands::pick_plan(c.app, a.u64(0), clock_now()); }
Result skip_plan(Context& c, const Args& a) { return commands::skip_plan(c.app, a.u64(0), clock_now()); }
Result get_plan(Context& c, const Args&) { return commands::get_plan(c.app, clock_now()); }

// The clipboard is lent as a plain pointer for the call while ctx.desktop keeps it; the opener is
// passed the same way by the commands below.
Result copy_text(Context& c, const Args& a) { return commands::copy_text(c.desktop.clipboard.get(), a.text(0)); }
Result copy_link(Context& c, const Args& a) { return commands::copy_link(c.app, c.desktop.clipboard.get(), a.u64(0)); }
Result copy_for_chat(Context& c, const Args& a) {
  return commands::copy_for_chat(c.app, c.desktop.clipboard.get(), a.u64(0));
}
Result open_attachment(Context& c, const Args& a) {
  return commands::open_attachment(c.app, c.desktop.opener.get(), a.u64(0));
}
Result attachment_image(Context& c, const Args& a) { return commands::attachment_image(c.app, a.u64(0), a.boolean(1)); }
Result open_proposals(Context& c, const Args& a) {
  return commands::open_proposals(c.desktop.opener.get(), a.optional_u64(0));
}
Result proposals(Context& c, const Args&) { return commands::proposals(c.app.state.shared_dir); }
Result open_my_time(Context& c, const Args&) { return commands::open_my_time(c.app, c.desktop.opener.get()); }
Result open_external(Context& c, const Args& a) { return commands::open_external(c.desktop.opener.get(), a.text(0)); }
Result open_in_team(Context& c, const Args& a) { return commands::open_in_team(c.desktop.opener.get(), a.u64(0)); }
Result open_in_qv(Context& c, const Args& a) { return commands::open_in_qv(c.app, c.desktop.opener.get(), a.u64(0)); }

Result update_ticket(Context& c, const Args& a) {
  // A left-out "queue" is stored as null, so the null test has to come before the boolean is read.
  // Missing, null and false all mean no queueing; only true asks for it.
  const bool queue = !a.at(2).is_null() && a.boolean(2);
  return commands::update_ticket(c.app, a.u64(0), *options::TicketUpdate::from_json(a.at(1)), queue);
}
Result reply_landed(Context& c, const Args& a) {
  // check() only made sure that this is text, so the time format is tested here and a bad one is
  // refused before the module is called. The message carries a clipped copy, which keeps a long
  // input from coming back whole.
  const auto since = qv_core::dates::parse_rfc3339(a.text(2));
  if (!since) return std::unexpected(fmt::format("not a time: {}", qv_core::text::clipped(a.text(2))));
  // The braces fill the optional parts by position: journal from 3, hours from 4, time entry from
  // 5. Each may be absent without the others.
  return commands::reply_landed(c.app, a.u64(0), a.text(1), since->instant,
                                {a.optional_u64(3), a.optional_number(4), a.optional_u64(5)});
}
Result mention_login(Context& c, const Args& a) { return commands::mention_login(c.app, a.u64(0)); }
Result update_options(Context& c, const Args& a) { return commands::update_options(c.app, a.u64(0)); }

Result set_accepted(Context& c, const Args& a) {
  return commands::set_accepted(c.app, a.u64(0), a.boolean(1) ? commands::Noted::yes : commands::Noted::no);
}
Result mark_all_read(Context& c, const Args&) { return commands::mark_all_read(c.app); }
Result mark_read(Context& c, const Args& a) { return commands::mark_read(c.app, a.u64(0)); }
Result set_pinned(Context& c, const Args& a) {
  return commands::set_pinned(c.app, *json::decode<std::vector<std::uint64_t>>(a.at(0)));
}
Result up_for_grabs(Context& c, const Args&) { return commands::up_for_grabs(c.app); }
Result find_tickets(Context& c, const Args& a) { return commands::find_tickets(c.app, a.text(0)); }
Result get_subtasks(Context& c, const Args& a) { return commands::get_subtasks(c.app, a.u64(0)); }
Result open_issue(Context& c, const Args& a) { return commands::open_issue(c.app, a.u64(0)); }

Result forget_reminder_time(Context& c, const Args& a) { return commands::forget_reminder_time(c.app.state, a.text(0)); }
Result mark_reminder_seen(Context& c, const Args& a) { return commands::mark_reminder_seen(c.app, a.u64(0)); }
Result clear_reminder(Context& c, const Args& a) { return commands::clear_reminder(c.app, a.u64(0)); }
Result set_reminder(Context& c, const Args& a) {
  // Position 0 is the numeric id and needs no text test; the three texts are tested together
  // before anything is stored.
  if (auto bad = refused_text(a, {{1, "at"}, {2, "subject"}, {3, "project"}})) return std::unexpected(std::move(*bad));
  return commands::set_reminder(c.app, a.u64(0), a.text(1), a.text(2), a.text(3));
}
Result reminder_presets(Context& c, const Args&) { return commands::reminder_presets(c.app.state); }
Result get_reminders(Context& c, const Args&) { return commands::get_reminders(c.app); }

Result get_snapshot(Context& c, const Args&) { return app::get_snapshot(c.app); }

// ---- Arguments -----------------------------------------------------------------

constexpr Arg k_url[] = {{"url", Type::text}};
// The third field, when true, lets an argument be missing or null; without it a missing key is an
// error. The place in the array is the index the body reads, so "region" is optional_text(1).
// Reordering an array means changing the bodies that use it.
constexpr Arg k_country[] = {{"country", Type::text}, {"region", Type::text, true}};
constexpr Arg k_name_text[] = {{"name", Type::text}, {"text", Type::text}};
constexpr Arg k_choice[] = {{"choice", Type::text}};
constexpr Arg k_text[] = {{"text", Type::text}};
constexpr Arg k_lang[] = {{"lang", Type::lang}};
constexpr Arg k_on[] = {{"on", Type::boolean}};
constexpr Arg k_state[] = {{"state", Type::object}};
constexpr Arg k_url_key[] = {{"url", Type::text}, {"key", Type::text}};
constexpr Arg k_settings[] = {{"settings", Type::settings}};
constexpr Arg k_draft_files[] = {{"draft", Type::draft}, {"files", Type::ids}};
constexpr Arg k_id[] = {{"id", Type::u64}};
constexpr Arg k_waiting[] = {{"id", Type::u64}, {"queuedAt", Type::text, true}};
constexpr Arg k_name_data[] = {{"name", Type::text}, {"data", Type::text}};
constexpr Arg k_id_picks[] = {{"id", Type::u64}, {"picks", Type::picks}};
constexpr Arg k_habit[] = {{"kind", Type::habit_kind}, {"issueId", Type::u64}, {"extra", Type::text, true}};
constexpr Arg k_key[] = {{"key", Type::text}};
constexpr Arg k_issue_id[] = {{"issueId", Type::u64}};
// "update" is read in full by TicketUpdate's own reader before the body runs, so a malformed
// update never reaches the ticket module.
constexpr Arg k_update[] = {{"id", Type::u64}, {"update", Type::ticket_update}, {"queue", Type::boolean, true}};
constexpr Arg k_reply[] = {{"id", Type::u64},
                           {"note", Type::text},
                           {"since", Type::text},
                           {"journal", Type::u64, true},
                           {"hours", Type::number, true},
                           {"timeEntry", Type::u64, true}};
// The same key as in k_id, but it may be left out: open_proposals can be called without a ticket.
constexpr Arg k_maybe_id[] = {{"id", Type::u64, true}};
constexpr Arg k_id_full[] = {{"id", Type::u64}, {"full", Type::boolean}};
constexpr Arg k_ticket[] = {{"ticket", Type::new_ticket}};
constexpr Arg k_project_id[] = {{"projectId", Type::u64, true}};
constexpr Arg k_id_on[] = {{"id", Type::u64}, {"on", Type::boolean}};
constexpr Arg k_ids[] = {{"ids", Type::ids}};
constexpr Arg k_query[] = {{"query", Type::text}};
// A reaction's id is text, so remove_reaction cannot share k_id, whose "id" has to be a number.
constexpr Arg k_reaction[] = {{"id", Type::text}};
constexpr Arg k_journal_unicode[] = {{"journalId", Type::u64}, {"unicode", Type::text}};

constexpr Arg k_time[] = {{"time", Type::text}};
constexpr Arg k_set_reminder[] = {{"id", Type::u64}, {"at", Type::text}, {"subject", Type::text}, {"project", Type::text}};

using enum Runs;

// In the dispatcher's order (the shared names' order). The commands of the
// ticket view and update, creation and reactions, the outbox, the day plan,
// reminders and proposals join with their bodies.
const Row k_rows[] = {
    {"subscribe_ics", task, k_url, subscribe_ics},
    {"public_countries", task, {}, public_countries},
    {"set_calendar_country", task, k_country, set_calendar_country},
    {"import_ics", task, k_name_text, import_ics},
    {"set_calendar_choice", task, k_choice, set_calendar_choice},
    {"get_calendar", at_once, {}, get_calendar},
    {"remove_reaction", task, k_reaction, remove_reaction},
    {"add_reaction", task, k_journal_unicode, add_reaction},
    {"reactions", task, k_issue_id, reactions},
    {"reset_notice_limit", task, {}, reset_notice_limit},
    {"notice_limit", at_once, {}, notice_limit},
    {"reset_plan_learning", task, {}, reset_plan_learning},
    {"note_picks", task, k_id_picks, note_picks},
    {"plan_learning", at_once, {}, plan_learning},
    {"forget_learned", task, {}, forget_learned},
    {"learned_suggestions", task, {}, learned_suggestions},
    {"forget_reminder_time", task, k_time, forget_reminder_time},
    {"note_habit", task, k_habit, note_habit},
    {"get_habits", at_once, {}, get_habits},
    {"muted_suggestions", at_once, {}, muted_suggestions},
    {"forget_suggestion", task, k_key, forget_suggestion},
    {"mute_suggestion", task, k_key, mute_suggestion},
    {"resume_waiting", task, k_id, resume_waiting},
    {"stop_waiting", task, k_id, stop_waiting},
    {"unskip_plan", task, k_id, unskip_plan},
    {"unpick_plan", task, k_id, unpick_plan},
    {"pick_plan", task, k_id, pick_plan},
    {"skip_plan", task, k_id, skip_plan},
    {"get_plan", task, {}, get_plan},
    {"set_tray_tooltip", at_once, k_text, set_tray_tooltip},
    {"mark_reminder_seen", task, k_id, mark_reminder_seen},
    {"clear_reminder", task, k_id, clear_reminder},
    {"set_reminder", task, k_set_reminder, set_reminder},
    {"reminder_presets", task, {}, reminder_presets},
    {"get_reminders", task, {}, get_reminders},
    {"set_language", task, k_lang, set_language},
    {"quit_app", at_once, {}, quit_app},
    {"set_widget", task, k_on, set_widget},
    {"get_widget", at_once, {}, get_widget},
    {"hide_window", at_once, {}, hide_window},
    {"refresh", task, {}, refresh},
    {"last_own_entry", task, k_issue_id, last_own_entry},
    {"list_statuses", task, {}, list_statuses},
    {"list_projects", task, {}, list_projects},
    {"check_updates", at_once, {}, check_updates},
    {"update_status", at_once, {}, update_status},
    {"key_hint", task, {}, key_hint},
    {"load_ui_state", at_once, {}, load_ui_state},
    {"save_ui_state", at_once, k_state, save_ui_state},
    {"change_server", task, {}, change_server},
    {"set_api_key", task, k_url_key, set_api_key},
    {"save_settings", task, k_settings, save_settings},
    {"get_settings", task, {}, get_settings},
    {"create_ticket", task, k_ticket, create_ticket},
    {"new_ticket_options", task, k_project_id, new_ticket_options},
    {"discard_new_ticket", task, {}, discard_new_ticket},
    {"send_waiting", task, k_waiting, send_waiting},
    {"discard_waiting", task, k_waiting, discard_waiting},
    {"outbox", task, {}, outbox},
    {"feedback_send", task, k_draft_files, feedback_send},
    {"feedback_log_preview", task, {}, feedback_log_preview},  // reads the keyring for the key to leave out
    {"feedback_context", at_once, {}, feedback_context},
    {"remove_file", at_once, k_id, remove_file},
    {"add_pasted_file", task, k_name_data, add_pasted_file},
    {"set_updating", at_once, k_on, set_updating},
    {"update_ticket", task, k_update, update_ticket},
    {"reply_landed", task, k_reply, reply_landed},
    {"mention_login", task, k_id, mention_login},
    {"update_options", task, k_id, update_options},
    {"copy_text", at_once, k_text, copy_text},
    {"copy_link", task, k_id, copy_link},
    {"copy_for_chat", task, k_id, copy_for_chat},
    {"open_attachment", task, k_id, open_attachment},
    {"attachment_image", task, k_id_full, attachment_image},
    {"open_proposals", task, k_maybe_id, open_proposals},
    {"proposals", task, {}, proposals},
    {"open_my_time", task, {}, open_my_time},
    {"open_external", task, k_url, open_external},
    {"open_in_team", task, k_id, open_in_team},
    {"open_in_qv", task, k_id, open_in_qv},
    {"set_accepted", task, k_id_on, set_accepted},
    {"mark_all_read", task, {}, mark_all_read},
    {"mark_read", task, k_id, mark_read},
    {"set_pinned", task, k_ids, set_pinned},
    {"up_for_grabs", task, {}, up_for_grabs},
    {"find_tickets", task, k_query, find_tickets},
    {"get_subtasks", task, k_id, get_subtasks},
    {"open_issue", task, k_id, open_issue},
    {"get_snapshot", task, {}, get_snapshot},
};

}  // namespace

std::optional<std::string> Args::optional_text(std::size_t i) const {
  // dispatch() stores null both for a missing optional argument and for one given as null, so this
  // one test covers the two. An empty string is not null and comes back as a value.
  if (at(i).is_null()) return std::nullopt;
  return at(i).get<std::string>();
}

std::optional<std::uint64_t> Args::optional_u64(std::size_t i) const {
  // Null has to be sorted out first, since u64() is for an argument that holds a number. An id of
  // 0 counts as present.
  if (at(i).is_null()) return std::nullopt;
  return u64(i);
}

std::optional<double> Args::optional_number(std::size_t i) const {
  // Keeps "not given" apart from zero: null gives no value, while 0 gives 0.0.
  if (at(i).is_null()) return std::nullopt;
  return at(i).get<double>();
}

// A view of the static array, valid for as long as the program runs. dispatch() and find() take
// the rows as a parameter and so work on another table too.
std::span<const Row> table() { return k_rows; }

const Row* find(std::span<const Row> rows, std::string_view name) {
  // Turns away the empty name and any other impossible length before the scan.
  if (name.size() < k_shortest || name.size() > k_longest) return nullptr;
  // The first row with the name wins, so a second row of the same name would never run. The
  // pointer returned leads into `rows` and is good only as long as they are.
  for (const Row& row : rows) {
    if (row.name.size() == name.size() && row.name == name) return &row;
  }
  return nullptr;
}

// False means just one thing: no row has this name, and `respond` was not called. Refused
// arguments count as handled, so they answer through `respond` and return true. Otherwise the
// answer comes either before the return or later from a job, so a caller must be ready for both.
bool dispatch(Context& ctx, std::span<const Row> rows, std::string_view name, const json::Value& args, Respond respond) {
  const Row* row = find(rows, name);
  if (!row) return false;
  // Taken before the arguments are checked, so a refused call uses up a number as well. The
  // numbers follow the order of dispatch, whichever job ends first.
  const std::uint64_t call = ++ctx.next_call;

  std::vector<json::Value> values;
  values.reserve(row->args.size());
  // Builds exactly one value per declared argument, in the declared order, so that the bodies can
  // read by index. discard_waiting called with only id 7 gives [7, null]. Keys that the row does
  // not declare are not looked at.
  for (const Arg& arg : row->args) {
    const auto it = args.is_object() ? args.find(arg.key) : args.end();
    // When `args` is no object at all, each key counts as missing. Commands without arguments, or
    // with only optional ones, therefore run with null as well.
    if (!args.is_object() || it == args.end()) {
      if (arg.optional) {
        values.emplace_back(nullptr);
        continue;
      }
      respond(std::unexpected(fmt::format("command {} missing required key {}", row->name, arg.key)));
      return true;
    }
    // A null given for an optional argument is treated as if the key were absent. For a required
    // argument a null goes on to check() like any other value.
    if (arg.optional && it->is_null()) {
      values.emplace_back(nullptr);
      continue;
    }
    std::expected<void, json::Error> read;
    // Asked before the value is read: a key given twice is refused even when the value found under
    // it would pass, instead of silently taking one of the two.
    if (json::is_duplicate(args, arg.key)) {
      read = std::unexpected(json::Error{fmt::format("duplicate field `{}`", arg.key)});
    } else {
      read = check(arg.type, *it);
    }
    if (!read) {
      // The first bad argument ends the call, and the body does not run. The text names the key,
      // the command and the reader's own reason.
      respond(std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", arg.key, row->name, read.error().message)));
      return true;
    }
    values.push_back(*it);
  }

  Args decoded(std::move(values), call);
  const bool lane = in_lane(row->name);
  // An at-once command runs right here unless it belongs to the lane and the lane is busy. With
  // note_habit still queued, get_habits goes in behind it and so sees the habit stored; with an
  // idle lane it is answered on the spot.
  if (row->runs == Runs::at_once && !(lane && !ctx.lane.idle())) {
    respond(run(row->body, ctx, decoded, row->name));
    return true;
  }
  // The job owns the arguments and `respond`, because dispatch() may return before it runs. The
  // context and the row are only referred to, so both, and with them the rows passed in, must live
  // until the job is done.
  auto job = [&ctx, row, decoded = std::move(decoded), respond = std::move(respond)]() mutable {
    respond(run(row->body, ctx, decoded, row->name));
  };
  // The desktop may supply its own way to start a task; without one the runtime's pool is used.
  std::function<void(qv_core::runtime::Task)> spawn = ctx.desktop.spawn;
  if (!spawn) spawn = [](qv_core::runtime::Task t) { qv_core::runtime::spawn(std::move(t)); };
  // Lane jobs keep their order of arrival, while the others go straight to the spawner and may
  // overlap.
  if (lane) {
    ctx.lane.push(std::move(job), spawn);
  } else {
    spawn(std::move(job));
  }
  return true;
}

bool Lane::idle() {
  std::lock_guard lock(m_mutex);
  // Both tests are needed: drain() takes a job off the queue before running it, so the queue can
  // be empty while the last job is still at work. The answer holds for the moment of the lock
  // only.
  return !m_running && m_queue.empty();
}

void Lane::push(qv_core::runtime::Task task, const std::function<void(qv_core::runtime::Task)>& spawn) {
  {
    // The lock covers only this block and is released before spawn() below. A spawner that ran the
    // task on the calling thread would otherwise enter drain() and wait for a mutex this thread
    // already holds.
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(task));
    // A drain is already under way and will reach this job, since it stops only after finding the
    // queue empty under the same lock. Of three quick pushes the first starts the drain and the
    // other two just queue.
    if (m_running) return;
    m_running = true;
  }
  // The task refers to this lane, which therefore must not be destroyed before the drain ends.
  spawn([this] { drain(); });
}

void Lane::drain() {
  // One task works off the whole queue, front first, jobs added meanwhile included. As push()
  // starts no second drain while this one runs, no two lane jobs overlap.
  for (;;) {
    qv_core::runtime::Task task;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty()) {
        // Cleared under the same lock that found the queue empty. If the lock were let go in
        // between, a push could still see a running drain, start none, and leave its job waiting
        // for the next push.
        m_running = false;
        return;
      }
      task = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // Runs without the lock, so that push() and idle() do not wait for a command's work. A job
    // must not let an exception out: m_running would stay true, and later jobs would queue with no
    // drain to run them.
    task();
  }
}

// Both at-once and task commands are listed, since a read has to wait for the writes before it. A
// new command that uses the same stores needs its name here. The names are plain text, so a
// misspelt one compiles and simply leaves its command outside the lane.
bool in_lane(std::string_view name) {
  static constexpr std::string_view k_names[] = {
      "reset_notice_limit", "notice_limit",       "reset_plan_learning", "note_picks",
      "plan_learning",      "forget_learned",     "learned_suggestions", "forget_reminder_time",
      "note_habit",         "get_habits",         "muted_suggestions",   "forget_suggestion",
      "mute_suggestion",    "reminder_presets",
      // the plan's picks and skips write the habits log, and every plan the learner's memory
      "pick_plan",          "skip_plan",          "unpick_plan",         "unskip_plan",
      "get_plan",
  };
  return std::ranges::find(k_names, name) != std::end(k_names);
}

shell::CommandHandler handler(Context& ctx) {
  // The callback refers to the context and is called for as long as the shell has it, so the
  // context must stay in place that long.
  return [&ctx](const std::string& name, json::Value args, shell::Reply& reply) {
    // an unknown name stays with the shell, which rejects it as not found
    if (!find(table(), name)) return false;
    // The reply is moved away only once the name is known; after a false the shell still needs it
    // for its own rejection. Sharing it lets the callback below outlive this call, with any copies
    // answering through the same reply.
    auto shared = std::make_shared<shell::Reply>(std::move(reply));
    // The name was found above in the same table, so this returns true, and the reply is settled
    // by the callback now or from a job.
    return dispatch(ctx, table(), name, args, [shared](Result r) {
      if (r) {
        shared->resolve(*r);
      } else {
        shared->reject(std::move(r.error()));
      }
    });
  };
}

}  // namespace qv_tray_lib::commands
