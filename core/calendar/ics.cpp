/*
 * Turns iCalendar text into a set of days off and stores it in the calendar record. A link passes
 * through ics_link, download and lossy decoding before kept_days, while pasted text enters at
 * kept_days directly. Both paths finish with one update_or_reset edit, reached only after the
 * earlier steps succeeded, so a bad link, a failed download or a text without usable dates leaves
 * the record alone. Parsing works line by line, with parse_ics carrying the start and end of the
 * current event.
 */
#include "calendar/ics.hpp"

#include <vector>

#include "base/text.hpp"
#include "base/url.hpp"
#include "calendar/calendar_http.hpp"

namespace qv_core::calendar {

namespace {

constexpr std::string_view k_webcal = "webcal://";
// Bounds the days one event can add, so a DTEND centuries away cannot flood the set.
constexpr int k_max_event_days = 366;

// An empty text passes; ics_date checks the length first.
bool ascii_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Lines split at "\n" (a "\r" before it dropped), folded lines joined.
std::vector<std::string> unfolded_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Without a newline the remaining text is the last line, and the whole view is consumed so the
    // loop ends.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Just one leading blank is dropped: "DTSTART:2025" followed by " 0102" joins to
    // "DTSTART:20250102". A blank-led first line has nothing to join and stands alone.
    if (!lines.empty() && (line.starts_with(' ') || line.starts_with('\t')))
      lines.back().append(line.substr(1));
    else
      lines.emplace_back(line);
  }
  return lines;
}

// The body as UTF-8, each invalid byte read as U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // The loop has no step of its own; it relies on next_code_point moving pos forward.
  for (std::size_t pos = 0; pos < bytes.size();) text::append_utf8(out, text::next_code_point(bytes, pos));
  return out;
}

IcsError store_error(shared::IoError io) { return IcsError{IcsError::Kind::store, {}, std::move(io)}; }

// The dates of the text within today ± 400 days; NoDays when none is left.
std::expected<std::vector<Date>, IcsError> kept_days(std::string_view text, Date today) {
  std::vector<Date> days = within_feed(parse_ics(text), today);
  if (days.empty()) return std::unexpected(IcsError{IcsError::Kind::no_days, {}, {}});
  return days;
}

}  // namespace

std::string IcsError::text() const {
  switch (kind) {
    case Kind::not_a_link:
      return "not an http or https link";
    case Kind::download:
      return detail;
    case Kind::too_large:
      return "the calendar is larger than 2 MB";
    case Kind::no_days:
      return "the file has no all-day dates";
    case Kind::store:
      return io.text();
  }
  return detail;
}

std::optional<std::string> ics_link(std::string_view typed) {
  std::string link(text::trim(typed));
  // Rewritten before parsing, so the scheme check below sees "https".
  if (text::starts_with_ci_ascii(link, k_webcal)) link.replace(0, k_webcal.size(), "https://");
  const auto parsed = url::parse(link);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  return parsed->href();
}

bool property(std::string_view line, std::string_view name) {
  // The line must be strictly longer than the name, or reading the character after it would be out
  // of range. That character keeps "DTSTARTX:" from passing as DTSTART.
  if (line.size() <= name.size() || !text::starts_with_ci_ascii(line, name)) return false;
  const char next = line[name.size()];
  return next == ':' || next == ';';
}

std::optional<Date> ics_date(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view value = text::trim(line.substr(colon + 1));
  // "DTSTART;VALUE=DATE:20250102" gives "20250102" and passes. "20250102T090000" is longer than
  // eight characters, so a timed event ends up without a start and adds nothing.
  if (value.size() != 8 || !ascii_digits(value)) return std::nullopt;
  const auto number = [&](std::size_t from, std::size_t n) {
    unsigned v = 0;
    for (char c : value.substr(from, n)) v = v * 10 + static_cast<unsigned>(c - '0');
    return v;
  };
  const Date d{date::year{static_cast<int>(number(0, 4))}, date::month{number(4, 2)}, date::day{number(6, 2)}};
  // Eight digits can still be no date, such as 20250230.
  if (!d.ok()) return std::nullopt;
  return d;
}

std::set<Date> parse_ics(std::string_view ics) {
  std::set<Date> out;
  std::optional<Date> start;
  std::optional<Date> end;
  for (const std::string& raw : unfolded_lines(ics)) {
    const std::string_view line = text::trim_end(raw);
    if (text::iequals_ascii(line, "BEGIN:VEVENT")) {
      // Dates left from the previous event, or from a DTSTART outside events such as in a
      // VTIMEZONE, must not reach this one.
      start.reset();
      end.reset();
    } else if (property(line, "DTSTART")) {
      start = ics_date(line);
    } else if (property(line, "DTEND")) {
      end = ics_date(line);
    } else if (text::iequals_ascii(line, "END:VEVENT") && start) {
      // DTEND is exclusive; a missing or not later one means a one-day event.
      const date::sys_days first{*start};
      // DTSTART 20250501 with DTEND 20250503 yields 1 and 2 May; with DTEND 20250501 it yields 1
      // May alone.
      const date::sys_days stop = end && *end > *start ? date::sys_days{*end} : first + date::days{1};
      int added = 0;
      for (date::sys_days d = first; d < stop && added < k_max_event_days; d += date::days{1}, ++added)
        out.insert(Date{d});
      // Only BEGIN:VEVENT clears start and end.
    }
  }
  return out;
}

std::expected<std::string, IcsError> download(const std::string& link) {
  auto body = fetch(link, k_ics_cap);
  if (body) return std::move(*body);
  // The size failure keeps its own kind so that import_error can map it to a code; other download
  // failures are reduced to their text.
  if (body.error().kind == DownloadError::Kind::too_large) return std::unexpected(IcsError{IcsError::Kind::too_large, {}, {}});
  return std::unexpected(IcsError{IcsError::Kind::download, body.error().text(), {}});
}

std::expected<void, IcsError> store_link(const std::filesystem::path& dir, std::string_view typed, Date today,
                                         Redownload again) {
  const auto link = ics_link(typed);
  if (!link) return std::unexpected(IcsError{IcsError::Kind::not_a_link, {}, {}});
  const std::string host = url::parse(*link)->host;
  auto body = download(*link);
  if (!body) return std::unexpected(std::move(body.error()));
  // Invalid bytes are replaced rather than refused, so a badly encoded title does not cost the
  // dates.
  auto days = kept_days(lossy_utf8(*body), today);
  if (!days) return std::unexpected(std::move(days.error()));
  // The link comparison runs inside the edit, on the record as it is after the download, not as it
  // was when the download began. A re-download that backs out here still returns success.
  auto stored = shared::update_or_reset<CalendarFile>(dir, k_record, [&](CalendarFile& f) {
    // A re-download must not undo a source the user chose while it ran.
    if (again == Redownload::yes && !(f.holidays == "days" && f.ics_url == *link)) return;
    f.holidays = "days";
    f.days = std::set<Date>(days->begin(), days->end());
    f.source = host;
    f.ics_url = *link;
    f.ics_fetched_on = today;
    f.holidays_failed_on.reset();
    f.holidays_failed_at.reset();
  });
  if (!stored) return std::unexpected(store_error(std::move(stored.error())));
  return {};
}

std::expected<void, IcsError> import_ics(const std::filesystem::path& dir, std::string_view name,
                                         std::string_view text, Date today) {
  auto days = kept_days(text, today);
  if (!days) return std::unexpected(std::move(days.error()));
  auto stored = shared::update_or_reset<CalendarFile>(dir, k_record, [&](CalendarFile& f) {
    f.holidays = "days";
    f.days = std::set<Date>(days->begin(), days->end());
    f.source = std::string(name);
    // With the link gone, a re-download still running for it no longer matches in store_link and
    // writes nothing.
    f.ics_url.reset();
    f.ics_fetched_on.reset();
  });
  if (!stored) return std::unexpected(store_error(std::move(stored.error())));
  return {};
}

// Mixes fixed codes and readable text: a missing date, an oversized body and a failed save become
// codes, while link and download problems are passed on in words.
std::string import_error(const IcsError& e) {
  switch (e.kind) {
    case IcsError::Kind::no_days:
      return "no-days";
    case IcsError::Kind::too_large:
      return "too-large";
    case IcsError::Kind::store:
      // our own record failed, not the user's file or link
      return std::string(shared::k_save_failed);
    case IcsError::Kind::not_a_link:
    case IcsError::Kind::download:
      return e.text();
  }
  return e.text();
}

}  // namespace qv_core::calendar
