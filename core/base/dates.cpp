/*
 * Turns RFC 3339 text and ISO dates into instants and back, and places instants in the local time
 * zone. Reading a date-time goes through `parse_parts`, which checks the text and yields a UTC
 * instant with its offset; the public parsers differ only in the range they accept afterwards.
 * Writing goes through `format_with_offset`, with any fraction added later. The local functions
 * take their offset from `local_zone`, whose choice is shared by all threads behind one mutex.
 */
#include "base/dates.hpp"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <fmt/format.h>

namespace qv_core::dates {

using namespace std::chrono;

namespace {

// Reads exactly `n` ASCII digits at `pos`, with no sign or space allowed. `out` is written only on
// success, so callers may use it only after a true result. The length is checked first, so a short
// text fails instead of being read past its end.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Guards the choice of zone, not the zones themselves, which belong to the date library.
// `find_zone` does not take this lock, so it can be called while holding it.
std::mutex g_zone_mutex;
const date::time_zone* g_zone_override = nullptr;  // guarded by g_zone_mutex
const date::time_zone* g_system_zone = nullptr;    // guarded by g_zone_mutex

// `locate_zone` throws for an unknown name; null lets callers move on to the next candidate.
const date::time_zone* find_zone(std::string_view name) {
  try {
    return date::locate_zone(std::string(name));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

namespace {

// The offset is only kept for writing the time back; `utc` already has it taken off.
struct Parsed {
  Instant utc;
  minutes offset{0};
};

// The grammar shared by the three parsers. It makes no check on the range of the UTC instant, so a
// time near the edge of the years 0000-9999 may land just outside them, and each caller decides
// what to do with that.
std::optional<Parsed> parse_parts(std::string_view s, Separator sep) {
  int y, mo, d, h, mi, se;
  // The length test has to come before the separators are read: with 19 characters present, every
  // fixed position up to the seconds exists.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  const char t = s[10];
  if (!(t == 'T' || t == 't' || (sep == Separator::relaxed && t == ' '))) return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  std::size_t pos = 19;
  nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    std::int64_t ns = 0;
    int used = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Further digits are passed over, not rounded, so the fraction stays below one second.
      if (used < 9) {
        ns = ns * 10 + (s[pos] - '0');
        ++used;
      }
      ++pos;
    }
    // A point must be followed by at least one digit.
    if (pos == start) return std::nullopt;
    // Fills up to nine places: ".5" gives 5 after one digit, and eight more factors of ten make it
    // 500000000 ns.
    for (; used < 9; ++used) ns *= 10;
    frac = nanoseconds{ns};
  }
  // The offset is required; a time without one names no instant.
  if (pos >= s.size()) return std::nullopt;
  minutes offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = hours{oh} + minutes{om};
    // The sign covers hours and minutes together: "-05:30" is -330 minutes.
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                                 date::day{static_cast<unsigned>(d)}};
  // A leap second (60) is accepted and folded into the next second.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  // Whole seconds count far enough for any year; the fraction stays apart.
  const Seconds local = date::sys_days{ymd} + hours{h} + minutes{mi} + seconds{se};
  // Local time less offset gives UTC: 10:00+01:00 is 09:00. Offsets are whole minutes, so the
  // fraction is unaffected.
  return Parsed{Instant{local - offset, frac}, offset};
}

}  // namespace

// Division in C++ rounds towards zero, which would leave a negative rest before 1970. Moving one
// second over keeps `subsecond` in its range, on which the memberwise comparison relies: -1 ns
// becomes second -1 and 999999999 ns.
Instant::Instant(Nanos t) {
  constexpr auto per_second = nanoseconds::period::den;
  auto whole = t.time_since_epoch().count() / per_second;
  auto rest = t.time_since_epoch().count() % per_second;
  if (rest < 0) {
    rest += per_second;
    --whole;
  }
  seconds = Seconds{std::chrono::seconds{whole}};
  subsecond = nanoseconds{rest};
}

std::optional<Nanos> to_nanos(const Instant& t) {
  using Limits = std::numeric_limits<nanoseconds::rep>;
  constexpr auto per_second = nanoseconds::period::den;
  constexpr auto top = Limits::max() / per_second;
  constexpr auto bottom = Limits::min() / per_second - 1;  // a second partly in range
  const auto s = t.seconds.time_since_epoch().count();
  const auto sub = t.subsecond.count();
  // Whole seconds are checked before anything is multiplied, since the product could overflow. The
  // limits are 9223372036 and -9223372037.
  if (s > top || s < bottom) return std::nullopt;
  // The top second is only partly in range, up to 854775807 ns.
  if (s == top && sub > Limits::max() % per_second) return std::nullopt;
  // The bottom second is in range only from 145224192 ns on, which is 1000000000 - 854775808.
  if (s == bottom && sub < per_second + Limits::min() % per_second) return std::nullopt;
  // the bottom second counts from the one after it, so nothing passes below the range on the way
  if (s == bottom) return Nanos{nanoseconds{(s + 1) * per_second + (sub - per_second)}};
  return Nanos{nanoseconds{s * per_second + sub}};
}

Nanos clamp_to_nanos(const Instant& t) {
  if (auto exact = to_nanos(t)) return *exact;
  // The sign is enough to choose the end, because an instant that did not fit lies centuries away
  // from 1970.
  return t.seconds.time_since_epoch().count() < 0 ? Nanos::min() : Nanos::max();
}

// Accepts what `parse_parts` yields, even "0000-01-01T00:00:00+01:00", whose UTC instant lies in
// the year before 0000.
std::optional<OffsetInstant> parse_offset_instant(std::string_view s, Separator sep) {
  auto p = parse_parts(s, sep);
  if (!p) return std::nullopt;
  return OffsetInstant{p->utc, p->offset};
}

std::optional<OffsetTime> parse_rfc3339(std::string_view s, Separator sep) {
  auto p = parse_parts(s, sep);
  if (!p) return std::nullopt;
  auto ns = to_nanos(p->utc);
  if (!ns) return std::nullopt;
  return OffsetTime{*ns, p->offset};
}

std::optional<Instant> parse_instant(std::string_view s, Separator sep) {
  auto p = parse_parts(s, sep);
  if (!p) return std::nullopt;
  // The year is taken after the shift to UTC: "9999-12-31T23:59:59-05:00" is already in the year
  // 10000 there and is refused.
  const date::year y = date::year_month_day{date::floor<date::days>(p->utc.seconds)}.year();
  if (y < date::year{0} || y > date::year{9999}) return std::nullopt;
  return p->utc;
}

std::string format_instant(const Instant& t) {
  std::string out = format_utc(t.seconds);
  const auto ns = t.subsecond.count();
  if (ns == 0) return out;
  out.pop_back();  // the "Z"
  // Tests the coarsest unit first to get the shortest form: 500000000 ns gives ".500", 1500000 ns
  // gives ".001500".
  if (ns % 1'000'000 == 0)
    out += fmt::format(".{:03}", ns / 1'000'000);
  else if (ns % 1'000 == 0)
    out += fmt::format(".{:06}", ns / 1'000);
  else
    out += fmt::format(".{:09}", ns);
  return out + "Z";
}

std::string format_with_offset(Seconds t, minutes offset) {
  const auto local = t + offset;
  // Floor, not truncation, so that before 1970 the day is still the one that contains the time and
  // the time of day is not negative.
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss hms{local - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (offset == minutes{0}) return out + "Z";
  // The sign is split off first, since dividing a negative number would put a minus into both
  // parts: -330 becomes "-", 5 and 30.
  const auto abs = offset < minutes{0} ? -offset : offset;
  return out + fmt::format("{}{:02}:{:02}", offset < minutes{0} ? '-' : '+', abs.count() / 60, abs.count() % 60);
}

std::string format_offset_time(const OffsetTime& t) { return format_offset_instant(t); }

std::string format_offset_instant(const OffsetInstant& t) {
  const Instant& exact = t.instant;
  // The text ends in "Z" or in six characters such as "+01:00", which fixes where the fraction is
  // inserted below.
  std::string out = format_with_offset(exact.seconds, t.offset);
  const auto ns = exact.subsecond.count();
  if (ns == 0) return out;
  // the fraction goes between the seconds and the offset
  const std::size_t at = t.offset == minutes{0} ? out.size() - 1 : out.size() - 6;
  std::string fraction;
  if (ns % 1'000'000 == 0)
    fraction = fmt::format(".{:03}", ns / 1'000'000);
  else if (ns % 1'000 == 0)
    fraction = fmt::format(".{:06}", ns / 1'000);
  else
    fraction = fmt::format(".{:09}", ns);
  return out.insert(at, fraction);
}

std::string format_utc(Seconds t) { return format_with_offset(t, minutes{0}); }

std::optional<Date> parse_date(std::string_view s) {
  int y, m, d;
  if (s.size() != 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, m) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  const Date out{date::year{y}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}};
  // The digits alone would allow 2025-02-30; `ok` checks the calendar.
  if (!out.ok()) return std::nullopt;
  return out;
}

std::string format_date(Date d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// The system's zone is looked up on first need and then kept, so a later change of TZ has no
// effect in this process. An installed zone is tested first on each call and leaves the kept one
// untouched.
const date::time_zone& local_zone() {
  std::lock_guard lock(g_zone_mutex);
  if (g_zone_override) return *g_zone_override;
  if (!g_system_zone) {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
      std::string_view name(tz);
      // TZ may be written with a leading colon, as in ":Europe/Berlin"; the zone database knows
      // the name without it.
      if (name.front() == ':') name.remove_prefix(1);
      g_system_zone = find_zone(name);
    }
    if (!g_system_zone) {
      try {
        g_system_zone = date::current_zone();
      } catch (const std::exception&) {
        g_system_zone = nullptr;
      }
    }
    // Reached when neither TZ nor the system gave a zone; the second name covers a database that
    // lacks the first.
    if (!g_system_zone) g_system_zone = find_zone("UTC");
    if (!g_system_zone) g_system_zone = find_zone("Etc/UTC");
  }
  return *g_system_zone;
}

bool set_local_zone(std::string_view name) {
  std::lock_guard lock(g_zone_mutex);
  if (name.empty()) {
    g_zone_override = nullptr;
    return true;
  }
  const auto* zone = find_zone(name);
  // An unknown name leaves the zone installed before in force.
  if (!zone) return false;
  g_zone_override = zone;
  return true;
}

minutes local_offset(Nanos t) {
  // Offsets are cut to whole minutes, the finest step the text form can show.
  return duration_cast<minutes>(local_zone().get_info(floor<seconds>(t)).offset);
}

// Rounding down matters before 1970: half a second before the epoch belongs to the previous
// second, and so perhaps to the previous day.
Date local_date(Nanos t) { return local_date(floor<seconds>(t)); }

Date local_date(Seconds t) {
  const auto local = t + duration_cast<minutes>(local_zone().get_info(t).offset);
  return Date{date::floor<date::days>(local)};
}

int local_minutes_of_day(Nanos t) { return local_minutes_of_day(floor<seconds>(t)); }

// Reads the clock on the wall, 0 to 1439. On a day when the clocks change, this is not the time
// elapsed since midnight.
int local_minutes_of_day(Seconds t) {
  const auto local = t + duration_cast<minutes>(local_zone().get_info(t).offset);
  return static_cast<int>(duration_cast<minutes>(local - date::floor<date::days>(local)).count());
}

Nanos local_midnight(Date d) {
  const auto& zone = local_zone();
  const date::local_days ld{d};
  const auto info = zone.get_info(ld);
  // Where the clocks jump forward over midnight, the day starts at the jump itself, which is where
  // the second period begins.
  if (info.result == date::local_info::nonexistent) return info.second.begin;
  // If midnight occurs twice, the first offset gives the earlier one. At +01:00, midnight is 23:00
  // UTC on the day before.
  return Nanos{ld.time_since_epoch() - info.first.offset};
}

OffsetTime local_offset_time(Nanos t) { return OffsetTime{t, local_offset(t)}; }

std::string format_local(Nanos t) { return format_with_offset(floor<seconds>(t), local_offset(t)); }

// The system clock's tick differs between platforms, so the cast gives all callers the same unit.
Nanos now() { return time_point_cast<nanoseconds>(system_clock::now()); }

}  // namespace qv_core::dates
