/*
 * Reads, adds and removes emoji reactions on ticket journals through GraphQL, and turns them into
 * views for JSON output. Each operation sends its document with variables through the client and
 * decodes the answer into its own small records, whose outer fields are optional because GraphQL
 * may answer null. The list path checks and converts the raw records, and views() then marks which
 * reactions belong to the user. The two changes share one reading of the payload errors, which has
 * to come before a result is accepted.
 */
#include "tracker/reactions.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "tracker/graphql_fields.hpp"
#include "tracker/instance.hpp"

namespace qv_core::reactions {

namespace {

using qv_client::ApiError;

// Parts are the code points of one emoji joined by hyphens; longer sequences are refused.
constexpr std::size_t k_most_parts = 8;
constexpr char32_t k_last_scalar = 0x10FFFF;

// ---- The answers' records (each operation's own) ------------------------------------

struct User {
  // Kept as text because GraphQL IDs are strings; journal_reactions turns it into a number and
  // skips the reaction if that fails.
  std::string id;
  std::string name;

  static std::expected<User, json::Error> from_json(const json::Value& v) {
    auto o = json::fields_of(v, {"id", "name"}, "struct User");
    if (!o) return std::unexpected(o.error());
    json::Reader r(*o, "struct User");
    User u;
    u.id = r.required<std::string>("id");
    u.name = r.defaulted<std::string>("name");
    return r.done(std::move(u));
  }
};

// The reaction's own id stays text all the way through, since remove_reaction sends it back
// unchanged. The user may be null, and such a reaction is left out of the list.
struct Raw {
  std::string id;
  std::string unicode;
  std::optional<User> user;

  static std::expected<Raw, json::Error> from_json(const json::Value& v) {
    auto o = json::fields_of(v, {"id", "unicode", "user"}, "struct Raw");
    if (!o) return std::unexpected(o.error());
    json::Reader r(*o, "struct Raw");
    Raw raw;
    raw.id = r.required<std::string>("id");
    raw.unicode = r.required<std::string>("unicode");
    raw.user = r.optional<User>("user");
    return r.done(std::move(raw));
  }
};

struct Journal {
  std::string id;
  bool reactions_enabled = false;
  // Null and missing both end up unset, which journal_reactions reads as no reactions.
  std::optional<std::vector<Raw>> easy_reactions;

  static std::expected<Journal, json::Error> from_json(const json::Value& v) {
    auto o = json::fields_of(v, {"id", "reactionsEnabled", "easyReactions"}, "struct Journal");
    if (!o) return std::unexpected(o.error());
    json::Reader r(*o, "struct Journal");
    Journal j;
    j.id = r.required<std::string>("id");
    j.reactions_enabled = r.defaulted<bool>("reactionsEnabled", false);
    j.easy_reactions = r.optional<std::vector<Raw>>("easyReactions");
    return r.done(std::move(j));
  }
};

struct Issue {
  std::vector<Journal> journals;

  static std::expected<Issue, json::Error> from_json(const json::Value& v) {
    auto o = json::fields_of(v, {"journals"}, "struct Issue");
    if (!o) return std::unexpected(o.error());
    json::Reader r(*o, "struct Issue");
    Issue i;
    i.journals = r.defaulted<std::vector<Journal>>("journals");
    return r.done(std::move(i));
  }
};

// A null issue decodes without error and leads to an empty result, not to a failure.
struct ListData {
  std::optional<Issue> issue;

  static std::expected<ListData, json::Error> from_json(const json::Value& v) {
    auto o = json::fields_of(v, {"issue"}, "struct Data");
    if (!o) return std::unexpected(o.error());
    json::Reader r(*o, "struct Data");
    ListData d;
    d.issue = r.optional<Issue>("issue");
    return r.done(std::move(d));
  }
};

struct Created {
  std::string id;

  static std::expected<Created, json::Error> from_json(const json::Value& v) {
    auto o = json::fields_of(v, {"id"}, "struct Created");
    if (!o) return std::unexpected(o.error());
    json::Reader r(*o, "struct Created");
    Created c;
    c.id = r.required<std::string>("id");
    return r.done(std::move(c));
  }
};

// Both parts are optional because a refused change can bring errors and no reaction. add_reaction
// therefore looks at the errors first.
struct AddPayload {
  std::optional<Created> easy_reaction;
  std::optional<std::vector<PayloadError>> errors;

  static std::expected<AddPayload, json::Error> from_json(const json::Value& v) {
    auto o = json::fields_of(v, {"easyReaction", "errors"}, "struct Payload");
    if (!o) return std::unexpected(o.error());
    json::Reader r(*o, "struct Payload");
    AddPayload p;
    p.easy_reaction = r.optional<Created>("easyReaction");
    p.errors = r.optional<std::vector<PayloadError>>("errors");
    return r.done(std::move(p));
  }
};

struct AddData {
  std::optional<AddPayload> payload;

  static std::expected<AddData, json::Error> from_json(const json::Value& v) {
    auto o = json::fields_of(v, {"addEasyJournalReaction"}, "struct Data");
    if (!o) return std::unexpected(o.error());
    json::Reader r(*o, "struct Data");
    AddData d;
    d.payload = r.optional<AddPayload>("addEasyJournalReaction");
    return r.done(std::move(d));
  }
};

// There is no record to return for a removal, so success is a payload that is present and names no
// errors.
struct RemovePayload {
  std::optional<std::vector<PayloadError>> errors;

  static std::expected<RemovePayload, json::Error> from_json(const json::Value& v) {
    auto o = json::fields_of(v, {"errors"}, "struct Payload");
    if (!o) return std::unexpected(o.error());
    json::Reader r(*o, "struct Payload");
    RemovePayload p;
    p.errors = r.optional<std::vector<PayloadError>>("errors");
    return r.done(std::move(p));
  }
};

struct RemoveData {
  std::optional<RemovePayload> payload;

  static std::expected<RemoveData, json::Error> from_json(const json::Value& v) {
    auto o = json::fields_of(v, {"removeEasyReaction"}, "struct Data");
    if (!o) return std::unexpected(o.error());
    json::Reader r(*o, "struct Data");
    RemoveData d;
    d.payload = r.optional<RemovePayload>("removeEasyReaction");
    return r.done(std::move(d));
  }
};

// Lower case only: "1f44d" passes and "1F44D" does not, so one emoji has a single spelling here.
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

// Only the messages are kept; the attribute is listed among the fields but not stored.
std::expected<PayloadError, json::Error> PayloadError::from_json(const json::Value& v) {
  auto o = json::fields_of(v, {"attribute", "messages"}, "struct PayloadError");
  if (!o) return std::unexpected(o.error());
  json::Reader r(*o, "struct PayloadError");
  PayloadError e;
  e.messages = r.defaulted<std::vector<std::string>>("messages");
  return r.done(std::move(e));
}

json::Value ReactionView::to_json() const {
  return {{"id", id}, {"unicode", unicode}, {"userId", user_id}, {"userName", user_name}, {"mine", mine}};
}

json::Value ReactionsView::to_json() const {
  json::Value list = json::Value::array();
  for (const auto& r : reactions) list.push_back(r.to_json());
  return {{"journalId", journal_id}, {"enabled", enabled}, {"reactions", std::move(list)}};
}

// Accepts lower-case hex code points joined by hyphens, such as "1f44d" or "1f468-200d-1f469".
// Each must be a Unicode scalar value, so "d83d" fails as a surrogate and "110000" because it lies
// above the last code point. It checks the form only, not whether the sequence is a real emoji.
bool valid_unicode(std::string_view text) {
  const auto parts = text::split(text, '-');
  if (parts.size() > k_most_parts) return false;
  for (std::string_view part : parts) {
    // The lower bound also rejects an empty part. Six digits reach at most 0xFFFFFF, so the value
    // below can't overflow.
    if (part.size() < 2 || part.size() > 6) return false;
    char32_t value = 0;
    for (char c : part) {
      if (!hex_digit(c)) return false;
      // The digits come before the letters in ASCII, so one comparison separates them once
      // hex_digit has passed. For "2b" the value is 2, then 2 * 16 + 11 = 43.
      value = value * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (value > k_last_scalar || (value >= 0xD800 && value <= 0xDFFF)) return false;
  }
  return true;
}

// Takes the journals by value and moves their strings into the views, keeping the order. Without a
// known user nothing is marked as mine.
std::vector<ReactionsView> views(std::vector<JournalReactions> journals, std::optional<Id> me) {
  std::vector<ReactionsView> out;
  out.reserve(journals.size());
  for (auto& j : journals) {
    ReactionsView view{j.id, j.enabled, {}};
    for (auto& r : j.reactions) {
      const bool mine = me && *me == r.user_id;
      view.reactions.push_back({std::move(r.id), std::move(r.unicode), r.user_id, std::move(r.user_name), mine});
    }
    out.push_back(std::move(view));
  }
  return out;
}

json::Value views_json(const std::vector<ReactionsView>& views) {
  json::Value out = json::Value::array();
  for (const auto& v : views) out.push_back(v.to_json());
  return out;
}

// Builds the view of a reaction just added from what the caller already knows, without asking the
// server again. It is mine by definition; if the user is unknown, the id is 0 and the name empty.
ReactionView added(std::string id, std::string unicode, const std::optional<model::Me>& me) {
  return {std::move(id), std::move(unicode), me ? me->id : 0, me ? me->name : std::string(), true};
}

// An empty optional means the change was not refused. Messages of all errors are joined, so "a"
// and "b" read "a; b".
std::optional<ApiError> refused(const std::optional<std::vector<PayloadError>>& errors) {
  if (!errors || errors->empty()) return std::nullopt;
  std::vector<std::string> messages;
  for (const auto& e : *errors) messages.insert(messages.end(), e.messages.begin(), e.messages.end());
  // Errors without any message are still a refusal, so a general sentence stands in for the
  // missing text.
  if (messages.empty()) return ApiError::Refused(fmt::format("{} refused the change", instance::server_word()));
  return ApiError::Refused(text::join(messages, "; "));
}

}  // namespace qv_core::reactions

namespace qv_core::qv_client {

using reactions::JournalReactions;

// Entries that can't be used are skipped one by one: a journal without a numeric id, or a reaction
// with a malformed emoji, no user or a non-numeric user id. One odd entry does not cost the rest
// of the list.
std::expected<std::vector<JournalReactions>, ApiError> QvClient::journal_reactions(std::uint64_t issue) {
  auto data = graphql<reactions::ListData>(reactions::k_list_document, {{"id", std::to_string(issue)}});
  if (!data) return std::unexpected(std::move(data.error()));
  std::vector<JournalReactions> out;
  if (!data->issue) return out;
  for (auto& j : data->issue->journals) {
    // ids are GraphQL IDs: decimal text, or the journal is not one of ours
    const auto id = text::parse_u64(j.id);
    if (!id) continue;
    JournalReactions journal{*id, j.reactions_enabled, {}};
    // value_or returns a copy of the vector, which lives as long as the loop, so the moves below
    // empty only that copy.
    for (auto& raw : j.easy_reactions.value_or(std::vector<reactions::Raw>{})) {
      if (!reactions::valid_unicode(raw.unicode) || !raw.user) continue;
      const auto user = text::parse_u64(raw.user->id);
      if (!user) continue;
      journal.reactions.push_back({std::move(raw.id), std::move(raw.unicode), std::move(raw.user->name), *user});
    }
    // Journals without reactions are kept too, so the caller learns whether reactions are enabled
    // on them.
    out.push_back(std::move(journal));
  }
  return out;
}

std::expected<std::string, ApiError> QvClient::add_reaction(std::uint64_t journal, std::string_view unicode) {
  // Checked before anything is sent, so a malformed emoji costs no request; the text is clipped
  // for the message.
  if (!reactions::valid_unicode(unicode))
    return std::unexpected(ApiError::Refused(fmt::format("not a reaction: {}", text::clipped(unicode))));
  auto data = graphql<reactions::AddData>(reactions::k_add_document,
                                          {{"journalId", std::to_string(journal)}, {"unicode", std::string(unicode)}});
  if (!data) return std::unexpected(std::move(data.error()));
  if (!data->payload) return std::unexpected(ApiError::Unexpected("no reaction in the answer"));
  // Must come before the check for a missing reaction, or a refusal with its reasons would be
  // reported as an unexpected answer.
  if (auto refusal = reactions::refused(data->payload->errors)) return std::unexpected(stripped(std::move(*refusal)));
  if (!data->payload->easy_reaction) return std::unexpected(ApiError::Unexpected("no reaction in the answer"));
  // The server's id of the new reaction, which is what remove_reaction expects later.
  return std::move(data->payload->easy_reaction->id);
}

// The id is sent as a variable and not pasted into the document, so it can't change the query
// whatever it contains.
std::expected<void, ApiError> QvClient::remove_reaction(std::string_view id) {
  auto data = graphql<reactions::RemoveData>(reactions::k_remove_document, {{"id", std::string(id)}});
  if (!data) return std::unexpected(std::move(data.error()));
  // A null payload confirms nothing, so it counts as a failure and not as a removal.
  if (!data->payload) return std::unexpected(ApiError::Unexpected("no removal in the answer"));
  if (auto refusal = reactions::refused(data->payload->errors)) return std::unexpected(stripped(std::move(*refusal)));
  return {};
}

}  // namespace qv_core::qv_client
