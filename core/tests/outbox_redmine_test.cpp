// Send rounds against the loopback Redmine: changes queued while the server
// could not be reached go out in order once it answers, and a sender killed at
// random points never tears the file and loses nothing.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "outbox.hpp"
#include "redmine_api.hpp"
#include "test_support.hpp"

namespace qv_core::outbox {
namespace {

namespace http = qv_core::http;

// A loopback port nothing listens on: a connection there is refused.
int unused_port() {
  // Port 0 lets the system pick a free port, and getsockname tells which. The socket never listens
  // and is closed again, so the number is left without a listener.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The application's time step: the server's default activity.
std::expected<void, ApiError> log_default(QvClient& c, Id issue, double hours, dates::Date day) {
  // Passed to Outbox::send as the step that logs hours. A failed lookup, a server without a
  // default activity and a failed time entry each come back as an error; the double dereference
  // below is valid only after both checks.
  auto activity = c.default_activity_id();
  if (!activity) return std::unexpected(activity.error());
  if (!*activity) return std::unexpected(ApiError::Refused("no activity"));
  auto r = c.log_time(issue, day, hours, **activity);
  if (!r) return std::unexpected(r.error());
  return {};
}

New comment(Id issue, std::string text, std::optional<double> hours = std::nullopt) {
  New n;
  n.issue_id = issue;
  n.subject = "queued";
  model::IssueChange change;
  // The text is needed twice, so it is copied here before being moved into n.text. In the other
  // order the change would carry an emptied comment.
  change.notes = text;
  n.change = change;
  n.text = std::move(text);
  n.hours = hours;
  n.queued_at = dates::now();
  return n;
}

class OutboxRedmine : public ::testing::Test {
 protected:
  // Each test gets its own project with a unique name, so tickets left by earlier runs cannot
  // affect it. Time tracking has to be enabled because the tests log hours.
  void SetUp() override {
    auto rm = qv_test::redmine();
    // FAIL and GTEST_SKIP both return from SetUp and keep the test body from running, so no test
    // sees the null m_admin.
    if (!rm) {
      if (qv_test::services_required()) FAIL() << "REDMINE_URL is not set";
      GTEST_SKIP() << "no Redmine server (REDMINE_URL unset)";
    }
    m_url = rm->url;
    m_key = rm->admin_key;
    m_admin = QvClient::make(m_url, m_key);
    m_name = qv_test::unique_name("qv-outbox");
    auto project = post("projects.json", {{"project",
                                           {{"name", m_name},
                                            {"identifier", m_name},
                                            {"tracker_ids", {1}},
                                            {"enabled_module_names", {"issue_tracking", "time_tracking"}}}}});
    ASSERT_TRUE(project) << project.error().text();
    m_project = (*project)["project"]["id"].get<Id>();
  }

  std::expected<json::Value, ApiError> post(const std::string& path, const json::Value& body) {
    return qv_test::api_call(*m_admin, http::Method::post, path, body);
  }

  // Gives 0 when the ticket cannot be created. The failure is already recorded then, and the test
  // goes on.
  Id ticket(const std::string& subject) {
    auto made = post("issues.json", {{"issue", {{"project_id", m_project}, {"tracker_id", 1}, {"subject", subject}}}});
    EXPECT_TRUE(made) << made.error().text();
    return made ? (*made)["issue"]["id"].get<Id>() : 0;
  }

  // The ticket's comments, oldest first.
  std::vector<std::string> notes(Id issue) {
    // Journals without text, such as those that only record field changes, are left out.
    std::vector<std::string> out;
    auto t = m_admin->issue_with_journals(issue);
    EXPECT_TRUE(t) << t.error().text();
    if (!t) return out;
    for (const auto& j : t->journals)
      if (j.notes && !j.notes->empty()) out.push_back(*j.notes);
    return out;
  }

  // The hours logged on the ticket.
  std::vector<double> hours(Id issue) {
    std::vector<double> out;
    auto list = m_admin->time_entry_pages(fmt::format("issue_id={}&limit=100", issue), k_no_cap_pages);
    EXPECT_TRUE(list) << list.error().text();
    if (list)
      for (const auto& e : *list) out.push_back(e.hours);
    return out;
  }

  static constexpr std::uint64_t k_no_cap_pages = qv_client::k_no_cap;
  qv_test::TempDir m_dir;
  std::string m_url, m_key, m_name;
  std::shared_ptr<QvClient> m_admin;
  Id m_project = 0;
};

TEST_F(OutboxRedmine, changes_queued_while_the_server_was_away_go_out_in_order_once) {
  const Id a = ticket("first ticket");
  const Id b = ticket("second ticket");
  Outbox box(m_dir.path());
  box.add(comment(a, "first for a", 1.25)).value();
  box.add(comment(b, "only for b")).value();
  box.add(comment(a, "second for a")).value();

  // The key is valid and only the address is dead, so the round fails on the connection and not on
  // access rights.
  auto away = QvClient::make(fmt::format("http://127.0.0.1:{}", unused_port()), m_key);
  auto r = box.send(*away, log_default);
  EXPECT_TRUE(r.ran);
  // An unreachable server is not the entries' fault: the round counts as run, but all three stay
  // queued and none is held, so the next round may send them.
  EXPECT_FALSE(r.changed);
  ASSERT_EQ(box.list().size(), 3u);
  for (const auto& w : box.list()) EXPECT_FALSE(w.held);

  r = box.send(*m_admin, log_default);
  // Ticket a had two entries but is listed once, in the order of first sending.
  EXPECT_EQ(r.sent, (std::vector<Id>{a, b}));
  EXPECT_TRUE(box.list().empty());
  EXPECT_EQ(notes(a), (std::vector<std::string>{"first for a", "second for a"}));
  EXPECT_EQ(notes(b), (std::vector<std::string>{"only for b"}));
  EXPECT_EQ(hours(a), (std::vector<double>{1.25}));
  EXPECT_TRUE(hours(b).empty());
}

// Sends rounds until the queue is empty; exits 0 then, 1 when a round leaves
// entries it cannot move (a hold).
[[noreturn]] void sender(const std::filesystem::path& dir, const std::string& url, const std::string& key) {
  // The child opens the directory and the connection anew instead of using the objects it got from
  // the parent through fork.
  Outbox box(dir);
  auto client = QvClient::make(url, key);
  for (int round = 0; round < 100; ++round) {
    box.send(*client, log_default);
    const auto left = box.list();
    // _exit skips the exit handlers and the flushing of output buffers that the child inherited
    // from the test process.
    if (left.empty()) ::_exit(0);
    for (const auto& w : left)
      if (w.held) ::_exit(1);
  }
  ::_exit(2);
}

// Duplicates are allowed and only counted, because a sender can be killed after the server took a
// change but before the queue file says so. A missing comment or time entry is a failure.
TEST_F(OutboxRedmine, a_sender_killed_at_random_points_never_tears_the_file_and_loses_nothing) {
  constexpr int k_entries = 12;
  constexpr int k_kills = 25;
  const std::vector<Id> tickets = {ticket("crash one"), ticket("crash two"), ticket("crash three")};
  Outbox box(m_dir.path());
  std::vector<std::string> texts;
  std::vector<double> logged;
  for (int i = 0; i < k_entries; ++i) {
    texts.push_back(fmt::format("{} comment {}", m_name, i));
    // Even entries get 0.25, 0.75, 1.25 and so on up to 2.75. The values differ, so each can be
    // found again, and they are exact in binary, so comparing with == works.
    const std::optional<double> h = i % 2 == 0 ? std::optional<double>(0.25 * (i + 1)) : std::nullopt;
    if (h) logged.push_back(*h);
    box.add(comment(tickets[i % tickets.size()], texts.back(), h)).value();
  }

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> lifetime_ms(5, 250);
  int kills = 0;
  // bounded: at most 25 short lives, then one of at most 20 seconds to finish
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = -1;
  // The deadline is checked only before a child starts, so the last child may run past it.
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // sender never returns, so the rest of the loop runs in the parent alone.
    if (child == 0) sender(m_dir.path(), m_url, m_key);
    const bool kill_it = kills < k_kills;
    const auto until = std::chrono::steady_clock::now() +
                       (kill_it ? std::chrono::milliseconds(lifetime_ms(random)) : std::chrono::milliseconds(20'000));
    pid_t done = 0;
    while (done == 0 && std::chrono::steady_clock::now() < until) {
      // WNOHANG gives 0 while the child is still running, which lets the loop watch the clock as
      // well.
      done = ::waitpid(child, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The wait after SIGKILL makes sure the child is gone before the file is read. A child that
    // ends just before the signal also counts as a kill; the next one then finds the queue empty
    // and exits 0.
    if (done == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ++kills;
      // never torn: the file reads whole after every kill
      auto stored = shared::load<Stored>(m_dir.path(), k_name);
      ASSERT_TRUE(stored) << "after kill " << kills << ": " << stored.error().text();
      continue;
    }
    break;  // the sender finished by itself
  }
  // status belongs to the last child. If time ran out after a kill, it shows death by signal and
  // the test fails here.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sender status " << status;
  EXPECT_TRUE(box.list().empty());
  EXPECT_FALSE(std::filesystem::exists(m_dir / "outbox.json.bad"));

  int comment_duplicates = 0;
  for (std::size_t t = 0; t < tickets.size(); ++t) {
    const auto on_ticket = notes(tickets[t]);
    // Follows the round-robin used when queueing: with three tickets, the second one holds
    // comments 1, 4, 7 and 10.
    for (int i = static_cast<int>(t); i < k_entries; i += static_cast<int>(tickets.size())) {
      const auto n = std::ranges::count(on_ticket, texts[i]);
      EXPECT_GE(n, 1) << texts[i];
      // Only copies beyond the first count. The floor of 0 keeps a missing comment from cancelling
      // a duplicate elsewhere.
      comment_duplicates += static_cast<int>(std::max<std::ptrdiff_t>(n - 1, 0));
    }
  }
  int hour_duplicates = 0;
  std::vector<double> all_hours;
  // The hours of all tickets are pooled, which works because no two entries logged the same value.
  for (Id t : tickets)
    for (double h : hours(t)) all_hours.push_back(h);
  for (double h : logged) {
    const auto n = std::ranges::count(all_hours, h);
    EXPECT_GE(n, 1) << h;
    hour_duplicates += static_cast<int>(std::max<std::ptrdiff_t>(n - 1, 0));
  }
  std::printf("outbox crash test: %d kills, %d duplicate comments, %d duplicate time entries\n", kills,
              comment_duplicates, hour_duplicates);
  RecordProperty("kills", kills);
  RecordProperty("duplicate_comments", comment_duplicates);
  RecordProperty("duplicate_time_entries", hour_duplicates);
}

}  // namespace
}  // namespace qv_core::outbox
