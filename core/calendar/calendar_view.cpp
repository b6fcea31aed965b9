/*
 * Takes a snapshot of the days-off settings from a single load of the calendar file and turns it
 * into JSON. view resolves the holiday rule for the locale's region first, then fills the day-set,
 * feed and country fields from that same record, so the parts agree with one another. to_json
 * writes absent optionals through model::optional_text.
 */
#include "calendar/calendar_view.hpp"

#include <set>

#include "calendar/calendar.hpp"
#include "calendar/calendar_file.hpp"
#include "model/model.hpp"

namespace qv_core::calendar {

namespace {

// "pending" covers both no cache at all and a cache that lacks today's year. The unsupported mark
// is tested before the years, so it wins even if some are cached.
std::string public_status(const PublicFile* cache, Date today) {
  if (!cache) return "pending";
  if (cache->unsupported) return "unsupported";
  return cache->years.contains(static_cast<int>(today.year())) ? "ready" : "pending";
}

}  // namespace

json::Value CalendarView::to_json() const {
  json::Value out = json::Value::object();
  out["choice"] = choice;
  out["source"] = model::optional_text(source);
  out["count"] = count;
  out["last"] = last ? json::Value(dates::format_date(*last)) : json::Value(nullptr);
  out["j6Active"] = j6_active;
  out["j6Name"] = model::optional_text(j6_name);
  out["country"] = model::optional_text(country);
  out["region"] = model::optional_text(region);
  out["regions"] = regions;
  out["publicCount"] = public_count;
  out["publicStatus"] = model::optional_text(public_status);
  out["icsUrl"] = model::optional_text(ics_url);
  return out;
}

CalendarView view(const std::filesystem::path& dir, const std::optional<std::string>& region, Date today) {
  const CalendarFile file = load_file(dir);
  const Holidays rule = choice_holidays(file, region);
  CalendarView out;
  // The resolved rule decides, not the stored word. A stored "country" is still shown as "country"
  // when no Country rule came out of it, and the last branch below then reports it as pending.
  if (std::holds_alternative<Days>(rule))
    out.choice = "days";
  else if (std::holds_alternative<Country>(rule) || file.holidays == "country")
    out.choice = "country";
  else
    out.choice = "none";
  out.source = file.source;
  out.count = file.days.size();
  // The set is ordered, so its last element is the latest date.
  if (!file.days.empty()) out.last = *file.days.rbegin();
  out.ics_url = file.ics_url;
  if (const J6File* feed = j6_days(file)) {
    out.j6_active = true;
    out.j6_name = feed->name;
  }
  if (const auto* c = std::get_if<Country>(&rule)) {
    out.country = c->code;
    out.region = c->region;
    const PublicFile* cache = cached_public(file, c->code);
    if (cache) {
      // The set merges codes repeated across days and years and sorts them; days without a county
      // list add nothing.
      std::set<std::string> regions;
      for (const auto& [year, days] : cache->years)
        for (const auto& day : days)
          if (day.counties) regions.insert(day.counties->begin(), day.counties->end());
      out.regions.assign(regions.begin(), regions.end());
    }
    out.public_status = public_status(cache, today);
    // The other two slots stay empty, so the count comes from the country rule alone.
    const Calendar alone{std::nullopt, rule, std::nullopt};
    const Date first{today.year(), date::January, date::day{1}};
    const Date last{today.year(), date::December, date::day{31}};
    out.public_count = holidays_between(alone, first, last).size();
  } else if (out.choice == "country") {
    out.public_status = "pending";
  }
  return out;
}

}  // namespace qv_core::calendar
