/*
 * Answers four window requests with JSON built from the shared store and from server replies, and
 * the first failure ends a command with its text. Server results become plain rows inside a short
 * lock scope, and the JSON is made from those rows once the lock is gone. Opening a ticket is the
 * path that records it, marks it read and saves the store. The search and the up-for-grabs list
 * share one row format and are cut to a fixed length at the very end.
 */
#include "commands/ticket_commands.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/dates.hpp"
#include "base/http.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "model/lookups.hpp"
#include "state/command_context.hpp"
#include "state/poll.hpp"
#include "state/server_commands.hpp"
#include "state/snapshot.hpp"
#include "state/ui_lang.hpp"
#include "tracker/sprint.hpp"

namespace qv_tray_lib::commands {

namespace {

namespace model = qv_core::model;
namespace dates = qv_core::dates;
namespace json = qv_core::json;

// The project limit bounds the list requests made for one answer; the two row limits only cut
// finished rows.
constexpr std::size_t k_found_rows = 10;
constexpr std::size_t k_grab_rows = 5;
constexpr std::size_t k_grab_projects = 3;

dates::Nanos now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(qv_core::runtime::clock().now()); }

// Keeps the first `most` rows in the order given, so callers must pass them best first: 14 rows
// with a limit of 10 lose the last four.
json::Value rows_json(std::vector<snapshot::Item> rows, std::size_t most) {
  if (rows.size() > most) rows.resize(most);
  return snapshot::items_json(rows);
}

}  // namespace

Answer open_issue(const app::Handle& app, std::uint64_t id) {
  app::AppState& state = app.state;
  // The lock lasts for this statement only, so another task may add or drop the ticket before the
  // store is locked again.
  const bool stored = state.store.lock()->issues.contains(id);
  if (!stored) {
    auto client = commands::client(app);
    if (!client) return std::unexpected(std::move(client.error()));
    auto fetched = (*client)->issue_with_journals(id);
    if (!fetched) return std::unexpected(api_error(std::move(fetched.error())));
    {
      auto store = state.store.lock();
      // `opened_ids` is locked while the store's lock is held; code that needs both must take them
      // in this order or risk a deadlock.
      state.opened_ids.lock()->insert(id);
      poll::record_own_update(*store, std::move(*fetched), poll::PointsHint::keep());
      state.your_move_dot = state.your_move(*store);
    }
    app::refresh_tray(app);
  }

  auto base = commands::base(app);
  if (!base) return std::unexpected(std::move(base.error()));
  std::optional<snapshot::DetailCopy> copy;
  {
    // Copy, read mark and save share one lock. If it were released between them, a journal
    // arriving then would be marked read without being in the answer.
    auto store = state.store.lock();
    // copied before the read mark moves: the answer still shows what was unread
    copy = snapshot::detail_copy(*store, id, lang::polish(), now());
    if (!copy) return std::unexpected(gone());
    store::mark_read(*store, id);
    app::save_logged(state.store_path, *store);
  }
  // built from the copy: a long comment holds up no other command and no sync round
  json::Value answer = snapshot::detail(*copy, *base).to_json();
  app::emit_snapshot(app);
  return answer;
}

Answer get_subtasks(const app::Handle& app, std::uint64_t id) {
  auto client = commands::client(app);
  if (!client) return std::unexpected(std::move(client.error()));
  auto listed = (*client)->subtasks(id);
  if (!listed) return std::unexpected(api_error(std::move(listed.error())));
  // a server that ignores the parent filter brings other tickets too
  std::erase_if(*listed, [id](const model::Issue& i) { return !i.parent || i.parent->id != id; });
  std::vector<model::Subtask> rows;
  {
    auto store = app.state.store.lock();
    rows = model::subtasks(std::move(*listed), store->lookups);
  }
  // Starting from an array makes a ticket without children answer an empty list.
  json::Value out = json::Value::array();
  for (const auto& row : rows) out.push_back(row.to_json());
  return out;
}

Answer find_tickets(const app::Handle& app, std::string_view query) {
  auto client = commands::client(app);
  if (!client) return std::unexpected(std::move(client.error()));
  // a search the HTTP layer would not send fails as if the server were away: say what is wrong
  constexpr std::size_t k_rest_of_address = 128;  // "/search.json?q=" and the fixed parameters, with room
  // Measured after encoding, because escapes lengthen the text: "ż" is two bytes in UTF-8 and six
  // as "%C5%BC".
  if ((*client)->base().size() + qv_core::qv_client::form_encode(qv_core::text::trim(query)).size() + k_rest_of_address >
      qv_core::http::k_max_url_bytes) {
    return std::unexpected(lang::pick("The search text is too long", "Szukany tekst jest za długi"));
  }
  auto tickets = (*client)->find_issues(query);
  if (!tickets) return std::unexpected(api_error(std::move(tickets.error())));
  std::vector<snapshot::Item> rows;
  {
    auto store = app.state.store.lock();
    rows = snapshot::found(*store, *tickets, lang::polish(), now());
  }
  return rows_json(std::move(rows), k_found_rows);
}

Answer up_for_grabs(const app::Handle& app) {
  qv_core::sprint::Current sprints;
  {
    auto store = app.state.store.lock();
    // Comes before the client is requested, so a signed-out user gets an empty list and not a
    // connect error.
    if (!store->me) return json::Value::array();
    const std::uint64_t me = store->me->id;
    // These pointers lead into the store and hold only under its lock, which is why the sprints
    // are worked out inside this block.
    std::vector<const model::Issue*> mine;
    for (const auto& [_, record] : store->issues) {
      const model::Issue& t = record.issue;
      if (t.assigned_to && t.assigned_to->id == me && !store->lookups.done_for_assignee(t.status.id))
        mine.push_back(&t);
    }
    sprints = qv_core::sprint::current(mine, dates::local_date(now()));
  }

  auto client = commands::client(app);
  if (!client) return std::unexpected(std::move(client.error()));
  std::vector<model::Issue> listed;
  std::size_t asked = 0;
  for (const auto& [project, _] : sprints) {
    // The count is compared before it is raised: projects one to three see 0, 1 and 2 and are
    // asked, the fourth sees 3 and ends the loop.
    if (asked++ == k_grab_projects) break;
    auto page = (*client)->list_issue_pages(
        fmt::format("project_id={}&assigned_to_id=!*&status_id=open&sort=priority:desc,updated_on:desc", project), 1);
    // One failed project fails the whole answer; tickets already listed from earlier projects are
    // dropped.
    if (!page) return std::unexpected(api_error(std::move(page.error())));
    std::move(page->begin(), page->end(), std::back_inserter(listed));
  }

  auto offered = qv_core::sprint::unassigned_in(std::move(listed), sprints);
  std::vector<snapshot::Item> rows;
  {
    auto store = app.state.store.lock();
    rows = snapshot::found(*store, offered, lang::polish(), now());
  }
  return rows_json(std::move(rows), k_grab_rows);
}

}  // namespace qv_tray_lib::commands
