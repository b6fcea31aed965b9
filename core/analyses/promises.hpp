// Promises in the user's latest comment on a ticket: "jutro", "w piątek",
// "next week", ... and the calendar day each points to. Reads the installed
// working-time calendar for working-day counts; otherwise pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <date/date.h>
#include <date/tz.h>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "model/model.hpp"

namespace qv_core::promises {

// n working days after the comment's day.
struct InWorkdays {
  std::uint32_t n = 0;
  bool operator==(const InWorkdays&) const = default;
};
// The next such weekday after the comment's day.
struct Weekday {
  date::weekday day;
  bool operator==(const Weekday&) const = default;
};
// The Monday after the comment's day.
struct NextWeek {
  bool operator==(const NextWeek&) const = default;
};

using When = std::variant<InWorkdays, Weekday, NextWeek>;

struct Promise {
  dates::Date on;
  std::string word;  // the phrase as listed, lower case
  std::string at;    // created_on of the promising journal, as sent

  // {"on": "2025-03-07", "word", "at"}
  json::Value to_json() const;
  bool operator==(const Promise&) const = default;
};

// The promise in my latest journal on the ticket, counted from that journal's
// local date in `zone`; none when that journal has no notes, holds no phrase,
// or its time does not parse. Earlier journals are never read.
std::optional<Promise> promised(const model::Issue& issue, std::uint64_t me, const date::time_zone& zone);

// The date `when` points to, counted from `day`.
dates::Date resolve(dates::Date day, const When& when);

// Whether `phrase` occurs in `text` with no letter or digit right before or
// after it.
bool contains(std::string_view text, std::string_view phrase);

}  // namespace qv_core::promises
