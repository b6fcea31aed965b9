/*
 * Lists, adds and removes reactions with direct server requests and puts failures into the
 * window's words. The store is only read, to learn who the user is, and only after the server has
 * answered, so its lock is never held during a request. No result is saved or announced; the
 * caller gets it as the answer.
 */
#include "commands/reaction_commands.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "state/command_context.hpp"
#include "state/ui_lang.hpp"
#include "tracker/reactions.hpp"

namespace qv_tray_lib::commands {

namespace {

namespace reactions_ = qv_core::reactions;
using qv_core::qv_client::ApiError;

// A refusal's own words (the server's, or why the text is no reaction), else
// the window's text for the failure.
std::string detail_of(ApiError error) {
  // The error is taken by value so that either branch can move from it.
  if (error.kind == ApiError::Kind::Refused) return std::move(error.detail);
  return api_error(std::move(error));
}

}  // namespace

std::expected<qv_core::json::Value, std::string> reactions(const app::Handle& app, std::uint64_t issue) {
  auto client = commands::client(app);
  if (!client) return std::unexpected(std::move(client.error()));
  auto journals = (*client)->journal_reactions(issue);
  if (!journals) return std::unexpected(api_error(std::move(journals.error())));
  // Only the id leaves the locked block, so the views are built without the lock. It stays empty
  // while the user is unknown.
  std::optional<std::uint64_t> me;
  {
    auto store = app.state.store.lock();
    if (store->me) me = store->me->id;
  }
  return reactions_::views_json(reactions_::views(std::move(*journals), me));
}

std::expected<qv_core::json::Value, std::string> add_reaction(const app::Handle& app, std::uint64_t journal,
                                                              std::string_view unicode) {
  auto client = commands::client(app);
  if (!client) return std::unexpected(std::move(client.error()));
  auto id = (*client)->add_reaction(journal, unicode);
  if (!id) {
    const std::string detail = detail_of(std::move(id.error()));
    // The pattern is chosen by language at run time, so fmt cannot check it during compilation and
    // needs `runtime`. Both translations must fit the single argument: a second {} would throw
    // here. With the detail "closed" the English text reads "The reaction wasn't added: closed".
    return std::unexpected(fmt::format(fmt::runtime(lang::pick("The reaction wasn't added: {}", "Nie udało się dodać reakcji: {}")), detail));
  }
  std::optional<qv_core::model::Me> me;
  {
    auto store = app.state.store.lock();
    me = store->me;
  }
  // Builds the answer from the id the server gave, the text sent and the stored user, which spares
  // a second request for the list.
  return reactions_::added(std::move(*id), std::string(unicode), me).to_json();
}

std::expected<qv_core::json::Value, std::string> remove_reaction(const app::Handle& app, std::string_view id) {
  auto client = commands::client(app);
  if (!client) return std::unexpected(std::move(client.error()));
  if (auto removed = (*client)->remove_reaction(id); !removed) {
    const std::string detail = detail_of(std::move(removed.error()));
    return std::unexpected(fmt::format(fmt::runtime(lang::pick("The reaction wasn't removed: {}", "Nie udało się usunąć reakcji: {}")), detail));
  }
  return nullptr;
}

}  // namespace qv_tray_lib::commands
