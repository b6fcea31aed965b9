/*
 * Creates a ticket and, when an error leaves open whether the server acted, looks for that ticket
 * before reporting a failure. create_once sends the request a single time and never repeats it;
 * unclear decides whether a search by already_created follows. A failure carries the error of the
 * create request together with an Outcome that says how much is known.
 */
#include "create.hpp"

#include <utility>

#include "text.hpp"

namespace qv_core::create {

using qv_client::ApiError;

std::expected<Earlier, json::Error> Earlier::from_json(const json::Value& input) {
  const json::Value v = json::as_object(input, {"since", "projectId", "subject"});
  if (input.is_array() && input.size() > 3) return std::unexpected(json::Error{"invalid length, expected 3 elements"});
  json::Reader r(v, "struct Earlier");
  const auto since = r.required<std::string>("since");
  Earlier e;
  e.project_id = r.required<std::uint64_t>("projectId");
  e.subject = r.required<std::string>("subject");
  // The reader hands out plain values and reports its errors here, so since is parsed only after
  // this check.
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  const auto t = dates::parse_rfc3339(since);
  if (!t) return std::unexpected(json::Error{"invalid value: `since` is not an RFC 3339 time"});
  e.since = t->instant;
  return e;
}

json::Value Created::to_json() const { return json::Value{{"id", id}, {"found", found}}; }

// True when the ticket may exist despite the error: a status of 503 is unclear, 422 is not.
bool unclear(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::Network:
    case ApiError::Kind::Unexpected:
      return true;
    case ApiError::Kind::ServerStatus:
      return error.status >= 500 && error.status <= 599;
    case ApiError::Kind::ApiKeyRejected:
    case ApiError::Kind::Forbidden:
    case ApiError::Kind::NotFound:
    case ApiError::Kind::Unreachable:
    case ApiError::Kind::TooLarge:
    case ApiError::Kind::Refused:
      return false;
  }
  return false;
}

std::expected<std::optional<std::uint64_t>, ApiError> already_created(qv_client::QvClient& client,
                                                                      std::uint64_t author, const Earlier& earlier) {
  // The search starts k_look_back before the attempt, so a ticket stamped somewhat earlier than
  // the local time is still found.
  auto newest = client.created_by_me_since(author, earlier.since - k_look_back);
  if (!newest) return std::unexpected(std::move(newest.error()));
  const std::string_view subject = text::trim(earlier.subject);
  for (const auto& issue : *newest) {
    // Both subjects are trimmed, so outer white space cannot hide a match. The first match in the
    // client's order wins.
    if (issue.project.id == earlier.project_id && text::trim(issue.subject) == subject) return issue.id;
  }
  return std::nullopt;
}

std::expected<std::uint64_t, Failed> create_once(qv_client::QvClient& client, std::uint64_t author,
                                                 const model::NewIssue& issue, dates::Nanos attempt,
                                                 const Checking& checking) {
  auto created = client.create_issue(issue);
  if (created) return *created;
  ApiError error = std::move(created.error());
  if (!unclear(error)) return std::unexpected(Failed{std::move(error), Outcome::definite});
  // the server may have created it before the answer was lost
  if (checking) checking();
  auto found = already_created(client, author, Earlier{attempt, issue.project_id, issue.subject});
  // A failed search yields unchecked and an empty one unsure; the search's own error is dropped in
  // favour of the first.
  if (!found) return std::unexpected(Failed{std::move(error), Outcome::unchecked});
  if (*found) return **found;
  return std::unexpected(Failed{std::move(error), Outcome::unsure});
}

}  // namespace qv_core::create
