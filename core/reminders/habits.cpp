/*
 * Keeps a log of what happened to issues and reminders in one stored record, and answers questions
 * from it. Each change runs through `change`: the record is read under the lock, `split` parts the
 * entries it understands from the raw values it does not, the step edits them, and the result is
 * written back. Raw values are normally carried along, so entries of an unknown form survive a
 * rewrite. The queries at the end touch no file; they work on the entry list that `Log` returns.
 */
#include "reminders/habits.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "model/model.hpp"
#include "reminders/reminders.hpp"

namespace qv_core::habits {

namespace {

constexpr std::string_view k_record = "habits";

// Reading searches this list, while writing uses `kind_name`. A kind missing here could still be
// written, but would come back as a raw value and vanish from the queries.
constexpr std::array<HabitKind, 9> k_kinds = {
    HabitKind::skipped,      HabitKind::picked,      HabitKind::nudged, HabitKind::snoozed, HabitKind::reminder_done,
    HabitKind::reminder_at,  HabitKind::opened,      HabitKind::hidden, HabitKind::acted,
};

// How far back the working-day walk looks at most.
constexpr int k_max_days_back = 366;

std::expected<HabitKind, json::Error> kind_named(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "variant identifier"));
  const auto& name = v.get_ref<const std::string&>();
  // Comparing with `kind_name` keeps one spelling for reading and writing. The names in the error
  // text below are a separate list and have to be kept in step by hand.
  for (HabitKind k : k_kinds)
    if (kind_name(k) == name) return k;
  return std::unexpected(json::Error{fmt::format(
      "unknown variant `{}`, expected one of `skipped`, `picked`, `nudged`, `snoozed`, `reminderDone`, "
      "`reminderAt`, `opened`, `hidden`, `acted`",
      name)});
}

std::expected<OffsetTime, json::Error> read_at(const json::Value& v) {
  auto text = json::decode<std::string>(v);
  if (!text) return std::unexpected(text.error());
  auto at = dates::parse_rfc3339(*text);
  if (!at) return std::unexpected(json::Error{fmt::format("input is not a valid RFC 3339 date-time: `{}`", *text)});
  return *at;
}

// The calendar date of `t` shifted into `offset`.
Date date_at(Nanos t, std::chrono::minutes offset) { return Date{std::chrono::floor<date::days>(t + offset)}; }

// The day is that of the offset carried in `now`: 23:30 UTC with an offset of 120 minutes is
// already the next day.
Date today_of(const OffsetTime& now) { return date_at(now.instant, now.offset); }

bool before(Date a, Date b) { return date::sys_days{a} < date::sys_days{b}; }

// One change under the lock: the file is read (missing: default; damaged: the
// error, nothing written), changed and always written; answers its entries.
template <class F>
Log::Entries change(const fs::path& dir, F&& step) {
  auto written = shared::edit<HabitFile>(dir, k_record, std::forward<F>(step));
  if (!written) return std::unexpected(written.error());
  // The answer is parsed from the written record through the same `split` that `load` uses.
  return split(written->entries).entries;
}

// Writes the understood entries again from their fields, then the raw values.
json::Value joined(const Split& parts) {
  // Understood entries keep their order and raw values move behind them. An entry stored as an
  // array comes back as an object, since `to_json` writes that form alone.
  json::Value out = json::Value::array();
  for (const Entry& e : parts.entries) out.push_back(e.to_json());
  for (const json::Value& raw : parts.raw) out.push_back(json::with_sorted_keys(raw));
  return out;
}

}  // namespace

std::string_view kind_name(HabitKind kind) {
  switch (kind) {
    case HabitKind::skipped: return "skipped";
    case HabitKind::picked: return "picked";
    case HabitKind::nudged: return "nudged";
    case HabitKind::snoozed: return "snoozed";
    case HabitKind::reminder_done: return "reminderDone";
    case HabitKind::reminder_at: return "reminderAt";
    case HabitKind::opened: return "opened";
    case HabitKind::hidden: return "hidden";
    case HabitKind::acted: return "acted";
  }
  // Reached only by a value that the switch does not list.
  return "opened";
}

// Accepts a plain name such as "picked" or an object with that name as its one key and null as its
// value, such as {"picked": null}.
std::expected<HabitKind, json::Error> read_kind(const json::Value& v) {
  if (!v.is_object()) return kind_named(v);
  const auto keys = json::keys_of(v);
  // The size test must come first, because `front()` on an empty key list is undefined.
  if (keys.size() != 1 || json::is_duplicate(v, keys.front()))
    return std::unexpected(json::Error{"invalid type: map, expected a single variant"});
  if (!v.at(keys.front()).is_null()) return std::unexpected(json::invalid_type(v.at(keys.front()), "unit variant"));
  return kind_named(json::Value(keys.front()));
}

// ---- Entry --------------------------------------------------------------------

std::expected<Entry, json::Error> Entry::from_json(const json::Value& v) {
  Entry e;
  // The array form goes by position: kind, issue id, time and, optionally, the extra text, which
  // may also be null. The entry's fields are filled only after each element has been read.
  if (v.is_array()) {
    if (v.size() < 3 || v.size() > 4)
      return std::unexpected(json::Error{fmt::format("invalid length {}, expected 3 or 4 elements", v.size())});
    auto kind = read_kind(v[0]);
    if (!kind) return std::unexpected(kind.error());
    auto id = json::decode<std::uint64_t>(v[1]);
    if (!id) return std::unexpected(id.error());
    auto at = read_at(v[2]);
    if (!at) return std::unexpected(at.error());
    if (v.size() == 4) {
      auto extra = json::decode<std::optional<std::string>>(v[3]);
      if (!extra) return std::unexpected(extra.error());
      e.extra = std::move(*extra);
    }
    e.kind = *kind;
    e.issue_id = *id;
    e.at = *at;
    return e;
  }
  json::Reader r(v, "struct Entry");
  const json::Value* kind = r.find("kind");
  // An error already held by the reader takes precedence over the message about a missing field,
  // so it is checked before the null test.
  if (!r.ok()) return std::unexpected(*r.error());
  if (!kind) return std::unexpected(json::Error{"missing field `kind`"});
  auto k = read_kind(*kind);
  if (!k) return std::unexpected(k.error());
  e.kind = *k;
  // A failure here does not return at once. The reader keeps it, and the check after the next
  // `find` reports it before the time is looked at.
  e.issue_id = r.required<std::uint64_t>("issueId");
  const json::Value* at = r.find("at");
  if (!r.ok()) return std::unexpected(*r.error());
  if (!at) return std::unexpected(json::Error{"missing field `at`"});
  auto parsed = read_at(*at);
  if (!parsed) return std::unexpected(parsed.error());
  e.at = *parsed;
  e.extra = r.optional<std::string>("extra");
  return r.done(std::move(e));
}

json::Value Entry::to_json() const {
  json::Value out = json::Value::object();
  out["kind"] = kind_name(kind);
  out["issueId"] = issue_id;
  out["at"] = dates::format_offset_time(at);
  // An unset text leaves the key out instead of writing null.
  if (extra) out["extra"] = *extra;
  return out;
}

// The offset counts as well as the instant, so 10:00+02:00 and 08:00Z are different entries
// although they are the same moment.
bool Entry::operator==(const Entry& other) const {
  return kind == other.kind && issue_id == other.issue_id && at.instant == other.at.instant &&
         at.offset == other.at.offset && extra == other.extra;
}

// ---- The file -------------------------------------------------------------------

std::expected<HabitFile, json::Error> HabitFile::from_json(const json::Value& v) {
  json::Reader r(v, "struct HabitFile");
  HabitFile f;
  f.version = r.required<std::uint32_t>("version");
  const json::Value* entries = r.find("entries");
  if (!r.ok()) return std::unexpected(*r.error());
  // A missing list is accepted and leaves the default, but a value of another type is an error.
  // Single entries are not checked here; `split` sorts them later.
  if (entries) {
    if (!entries->is_array()) return std::unexpected(json::invalid_type(*entries, "a sequence"));
    f.entries = json::without_markers(*entries);
  }
  // Members with other names are kept in `extra` and written back by `to_json`, so rewriting the
  // record does not lose them.
  for (const auto& [key, value] : json::members_of(v)) {
    if (key == "version" || key == "entries") continue;
    f.extra.insert_or_assign(key, json::without_markers(value));
  }
  return f;
}

json::Value HabitFile::to_json() const {
  json::Value out = json::Value::object();
  out["version"] = version;
  out["entries"] = entries;
  for (const auto& [key, value] : extra) json::append_member(out, key, json::with_sorted_keys(value));
  return out;
}

// Never fails: each element ends up in exactly one of the two lists, which lets `joined` write all
// of them back. Anything other than an array gives two empty lists. Plain strings, numbers and the
// like go to `raw` without being tried.
Split split(const json::Value& values) {
  Split out;
  if (!values.is_array()) return out;
  for (const json::Value& v : values) {
    if (v.is_object() || v.is_array()) {
      if (auto e = Entry::from_json(v)) {
        out.entries.push_back(std::move(*e));
        continue;
      }
    }
    out.raw.push_back(v);
  }
  return out;
}

// ---- The log ----------------------------------------------------------------------

Log::Entries Log::load() const {
  // Raw values are left out of the answer but stay in the record, as nothing is written here.
  auto file = shared::load<HabitFile>(m_dir, k_record);
  if (!file) return std::unexpected(file.error());
  return split(file->entries).entries;
}

// Adds an entry after dropping those past the keeping period. The record is rewritten even when
// nothing is added, so the pruning takes effect in any case.
Log::Entries Log::note(HabitKind kind, std::uint64_t issue, std::optional<std::string> extra, OffsetTime now) const {
  return change(m_dir, [&](HabitFile& file) {
    Split parts = split(file.entries);
    const Date today = today_of(now);
    const Date cutoff{date::sys_days{today} - date::days{k_keep_days}};
    // If the cutoff is not a valid date, nothing is pruned. The comparison is strict, so an entry
    // dated on the cutoff day itself stays.
    if (cutoff.ok()) {
      std::erase_if(parts.entries, [&](const Entry& e) { return before(date_at(e.at.instant, now.offset), cutoff); });
      // A raw value is dropped only if it is an object whose "at" can be read and is too old.
      // Others stay whatever their age, because their date is unknown.
      std::erase_if(parts.raw, [&](const json::Value& raw) {
        if (!raw.is_object()) return false;
        const auto at = raw.find("at");
        if (at == raw.end() || !at->is_string()) return false;
        const auto t = dates::parse_rfc3339(at->get_ref<const std::string&>());
        return t && before(date_at(t->instant, now.offset), cutoff);
      });
    }
    // These two kinds are noted once per issue and day. Repeats of the others are kept, since
    // `pushed` counts each snooze and `usual_times` each chosen time.
    const bool once_a_day = kind == HabitKind::acted || kind == HabitKind::opened;
    const bool noted_today = std::ranges::any_of(parts.entries, [&](const Entry& e) {
      return e.kind == kind && e.issue_id == issue && date_at(e.at.instant, now.offset) == today;
    });
    if (!(once_a_day && noted_today)) {
      // Times are cut to whole seconds, so two events in the same second become equal. `last` then
      // takes the later one in the list, while `pushed` and `carry` ask for a strictly later time.
      const OffsetTime whole{std::chrono::floor<std::chrono::seconds>(now.instant), now.offset};
      // Moves from the captured text, so this step must not run twice for one call.
      parts.entries.push_back(Entry{kind, issue, whole, std::move(extra)});
    }
    file.entries = joined(parts);
  });
}

// Takes back one matching entry of today, the last in list order. Earlier ones of the same day and
// those of other days stay, and without a match the list is unchanged.
Log::Entries Log::undo(HabitKind kind, std::uint64_t issue, OffsetTime now) const {
  return change(m_dir, [&](HabitFile& file) {
    Split parts = split(file.entries);
    const Date today = today_of(now);
    for (auto it = parts.entries.rbegin(); it != parts.entries.rend(); ++it) {
      if (it->kind == kind && it->issue_id == issue && date_at(it->at.instant, now.offset) == today) {
        // A reverse iterator's `base()` points one element past it, hence the `next`: for the last
        // of three entries `it.base()` is `end()`, and `next(it).base()` is index 2. The break
        // must follow, as erasing invalidates the iterators.
        parts.entries.erase(std::next(it).base());
        break;
      }
    }
    file.entries = joined(parts);
  });
}

Log::Entries Log::forget_time(std::string_view time) const {
  return change(m_dir, [&](HabitFile& file) {
    Split parts = split(file.entries);
    // The time is compared as text, so "9:00" does not remove "09:00". An entry without extra text
    // never matches.
    std::erase_if(parts.entries, [&](const Entry& e) { return e.kind == HabitKind::reminder_at && e.extra == time; });
    file.entries = joined(parts);
  });
}

// Empties the log except for the `nudged` entries. Raw values go too, unlike in the other changes,
// while the record's version and additional members stay.
Log::Entries Log::clear() const {
  return change(m_dir, [](HabitFile& file) {
    json::Value kept = json::Value::array();
    for (const json::Value& v : file.entries) {
      if (!v.is_object() && !v.is_array()) continue;
      const auto e = Entry::from_json(v);
      // Keeps the stored value itself instead of rebuilding it from the entry, so an array stays
      // an array.
      if (e && e->kind == HabitKind::nudged) kept.push_back(json::with_sorted_keys(v));
    }
    file.entries = std::move(kept);
  });
}

// ---- Queries -------------------------------------------------------------------------

std::vector<std::string> usual_times(const std::vector<Entry>& entries, std::size_t threshold) {
  std::map<std::string, std::size_t> counts;  // ascending byte order
  for (const Entry& e : entries)
    if (e.kind == HabitKind::reminder_at && e.extra) ++counts[*e.extra];
  std::vector<std::pair<std::string, std::size_t>> usual;
  for (auto& [time, count] : counts)
    if (count >= threshold) usual.emplace_back(time, count);
  // A stable sort leaves equal counts in the map's ascending order. With a threshold of 2, 09:00
  // and 08:00 twice each, 16:30 three times and 10:00 once give 16:30, 08:00, 09:00.
  std::ranges::stable_sort(usual, [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  out.reserve(usual.size());
  for (auto& [time, count] : usual) out.push_back(std::move(time));
  return out;
}

// Counts the snoozes since the issue's last `reminder_done`, or all of them if there is none.
// Snoozes at 9 and 11 with a done at 10 give 1.
std::size_t pushed(const std::vector<Entry>& entries, std::uint64_t issue) {
  const auto done = last(entries, HabitKind::reminder_done, issue);
  return static_cast<std::size_t>(std::ranges::count_if(entries, [&](const Entry& e) {
    return e.kind == HabitKind::snoozed && e.issue_id == issue && (!done || e.at.instant > done->at.instant);
  }));
}

std::optional<Entry> last(const std::vector<Entry>& entries, HabitKind kind, std::uint64_t issue) {
  const Entry* found = nullptr;
  for (const Entry& e : entries) {
    if (e.kind != kind || e.issue_id != issue) continue;
    // Goes by time, not position, and `>=` gives a tie to the later entry in the list.
    if (!found || e.at.instant >= found->at.instant) found = &e;
  }
  if (!found) return std::nullopt;
  return *found;
}

std::optional<Nanos> last_journal_by(const model::Issue& issue, std::uint64_t user) {
  std::optional<Nanos> latest;
  for (const model::Journal& j : issue.journals) {
    if (j.user.id != user) continue;
    const auto t = dates::parse_rfc3339(j.created_on);
    // A journal whose time cannot be read is passed over, so the result is empty when the user has
    // no readable one.
    if (t && (!latest || t->instant > *latest)) latest = t->instant;
  }
  return latest;
}

std::vector<Date> workdays_before(Date day, std::size_t count) {
  std::vector<Date> out;
  // Needed because the size is compared after each addition and would never equal zero, so the
  // walk would run to its limit.
  if (count == 0) return out;
  date::sys_days d{day};
  // Starts with the day before `day` and goes backwards, so the newest comes first. The limit
  // counts calendar days, and the result may hold fewer than `count` days.
  for (int back = 0; back < k_max_days_back; ++back) {
    d -= date::days{1};
    const Date candidate{d};
    if (!candidate.ok()) break;
    if (!reminders::is_workday(candidate)) continue;
    out.push_back(candidate);
    if (out.size() == count) break;
  }
  return out;
}

Carry carried(const std::vector<Entry>& entries, std::uint64_t issue, std::optional<Nanos> mine, Date today) {
  const auto window = workdays_before(today);
  std::set<date::sys_days> days;
  for (const Entry& e : entries) {
    if (e.issue_id != issue || (e.kind != HabitKind::skipped && e.kind != HabitKind::picked)) continue;
    // An entry at or before `mine` no longer counts, so that moment starts the count anew.
    if (mine && !(e.at.instant > *mine)) continue;
    const Date local = dates::local_date(e.at.instant);
    // The window excludes today and days off, so entries made then are ignored. The set merges
    // several entries of a day: skipped twice on Tuesday and picked on Wednesday gives 2 days,
    // seen from Thursday with both in the window.
    if (std::ranges::find(window, local) != window.end()) days.insert(date::sys_days{local});
  }
  Carry out;
  out.days = static_cast<std::uint32_t>(days.size());
  // The set is ordered, so its first element is the earliest day.
  if (!days.empty()) out.from = Date{*days.begin()};
  return out;
}

Carry carry(const std::vector<Entry>& entries, std::uint64_t issue, std::optional<Nanos> mine, OffsetTime now) {
  const Date today = today_of(now);
  Carry out = carried(entries, issue, mine, today);
  const auto prev = workdays_before(today, 1);
  if (prev.empty()) return out;
  const auto last_skip = last(entries, HabitKind::skipped, issue);
  // Pending means picked on the previous working day, with neither `mine` nor a skip at or after
  // it. Picked at 09:00 and skipped at 17:00 is not pending, and a skip made today ends it as
  // well.
  out.pending = std::ranges::any_of(entries, [&](const Entry& e) {
    return e.kind == HabitKind::picked && e.issue_id == issue && dates::local_date(e.at.instant) == prev.front() &&
           (!mine || e.at.instant > *mine) && (!last_skip || e.at.instant > last_skip->at.instant);
  });
  return out;
}

// Follows the list's order and keeps repeats, so a kind noted twice on the day appears twice.
std::vector<HabitKind> kinds_on(const std::vector<Entry>& entries, std::uint64_t issue, Date day) {
  std::vector<HabitKind> out;
  for (const Entry& e : entries)
    if (e.issue_id == issue && dates::local_date(e.at.instant) == day) out.push_back(e.kind);
  return out;
}

// The times come in list order and are not sorted.
std::vector<Nanos> skips(const std::vector<Entry>& entries, std::uint64_t issue) {
  std::vector<Nanos> out;
  for (const Entry& e : entries)
    if (e.kind == HabitKind::skipped && e.issue_id == issue) out.push_back(e.at.instant);
  return out;
}

}  // namespace qv_core::habits
