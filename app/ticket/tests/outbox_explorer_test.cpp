// Every schedule of one ticket with two entries, one colleague and the user
// up to a bound of answers beyond the first at its choice points (see
// schedule_explorer.hpp), each judged as the random schedules are
// (schedule_judge.hpp). The test run explores to `k_test_bound` in shards, a
// world and a share of the first turn's branches each; deeper runs are
// scripts/outbox-crash explore N.
//
// QV_OUTBOX_EXPLORE=N runs every world to bound N in one test (the deep
// run); QV_OUTBOX_EXPLORE_PATH="world index:path" runs one schedule (the
// path a finding names) and prints its steps and what the server and the
// outbox hold at its end; QV_OUTBOX_EXPLORE_WORLD limits the deep run to one
// world (its index); QV_OUTBOX_EXPLORE_JOBS sets the deep run's worker
// processes (4); QV_OUTBOX_EXPLORE_LIST prints every schedule's path, the
// number of answers at each of its points (two runs must print the same) and
// its findings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ticket/tests/schedule_explorer.hpp"

namespace qv_tray_lib::options {
namespace {

namespace sch = qv_test::schedules;

// The bound the test run reaches within its time on two cores.
constexpr int k_test_bound = 3;
// Shards per world in the test run.
constexpr int k_shares = 2;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int jobs() {
  const std::string wanted = env("QV_OUTBOX_EXPLORE_JOBS");
  return wanted.empty() ? 4 : std::max(1, std::stoi(wanted));
}

// Prints the figures and fails with the cheapest schedule of every finding.
void report(const std::string& title, const sch::Explored& r, std::chrono::steady_clock::duration took) {
  std::printf("%s: %s\nschedules that did not replay: %d; %.1f s\n", title.c_str(), r.figures.summary().c_str(),
              r.diverged, std::chrono::duration<double>(took).count());
  for (const auto& [invariant, f] : r.least) {
    ADD_FAILURE() << invariant << ": " << f.violation.detail << "\n  world " << f.world << "\n  schedule: " << f.words
                  << "\n  rerun: QV_OUTBOX_EXPLORE_PATH=\"" << f.path << "\" scripts/outbox-crash explore";
  }
  EXPECT_TRUE(r.least.empty()) << r.least.size() << " kinds of findings";
  EXPECT_EQ(r.diverged, 0) << "a schedule that does not replay is not explored further";
}

// One world and a share of its first turn's branches per shard: ctest runs them side by side.
class OutboxExplorer : public ::testing::TestWithParam<int> {};

TEST_P(OutboxExplorer, every_short_schedule_lands_once_or_stays_in_sight) {
  if (!env("QV_OUTBOX_EXPLORE_PATH").empty() || !env("QV_OUTBOX_EXPLORE").empty()) {
    GTEST_SKIP() << "one schedule, or the deep run, runs in OutboxExplorerDeep";
  }
  const auto all = sch::worlds();
  const sch::World& world = all[static_cast<std::size_t>(GetParam() / k_shares)];
  const auto started = std::chrono::steady_clock::now();
  const auto r = sch::Explorer(world, k_test_bound, k_shares, GetParam() % k_shares).run();
  report(world.name, r, std::chrono::steady_clock::now() - started);
}

INSTANTIATE_TEST_SUITE_P(Shards, OutboxExplorer, ::testing::Range(0, 6 * k_shares));

TEST(OutboxExplorerDeep, every_schedule_to_the_bound) {
  const std::string one = env("QV_OUTBOX_EXPLORE_PATH");
  const std::string bound = env("QV_OUTBOX_EXPLORE");
  if (one.empty() && bound.empty()) GTEST_SKIP() << "run by scripts/outbox-crash explore";
  const auto all = sch::worlds();
  if (!one.empty()) {
    // "world:path", or a path alone for the first world
    const auto colon = one.find(':');
    const std::size_t w = colon == std::string::npos ? 0 : std::stoul(one.substr(0, colon));
    ASSERT_LT(w, all.size());
    sch::Choices choices(sch::Choices::parse(colon == std::string::npos ? one : one.substr(colon + 1)), 1000);
    sch::Exploration schedule(all[w], choices, 1);
    const sch::Figures fig = schedule.run();
    std::string text = fmt::format("{}\n{}\n", all[w].name, sch::Choices::words(choices.taken()));
    // every point with its answers, to write the path of a schedule beside this one
    const auto taken = choices.taken();
    for (std::size_t i = 0; i < taken.size(); ++i) {
      std::string names;
      for (std::size_t a = 0; a < taken[i].names.size(); ++a) names += fmt::format(" [{}] {}", a, taken[i].names[a]);
      text += fmt::format("  point {} ({}):{}\n", i, taken[i].what, names);
    }
    for (const auto& line : schedule.log()) text += "  " + line + "\n";
    text += schedule.state();
    std::fputs(text.c_str(), stdout);
    std::printf("%s\n", fig.summary().c_str());
    for (const auto& v : fig.found) ADD_FAILURE() << v.invariant << ": " << v.detail;
    EXPECT_FALSE(choices.diverged()) << "the schedule did not follow the path";
    return;
  }
  sch::Explored all_worlds;
  const auto started = std::chrono::steady_clock::now();
  const std::string only = env("QV_OUTBOX_EXPLORE_WORLD");
  for (std::size_t w = 0; w < all.size(); ++w) {
    if (!only.empty() && std::stoul(only) != w) continue;
    const auto world_started = std::chrono::steady_clock::now();
    auto r = sch::explore_in_processes(all[w], std::stoi(bound), jobs());
    std::printf("world %zu, %s: %d schedules, %.1f s\n", w, all[w].name.c_str(), r.figures.schedules,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - world_started).count());
    all_worlds.add(r);
  }
  report(fmt::format("bound {}", bound), all_worlds, std::chrono::steady_clock::now() - started);
}

}  // namespace
}  // namespace qv_tray_lib::options
