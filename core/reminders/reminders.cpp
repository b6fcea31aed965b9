/*
 * Turns the reminder settings and the check's small records into JSON and back, and parses and
 * prints the clock times and zoneless timestamps they contain. Settings are read in two steps: the
 * stored shape first, then a pass through minutes after midnight that sorts, merges and limits the
 * times. Field reads through a Reader return plain values, so a record counts as read only once
 * finish has succeeded. Failures come back as values, an error or an empty optional, and no state
 * is shared between calls.
 */
#include "reminders/reminders.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qv_core::reminders {

namespace {

std::expected<dates::Date, json::Error> read_date(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a formatted date string"));
  auto d = dates::parse_date(v.get_ref<const std::string&>());
  if (!d) return std::unexpected(json::Error{"input contains invalid characters"});
  return *d;
}

// Gives a date the from_json that Sent and ShortDay rely on when they name this type in a Reader
// call.
struct DateField {
  dates::Date value;
  static std::expected<DateField, json::Error> from_json(const json::Value& v) {
    auto d = read_date(v);
    if (!d) return std::unexpected(d.error());
    return DateField{*d};
  }
};

struct MomentField {
  LocalTime value;
  static std::expected<MomentField, json::Error> from_json(const json::Value& v) {
    const json::Error mismatch{"data did not match any variant of untagged enum Stored"};
    if (!v.is_string()) return std::unexpected(mismatch);
    const auto& s = v.get_ref<const std::string&>();
    // The full timestamp goes first; a ten-character date is under its 19-character minimum and so
    // falls through to the date branch.
    if (auto t = parse_local_time(s)) return MomentField{*t};
    // a whole-day record: no later end-of-day reminder of that day is due
    if (auto d = dates::parse_date(s))
      return MomentField{date::local_days{*d} + std::chrono::hours{23} + std::chrono::minutes{59} +
                         std::chrono::seconds{59}};
    return std::unexpected(mismatch);
  }
};

// Exactly `n` ASCII digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  // Checked before the loop, so a short text gives none instead of a read past its end.
  if (pos + n > s.size()) return std::nullopt;
  int out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // Callers ask for at most 9 digits, so the largest result, 999999999, fits a 32-bit int.
    out = out * 10 + (s[i] - '0');
  }
  return out;
}

}  // namespace

std::optional<int> parse_clock(std::string_view text) {
  const auto colon = text.find(':');
  // The colon's index is also the number of hour digits, so it must be 1 or 2.
  if (colon == std::string_view::npos || colon < 1 || colon > 2) return std::nullopt;
  const auto rest = text.size() - colon - 1;
  // Counting everything after the first colon is what rejects "16:30:00": five characters remain.
  // One minute digit is enough, so "9:5" gives 9 * 60 + 5 = 545.
  if (rest < 1 || rest > 2) return std::nullopt;
  auto h = digits(text, 0, colon);
  auto m = digits(text, colon + 1, rest);
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  return *h * 60 + *m;
}

std::expected<StoredSettings, json::Error> StoredSettings::from_json(const json::Value& v) {
  json::Reader r(v, "struct StoredSettings");
  StoredSettings out;
  out.on = r.defaulted<bool>("on", true);
  out.times = r.defaulted<std::vector<std::string>>("times");
  out.at = r.optional<std::string>("at");
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return out;
}

ReminderSettings StoredSettings::settings() const {
  std::vector<int> minutes;
  for (const auto& t : times)
    if (auto m = parse_clock(t)) minutes.push_back(*m);
  if (at)
    if (auto m = parse_clock(*at)) minutes.push_back(*m);
  // Sorting must come first: unique drops only neighbouring repeats, and the cut to four then
  // keeps the earliest. Working on minutes also merges "9:00" and "09:00", both 540.
  std::sort(minutes.begin(), minutes.end());
  minutes.erase(std::unique(minutes.begin(), minutes.end()), minutes.end());
  if (minutes.size() > 4) minutes.resize(4);
  ReminderSettings out;
  out.on = on;
  if (minutes.empty()) return out;  // keeps the default times
  // The default "16:30" is already in the list and would otherwise stay in front of the user's
  // times.
  out.times.clear();
  for (int m : minutes) out.times.push_back(fmt::format("{:02}:{:02}", m / 60, m % 60));
  return out;
}

std::expected<ReminderSettings, json::Error> ReminderSettings::from_json(const json::Value& v) {
  auto stored = StoredSettings::from_json(v);
  if (!stored) return std::unexpected(stored.error());
  return stored->settings();
}

json::Value ReminderSettings::to_json() const {
  json::Value out = json::Value::object();
  out["on"] = on;
  out["times"] = times;
  return out;
}

std::string format_local_time(LocalTime t) {
  // Floor, unlike truncation, rounds towards the past, so the remainder is 0 to 999999999 even for
  // moments before 1970.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto nanos = (t - secs).count();
  std::string out = date::format("%FT%T", secs);
  if (nanos == 0) return out;
  // The coarsest unit is tried first: 250000000 prints ".250", while 1500000 fails here and prints
  // ".001500" from the next line.
  if (nanos % 1'000'000 == 0) return out + fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return out + fmt::format(".{:06}", nanos / 1'000);
  return out + fmt::format(".{:09}", nanos);
}

std::optional<LocalTime> parse_local_time(std::string_view s) {
  // The length test stands first because the separator checks index up to position 16.
  if (s.size() < 19 || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  auto day = dates::parse_date(s.substr(0, 10));
  auto h = digits(s, 11, 2), m = digits(s, 14, 2), sec = digits(s, 17, 2);
  if (!day || !h || !m || !sec || *h > 23 || *m > 59 || *sec > 59) return std::nullopt;
  std::int64_t nanos = 0;
  if (s.size() > 19) {
    const auto n = s.size() - 20;
    // Only a dot may follow the seconds, so a trailing "Z" or offset is refused, as is a dot
    // without digits.
    if (s[19] != '.' || n < 1 || n > 9) return std::nullopt;
    auto f = digits(s, 20, n);
    if (!f) return std::nullopt;
    nanos = *f;
    // Pads the fraction to nanoseconds: ".25" is read as 25 with n = 2, and seven multiplications
    // make it 250000000.
    for (auto i = n; i < 9; ++i) nanos *= 10;
  }
  return LocalTime{date::local_days{*day}} + std::chrono::hours{*h} + std::chrono::minutes{*m} +
         std::chrono::seconds{*sec} + std::chrono::nanoseconds{nanos};
}

std::expected<Sent, json::Error> Sent::from_json(const json::Value& v) {
  json::Reader r(v, "struct Sent");
  Sent out;
  if (auto d = r.optional<DateField>("gaps")) out.gaps = d->value;
  if (auto t = r.optional<MomentField>("endOfDay")) out.end_of_day = t->value;
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return out;
}

json::Value Sent::to_json() const {
  json::Value out = json::Value::object();
  // Both branches are wrapped in json::Value because the conditional needs one common type.
  out["gaps"] = gaps ? json::Value(dates::format_date(*gaps)) : json::Value(nullptr);
  out["endOfDay"] = end_of_day ? json::Value(format_local_time(*end_of_day)) : json::Value(nullptr);
  return out;
}

std::expected<ShortDay, json::Error> ShortDay::from_json(const json::Value& v) {
  json::Reader r(v, "struct ShortDay");
  ShortDay out;
  out.day = r.required<DateField>("day").value;
  out.logged = r.required<double>("logged");
  out.missing = r.required<double>("missing");
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return out;
}

json::Value ShortDay::to_json() const {
  json::Value out = json::Value::object();
  out["day"] = dates::format_date(day);
  out["logged"] = logged;
  out["missing"] = missing;
  return out;
}

}  // namespace qv_core::reminders
