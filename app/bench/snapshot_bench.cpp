// Times the queue snapshot: a store of 1,000 tickets with 10 journals each
// (comments, mentions, status changes and reassignments by a dozen people in
// five projects, norms learned from them), built again and again on one core.
// Prints the median, fastest and slowest build, and the JSON writing beside it.
//
//   ./build/app/snapshot_bench [builds] [tickets] [build-only]
//
// "build-only" leaves the JSON writing out, for profiling the build alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <time.h>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/dates.hpp"
#include "calendar/calendar.hpp"
#include "state/snapshot.hpp"
#include "state/store.hpp"

namespace {

using namespace qv_core;
namespace snapshot = qv_tray_lib::snapshot;
namespace store = qv_tray_lib::store;
using Clock = std::chrono::steady_clock;
using Id = std::uint64_t;

// This id lies inside 1..k_people, so a plain pick(k_people) can land on the user as well.
constexpr Id k_me = 7;
constexpr Id k_people = 12;

std::string person(Id id) { return id == k_me ? "Jan Nowak" : fmt::format("Person {}", id); }

model::Named named(Id id) { return {id, person(id)}; }

model::Detail attr(const char* name, Id from, Id to) {
  return {"attr", name, std::to_string(from), std::to_string(to)};
}

// A queue that looks like a busy user's: a third of the tickets assigned to
// them, a fifth written by them, journals over the last three months.
store::StoreData make_store(std::size_t tickets) {
  // The seed is fixed, so runs built with the same standard library time the same store. Both
  // lambdas draw from this one generator: adding, dropping or moving a call changes what is drawn
  // after it, and timings no longer compare with earlier ones.
  std::mt19937_64 rng(20250312);
  const auto pick = [&](Id n) { return std::uniform_int_distribution<Id>(1, n)(rng); };
  const auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };

  store::StoreData s;
  s.me = model::Me{k_me, "jan", "Jan Nowak"};
  s.lookups.statuses = {{1, "New"}, {2, "In Progress"}, {3, "Resolved"}, {4, "Feedback"}, {5, "Closed"}};
  s.lookups.closed_status_ids = model::IdSet{5};
  s.lookups.initial_status_id = 1;
  s.lookups.resolved_status_id = 3;
  s.lookups.priorities = {{1, "Low"}, {2, "Normal"}, {3, "High"}};
  s.lookups.priority_order = {1, 2, 3};
  for (Id p = 1; p <= k_people; ++p) {
    s.lookups.users[p] = person(p);
    s.lookups.logins[p] = fmt::format("user{}", p);
  }
  // Replaces the loop's "user7", so the login matches s.me and the @jan written into the notes
  // below.
  s.lookups.logins[k_me] = "jan";
  s.settings.reminders.on = true;

  const dates::Seconds start =
      std::chrono::floor<std::chrono::seconds>(dates::parse_rfc3339("2024-12-12T08:00:00Z")->instant);
  // Runs on across tickets, so journal ids are unique in the store and rise within a ticket: the
  // first ticket gets 1001 to 1010.
  Id journal_id = 1000;
  for (std::size_t i = 0; i < tickets; ++i) {
    model::Issue t;
    t.id = 5000 + i;
    const Id project = pick(5);
    t.project = {project, fmt::format("Project {}", project)};
    t.tracker = {pick(3), "Bug"};
    t.priority = {pick(3), "Normal"};
    t.priority.name = s.lookups.priorities[t.priority.id];
    // pick can return the user too, so the real share is 0.2 + 0.8 / 12, about 27 percent; for the
    // assignee below it is 0.9 * (0.35 + 0.65 / 12), about 36 percent before any reassignment.
    t.author = named(chance(0.2) ? k_me : pick(k_people));
    if (!chance(0.1)) t.assigned_to = named(chance(0.35) ? k_me : pick(k_people));
    t.subject = fmt::format("Ticket number {} about something that broke", t.id);
    t.description = "<p>Steps to reproduce: open the page, click the button.</p>";
    // Creation falls 1 to 720 hours after the start and ten journals add at most 40 hours each, so
    // the latest possible stamp is 2025-01-28T00:00Z, before the fixed `now` in main.
    dates::Seconds when = start + std::chrono::hours(pick(24 * 30));
    t.created_on = dates::format_utc(when);
    // Counted from creation, since the journals have not moved `when` yet; 1 to 100 days on can
    // fall on either side of main's `now`.
    if (chance(0.3)) t.due_date = dates::format_date(dates::Date{date::floor<date::days>(when + date::days{pick(100)})});
    if (chance(0.3)) t.easy_sprint = model::Sprint{pick(4), "Sprint", "2025-03-13"};
    if (chance(0.2)) t.easy_story_points = static_cast<double>(pick(8));
    // Ticket i takes its parent from 5000 to 5000 + i - 1, so a parent is an earlier ticket and no
    // cycle can form. The i > 0 test also keeps pick from getting 0, an empty range the
    // distribution does not allow.
    if (i > 0 && chance(0.1)) t.parent = model::Named{5000 + pick(i) - 1, ""};

    Id status = 1;
    for (int j = 0; j < 10; ++j) {
      model::Journal jr;
      jr.id = ++journal_id;
      const Id who = chance(0.25) ? k_me : pick(k_people);
      jr.user = named(who);
      when += std::chrono::minutes(pick(60 * 40));
      jr.created_on = dates::format_utc(when);
      if (chance(0.6)) {
        jr.notes = chance(0.2) ? "<p>@jan could you have a look at this before the release?</p>"
                               : fmt::format("<p>I checked it on the test server, ticket {} still fails.</p>", t.id);
      }
      if (chance(0.3)) {
        // The status moves forward by one or two and is capped at 5, the last entry of the table:
        // from 4, a step of 2 would give 6 and becomes 5.
        const Id next = std::min<Id>(5, status + pick(2));
        jr.details.push_back(attr("status_id", status, next));
        status = next;
      }
      if (chance(0.1)) {
        const Id to = chance(0.4) ? k_me : pick(k_people);
        // The old assignee must be read before the next line overwrites it; 0 is written when
        // nobody was assigned.
        jr.details.push_back(attr("assigned_to_id", t.assigned_to ? t.assigned_to->id : 0, to));
        t.assigned_to = named(to);
      }
      t.journals.push_back(std::move(jr));
    }
    t.status = {status, s.lookups.statuses[status]};
    t.updated_on = t.journals.back().created_on;

    // One of the ten journals at random, so tickets differ in how many entries follow it. This and
    // the next value read t's journals, so both are taken before t is moved into the record.
    Id seen = t.journals[pick(10) - 1].id;
    Id accepted = chance(0.05) ? model::max_journal(t) : 0;
    s.issues[t.id] = store::IssueRecord{std::move(t), seen, accepted};
  }
  store::learn(s);
  return s;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// This thread's processor time in milliseconds: on a busy machine the wall
// clock also counts the time other processes had the core.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  // 2 s and 500,000,000 ns give 2000 + 500 = 2500 ms.
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Stats {
  double median, fastest, slowest;
};

// Takes a copy because it sorts, and needs at least one value, as front and back of an empty
// vector are undefined. With 100 runs the median is the mean of v[49] and v[50]; with 5 runs it is
// v[2].
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number and max raises that to 1, so there is at least one run
  // to take statistics of.
  const int builds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const std::size_t tickets = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 1000;
  const bool write = !(argc > 3 && std::string(argv[3]) == "build-only");
  dates::set_local_zone("Europe/Warsaw");
  calendar::set(calendar::Calendar{});  // the built-in Polish holidays

  const store::StoreData s = make_store(tickets);
  const dates::Nanos now = dates::parse_rfc3339("2025-03-12T10:00:00Z")->instant;

  std::size_t journals = 0;
  for (const auto& [id, rec] : s.issues) journals += rec.issue.journals.size();

  std::vector<double> build_ms, build_cpu_ms, write_ms, write_cpu_ms;
  std::size_t items = 0, bytes = 0, waits = 0, moves = 0;
  for (int i = 0; i < builds; ++i) {
    // The wall clock starts before the processor clock and is read after it, so the wall time
    // encloses the processor time and includes the small cost of reading it.
    auto t = Clock::now();
    double c = cpu_ms();
    const auto snap = snapshot::build(s, snapshot::Ok{"2025-03-12T10:00:00Z"}, false, now, 2);
    build_cpu_ms.push_back(cpu_ms() - c);
    build_ms.push_back(ms_since(t));
    std::string text;
    if (write) {
      // Both clocks start afresh, so the build is not counted into the writing. In a build-only
      // run `text` stays empty and the summary shows 0 bytes.
      t = Clock::now();
      c = cpu_ms();
      text = snapshot::write(snap);
      write_cpu_ms.push_back(cpu_ms() - c);
      write_ms.push_back(ms_since(t));
    }
    items = snap.items.size();
    waits = snap.waiting.size();
    moves = static_cast<std::size_t>(std::count_if(snap.items.begin(), snap.items.end(), [](const auto& it) {
      return it.bucket == snapshot::Bucket::move;
    }));
    bytes = text.size();
  }

  std::printf("store: %zu tickets, %zu journals; snapshot: %zu items (%zu move), %zu waits, %zu bytes of JSON\n",
              s.issues.size(), journals, items, moves, waits, bytes);
  // Wall and processor times are sorted separately, so the two figures printed side by side as
  // fastest may come from different runs.
  const auto report = [&](const char* what, const std::vector<double>& wall, const std::vector<double>& cpu) {
    const Stats w = stats(wall);
    const Stats c = stats(cpu);
    std::printf("%s over %zu runs: median %.3f ms (processor %.3f ms), fastest %.3f ms (%.3f), slowest %.3f ms (%.3f)\n",
                what, wall.size(), w.median, c.median, w.fastest, c.fastest, w.slowest, c.slowest);
  };
  report("build", build_ms, build_cpu_ms);
  // Without writing these vectors are empty, which stats cannot take.
  if (write) report("write", write_ms, write_cpu_ms);
  return 0;
}
