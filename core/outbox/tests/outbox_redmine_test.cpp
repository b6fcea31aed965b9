// Send rounds against the loopback Redmine: changes queued while the server
// could not be reached go out in order once it answers, and a sender killed
// right after the server applied a request, or at random moments, never tears
// the file, loses nothing, sends nothing twice and holds none of its own
// changes as a conflict.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/tests/test_support.hpp"
#include "outbox/outbox.hpp"
#include "tracker/tests/fault_proxy.hpp"
#include "tracker/tests/redmine_api.hpp"

namespace qv_core::outbox {
namespace {

namespace http = qv_core::http;

// A loopback port nothing listens on: a connection there is refused.
int unused_port() {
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
  change.notes = text;
  n.change = change;
  n.text = std::move(text);
  n.hours = hours;
  n.queued_at = dates::now();
  return n;
}

class OutboxRedmine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rm = qv_test::redmine();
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

  Id ticket(const std::string& subject) {
    auto made = post("issues.json", {{"issue", {{"project_id", m_project}, {"tracker_id", 1}, {"subject", subject}}}});
    EXPECT_TRUE(made) << made.error().text();
    return made ? (*made)["issue"]["id"].get<Id>() : 0;
  }

  // The ticket's comments, oldest first.
  std::vector<std::string> notes(Id issue) {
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

  auto away = QvClient::make(fmt::format("http://127.0.0.1:{}", unused_port()), m_key);
  auto r = box.send(*away, log_default);
  EXPECT_TRUE(r.ran);
  EXPECT_FALSE(r.changed);
  ASSERT_EQ(box.list().size(), 3u);
  for (const auto& w : box.list()) EXPECT_FALSE(w.held);

  r = box.send(*m_admin, log_default);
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
  Outbox box(dir);
  // a request cut off by a kill is over once loopback Redmine has answered it
  box.resend_after = std::chrono::seconds(3);
  auto client = QvClient::make(url, key);
  for (int round = 0; round < 200; ++round) {
    box.send(*client, log_default);
    const auto left = box.list();
    if (left.empty()) ::_exit(0);
    for (const auto& w : left)
      if (w.held) ::_exit(1);
    // what may still land is looked for again a little later
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::_exit(2);
}

// What the tickets hold after a crash run, against what was queued.
struct Tally {
  int kills = 0;
  int lost = 0;
  int duplicated = 0;
};

// How the sender is killed: once before each request that changes something
// reaches the server (after its mark is on disk) and once right after the
// server applied it, before the answer reaches the sender (and so before the
// file records it); or after a random time.
enum class Kill { around_requests, at_random };

class OutboxCrash : public OutboxRedmine {
 protected:
  // Queues `entries` changes over three new tickets (a comment with hours, a
  // subject change, hours alone, a comment; the comments and hours of a
  // ticket come in identical twins), then runs killed senders until one
  // finishes, and counts what reached the tickets.
  void crash_run(Kill how, int entries, int random_kills, Tally& tally) {
    qv_test::TempDir dir;
    const std::string tag = qv_test::unique_name("c");
    const std::vector<Id> tickets = {ticket(tag + " one"), ticket(tag + " two"), ticket(tag + " three")};
    std::map<Id, std::string> seen;
    for (Id t : tickets) seen[t] = m_admin->issue_with_journals(t).value().updated_on;

    Outbox box(dir.path());
    std::map<Id, std::vector<std::string>> comments;
    std::map<Id, std::string> subjects;
    std::map<Id, std::vector<double>> logged;
    for (int i = 0; i < entries; ++i) {
      const Id t = tickets[static_cast<std::size_t>(i) % tickets.size()];
      // two words and two amounts per ticket, each sent more than once on purpose
      const int twin = (i / 4) % 2;
      const double amount = 0.25 * (twin + 1);
      New n = comment(t, fmt::format("{} note {}", tag, twin));
      switch (i % 4) {
        case 0:
          n.hours = amount;
          break;
        case 1: {
          model::IssueChange rename;
          rename.subject = fmt::format("{} renamed {}", tag, i);
          n.change = rename;
          n.text.clear();
          subjects[t] = *rename.subject;
          break;
        }
        case 2:
          n.change.reset();
          n.text.clear();
          n.hours = amount;
          break;
        default:
          break;
      }
      if (n.change && n.change->notes) comments[t].push_back(*n.change->notes);
      if (n.hours) logged[t].push_back(*n.hours);
      n.seen = seen[t];
      box.add(std::move(n)).value();
    }

    qv_test::FaultProxy proxy(m_url);
    std::atomic<pid_t> child{0};
    std::mutex killed_mutex;
    // a write by its text and how many of that text the server applied before:
    // twins are told apart, and each is killed once before and once after
    std::map<std::string, int> applied;                  // guarded by killed_mutex
    std::set<std::pair<std::string, int>> killed_before;  // guarded by killed_mutex
    std::set<std::pair<std::string, int>> killed_after;   // guarded by killed_mutex
    std::atomic<int> kills{0};
    auto write_key = [](const httplib::Request& r) -> std::optional<std::string> {
      const bool write = (r.method == "PUT" && r.path.starts_with("/issues/")) ||
                         (r.method == "POST" && r.path.starts_with("/time_entries.json"));
      if (!write) return std::nullopt;
      return r.method + " " + r.path + " " + r.body;
    };
    auto kill_child = [&] {
      if (const pid_t pid = child.load(); pid > 0) ::kill(pid, SIGKILL);
      ++kills;
    };
    if (how == Kill::around_requests) {
      proxy.on_arrived([&](const httplib::Request& r) {
        const auto key = write_key(r);
        if (!key) return false;
        std::lock_guard lock(killed_mutex);
        if (!killed_before.insert({*key, applied[*key]}).second) return false;
        kill_child();
        return true;
      });
      proxy.on_answered([&](const httplib::Request& r, int status) {
        const auto key = write_key(r);
        if (!key || status < 200 || status > 299) return false;
        std::lock_guard lock(killed_mutex);
        // a field change sent again is the same change: only comments and time entries add up
        const bool adds = r.method == "POST" || r.body.find("\"notes\"") != std::string::npos;
        const int n = adds ? applied[*key]++ : applied[*key];
        // each request once: a change sent again as it is would otherwise never get through
        if (!killed_after.insert({*key, n}).second) return false;
        kill_child();
        return true;
      });
    }

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> lifetime_ms(5, 250);
    int status = -1;
    for (int life = 0; life < 1000; ++life) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) sender(dir.path(), proxy.url(), m_key);
      child = pid;
      const bool kill_it = how == Kill::at_random && kills < random_kills;
      const auto until = std::chrono::steady_clock::now() + (kill_it ? std::chrono::milliseconds(lifetime_ms(random))
                                                                     : std::chrono::milliseconds(60'000));
      pid_t done = 0;
      while (done == 0 && std::chrono::steady_clock::now() < until) {
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        if (how == Kill::at_random) ++kills;
      }
      child = 0;
      if (WIFEXITED(status)) break;
      // never torn, and nothing of the user's own held as a conflict
      auto stored = shared::load<Stored>(dir.path(), k_name);
      ASSERT_TRUE(stored) << "after kill " << kills << ": " << stored.error().text();
      for (const auto& w : stored->items) ASSERT_FALSE(w.held) << "#" << w.id << " held after kill " << kills << " " << json::dump(outbox::held_to_json(*w.held));
    }
    proxy.on_answered({});
    proxy.on_arrived({});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sender status " << status;
    EXPECT_TRUE(box.list().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "outbox.json.bad"));

    // as many of each text and amount on a ticket as were queued for it
    auto count = [&](std::ptrdiff_t got, std::ptrdiff_t want, const std::string& what) {
      EXPECT_EQ(got, want) << what;
      if (got < want) tally.lost += static_cast<int>(want - got);
      if (got > want) tally.duplicated += static_cast<int>(got - want);
    };
    for (Id t : tickets) {
      const auto on_ticket = notes(t);
      const std::set<std::string> texts(comments[t].begin(), comments[t].end());
      for (const auto& text : texts) {
        count(std::ranges::count(on_ticket, text), std::ranges::count(comments[t], text), text);
      }
      const auto got_hours = hours(t);
      const std::set<double> amounts(logged[t].begin(), logged[t].end());
      for (double h : amounts) {
        count(std::ranges::count(got_hours, h), std::ranges::count(logged[t], h), fmt::format("{} hours on #{}", h, t));
      }
      if (subjects.contains(t)) {
        const auto now = m_admin->issue_with_journals(t);
        ASSERT_TRUE(now);
        if (now->subject != subjects[t]) ++tally.lost;
        EXPECT_EQ(now->subject, subjects[t]);
      }
    }
    tally.kills += kills;
  }
};

TEST_F(OutboxCrash, a_sender_killed_around_each_request_that_changes_something_sends_it_exactly_once) {
  Tally tally;
  // 24 entries make 30 requests that change something: each is killed before
  // it reaches the server and again after the server applied it
  crash_run(Kill::around_requests, 24, 0, tally);
  std::printf("outbox crash test: %d kills, %d lost, %d duplicated\n", tally.kills, tally.lost, tally.duplicated);
  RecordProperty("kills", tally.kills);
  EXPECT_GE(tally.kills, 50);
  EXPECT_EQ(tally.lost, 0);
  EXPECT_EQ(tally.duplicated, 0);
}

// Kills at random moments, as many as QV_OUTBOX_CRASH_KILLS asks (scripts/outbox-crash).
TEST_F(OutboxCrash, a_sender_killed_at_random_moments_sends_every_change_exactly_once) {
  const char* wanted = std::getenv("QV_OUTBOX_CRASH_KILLS");
  if (!wanted) GTEST_SKIP() << "run by scripts/outbox-crash";
  const int target = std::atoi(wanted);
  Tally tally;
  while (tally.kills < target && !HasFailure()) crash_run(Kill::at_random, 24, target - tally.kills, tally);
  std::printf("outbox crash test (random): %d kills, %d lost, %d duplicated\n", tally.kills, tally.lost,
              tally.duplicated);
  EXPECT_EQ(tally.lost, 0);
  EXPECT_EQ(tally.duplicated, 0);
}

}  // namespace
}  // namespace qv_core::outbox
