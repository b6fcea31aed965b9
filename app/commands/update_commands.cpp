#include "commands/update_commands.hpp"

#include <chrono>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "analyses/signals.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "outbox/handed_over.hpp"
#include "plan/mutes.hpp"
#include "reminders/habits.hpp"
#include "state/command_context.hpp"
#include "state/poll.hpp"
#include "state/server_commands.hpp"
#include "state/ui_lang.hpp"
#include "ticket/options.hpp"
#include "ticket/update_options.hpp"
#include "tracker/qv_client.hpp"

namespace qv_tray_lib::commands {

namespace model = qv_core::model;
namespace dates = qv_core::dates;
using options::TicketUpdate;
using Id = std::uint64_t;

namespace {

auto logger() { return qv_core::log::get("qv_tray_lib::commands"); }

// The story points the refreshed ticket is stored with when the server sent
// neither sprint nor points: the update's own choice, else the stored ones.
poll::PointsHint points_hint(const TicketUpdate& update) {
  if (!update.story_points) return poll::PointsHint::keep();
  if (!*update.story_points) return poll::PointsHint::no_points();
  return poll::PointsHint::of(**update.story_points);
}

// A habit the plan learns from; a failed write only loses that sample.
void note_acted(const app::AppState& state, Id id) {
  (void)qv_core::habits::Log(state.shared_dir)
      .note(qv_core::habits::HabitKind::acted, id, std::nullopt, dates::local_offset_time(dates::now()));
}

// The keys of the mutes younger than 90 days; an unreadable file mutes nothing.
std::set<std::string> muted_keys(const app::AppState& state, dates::Nanos now) {
  auto keys = qv_core::mutes::Mutes(state.shared_dir).keys(now);
  if (!keys) return {};
  return {keys->begin(), keys->end()};
}

std::string hours_text() {
  return lang::pick("Time must be more than 0 and at most 24 hours",
                    "Czas musi wynosić więcej niż 0 i najwyżej 24 godziny");
}

Answer waiting(const app::Handle& app, snapshot::IssueDetail detail, qv_core::outbox::Wait wait) {
  if (app.emit) app.emit("outbox-changed", nullptr);
  return UpdateResult{std::move(detail), std::nullopt, true, false, false, wait}.to_json();
}

Answer queued(const app::Handle& app, const options::Ticket& ticket, const TicketUpdate& update,
              std::optional<model::IssueChange> change, snapshot::IssueDetail detail) {
  if (auto added = app.state.outbox.add(options::entry(ticket, update, std::move(change))); !added) {
    logger()->error("saving #{} to the outbox failed: {}", ticket.id, added.error().text());
    return std::unexpected(options::not_saved_text());
  }
  return waiting(app, std::move(detail), qv_core::outbox::Wait::connection);
}

Answer sent(const app::Handle& app, qv_core::qv_client::QvClient& client, Id id, const TicketUpdate& update,
            options::Sent done) {
  app::AppState& state = app.state;
  state.pending_files.lock()->remove(update.files);
  const bool logged = update.hours && !done.time_error && !done.hours_waiting;
  if (update.status_id || !options::trimmed_note(update).empty() || logged) note_acted(state, id);

  auto fresh = client.issue_with_journals(id);
  auto base = commands::base(app);
  // The change is on the server: without a bound address the detail uses the
  // client's own, so the user is never led to send the same comment again.
  const std::string base_url = base ? std::move(*base) : client.base();
  std::optional<snapshot::DetailCopy> copy;
  {
    auto store = state.store.lock();
    if (fresh) {
      poll::record_own_update(*store, std::move(*fresh), points_hint(update));
    } else {
      logger()->warn("refresh after updating #{} failed: {}", id, fresh.error().text());
    }
    app::save_logged(state.store_path, *store);
    state.your_move_dot = state.your_move(*store);
    copy = snapshot::detail_copy(*store, id, lang::polish(), dates::now());
  }
  std::optional<snapshot::IssueDetail> detail;
  if (copy) detail = snapshot::detail(*copy, base_url);
  app::refresh_tray(app);
  app::emit_snapshot(app);
  // the server holds the change: an error here would only invite sending it again
  if (done.waiting) {
    // the outbox keeps what may not have landed, or the hours: the next round sends or looks
    if (app.emit) app.emit("outbox-changed", nullptr);
    state.sync_wake.wake();
  }
  return UpdateResult{std::move(detail),
                      std::move(done.time_error),
                      false,
                      done.checking,
                      done.hours_waiting,
                      done.hours_held ? std::optional(qv_core::outbox::Wait::held) : std::nullopt,
                      std::move(done.rest_error),
                      std::move(done.rest_held)}
      .to_json();
}

}  // namespace

Answer update_ticket(const app::Handle& app, Id id, const TicketUpdate& update, bool queue) {
  app::AppState& state = app.state;
  if (update.hours && (!(*update.hours > 0) || *update.hours > 24)) return std::unexpected(hours_text());

  auto shared = client(app);
  if (!shared) return std::unexpected(std::move(shared.error()));
  qv_core::qv_client::QvClient& c = **shared;

  // copied out under the lock, read from disk after it
  auto held = state.pending_files.lock()->sources(update.files);
  if (!held) return std::unexpected(std::move(held.error()));
  auto files = qv_core::files::load(*held);
  if (!files) return std::unexpected(std::move(files.error()));

  std::vector<model::Upload> uploads;
  for (const auto& f : *files) {
    auto token = c.upload(f.name, f.bytes);
    if (!token) return std::unexpected(fmt::format("{}: {}", f.name, api_error(std::move(token.error()))));
    uploads.push_back({std::move(*token), f.name, std::nullopt});
  }
  files->clear();

  std::optional<model::Issue> stored;
  Id me = 0;
  {
    auto store = state.store.lock();
    if (auto it = store->issues.find(id); it != store->issues.end()) stored = it->second.issue;
    if (store->me) me = store->me->id;
  }

  const bool offline = std::holds_alternative<snapshot::Offline>(state.sync_state.get());
  std::vector<std::string> logins;
  if (!options::trimmed_note(update).empty()) {
    // a reply that will wait offline makes no request at all, not even for the members
    const auto fetch = offline && queue && stored && update.files.empty() ? options::MemberFetch::cached_only
                                                                          : options::MemberFetch::allowed;
    logins = options::mention_logins(c, state.members, state.shared_dir, stored, me, std::chrono::steady_clock::now(),
                                     fetch);
  }

  // the detail a queued change answers with; cleaned only if it is queued
  std::optional<snapshot::DetailCopy> copy;
  const auto base = commands::base(app);
  if (queue && base) copy = snapshot::detail_copy(*state.store.lock(), id, lang::polish(), dates::now());
  options::Queue mode = options::Queue::never;
  if (copy) mode = offline ? options::Queue::offline : options::Queue::may_queue;

  options::Ticket ticket{id, {}, {}, {}};
  if (stored) {
    ticket.subject = stored->subject;
    ticket.seen = stored->updated_on;
    ticket.journal = qv_core::qv_client::last_journal(*stored);
  }
  auto outcome = options::send_or_wait(state.outbox, c, update, std::move(uploads), logins, ticket, mode);
  if (auto* failed = std::get_if<options::Failed>(&outcome)) return std::unexpected(api_error(std::move(failed->error)));
  if (auto* not_sent = std::get_if<options::NotSent>(&outcome)) {
    // a ticket changed since the window showed it is shown as it is after the next poll
    state.sync_wake.wake();
    return std::unexpected(std::move(not_sent->text));
  }
  if (auto* q = std::get_if<options::Queued>(&outcome)) {
    if (q->wait == qv_core::outbox::Wait::changed) state.sync_wake.wake();
    // a queueing mode always has the detail
    auto detail = snapshot::detail(*copy, *base);
    if (q->recorded) return waiting(app, std::move(detail), q->wait);
    return queued(app, ticket, update, std::move(q->change), std::move(detail));
  }
  return sent(app, c, id, update, std::move(std::get<options::Sent>(outcome)));
}

Answer update_options(const app::Handle& app, Id id) {
  app::AppState& state = app.state;
  auto shared = client(app);
  if (!shared) return std::unexpected(std::move(shared.error()));

  const dates::Nanos now = dates::now();
  const auto muted = muted_keys(state, now);
  const auto rates = qv_core::signals::picks(qv_core::signals::Log(state.shared_dir), dates::local_date(now));

  model::Issue ticket;
  model::Me me;
  model::Lookups lookups;
  qv_core::norms::Steps steps;
  {
    auto store = state.store.lock();
    const auto it = store->issues.find(id);
    if (it == store->issues.end() || !store->me) return std::unexpected(gone());
    ticket = it->second.issue;
    me = *store->me;
    lookups = store->lookups;
    steps = store->norms.steps_with(ticket, muted, rates);
  }

  // the day `update_ticket` logs hours on: a reply's hours are later looked for above what this reads
  auto found = options::update_options(*shared, state.members, ticket, me, lookups, state.shared_dir,
                                       std::chrono::steady_clock::now(), dates::local_date(now));
  if (!found) return std::unexpected(api_error(std::move(found.error())));

  options::UpdateOptions answer = options::with_steps(std::move(*found), steps);
  {
    auto store = state.store.lock();
    std::vector<const model::Issue*> tickets;
    tickets.reserve(store->issues.size());
    for (const auto& [_, record] : store->issues) tickets.push_back(&record.issue);
    answer = options::with_sprints(std::move(answer), tickets, ticket.project.id, dates::local_date(now));
  }
  return answer.to_json();
}

Answer reply_landed(const app::Handle& app, Id id, const std::string& note, dates::Nanos since,
                    const HandedOver& known) {
  auto shared = client(app);
  if (!shared) return std::unexpected(std::move(shared.error()));
  // the text `update_ticket` sends, as the outbox compares a comment
  TicketUpdate sent;
  sent.note = note;
  qv_core::outbox::Handed reply{qv_core::qv_client::plain_note(options::trimmed_note(sent)), known.hours, since,
                                known.journal, known.time_entry};
  if (reply.note.empty() && !reply.hours) return qv_core::json::Value(false);
  auto found = qv_core::outbox::handed_landed(**shared, id, reply);
  if (!found) return std::unexpected(api_error(std::move(found.error())));
  switch (*found) {
    case qv_core::outbox::Found::yes: return qv_core::json::Value(true);
    case qv_core::outbox::Found::no: return qv_core::json::Value(false);
    case qv_core::outbox::Found::unknown: return qv_core::json::Value(nullptr);
  }
  return qv_core::json::Value(nullptr);  // not reached: every kind is listed
}

}  // namespace qv_tray_lib::commands
