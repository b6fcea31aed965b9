// Logging time against the server's default activity, and sending or queueing
// the update sheet's change.
#include <gtest/gtest.h>

#include <atomic>

#include "base/tests/raw_server.hpp"
#include "base/tests/test_support.hpp"
#include "state/ui_lang.hpp"
#include "ticket/options.hpp"
#include "tracker/tests/tracker_fake.hpp"

namespace {

using qv_core::qv_client::ApiError;
using qv_core::qv_client::QvClient;
using qv_test::TrackerFake;
namespace options = qv_tray_lib::options;

const qv_core::dates::Date k_day = qv_core::dates::parse_date("2025-01-06").value();

TrackerFake::Reply activities(const std::string& list) {
  return {200, R"({"time_entry_activities": )" + list + "}"};
}

TEST(LogTime, books_the_hours_on_the_default_activity_for_the_day) {
  TrackerFake fake([](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    if (s.method == "GET") return activities(R"([{"id": 8, "name": "Design"}, {"id": 9, "is_default": true}])");
    return {201, R"({"time_entry": {"id": 41}})"};
  });
  auto client = QvClient::make(fake.url(), "k");
  ASSERT_TRUE(options::log_time(*client, 5, 1.5, k_day));
  const auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/time_entries.json");
  const auto body = qv_core::json::parse(seen[1].body).value()["time_entry"];
  EXPECT_EQ(body["activity_id"], 9);
  EXPECT_EQ(body["issue_id"], 5);
  EXPECT_EQ(body["spent_on"], "2025-01-06");
  EXPECT_EQ(body["hours"], 1.5);
}

// What failed before the entry was posted is told as not sent: nothing of it can land.
TEST(LogTime, a_server_without_an_activity_refuses_in_the_ui_language_and_errors_pass_through) {
  using options::LogFailure;
  TrackerFake none([](const TrackerFake::Seen&) { return activities("[]"); });
  auto client = QvClient::make(none.url(), "k");
  EXPECT_EQ(qv_test::error_of(options::log_time(*client, 5, 1.0, k_day)),
            LogFailure(ApiError::Refused("This server has no time activity to log against"), false));
  qv_tray_lib::lang::POLISH = true;
  EXPECT_EQ(qv_test::error_of(options::log_time(*client, 5, 1.0, k_day)),
            LogFailure(ApiError::Refused("Serwer nie ma aktywności, na którą można zapisać czas"), false));
  qv_tray_lib::lang::POLISH = false;

  TrackerFake failing([](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    if (s.method == "GET") return activities(R"([{"id": 9}])");
    return {422, R"({"errors": ["Hours is invalid"]})"};
  });
  auto refused = QvClient::make(failing.url(), "k");
  EXPECT_EQ(qv_test::error_of(options::log_time(*refused, 5, 1.0, k_day)),
            LogFailure(ApiError::Refused("Hours is invalid"), true));
  TrackerFake broken([](const TrackerFake::Seen&) { return TrackerFake::Reply{503, ""}; });
  auto down = QvClient::make(broken.url(), "k");
  EXPECT_EQ(qv_test::error_of(options::log_time(*down, 5, 1.0, k_day)), LogFailure(ApiError::ServerStatus(503), false));
  TrackerFake posting([](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    if (s.method == "GET") return activities(R"([{"id": 9}])");
    return {503, ""};
  });
  auto lost = QvClient::make(posting.url(), "k");
  EXPECT_EQ(qv_test::error_of(options::log_time(*lost, 5, 1.0, k_day)), LogFailure(ApiError::ServerStatus(503), true));
}

}  // namespace

namespace {

using qv_tray_lib::options::Failed;
using qv_tray_lib::options::Outcome;
using qv_tray_lib::options::Queue;
using qv_tray_lib::options::Queued;
using qv_tray_lib::options::Sent;
using qv_tray_lib::options::TicketUpdate;
using Kind = ApiError::Kind;

// A tracker whose issue update and time entry answer as told; the activity
// list has one default activity unless `activity` is false. The ticket shows
// the status an answered update set, as Redmine does.
struct Tracker {
  std::atomic<int> put{204};
  std::atomic<int> time{201};
  std::atomic<bool> activity{true};
  std::atomic<std::uint64_t> status{1};
  TrackerFake fake{[this](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    if (s.method == "PUT") {
      const auto body = qv_core::json::parse(s.body);
      if (put < 300 && body && (*body)["issue"].contains("status_id"))
        status = (*body)["issue"]["status_id"].get<std::uint64_t>();
      return {put.load(), ""};
    }
    const std::string path = qv_test::path_of(s.target);
    if (path == "/issues/5.json") return {200, issue_json(status)};
    if (path == "/users/current.json") return {200, R"({"user": {"id": 1, "login": "me"}})"};
    if (path == "/time_entries.json" && s.method == "GET") return {200, R"({"time_entries": [], "total_count": 0})"};
    if (s.method == "GET") return activities(activity ? R"([{"id": 9, "is_default": true}])" : "[]");
    if (time == 422) return {422, R"({"errors": ["Hours is invalid"]})"};
    return {time.load(), time == 201 ? R"({"time_entry": {"id": 41}})" : ""};
  }};

  static std::string issue_json(std::uint64_t status = 1) {
    return R"({"issue": {"id": 5, "project": {"id": 1, "name": "p"}, "tracker": {"id": 1, "name": "t"},)"
           R"( "status": {"id": )" + std::to_string(status) + R"(, "name": "s"}, "priority": {"id": 1, "name": "n"},)"
           R"( "author": {"id": 1, "name": "a"},)"
           R"( "subject": "s", "created_on": "2025-01-06T09:00:00Z", "updated_on": "2025-01-06T09:00:00Z", "journals": [],)"
           R"( "spent_hours": 0}})";
  }
};

// The outbox the direct send records into, in a folder of its own.
struct Box {
  qv_test::TempDir dir;
  qv_core::outbox::Outbox outbox{dir.path()};
};

const options::Ticket k_ticket{5, "Ticket 5", "2025-01-06T09:00:00Z", {}};

Outcome send(QvClient& client, const TicketUpdate& update, Queue mode,
             std::vector<qv_core::model::Upload> uploads = {}, std::span<const std::string> logins = {}) {
  Box box;
  return options::send_or_wait(box.outbox, client, update, std::move(uploads), logins, k_ticket, mode,
                               std::chrono::milliseconds(0));
}

TicketUpdate status_change(std::optional<double> hours = std::nullopt) {
  TicketUpdate u;
  u.status_id = 3;
  u.hours = hours;
  return u;
}

TicketUpdate hours_only(double hours) {
  TicketUpdate u;
  u.hours = hours;
  return u;
}

const char* name(const Outcome& o) {
  if (const auto* sent = std::get_if<Sent>(&o)) return sent->checking ? "checking" : "sent";
  if (std::holds_alternative<Queued>(o)) return "queued";
  if (std::holds_alternative<options::NotSent>(o)) return "not sent";
  return "failed";
}

TEST(SendOrWait, only_a_server_that_cannot_be_reached_queues_and_only_when_allowed) {
  Tracker bad_gateway;
  bad_gateway.put = 502;
  const auto refused = QvClient::make(qv_test::refused_url(), "k");
  const auto failing = QvClient::make(bad_gateway.fake.url(), "k");
  TicketUpdate with_file = status_change();
  with_file.files = {1};
  struct Case {
    const char* what;
    QvClient& client;
    TicketUpdate update;
    Queue mode;
    std::string want;  // "queued", "sent" or the failure's kind
  };
  const Case cases[] = {
      {"unreachable, may queue", *refused, status_change(1.0), Queue::may_queue, "queued"},
      {"unreachable, never", *refused, status_change(), Queue::never, "Unreachable"},
      {"unreachable with a file", *refused, with_file, Queue::may_queue, "Unreachable"},
      // it may have landed: recorded, the next round looks for it
      {"server error, may queue", *failing, status_change(), Queue::may_queue, "checking"},
      {"server error, offline mode makes no request", *failing, status_change(), Queue::offline, "queued"},
      // the activity look-up is a read: a refused connection there waits in the outbox too
      {"hours alone, unreachable, may queue", *refused, hours_only(2.0), Queue::may_queue, "queued"},
      // nothing was done: not "the ticket was updated"
      {"hours alone, unreachable, never", *refused, hours_only(2.0), Queue::never, "Unreachable"},
  };
  for (const auto& c : cases) {
    const Outcome got = send(c.client, c.update, c.mode);
    if (const auto* f = std::get_if<Failed>(&got)) {
      EXPECT_EQ(c.want, f->error.kind == Kind::Unreachable    ? "Unreachable"
                        : f->error.kind == Kind::ServerStatus ? "ServerStatus"
                                                              : f->error.text())
          << c.what;
    } else {
      EXPECT_EQ(c.want, name(got)) << c.what;
    }
  }
  std::size_t puts = 0;
  for (const auto& s : bad_gateway.fake.seen()) puts += s.method == "PUT" ? 1 : 0;
  EXPECT_EQ(puts, 1u) << "one PUT; the offline mode asked nothing";

  // what the caller queues offline: the change with the hours left for later, or nothing but the hours
  const auto change = std::get<Queued>(send(*refused, status_change(1.0), Queue::offline));
  ASSERT_TRUE(change.change);
  EXPECT_FALSE(change.recorded);
  EXPECT_EQ(change.change->status_id, 3u);
  EXPECT_EQ(std::get<Queued>(send(*refused, hours_only(2.0), Queue::offline)), Queued{});
  // queued by the send itself: already in the outbox
  EXPECT_TRUE(std::get<Queued>(send(*refused, status_change(1.0), Queue::may_queue)).recorded);
}

TEST(SendOrWait, a_time_entry_that_fails_after_a_good_change_is_reported_not_failed_or_queued) {
  const auto refused = QvClient::make(qv_test::refused_url(), "k");
  struct Case {
    const char* what;
    int time;
    bool activity;
    TicketUpdate update;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"all good", 201, true, status_change(1.5), std::nullopt},
      {"no hours", 422, true, status_change(), std::nullopt},
      {"refused entry", 422, true, status_change(1.5), "Hours is invalid"},
      {"no activity", 201, false, status_change(1.5), "This server has no time activity to log against"},
  };
  for (const auto& c : cases) {
    Tracker t;
    t.time = c.time;
    t.activity = c.activity;
    auto client = QvClient::make(t.fake.url(), "k");
    const Outcome got = send(*client, c.update, Queue::may_queue);
    ASSERT_TRUE(std::holds_alternative<Sent>(got)) << c.what << ": " << name(got);
    EXPECT_EQ(std::get<Sent>(got).time_error, c.want) << c.what;
  }
}

// The hours alone are no update of the ticket: their failure is the send's
// own, and a lost answer is looked for, never "not logged".
TEST(SendOrWait, hours_alone_fail_as_themselves_and_a_lost_answer_is_checking) {
  struct Case {
    const char* what;
    int time;
    std::string want;
  };
  const Case cases[] = {
      {"refused", 422, "Hours is invalid"},
      {"server error", 503, "checking"},
  };
  for (const auto& c : cases) {
    Tracker t;
    t.time = c.time;
    auto client = QvClient::make(t.fake.url(), "k");
    const Outcome got = send(*client, hours_only(1.5), Queue::may_queue);
    if (const auto* f = std::get_if<Failed>(&got)) {
      EXPECT_EQ(f->error.text(), c.want) << c.what;
    } else {
      EXPECT_EQ(name(got), c.want) << c.what;
    }
  }
}

// A PUT whose answer is lost while the server is still saving: the window
// hears "checking", the outbox keeps the marked change, and it is never
// offered to be sent again by hand.
TEST(SendOrWait, a_lost_answer_stays_recorded_for_the_outbox) {
  Tracker t;
  t.put = 504;
  auto client = QvClient::make(t.fake.url(), "k");
  Box box;
  const Outcome got = options::send_or_wait(box.outbox, *client, status_change(1.0), {}, {}, k_ticket,
                                            Queue::never, std::chrono::milliseconds(0));
  EXPECT_STREQ(name(got), "checking");
  const auto left = box.outbox.list();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(left[0].sending);
  EXPECT_EQ(left[0].hours, 1.0);
  EXPECT_EQ(left[0].subject, "Ticket 5");
}

TEST(SendOrWait, a_send_kept_busy_by_another_sender_waits_or_says_so) {
  Tracker t;
  auto client = QvClient::make(t.fake.url(), "k");
  Box box;
  auto held =
      qv_core::shared::try_locked(box.dir.path(), qv_core::shared::k_sender_lock, std::chrono::milliseconds(0)).value();
  ASSERT_TRUE(held);
  const auto wait = options::send_or_wait(box.outbox, *client, status_change(), {}, {}, k_ticket, Queue::may_queue,
                                          std::chrono::milliseconds(0));
  EXPECT_TRUE(std::get<Queued>(wait).recorded);
  const auto busy = options::send_or_wait(box.outbox, *client, status_change(), {}, {}, k_ticket, Queue::never,
                                          std::chrono::milliseconds(0));
  EXPECT_TRUE(std::holds_alternative<options::NotSent>(busy));
  EXPECT_TRUE(t.fake.seen().empty());
}

// The window's words follow what the direct send did: a change that went
// through is never "not sent", what stays in the outbox is told, and a queued
// send says why it waits.
qv_core::outbox::DirectResult direct(qv_core::outbox::Direct end, bool change_sent = false,
                                     std::optional<ApiError> error = std::nullopt, bool waiting = false,
                                     qv_core::outbox::Wait wait = qv_core::outbox::Wait::connection,
                                     bool hours_waiting = false, bool rest_held = false) {
  qv_core::outbox::DirectResult r;
  r.end = end;
  r.change_sent = change_sent;
  r.error = std::move(error);
  r.waiting = waiting;
  r.wait = wait;
  r.hours_waiting = hours_waiting;
  r.rest_held = rest_held;
  return r;
}

TEST(SendOrWait, the_windows_outcome_says_what_was_sent_and_why_the_rest_waits) {
  using qv_core::outbox::Direct;
  using qv_core::outbox::Wait;
  const ApiError unreachable = ApiError::Unreachable("connection refused");
  struct Case {
    const char* what;
    qv_core::outbox::DirectResult result;
    TicketUpdate update;
    Outcome want;
  };
  const Case cases[] = {
      {"all sent", direct(Direct::sent, true), status_change(1.0), Sent{}},
      {"hours refused after the change", direct(Direct::sent, true, ApiError::Refused("Hours is invalid")),
       status_change(1.0), Sent{"Hours is invalid"}},
      // the old answer was plain success: nobody was told the hours wait
      {"hours could not reach the server after the change", direct(Direct::sent, true, unreachable, true),
       status_change(1.0), Sent{std::nullopt, false, true, true}},
      {"hours said to wait", direct(Direct::sent, true, unreachable, true, Wait::connection, true), status_change(1.0),
       Sent{std::nullopt, false, true, true}},
      // the progress after the change could not be saved: its record stays for the round
      {"change sent, its record stays", direct(Direct::sent, true, std::nullopt, true), status_change(),
       Sent{std::nullopt, false, true, false}},
      {"a change that went through is never not saved", direct(Direct::not_saved, true, std::nullopt, true),
       status_change(1.0), Sent{std::nullopt, false, true, true}},
      {"nothing sent and not recorded", direct(Direct::not_saved), status_change(),
       options::NotSent{options::not_saved_text()}},
      {"answer lost", direct(Direct::checking, false, std::nullopt, true), status_change(),
       Sent{std::nullopt, true, true}},
      {"waits for the connection", direct(Direct::queued, false, unreachable, true), status_change(),
       Queued{std::nullopt, true, Wait::connection}},
      // the old answer was the same as for a lost connection
      {"waits behind another sender", direct(Direct::queued, false, std::nullopt, true, Wait::sender),
       status_change(), Queued{std::nullopt, true, Wait::sender}},
      {"waits behind earlier changes", direct(Direct::queued, false, std::nullopt, true, Wait::earlier),
       status_change(), Queued{std::nullopt, true, Wait::earlier}},
      {"its mark could not be saved", direct(Direct::queued, false, std::nullopt, true, Wait::saving),
       hours_only(1.0), Queued{std::nullopt, true, Wait::saving}},
      // the server does not show logged time: the hours wait for the user's word
      {"hours held after the change", direct(Direct::sent, true, std::nullopt, true, Wait::held, true),
       status_change(1.0), Sent{std::nullopt, false, true, true, true}},
      {"hours alone held", direct(Direct::queued, false, std::nullopt, true, Wait::held, true), hours_only(1.0),
       Queued{std::nullopt, true, Wait::held}},
      {"refused", direct(Direct::refused, false, ApiError::Forbidden()), status_change(),
       Failed{ApiError::Forbidden()}},
      // the comment landed, the rest sent alone was refused: the reply is sent, never put back to send again
      {"the comment sent, the rest held", direct(Direct::sent, true, ApiError::Refused("Status is invalid"), true,
                                                 Wait::connection, true, true),
       status_change(1.0), Sent{std::nullopt, false, true, true, false, "Status is invalid"}},
      {"busy", direct(Direct::busy), status_change(), options::NotSent{options::busy_text()}},
      // someone else changed the ticket since the window showed it: held for the user's word
      {"changed, held", direct(Direct::changed, false, std::nullopt, true), status_change(),
       Queued{std::nullopt, true, Wait::changed}},
      {"changed, nowhere to wait", direct(Direct::changed), status_change(),
       options::NotSent{"The ticket changed since it was shown; check it and send again"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(options::outcome(c.result, c.update), c.want) << c.what;
  }
  // blocked: nothing was sent, and the window says why in the UI language
  const auto blocked = options::outcome(direct(Direct::blocked), status_change());
  ASSERT_TRUE(std::holds_alternative<options::NotSent>(blocked));
  EXPECT_EQ(std::get<options::NotSent>(blocked).text,
            "Earlier changes of this ticket wait to be sent; send this one after them");
}

TEST(SendOrWait, an_update_that_changes_nothing_makes_no_request) {
  Tracker t;
  auto client = QvClient::make(t.fake.url(), "k");
  TicketUpdate blank;
  blank.note = "  ";
  EXPECT_EQ(std::get<Sent>(send(*client, blank, Queue::may_queue)), Sent{});
  EXPECT_TRUE(t.fake.seen().empty());
}

TEST(SendOrWait, the_change_goes_out_as_one_put_with_trimmed_note_and_uploads_and_the_hours_for_today) {
  Tracker t;
  auto client = QvClient::make(t.fake.url(), "k");
  TicketUpdate u = status_change(0.5);
  u.note = "  thanks @bob \n";
  const std::vector<std::string> logins = {"bob"};
  ASSERT_TRUE(
      std::holds_alternative<Sent>(send(*client, u, Queue::may_queue, {{"tok.1", "a.txt", std::nullopt}}, logins)));
  auto seen = t.fake.seen();
  // the ticket's last journal and the day's time entries are read for the records first
  std::erase_if(seen, [](const TrackerFake::Seen& s) { return s.method == "GET"; });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method + " " + seen[0].target, "PUT /issues/5.json");
  EXPECT_EQ(seen[0].body,
            R"({"issue":{"notes":"thanks <span class=\"mention\" data-mention=\"@bob\">@bob</span>","status_id":3,)"
            R"("uploads":[{"filename":"a.txt","token":"tok.1"}]}})");
  const auto entry = qv_core::json::parse(seen[1].body).value()["time_entry"];
  EXPECT_EQ(entry["spent_on"], qv_core::dates::format_date(qv_core::dates::local_date(qv_core::dates::now())));
  EXPECT_EQ(entry["hours"], 0.5);
}

}  // namespace
