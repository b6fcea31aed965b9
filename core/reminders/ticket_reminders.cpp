/*
 * Converts reminder records to and from JSON and carries out the store's operations on the shared
 * file. Parsing lets a json::Reader gather failures for one check at the end, while unknown
 * members travel along in `extra`. The store holds just a directory, so a change is handed to
 * `edit` as a function over the freshly read file, and the answer comes from what `edit` gives
 * back. Operations that may have nothing to do, or that log a habit, load the file first without
 * editing. Tests that pick reminders are repeated inside the edit, because the other application
 * can write in between.
 */
#include "reminders/ticket_reminders.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qv_core::ticket_reminders {

namespace {

constexpr std::string_view k_record = "reminders";

// Has to name the same keys that Reminder::from_json reads. A key read there but left out here
// would also land in `extra`, and to_json would append it a second time.
constexpr std::string_view k_known[] = {"issueId", "at",         "setAt",  "setIn",        "subject",
                                        "project", "notifiedAt", "seenAt", "unlessChanged"};

// Fails in two ways: a value that is not a string gives the decoder's own error, and a string that
// does not parse gives one quoting the text.
std::expected<OffsetInstant, json::Error> read_time(const json::Value& v) {
  auto text = json::decode<std::string>(v);
  if (!text) return std::unexpected(text.error());
  auto t = dates::parse_offset_instant(*text);
  if (!t) return std::unexpected(json::Error{fmt::format("input is not a valid RFC 3339 date-time: `{}`", *text)});
  return *t;
}

// A required date-time key.
OffsetInstant time_at(json::Reader& r, std::string_view key) {
  const json::Value* v = r.find(key);
  // A reader that has already failed ends the lookup here, so no missing-field error is raised on
  // top of the earlier one.
  if (!r.ok()) return {};
  if (!v) {
    r.fail(json::Error{fmt::format("missing field `{}`", key)});
    return {};
  }
  auto t = read_time(*v);
  if (!t) r.fail(t.error());
  // The default time is a placeholder after a failure; callers must check r.ok() before using the
  // record.
  return t.value_or(OffsetInstant{});
}

// An optional date-time key; absent and null are unset.
std::optional<OffsetInstant> optional_time_at(json::Reader& r, std::string_view key) {
  const json::Value* v = r.find(key);
  if (!r.ok() || !v || v->is_null()) return std::nullopt;
  auto t = read_time(*v);
  if (!t) {
    r.fail(t.error());
    return std::nullopt;
  }
  return *t;
}

void append_kept(json::Value& out, const Kept& kept) {
  for (const auto& [key, value] : kept) json::append_member(out, key, json::with_sorted_keys(value));
}

json::Value time_json(const std::optional<OffsetInstant>& t) {
  return t ? json::Value(dates::format_offset_instant(*t)) : json::Value(nullptr);
}

bool same_instant(const std::optional<OffsetInstant>& a, const std::optional<OffsetInstant>& b) {
  // Once both are known to be set or both unset, testing `a` alone is enough. Offsets play no
  // part: 10:00+02:00 equals 08:00Z.
  if (a.has_value() != b.has_value()) return false;
  return !a || a->instant == b->instant;
}

// `now` cut to whole seconds, its offset kept.
OffsetTime stamp(OffsetTime now) { return {std::chrono::floor<std::chrono::seconds>(now.instant), now.offset}; }

// Counts reminders already notified or seen as well, since those still stand as due until they are
// replaced or cleared.
bool has_due(const Reminders& reminders, std::uint64_t issue, Nanos now) {
  return std::ranges::any_of(reminders, [&](const Reminder& r) { return r.issue_id == issue && r.due(now); });
}

bool to_take(const Reminder& r, Nanos now) { return r.due(now) && !r.notified_at; }

// The cheap tests come first, so `changed_at` is asked just about unnotified reminders that opted
// in. A change with no text, or with text that does not parse, keeps the reminder, and so does one
// at exactly `set_at`.
bool is_void(const Reminder& r, const ChangedAt& changed_at) {
  if (!r.unless_changed || r.notified_at) return false;
  const auto text = changed_at(r.issue_id);
  if (!text) return false;
  const auto changed = dates::parse_instant(*text);
  return changed && *changed > r.set_at.instant;
}

}  // namespace

// ---- Records -----------------------------------------------------------------------

std::expected<Reminder, json::Error> Reminder::from_json(const json::Value& v) {
  json::Reader r(v, "struct Reminder");
  Reminder out;
  out.issue_id = r.required<std::uint64_t>("issueId");
  out.at = time_at(r, "at");
  out.set_at = time_at(r, "setAt");
  out.set_in = r.required<std::string>("setIn");
  out.subject = r.required<std::string>("subject");
  out.project = r.required<std::string>("project");
  out.notified_at = optional_time_at(r, "notifiedAt");
  out.seen_at = optional_time_at(r, "seenAt");
  out.unless_changed = r.defaulted<bool>("unlessChanged", false);
  // The single gate for the reads above, which run on after a failure and leave default values in
  // `out`.
  if (!r.ok()) return std::unexpected(*r.error());
  out.extra = json::other_members(v, k_known);
  for (auto& [key, value] : out.extra) value = json::with_sorted_keys(value);
  return out;
}

json::Value Reminder::to_json() const {
  json::Value out = json::Value::object();
  out["issueId"] = issue_id;
  out["at"] = dates::format_offset_instant(at);
  out["setAt"] = dates::format_offset_instant(set_at);
  out["setIn"] = set_in;
  out["subject"] = subject;
  out["project"] = project;
  out["notifiedAt"] = time_json(notified_at);
  out["seenAt"] = time_json(seen_at);
  // Leaving out false loses nothing, because from_json reads an absent key as false.
  if (unless_changed) out["unlessChanged"] = true;
  append_kept(out, extra);
  return out;
}

bool Reminder::operator==(const Reminder& o) const {
  return issue_id == o.issue_id && unless_changed == o.unless_changed && at.instant == o.at.instant &&
         set_at.instant == o.set_at.instant && set_in == o.set_in && subject == o.subject && project == o.project &&
         same_instant(notified_at, o.notified_at) && same_instant(seen_at, o.seen_at) && extra == o.extra;
}

std::expected<ReminderFile, json::Error> ReminderFile::from_json(const json::Value& v) {
  json::Reader r(v, "struct ReminderFile");
  ReminderFile out;
  // The number is required but not compared with anything here; to_json writes it back as it was
  // read.
  out.version = r.required<std::uint32_t>("version");
  out.reminders = r.defaulted<Reminders>("reminders");
  if (!r.ok()) return std::unexpected(*r.error());
  constexpr std::string_view k_top[] = {"version", "reminders"};
  out.extra = json::other_members(v, k_top);
  for (auto& [key, value] : out.extra) value = json::with_sorted_keys(value);
  return out;
}

json::Value ReminderFile::to_json() const {
  json::Value out = json::Value::object();
  out["version"] = version;
  out["reminders"] = list_json(reminders);
  append_kept(out, extra);
  return out;
}

json::Value list_json(const Reminders& reminders) {
  json::Value out = json::Value::array();
  for (const Reminder& r : reminders) out.push_back(r.to_json());
  return out;
}

// ---- The store -------------------------------------------------------------------

template <class F>
Store::Result<ReminderFile> Store::edit(F&& change) const {
  // The template can be defined in this source file because it is private and its callers are all
  // here.
  return shared::edit<ReminderFile>(m_dir, k_record, std::forward<F>(change));
}

Store::Result<ReminderFile> Store::load() const { return shared::load<ReminderFile>(m_dir, k_record); }

Store::Result<Reminders> Store::set(std::uint64_t issue, OffsetInstant at, std::string subject, std::string project,
                                    std::string set_in, OffsetTime now) const {
  Reminder fresh;
  fresh.issue_id = issue;
  fresh.at = at;
  fresh.set_at = stamp(now);
  fresh.set_in = std::move(set_in);
  fresh.subject = std::move(subject);
  fresh.project = std::move(project);
  // The change moves out of `fresh`, so it must not run twice for one call.
  auto written = edit([&](ReminderFile& file) {
    auto old = std::ranges::find(file.reminders, issue, &Reminder::issue_id);
    if (old == file.reminders.end()) {
      file.reminders.push_back(std::move(fresh));
      return;
    }
    // Must come before the assignment, which overwrites the old record. The remaining fields start
    // over: `notified_at` and `seen_at` are unset again, so the new time can notify, and
    // `unless_changed` returns to false.
    fresh.extra = std::move(old->extra);
    *old = std::move(fresh);
  });
  if (!written) return std::unexpected(written.error());
  return std::move(written->reminders);
}

Store::Result<Reminders> Store::set_noted(std::uint64_t issue, OffsetInstant at, std::string subject, std::string project,
                                          std::string set_in, OffsetTime now) const {
  // Whether the ticket was due has to be found out before `set` runs, as that replaces the
  // reminder holding the old time.
  auto file = load();
  if (!file) return std::unexpected(file.error());
  // the user pushes a reminder that already came due; a failed note never stops the change
  if (has_due(file->reminders, issue, now.instant)) (void)habits().note(habits::HabitKind::snoozed, issue, {}, now);
  return set(issue, at, std::move(subject), std::move(project), std::move(set_in), now);
}

Store::Result<Reminders> Store::clear(std::uint64_t issue) const {
  // Erases duplicates for the ticket too, whereas `set` replaces the first match alone. A ticket
  // without reminders is not an error.
  auto written = edit([&](ReminderFile& file) { std::erase_if(file.reminders, [&](const Reminder& r) { return r.issue_id == issue; }); });
  if (!written) return std::unexpected(written.error());
  return std::move(written->reminders);
}

Store::Result<Reminders> Store::clear_noted(std::uint64_t issue, OffsetTime now) const {
  auto file = load();
  if (!file) return std::unexpected(file.error());
  // Noted before the removal, because afterwards nothing is left to show that a reminder was due.
  if (has_due(file->reminders, issue, now.instant)) (void)habits().note(habits::HabitKind::reminder_done, issue, {}, now);
  return clear(issue);
}

Store::Result<Reminders> Store::mark_seen(std::uint64_t issue, OffsetTime now) const {
  auto written = edit([&](ReminderFile& file) {
    // Skips entries for the ticket that are not due or already seen, so with duplicates a second
    // call marks the next one. Without a match the list comes back unchanged.
    auto it = std::ranges::find_if(file.reminders, [&](const Reminder& r) {
      return r.issue_id == issue && r.due(now.instant) && !r.seen_at;
    });
    if (it != file.reminders.end()) it->seen_at = stamp(now);
  });
  if (!written) return std::unexpected(written.error());
  return std::move(written->reminders);
}

Store::Result<Reminders> Store::take_to_notify(OffsetTime now) const {
  auto file = load();
  if (!file) return std::unexpected(file.error());
  // an idle loop never rewrites the shared file nor waits for its lock
  if (std::ranges::none_of(file->reminders, [&](const Reminder& r) { return to_take(r, now.instant); })) return Reminders{};
  Reminders taken;
  auto written = edit([&](ReminderFile& f) {
    for (Reminder& r : f.reminders) {
      // Tested again on the copy read for the edit: the other application may have stamped the
      // reminder since the first look, and it must not be announced twice.
      if (!to_take(r, now.instant)) continue;
      r.notified_at = stamp(now);
      // Copied after stamping, so the caller receives the reminder with `notified_at` set.
      taken.push_back(r);
    }
  });
  // On a failed edit `taken` is discarded, so nothing is announced whose mark was not reported as
  // written.
  if (!written) return std::unexpected(written.error());
  std::ranges::stable_sort(taken, [](const Reminder& a, const Reminder& b) { return a.at.instant < b.at.instant; });
  return taken;
}

// `changed_at` is asked in both passes, the second time inside the edit, so a slow callback
// lengthens the time the file stays locked.
Store::Result<std::size_t> Store::drop_changed(const ChangedAt& changed_at) const {
  auto file = load();
  if (!file) return std::unexpected(file.error());
  if (std::ranges::none_of(file->reminders, [&](const Reminder& r) { return is_void(r, changed_at); })) return 0;
  std::size_t dropped = 0;
  auto written = edit([&](ReminderFile& f) {
    // The second pass decides the count, which can differ from what the first look found, even
    // down to 0.
    dropped = std::erase_if(f.reminders, [&](const Reminder& r) { return is_void(r, changed_at); });
  });
  if (!written) return std::unexpected(written.error());
  return dropped;
}

std::string clock_text(const dates::Instant& t) {
  // For 545 minutes, 545 / 60 gives 9 and 545 % 60 gives 5, padded to "9:05".
  const int minutes = dates::local_minutes_of_day(t.seconds);
  return fmt::format("{}:{:02}", minutes / 60, minutes % 60);
}

std::size_t due_unseen(const Reminders& reminders, Nanos now) {
  return static_cast<std::size_t>(
      std::ranges::count_if(reminders, [&](const Reminder& r) { return r.due(now) && !r.seen_at; }));
}

}  // namespace qv_core::ticket_reminders
