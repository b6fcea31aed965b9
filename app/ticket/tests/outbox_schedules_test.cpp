// Random schedules of queued sends, the window's direct sends, creations and
// the user's answers to holds against the fault-injecting loopback Redmine
// (see schedules.hpp): once the faults stop and the product's resend wait has
// passed, each change on the server exactly once, or held with a reason a
// fault on it explains, or told not sent, or discarded; no part sent again
// after the server answered without the user's word, nor after no answer
// before it could no longer land; the user's words and the waiting list's
// rows true; no creation made twice or told failed while made; nothing sent
// over a colleague's change the user had not allowed; each ticket's fields at
// the user's latest word unless a colleague came after (schedule_judge.hpp
// has the rules as a table).
//
// QV_OUTBOX_SCHEDULE_SEED runs that one seed and prints its steps and what
// the server and the outbox hold at its end; QV_OUTBOX_SCHEDULES_PER_SHARD
// sets the seeds per shard (10); QV_OUTBOX_SCHEDULES the seeds of the long run
// (scripts/outbox-crash schedules); QV_OUTBOX_SCHEDULE_FAULTS limits the
// faults ("kills,lost,late,502,422,reads,colleagues,skew,creations,timeouts,
// network,partial,user,midnight", or "none"); QV_OUTBOX_SCHEDULE_STEPS the
// user's actions per schedule (16).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ticket/tests/schedules.hpp"

namespace qv_tray_lib::options {
namespace {

namespace sch = qv_test::schedules;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// QV_OUTBOX_SCHEDULE_STEPS sets the user's actions per schedule (16).
sch::Config config() {
  sch::Config c;
  c.faults = sch::Faults::parse(env("QV_OUTBOX_SCHEDULE_FAULTS"));
  if (const std::string steps = env("QV_OUTBOX_SCHEDULE_STEPS"); !steps.empty()) c.steps = std::stoi(steps);
  return c;
}

// Runs the seeds, one schedule each; every finding names its seed, step and invariant.
sch::Figures run(std::uint64_t first, std::uint64_t count, bool print_steps) {
  sch::Figures all;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    sch::Schedule schedule(seed, config());
    const sch::Figures fig = schedule.run();
    all.add(fig);
    if (print_steps || !fig.found.empty()) {
      std::string text = fmt::format("seed {}:\n", seed);
      for (const auto& line : schedule.log()) text += "  " + line + "\n";
      if (print_steps) text += schedule.state();
      std::fputs(text.c_str(), stdout);
    }
  }
  return all;
}

void report(const sch::Figures& fig) {
  std::printf("%s\n", fig.summary().c_str());
  int shown = 0;
  for (const auto& v : fig.found) {
    if (++shown > 40) break;
    ADD_FAILURE() << "seed " << v.seed << " step " << v.step << ": " << v.invariant << ": " << v.detail;
  }
  EXPECT_TRUE(fig.found.empty()) << fig.found.size() << " findings; rerun one with QV_OUTBOX_SCHEDULE_SEED=<seed>";
}

// Five shards of ten seeds: ctest runs them side by side.
class OutboxSchedules : public ::testing::TestWithParam<int> {};

TEST_P(OutboxSchedules, every_change_lands_once_or_stays_in_sight) {
  if (const std::string one = env("QV_OUTBOX_SCHEDULE_SEED"); !one.empty()) {
    if (GetParam() != 0) GTEST_SKIP() << "one seed runs in the first shard";
    report(run(std::stoull(one), 1, true));
    return;
  }
  // QV_OUTBOX_SCHEDULES_PER_SHARD runs fewer or more seeds per shard (10)
  const std::string wanted = env("QV_OUTBOX_SCHEDULES_PER_SHARD");
  const std::uint64_t per_shard = wanted.empty() ? 10 : std::stoull(wanted);
  report(run(1 + static_cast<std::uint64_t>(GetParam()) * per_shard, per_shard, false));
}

INSTANTIATE_TEST_SUITE_P(Shards, OutboxSchedules, ::testing::Range(0, 5));

// The long run of scripts/outbox-crash: QV_OUTBOX_SCHEDULES seeds from
// QV_OUTBOX_SCHEDULES_FROM (1000: past the ones the test run takes), on
// QV_OUTBOX_SCHEDULE_JOBS threads (4), each schedule with its own server,
// folder and program runs.
TEST(OutboxSchedulesLong, many_schedules) {
  const std::string wanted = env("QV_OUTBOX_SCHEDULES");
  if (wanted.empty()) GTEST_SKIP() << "run by scripts/outbox-crash schedules";
  const std::string from_text = env("QV_OUTBOX_SCHEDULES_FROM");
  const std::string jobs_text = env("QV_OUTBOX_SCHEDULE_JOBS");
  const std::uint64_t from = from_text.empty() ? 1000 : std::stoull(from_text);
  const std::uint64_t count = std::stoull(wanted);
  const int jobs = jobs_text.empty() ? 4 : std::max(1, std::stoi(jobs_text));
  // another thread's program runs must not inherit half-written findings
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::atomic<std::uint64_t> next{from};
  std::mutex mutex;
  sch::Figures all;  // guarded by mutex
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < jobs; ++i) {
      workers.emplace_back([&] {
        for (std::uint64_t seed = next++; seed < from + count; seed = next++) {
          const sch::Figures fig = run(seed, 1, false);
          std::lock_guard lock(mutex);
          all.add(fig);
        }
      });
    }
  }
  report(all);
}

}  // namespace
}  // namespace qv_tray_lib::options
