// The time-logging reminders' rules: when a kind may and must be reminded of,
// which days it looks at, the usual day, the short days and the notice texts.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "calendar/calendar.hpp"
#include "model/directory.hpp"
#include "reminders/habits.hpp"
#include "reminders/reminders.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::reminders {

namespace {

using std::chrono::minutes;

constexpr minutes k_default_start{9 * 60};
constexpr std::size_t k_usual_days = 20;
constexpr std::size_t k_usual_min_days = 5;
// Four whole weeks, which hold 20 weekdays, just as many as the usual day takes into account.
constexpr int k_history_days = 28;

date::sys_days sys(dates::Date d) { return date::sys_days{d}; }

// Monday 0 ... Sunday 6.
unsigned weekday_index(dates::Date d) { return date::weekday{sys(d)}.iso_encoding() - 1; }

dates::Date monday_of(dates::Date d) { return dates::Date{sys(d) - date::days{weekday_index(d)}}; }

// Halves away from zero, to 0.01.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

std::string_view weekday_name(dates::Date d, bool polish) {
  constexpr std::array<std::string_view, 7> en = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                  "Friday", "Saturday", "Sunday"};
  constexpr std::array<std::string_view, 7> pl = {"poniedziałek", "wtorek", "środa",    "czwartek",
                                                  "piątek",       "sobota", "niedziela"};
  return (polish ? pl : en)[weekday_index(d)];
}

}  // namespace

bool is_workday(dates::Date d) {
  if (weekday_index(d) >= 5) return false;
  return !calendar::current()->is_holiday(d);
}

minutes work_start() {
  const auto cal = calendar::current();
  if (!cal->start) return k_default_start;
  return minutes{cal->start->hour * 60 + cal->start->minute};
}

// Looks only at today's times, in any order, and skips those that do not parse. With 15:00 and
// 17:00 set, 16:45 gives today's 15:00 and 14:00 gives none; yesterday's last time does not carry
// over midnight.
std::optional<LocalTime> last_passed(const ReminderSettings& settings, LocalTime now) {
  const auto day = std::chrono::floor<date::days>(now);
  const auto time_of_day = now - day;
  std::optional<minutes> latest;
  for (const auto& t : settings.times) {
    const auto m = parse_clock(t);
    if (!m) continue;
    const minutes at{*m};
    if (at <= time_of_day && (!latest || at > *latest)) latest = at;
  }
  if (!latest) return std::nullopt;
  return LocalTime{day} + *latest;
}

std::vector<Reminder> window(LocalTime now, const ReminderSettings& settings) {
  std::vector<Reminder> out;
  if (!settings.on) return out;
  const auto day = std::chrono::floor<date::days>(now);
  if (!is_workday(dates::Date{day})) return out;
  if (now - day >= work_start()) out.push_back(Reminder::gaps);
  if (last_passed(settings, now)) out.push_back(Reminder::end_of_day);
  return out;
}

// Records nothing itself: the caller has to update `sent`, or the same kind comes back on the next
// call. As `window` lists gaps first, an unsent gaps reminder also holds back the end-of-day one.
std::optional<Reminder> due(LocalTime now, const ReminderSettings& settings, const Sent& sent) {
  const dates::Date today{std::chrono::floor<date::days>(now)};
  for (Reminder kind : window(now, settings)) {
    switch (kind) {
      case Reminder::gaps:
        if (sent.gaps != today) return kind;
        break;
      case Reminder::end_of_day: {
        const auto lp = last_passed(settings, now);
        // Due again once another set time passes after the last sending: with 15:00 and 17:00 set
        // and one sent at 15:05, nothing is due at 16:00, but at 17:01 it is. Times missed
        // together give one reminder, since only the latest counts.
        if (lp && (!sent.end_of_day || *sent.end_of_day < *lp)) return kind;
        break;
      }
    }
  }
  return std::nullopt;
}

std::vector<dates::Date> gap_days(dates::Date today) {
  std::vector<dates::Date> out;
  for (auto d = sys(monday_of(today)); d < sys(today); d += date::days{1})
    if (is_workday(dates::Date{d})) out.push_back(dates::Date{d});
  // On a Monday, or when the week so far was all holidays, the previous working day stands in, so
  // that a gap left on Friday is still noticed.
  if (out.empty()) return habits::workdays_before(today, 1);
  return out;
}

// The median of the daily totals, so a single very long or short day barely shifts it. Weekend
// entries, unreadable dates and days from `before` on are left out.
std::optional<double> usual_day(const std::vector<model::TimeEntry>& entries, dates::Date before) {
  std::map<date::sys_days, double> totals;
  for (const auto& e : entries) {
    const auto d = dates::parse_date(e.spent_on);
    if (!d || sys(*d) >= sys(before) || weekday_index(*d) >= 5) continue;
    totals[sys(*d)] += e.hours;
  }
  std::vector<double> recent;
  // The map is ordered by date, so walking it backwards takes the newest days first; a day
  // totalling zero uses up no place.
  for (auto it = totals.rbegin(); it != totals.rend() && recent.size() < k_usual_days; ++it)
    if (it->second > 0) recent.push_back(it->second);
  if (recent.size() < k_usual_min_days) return std::nullopt;
  std::sort(recent.begin(), recent.end());
  const auto n = recent.size();
  // Sorted totals of 4, 6, 7, 8, 8 and 8 give (7 + 8) / 2 = 7.5.
  return n % 2 == 1 ? recent[n / 2] : (recent[n / 2 - 1] + recent[n / 2]) / 2.0;
}

std::vector<ShortDay> short_days(const std::vector<model::TimeEntry>& entries, const std::vector<dates::Date>& days,
                                 dates::Date until, double expected) {
  std::vector<ShortDay> out;
  for (const auto& d : days) {
    if (sys(d) > sys(until) || !is_workday(d)) continue;
    const std::string text = dates::format_date(d);
    double sum = 0;
    for (const auto& e : entries)
      if (e.spent_on == text) sum += e.hours;
    // Rounding before the comparison keeps a floating-point sum a hair under 8 from counting as
    // short of 8. With 8 expected, entries of 2.5 and 3.25 give 5.75 logged and 2.25 missing.
    const double logged = round2(sum);
    if (expected > logged) out.push_back(ShortDay{d, logged, round2(expected - logged)});
  }
  return out;
}

std::string hours(double value, bool polish) {
  std::string text = fmt::format("{}", round2(value));
  if (polish) std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::optional<Notice> notice(Reminder kind, const std::vector<ShortDay>& days, bool polish) {
  if (days.empty()) return std::nullopt;
  const std::string title = polish ? "Mój czas" : "My time";
  switch (kind) {
    case Reminder::end_of_day: {
      const auto& d = days.front();
      const auto logged = hours(d.logged, polish);
      // The expected hours are rebuilt from the day's two parts, such as 5.75 + 2.25 = 8.
      const auto expected = hours(d.logged + d.missing, polish);
      return Notice{title, polish ? fmt::format("Dziś wpisano {} h z {}. Uzupełnij Mój czas.", logged, expected)
                                  : fmt::format("{} h of {} logged today. Fill in My time.", logged, expected)};
    }
    case Reminder::gaps: {
      std::string items;
      for (const auto& d : days) {
        if (!items.empty()) items += ", ";
        items += fmt::format("{} {} h", weekday_name(d.day, polish), hours(d.missing, polish));
      }
      return Notice{title, polish ? fmt::format("Brakuje czasu: {}.", items) : fmt::format("Time missing: {}.", items)};
    }
  }
  return std::nullopt;
}

std::expected<std::vector<ShortDay>, qv_client::ApiError> check(qv_client::QvClient& client, Reminder kind,
                                                                 dates::Date today) {
  const std::vector<dates::Date> days = kind == Reminder::end_of_day ? std::vector{today} : gap_days(today);
  // An empty list has to stop here: the request below takes its range from the first and last day,
  // which also relies on the days being in ascending order.
  if (days.empty()) return std::vector<ShortDay>{};
  auto entries = client.time_entries(days.front(), days.back());
  if (!entries) return std::unexpected(entries.error());
  const auto monday = sys(monday_of(today));
  // The history ends on the Sunday before this week, so the unfinished week does not lower the
  // usual day. A failed request here is not an error: without entries `usual_day` gives none and
  // the calendar's hours are used.
  auto recent = client.time_entries(dates::Date{monday - date::days{k_history_days}}, dates::Date{monday - date::days{1}});
  const auto usual = usual_day(recent ? *recent : std::vector<model::TimeEntry>{}, dates::Date{monday});
  return short_days(*entries, days, today, usual.value_or(calendar::day_hours()));
}

}  // namespace qv_core::reminders
