// The tracker client's reads against canned answers: flavour adoption, one
// issue, sub-tasks, the newest tickets, the search, activities, statuses and
// the holiday feed.
#include <gtest/gtest.h>

#include "tracker/qv_client.hpp"
#include "tracker/tests/canned_server.hpp"

namespace qv_core::qv_client {
namespace {

using Kind = ApiError::Kind;

// Canned replies, each tied to an exact request target, are fed to a QvClient, and the parsed
// results and the recorded requests are checked. A wrong path or query finds no reply and shows up
// as NotFound, and some tests use this on purpose for tickets that are gone. Giving a target a new
// answer replaces the old one, so one client can meet several situations in turn. Clients built
// with make() follow the vendor flavour, while with_timeout() with a final true gives plain
// Redmine.
json::Value issue_json(std::uint64_t id, json::Value extra = json::Value::object()) {
  json::Value named = {{"id", 1}, {"name", "x"}};
  json::Value v = {{"id", id},          {"project", named},     {"tracker", named},
                   {"status", named},   {"priority", named},    {"author", named},
                   {"subject", "s"},    {"created_on", "2025-01-06T09:00:00Z"},
                   {"updated_on", "2025-01-06T09:00:00Z"}};
  // Extra fields are copied last, so they can replace a default such as created_on as well as add
  // a new key.
  for (auto it = extra.begin(); it != extra.end(); ++it) v[it.key()] = it.value();
  return v;
}

std::string wrap(const json::Value& issue) { return json::Value{{"issue", issue}}.dump(); }

// The total is passed apart from the rows, so a page can claim more issues than it carries, such
// as 120 in all with 100 on this page.
std::string page(const std::vector<json::Value>& issues, std::uint64_t total) {
  json::Value list = json::Value::array();
  for (const auto& i : issues) list.push_back(i);
  return json::Value{{"issues", list}, {"total_count", total}}.dump();
}

std::vector<std::uint64_t> ids(const std::vector<model::Issue>& list) {
  std::vector<std::uint64_t> out;
  for (const auto& i : list) out.push_back(i.id);
  return out;
}

// Both source fields start with old text, so a test can tell whether adopt overwrote or cleared
// them. The second journal has no notes at all, to show that nothing is made up for it.
model::Issue journaled_issue() {
  model::Issue i;
  i.id = 1;
  i.description = "**bold** text";
  i.description_source = "old source";
  model::Journal with_notes;
  with_notes.notes = "**x**";
  with_notes.source = "stale";
  model::Journal without;
  i.journals = {with_notes, without};
  return i;
}

TEST(Adopt, plain_redmine_keeps_markdown_as_source_and_shows_html) {
  auto client = QvClient::with_timeout("http://h", "k", k_total_timeout, true);
  model::Issue i = client->adopt(journaled_issue());
  // The received Markdown moves into the source and replaces "old source", while the description
  // becomes the HTML made from it.
  EXPECT_EQ(i.description_source, "**bold** text");
  ASSERT_TRUE(i.description);
  // Only the fragment is looked for, so the test does not depend on the markup the renderer puts
  // around it.
  EXPECT_NE(i.description->find("<strong>bold</strong>"), std::string::npos) << *i.description;
  EXPECT_EQ(i.journals[0].source, "**x**");
  EXPECT_NE(i.journals[0].notes->find("<strong>x</strong>"), std::string::npos);
  // Notes that were never set stay unset and do not become empty text. The bare issue below checks
  // the same for the description.
  EXPECT_FALSE(i.journals[1].notes);
  EXPECT_FALSE(i.journals[1].source);

  model::Issue bare;
  bare = client->adopt(bare);
  EXPECT_FALSE(bare.description);
  EXPECT_FALSE(bare.description_source);
}

TEST(Adopt, vendor_keeps_html_and_clears_sources) {
  auto client = QvClient::make("http://h", "k");
  model::Issue i = client->adopt(journaled_issue());
  // Here the text counts as HTML already, so the asterisks stay as they are. The source is cleared
  // because there is no Markdown to edit.
  EXPECT_EQ(i.description, "**bold** text");
  EXPECT_FALSE(i.description_source);
  EXPECT_EQ(i.journals[0].notes, "**x**");
  EXPECT_FALSE(i.journals[0].source);
}

TEST(PlainNote, collapses_white_space_and_drops_markup) {
  // Tags vanish and each run of spaces, tabs, line breaks or no-break spaces, as a character or as
  // &nbsp;, becomes one space, with none left at either end. Other entities are not decoded, so
  // &amp; stays as written.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p>Fixed  in\n build <b>1.0.3</b></p>\n<p>please\tverify</p>", "Fixed in build 1.0.3 please verify"},
      {"a&nbsp;b\u00a0c  d", "a b c d"},
      {"  \n ", ""},
      {"", ""},
      {"x &amp; y", "x &amp; y"},
  };
  for (const auto& [html, plain] : cases) EXPECT_EQ(plain_note(html), plain) << html;
}

TEST(FormEncode, encodes_like_an_html_form) {
  // A space becomes a plus and the characters * - . _ stay. The tilde is encoded, unlike in
  // ordinary URL escaping, and ż becomes two escapes because its UTF-8 form has two bytes.
  EXPECT_EQ(form_encode("a b*-._~/ż"), "a+b*-._%7E%2F%C5%BC");
  // Encoding = and & keeps a value from being read as further parameters.
  EXPECT_EQ(form_encode("key=1&x"), "key%3D1%26x");
}

TEST(IssueWithJournals, always_has_relations_and_children_sorted_by_id) {
  qv_test::CannedServer server;
  const std::string target = "/issues/5.json?include=journals,attachments,relations,children";
  server.answer(target, wrap(issue_json(5)));
  auto client = QvClient::make(server.url(), "k");
  auto bare = client->issue_with_journals(5);
  ASSERT_TRUE(bare) << bare.error().text();
  // The reply names neither list, yet both come back present and empty, so callers may dereference
  // them after a successful call.
  EXPECT_EQ(bare->relations, std::vector<model::Relation>{});
  EXPECT_EQ(bare->children, std::vector<model::Child>{});

  json::Value children = json::Value::array();
  // The ids are given out of order as 9, 3, 5 and must come back as 3, 5, 9.
  for (int id : {9, 3, 5}) children.push_back({{"id", id}, {"subject", "c" + std::to_string(id)}});
  server.answer(target, wrap(issue_json(5, {{"children", children}})));
  auto r = client->issue_with_journals(5);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->children->size(), 3u);
  EXPECT_EQ((*r->children)[0], (model::Child{3, "c3"}));
  EXPECT_EQ((*r->children)[1].id, 5u);
  EXPECT_EQ((*r->children)[2].id, 9u);

  server.answer(target, "", 403);
  EXPECT_EQ(client->issue_with_journals(5).error(), ApiError::Forbidden());
  // Issue 6 has no canned answer, which the client sees as not found.
  EXPECT_EQ(client->issue_with_journals(6).error(), ApiError::NotFound());
  // An issue with only its id lacks required fields, and that fails the read instead of giving a
  // half-filled issue.
  server.answer(target, R"({"issue": {"id": 5}})");
  EXPECT_EQ(client->issue_with_journals(5).error().kind, Kind::Unexpected);
}

TEST(ListIssuePages, adopts_every_issue) {
  qv_test::CannedServer server;
  server.answer("/issues.json?set_filter=1&assigned_to_id=me&limit=100&offset=0",
                page({issue_json(1, {{"description", "*a*"}, {"description_source", "s"}})}, 1));
  auto vendor = QvClient::make(server.url(), "k")->list_issue_pages("assigned_to_id=me", k_no_cap);
  ASSERT_TRUE(vendor);
  EXPECT_EQ((*vendor)[0].description, "*a*");
  EXPECT_FALSE((*vendor)[0].description_source);
  // A cap of 1 still asks for limit=100, so the same canned target serves both this call and the
  // uncapped one above.
  auto plain =
      QvClient::with_timeout(server.url(), "k", k_total_timeout, true)->list_issue_pages("assigned_to_id=me", 1);
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)[0].description_source, "*a*");
  // A page with a count but no issues key is an error, not an empty listing.
  server.answer("/issues.json?set_filter=1&x=1&limit=100&offset=0", R"({"total_count": 1})");
  EXPECT_EQ(QvClient::make(server.url(), "k")->list_issue_pages("x=1", 1).error().kind, Kind::Unexpected);
}

TEST(Subtasks, completes_the_listing_with_missing_children) {
  // status_id=* asks for every status, so closed sub-tasks are listed as well.
  const std::string list0 = "/issues.json?set_filter=1&parent_id=2&status_id=*&limit=100&offset=0";
  const std::string list1 = "/issues.json?set_filter=1&parent_id=2&status_id=*&limit=100&offset=100";
  const std::string parent = "/issues/2.json?include=children";
  auto children_of = [](std::vector<int> idset) {
    json::Value c = json::Value::array();
    for (int id : idset) c.push_back({{"id", id}, {"subject", "c"}});
    return c;
  };
  // The end is excluded: listed(100, 130, ...) gives 30 issues. with_parent decides whether each
  // row names ticket 2 as its parent, which is how the client can tell that the server applied the
  // parent filter.
  auto listed = [](int from, int to, bool with_parent) {
    std::vector<json::Value> out;
    for (int id = from; id < to; ++id)
      out.push_back(issue_json(id, with_parent ? json::Value{{"parent", {{"id", 2}}}} : json::Value::object()));
    return out;
  };
  {
    // 30 listed, the parent names 32: the two missing are fetched, one is gone
    qv_test::CannedServer server;
    server.answer(list0, page(listed(100, 130, true), 30));
    std::vector<int> all;
    for (int id = 100; id < 130; ++id) all.push_back(id);
    all.push_back(7);
    all.push_back(8);
    server.answer(parent, wrap(issue_json(2, {{"children", children_of(all)}})));
    server.answer("/issues/7.json", wrap(issue_json(7)));
    auto r = QvClient::make(server.url(), "k")->subtasks(2);
    ASSERT_TRUE(r) << r.error().text();
    // The 30 listed plus ticket 7 make 31. Ticket 8 has no canned answer, so it counts as gone and
    // is left out without failing the call.
    EXPECT_EQ(r->size(), 31u);
    EXPECT_EQ(r->back().id, 7u);
    // Ticket 8 must really have been asked for. The size alone would not show whether it was
    // fetched or overlooked.
    const auto t = server.targets();
    EXPECT_EQ(std::count(t.begin(), t.end(), "GET /issues/8.json"), 1);
  }
  {
    // exactly 100, all with the parent: listed again without a cap
    qv_test::CannedServer server;
    // A full page of 100 may mean that more follow, so the listing is run again from offset 0
    // without a cap. That is why the first target is counted twice, and 100 + 20 rows give 120.
    server.answer(list0, page(listed(100, 200, true), 120));
    server.answer(list1, page(listed(200, 220, true), 120));
    server.answer(parent, wrap(issue_json(2)));
    auto r = QvClient::make(server.url(), "k")->subtasks(2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 120u);
    const auto t = server.targets();
    EXPECT_EQ(std::count(t.begin(), t.end(), "GET " + list0), 2);
  }
  {
    // the server ignores the filter: no second listing, children appended
    qv_test::CannedServer server;
    // None of the rows names the parent, so the total of 500 says nothing about sub-tasks and must
    // not be followed.
    server.answer(list0, page(listed(100, 200, false), 500));
    server.answer(parent, wrap(issue_json(2, {{"children", children_of({5, 150})}})));
    server.answer("/issues/5.json", wrap(issue_json(5)));
    auto r = QvClient::make(server.url(), "k")->subtasks(2);
    ASSERT_TRUE(r);
    // Child 150 is already among the listed 100 to 199, so only 5 is fetched and appended: 100 +
    // 1.
    EXPECT_EQ(r->size(), 101u);
    EXPECT_EQ(r->back().id, 5u);
    const auto t = server.targets();
    EXPECT_EQ(std::count(t.begin(), t.end(), "GET " + list0), 1);
  }
  {
    qv_test::CannedServer server;  // the parent itself is gone
    // The listing itself succeeds with no rows, so the error can only come from the request for
    // the parent.
    server.answer(list0, page({}, 0));
    auto r = QvClient::make(server.url(), "k")->subtasks(2);
    EXPECT_EQ(r.error(), ApiError::NotFound());
  }
  {
    qv_test::CannedServer server;  // a child failing otherwise fails the call
    server.answer(list0, page({}, 0));
    server.answer(parent, wrap(issue_json(2, {{"children", children_of({5})}})));
    // Only a missing child is skipped. A server error fails the whole call, so the caller never
    // takes a short list for a complete one.
    server.answer("/issues/5.json", "", 500);
    EXPECT_EQ(QvClient::make(server.url(), "k")->subtasks(2).error(), ApiError::ServerStatus(500));
  }
}

TEST(CreatedByMeSince, keeps_tickets_created_at_or_after_the_instant) {
  qv_test::CannedServer server;
  // Times are compared as instants and not as text: 10:00:01+01:00 is 09:00:01Z and is kept. A
  // ticket at exactly 09:00:00Z is kept, one a second earlier is not, and an empty creation time
  // is left out without an error.
  server.answer("/issues.json?set_filter=1&author_id=7&status_id=*&sort=created_on:desc&limit=25",
                page({issue_json(3, {{"created_on", "2025-01-06T10:00:01+01:00"}}),
                      issue_json(2, {{"created_on", "2025-01-06T09:00:00Z"}}),
                      issue_json(4, {{"created_on", ""}}),
                      issue_json(1, {{"created_on", "2025-01-06T08:59:59Z"}})},
                     4));
  const auto since = dates::parse_rfc3339("2025-01-06T09:00:00Z")->instant;
  auto r = QvClient::make(server.url(), "k")->created_by_me_since(7, since);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(ids(*r), (std::vector<std::uint64_t>{3, 2}));
}

TEST(SearchedIssues, lists_the_issue_hits_in_hit_order) {
  qv_test::CannedServer server;
  const std::string search = "/search.json?q=tray+icon&issues=1&titles_only=1&all_words=1&limit=50";
  // The news hit is dropped, but the repeated 7 is not, so the follow-up request asks for
  // issue_id=7,3,7.
  server.answer(search, R"({"results": [{"id": 7, "type": "issue"}, {"id": 4, "type": "news"},
                                         {"id": 3, "type": "issue"}, {"id": 7, "type": "issue"}]})");
  server.answer("/issues.json?set_filter=1&issue_id=7,3,7&status_id=*&limit=100&offset=0",
                page({issue_json(9), issue_json(3), issue_json(7)}, 3));
  auto client = QvClient::make(server.url(), "k");
  auto r = client->searched_issues("tray icon");
  ASSERT_TRUE(r) << r.error().text();
  // Issues are put in the order of the hits, 7 before 3, although the server listed 3 first.
  // Ticket 9 was not a hit and goes to the front.
  EXPECT_EQ(ids(*r), (std::vector<std::uint64_t>{9, 7, 3}));

  // Forgets the earlier requests as well, which the count of one at the end relies on.
  server.clear();
  // The type is matched exactly, so "Issue" is no hit. With no hits left the client must not send
  // the listing request, where an empty id list would be of no use.
  server.answer(search, R"({"results": [{"id": 4, "type": "Issue"}]})");
  auto none = client->searched_issues("tray icon");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(server.targets().size(), 1u);
}

TEST(DefaultActivity, prefers_default_then_active_and_keeps_what_it_found) {
  struct Case {
    std::string list;
    std::optional<std::uint64_t> id;
  };
  // A default activity wins even when it is inactive, as with 8 in the third case. Without a
  // default the first active one is taken, and a missing active field counts as active, so 9 is
  // chosen. If neither exists the result is a successful empty value.
  const std::vector<Case> cases = {
      {R"([{"id": 8, "active": false}, {"id": 9}, {"id": 10, "is_default": true}])", 10},
      {R"([{"id": 8, "active": false}, {"id": 9}])", 9},
      {R"([{"id": 8, "active": false, "is_default": true}, {"id": 9}])", 8},
      {R"([{"id": 8, "active": false}])", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh client for each case is needed because the client remembers the id it found.
    qv_test::CannedServer server;
    server.answer("/enumerations/time_entry_activities.json", R"({"time_entry_activities": )" + c.list + "}");
    auto client = QvClient::make(server.url(), "k");
    auto first = client->default_activity_id();
    ASSERT_TRUE(first) << c.list;
    EXPECT_EQ(*first, c.id) << c.list;
    auto again = client->default_activity_id();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, c.id);
    // a found id is kept; none is asked again
    EXPECT_EQ(server.targets().size(), c.id ? 1u : 2u) << c.list;
  }
  qv_test::CannedServer server;
  // An activity without an id fails the read. The failure is not remembered: the next call asks
  // again and meets the 401.
  server.answer("/enumerations/time_entry_activities.json", R"({"time_entry_activities": [{"name": "x"}]})");
  auto client = QvClient::make(server.url(), "k");
  EXPECT_EQ(client->default_activity_id().error().kind, Kind::Unexpected);
  server.answer("/enumerations/time_entry_activities.json", "", 401);
  EXPECT_EQ(client->default_activity_id().error(), ApiError::ApiKeyRejected());
}

TEST(OpenStatuses, leaves_out_closed_ones_in_server_order) {
  qv_test::CannedServer server;
  // A status without is_closed counts as open, so New stays in the list.
  server.answer("/issue_statuses.json", R"({"issue_statuses": [{"id": 5, "name": "Closed", "is_closed": true},
      {"id": 1, "name": "New"}, {"id": 2, "name": "In Progress", "is_closed": false}]})");
  auto r = QvClient::make(server.url(), "k")->open_statuses();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<model::Named>{{1, "New"}, {2, "In Progress"}}));
}

TEST(HolidayDays, reads_the_feed_events) {
  const auto& warsaw = *date::locate_zone("Europe/Warsaw");
  struct Case {
    std::string name;
    std::string events;
    std::vector<std::string> days;
  };
  // The end day is excluded, so the 24th to the 27th gives three days. An event counts as all-day
  // unless allDay is false, in which case only its start day is taken. An end that is not after
  // the start, or is not text, also leaves the start day alone. Events without a usable start are
  // skipped. An instant is turned into a day in the given zone: 23:30Z is 00:30 on the 25th in
  // Warsaw. Days named twice are returned twice.
  const std::vector<Case> cases = {
      {"three days", R"([{"start": "2024-12-24", "end": "2024-12-27"}])", {"2024-12-24", "2024-12-25", "2024-12-26"}},
      {"timed", R"([{"start": "2024-12-24", "end": "2024-12-27", "allDay": false}])", {"2024-12-24"}},
      {"all day true", R"([{"start": "2024-12-24", "end": "2024-12-27", "allDay": true}])",
       {"2024-12-24", "2024-12-25", "2024-12-26"}},
      {"all day null", R"([{"start": "2024-12-24", "end": "2024-12-27", "allDay": null}])",
       {"2024-12-24", "2024-12-25", "2024-12-26"}},
      {"end before start", R"([{"start": "2024-12-24", "end": "2024-12-24"}, {"start": "2024-12-25", "end": 3}])",
       {"2024-12-24", "2024-12-25"}},
      {"no start", R"([{"end": "2024-12-24"}, {"start": "24.12.2024"}, 5, {"start": null}])", {}},
      {"instant in the zone", R"([{"start": "2024-12-24T10:00:00+01:00"}, {"start": "2024-12-24T23:30:00Z"}])",
       {"2024-12-24", "2024-12-25"}},
      {"date and time without offset", R"([{"start": "2024-12-24T10:00:00"}])", {"2024-12-24"}},
      {"overlap kept", R"([{"start": "2024-12-24"}, {"start": "2024-12-24"}])", {"2024-12-24", "2024-12-24"}},
      {"not an array", R"({"events": []})", {}},
      {"null", "null", {}},
  };
  // The two numbers are midnight UTC at the start of 2023-08-19 and of 2025-10-27, the first and
  // last days below. The Warsaw zone does not shift them; it matters only when reading the events.
  const std::string target =
      "/easy_calendar/feed.json?start=1692403200&end=1761523200&enabled_calendars[]=easy_holiday_calendar";
  qv_test::CannedServer server;
  auto client = QvClient::make(server.url(), "k");
  const dates::Date first{date::year{2023} / 8 / 19}, last{date::year{2025} / 10 / 27};
  for (const auto& c : cases) {
    server.answer(target, c.events);
    auto r = client->holiday_days(first, last, warsaw);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    std::vector<std::string> got;
    for (auto d : *r) got.push_back(dates::format_date(d));
    EXPECT_EQ(got, c.days) << c.name;
  }
  // This event spans 1096 days, but one event gives at most 366, so a wrong end date can't flood
  // the result.
  server.answer(target, R"([{"start": "2024-01-01", "end": "2027-01-01"}])");
  EXPECT_EQ(client->holiday_days(first, last, warsaw)->size(), 366u);
  // A body that is not JSON is an error, whereas valid JSON of another shape, such as the object
  // and the null above, means no holidays.
  server.answer(target, "<html>");
  EXPECT_EQ(client->holiday_days(first, last, warsaw).error().kind, Kind::Unexpected);
}

}  // namespace
}  // namespace qv_core::qv_client
