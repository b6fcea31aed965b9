// Emoji reactions on a ticket's comments, as the vendor's GraphQL endpoint
// keeps them: the records the window receives, the check of a reaction's text,
// and the answers turned into those records. The three server operations are
// the client's (`QvClient::journal_reactions`, `add_reaction`,
// `remove_reaction`) and are defined in reactions.cpp beside the records they
// read. Nothing here is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "model/directory.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::reactions {

using Id = std::uint64_t;

// The GraphQL documents, sent as they are.
inline constexpr std::string_view k_list_document =
    "query($id: ID!) { issue(id: $id) { journals { id reactionsEnabled easyReactions { id unicode user { id name } } } } }";
inline constexpr std::string_view k_add_document =
    "mutation($journalId: ID!, $unicode: String!) { addEasyJournalReaction(journalId: $journalId, unicode: $unicode) "
    "{ easyReaction { id } errors { attribute messages } } }";
inline constexpr std::string_view k_remove_document =
    "mutation($id: ID!) { removeEasyReaction(id: $id) { errors { attribute messages } } }";

// One reaction on one comment, for the window.
struct ReactionView {
  std::string id;       // the server's id; `remove_reaction` takes it back
  std::string unicode;  // code points: lower-case hex joined by "-"
  Id user_id = 0;
  std::string user_name;
  bool mine = false;  // the signed-in user's own

  json::Value to_json() const;  // {"id", "unicode", "userId", "userName", "mine"}
  bool operator==(const ReactionView&) const = default;
};

// The reactions of one comment, for the window.
struct ReactionsView {
  Id journal_id = 0;
  bool enabled = false;  // the server allows reactions on it
  std::vector<ReactionView> reactions;  // the server's order

  json::Value to_json() const;  // {"journalId", "enabled", "reactions"}
  bool operator==(const ReactionsView&) const = default;
};

// A reaction as read, with a usable user.
struct Reaction {
  std::string id;
  std::string unicode;
  std::string user_name;
  Id user_id = 0;
  bool operator==(const Reaction&) const = default;
};

// One journal as read: its reactions in the server's order.
struct JournalReactions {
  Id id = 0;
  bool enabled = false;
  std::vector<Reaction> reactions;
  bool operator==(const JournalReactions&) const = default;
};

// One error of a mutation's payload ("attribute" is not read).
struct PayloadError {
  std::vector<std::string> messages;  // empty when absent
  static std::expected<PayloadError, json::Error> from_json(const json::Value& v);
};

// Whether `text` is a reaction: 1 to 8 parts joined by "-", each 2 to 6
// lower-case hex digits naming a Unicode scalar value (no surrogate, at most
// 10FFFF).
bool valid_unicode(std::string_view text);

// The views in the same order; `mine` where `me` is given and is the user.
std::vector<ReactionsView> views(std::vector<JournalReactions> journals, std::optional<Id> me);
json::Value views_json(const std::vector<ReactionsView>& views);

// The reaction just added as the signed-in user's own (name "" and id 0 when
// nobody is signed in; still mine).
ReactionView added(std::string id, std::string unicode, const std::optional<model::Me>& me);

// A payload's errors as a refusal: none for none or an empty list; else the
// messages of every entry joined by "; ", or "{} refused the change" with
// the server word when no entry has one.
std::optional<qv_client::ApiError> refused(const std::optional<std::vector<PayloadError>>& errors);

}  // namespace qv_core::reactions
