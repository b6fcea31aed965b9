/*
 * Turns due reminders into the title and body of a desktop notice, in Polish or English. A single
 * reminder gets a sentence saying when it was meant for, followed by the ticket's status and
 * assignee; several become a digest of one line per ticket, cut after a fixed number. Ticket facts
 * and push counts come through the two callbacks, and a ticket without facts falls back to the
 * subject kept in the reminder. Both shapes share the wording for repeated pushes.
 */
#include "reminders/reminder_notice.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "base/lang.hpp"
#include "model/model.hpp"

namespace qv_core::ticket_reminders {

namespace {

// Monday first.
constexpr std::array<std::string_view, 7> k_weekdays_en = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                           "Friday", "Saturday", "Sunday"};
// The forms that follow "na".
constexpr std::array<std::string_view, 7> k_weekdays_pl = {"poniedziałek", "wtorek", "środę",    "czwartek",
                                                           "piątek",       "sobotę", "niedzielę"};
constexpr std::array<std::string_view, 12> k_months_en = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> k_months_pl = {"sty", "lut", "mar", "kwi", "maj", "cze",
                                                          "lip", "sie", "wrz", "paź", "lis", "gru"};

// Digest lines before the remainder line.
constexpr std::size_t k_digest_lines = 3;

// Lateness is counted between local calendar dates, not in spans of 24 hours: a reminder for 23:50
// shown at 0:10 is already one day late and names its weekday. Up to six days the weekday is
// unambiguous; on the seventh it would equal today's, so the date is given instead.
std::string when_text(bool polish, const Reminder& r, Nanos now, std::size_t pushed) {
  const dates::Date day = dates::local_date(r.at.instant.seconds);
  const auto late = (date::sys_days{dates::local_date(now)} - date::sys_days{day}).count();
  const std::string time = clock_text(r.at.instant);
  std::string when;
  if (late < 1) {
    when = polish ? fmt::format("Przypomnienie na {}.", time) : fmt::format("Reminder for {}.", time);
  } else if (late <= 6) {
    const auto weekday = date::weekday{date::sys_days{day}}.iso_encoding() - 1;
    when = polish ? fmt::format("Przypomnienie na {}, {}.", k_weekdays_pl[weekday], time)
                  : fmt::format("Reminder for {} on {}.", time, k_weekdays_en[weekday]);
  } else {
    const unsigned d = static_cast<unsigned>(day.day());
    const unsigned m = static_cast<unsigned>(day.month()) - 1;
    when = polish ? fmt::format("Przypomnienie na {} {}, {}.", d, k_months_pl[m], time)
                  : fmt::format("Reminder for {} on {} {}.", time, d, k_months_en[m]);
  }
  const auto phrase = pushed_text(polish, pushed);
  // The sentence's full stop is taken off so that the phrase can follow a comma: "on Monday." with
  // 3 pushes ends as "on Monday, pushed 3 times."
  if (!phrase) return when;
  while (!when.empty() && when.back() == '.') when.pop_back();
  return fmt::format("{}, {}.", when, *phrase);
}

}  // namespace

std::optional<std::string> pushed_text(bool polish, std::size_t count) {
  // From 2 upwards "razy" and "times" fit every number, so no plural form has to be chosen.
  if (count < 2) return std::nullopt;
  return polish ? fmt::format("przesunięte {} {}", count, "razy") : fmt::format("pushed {} times", count);
}

Words notice_with(bool polish, const Reminders& reminders, Nanos now, const FactsOf& facts, const PushedOf& pushed) {
  if (reminders.size() == 1) {
    const Reminder& r = reminders.front();
    const std::string when = when_text(polish, r, now, pushed(r.issue_id));
    const auto stored = facts(r.issue_id);
    if (!stored) return {model::tag_last(r.subject), when};
    std::string body = stored->assignee ? fmt::format("{} {}, {}", when, stored->status, *stored->assignee)
                                        : fmt::format("{} {}", when, stored->status);
    return {model::tag_last(stored->subject), std::move(body)};
  }
  const std::size_t n = reminders.size();
  Words out;
  out.title = polish ? fmt::format("Przypomnienia: {} {}", n, lang::plural(n, "zgłoszenie", "zgłoszenia", "zgłoszeń"))
                     : fmt::format("{} reminders", n);
  for (std::size_t i = 0; i < n && i < k_digest_lines; ++i) {
    const Reminder& r = reminders[i];
    const auto stored = facts(r.issue_id);
    const std::string title = model::tag_last(stored ? stored->subject : r.subject);
    const auto phrase = pushed_text(polish, pushed(r.issue_id));
    if (!out.body.empty()) out.body += '\n';
    out.body += phrase ? fmt::format("#{} {}, {}", r.issue_id, title, *phrase) : fmt::format("#{} {}", r.issue_id, title);
  }
  // The guard keeps the unsigned subtraction from wrapping; with 5 reminders, three lines are
  // followed by "and 2 more".
  if (n > k_digest_lines) {
    out.body += '\n';
    out.body += polish ? fmt::format("i jeszcze {}", n - k_digest_lines) : fmt::format("and {} more", n - k_digest_lines);
  }
  return out;
}

}  // namespace qv_core::ticket_reminders
