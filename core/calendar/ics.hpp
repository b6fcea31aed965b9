// Days off from an iCalendar source: a subscribed link (downloaded now and
// again on the refresh schedule) or pasted text. Only all-day events count;
// their dates within today ± 400 days become the calendar file's day set and
// the holiday choice becomes "days".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/dates.hpp"
#include "base/shared.hpp"
#include "calendar/calendar_file.hpp"

namespace qv_core::calendar {

// A link download never reads more than this many bytes.
inline constexpr std::uint64_t k_ics_cap = 2'097'152;

struct IcsError {
  enum class Kind {
    not_a_link,  // empty, unparsable, or neither http nor https
    download,    // the client could not connect or transfer, or a status of 400 or above (`detail`)
    too_large,   // the body would pass k_ics_cap
    no_days,     // no all-day date within today ± 400 days
    store,       // calendar.json could not be locked, read or written (`io`)
  };
  Kind kind = Kind::download;
  std::string detail;  // the client's text; never holds the link
  shared::IoError io;

  // "not an http or https link", the client's text, "the calendar is larger
  // than 2 MB", "the file has no all-day dates", or the store's text.
  std::string text() const;
};

// The link as it will be stored: trimmed, "webcal://" (any case) read as
// "https://", parsed as a browser does and written back whole. None unless
// it is an http or https address.
std::optional<std::string> ics_link(std::string_view typed);

// Whether `line` is the property `name`: it starts with the name (ASCII case
// ignored) followed by ":" or ";".
bool property(std::string_view line, std::string_view name);

// The plain date (8 digits, YYYYMMDD) after the line's first ":"; none for a
// date-time, an impossible date or no ":".
std::optional<Date> ics_date(std::string_view line);

// The dates of every all-day event of the text: folded lines joined, events
// from DTSTART up to the exclusive DTEND (one day without a later DTEND, at
// most 366 days). Timed events and everything else are ignored.
std::set<Date> parse_ics(std::string_view text);

// Whether a scheduled re-download writes only while the link is still the
// chosen source.
enum class Redownload { no, yes };

// Downloads the link (at most k_ics_cap bytes), keeps its all-day dates within
// today ± 400 days and stores them with the link, today and the link's host as
// the source; the stamps of a failed download are cleared. With
// Redownload::yes nothing is written unless the file still has the choice
// "days" and this link. On any failure calendar.json stays as it was.
std::expected<void, IcsError> store_link(const std::filesystem::path& dir, std::string_view typed, Date today,
                                         Redownload again);

// The body of the link, at most k_ics_cap bytes.
std::expected<std::string, IcsError> download(const std::string& link);

// Stores the all-day dates of pasted text within today ± 400 days under the
// source label `name` (an empty name is stored as given) and forgets a
// subscribed link.
std::expected<void, IcsError> import_ics(const std::filesystem::path& dir, std::string_view name,
                                         std::string_view text, Date today);

// What the window shows: the codes "no-days" and "too-large", "save-failed"
// (shared::k_save_failed) when calendar.json could not be stored, else the text.
std::string import_error(const IcsError& e);

}  // namespace qv_core::calendar
