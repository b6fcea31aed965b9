/*
 * Turns the calendar record into JSON and back, changes it on disk, and answers small questions
 * about a record already read. Decoding is strict: a nested value of the wrong type fails the
 * whole record, and errors gather in a `json::Reader` until a final check. Changes to the stored
 * file go through `edit`, which hands a function the current record and leaves locking, reading
 * and writing to `shared`. The holiday choice is spread over `holidays`, `country` and `region`,
 * and these must agree: "pl" is the stored form of the country "PL" without a region, so edits
 * translate between the two before they change anything.
 */
#include "calendar/calendar_file.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "calendar/calendar.hpp"

namespace qv_core::calendar {

using json::Error;
using json::Value;

namespace {

// A date as ISO 8601 calendar-date text.
struct IsoDate {
  Date value;

  // Gives dates the same `from_json` form as the records, so the reader can decode an `IsoDate` or
  // a vector of them. Callers unwrap `value` straight away.
  static std::expected<IsoDate, Error> from_json(const Value& v) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a date"));
    const auto& s = v.get_ref<const std::string&>();
    auto d = dates::parse_date(s);
    if (!d) return std::unexpected(Error{fmt::format("invalid date `{}`", s)});
    return IsoDate{*d};
  }
};

// An instant as RFC 3339 text, kept in UTC; any year 0000-9999.
struct Instant {
  // The record keeps this unwrapped value; the wrapper serves decoding alone.
  dates::Instant value;

  static std::expected<Instant, Error> from_json(const Value& v) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "an RFC 3339 date-time"));
    const auto& s = v.get_ref<const std::string&>();
    auto t = dates::parse_instant(s, dates::Separator::relaxed);
    if (!t) return std::unexpected(Error{fmt::format("invalid date-time `{}`", s)});
    return Instant{*t};
  }
};

// An absent key and a bad date both come back as none. The difference is kept in `r`, so the
// caller must check the reader before trusting the result.
std::optional<Date> optional_date(json::Reader& r, std::string_view key) {
  auto d = r.optional<IsoDate>(key);
  if (!d) return std::nullopt;
  return d->value;
}

// An absent key gives an empty list. Order and repetitions stay as in the file.
std::vector<Date> date_list(json::Reader& r, std::string_view key) {
  std::vector<Date> out;
  for (const auto& d : r.defaulted<std::vector<IsoDate>>(key)) out.push_back(d.value);
  return out;
}

Value date_text(Date d) { return Value(dates::format_date(d)); }

// Takes a vector or a set: a set is written ascending, a vector in its stored order. Empty input
// gives an empty array, so leaving out the key is up to the caller.
Value date_array(const auto& days) {
  Value out = Value::array();
  for (const auto& d : days) out.push_back(date_text(d));
  return out;
}

// The last step of a nested `from_json`. Until `finish` has agreed, `value` may hold defaults
// where a field failed, so it must not be returned without this check.
template <class T>
std::expected<T, Error> done(const json::Reader& r, T value) {
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return value;
}

// Keys of the record in the order they are written.
constexpr std::array<std::string_view, 14> k_known_keys = {
    "holidays", "days",      "source",    "j6",        "workingTime",        "country",          "region",
    "public",   "icsUrl",    "icsFetchedOn", "countries", "countriesFetchedOn", "holidaysFailedOn", "holidaysFailedAt"};

// Used for reading and for writing. A new key of the record must be added to the list too:
// otherwise it would be collected into `unknown` when read and written a second time after its own
// value.
bool known_key(std::string_view key) {
  return std::find(k_known_keys.begin(), k_known_keys.end(), key) != k_known_keys.end();
}

std::expected<std::map<std::int32_t, std::vector<PublicDay>>, Error> read_years(const Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  std::map<std::int32_t, std::vector<PublicDay>> out;
  for (const auto& [key, value] : json::members_of(v)) {
    auto year = text::parse_i64(key);
    // The key is parsed as 64 bits and narrowed further down, so the range is checked first:
    // "2147483648" is one above the largest year that fits and is refused rather than wrapped.
    if (!year || *year < std::numeric_limits<std::int32_t>::min() || *year > std::numeric_limits<std::int32_t>::max())
      return std::unexpected(Error{fmt::format("invalid value: string \"{}\", expected i32", key)});
    // Without this check the map would silently keep one of the two lists.
    if (json::is_duplicate(v, key)) return std::unexpected(Error{fmt::format("duplicate field `{}`", key)});
    auto days = json::decode<std::vector<PublicDay>>(value);
    if (!days) return std::unexpected(days.error());
    out.insert_or_assign(static_cast<std::int32_t>(*year), std::move(*days));
  }
  return out;
}

}  // namespace

// ---- Nested records -----------------------------------------------------------

std::expected<J6File, Error> J6File::from_json(const Value& v) {
  json::Reader r(v, "struct J6File");
  J6File out;
  out.days = date_list(r, "days");
  out.name = r.optional<std::string>("name");
  out.fetched_on = optional_date(r, "fetchedOn");
  return done(r, std::move(out));
}

Value J6File::to_json() const {
  Value out = Value::object();
  // Written even when empty, so a feed that was fetched but had no days still reads back as a
  // feed.
  out["days"] = date_array(days);
  if (name) out["name"] = *name;
  if (fetched_on) out["fetchedOn"] = date_text(*fetched_on);
  return out;
}

std::expected<WorkingFile, Error> WorkingFile::from_json(const Value& v) {
  json::Reader r(v, "struct WorkingFile");
  WorkingFile out;
  out.hours = r.optional<double>("hours");
  out.from = r.optional<std::string>("from");
  return done(r, std::move(out));
}

Value WorkingFile::to_json() const {
  Value out = Value::object();
  if (hours) out["hours"] = *hours;
  if (from) out["from"] = *from;
  return out;
}

std::expected<PublicDay, Error> PublicDay::from_json(const Value& v) {
  json::Reader r(v, "struct PublicDay");
  PublicDay out;
  out.date = r.required<IsoDate>("date").value;
  // An absent list and an empty one differ: absent means nationwide, while an empty list matches
  // no region, so `public_holidays` leaves the day out.
  out.counties = r.optional<std::vector<std::string>>("counties");
  return done(r, std::move(out));
}

Value PublicDay::to_json() const {
  Value out = Value::object();
  out["date"] = date_text(date);
  if (counties) out["counties"] = *counties;
  return out;
}

std::expected<PublicFile, Error> PublicFile::from_json(const Value& v) {
  json::Reader r(v, "struct PublicFile");
  PublicFile out;
  out.country = r.required<std::string>("country");
  out.fetched_on = r.required<IsoDate>("fetchedOn").value;
  out.unsupported = r.defaulted<bool>("unsupported", false);
  // `find` runs before `ok` is asked, so an error met up to this key is reported ahead of one from
  // inside the years. Without the key the map stays empty.
  if (const Value* years = r.find("years"); r.ok() && years) {
    auto y = read_years(*years);
    if (!y) return std::unexpected(y.error());
    out.years = std::move(*y);
  }
  return done(r, std::move(out));
}

Value PublicFile::to_json() const {
  Value out = Value::object();
  out["country"] = country;
  out["fetchedOn"] = date_text(fetched_on);
  out["unsupported"] = unsupported;
  Value y = Value::object();
  for (const auto& [year, days] : years) {
    Value list = Value::array();
    for (const auto& d : days) list.push_back(d.to_json());
    json::append_member(y, std::to_string(year), std::move(list));  // a map's keys never repeat
  }
  out["years"] = std::move(y);
  return out;
}

std::expected<CountryEntry, Error> CountryEntry::from_json(const Value& v) {
  json::Reader r(v, "struct CountryEntry");
  CountryEntry out;
  out.code = r.required<std::string>("code");
  out.name = r.required<std::string>("name");
  return done(r, std::move(out));
}

Value CountryEntry::to_json() const {
  Value out = Value::object();
  out["code"] = code;
  out["name"] = name;
  return out;
}

// ---- The record -----------------------------------------------------------------

std::expected<CalendarFile, Error> CalendarFile::from_json(const Value& v) {
  json::Reader r(v, "struct CalendarFile");
  CalendarFile out;
  out.holidays = r.optional<std::string>("holidays");
  // The set drops repeated dates and sorts them, unlike the feed's list.
  for (const auto& d : date_list(r, "days")) out.days.insert(d);
  out.source = r.optional<std::string>("source");
  out.j6 = r.optional<J6File>("j6");
  out.working_time = r.optional<WorkingFile>("workingTime");
  out.country = r.optional<std::string>("country");
  out.region = r.optional<std::string>("region");
  out.public_holidays = r.optional<PublicFile>("public");
  out.ics_url = r.optional<std::string>("icsUrl");
  out.ics_fetched_on = optional_date(r, "icsFetchedOn");
  out.countries = r.defaulted<std::vector<CountryEntry>>("countries");
  out.countries_fetched_on = optional_date(r, "countriesFetchedOn");
  out.holidays_failed_on = optional_date(r, "holidaysFailedOn");
  if (auto at = r.optional<Instant>("holidaysFailedAt")) out.holidays_failed_at = at->value;
  // Up to here a failed field looks like an absent one. Returning the record without this check
  // would let a later edit write it back with those values lost.
  if (!r.ok()) return std::unexpected(*r.error());
  // The map orders the kept keys by name, which is the order `to_json` writes them in.
  for (const auto& [key, value] : json::members_of(v))
    if (!known_key(key)) out.unknown.insert_or_assign(key, json::without_markers(value));
  return out;
}

Value CalendarFile::to_json() const {
  // The statements follow the order of `k_known_keys`. Absent values and empty collections are
  // left out, and they read back as the same defaults.
  Value out = Value::object();
  if (holidays) out["holidays"] = *holidays;
  if (!days.empty()) out["days"] = date_array(days);
  if (source) out["source"] = *source;
  if (j6) out["j6"] = j6->to_json();
  if (working_time) out["workingTime"] = working_time->to_json();
  if (country) out["country"] = *country;
  if (region) out["region"] = *region;
  if (public_holidays) out["public"] = public_holidays->to_json();
  if (ics_url) out["icsUrl"] = *ics_url;
  if (ics_fetched_on) out["icsFetchedOn"] = date_text(*ics_fetched_on);
  if (!countries.empty()) {
    Value list = Value::array();
    for (const auto& c : countries) list.push_back(c.to_json());
    out["countries"] = std::move(list);
  }
  if (countries_fetched_on) out["countriesFetchedOn"] = date_text(*countries_fetched_on);
  if (holidays_failed_on) out["holidaysFailedOn"] = date_text(*holidays_failed_on);
  if (holidays_failed_at) out["holidaysFailedAt"] = dates::format_instant(*holidays_failed_at);
  // The check keeps a known name that found its way into `unknown` from appearing twice in the
  // object.
  for (const auto& [key, value] : unknown)
    if (!known_key(key)) json::append_member(out, key, value);
  return out;
}

CalendarFile load_file(const std::filesystem::path& dir) {
  // The error is dropped here, so a caller cannot tell a missing file from an unreadable one.
  auto file = shared::load_or_default<CalendarFile>(dir, k_record);
  return file ? std::move(*file) : CalendarFile{};
}

// ---- Edits ----------------------------------------------------------------------

namespace {

// Returns the change's value (none for a change that returns none).
template <class F>
auto edit(const std::filesystem::path& dir, F&& change) {
  // The change runs on the record as just read, under the lock. Decisions that depend on stored
  // values therefore belong inside it, and it must not start another edit on the same directory.
  return shared::update_or_reset<CalendarFile>(dir, k_record, std::forward<F>(change));
}

std::expected<void, ChoiceError> as_choice_result(shared::Status r) {
  if (!r) return std::unexpected(ChoiceError{ChoiceError::Kind::io, std::move(r.error())});
  return {};
}

std::expected<void, ChoiceError> refuse(ChoiceError::Kind kind) { return std::unexpected(ChoiceError{kind, {}}); }

bool upper(char c) { return c >= 'A' && c <= 'Z'; }

// Two letters, "-", then one to three capital letters or digits.
bool valid_region(std::string_view r) {
  // The size test comes first because the index accesses rely on it. "DE-BY" passes; "DE-" is too
  // short, "DE-BAY1" too long, and "DE-A-B" fails below on its second dash.
  if (r.size() < 4 || r.size() > 6 || r.find('-') != 2 || !upper(r[0]) || !upper(r[1])) return false;
  return std::all_of(r.begin() + 3, r.end(), [](char c) { return upper(c) || (c >= '0' && c <= '9'); });
}

// Both stamps describe one failure and are set together by `stamp_failure`, so they are removed
// together.
void clear_failure(CalendarFile& f) {
  f.holidays_failed_on.reset();
  f.holidays_failed_at.reset();
}

// A country and region as they are stored.
struct Pick {
  std::string code;
  std::optional<std::string> region;  // only one of the country's own
};

// The country (two ASCII letters, any case) and region `choose_country` stores, or why they are refused.
std::expected<Pick, ChoiceError::Kind> checked_pick(std::string_view country, const std::optional<std::string>& region) {
  // The same two-letter rule as a locale's region.
  const Holidays as_locale = default_for_locale(std::string(country));
  // Points into `as_locale`, which must outlive it. The code found there is in upper case, so "de"
  // is stored as "DE".
  const auto* valid = std::get_if<Country>(&as_locale);
  if (!valid) return std::unexpected(ChoiceError::Kind::unknown_country);
  if (region && !valid_region(*region)) return std::unexpected(ChoiceError::Kind::unknown_region);
  // The form was checked above, so what fails here is a well-formed region of another country:
  // "DE" with "AT-9" keeps the country and drops the region, whereas "de-by" has already been
  // refused.
  const bool keep_region = region && region->starts_with(valid->code + "-");
  return Pick{valid->code, keep_region ? region : std::nullopt};
}

// Sets all three fields, so no region of the previous country is left behind. "PL" alone becomes
// "pl"; "PL" with "PL-MZ" becomes "country", since "pl" cannot carry a region.
void apply_pick(CalendarFile& f, const Pick& pick) {
  f.region = pick.region;
  f.country = pick.code;
  f.holidays = pick.code == "PL" && !pick.region ? "pl" : "country";
  clear_failure(f);
}

}  // namespace

std::string ChoiceError::text() const {
  switch (kind) {
    case Kind::unknown_choice:
      return "unknown holiday choice";
    case Kind::unknown_country:
      return "unknown country code";
    case Kind::unknown_region:
      return "unknown region code";
    case Kind::io:
      return io.text();
  }
  // Reached only by a value outside the enumeration; it gives every path a return.
  return io.text();
}

shared::Status remember_for_install(const std::filesystem::path& dir, bool store_existed,
                                    const std::optional<std::string>& region) {
  if (!store_existed) return remember_for_region(dir, region);
  // An older version ran here and always used the Polish holidays.
  return edit(dir, [](CalendarFile& f) {
    // `country` is left unset. `public_country` answers "PL" for this choice without it, and
    // `choose` fills it in before moving away from "pl".
    if (!f.holidays) f.holidays = "pl";
  });
}

shared::Status remember_for_region(const std::filesystem::path& dir, const std::optional<std::string>& region) {
  std::optional<std::string> code;
  const Holidays locale = default_for_locale(region);
  if (const auto* c = std::get_if<Country>(&locale)) code = c->code;
  return edit(dir, [&](CalendarFile& f) {
    // This may run at every start, so a stored choice must win over the locale.
    if (f.holidays) return;
    if (code) {
      // A Polish locale is stored as "country" with "PL" here, not as "pl"; `public_country` gives
      // "PL" for both.
      f.holidays = "country";
      f.country = code;
    } else {
      f.holidays = "none";
    }
  });
}

shared::Status remember_working_time(const std::filesystem::path& dir, std::optional<double> hours,
                                     std::optional<std::string> from) {
  return edit(dir, [&](CalendarFile& f) {
    // The pair is replaced as a whole: when one value is given, the other's old value does not
    // survive. `remember_j6` differs, keeping what it was not given.
    if (!hours && !from)
      f.working_time.reset();
    else
      f.working_time = WorkingFile{hours, from};
  });
}

std::expected<void, ChoiceError> choose(const std::filesystem::path& dir, std::string_view choice) {
  // "pl" is refused as input, being a stored form that `stored_choice` derives.
  if (choice != "none" && choice != "days" && choice != "country") return refuse(ChoiceError::Kind::unknown_choice);
  return as_choice_result(edit(dir, [&](CalendarFile& f) {
    // "pl" may be stored without a country. Recording it first lets the user go to "none" and
    // back: "country" then finds "PL" and becomes "pl" again. It must precede `stored_choice`,
    // which reads the country.
    if (f.holidays == "pl") f.country = "PL";
    if (choice != "none") clear_failure(f);
    f.holidays = stored_choice(choice, f);
  }));
}

std::expected<void, ChoiceError> choose_country(const std::filesystem::path& dir, std::string_view country,
                                                const std::optional<std::string>& region) {
  // Checked before the edit, so refused input does not touch the file.
  auto pick = checked_pick(country, region);
  if (!pick) return refuse(pick.error());
  return as_choice_result(edit(dir, [&](CalendarFile& f) { apply_pick(f, *pick); }));
}

std::expected<void, ChoiceError> choose_country_in_force(const std::filesystem::path& dir,
                                                         const std::optional<std::string>& locale_region) {
  std::optional<std::string> code;
  const Holidays locale = default_for_locale(locale_region);
  if (const auto* c = std::get_if<Country>(&locale)) code = c->code;
  // one edit for the choice and its country: a failed write leaves neither stored
  auto r = edit(dir, [&](CalendarFile& f) -> std::optional<ChoiceError::Kind> {
    // Works on a copy, so a refusal leaves `f` unchanged and the edit has nothing to write.
    CalendarFile next = f;
    if (next.holidays == "pl") next.country = "PL";
    clear_failure(next);
    // Matters when neither the record nor the locale gives a country; otherwise `apply_pick` sets
    // the choice again.
    next.holidays = stored_choice("country", next);
    if (next.country) {
      // The stored strings were decoded without a check of their form, so they pass the same test
      // as fresh input.
      auto pick = checked_pick(*next.country, next.region);
      if (!pick) return pick.error();
      apply_pick(next, *pick);
    } else if (code) {
      apply_pick(next, Pick{*code, std::nullopt});
    }
    f = std::move(next);
    return std::nullopt;
  });
  if (!r) return std::unexpected(ChoiceError{ChoiceError::Kind::io, std::move(r.error())});
  // The outer result tells of I/O, the inner value of a refusal decided inside the edit.
  if (*r) return refuse(**r);
  return {};
}

shared::Status stamp_failure(const std::filesystem::path& dir, dates::Nanos now) {
  return edit(dir, [&](CalendarFile& f) {
    // The day is local while the instant is written in UTC, so near midnight the two can name
    // different days.
    f.holidays_failed_on = dates::local_date(now);
    f.holidays_failed_at = now;
  });
}

shared::Status remember_j6(const std::filesystem::path& dir, std::optional<std::vector<Date>> days,
                           std::optional<std::string> name, Date today) {
  return edit(dir, [&](CalendarFile& f) {
    J6File feed = f.j6.value_or(J6File{});
    // An empty list counts as given and clears the stored days. `days` and `name` are moved from,
    // so this change can run only once.
    if (days) feed.days = std::move(*days);
    if (name) feed.name = std::move(name);
    feed.fetched_on = today;
    f.j6 = std::move(feed);
  });
}

shared::Status forget_j6(const std::filesystem::path& dir) {
  return edit(dir, [](CalendarFile& f) {
    f.j6.reset();
    f.working_time.reset();
  });
}

std::optional<Date> j6_fetched_on(const std::filesystem::path& dir) {
  const CalendarFile f = load_file(dir);
  return f.j6 ? f.j6->fetched_on : std::nullopt;
}

// ---- Queries --------------------------------------------------------------------

const J6File* j6_days(const CalendarFile& file) {
  // The pointer leads into `file`: it must not outlive the record or a change to its `j6`. The
  // same holds for `cached_public`.
  if (file.j6 && !file.j6->days.empty()) return &*file.j6;
  return nullptr;
}

std::optional<std::string> public_country(const CalendarFile& file) {
  if (file.holidays == "pl") return std::string("PL");
  // Can still be none, when the choice was stored without a country.
  if (file.holidays == "country") return file.country;
  return std::nullopt;
}

const PublicFile* cached_public(const CalendarFile& file, std::string_view code) {
  if (file.public_holidays && file.public_holidays->country == code) return &*file.public_holidays;
  return nullptr;
}

std::vector<Date> public_holidays(const PublicFile* record, const std::optional<std::string>& region) {
  std::vector<Date> out;
  if (!record) return out;
  for (const auto& [year, days] : record->years) {
    for (const auto& day : days) {
      // A day limited to "DE-BY" is returned for the region "DE-BY", but not for "DE-BE" or
      // without a region. Repeated entries are returned repeatedly.
      const bool nationwide = !day.counties;
      const bool in_region =
          region && day.counties && std::find(day.counties->begin(), day.counties->end(), *region) != day.counties->end();
      if (nationwide || in_region) out.push_back(day.date);
    }
  }
  return out;
}

std::string stored_choice(std::string_view choice, const CalendarFile& file) {
  if (choice == "country" && file.country == "PL" && !file.region) return "pl";
  return std::string(choice);
}

bool older_than(Date date, Date today, std::int64_t days) {
  // With `days` 7, a date of 1 January is not yet older on 8 January (7 days) but is on 9 January
  // (8). A date after `today` gives a negative count and is not older for a limit of 0 or more.
  const auto between = (date::sys_days{today} - date::sys_days{date}).count();
  return between > days;
}

std::vector<Date> within_feed(const std::set<Date>& set, Date today) {
  const date::sys_days t{today};
  // The shift goes through `sys_days` because a year-month-day value has no day arithmetic.
  // `lower_bound` and `upper_bound` together include both ends: for 2025-06-01 the range is
  // 2024-04-27 to 2026-07-06.
  const auto first = set.lower_bound(Date{t - date::days{400}});
  const auto last = set.upper_bound(Date{t + date::days{400}});
  return {first, last};
}

std::string format_instant(dates::Nanos t) { return dates::format_instant(t); }

}  // namespace qv_core::calendar
