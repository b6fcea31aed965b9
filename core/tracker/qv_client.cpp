/*
 * Carries requests to one tracker server and turns what comes back into a body text or an
 * ApiError. Reads of JSON go through get_text, get_texts and read_pages, which share prepared for
 * building the request and json_answer for judging the result; changes go through send, which maps
 * transport failures with unsent and statuses with answered. Server text quoted in a refusal or in
 * the 403 log line passes through without_key first. A client's address, key and flavour are fixed
 * at construction, so another combination needs another client, which shared swaps in under its
 * mutex.
 */
#include "tracker/qv_client.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "base/text.hpp"
#include "markup/mention.hpp"
#include "markup/sanitize.hpp"
#include "tracker/instance.hpp"

namespace qv_core::qv_client {

namespace {

constexpr std::string_view k_key_header = "X-Redmine-API-Key";

// The body of a 422 answer.
struct Errors {
  std::vector<std::string> errors;

  // A 422 body without "errors" reads as an empty list rather than a failure, and refusal then
  // falls back to its fixed sentence. Problems met by the reader surface at finish, so the record
  // counts only after that check.
  static std::expected<Errors, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Errors");
    Errors e;
    e.errors = r.defaulted<std::vector<std::string>>("errors");
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return e;
  }
};

// Decodes and re-encodes one code point at a time. The loop has no step of its own:
// next_code_point moves pos forward.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) text::append_utf8(out, text::next_code_point(bytes, pos));
  return out;
}

// The status rules of reads: no body is looked at.
std::optional<ApiError> read_status_error(std::uint16_t status) {
  // The client does not follow redirects, so a 302 arrives here and ends as ServerStatus(302).
  if (status >= 200 && status <= 299) return std::nullopt;
  switch (status) {
    case 401:
      return ApiError::ApiKeyRejected();
    case 403:
      return ApiError::Forbidden();
    case 404:
      return ApiError::NotFound();
    default:
      return ApiError::ServerStatus(status);
  }
}

// The order of the checks decides which error wins: a 500 with an oversized body is
// ServerStatus(500), not AnswerTooLarge, and the body is read only once the status and the size
// are accepted.
std::expected<std::string, ApiError> json_answer(http::Result r) {
  if (!r) return std::unexpected(failed_read(r.error()));
  if (auto e = read_status_error(r->status)) return std::unexpected(std::move(*e));
  if (r->over_cap) return std::unexpected(ApiError::AnswerTooLarge());
  auto body = r->read_body();
  if (!body) return std::unexpected(ApiError::Unexpected(std::move(body.error())));
  return std::move(*body);
}

void log_forbidden(const http::Answer& answer, std::string_view key) {
  const std::string path = http::path_of(answer.url);
  // A body that cannot be read counts as empty, so the warning is still written and the caller
  // still reports Forbidden.
  auto body = answer.read_body();
  // the key goes before the cut, so no part of it is left at the end
  const std::string note = without_key(plain_note(lossy_utf8(body ? *body : std::string())), key);
  auto logger = log::get("qv_core::qv_client");
  if (note.empty())
    logger->warn("403 from {}: empty body", path);
  else
    logger->warn("403 from {}: {}", path, text::take_chars(note, 500));
}

// A body of {"errors": ["A", "B"]} gives the text "A; B". An unreadable body, one that is not the
// expected JSON, or an empty list gives the sentence naming the server instead.
ApiError refusal(const http::Answer& answer, std::string_view key) {
  if (auto body = answer.read_body()) {
    if (auto e = json::read_text<Errors>(*body); e && !e->errors.empty())
      return ApiError::Refused(without_key(text::join(e->errors, "; "), key));
  }
  return ApiError::Refused(fmt::format("{} refused the change", instance::server_word()));
}

}  // namespace

std::string ApiError::text() const {
  switch (kind) {
    case Kind::ApiKeyRejected:
      return "api key rejected";
    case Kind::Forbidden:
      return "forbidden";
    case Kind::NotFound:
      return "not found";
    case Kind::ServerStatus:
      return fmt::format("server error {}", status);
    case Kind::Network:
      return fmt::format("network error: {}", detail);
    case Kind::Unreachable:
      return fmt::format("can't reach {}: {}", instance::server_word(), detail);
    case Kind::Unexpected:
      return fmt::format("unexpected response: {}", detail);
    case Kind::TooLarge:
      return "file is too large";
    case Kind::Refused:
      return detail;
    case Kind::AnswerTooLarge:
      return "answer is too large";
  }
  // Each kind of the enum returns inside the switch; this line is reached only by a value outside
  // the enum.
  return detail;
}

ApiError failed_read(const http::Failure& failure) {
  if (failure.stage == http::Failure::Stage::connect) return ApiError::Unreachable(failure.description);
  return ApiError::Network(failure.description);
}

ApiError unsent(const http::Failure& failure) {
  std::string text = failure.description;
  // A description "send failed" with the causes "tls" and "reset" becomes "send failed: tls:
  // reset".
  for (const auto& cause : failure.causes) text = fmt::format("{}: {}", text, cause);
  if (failure.stage == http::Failure::Stage::connect) return ApiError::Unreachable(std::move(text));
  return ApiError::Network(std::move(text));
}

// An empty key is shorter than k_min_stripped_key, so without_key leaves the quoted text as it is.
std::expected<http::Answer, ApiError> answered(http::Answer answer) { return answered(std::move(answer), {}); }

std::expected<http::Answer, ApiError> answered(http::Answer answer, std::string_view key) {
  // The body of a 2xx answer has not been looked at here, so over_cap and a failing read_body
  // remain for the caller to check.
  if (answer.status >= 200 && answer.status <= 299) return answer;
  switch (answer.status) {
    case 401:
      return std::unexpected(ApiError::ApiKeyRejected());
    case 403:
      log_forbidden(answer, key);
      return std::unexpected(ApiError::Forbidden());
    case 404:
      return std::unexpected(ApiError::NotFound());
    case 422:
      return std::unexpected(refusal(answer, key));
    default:
      return std::unexpected(ApiError::ServerStatus(answer.status));
  }
}

std::string without_key(std::string_view text, std::string_view key) {
  // This test also keeps an empty key out of the loop below: it would match at position 0, remove
  // nothing and never end.
  if (key.size() < k_min_stripped_key) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // With the key "abcdefgh", "k=abcdefgh!" adds "k=" and the marker, then goes on with "!". The
  // search resumes behind the match, so inserted markers are not searched again.
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key)) {
    out.append(text.substr(0, at));
    out += "<key>";
    text.remove_prefix(at + key.size());
  }
  out.append(text);
  return out;
}

std::string plain_note(std::string_view html) {
  // the plain text writes a no-break space as "&nbsp;" ("&" itself is always
  // "&amp;"), so that entity is white space too
  const std::string plain = mention::plain_text(html);
  std::string out;
  std::string_view rest = plain;
  while (!rest.empty()) {
    // Without a further entity, at is npos and substr takes the whole remainder, which is the last
    // round. "a&nbsp; b" gives the words "a" and "b" in two rounds, joined as "a b".
    const auto at = rest.find("&nbsp;");
    for (auto word : text::split_white_space(rest.substr(0, at))) {
      if (!out.empty()) out.push_back(' ');
      out += word;
    }
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 6);
  }
  return out;
}

// An object with no usable field still gives a calendar, only an empty one. That differs from
// none, because instance::check takes the presence of a calendar as the sign of Velmo.
std::optional<model::WorkingTimeCalendar> working_time(json::Value value) {
  if (!value.is_object()) return std::nullopt;
  model::WorkingTimeCalendar out;
  // The pointer refers into value, so value must stay unchanged while it is in use.
  auto member = [&](const char* key) -> const json::Value* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  if (const json::Value* h = member("default_working_hours")) {
    std::optional<double> hours;
    if (h->is_number()) hours = h->get<double>();
    if (h->is_string()) hours = text::parse_double(text::trim(h->get_ref<const std::string&>()));
    // The text " 7.5 " gives 7.5; "abc", 0, -1 or an infinite number leaves the hours unset while
    // the other fields are still read.
    if (hours && std::isfinite(*hours) && *hours > 0) out.hours = hours;
  }
  if (const json::Value* n = member("name"); n && n->is_string()) out.name = n->get<std::string>();
  if (const json::Value* t = member("time_from"); t && t->is_string()) out.time_from = t->get<std::string>();
  return out;
}

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, the byte C3 is negative and would be formatted with a minus sign. As
    // unsigned bytes, a UTF-8 "é" becomes "%C3%A9".
    const auto u = static_cast<unsigned char>(c);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

std::optional<std::uint64_t> answered_limit(const json::Value& page) {
  if (!page.is_object()) return std::nullopt;
  auto it = page.find("limit");
  // Integers only: 100 is accepted, while 100.0 and "100" give none.
  if (it == page.end() || !it->is_number_integer()) return std::nullopt;
  // Each storage form is read in its own type, so a large unsigned value is not squeezed through a
  // signed one and a negative one is not taken for a huge limit.
  if (it->is_number_unsigned()) {
    auto n = it->get<std::uint64_t>();
    if (n >= 1) return n;
  } else if (auto n = it->get<std::int64_t>(); n >= 1) {
    return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// ---- QvClient -----------------------------------------------------------------

QvClient::QvClient(std::string_view base, std::string_view key, std::chrono::milliseconds timeout,
                   bool plain_redmine)
    : m_base(base),
      m_key(key),
      m_http(http::Settings{.user_agent = std::string(k_user_agent),
                            .connect_timeout = k_connect_timeout,
                            .total_timeout = timeout,
                            .follow_redirects = false,
                            .accept_gzip = true,
                            .body_cap = k_answer_cap}),
      m_plain_redmine(plain_redmine) {
  while (!m_base.empty() && m_base.back() == '/') m_base.pop_back();
}

std::shared_ptr<QvClient> QvClient::make(std::string_view base, std::string_view key) {
  return with_timeout(base, key, k_total_timeout);
}

std::shared_ptr<QvClient> QvClient::with_timeout(std::string_view base, std::string_view key,
                                                 std::chrono::milliseconds timeout, bool plain_redmine) {
  return std::make_shared<QvClient>(base, key, timeout, plain_redmine);
}

// Apply this once per issue as fetched: on a plain Redmine client a second pass would take the
// rendered HTML for Markdown and overwrite the source with it.
model::Issue QvClient::adopt(model::Issue issue) const {
  auto render = [](const std::optional<std::string>& source) -> std::optional<std::string> {
    if (!source) return std::nullopt;
    return sanitize::markdown_html(*source);
  };
  if (m_plain_redmine) {
    // The Markdown moves to the source field before the rendering reads it from there. An absent
    // description stays absent in both fields.
    issue.description_source = std::move(issue.description);
    issue.description = render(issue.description_source);
    for (auto& j : issue.journals) {
      j.source = std::move(j.notes);
      j.notes = render(j.source);
    }
  } else {
    issue.description_source.reset();
    // Notes stay as the server sent them; with the source cleared, readers that prefer "source"
    // fall back to "notes".
    for (auto& j : issue.journals) j.source.reset();
  }
  return issue;
}

std::string QvClient::url(std::string_view path) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("{}/{}", m_base, path);
}

http::Request QvClient::prepared(http::Method method, std::string_view path) const {
  http::Request r;
  r.method = method;
  r.url = url(path);
  r.headers.push_back({std::string(k_key_header), m_key});
  r.headers.push_back({"Accept", "application/json"});
  return r;
}

// Appends to the headers the request already has. Give it a request without the key and "Accept";
// one built by prepared would carry both twice.
http::Result QvClient::dispatch(http::Request request) {
  request.headers.push_back({std::string(k_key_header), m_key});
  request.headers.push_back({"Accept", "application/json"});
  return m_http.perform(request);
}

std::expected<http::Answer, ApiError> QvClient::send(http::Request request) {
  auto r = dispatch(std::move(request));
  if (!r) return std::unexpected(unsent(r.error()));
  return answered(std::move(*r), m_key);
}

ApiError QvClient::stripped(ApiError e) const {
  e.detail = without_key(e.detail, m_key);
  return e;
}

std::expected<std::string, ApiError> QvClient::get_text(std::string_view path) {
  return json_answer(m_http.perform(prepared(http::Method::get, path)));
}

std::vector<std::expected<std::string, ApiError>> QvClient::get_texts(const std::vector<std::string>& paths) {
  std::vector<http::Request> requests;
  requests.reserve(paths.size());
  for (const auto& p : paths) requests.push_back(prepared(http::Method::get, p));
  std::vector<std::expected<std::string, ApiError>> out;
  out.reserve(paths.size());
  // Results are matched to paths by position alone, so a failed request still takes its place in
  // the list.
  for (auto& r : m_http.perform_all(requests)) out.push_back(json_answer(std::move(r)));
  return out;
}

std::expected<std::string, ApiError> QvClient::get_bytes(std::string_view path, std::uint64_t cap) {
  // Built by hand rather than by prepared, which would add the "Accept" for JSON to a file
  // download.
  http::Request r;
  r.url = url(path);
  r.headers.push_back({std::string(k_key_header), m_key});
  r.timeout = k_download_timeout;
  r.body_cap = cap;
  auto answer = m_http.perform(r);
  if (!answer) return std::unexpected(failed_read(answer.error()));
  if (auto e = read_status_error(answer->status)) return std::unexpected(std::move(*e));
  if (answer->over_cap) return std::unexpected(ApiError::TooLarge());
  auto body = answer->read_body();
  if (!body) return std::unexpected(ApiError::Network(std::move(body.error())));
  // The text handed back is held to the cap as well, whatever over_cap says; a body of exactly cap
  // bytes passes.
  if (body->size() > cap) return std::unexpected(ApiError::TooLarge());
  return std::move(*body);
}

std::expected<void, ApiError> QvClient::read_pages(
    std::string_view path, std::uint64_t cap, ShortFirstPage rule,
    const std::function<std::expected<PageInfo, ApiError>(std::string_view body)>& read) {
  // The path must already hold a query, since the offset is joined with "&". This page is fetched
  // alone because its count and limit decide how many others are asked for.
  auto first = get_text(fmt::format("{}&offset=0", path));
  if (!first) return std::unexpected(std::move(first.error()));
  auto info = read(*first);
  if (!info) return std::unexpected(std::move(info.error()));

  // A server with a smaller page limit says so; stepping by 100 would skip records.
  const std::uint64_t size = info->limit.value_or(0) > 0 ? *info->limit : k_page_size;
  if (info->items == 0) return {};
  // With a page size of 100, a first page of 30 records ends an issue listing here even if the
  // count claims more.
  if (rule == ShortFirstPage::ends_listing && info->items < size) return {};
  // Rounds up by testing the remainder, since adding size - 1 first could overflow on a huge
  // count. 250 records at 100 per page make 3 pages.
  const std::uint64_t by_count = info->total_count / size + (info->total_count % size != 0 ? 1 : 0);
  const std::uint64_t pages = std::min({cap, by_count, k_max_pages});
  // A missing total count reads as 0 and gives 0 pages; returning here also keeps pages - 1 below
  // from wrapping around.
  if (pages <= 1) return {};

  std::optional<ApiError> failed;
  m_http.perform_in_order(
      pages - 1, k_pages_in_flight,
      [&](std::size_t i) {
        // Index 0 is the second page, so with a size of 100 the offsets run 100, 200 and so on.
        return prepared(http::Method::get, fmt::format("{}&offset={}", path, (i + 1) * size));
      },
      [&](std::size_t, http::Result r) {
        auto body = json_answer(std::move(r));
        if (!body) {
          failed = std::move(body.error());
          return false;
        }
        auto page = read(*body);
        if (!page) {
          failed = std::move(page.error());
          return false;
        }
        return page->items > 0;  // an empty page is past the end
      });
  // The callback returns false both for an error and for an empty page; only failed tells them
  // apart, and an empty page is a normal end.
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

// ---- The process-wide client --------------------------------------------------

namespace {
struct SharedEntry {
  std::string base;
  std::string key;
  bool plain_redmine = false;
  std::shared_ptr<QvClient> client;
};
std::mutex g_shared_mutex;
std::optional<SharedEntry> g_shared;  // guarded by g_shared_mutex
}  // namespace

std::shared_ptr<QvClient> shared(std::string_view base, std::string_view key, bool plain_redmine) {
  // Held across the look-up and the replacement, so threads asking at once for the same server get
  // the same client. Holders of a replaced client keep it alive through their own pointer.
  std::lock_guard lock(g_shared_mutex);
  if (g_shared && g_shared->base == base && g_shared->key == key && g_shared->plain_redmine == plain_redmine)
    return g_shared->client;
  auto client = QvClient::with_timeout(base, key, k_total_timeout, plain_redmine);
  g_shared = SharedEntry{std::string(base), std::string(key), plain_redmine, client};
  return client;
}

}  // namespace qv_core::qv_client
