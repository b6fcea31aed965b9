// Installs a calendar with the given holidays for a test's scope and puts the
// default calendar back afterwards.
#pragma once

#include <utility>

#include "calendar/calendar.hpp"

namespace qv_test {

inline void install_holidays(qv_core::calendar::Holidays holidays) {
  qv_core::calendar::Calendar c;
  c.holidays = std::move(holidays);
  qv_core::calendar::set(std::move(c));
}

class ScopedHolidays {
 public:
  explicit ScopedHolidays(qv_core::calendar::Holidays holidays) { install_holidays(std::move(holidays)); }
  ~ScopedHolidays() { qv_core::calendar::set(qv_core::calendar::Calendar{}); }
  ScopedHolidays(const ScopedHolidays&) = delete;
  ScopedHolidays& operator=(const ScopedHolidays&) = delete;
};

}  // namespace qv_test
