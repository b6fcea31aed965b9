#include "tracker/create.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/shared.hpp"
#include "base/text.hpp"

namespace qv_core::create {

using qv_client::ApiError;

std::expected<Earlier, json::Error> Earlier::from_json(const json::Value& input) {
  const json::Value v =
      json::as_object(input, {"since", "projectId", "subject", "description", "until", "server", "userId", "draft", "after", "made", "asked"});
  if (input.is_array() && input.size() > 11) {
    return std::unexpected(json::Error{"invalid length, expected at most 11 elements"});
  }
  json::Reader r(v, "struct Earlier");
  const auto since = r.required<std::string>("since");
  Earlier e;
  e.project_id = r.required<std::uint64_t>("projectId");
  e.subject = r.required<std::string>("subject");
  e.description = r.optional<std::string>("description");
  const auto until = r.optional<std::string>("until");
  e.server = r.optional<std::string>("server");
  e.user = r.optional<std::uint64_t>("userId");
  e.draft = r.optional<std::string>("draft");
  e.after = r.optional<std::uint64_t>("after");
  e.made = r.optional<std::uint64_t>("made");
  e.asked = r.optional<std::uint64_t>("asked");
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  const auto t = dates::parse_rfc3339(since);
  if (!t) return std::unexpected(json::Error{"invalid value: `since` is not an RFC 3339 time"});
  e.since = t->instant;
  if (until) {
    const auto u = dates::parse_rfc3339(*until);
    if (!u) return std::unexpected(json::Error{"invalid value: `until` is not an RFC 3339 time"});
    e.until = u->instant;
  }
  return e;
}

json::Value Earlier::to_json() const {
  json::Value out = {{"since", dates::format_instant(dates::Instant(since))}, {"projectId", project_id}, {"subject", subject}};
  if (description) out["description"] = *description;
  if (until) out["until"] = dates::format_instant(dates::Instant(*until));
  if (server) out["server"] = *server;
  if (user) out["userId"] = *user;
  if (draft) out["draft"] = *draft;
  if (after) out["after"] = *after;
  if (made) out["made"] = *made;
  if (asked) out["asked"] = *asked;
  return out;
}

json::Value Created::to_json() const { return json::Value{{"id", id}, {"found", found}}; }

namespace {

// A description as compared: line ends as "\n", trimmed; none as empty.
std::string compared(const std::optional<std::string>& text) {
  if (!text) return {};
  std::string out;
  out.reserve(text->size());
  for (std::size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
    out.push_back((*text)[i]);
  }
  return std::string(text::trim(out));
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); none for any other form.
std::optional<dates::Nanos> http_date(std::string_view v) {
  static constexpr std::string_view k_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (v.size() != 29 || v.substr(3, 2) != ", " || v.substr(25) != " GMT") return std::nullopt;
  const auto month = std::ranges::find(k_months, v.substr(8, 3));
  if (month == std::end(k_months)) return std::nullopt;
  const std::string rfc = fmt::format("{}-{:02}-{}T{}Z", v.substr(12, 4), month - std::begin(k_months) + 1,
                                      v.substr(5, 2), v.substr(17, 8));
  const auto t = dates::parse_rfc3339(rfc);
  if (!t) return std::nullopt;
  return t->instant;
}

// How far the server's clock is ahead of this one, by an answer's "Date":
// between `low` and `high`.
struct Offset {
  std::chrono::nanoseconds low{0};
  std::chrono::nanoseconds high{0};
};

// The author's 25 newest tickets, and the server's clock when the answer
// tells it.
struct Newest {
  std::vector<model::Issue> issues;
  std::optional<Offset> offset;
};

std::expected<Newest, ApiError> newest(qv_client::QvClient& client, std::uint64_t author,
                                       std::string_view order = "created_on:desc", int limit = 25) {
  http::Request request;
  request.url = client.url(
      fmt::format("issues.json?set_filter=1&author_id={}&status_id=*&sort={}&limit={}", author, order, limit));
  const dates::Nanos asked = dates::now();
  auto answer = client.send(std::move(request));
  const dates::Nanos arrived = dates::now();
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto body = answer->read_body();
  if (!body) return std::unexpected(ApiError::Unexpected(std::move(body.error())));
  auto page = client.decode_answer<qv_client::Envelope<"issues", std::vector<model::Issue>>>(*body);
  if (!page) return std::unexpected(std::move(page.error()));
  Newest out;
  for (auto& issue : page->value) out.issues.push_back(client.adopt(std::move(issue)));
  if (const auto date = answer->header("Date")) {
    // the server stamped "Date" (whole seconds, cut down) somewhere between
    // the request going out and its answer arriving
    if (const auto at = http_date(*date)) out.offset = Offset{*at - arrived, *at - asked + std::chrono::seconds(1)};
  }
  return out;
}

}  // namespace

bool unclear(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::Network:
    case ApiError::Kind::Unexpected:
    case ApiError::Kind::AnswerTooLarge:  // an answer came: the server may have made it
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


std::expected<std::optional<Match>, ApiError> already_created(qv_client::QvClient& client, std::uint64_t author,
                                                              const Earlier& earlier) {
  using std::chrono::seconds;
  auto found = newest(client, author);
  if (!found) return std::unexpected(std::move(found.error()));
  // [first, last] is surely ours, [early, late] probably; a second's leeway
  // below, as the server keeps whole seconds
  const auto offset = found->offset;
  const dates::Nanos no_end = dates::Nanos::max();
  dates::Nanos first = earlier.since - seconds(1), last = earlier.until ? *earlier.until + seconds(1) : no_end;
  dates::Nanos early = earlier.since - k_look_back, late = earlier.until ? *earlier.until + k_look_back : no_end;
  if (offset) {
    // by the server's own clock nothing outside the attempt is surely ours;
    // the band stays, as another host may stamp the ticket by its own clock
    first = earlier.since + offset->low - seconds(1);
    last = earlier.until ? *earlier.until + offset->high : no_end;
    early = first - k_look_back;
    late = earlier.until ? last + k_look_back : no_end;
  }
  const std::string_view subject = text::trim(earlier.subject);
  const std::string description = compared(earlier.description);
  for (const auto& issue : found->issues) {
    // there before the attempt's POST went out: another's, however alike
    if (earlier.after && issue.id <= *earlier.after) continue;
    if (issue.project.id != earlier.project_id || text::trim(issue.subject) != subject) continue;
    if (compared(issue.description_source ? issue.description_source : issue.description) != description) continue;
    const auto created = dates::parse_instant(issue.created_on);
    if (!created || *created < early || *created > late) {
      // made after the attempt began, whatever the clocks say: the user decides on it
      if (earlier.after) return Match{issue.id, false};
      continue;
    }
    return Match{issue.id, *created >= first && *created <= last};
  }
  return std::nullopt;
}

std::expected<std::optional<std::uint64_t>, ApiError> newest_id(qv_client::QvClient& client, std::uint64_t author) {
  auto found = newest(client, author, "id:desc", 1);
  if (!found) {
    const auto kind = found.error().kind;
    // a role that may add tickets but not list them still creates, as before
    if (kind == ApiError::Kind::Forbidden || kind == ApiError::Kind::NotFound) {
      log::get("qv_core::create")->info("the newest ticket could not be read before creating one: {}",
                                        found.error().text());
      return std::optional<std::uint64_t>();
    }
    return std::unexpected(std::move(found.error()));
  }
  std::uint64_t highest = 0;
  for (const auto& issue : found->issues) highest = std::max(highest, issue.id);
  return highest;
}

void forget_kept(const std::filesystem::path& dir) {
  if (auto r = shared::remove(dir, k_kept_name); !r) {
    log::get("qv_core::create")->warn("removing the kept creation attempt failed: {}", r.error().text());
  }
}

void settle_kept(const std::filesystem::path& dir, Earlier attempt, Settled how, std::uint64_t id) {
  // without a draft's key nothing could ask for it again
  if (!attempt.draft) return forget_kept(dir);
  (how == Settled::made ? attempt.made : attempt.asked) = id;
  auto guard = shared::locked(dir, k_kept_name);
  auto w = guard ? shared::write_record(dir, k_kept_name, attempt) : shared::Status(std::unexpected(guard.error()));
  // unwritten, the attempt kept before its POST stays: its look-up finds the ticket
  if (!w) log::get("qv_core::create")->warn("keeping the made ticket of a creation failed: {}", w.error().text());
}

std::optional<Earlier> kept_attempt(const std::filesystem::path& dir, const model::NewIssue& issue,
                                    std::string_view server, std::uint64_t user) {
  auto kept = shared::load<Earlier>(dir, k_kept_name);
  if (!kept || kept->project_id == 0) return std::nullopt;
  // an attempt of another server or user made no ticket that this one may
  // take; one without an end would leave its look-up unbounded
  if (!kept->server || *kept->server != server || !kept->user || *kept->user != user) return std::nullopt;
  if (!kept->until) return std::nullopt;
  if (kept->project_id != issue.project_id || text::trim(kept->subject) != text::trim(issue.subject)) return std::nullopt;
  if (compared(kept->description) != compared(issue.description)) return std::nullopt;
  return *kept;
}

std::expected<std::uint64_t, Failed> create_once(qv_client::QvClient& client, std::uint64_t author,
                                                 const model::NewIssue& issue, dates::Nanos attempt,
                                                 const Checking& checking, const std::optional<std::filesystem::path>& keep,
                                                 const std::optional<std::string>& draft,
                                                 std::optional<std::uint64_t> after) {
  // the POST goes out now (or at the attempt, should this clock have stepped
  // back) and can make its ticket until its time-out and a margin have passed
  const dates::Nanos until =
      std::max(attempt, dates::now()) + client.http().settings().total_timeout + k_creation_margin;
  const Earlier earlier{attempt,       issue.project_id, issue.subject, issue.description, until,
                        client.base(), author,           draft,         after};
  if (keep) {
    // unkept, a run killed while it waited could not find its ticket again
    auto guard = shared::locked(*keep, k_kept_name);
    auto w = guard ? shared::write_record(*keep, k_kept_name, earlier) : shared::Status(std::unexpected(guard.error()));
    if (!w) {
      log::get("qv_core::create")->warn("keeping the creation attempt failed: {}", w.error().text());
      return std::unexpected(Failed{ApiError{}, Outcome::unkept, std::nullopt, w.error().text()});
    }
  }
  auto forget = [&] {
    if (keep) forget_kept(*keep);
  };
  auto settle = [&](std::uint64_t id) {
    if (keep) settle_kept(*keep, earlier, Settled::made, id);
    return id;
  };
  auto created = client.create_issue(issue);
  if (created) return settle(*created);
  ApiError error = std::move(created.error());
  if (!unclear(error)) {
    forget();
    return std::unexpected(Failed{std::move(error), Outcome::definite});
  }
  // the server may have created it before the answer was lost
  if (checking) checking();
  auto found = already_created(client, author, earlier);
  if (!found) return std::unexpected(Failed{std::move(error), Outcome::unchecked});
  if (*found && (*found)->sure) return settle((*found)->id);
  if (*found) {
    // the user decides on it now
    if (keep) settle_kept(*keep, earlier, Settled::asked, (*found)->id);
    return std::unexpected(Failed{std::move(error), Outcome::unsure, (*found)->id});
  }
  return std::unexpected(Failed{std::move(error), Outcome::unsure});
}

}  // namespace qv_core::create
