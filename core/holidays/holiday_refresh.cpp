/*
 * Decides when holiday data is downloaded again and keeps failed attempts from being repeated in
 * every round. One path refreshes public holidays or a subscribed link and is gated by the instant
 * of the last failure; the other asks the tracker and is gated by the day of the last attempt.
 * Both gates look at calendar.json and at maps in this process, which take an entry only when the
 * file could not be written. A mutex guards the maps.
 */
#include "holidays/holiday_refresh.hpp"

#include <map>
#include <mutex>

#include "base/log.hpp"
#include "calendar/ics.hpp"
#include "holidays/public_holidays.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::calendar {

namespace {

auto logger() { return log::get("qv_core::calendar"); }

// Writes of calendar.json that failed in this process, by directory.
std::mutex g_unstored_mutex;
std::map<std::filesystem::path, dates::Nanos> g_failure_unstored;  // guarded by g_unstored_mutex
std::map<std::filesystem::path, Date> g_feed_unstored;             // guarded by g_unstored_mutex

std::optional<dates::Nanos> unstored_failure(const std::filesystem::path& dir) {
  std::lock_guard lock(g_unstored_mutex);
  const auto it = g_failure_unstored.find(dir);
  if (it == g_failure_unstored.end()) return std::nullopt;
  return it->second;
}

// A link that was never fetched is due at once, and so is one stamped with a day after `today`.
bool link_due(const CalendarFile& file, Date today) {
  return !file.ics_fetched_on || stale(*file.ics_fetched_on, today, k_ics_refresh_days);
}

}  // namespace

// The lower end is strict: a failure at 09:00 still holds at 09:59 and no longer at 10:00.
bool holds_off(std::optional<dates::Instant> failed_at, dates::Nanos now) {
  // compared, not subtracted: a stamp of a far year would overflow the difference
  return failed_at && *failed_at <= now && *failed_at > now - k_failure_hold;
}

void hold_off(const std::filesystem::path& dir, dates::Nanos now) {
  if (stamp_failure(dir, now)) return;
  std::lock_guard lock(g_unstored_mutex);
  g_failure_unstored.insert_or_assign(dir, now);
}

void refresh_holidays(const std::filesystem::path& dir, std::string_view base, dates::Nanos now) {
  const Date today = dates::local_date(now);
  const CalendarFile file = load_file(dir);
  if (holds_off(file.holidays_failed_at, now) || holds_off(unstored_failure(dir), now)) return;
  if (j6_days(file)) return;
  // refresh_public judges the age of its own cache and deals with its own failures, so a chosen
  // country ends the round here.
  if (const auto code = public_country(file)) {
    refresh_public(dir, base, file, *code, now);
    return;
  }
  if (file.holidays == "days" && file.ics_url && link_due(file, today)) {
    if (auto r = store_link(dir, *file.ics_url, today, Redownload::yes); !r) {
      logger()->warn("downloading the calendar link failed: {}", r.error().text());
      hold_off(dir, now);
    }
  }
}

bool feed_tried(const std::filesystem::path& dir, Date today) {
  // Compared for equality, so a stamp from a later day does not count as tried.
  if (j6_fetched_on(dir) == today) return true;
  std::lock_guard lock(g_unstored_mutex);
  const auto it = g_feed_unstored.find(dir);
  return it != g_feed_unstored.end() && it->second == today;
}

void refresh_daily(qv_client::QvClient& client, const std::filesystem::path& dir, Date today) {
  if (feed_tried(dir, today)) return;
  std::optional<std::string> name;
  if (auto user = client.current_user_with_calendar()) {
    const auto& wt = user->calendar;
    shared::Status kept = wt ? remember_working_time(dir, wt->hours, wt->time_from)
                             : remember_working_time(dir, std::nullopt, std::nullopt);
    if (!kept) logger()->warn("storing the working time failed: {}", kept.error().text());
    if (wt) name = wt->name;
  }
  const date::sys_days t{today};
  // Stays empty when the request fails, which differs from an empty list, a valid answer without
  // holidays.
  std::optional<std::vector<Date>> days;
  if (auto d = client.holiday_days(Date{t - date::days{400}}, Date{t + date::days{400}}, dates::local_zone()))
    days = std::move(*d);
  if (auto stored = remember_j6(dir, std::move(days), std::move(name), today); !stored) {
    // Without this the feed would be asked again in every round of the day.
    logger()->warn("storing the holiday feed failed: {}", stored.error().text());
    std::lock_guard lock(g_unstored_mutex);
    // Overwrites the entry of an earlier day, so each directory keeps just its latest attempt.
    g_feed_unstored.insert_or_assign(dir, today);
  }
}

}  // namespace qv_core::calendar
