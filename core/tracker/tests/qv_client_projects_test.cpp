// Projects, memberships and the member refresh: against a loopback fake for
// paging, ordering and the refresh schedule, and against the real Redmine.
#include <gtest/gtest.h>

#include "base/tests/read_cases.hpp"
#include "tracker/qv_client.hpp"
#include "tracker/tests/tracker_fake.hpp"

namespace qv_core::qv_client {
namespace {

using namespace std::chrono_literals;
using Kind = ApiError::Kind;
using model::Named;
using qv_test::TrackerFake;

// Each test runs a QvClient against an in-process fake whose handler builds every reply from the
// request target alone, so answers stay right in whatever order parallel requests arrive. The fake
// also records the targets and the peak number of simultaneous requests, and the tests compare
// these with the parsed results. The refresh tests pass a fixed time and a Lookups that
// refresh_members edits in place, then compare its three maps whole. The last tests talk to a real
// Redmine and depend on the users, projects and ids set up there.
json::Value named(std::uint64_t id, std::string name) { return {{"id", id}, {"name", std::move(name)}}; }

// std::stoull throws when the target carries no numeric offset, so this suits only handlers of
// paged listings.
std::uint64_t offset_of(const TrackerFake::Seen& s) { return std::stoull(qv_test::query_value(s.target, "offset")); }

// A page of `rows` projects numbered from offset + 1.
std::string projects_page(std::uint64_t offset, std::uint64_t rows, std::optional<std::uint64_t> total) {
  json::Value list = json::Value::array();
  for (std::uint64_t i = 0; i < rows; ++i) list.push_back(named(offset + i + 1, "p"));
  json::Value page = {{"projects", list}};
  // With no total the key is left out altogether, so the client meets an absent count and not a
  // null one.
  if (total) page["total_count"] = *total;
  return page.dump();
}

std::vector<std::uint64_t> ids_of(const std::vector<ProjectInfo>& list) {
  std::vector<std::uint64_t> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

std::vector<std::uint64_t> ids_of(const std::vector<Named>& list) {
  std::vector<std::uint64_t> out;
  for (const auto& n : list) out.push_back(n.id);
  return out;
}

// Both ends are included: range(1, 3) gives 1, 2, 3. A start past the end gives an empty list.
std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out;
  for (auto i = from; i <= to; ++i) out.push_back(i);
  return out;
}

TEST(Projects, further_pages_follow_the_first_pages_count_whatever_its_size) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> total;
    std::uint64_t rows;  // on every page
    // The offsets the client must ask for, which also give the order in which the rows must come
    // back.
    std::vector<std::uint64_t> offsets;
  };
  // Offsets advance by the limit of 100, not by the rows received. With a total of 250 and 30 rows
  // a page the client still asks for 0, 100 and 200, and the ids are 1-30, 101-130 and 201-230. A
  // count of 0 or no count at all ends the listing after the first page, but the rows of that page
  // are kept.
  const std::vector<Case> cases = {
      {"count 0", 0, 100, {0}},
      {"no count", std::nullopt, 100, {0}},
      {"count of one page", 100, 100, {0}},
      {"250 in all", 250, 100, {0, 100, 200}},
      {"short first page", 250, 30, {0, 100, 200}},
  };
  for (const auto& c : cases) {
    // Holding replies for 30ms makes requests sent together overlap, which the check of
    // most_at_once below needs.
    TrackerFake fake(
        [&](const TrackerFake::Seen& s) -> TrackerFake::Reply {
          return {200, projects_page(offset_of(s), c.rows, c.total)};
        },
        30ms);
    auto client = QvClient::make(fake.url(), "k");
    auto r = client->projects();
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    std::vector<std::string> targets;
    std::vector<std::uint64_t> ids;
    for (auto off : c.offsets) {
      targets.push_back(fmt::format("/projects.json?set_filter=1&limit=100&offset={}", off));
      for (auto id : range(off + 1, off + c.rows)) ids.push_back(id);
    }
    // Pages fetched together may arrive in either order, so the targets are compared sorted. Text
    // order matches page order here because the offsets are 0, 100 and 200.
    EXPECT_EQ(fake.sorted_targets(), targets) << c.name;
    // The ids are compared unsorted: pages must be joined by offset, whichever reply finishes
    // first.
    EXPECT_EQ(ids_of(*r), ids) << c.name;
    // The first page travels alone, since its count decides what else to ask for. The other two
    // then overlap, so the peak is 2 and not 3.
    if (c.offsets.size() == 3) {
      EXPECT_EQ(fake.most_at_once(), 2) << c.name << ": further pages run together";
    }
  }
}

TEST(Projects, any_failed_page_fails_the_listing) {
  // Each pair is the offset that fails and its status. A total of 300 means offsets 0, 100 and
  // 200, so the last, the middle and the first page fail in turn, and the pages that did arrive
  // must not be returned as a partial list.
  const std::vector<std::pair<std::uint64_t, int>> cases = {{200, 500}, {100, 403}, {0, 401}};
  for (const auto& [failing, status] : cases) {
    TrackerFake fake([&](const TrackerFake::Seen& s) -> TrackerFake::Reply {
      if (offset_of(s) == failing) return {status, ""};
      return {200, projects_page(offset_of(s), 100, 300)};
    });
    auto r = QvClient::make(fake.url(), "k")->projects();
    ASSERT_FALSE(r) << failing;
    EXPECT_EQ(r.error(), (status == 500   ? ApiError::ServerStatus(500)
                          : status == 403 ? ApiError::Forbidden()
                                          : ApiError::ApiKeyRejected()));
  }

  // A 200 reply without the projects key is an error too. Reading it as an empty page would
  // silently lose rows 101 to 200.
  TrackerFake broken([](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    if (offset_of(s) == 100) return {200, R"({"total_count": 300})"};
    return {200, projects_page(offset_of(s), 100, 300)};
  });
  auto r = QvClient::make(broken.url(), "k")->projects();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Unexpected);
}

// A server's count cannot make the client open more than four requests, read
// without end or step past the largest offset: pages stay bounded and ordered.
TEST(Projects, an_absurd_count_stays_bounded_and_in_order) {
  // Every page is full and the count is the largest possible, so neither an empty page nor the
  // total can end this listing. Only k_max_pages does.
  TrackerFake fake([](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    return {200, projects_page(offset_of(s), 100, UINT64_MAX)};
  });
  auto r = QvClient::make(fake.url(), "k")->projects();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(ids_of(*r), range(1, k_max_pages * 100));
  EXPECT_EQ(fake.targets().size(), k_max_pages);
  // This fake has no delay, so replies may finish before others start. The peak is therefore
  // checked as an upper bound, not as an exact 4.
  EXPECT_LE(fake.most_at_once(), 4);

  // members: the listing ends at the server's first empty page
  TrackerFake members([](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    json::Value rows = json::Value::array();
    // Offsets 0 and 100 give full pages, 200 gives 50 rows and 300 onwards gives none. Names are
    // padded to three digits because members are sorted by name: unpadded, u10 would come before
    // u2 and the ids would not run from 1 to 250.
    for (std::uint64_t i = 0; i < 100 && offset_of(s) + i < 250; ++i)
      rows.push_back({{"user", named(offset_of(s) + i + 1, fmt::format("u{:03}", offset_of(s) + i + 1))}});
    return {200, json::Value{{"memberships", rows}, {"total_count", UINT64_MAX}}.dump()};
  });
  auto m = QvClient::make(members.url(), "k")->project_members(1);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(ids_of(*m), range(1, 250));
  // Three pages hold rows. Further requests may already be under way when the first empty page is
  // seen, at most k_pages_in_flight of them.
  EXPECT_LE(members.targets().size(), 3u + k_pages_in_flight);
  EXPECT_LE(members.most_at_once(), 4);
}

TEST(Projects, rows_read_with_their_defaults_and_a_status_in_byte_range) {
  // The second value is a part of the expected error, or nullptr where the read must succeed. 255
  // is the highest status that fits and 300 is refused, not wrapped. A null parent is accepted
  // while a null status is an error.
  qv_test::check_reads<ProjectInfo>({
      {R"({"id": 1})", nullptr},
      {R"({"id": 1, "name": "A", "status": 255, "parent": null, "identifier": "a"})", nullptr},
      {R"({"id": 1, "parent": {"id": 2, "name": "P"}})", nullptr},
      {R"({"id": 1, "status": 300})", "u8"},
      {R"({"id": 1, "status": -1})", "integer"},
      {R"({"id": 1, "status": null})", "null"},
      {R"({"name": "A"})", "missing field `id`"},
      {R"({"id": 1, "name": "A", "name": "B"})", "duplicate field `name`"},
  });
  // An absent name reads as empty text and an absent status as 0.
  auto p = json::read_text<ProjectInfo>(R"({"id": 4, "parent": {"id": 2, "name": "P"}})");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (ProjectInfo{4, "", 0, Named{2, "P"}}));
}

TEST(Projects, statuses_by_project_the_later_row_wins) {
  TrackerFake fake([](const TrackerFake::Seen&) -> TrackerFake::Reply {
    // Project 1 is listed twice, first with status 1 and then with 9, so the map must end with 9
    // for it.
    return {200, R"({"projects": [{"id": 1, "status": 1}, {"id": 2, "status": 5}, {"id": 1, "status": 9}],
                     "total_count": 3})"};
  });
  auto r = QvClient::make(fake.url(), "k")->project_statuses();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (std::map<std::uint64_t, std::uint8_t>{{1, 9}, {2, 5}}));

  TrackerFake refused([](const TrackerFake::Seen&) -> TrackerFake::Reply { return {403, ""}; });
  EXPECT_EQ(QvClient::make(refused.url(), "k")->project_statuses().error(), ApiError::Forbidden());
}

TEST(Memberships, sorted_by_lower_case_name_and_repeated_neighbours_dropped) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::vector<Named>> projects;  // nullopt: Unexpected
  };
  // Alpha and alpha share id 1 and become neighbours once sorted without regard to case, so the
  // first spelling stays and the second goes. An absent memberships key means an empty list, but
  // an explicit null, a membership without a project or a second document after the first is an
  // error.
  const std::vector<Case> cases = {
      {"case-blind order, repeat dropped",
       R"({"user": {"id": 6, "memberships": [{"project": {"id": 2, "name": "beta"}},
            {"project": {"id": 1, "name": "Alpha"}}, {"project": {"id": 1, "name": "alpha"}}]}})",
       std::vector<Named>{{1, "Alpha"}, {2, "beta"}}},
      {"no memberships key", R"({"user": {"id": 6}})", std::vector<Named>{}},
      {"memberships null", R"({"user": {"id": 6, "memberships": null}})", std::nullopt},
      {"membership without project", R"({"user": {"memberships": [{"roles": []}]}})", std::nullopt},
      {"two documents", R"({"user": {}} {"user": {}})", std::nullopt},
  };
  for (const auto& c : cases) {
    TrackerFake fake([&](const TrackerFake::Seen&) -> TrackerFake::Reply { return {200, c.body}; });
    auto r = QvClient::make(fake.url(), "k")->memberships();
    // Memberships come embedded in the user's own record, so exactly one request is expected and
    // no paging.
    EXPECT_EQ(fake.targets(), std::vector<std::string>{"/users/current.json?include=memberships"});
    if (!c.projects) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, Kind::Unexpected) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(*r, *c.projects) << c.name;
  }
}

TEST(ProjectMembers, users_of_every_page_sorted_and_thinned) {
  TrackerFake fake([](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    // Checked inside the handler, so it holds for each page requested and not just the first.
    EXPECT_EQ(qv_test::path_of(s.target), "/projects/7/memberships.json");
    // The count of 150 is what brings the second request, although this page has only five rows.
    // The null user and the group row must be skipped without failing the page.
    if (offset_of(s) == 0)
      return {200, R"({"memberships": [{"user": {"id": 3, "name": "bob"}}, {"user": null},
                        {"user": {"id": 4, "name": "Ålice"}}, {"group": {"id": 9, "name": "Devs"}},
                        {"user": {"id": 3, "name": "bob"}}], "total_count": 150, "limit": 100})"};
    return {200, R"({"memberships": [{"user": {"id": 2, "name": "alice"}}, {"user": {"id": 1, "name": "Bob"}},
                      {"user": {"id": 5, "name": "Bob"}}], "total_count": 150})"};
  });
  auto r = QvClient::make(fake.url(), "k")->project_members(7);
  ASSERT_TRUE(r) << r.error().text();
  // The three spellings of bob tie in lower case, so they keep server order: 3 from the first
  // page, then 1 and 5 from the second. An unstable sort or one by id would break this. The
  // repeated 3 is dropped because its neighbour has the same id, while 1 and 5 both stay despite
  // equal names. Ålice comes last since å sorts after plain letters.
  EXPECT_EQ(*r, (std::vector<Named>{{2, "alice"}, {3, "bob"}, {1, "Bob"}, {5, "Bob"}, {4, "Ålice"}}));
  EXPECT_EQ(fake.sorted_targets(), (std::vector<std::string>{"/projects/7/memberships.json?limit=100&offset=0",
                                                            "/projects/7/memberships.json?limit=100&offset=100"}));
}

TEST(ProjectIncluding, asks_for_the_include_list_and_reads_the_details) {
  TrackerFake fake([](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    // Any other target gets a 404, so a wrongly built or escaped include list shows up as
    // NotFound. The call for project 8 at the end uses the same branch.
    if (s.target != "/projects/7.json?include=trackers,issue_categories") return {404, ""};
    return {200, R"({"project": {"id": 7, "name": "Seven", "identifier": "seven", "status": 1,
                     "trackers": [{"id": 1, "name": "Bug"}], "issue_categories": [{"id": 3, "name": "UI"}]}})"};
  });
  auto client = QvClient::make(fake.url(), "k");
  auto r = client->project_including(7, "trackers,issue_categories");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->identifier, "seven");
  EXPECT_EQ(r->trackers, (std::vector<Named>{{1, "Bug"}}));
  EXPECT_EQ(r->issue_categories, (std::vector<Named>{{3, "UI"}}));
  EXPECT_EQ(client->project_including(8, "trackers,issue_categories").error(), ApiError::NotFound());
}

// ---- The member refresh -------------------------------------------------------

dates::Nanos at(std::string_view text) { return dates::parse_rfc3339(text)->instant; }

// The count equals the number of users, so one request per project is enough and the tests can
// count targets as projects.
std::string members_answer(const std::vector<std::uint64_t>& users) {
  json::Value rows = json::Value::array();
  for (auto u : users) rows.push_back({{"user", named(u, fmt::format("user {}", u))}});
  return json::Value{{"memberships", rows}, {"total_count", users.size()}}.dump();
}

// std::stoull stops at the first character that is not a digit, so "/projects/12/memberships.json"
// gives 12. The target must begin with "/projects/".
std::uint64_t project_of(const std::string& target) {
  return std::stoull(target.substr(std::string("/projects/").size()));
}

TEST(RefreshMembers, fetches_stale_lists_and_records_each_outcome) {
  const auto now = at("2024-03-01T12:00:00Z");
  const std::string stamp = "2024-03-01T12:00:00Z";
  model::Lookups l;
  // Projects 3, 6, 7 and 8 start without a member list, so any entry for them afterwards must come
  // from a fetch.
  l.members = {{1, {90}}, {2, {20}}, {4, {40}}, {5, {50}}};
  // Projects 1 and 2 fix the boundary from both sides: exactly 24 hours is due, one second less is
  // not. A stamp in the future or one that can't be read counts as due, since otherwise such a
  // list might never be refreshed.
  l.members_at = {{1, "2024-02-29T12:00:00Z"},   // a day old: due
                  {2, "2024-02-29T12:00:01Z"},   // just under a day: kept
                  {5, "2024-03-02T00:00:00Z"},   // in the future: due
                  {6, "yesterday"},              // unreadable: due
                  {8, "2024-02-28T12:00:00Z"}};  // old, but failed recently
  // The hold after a failure ends at exactly one hour, so 11:00 is free at noon and 11:01 is not.
  // The hold also beats staleness: project 8 has an old list but failed 30 minutes ago, so it is
  // left alone.
  l.members_failed_at = {{3, "2024-03-01T11:01:00Z"},   // 59 minutes: held back
                         {4, "2024-03-01T11:00:00Z"},   // an hour: due
                         {7, "2024-03-01T13:00:00Z"},   // in the future: no hold
                         {8, "2024-03-01T11:30:00+00:00"}};
  TrackerFake fake([](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    switch (project_of(s.target)) {
      case 1: return {200, members_answer({10})};
      case 4: return {200, members_answer({})};
      case 5: return {403, ""};
      case 6: return {200, members_answer({12, 11})};
      case 7: return {200, members_answer({13})};
      // Projects 2, 3 and 8 should not be asked for. If one were, it would appear in the fetched
      // list and gain a new failure stamp.
      default: return {500, ""};
    }
  });
  QvClient::make(fake.url(), "k")->refresh_members(l, {1, 2, 3, 4, 5, 6, 7, 8}, now);

  // Fetches overlap, so the order of arrival is not fixed and the ids are sorted before comparing.
  std::vector<std::uint64_t> fetched;
  for (const auto& t : fake.targets()) fetched.push_back(project_of(t));
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, (std::vector<std::uint64_t>{1, 4, 5, 6, 7}));
  // Project 4 answered with no users, so its old {40} is removed and no empty set is stored.
  // Project 5 failed and keeps its old {50}.
  EXPECT_EQ(l.members, (std::map<model::Id, model::IdSet>{{1, {10}}, {2, {20}}, {5, {50}}, {6, {11, 12}}, {7, {13}}}));
  // Project 4 is stamped although it has no members, which keeps it from being fetched again on
  // each refresh. The failed project 5 keeps its earlier stamp, so it stays due.
  EXPECT_EQ(l.members_at, (std::map<model::Id, std::string>{{1, stamp},
                                                             {2, "2024-02-29T12:00:01Z"},
                                                             {4, stamp},
                                                             {5, "2024-03-02T00:00:00Z"},
                                                             {6, stamp},
                                                             {7, stamp},
                                                             {8, "2024-02-28T12:00:00Z"}}));
  // Success clears an earlier failure, as for 4 and 7. Project 5 gains one, and the held projects
  // 3 and 8 keep theirs with the text unchanged.
  EXPECT_EQ(l.members_failed_at, (std::map<model::Id, std::string>{
                                     {3, "2024-03-01T11:01:00Z"}, {5, stamp}, {8, "2024-03-01T11:30:00+00:00"}}));
}

TEST(RefreshMembers, projects_no_longer_needed_go_once_their_list_is_a_day_old) {
  const auto now = at("2024-03-01T12:00:00Z");
  model::Lookups l;
  // Only project 1 is still needed. Projects 2 and 3 have lists two days old and lose them, while
  // 4 is just as unneeded but its list is an hour old, so it stays.
  l.members = {{1, {10}}, {2, {20}}, {3, {30}}, {4, {40}}};
  l.members_at = {{1, "2024-03-01T11:00:00Z"},
                  {2, "2024-02-28T12:00:00Z"},
                  {3, "2024-02-28T12:00:00Z"},
                  {4, "2024-03-01T11:00:00Z"}};
  // Failure stamps expire by their own age of an hour, apart from the lists: 2 loses its list but
  // keeps a failure 30 minutes old, 3 and 5 lose theirs at two hours, and 6 keeps one of ten
  // minutes.
  l.members_failed_at = {{2, "2024-03-01T11:30:00Z"},
                         {3, "2024-03-01T10:00:00Z"},
                         {5, "2024-03-01T10:00:00Z"},
                         {6, "2024-03-01T11:50:00Z"}};
  TrackerFake fake([](const TrackerFake::Seen&) -> TrackerFake::Reply { return {500, ""}; });
  QvClient::make(fake.url(), "k")->refresh_members(l, {1}, now);

  // Project 1 was listed an hour ago, so nothing is due and the tidying must happen without any
  // request.
  EXPECT_TRUE(fake.targets().empty());
  EXPECT_EQ(l.members, (std::map<model::Id, model::IdSet>{{1, {10}}, {4, {40}}}));
  EXPECT_EQ(l.members_at,
            (std::map<model::Id, std::string>{{1, "2024-03-01T11:00:00Z"}, {4, "2024-03-01T11:00:00Z"}}));
  EXPECT_EQ(l.members_failed_at,
            (std::map<model::Id, std::string>{{2, "2024-03-01T11:30:00Z"}, {6, "2024-03-01T11:50:00Z"}}));
}

TEST(RefreshMembers, at_most_four_fetches_at_once_and_all_applied_together) {
  const auto now = at("2024-03-01T12:00:00.75Z");  // stamped in whole seconds
  // The 40ms delay keeps the fetches overlapping, so the peak can be expected to be exactly 4.
  TrackerFake fake(
      [](const TrackerFake::Seen& s) -> TrackerFake::Reply {
        const auto p = project_of(s.target);
        if (p == 6) return {404, ""};
        return {200, members_answer({p * 10})};
      },
      40ms);
  model::Lookups l;
  // The lookups are empty, so all seven projects are due at once and must share the four places.
  QvClient::make(fake.url(), "k")->refresh_members(l, {1, 2, 3, 4, 5, 6, 7}, now);
  EXPECT_EQ(fake.targets().size(), 7u);
  EXPECT_EQ(fake.most_at_once(), 4);
  // Checked before members[7] is read, because operator[] would insert a missing entry and change
  // the size.
  EXPECT_EQ(l.members.size(), 6u);
  EXPECT_EQ(l.members[7], model::IdSet{70});
  EXPECT_EQ(l.members_at.size(), 6u);
  // A project that is not found is recorded as a failure like any other. The stamp drops the .75
  // of a second.
  EXPECT_EQ(l.members_failed_at, (std::map<model::Id, std::string>{{6, "2024-03-01T12:00:00Z"}}));
}

// ---- The real server ------------------------------------------------------------

bool has(const std::vector<ProjectInfo>& list, std::uint64_t id) {
  return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.id == id; });
}

TEST(RealProjects, projects_and_their_statuses_as_each_user_sees_them) {
  QV_REQUIRE_REDMINE(rm);
  auto bob = QvClient::make(rm.url, rm.bob_key)->projects();
  ASSERT_TRUE(bob) << bob.error().text();
  EXPECT_TRUE(has(*bob, 1));
  EXPECT_TRUE(has(*bob, 2));
  EXPECT_FALSE(has(*bob, 3)) << "internal is private";
  for (const auto& p : *bob) {
    if (p.id == 2) {
      EXPECT_EQ(p.name, "Apollo Backend");
      EXPECT_EQ(p.parent, (Named{1, "Apollo"}));
      EXPECT_EQ(p.status, 1);
    }
  }
  // Alice can see project 3, which is hidden from Bob above. at() throws if the entry is missing,
  // so an absent project can't pass as a default status.
  auto alice = QvClient::make(rm.url, rm.alice_key)->project_statuses();
  ASSERT_TRUE(alice) << alice.error().text();
  EXPECT_EQ(alice->at(3), 1);
}

TEST(RealProjects, memberships_of_the_signed_in_user) {
  QV_REQUIRE_REDMINE(rm);
  auto dave = QvClient::make(rm.url, rm.dave_key)->memberships();
  ASSERT_TRUE(dave) << dave.error().text();
  EXPECT_EQ(*dave, (std::vector<Named>{{2, "Apollo Backend"}, {3, "Internal"}}));
  auto admin = QvClient::make(rm.url, rm.admin_key)->memberships();
  ASSERT_TRUE(admin) << admin.error().text();
  // An account that belongs to no project gets an empty list, not an error.
  EXPECT_TRUE(admin->empty());
}

TEST(RealProjects, members_details_and_the_refresh) {
  QV_REQUIRE_REDMINE(rm);
  auto bob = QvClient::make(rm.url, rm.bob_key);
  auto members = bob->project_members(1);
  ASSERT_TRUE(members) << members.error().text();
  EXPECT_EQ(*members, (std::vector<Named>{{5, "Alice Archer"}, {6, "Bob Baker"}, {7, "Carol Chen"}}));
  EXPECT_EQ(bob->project_members(3).error(), ApiError::Forbidden());

  auto meta = bob->project_including(1, "trackers,issue_categories");
  ASSERT_TRUE(meta) << meta.error().text();
  EXPECT_EQ(meta->identifier, "apollo");
  EXPECT_EQ(ids_of(meta->trackers), (std::vector<std::uint64_t>{1, 2, 3}));

  // The time is read once and used for both the refresh and the expected text, so slow requests
  // can't make the stamps differ. It is floored to whole seconds because the refresh writes them
  // that way.
  const auto now = dates::now();
  const std::string stamp = dates::format_utc(std::chrono::floor<std::chrono::seconds>(now));
  model::Lookups l;
  bob->refresh_members(l, {1, 2, 3}, now);
  // Bob may not read project 3, so it appears only among the failures and gets neither a member
  // list nor a list stamp.
  EXPECT_EQ(l.members, (std::map<model::Id, model::IdSet>{{1, {5, 6, 7}}, {2, {5, 6, 8}}}));
  EXPECT_EQ(l.members_at, (std::map<model::Id, std::string>{{1, stamp}, {2, stamp}}));
  EXPECT_EQ(l.members_failed_at, (std::map<model::Id, std::string>{{3, stamp}}));
}

}  // namespace
}  // namespace qv_core::qv_client
