// tracker: the tracker server client and its parts, the server connection
// and its key, ticket creation, update helpers, reactions and sprints. May
// use base, model, markup and calendar.
//
// The tracker server client: one connection to one server (address, API key,
// flavour) with its HTTP client, the error every server call reports, and the
// transport that every endpoint goes through.
//
// Every call blocks the calling thread until its answer is in; the requests
// of one call that run at once (pages, look-ups) run on that thread. A client
// is shared by every thread that holds it: operations take no lock on it
// except the two small caches, each behind a mutex of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/dates.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "model/directory.hpp"
#include "model/issue_change.hpp"
#include "model/lookups.hpp"
#include "model/model.hpp"
#include "model/new_issue.hpp"

namespace qv_core::reactions {
struct JournalReactions;
}

namespace qv_core::qv_client {

inline constexpr std::string_view k_user_agent = "qv-core/0.210.0";
inline constexpr std::chrono::milliseconds k_total_timeout{20'000};
inline constexpr std::chrono::milliseconds k_connect_timeout{5'000};
inline constexpr std::chrono::milliseconds k_download_timeout{120'000};

// Listing requests ask for this many records per page.
inline constexpr std::uint64_t k_page_size = 100;
// At most this many page requests of one listing are open at once.
inline constexpr std::size_t k_pages_in_flight = 4;
// A listing never reads more pages than this, whatever the server's count says.
inline constexpr std::uint64_t k_max_pages = 1000;
// A page cap of this value means no cap.
inline constexpr std::uint64_t k_no_cap = UINT64_MAX;
// What one answer read into memory may hold, counted unpacked. A page of 100
// tickets, each with a 4 KB description and 30 comments of 1 KB, is about
// 4.4 MB (a real page is mostly far smaller); a server sending more than this
// is not giving us tickets. Downloads of files set their own caps.
inline constexpr std::uint64_t k_answer_cap = 32ull << 20;

// The error of every server call. Kinds in this order; `text()` is the fixed
// English display text.
struct ApiError {
  enum class Kind {
    ApiKeyRejected,  // 401
    Forbidden,       // 403
    NotFound,        // 404
    ServerStatus,    // any other status outside 200-299 (`status`)
    Network,         // a transport failure (`detail`)
    Unreachable,     // a write that could not connect: nothing was sent (`detail`)
    Unexpected,      // a 2xx answer that does not read as the expected record (`detail`)
    TooLarge,        // a file over the caller's size limit, or an upload answered 413
    Refused,         // a write answered 422: the server's messages (`detail`)
    AnswerTooLarge,  // a read whose answer passed k_answer_cap; reading stopped there
  };

  Kind kind = Kind::Network;
  std::uint16_t status = 0;
  std::string detail;

  static ApiError ApiKeyRejected() { return {Kind::ApiKeyRejected, 0, {}}; }
  static ApiError Forbidden() { return {Kind::Forbidden, 0, {}}; }
  static ApiError NotFound() { return {Kind::NotFound, 0, {}}; }
  static ApiError ServerStatus(std::uint16_t code) { return {Kind::ServerStatus, code, {}}; }
  static ApiError Network(std::string text) { return {Kind::Network, 0, std::move(text)}; }
  static ApiError Unreachable(std::string text) { return {Kind::Unreachable, 0, std::move(text)}; }
  static ApiError Unexpected(std::string text) { return {Kind::Unexpected, 0, std::move(text)}; }
  static ApiError TooLarge() { return {Kind::TooLarge, 0, {}}; }
  static ApiError Refused(std::string text) { return {Kind::Refused, 0, std::move(text)}; }
  static ApiError AnswerTooLarge() { return {Kind::AnswerTooLarge, 0, {}}; }

  // "api key rejected", "server error 503", "can't reach Redmine: ...", ...
  // The server's name in "can't reach" is read from the current flavour now.
  std::string text() const;

  bool operator==(const ApiError&) const = default;
};

// A transport failure as an error: the failure's text, then ": " and each
// cause in turn; Unreachable when no connection could be made (nothing was
// sent), otherwise Network.
ApiError unsent(const http::Failure& failure);
// The same for a read, with the failure's text alone: a connection refused
// is Unreachable on every verb, so a caller can tell "away" from "broke off".
ApiError failed_read(const http::Failure& failure);

// The answer unchanged for a status 200-299; otherwise its error. A 403 body
// is read and logged (reduced to plain text, at most 500 characters); a 422
// body's "errors" become the refusal text. Both are stripped of `key` first,
// so a server that echoes the request's API key does not put it into the log
// or an error text.
std::expected<http::Answer, ApiError> answered(http::Answer answer, std::string_view key);
// As above for a caller without a key.
std::expected<http::Answer, ApiError> answered(http::Answer answer);

// `text` with every occurrence of `key` replaced by "<key>". Text quoted from
// an answer passes through here before it is cut or reaches an error text or a
// log line. A key shorter than `k_min_stripped_key` is left alone: it would
// match inside ordinary words of texts the user reads, and trackers hand out
// 40-character keys. What leaves the machine in a feedback report loses the
// key whatever its length (`feedback::strip_key`).
inline constexpr std::size_t k_min_stripped_key = 8;
std::string without_key(std::string_view text, std::string_view key);

// The plain text of HTML with every run of white space turned into one
// space and none at either end; how comment texts are compared.
std::string plain_note(std::string_view html);

// Whether the journal's text ("source" when present, else "notes") reduces to
// `note` by `plain_note`.
bool same_note(const model::Journal& journal, const std::string& note);
// The ticket's highest journal id; 0 without any.
std::uint64_t last_journal(const model::Issue& issue);

// A change whose comment already landed: what is left to send. The uploads
// went with the comment.
model::IssueChange without_comment(model::IssueChange change);

// Text for a query in the form encoding of HTML forms: ASCII letters, digits
// and "*-._" as they are, space as "+", every other byte as "%XX".
std::string form_encode(std::string_view text);

// The user's working-time calendar out of the JSON value the user record
// carries: none unless it is an object; each field only when usable (hours a
// finite number above 0, as a number or a decimal text).
std::optional<model::WorkingTimeCalendar> working_time(json::Value value);

// The signed-in user as "users/current.json" gives it.
struct CurrentUser {
  model::Me me;  // name: first and last name joined by a space, trimmed
  std::optional<std::string> mail;  // absent when missing, empty or only white space
  std::optional<model::WorkingTimeCalendar> calendar;
};

struct UserWithCalendar {
  model::Me me;
  std::optional<model::WorkingTimeCalendar> calendar;
};

struct UserFollowingMail {
  model::Me me;
  bool login_follows_mail = false;  // the login is the one the mail address suggests
};

// A key given as a template argument: Envelope<"issue", model::Issue>.
template <std::size_t N>
struct FixedKey {
  char text[N] = {};
  constexpr FixedKey(const char (&s)[N]) {  // NOLINT: implicit on purpose
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// An answer object whose one listed key is required and holds a T
// ({"issue": {...}}, {"trackers": [...]}); other keys are skipped.
template <FixedKey Key, class T>
struct Envelope {
  T value;

  static std::expected<Envelope, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Wrap");
    Envelope e;
    e.value = r.required<T>(Key.view());
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return e;
  }
};

// What the paging needs to know of one page.
struct PageInfo {
  std::size_t items = 0;                // records on this page
  std::uint64_t total_count = 0;        // records in the whole listing, as the server says
  std::optional<std::uint64_t> limit;   // the page size the server answered with, if it says
};

// The page size a listing answer says it used ("limit"), when that is a whole
// number of at least 1; read leniently, since pages are records that skip
// keys they do not list.
std::optional<std::uint64_t> answered_limit(const json::Value& page);

// One row of the server's project list.
struct ProjectInfo {
  std::uint64_t id = 0;
  std::string name;
  std::uint8_t status = 0;  // the server's project status number
  std::optional<model::Named> parent;

  static std::expected<ProjectInfo, json::Error> from_json(const json::Value& v);
  bool operator==(const ProjectInfo&) const = default;
};

// Whether a first page with fewer records than a full page ends the listing
// (issue listings) or the count alone decides (time entries).
enum class ShortFirstPage { ends_listing, counts_decide };

// One page of a listing: the records under Key, "total_count" (0 when
// missing) and the page size the server says it used.
template <FixedKey Key, class T>
struct Page {
  std::vector<T> items;
  std::uint64_t total_count = 0;
  std::optional<std::uint64_t> limit;

  static std::expected<Page, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Page");
    Page p;
    p.items = r.required<std::vector<T>>(Key.view());
    p.total_count = r.defaulted<std::uint64_t>("total_count", 0);
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    p.limit = answered_limit(v);
    return p;
  }
  PageInfo info() const { return {items.size(), total_count, limit}; }
};

class QvClient {
 public:
  // A client with the default total time-out of 20 seconds.
  static std::shared_ptr<QvClient> make(std::string_view base, std::string_view key);
  // `base` loses every trailing "/"; `key` is kept as given. The flavour flag
  // is false (vendor) unless set here.
  static std::shared_ptr<QvClient> with_timeout(std::string_view base, std::string_view key,
                                                std::chrono::milliseconds timeout, bool plain_redmine = false);

  QvClient(std::string_view base, std::string_view key, std::chrono::milliseconds timeout, bool plain_redmine);
  QvClient(const QvClient&) = delete;
  QvClient& operator=(const QvClient&) = delete;

  const std::string& base() const { return m_base; }
  const std::string& key() const { return m_key; }
  bool plain_redmine() const { return m_plain_redmine; }
  http::Client& http() { return m_http; }

  // "{base}/{path}" with the path's leading "/" removed; a query is kept as it is.
  std::string url(std::string_view path) const;

  // ---- Transport ----------------------------------------------------------

  // Adds the API key and "Accept: application/json" and sends; the answer
  // whatever its status, or the transport failure. A body is read up to
  // k_answer_cap unless the request sets its own cap; past it the answer is
  // marked over the cap. A key that is not a valid
  // header value fails before anything is sent (a build failure).
  http::Result dispatch(http::Request request);

  // `dispatch`, then `unsent` for a failure and `answered` for an answer.
  std::expected<http::Answer, ApiError> send(http::Request request);

  // GET of one JSON document: its text, or the error. A connection that could
  // not be made is Unreachable, any other transport failure Network; 401/403/404 have their kinds, any other
  // status outside 200-299 is ServerStatus; a body past k_answer_cap is
  // AnswerTooLarge, one that broke off otherwise Unexpected.
  std::expected<std::string, ApiError> get_text(std::string_view path);

  // GET of one record of type T (read with T's JSON reader).
  template <class T>
  std::expected<T, ApiError> get(std::string_view path) {
    auto body = get_text(path);
    if (!body) return std::unexpected(std::move(body.error()));
    return decode_answer<T>(*body);
  }

  // Several JSON GETs at once; results in the paths' order. A failure of one
  // does not stop the others.
  std::vector<std::expected<std::string, ApiError>> get_texts(const std::vector<std::string>& paths);

  // GET of raw bytes (no "Accept"), 120 seconds allowed. TooLarge when the
  // declared length or the body passes `cap`: reading stops there. A body that
  // breaks off is Network.
  std::expected<std::string, ApiError> get_bytes(std::string_view path, std::uint64_t cap);

  // ---- Paging -------------------------------------------------------------

  // Reads a paged listing. `path` ends with its "limit=100"; "&offset={}" is
  // appended per page. Page 0 comes first; the page count is
  // min(cap, ceil(total_count / page size), k_max_pages), where the page size is
  // the one the server answered with. Further pages run with at most four in
  // flight and reach `read` strictly in page order; an empty page ends the
  // listing. The first page (in page order) that fails ends the call with its
  // error and abandons the rest.
  std::expected<void, ApiError> read_pages(
      std::string_view path, std::uint64_t cap, ShortFirstPage rule,
      const std::function<std::expected<PageInfo, ApiError>(std::string_view body)>& read);

  // `read_pages` over records of type PageRecord (such as Page<...>), which give `PageInfo info() const`.
  template <class PageRecord>
  std::expected<std::vector<PageRecord>, ApiError> pages(std::string_view path, std::uint64_t cap, ShortFirstPage rule) {
    std::vector<PageRecord> out;
    auto r = read_pages(path, cap, rule, [&](std::string_view body) -> std::expected<PageInfo, ApiError> {
      auto page = decode_answer<PageRecord>(body);
      if (!page) return std::unexpected(std::move(page.error()));
      PageInfo info = page->info();
      out.push_back(std::move(*page));
      return info;
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  }

  // ---- Flavour ------------------------------------------------------------

  // The issue as the window shows it: on a plain Redmine client the
  // description and every journal's notes are Markdown, kept in
  // "description_source" and "source" and replaced by their HTML; on a vendor
  // client the two source fields are cleared. Nothing else changes.
  model::Issue adopt(model::Issue issue) const;

  // ---- Listings -----------------------------------------------------------

  // The issues of "issues.json" with the filter (query pairs joined by "&",
  // inserted as they are), every page up to `cap` (k_no_cap: all), adopted,
  // in page order. Nothing is sorted or de-duplicated.
  std::expected<std::vector<model::Issue>, ApiError> list_issue_pages(std::string_view filter, std::uint64_t cap);

  // The issues listed under the parent, completed with the parent's children
  // the listing missed (fetched one by one; a forbidden or missing child is
  // skipped). A failure of the parent itself fails the call.
  std::expected<std::vector<model::Issue>, ApiError> subtasks(std::uint64_t parent);

  // The author's newest 25 issues in any status whose "created_on" reads and
  // is at or after `since`, adopted, newest first.
  std::expected<std::vector<model::Issue>, ApiError> created_by_me_since(std::uint64_t author, dates::Nanos since);

  // A title search: the hits of type "issue" listed with their tickets, in the
  // hits' order. No hits: the empty list after one request.
  std::expected<std::vector<model::Issue>, ApiError> searched_issues(std::string_view query);

  // The time entries of "time_entries.json" with the filter, every page up to
  // `cap`; the page count follows the total count alone, however short the
  // first page is.
  std::expected<std::vector<model::TimeEntry>, ApiError> time_entry_pages(std::string_view filter, std::uint64_t cap);
  // The signed-in user's time entries of the days from `from` to `to`.
  std::expected<std::vector<model::TimeEntry>, ApiError> time_entries(dates::Date from, dates::Date to);
  // The signed-in user's time entries on one issue.
  std::expected<std::vector<model::TimeEntry>, ApiError> own_time(std::uint64_t issue);

  // ---- The signed-in user -------------------------------------------------

  // One request each; nothing is kept.
  std::expected<CurrentUser, ApiError> current_user_record();
  std::expected<UserWithCalendar, ApiError> current_user_with_calendar();
  std::expected<model::Me, ApiError> current_user();
  std::expected<UserFollowingMail, ApiError> current_user_following_mail();
  // Any user's mail address when the server shows it (not empty; not trimmed).
  std::expected<std::optional<std::string>, ApiError> user_mail(std::uint64_t user);

  // ---- One issue ----------------------------------------------------------

  // The issue with journals, attachments, relations and children, adopted;
  // relations and children always present, children sorted by id.
  std::expected<model::Issue, ApiError> issue_with_journals(std::uint64_t id);

  // Whether a comment reached the ticket: one of the signed-in user's journals
  // created at most 600 seconds before `sent` (or later) whose text ("source"
  // when present, else "notes") reduces to `note` by `plain_note`. Fails when
  // reading the user or the ticket fails. Only for marks that name no journal:
  // it cannot tell the comment from an older one of the same words.
  std::expected<bool, ApiError> note_landed(std::uint64_t id, const std::string& note, dates::Nanos sent);

  // The highest journal id of the ticket (0 without any).
  std::expected<std::uint64_t, ApiError> last_journal(std::uint64_t id);

  // PUT of {"issue": change} to "issues/{id}.json"; any 2xx is success.
  std::expected<void, ApiError> put_issue(std::uint64_t id, const model::IssueChange& change);

  // ---- Directory ----------------------------------------------------------

  // The time-entry activity logged time is booked against: the first default
  // one, else the first active one, else none. A found id is kept for the
  // client's life; none is not kept, so the next call asks again.
  std::expected<std::optional<std::uint64_t>, ApiError> default_activity_id();

  // The server's part of the look-up tables, from the statuses, priorities,
  // trackers and default activity fetched at once. Carried over from
  // `previous`: users, members (with their fetch times), people seen and the
  // learned resolved status; everything else is new or empty. Fails with the
  // statuses' error, else the priorities', else a rejected key from the other
  // two; a tracker list refused as forbidden or missing gives an empty
  // tracker table, any other tracker failure none.
  std::expected<model::Lookups, ApiError> lookups(model::Lookups previous);

  // The server's trackers in its order.
  std::expected<std::vector<model::Tracker>, ApiError> trackers();

  // The statuses that are not closed, in the server's order.
  std::expected<std::vector<model::Named>, ApiError> open_statuses();

  // The holidays of the tracker's holiday feed between the two days, timed
  // events read in `zone`; in the feed's order, repeats kept. An answer that is
  // JSON but not an array gives no days.
  std::expected<std::vector<dates::Date>, ApiError> holiday_days(dates::Date first, dates::Date last,
                                                                 const date::time_zone& zone);

  // An answer body read as T; a body that does not read is Unexpected with the
  // reader's message, which may quote the body.
  template <class T>
  static std::expected<T, ApiError> decode(std::string_view body) {
    auto r = json::read_text<T>(body);
    if (!r) return std::unexpected(ApiError::Unexpected(std::move(r.error().message)));
    return std::move(*r);
  }

  // `decode` with this client's key stripped from the error: what the server
  // sent back may echo the key, and the reader's message quotes it.
  template <class T>
  std::expected<T, ApiError> decode_answer(std::string_view body) const {
    auto r = decode<T>(body);
    if (!r) return std::unexpected(stripped(std::move(r.error())));
    return r;
  }

  // The error with this client's key stripped from its detail.
  ApiError stripped(ApiError e) const;

  // ---- GraphQL ------------------------------------------------------------

  // One POST of {"query": document, "variables": variables} (the variables'
  // keys sorted) to "{base}/graphql.json"; the answer's "data" as it came.
  // No answer: the transport's own text, Unreachable when no connection was
  // made, else Network.
  // 401/403/404 have their kinds, 422 and the answer's "error" or first
  // "errors" entry are Refused, any other status outside 200-299 ServerStatus;
  // a body past k_answer_cap is AnswerTooLarge, one that does not read
  // Unexpected (after a 422 either is Refused with "{} refused the change").
  // One request, never retried.
  std::expected<json::Value, ApiError> graphql_data(std::string_view document, const json::Value& variables);

  // `graphql_data` read as the operation's record; "data" that does not read
  // as Data (null or absent included) is Unexpected with the reader's message.
  template <class Data>
  std::expected<Data, ApiError> graphql(std::string_view document, const json::Value& variables) {
    auto data = graphql_data(document, variables);
    if (!data) return std::unexpected(std::move(data.error()));
    auto record = json::decode<Data>(*data);
    if (!record) return std::unexpected(stripped(ApiError::Unexpected(std::move(record.error().message))));
    return std::move(*record);
  }

  // The reactions of every journal of the ticket (see reactions.hpp, which
  // defines these three); a ticket the answer does not hold gives none.
  std::expected<std::vector<reactions::JournalReactions>, ApiError> journal_reactions(std::uint64_t issue);
  // Adds the reaction to the journal; its new id. A text `valid_unicode`
  // refuses is Refused "not a reaction: {}" and nothing is sent.
  std::expected<std::string, ApiError> add_reaction(std::uint64_t journal, std::string_view unicode);
  // Removes the reaction of that id; the server decides whose it may be.
  std::expected<void, ApiError> remove_reaction(std::string_view id);

  // ---- Issue endpoints ----------------------------------------------------

  // The ticket of that number, adopted, as a list of one; the empty list when
  // the server says there is none (404).
  std::expected<std::vector<model::Issue>, ApiError> find_issues(std::uint64_t id);
  // What a search box query names. The query is trimmed and one leading "#"
  // (and the blanks after it) dropped: nothing left gives the empty list
  // without a request; a ticket number ("123", "+123", no sign else, fits 64
  // bits) gives `find_issues` of it; anything else `searched_issues` of the
  // trimmed query, "#" and all.
  std::expected<std::vector<model::Issue>, ApiError> find_issues(std::string_view query);
  // Creates the ticket; its new number.
  std::expected<std::uint64_t, ApiError> create_issue(const model::NewIssue& issue);
  // Stores the file's bytes on the server (300 seconds allowed); the token that
  // attaches it later. A 413 is TooLarge.
  std::expected<std::string, ApiError> upload(std::string_view filename, std::string_view content);
  // Logs `hours` on the ticket for that day and activity; the new entry's id.
  std::expected<std::uint64_t, ApiError> log_time(std::uint64_t issue, dates::Date spent_on, double hours,
                                                  std::uint64_t activity);
  // The statuses the user may set on the ticket, in the server's order.
  std::expected<std::vector<model::Named>, ApiError> allowed_statuses(std::uint64_t issue);

  // ---- Projects and members -----------------------------------------------

  // The projects the signed-in user is a member of, by lower-cased name
  // (stable), a project repeated next to itself kept once.
  std::expected<std::vector<model::Named>, ApiError> memberships();
  // The member users of the project, ordered and thinned like `memberships`;
  // rows naming no user are left out. Every page or nothing.
  std::expected<std::vector<model::Named>, ApiError> project_members(std::uint64_t project);
  // Every project the server lists, in page order. Every page or nothing.
  std::expected<std::vector<ProjectInfo>, ApiError> projects();
  // Project id to status number from `projects`; a repeated id: the later row.
  std::expected<std::map<std::uint64_t, std::uint8_t>, ApiError> project_statuses();
  // One project with the details of the include list ("trackers,issue_categories").
  std::expected<model::ProjectMeta, ApiError> project_including(std::uint64_t project, std::string_view include);
  // Refetches the member sets of the needed projects that are stale (no
  // success within a day and no failure within an hour), at most four at once,
  // then drops the sets of projects no longer needed once they are a day old.
  // Every entry it writes carries `now` (UTC, whole seconds). Never fails: a
  // failed fetch only stamps `members_failed_at`.
  void refresh_members(model::Lookups& lookups, const std::set<std::uint64_t>& projects, dates::Nanos now);

 private:
  http::Request prepared(http::Method method, std::string_view path) const;
  std::optional<std::uint64_t> cached_activity();
  // Chooses the default activity from an activity list answer and keeps it.
  std::expected<std::optional<std::uint64_t>, ApiError> remember_activity(std::expected<std::string, ApiError> body);

  std::string m_base;
  std::string m_key;
  http::Client m_http;
  bool m_plain_redmine = false;  // set before the client is shared

  std::mutex m_activity_mutex;
  std::optional<std::uint64_t> m_activity;  // guarded by m_activity_mutex
};

// The process-wide client for this address, key and flavour: the cached one
// when all three are byte for byte the same (the address as given, trailing
// "/" included), otherwise a new one (20 seconds) that replaces the cache.
std::shared_ptr<QvClient> shared(std::string_view base, std::string_view key, bool plain_redmine);

}  // namespace qv_core::qv_client

template <>
struct fmt::formatter<qv_core::qv_client::ApiError> : fmt::formatter<std::string_view> {
  auto format(const qv_core::qv_client::ApiError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
