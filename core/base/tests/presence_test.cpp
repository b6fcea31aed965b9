/*
 * Checks how signals turn into presence flags, and how an absence is dated and reported. Presence
 * keeps one flag per cause and is away while any is set; Absence keeps a start time, set on going
 * away and taken on return. Times are passed in, so no test depends on the clock.
 */
#include "base/presence.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace pr = qv_core::presence;
using namespace std::chrono_literals;
using pr::Nanos;
using pr::Signal;
using Kind = pr::Signal::Kind;

namespace {

const Nanos k_now{std::chrono::seconds(1772442000)};

TEST(Presence, a_fresh_presence_is_not_away_and_any_one_flag_makes_it_away) {
  EXPECT_FALSE(pr::Presence{}.away());
  EXPECT_TRUE((pr::Presence{.idle = true}.away()));
  EXPECT_TRUE((pr::Presence{.cond3 = true}.away()));
}

TEST(Presence, each_signal_sets_or_clears_its_own_flag) {
  struct Case {
    Signal signal;
    pr::Presence before;
    pr::Presence after;
  };
  // The rows with two flags set show that a signal leaves the other causes alone: end1 clears
  // cond1 but keeps cond2. Idle starts at exactly 600 seconds, and shown() clears idle only.
  const Case cases[] = {
      {Signal::of(Kind::begin1), {}, {.cond1 = true}},
      {Signal::of(Kind::end1), {.cond1 = true, .cond2 = true}, {.cond2 = true}},
      {Signal::of(Kind::begin2), {}, {.cond2 = true}},
      {Signal::of(Kind::end2), {.cond2 = true}, {}},
      {Signal::of(Kind::begin3), {}, {.cond3 = true}},
      {Signal::of(Kind::end3), {.cond3 = true}, {}},
      {Signal::of(Kind::begin4), {}, {.cond4 = true}},
      {Signal::of(Kind::end4), {.cond4 = true, .idle = true}, {.idle = true}},
      {Signal::idle(599), {}, {}},
      {Signal::idle(600), {}, {.idle = true}},
      {Signal::idle(0), {.idle = true}, {}},
      {Signal::shown(), {.cond1 = true, .idle = true}, {.cond1 = true}},
  };
  for (const auto& c : cases) {
    auto p = c.before;
    p.apply(c.signal);
    EXPECT_EQ(p, c.after) << "signal " << static_cast<int>(c.signal.kind) << " " << c.signal.idle_secs;
  }
}

TEST(Presence, going_away_dates_the_absence_now_or_the_idle_time_back) {
  pr::Absence a;
  EXPECT_EQ(a.on(Signal::of(Kind::begin2), false, k_now), std::nullopt);
  EXPECT_EQ(a.since, k_now);
  // A second departure replaces the start already held: 900 idle seconds date it to k_now - 900s.
  EXPECT_EQ(a.on(Signal::idle(900), false, k_now), std::nullopt);
  EXPECT_EQ(a.since, k_now - 900s);
}

TEST(Presence, an_absence_is_reported_on_return_from_2700_seconds) {
  struct Case {
    std::int64_t away_secs;
    bool reported;
  };
  // The limit is inclusive, 2699 against 2700. The -60 row stands for a clock set back during the
  // absence, which must not count as a long one.
  for (const Case c : {Case{2699, false}, Case{2700, true}, Case{86400, true}, Case{0, false}, Case{-60, false}}) {
    pr::Absence a;
    a.on(Signal::of(Kind::begin1), false, k_now);
    const auto got = a.on(Signal::of(Kind::end1), true, k_now + std::chrono::seconds(c.away_secs));
    EXPECT_EQ(got, c.reported ? std::optional<Nanos>(k_now) : std::nullopt) << c.away_secs;
    EXPECT_EQ(a.since, std::nullopt) << "the start is taken either way";
  }
  pr::Absence never_away;
  EXPECT_EQ(never_away.on(Signal::shown(), true, k_now), std::nullopt);
}

TEST(Presence, an_enormous_idle_time_holds_the_start_at_the_earliest_instant_instead_of_wrapping) {
  pr::Absence a;
  a.on(Signal::idle(std::numeric_limits<std::uint64_t>::max()), false, k_now);
  EXPECT_EQ(a.since, Nanos::min());
  // The length from Nanos::min() to k_now doesn't fit in 64-bit nanoseconds either, so the
  // comparison with the limit must not wrap; the absence still counts as long.
  EXPECT_EQ(a.on(Signal::shown(), true, k_now), Nanos::min());
  // just inside the range: no saturation, no wrap
  const std::uint64_t fits = 9'000'000'000;  // about 285 years
  // 9.0e18 ns before k_now (about 1.77e18 ns) is about -7.23e18, still above the 64-bit minimum of
  // about -9.22e18, so the result must be exact.
  a.on(Signal::idle(fits), false, k_now);
  EXPECT_EQ(a.since, k_now - std::chrono::seconds(fits));
}

TEST(Presence, change_texts_are_the_log_words) {
  EXPECT_EQ(pr::change_name(pr::Change::away), "Away");
  EXPECT_EQ(pr::change_name(pr::Change::back), "Back");
}

TEST(Presence, this_platform_has_no_observers_and_no_idle_time) {
  EXPECT_EQ(pr::other::idle_secs(), 0u);
  EXPECT_EQ(pr::other::Watch::start().observers(), 0u);
}

}  // namespace
