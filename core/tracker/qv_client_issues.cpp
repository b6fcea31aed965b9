// Ticket endpoints of the tracker client outside the paged lists: one ticket
// by number, creation, uploads, logged time and the statuses a ticket allows.
#include "tracker/qv_client.hpp"

namespace qv_core::qv_client {

namespace {

// Five minutes, set on upload requests only; the other requests built here leave the timeout as it
// is.
constexpr std::chrono::milliseconds k_upload_timeout{300'000};

using IssueWrap = Envelope<"issue", model::Issue>;
using Created = Envelope<"id", std::uint64_t>;

// A ticket that comes without the field decodes to an empty list, not to an error.
struct Allowed {
  std::vector<model::Named> allowed_statuses;

  static std::expected<Allowed, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Allowed");
    Allowed a;
    a.allowed_statuses = r.defaulted<std::vector<model::Named>>("allowed_statuses");
    return r.done(std::move(a));
  }
};

// A JSON body as the tracker gets it: every object's keys in byte order, compact.
http::Request json_post(std::string url, const json::Value& body) {
  http::Request r;
  r.method = http::Method::post;
  r.url = std::move(url);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = json::dump_sorted(body);
  return r;
}

// The record a successful write answered with.
template <class T>
std::expected<T, ApiError> read_answer(const QvClient& client, std::expected<http::Answer, ApiError> sent) {
  // A failed send passes through with its error unchanged, so callers can still tell its kind. A
  // body that can't be read becomes Unexpected, and only then is the JSON decoded.
  if (!sent) return std::unexpected(std::move(sent.error()));
  auto body = sent->read_body();
  if (!body) return std::unexpected(ApiError::Unexpected(std::move(body.error())));
  return client.decode_answer<T>(*body);
}

}  // namespace

// A number that no ticket has gives an empty list, just like a search without hits; other errors
// are passed on. On success the list holds exactly one ticket.
std::expected<std::vector<model::Issue>, ApiError> QvClient::find_issues(std::uint64_t id) {
  auto wrap = get<IssueWrap>(fmt::format("issues/{}.json", id));
  if (!wrap) {
    if (wrap.error().kind == ApiError::Kind::NotFound) return std::vector<model::Issue>{};
    return std::unexpected(std::move(wrap.error()));
  }
  std::vector<model::Issue> out;
  out.push_back(adopt(std::move(wrap->value)));
  return out;
}

// The two envelopes peel the answer from outside in: for {"issue":{"id":42}} the first value is
// the inner record and its value is 42, the new ticket's number.
std::expected<std::uint64_t, ApiError> QvClient::create_issue(const model::NewIssue& issue) {
  auto wrap = read_answer<Envelope<"issue", Created>>(
      *this, send(json_post(url("issues.json"), json::Value{{"issue", issue.to_body()}})));
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  return wrap->value.value;
}

std::expected<std::string, ApiError> QvClient::upload(std::string_view filename, std::string_view content) {
  http::Request r;
  r.method = http::Method::post;
  // The name travels in the query and the body is the bare content. Encoding keeps a name such as
  // "a&b.txt" from ending the parameter at the ampersand.
  r.url = fmt::format("{}/uploads.json?filename={}", base(), form_encode(filename));
  r.headers.push_back({"Content-Type", "application/octet-stream"});
  // The request owns a copy, so the caller's view needs to last only for this call.
  r.body = std::string(content);
  r.timeout = k_upload_timeout;
  auto sent = send(std::move(r));
  // Must come before read_answer, which takes over the result and would pass the 413 on as a plain
  // server status.
  if (!sent && sent.error() == ApiError::ServerStatus(413)) return std::unexpected(ApiError::TooLarge());
  auto wrap = read_answer<Envelope<"upload", Envelope<"token", std::string>>>(*this, std::move(sent));
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  // The token is all that is handed back; to attach the file, the caller has to pass it on with a
  // ticket.
  return std::move(wrap->value.value);
}

// Returns the id of the new time entry. The hours go out as a JSON number and the day as text from
// format_date.
std::expected<std::uint64_t, ApiError> QvClient::log_time(std::uint64_t issue, dates::Date spent_on, double hours,
                                                          std::uint64_t activity) {
  const json::Value entry = {{"activity_id", activity},
                             {"hours", hours},
                             {"issue_id", issue},
                             {"spent_on", dates::format_date(spent_on)}};
  auto wrap = read_answer<Envelope<"time_entry", Created>>(
      *this, send(json_post(url("time_entries.json"), json::Value{{"time_entry", entry}})));
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  return wrap->value.value;
}

// Reads the whole ticket with one extra include and keeps just the statuses from it.
std::expected<std::vector<model::Named>, ApiError> QvClient::allowed_statuses(std::uint64_t issue) {
  auto wrap = get<Envelope<"issue", Allowed>>(fmt::format("issues/{}.json?include=allowed_statuses", issue));
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  return std::move(wrap->value.allowed_statuses);
}

}  // namespace qv_core::qv_client
