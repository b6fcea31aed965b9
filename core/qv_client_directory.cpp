// Directory look-ups of the tracker client: statuses, the default time-entry
// activity and the tracker's holiday feed.
#include "qv_client.hpp"

namespace qv_core::qv_client {

namespace {

struct Status {
  std::uint64_t id = 0;
  // A read that fails is not checked on the spot: finish() is the single check, so no value in s
  // may be returned before it has passed.
  std::string name;
  bool is_closed = false;

  static std::expected<Status, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Status");
    Status s;
    s.id = r.required<std::uint64_t>("id");
    s.name = r.required<std::string>("name");
    // A status without this field counts as open, so open_statuses() keeps it.
    s.is_closed = r.defaulted<bool>("is_closed", false);
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return s;
  }
};

struct Statuses {
  std::vector<Status> issue_statuses;

  static std::expected<Statuses, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Statuses");
    Statuses s;
    s.issue_statuses = r.required<std::vector<Status>>("issue_statuses");
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return s;
  }
};

struct Activity {
  std::uint64_t id = 0;
  bool is_default = false;
  bool active = true;

  static std::expected<Activity, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Activity");
    Activity a;
    a.id = r.required<std::uint64_t>("id");
    a.is_default = r.defaulted<bool>("is_default", false);
    // Left out means active, so a list that carries no such flags still gives choose_activity() a
    // candidate in its second loop.
    a.active = r.defaulted<bool>("active", true);
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return a;
  }
};

struct Activities {
  std::vector<Activity> time_entry_activities;

  static std::expected<Activities, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Activities");
    Activities a;
    a.time_entry_activities = r.required<std::vector<Activity>>("time_entry_activities");
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return a;
  }
};

constexpr std::string_view k_activities_path = "enumerations/time_entry_activities.json";

// Two passes, so that a default late in the list beats an active entry before it: for {id 4,
// active} and {id 9, default} the answer is 9. An empty list, or one with nothing default or
// active, gives none.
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
    if (auto t = dates::parse_rfc3339(s)) {
      // The day is the one in `zone`, not the one written: 2024-05-01T22:30:00Z at UTC+2 is 00:30
      // on the next day, so the result is 2024-05-02.
      const auto local = zone.to_local(t->instant);
      return dates::Date{date::floor<date::days>(local)};
    }
    // a cut inside a multi-byte character is no date
    if ((static_cast<unsigned char>(s[10]) & 0xC0) == 0x80) return std::nullopt;
    return dates::parse_date(std::string_view(s).substr(0, 10));
  }
  if (s.size() == 10) return dates::parse_date(s);
  return std::nullopt;
}

constexpr int k_max_event_days = 366;

}  // namespace

// Answers from m_activity once a choice is stored there. The lock is not held during the request,
// so a slow reply does not hold up other callers; two threads that both find no choice both fetch,
// and the later one overwrites. An error or an answer of none leaves nothing to reuse, so the next
// call asks again.
std::expected<std::optional<std::uint64_t>, ApiError> QvClient::default_activity_id() {
  {
    std::lock_guard lock(m_activity_mutex);
    if (m_activity) return m_activity;
  }
  auto list = get<Activities>(k_activities_path);
  if (!list) return std::unexpected(std::move(list.error()));
  auto choice = choose_activity(list->time_entry_activities);
  std::lock_guard lock(m_activity_mutex);
  m_activity = choice;
  return choice;
}

std::expected<std::vector<model::Named>, ApiError> QvClient::open_statuses() {
  auto list = get<Statuses>("issue_statuses.json");
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<model::Named> out;
  for (auto& s : list->issue_statuses)
    if (!s.is_closed) out.push_back(model::Named{s.id, std::move(s.name)});
  return out;
}

std::expected<std::vector<dates::Date>, ApiError> QvClient::holiday_days(dates::Date first, dates::Date last,
                                                                         const date::time_zone& zone) {
  // Seconds since 1970 at midnight UTC of the day, whatever `zone` is: 1970-01-03 gives 172800.
  auto seconds = [](dates::Date d) {
    return std::chrono::duration_cast<std::chrono::seconds>(date::sys_days(d).time_since_epoch()).count();
  };
  auto feed = get<json::Value>(
      fmt::format("easy_calendar/feed.json?start={}&end={}&enabled_calendars[]=easy_holiday_calendar",
                  seconds(first), seconds(last)));
  if (!feed) return std::unexpected(std::move(feed.error()));
  std::vector<dates::Date> days;
  // A reply that is not a list counts as no holidays, not as an error.
  if (!feed->is_array()) return days;
  for (const auto& event : *feed) {
    if (!event.is_object()) continue;
    auto start = feed_date(event, "start", zone);
    if (!start) continue;
    auto all_day = event.find("allDay");
    // Only an explicit false makes an event timed; its end is then ignored and the start day alone
    // is listed.
    const bool timed = all_day != event.end() && all_day->is_boolean() && !all_day->get<bool>();
    std::optional<dates::Date> end;
    if (!timed) end = feed_date(event, "end", zone);
    if (end && date::sys_days(*end) <= date::sys_days(*start)) end.reset();
    if (!end) {
      days.push_back(*start);
      continue;
    }
    // The end day is exclusive: 2024-12-25 to 2024-12-27 adds the 25th and the 26th. The cap
    // bounds what a far-off end can add. Days are not clipped to `first` and `last`, and
    // overlapping events add the same day twice.
    int n = 0;
    for (auto d = date::sys_days(*start); d < date::sys_days(*end) && n < k_max_event_days; d += date::days(1), ++n)
      days.push_back(dates::Date{d});
  }
  return days;
}

}  // namespace qv_core::qv_client
