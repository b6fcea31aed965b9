/*
 * Finds a phrase that names a day in the user's latest comment and turns it into a date.
 * `promised` picks the journal, brings its text to lower case with plain spaces and tries the
 * listed phrases through `contains`. Each hit is dated by `resolve`, counted from the comment's
 * local day, and `better` decides which one stays. The listed phrases must be in lower case,
 * because only the comment's text is lowered before the search.
 */
#include "analyses/promises.hpp"

#include <array>

#include "base/text.hpp"
#include "calendar/workdays.hpp"
#include "markup/mention.hpp"

namespace qv_core::promises {
namespace {

struct Phrase {
  std::string_view text;
  When when;
};

// Polish and English side by side; the order breaks ties.
const std::array<Phrase, 8> k_fixed{{
    {"jutro", InWorkdays{1}},
    {"do jutra", InWorkdays{1}},
    {"tomorrow", InWorkdays{1}},
    {"pojutrze", InWorkdays{2}},
    {"w przyszłym tygodniu", NextWeek{}},
    {"w następnym tygodniu", NextWeek{}},
    {"po weekendzie", NextWeek{}},
    {"next week", NextWeek{}},
}};

struct WeekdayPhrases {
  date::weekday day;
  std::array<std::string_view, 6> texts;
};

// The bare English name also matches inside the longer forms: "by friday" hits both "by friday"
// and "friday" with the same date, and `better` then keeps the longer one.
const std::array<WeekdayPhrases, 5> k_weekdays{{
    {date::Monday, {"w poniedziałek", "do poniedziałku", "na poniedziałek", "on monday", "by monday", "monday"}},
    {date::Tuesday, {"we wtorek", "do wtorku", "na wtorek", "on tuesday", "by tuesday", "tuesday"}},
    {date::Wednesday, {"w środę", "do środy", "na środę", "on wednesday", "by wednesday", "wednesday"}},
    {date::Thursday, {"w czwartek", "do czwartku", "na czwartek", "on thursday", "by thursday", "thursday"}},
    {date::Friday, {"w piątek", "do piątku", "na piątek", "on friday", "by friday", "friday"}},
}};

// `from` must not be empty, or the search would never advance. Inserted text is not searched
// again.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t done = 0;
  for (std::size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, done)) {
    out.append(s.substr(done, at - done));
    out.append(to);
    done = at + from.size();
  }
  out.append(s.substr(done));
  return out;
}

// The code point that ends right before byte `end`.
char32_t code_point_before(std::string_view s, std::size_t end) {
  // Needs `end` above 0. Steps back over at most three UTF-8 continuation bytes, so a two-byte
  // letter such as "ą" is read whole and not from its second byte.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  std::size_t pos = start;
  return text::next_code_point(s.substr(0, end), pos);
}

struct Candidate {
  dates::Date on;
  // Points into the phrase tables, which live as long as the program.
  std::string_view word;
};

// The earlier day wins, then the phrase with more bytes. A full tie is not better, so the phrase
// tried first stays; this is why table order matters.
bool better(const Candidate& a, const Candidate& b) {
  if (a.on != b.on) return date::sys_days{a.on} < date::sys_days{b.on};
  return a.word.size() > b.word.size();
}

}  // namespace

json::Value Promise::to_json() const {
  json::Value v = json::Value::object();
  v["on"] = dates::format_date(on);
  v["word"] = word;
  v["at"] = at;
  return v;
}

std::optional<Promise> promised(const model::Issue& issue, std::uint64_t me, const date::time_zone& zone) {
  const model::Journal* latest = nullptr;
  // The highest id decides, not the position in the list; of equal ids the later entry is taken.
  for (const model::Journal& j : issue.journals)
    if (j.user.id == me && (!latest || j.id >= latest->id)) latest = &j;
  if (!latest || !latest->notes) return std::nullopt;

  // No-break spaces, as entities or as characters, separate words like spaces.
  const std::string said =
      text::to_lower(replace_all(replace_all(mention::note_text(*latest)->own, "&nbsp;", " "), "\u00A0", " "));

  const auto written = workdays::parse(latest->created_on);
  if (!written) return std::nullopt;
  // The day is taken on the zone's clock: a comment sent at 23:30 UTC belongs to the next day in a
  // zone one hour ahead, and "jutro" counts from there.
  const auto local = date::make_zoned(&zone, std::chrono::floor<std::chrono::seconds>(written->instant));
  const dates::Date day{std::chrono::floor<date::days>(local.get_local_time())};

  std::optional<Candidate> best;
  auto consider = [&](std::string_view phrase, const When& when) {
    if (!contains(said, phrase)) return;
    const Candidate c{resolve(day, when), phrase};
    if (!best || better(c, *best)) best = c;
  };
  for (const Phrase& p : k_fixed) consider(p.text, p.when);
  for (const WeekdayPhrases& row : k_weekdays)
    for (std::string_view phrase : row.texts) consider(phrase, Weekday{row.day});
  if (!best) return std::nullopt;
  return Promise{best->on, std::string(best->word), latest->created_on};
}

dates::Date resolve(dates::Date day, const When& when) {
  const date::sys_days start{day};
  if (const auto* in = std::get_if<InWorkdays>(&when)) {
    dates::Date d = day;
    // Each step goes to the next working day, so free days in between are not counted; n = 0 gives
    // back the day itself.
    for (std::uint32_t i = 0; i < in->n; ++i) d = workdays::next_workday(d);
    return d;
  }
  const date::weekday today{start};
  if (const auto* w = std::get_if<Weekday>(&when)) {
    // Weekday subtraction wraps around the week: Wednesday to Monday is 5 days. The same weekday
    // gives 0 and is raised to 7, so "friday" written on a Friday means a week later.
    date::days ahead = w->day - today;  // 0 to 6
    if (ahead == date::days{0}) ahead = date::days{7};
    return dates::Date{start + ahead};
  }
  // The Monday after: a Sunday gives the next day, a Monday a week later.
  return dates::Date{start + date::days{7 - static_cast<int>(today.iso_encoding() - 1)}};
}

bool contains(std::string_view text, std::string_view phrase) {
  // An empty phrase would be found again at the same place without end.
  if (phrase.empty()) return false;
  // A hit inside a longer word does not end the search: in "mondays, monday" the first "monday" is
  // refused for the "s" after it and the second is accepted.
  for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + phrase.size())) {
    if (at > 0 && text::is_alphanumeric(code_point_before(text, at))) continue;
    const std::size_t end = at + phrase.size();
    if (end < text.size()) {
      std::size_t pos = end;
      if (text::is_alphanumeric(text::next_code_point(text, pos))) continue;
    }
    return true;
  }
  return false;
}

}  // namespace qv_core::promises
