// The round's time-logging step against a loopback tracker fake, on a fake
// clock in UTC with a calendar without holidays.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/tests/fake_clock.hpp"
#include "base/tests/log_capture.hpp"
#include "loops/sync.hpp"
#include "loops/tests/sync_fixture.hpp"
#include "state/ui_lang.hpp"

namespace {

using namespace qv_tray_lib::app;
using qv_test::TrackerFake;
namespace dates = qv_core::dates;
namespace json = qv_core::json;

// 2026-03-03, a Tuesday, at hh:mm UTC.
qv_core::runtime::WallTime tuesday_at(int h, int m) {
  return qv_core::runtime::WallTime{date::sys_days{date::year{2026} / 3 / 3} + std::chrono::hours{h} +
                                    std::chrono::minutes{m}};
}

// Takes the text after `name=` up to the next `&`. For the last parameter find() returns npos, and
// the huge count that results is cut by substr to the end of the string. A missing name gives an
// empty string. Nothing is percent-decoded, which dates like 2026-03-03 do not need.
std::string query_value(const std::string& target, const std::string& name) {
  const auto at = target.find(name + "=");
  if (at == std::string::npos) return "";
  const auto start = at + name.size() + 1;
  return target.substr(start, target.find('&', start) - start);
}

class TimeStep : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone is set before anything is stepped, so that the wall times from tuesday_at fall on
    // the same calendar day the expectations name.
    ASSERT_TRUE(dates::set_local_zone("UTC"));
    // Answers time-entry requests from m_logged and declines other paths with nullopt. It runs
    // while the step waits for its reply, which lets a test change state in the middle of a fetch.
    m_app.route([this](const TrackerFake::Seen& s) -> std::optional<TrackerFake::Reply> {
      if (qv_test::path_of(s.target) != "/time_entries.json") return std::nullopt;
      if (m_failing) return TrackerFake::Reply{500, "{}"};
      // exchange clears the flag as it reads it, so one request sees the server change and the
      // next is answered normally. The reset needs the store's lock, so a step that held that lock
      // during its fetch would block here.
      if (m_switch_server.exchange(false)) {
        auto store = m_app.state->store.lock();
        m_app.state->reset_server(*store, {});
      }
      // Both dates are dereferenced unchecked: the step has to send a readable `from` and `to`
      // with each request.
      const auto from = *dates::parse_date(query_value(s.target, "from"));
      const auto to = *dates::parse_date(query_value(s.target, "to"));
      json::Value list = json::Value::array();
      std::uint64_t id = 0;
      for (const auto& [day, hours] : m_logged) {
        const auto d = *dates::parse_date(day);
        // Both ends of the range count: a request from 2026-03-02 to 2026-03-02 gets Monday's 6 h
        // and not Tuesday's 6.5 h.
        if (date::sys_days{d} < date::sys_days{from} || date::sys_days{d} > date::sys_days{to}) continue;
        list.push_back({{"id", ++id}, {"project", {{"id", 1}, {"name", "A"}}}, {"activity", {{"id", 9}, {"name", "Dev"}}},
                        {"hours", hours}, {"spent_on", day}});
      }
      return TrackerFake::Reply{200, json::dump({{"time_entries", list}, {"total_count", list.size()}})};
    });
    m_client = qv_core::qv_client::QvClient::make(m_app.url(), "key");
    auto store = m_app.state->store.lock();
    // One end-of-day time. Steps at 16:31 lie just past it, and those at 9:05 are well before it,
    // so there only the gaps kind is due.
    store->settings.reminders.times = {"16:30"};
  }
  // The zone and the language are process-wide, so what a test set would carry over into the tests
  // that run after it.
  void TearDown() override {
    dates::set_local_zone("");
    qv_tray_lib::lang::POLISH = false;
  }

  // Runs one step in the test's own thread, so its effects can be checked as soon as this returns.
  // The clock has to be moved first, since the step judges what is due by it.
  void step_at(qv_core::runtime::WallTime t) {
    m_clock.set(t);
    remind_time(*m_app.handle, *m_client);
  }
  // Returns a copy and lets go of the lock at once, so a test can keep it to compare with the
  // record after a later step.
  qv_tray_lib::remind::TimeCheck stored() { return m_app.state->store.lock()->time; }
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const auto& n : m_app.notifier.shown()) out.push_back(n.body);
    return out;
  }
  std::size_t time_requests() { return m_app.asked("/time_entries.json"); }

  qv_test::PlainCalendar m_calendar;
  // Declared before m_scoped, which refers to it: members are destroyed in reverse order, so the
  // clock outlives its use.
  qv_test::FakeClock m_clock;
  qv_core::runtime::ScopedClock m_scoped{m_clock};
  // what the fake server's handlers read: made before it and gone after it
  std::vector<std::pair<std::string, double>> m_logged{{"2026-03-02", 6.0}, {"2026-03-03", 6.5}};
  // Atomic because the test sets it while the fake's handler reads it.
  std::atomic<bool> m_failing{false};
  std::atomic<bool> m_switch_server{false};  // the next time-entry request sees a server change
  qv_test::SyncApp m_app;
  std::shared_ptr<qv_core::qv_client::QvClient> m_client;
};

// With 8 h expected a day, Monday's 6 h leave 2 missing and Tuesday's 6.5 h leave 1.5.
TEST_F(TimeStep, the_worked_examples_in_english_and_polish) {
  for (bool polish : {false, true}) {
    SCOPED_TRACE(polish ? "pl" : "en");
    qv_tray_lib::lang::POLISH = polish;
    // Without an empty record the stamps of the English pass would keep the Polish one from giving
    // the same notices again.
    m_app.state->store.lock()->time = {};
    // The notifier keeps what earlier passes showed, so this pass's notices are found by their
    // offset from here.
    const auto before = m_app.notifier.shown().size();
    step_at(tuesday_at(16, 31));  // both kinds due at once: gaps first
    const auto shown = m_app.notifier.shown();
    ASSERT_EQ(shown.size(), before + 2);
    EXPECT_EQ(shown[before].title, polish ? "Mój czas" : "My time");
    EXPECT_EQ(shown[before].body, polish ? "Brakuje czasu: poniedziałek 2 h." : "Time missing: Monday 2 h.");
    EXPECT_EQ(shown[before + 1].body,
              polish ? "Dziś wpisano 6,5 h z 8. Uzupełnij Mój czas." : "6.5 h of 8 logged today. Fill in My time.");
  }
  const auto time = stored();
  ASSERT_EQ(time.earlier.size(), 1u);
  EXPECT_EQ(time.earlier[0], (qv_core::reminders::ShortDay{*dates::parse_date("2026-03-02"), 6, 2}));
  ASSERT_EQ(time.today.size(), 1u);
  EXPECT_EQ(time.today[0], (qv_core::reminders::ShortDay{*dates::parse_date("2026-03-03"), 6.5, 1.5}));
  EXPECT_EQ(time.sent.gaps, dates::parse_date("2026-03-03"));
}

// A notice held back is not stamped as sent. That is why the step at 16:40, with the user back,
// still finds both kinds due and shows two notices.
TEST_F(TimeStep, away_nothing_is_recorded_and_the_notice_waits_for_the_return) {
  m_app.state->presence.lock()->idle = true;
  step_at(tuesday_at(16, 31));
  EXPECT_TRUE(bodies().empty());
  EXPECT_EQ(stored().sent, qv_core::reminders::Sent{});
  EXPECT_EQ(stored().earlier.size(), 1u);  // the due kind's list is kept current all the same
  EXPECT_TRUE(m_app.state->held.lock()->time_pending);

  m_app.state->presence.lock()->idle = false;
  step_at(tuesday_at(16, 40));
  EXPECT_EQ(bodies().size(), 2u);
  EXPECT_FALSE(m_app.state->held.lock()->time_pending);
  EXPECT_TRUE(stored().sent.end_of_day);
}

TEST_F(TimeStep, a_failed_time_entry_fetch_changes_nothing_and_is_logged) {
  step_at(tuesday_at(9, 5));  // gaps given
  const auto before = stored();
  // Set by hand so that a step which cleared the pending mark despite the failed fetch would be
  // noticed.
  m_app.state->held.lock()->time_pending = true;
  m_failing = true;
  qv_test::LogCapture log;
  step_at(tuesday_at(16, 31));
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(m_app.state->held.lock()->time_pending);
  // The one body is the gaps notice from 9:05.
  EXPECT_EQ(bodies().size(), 1u);
  EXPECT_NE(log.text().find("warning qv_tray_lib::app: time reminder check failed: server error 500"),
            std::string::npos)
      << log.text();
}

TEST_F(TimeStep, a_server_change_during_the_fetch_keeps_the_new_servers_state) {
  m_app.state->presence.lock()->idle = true;  // would leave a notice pending
  m_switch_server = true;
  step_at(tuesday_at(16, 31));
  // The entries fetched came from the server before the reset, so they must not be written into
  // the fresh record, saved to disk or left as a pending notice.
  EXPECT_EQ(stored(), qv_tray_lib::remind::TimeCheck{});
  EXPECT_FALSE(std::filesystem::exists(m_app.store_path()));
  EXPECT_FALSE(m_app.state->held.lock()->time_pending);

  // The same change once more with the user present, where the step would otherwise show its
  // notices instead of holding them.
  m_app.state->presence.lock()->idle = false;
  m_switch_server = true;
  step_at(tuesday_at(16, 35));
  EXPECT_EQ(stored(), qv_tray_lib::remind::TimeCheck{});
  EXPECT_TRUE(bodies().empty());
}

TEST_F(TimeStep, the_store_is_written_only_when_the_record_changed) {
  step_at(tuesday_at(9, 5));
  ASSERT_TRUE(std::filesystem::exists(m_app.store_path()));
  // With the file gone, a second write would show by bringing it back.
  std::filesystem::remove(m_app.store_path());
  step_at(tuesday_at(9, 10));  // gaps is not due again, its short day is fetched again: same record
  EXPECT_FALSE(std::filesystem::exists(m_app.store_path()));
  EXPECT_EQ(bodies().size(), 1u);
}

TEST_F(TimeStep, reminders_off_empty_both_lists_without_a_request) {
  step_at(tuesday_at(16, 31));
  ASSERT_FALSE(stored().earlier.empty());
  // The count is taken after the first step, so that the second one can be shown to send nothing.
  const auto asked = time_requests();
  m_app.state->store.lock()->settings.reminders.on = false;
  step_at(tuesday_at(16, 40));
  EXPECT_TRUE(stored().earlier.empty());
  EXPECT_TRUE(stored().today.empty());
  EXPECT_EQ(time_requests(), asked);
}

TEST_F(TimeStep, notifications_off_the_kinds_are_stamped_and_nothing_is_shown) {
  m_app.state->store.lock()->settings.notifications = false;
  step_at(tuesday_at(16, 31));
  EXPECT_TRUE(bodies().empty());
  EXPECT_EQ(stored().sent.gaps, dates::parse_date("2026-03-03"));
  EXPECT_TRUE(stored().sent.end_of_day);
  EXPECT_EQ(stored().today.size(), 1u);
}

}  // namespace
