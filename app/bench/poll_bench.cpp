// Times one whole poll round against the loopback Redmine: 250 tickets with
// journals assigned to one user, all new to the store, so every one is
// fetched in full (four at a time). Sets the round's wall time against the
// sum of the server's own answer times (its X-Runtime header) for the same
// requests, sent one by one right after each round.
//
// The first run creates the user, the project and the tickets once; later
// runs reuse them.
//
//   set -a; . /tmp/redmine-test/env; set +a; ./build/app/poll_bench [runs | --key]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "state/poll.hpp"
#include "tracker/tests/redmine_api.hpp"

namespace {

using namespace qv_core;
using qv_client::ApiError;
using qv_client::QvClient;
using qv_tray_lib::poll::Id;
using Clock = std::chrono::steady_clock;

constexpr const char* k_name = "qv-poll-bench";
constexpr Id k_tickets = 250;
constexpr Id k_alice = 5;
constexpr Id k_manager = 3;
constexpr Id k_developer = 4;

std::nullopt_t fail(const char* what, const ApiError& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.text().c_str());
  return std::nullopt;
}

// The bench user's API key and project, made on the first run.
struct Setup {
  std::string key;
  Id project = 0;
};

std::optional<Setup> set_up(QvClient& admin, QvClient& alice) {
  Setup s;
  Id user = 0;
  auto users = admin.get<json::Value>(fmt::format("users.json?name={}&status=1", k_name));
  if (!users) return fail("finding the user", users.error());
  for (const auto& u : (*users)["users"])
    if (u["login"] == k_name) user = u["id"].get<Id>();
  if (user == 0) {
    auto made = qv_test::api_call(admin, http::Method::post, "users.json",
                     {{"user",
                       {{"login", k_name}, {"firstname", "Poll"}, {"lastname", "Bench"},
                        {"mail", std::string(k_name) + "@example.net"}, {"generate_password", true}}}});
    if (!made) return fail("creating the user", made.error());
    user = (*made)["user"]["id"].get<Id>();
  }
  auto shown = admin.get<json::Value>(fmt::format("users/{}.json", user));
  if (!shown) return fail("reading the user's key", shown.error());
  s.key = (*shown)["user"]["api_key"].get<std::string>();

  auto found = admin.get<json::Value>(fmt::format("projects/{}.json", k_name));
  if (found) {
    s.project = (*found)["project"]["id"].get<Id>();
  } else {
    if (found.error() != ApiError::NotFound()) return fail("finding the project", found.error());
    auto made = qv_test::api_call(admin, http::Method::post, "projects.json",
                     {{"project",
                       {{"name", "QV poll bench"}, {"identifier", k_name}, {"is_public", false},
                        {"tracker_ids", {1, 2, 3}}, {"enabled_module_names", {"issue_tracking"}}}}});
    if (!made) return fail("creating the project", made.error());
    s.project = (*made)["project"]["id"].get<Id>();
    for (auto [who, role] : {std::pair{user, k_developer}, std::pair{k_alice, k_manager}}) {
      auto member = qv_test::api_call(admin, http::Method::post, fmt::format("projects/{}/memberships.json", s.project),
                         {{"membership", {{"user_id", who}, {"role_ids", {role}}}}});
      if (!member) return fail("adding a member", member.error());
    }
  }

  auto count = admin.get<json::Value>(fmt::format("issues.json?project_id={}&status_id=*&limit=1", s.project));
  if (!count) return fail("counting the tickets", count.error());
  Id have = (*count)["total_count"].get<Id>();
  if (have < k_tickets) std::fprintf(stderr, "creating %llu tickets with journals (once)\n",
                                     static_cast<unsigned long long>(k_tickets - have));
  // the loopback server's SQLite answers "database is locked" now and then
  // while it writes; the refused write left nothing, so it is tried again
  auto call = [&](http::Method method, const std::string& path, const json::Value& body) {
    auto answer = qv_test::api_call(alice, method, path, body);
    for (int again = 0; again < 3 && !answer; ++again) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      answer = qv_test::api_call(alice, method, path, body);
    }
    return answer;
  };
  for (; have < k_tickets; ++have) {
    auto made = call(http::Method::post, "issues.json",
                     {{"issue",
                       {{"project_id", s.project}, {"tracker_id", 1}, {"assigned_to_id", user},
                        {"subject", fmt::format("bench ticket {}", have)},
                        {"description", "A ticket of the poll round benchmark."}}}});
    if (!made) return fail("creating a ticket", made.error());
    const Id id = (*made)["issue"]["id"].get<Id>();
    for (const char* note : {"First look: this needs a closer read.", "@qv-poll-bench please check the second part."}) {
      auto noted = call(http::Method::put, fmt::format("issues/{}.json", id), {{"issue", {{"notes", note}}}});
      if (!noted) return fail("adding a journal", noted.error());
    }
  }
  return s;
}

// The server's own time for one GET, from its X-Runtime header; the answer's
// body through `body`.
double server_time(QvClient& client, const std::string& path, std::string* body = nullptr) {
  http::Request r;
  r.url = client.url(path);
  auto answer = client.dispatch(r);
  if (!answer) return 0;
  if (body) *body = answer->body;
  auto runtime = answer->header("X-Runtime");
  return runtime ? text::parse_double(*runtime).value_or(0) : 0;
}

// Every page of a listing, one by one, as the round reads it.
double listing_time(QvClient& client, const std::string& path) {
  double total = 0;
  for (Id offset = 0;; offset += 100) {
    std::string body;
    total += server_time(client, fmt::format("{}&offset={}", path, offset), &body);
    auto page = json::parse(body);
    if (!page || !page->contains("total_count")) break;
    if (offset + 100 >= (*page)["total_count"].get<Id>()) break;
  }
  return total;
}

// The same requests the round made, one after another.
double replay(QvClient& client, const qv_tray_lib::store::StoreData& after) {
  double total = 0;
  for (const char* list : {"assigned_to_id=me&status_id=open", "author_id=me&status_id=open",
                           "watcher_id=me&status_id=open"})
    total += listing_time(client, fmt::format("issues.json?set_filter=1&{}&limit=100", list));
  total += listing_time(client, "projects.json?set_filter=1&limit=100");
  for (const auto& [id, record] : after.issues)
    total += server_time(client, fmt::format("issues/{}.json?include=journals,attachments,relations,children", id));
  for (const auto& [project, members] : after.lookups.members_at)
    total += listing_time(client, fmt::format("projects/{}/memberships.json?limit=100", project));
  return total;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const char* url = std::getenv("REDMINE_URL");
  const char* admin_key = std::getenv("REDMINE_API_KEY");
  const char* alice_key = std::getenv("REDMINE_API_KEY_ALICE");
  if (!url || !admin_key || !alice_key) {
    std::fputs("REDMINE_URL, REDMINE_API_KEY (the admin's) and REDMINE_API_KEY_ALICE must be set\n", stderr);
    return 2;
  }
  // "--key": set up, then print only the bench user's key (for scripts that
  // drive the real program with it)
  const bool key_only = argc > 1 && std::string_view(argv[1]) == "--key";
  const int runs = argc > 1 && !key_only ? std::max(1, std::atoi(argv[1])) : 5;
  auto admin = QvClient::make(url, admin_key);
  auto alice = QvClient::make(url, alice_key);
  auto setup = set_up(*admin, *alice);
  if (!setup) return 1;
  if (key_only) {
    std::printf("%s\n", setup->key.c_str());
    return 0;
  }

  // One client for every round, as the sync loop keeps it.
  auto client = QvClient::make(url, setup->key);
  qv_tray_lib::store::StoreData start;
  auto me = client->current_user();
  if (!me) {
    fail("reading the signed-in user", me.error());
    return 1;
  }
  start.me = *me;
  auto lookups = client->lookups({});
  if (!lookups) {
    fail("reading the look-up tables", lookups.error());
    return 1;
  }
  start.lookups = std::move(*lookups);
  start.baseline_done = true;

  std::vector<double> wall, server, ratio;
  std::printf("run  tickets  round_s  server_s  round/server\n");
  for (int n = 0; n < runs; ++n) {
    qv_tray_lib::store::StoreData copy = start;
    const auto t = Clock::now();
    auto r = qv_tray_lib::poll::poll_once(*client, copy, {});
    const double took = std::chrono::duration<double>(Clock::now() - t).count();
    if (!r) {
      std::fprintf(stderr, "round failed: %s\n", r.error().text().c_str());
      return 1;
    }
    const double own = replay(*client, copy);
    wall.push_back(took);
    server.push_back(own);
    ratio.push_back(took / own);
    std::printf("%3d  %7zu  %7.3f  %8.3f  %12.3f\n", n + 1, copy.issues.size(), took, own, took / own);
  }
  std::printf("median: round %.3f s, server's own time %.3f s, round/server %.3f (goal <= 1.10)\n", median(wall),
              median(server), median(ratio));
  return 0;
}
