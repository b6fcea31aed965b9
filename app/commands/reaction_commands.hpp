// Emoji reactions on a ticket's comments, through the server's GraphQL
// endpoint. Nothing is stored or emitted: every call asks the server. Each body
// blocks its task for one request and locks the store only afterwards, to copy
// the signed-in user.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "state/bind.hpp"

namespace qv_tray_lib::commands {

// Every comment of the ticket with its reactions, the signed-in user's marked
// as theirs. Fails with the connect text or the server's failure (a server
// without the endpoint: its not-found text).
std::expected<qv_core::json::Value, std::string> reactions(const app::Handle& app, std::uint64_t issue);

// Adds the reaction; answers it as the signed-in user's own. Fails with "The
// reaction wasn't added: {}" around the refusal or the server's failure.
std::expected<qv_core::json::Value, std::string> add_reaction(const app::Handle& app, std::uint64_t journal,
                                                              std::string_view unicode);

// Removes the reaction of that id; null. Fails with "The reaction wasn't
// removed: {}" around the refusal or the server's failure.
std::expected<qv_core::json::Value, std::string> remove_reaction(const app::Handle& app, std::string_view id);

}  // namespace qv_tray_lib::commands
