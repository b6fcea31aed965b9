// Directory look-ups of the tracker client: statuses, the default time-entry
// activity and the tracker's holiday feed.
#include "base/text.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::qv_client {

namespace {

// One entry of the status list. The field reads below return plain values rather than results, so
// a missing or mistyped field surfaces only at finish(), which has to run before the object is
// handed out.
struct Status {
  std::uint64_t id = 0;
  std::string name;
  bool is_closed = false;

  static std::expected<Status, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Status");
    Status s;
    s.id = r.required<std::uint64_t>("id");
    s.name = r.required<std::string>("name");
    s.is_closed = r.defaulted<bool>("is_closed", false);
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return s;
  }
};

using Statuses = Envelope<"issue_statuses", std::vector<Status>>;

struct Priority {
  std::uint64_t id = 0;
  std::string name;
  bool is_default = false;

  static std::expected<Priority, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Priority");
    Priority p;
    p.id = r.required<std::uint64_t>("id");
    p.name = r.required<std::string>("name");
    p.is_default = r.defaulted<bool>("is_default", false);
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return p;
  }
};

using Priorities = Envelope<"issue_priorities", std::vector<Priority>>;
using Trackers = Envelope<"trackers", std::vector<model::Tracker>>;

// An activity without an "active" field counts as active, so a server that omits the flag still
// offers something to choose from.
struct Activity {
  std::uint64_t id = 0;
  bool is_default = false;
  bool active = true;

  static std::expected<Activity, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Activity");
    Activity a;
    a.id = r.required<std::uint64_t>("id");
    a.is_default = r.defaulted<bool>("is_default", false);
    a.active = r.defaulted<bool>("active", true);
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return a;
  }
};

using Activities = Envelope<"time_entry_activities", std::vector<Activity>>;

constexpr std::string_view k_statuses_path = "issue_statuses.json";
constexpr std::string_view k_priorities_path = "enumerations/issue_priorities.json";
constexpr std::string_view k_trackers_path = "trackers.json";
constexpr std::string_view k_activities_path = "enumerations/time_entry_activities.json";

// Chains fetching and decoding: a failed request passes through with its error kind intact, so
// callers can test one result for both failures.
template <class T>
std::expected<T, ApiError> decoded(const QvClient& client, std::expected<std::string, ApiError> body) {
  if (!body) return std::unexpected(std::move(body.error()));
  return client.decode_answer<T>(*body);
}

template <class T>
bool is(const std::expected<T, ApiError>& r, ApiError::Kind kind) {
  return !r && r.error().kind == kind;
}

// Two passes, so a default late in the list beats an active entry before it. With ids 8
// (inactive), 9 (active) and 10 (default) the choice is 10; without the default flag it is 9.
std::optional<std::uint64_t> choose_activity(const std::vector<Activity>& list) {
  for (const auto& a : list)
    if (a.is_default) return a.id;
  for (const auto& a : list)
    if (a.active) return a.id;
  return std::nullopt;
}

// A date of the holiday feed: an RFC 3339 instant read in `zone`, else the
// year-month-day its first ten bytes spell.
std::optional<dates::Date> feed_date(const json::Value& event, std::string_view key, const date::time_zone& zone) {
  auto it = event.find(std::string(key));
  if (it == event.end() || !it->is_string()) return std::nullopt;
  const std::string& s = it->get_ref<const std::string&>();
  if (s.size() > 10) {
    if (auto t = dates::parse_instant(s)) {
      // The zone offset can move the day: 2024-03-31T23:30:00Z read at UTC+2 becomes 2024-04-01.
      // Flooring to days then drops the time.
      const auto local = zone.to_local(t->seconds);
      return dates::Date{date::floor<date::days>(local)};
    }
    // a cut inside a multi-byte character is no date
    if ((static_cast<unsigned char>(s[10]) & 0xC0) == 0x80) return std::nullopt;
    return dates::parse_date(std::string_view(s).substr(0, 10));
  }
  if (s.size() == 10) return dates::parse_date(s);
  return std::nullopt;
}

// Bounds how many days one event can add, however distant its end date.
constexpr int k_max_event_days = 366;

}  // namespace

// Empty means either that nothing was fetched yet or that the last answer held no eligible
// activity; callers ask the server again in both cases.
std::optional<std::uint64_t> QvClient::cached_activity() {
  std::lock_guard lock(m_activity_mutex);
  return m_activity;
}

// Decodes and chooses before taking the lock, so the mutex covers just the assignment. A failed
// body leaves the earlier choice in place.
std::expected<std::optional<std::uint64_t>, ApiError> QvClient::remember_activity(
    std::expected<std::string, ApiError> body) {
  auto list = decoded<Activities>(*this, std::move(body));
  if (!list) return std::unexpected(std::move(list.error()));
  auto choice = choose_activity(list->value);
  std::lock_guard lock(m_activity_mutex);
  m_activity = choice;
  return choice;
}

// An error means the request or decoding failed; a successful but empty optional means no activity
// qualified. The lock is not held across the request, so two threads may both fetch, and the later
// store stays.
std::expected<std::optional<std::uint64_t>, ApiError> QvClient::default_activity_id() {
  if (auto id = cached_activity()) return id;
  return remember_activity(get_text(k_activities_path));
}

std::expected<std::vector<model::Tracker>, ApiError> QvClient::trackers() {
  auto list = get<Trackers>(k_trackers_path);
  if (!list) return std::unexpected(std::move(list.error()));
  return std::move(list->value);
}

// Statuses and priorities are mandatory, while trackers and the activity may fail without failing
// the call, unless the API key was rejected.
std::expected<model::Lookups, ApiError> QvClient::lookups(model::Lookups previous) {
  using Kind = ApiError::Kind;
  std::vector<std::string> paths = {std::string(k_statuses_path), std::string(k_priorities_path),
                                    std::string(k_trackers_path)};
  // Read once and reused below, because it decides whether a fourth path is requested. A second
  // read could disagree and index a body that was never fetched.
  const std::optional<std::uint64_t> cached = cached_activity();
  if (!cached) paths.emplace_back(k_activities_path);
  // Bodies are matched to paths by position, so the order of the list above must agree with the
  // indexes below.
  auto bodies = get_texts(paths);

  auto statuses = decoded<Statuses>(*this, std::move(bodies[0]));
  auto priorities = decoded<Priorities>(*this, std::move(bodies[1]));
  auto trackers = decoded<Trackers>(*this, std::move(bodies[2]));
  // Only the selected branch is evaluated, so bodies[3] is touched only when it was requested.
  auto activity = cached ? std::expected<std::optional<std::uint64_t>, ApiError>(cached)
                         : remember_activity(std::move(bodies[3]));

  if (!statuses) return std::unexpected(std::move(statuses.error()));
  if (!priorities) return std::unexpected(std::move(priorities.error()));
  if (is(trackers, Kind::ApiKeyRejected) || is(activity, Kind::ApiKeyRejected))
    return std::unexpected(ApiError::ApiKeyRejected());

  // Carries over what these requests do not supply; the rest is rebuilt from empty, so deleted
  // statuses or priorities do not linger.
  model::Lookups out;
  out.users = std::move(previous.users);
  out.members = std::move(previous.members);
  out.members_at = std::move(previous.members_at);
  out.members_failed_at = std::move(previous.members_failed_at);
  out.issue_people = std::move(previous.issue_people);
  out.learned_resolved_status_id = previous.learned_resolved_status_id;

  // Engaged before the loop, so a list without closed statuses gives an empty set rather than an
  // unset one.
  out.closed_status_ids.emplace();
  for (const auto& st : statuses->value) {
    out.statuses.insert_or_assign(st.id, st.name);
    // The first status in the server's order becomes the initial one.
    if (!out.initial_status_id) out.initial_status_id = st.id;
    if (!out.resolved_status_id && text::iequals_ascii(st.name, "resolved")) out.resolved_status_id = st.id;
    if (st.is_closed) out.closed_status_ids->insert(st.id);
  }
  for (const auto& p : priorities->value) {
    out.priorities.insert_or_assign(p.id, p.name);
    out.priority_order.push_back(p.id);
    if (!out.default_priority_id && p.is_default) out.default_priority_id = p.id;
  }
  // Other failures leave tracker_initial unset, which keeps them distinct from an empty map.
  if (trackers) {
    out.tracker_initial.emplace();
    for (const auto& t : trackers->value)
      if (t.default_status) out.tracker_initial->insert_or_assign(t.id, t.default_status->id);
  } else if (is(trackers, Kind::Forbidden) || is(trackers, Kind::NotFound)) {
    out.tracker_initial.emplace();  // known to be unavailable: not asked again
  }
  if (activity) out.time_activity_id = *activity;
  return out;
}

std::expected<std::vector<model::Named>, ApiError> QvClient::open_statuses() {
  auto list = get<Statuses>(k_statuses_path);
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<model::Named> out;
  for (auto& s : list->value)
    if (!s.is_closed) out.push_back(model::Named{s.id, std::move(s.name)});
  return out;
}

// Days come in feed order, neither sorted nor deduplicated, and an event reaching outside
// first..last is not clipped.
std::expected<std::vector<dates::Date>, ApiError> QvClient::holiday_days(dates::Date first, dates::Date last,
                                                                         const date::time_zone& zone) {
  // Midnight UTC of the date in Unix seconds: 2024-01-01 gives 1704067200.
  auto seconds = [](dates::Date d) {
    return std::chrono::duration_cast<std::chrono::seconds>(date::sys_days(d).time_since_epoch()).count();
  };
  auto feed = get<json::Value>(
      fmt::format("easy_calendar/feed.json?start={}&end={}&enabled_calendars[]=easy_holiday_calendar",
                  seconds(first), seconds(last)));
  if (!feed) return std::unexpected(std::move(feed.error()));
  std::vector<dates::Date> days;
  // An answer that is not an array counts as no holidays, not as an error.
  if (!feed->is_array()) return days;
  for (const auto& event : *feed) {
    if (!event.is_object()) continue;
    auto start = feed_date(event, "start", zone);
    if (!start) continue;
    auto all_day = event.find("allDay");
    // Only an explicit false makes an event timed; a missing or non-boolean flag means all-day.
    // Timed events count for their start day alone.
    const bool timed = all_day != event.end() && all_day->is_boolean() && !all_day->get<bool>();
    std::optional<dates::Date> end;
    if (!timed) end = feed_date(event, "end", zone);
    // An end on or before the start is dropped, so the event still yields its start day instead of
    // an empty range.
    if (end && date::sys_days(*end) <= date::sys_days(*start)) end.reset();
    if (!end) {
      days.push_back(*start);
      continue;
    }
    int n = 0;
    // The end date is exclusive: 2024-12-25 to 2024-12-27 adds the 25th and 26th.
    for (auto d = date::sys_days(*start); d < date::sys_days(*end) && n < k_max_event_days; d += date::days(1), ++n)
      days.push_back(dates::Date{d});
  }
  return days;
}

}  // namespace qv_core::qv_client
