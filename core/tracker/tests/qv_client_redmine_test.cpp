// The tracker client against the loopback Redmine: the signed-in user, paged
// lists over several pages, one issue with journals, the look-up tables, the
// issue update and its check, downloads, and the errors a real server gives.
#include <gtest/gtest.h>

#include <set>

#include "base/tests/test_support.hpp"
#include "tracker/qv_client.hpp"
#include "tracker/tests/paging_project.hpp"

namespace qv_core::qv_client {
namespace {

using Kind = ApiError::Kind;

// The ids keep the list's own order and any repeats, so comparing two results checks page order as
// well as membership.
std::vector<std::uint64_t> ids(const std::vector<model::Issue>& list) {
  std::vector<std::uint64_t> out;
  for (const auto& i : list) out.push_back(i.id);
  return out;
}

TEST(Redmine, current_user_of_a_key) {
  QV_REQUIRE_REDMINE(rm);
  auto bob = QvClient::make(rm.url, rm.bob_key);
  auto record = bob->current_user_record();
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_EQ(record->me, (model::Me{6, "bob", "Bob Baker"}));
  EXPECT_FALSE(record->mail);  // Redmine shows the mail only to admins
  EXPECT_FALSE(record->calendar);
  // Bob's record comes without a mail, and the flag is false for him; the admin's record further
  // down gives true.
  EXPECT_FALSE(bob->current_user_following_mail()->login_follows_mail);

  auto admin = QvClient::make(rm.url, rm.admin_key);
  auto me = admin->current_user_following_mail();
  ASSERT_TRUE(me);
  EXPECT_EQ(me->me.login, "admin");
  EXPECT_TRUE(me->login_follows_mail);
  // value() throws when the result holds an error, so a refused look-up fails the test here
  // instead of comparing an empty text.
  EXPECT_EQ(admin->user_mail(5).value(), "alice@example.net");
}

TEST(Redmine, wrong_key_is_rejected_and_missing_issue_not_found) {
  QV_REQUIRE_REDMINE(rm);
  auto wrong = QvClient::make(rm.url, std::string(40, '0'));
  EXPECT_EQ(wrong->current_user().error(), ApiError::ApiKeyRejected());
  EXPECT_EQ(wrong->issue_with_journals(11).error(), ApiError::ApiKeyRejected());
  auto bob = QvClient::make(rm.url, rm.bob_key);
  // Two refusals are kept apart for the same user: an id that does not exist gives NotFound, while
  // issue 11, which bob may not see, gives Forbidden.
  EXPECT_EQ(bob->issue_with_journals(999999).error(), ApiError::NotFound());
  EXPECT_EQ(bob->issue_with_journals(11).error(), ApiError::Forbidden());
  EXPECT_EQ(bob->get<json::Value>("nope.json").error(), ApiError::NotFound());
}

TEST(Redmine, lists_span_several_pages_in_page_order) {
  QV_REQUIRE_REDMINE(rm);
  auto admin = QvClient::make(rm.url, rm.admin_key);
  const std::uint64_t project = qv_test::paging_project(*admin);
  // An id of 0 means no project was set up; the test must stop, because the filter would otherwise
  // ask for project 0.
  ASSERT_NE(project, 0u);
  // The reference loop and the client use this same filter, so both see the same issues.
  // status_id=* brings in closed issues too, and sort=id fixes the order; without it a page
  // boundary could fall differently between requests.
  const std::string filter = fmt::format("author_id=me&project_id={}&status_id=*&sort=id", project);

  // the pages one after another, as the reference
  std::vector<std::uint64_t> expected;
  std::uint64_t total = 0;
  // Offsets run 0, 100, 200 and so on until a page reaches the total. With a total of 250 the loop
  // reads offsets 0, 100 and 200 and stops there, since 200 + 100 >= 250.
  for (std::uint64_t offset = 0;; offset += 100) {
    auto page = admin->get<json::Value>(fmt::format("issues.json?set_filter=1&{}&limit=100&offset={}", filter, offset));
    ASSERT_TRUE(page);
    total = (*page)["total_count"].get<std::uint64_t>();
    for (const auto& i : (*page)["issues"]) expected.push_back(i["id"].get<std::uint64_t>());
    if (offset + 100 >= total) break;
  }
  // Guards the comparisons below: they mean something only when the project has enough issues to
  // fill several pages, and the last one takes the first 200 ids out of expected.
  ASSERT_GE(total, qv_test::k_paging_issues);

  auto all = admin->list_issue_pages(filter, k_no_cap);
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(ids(*all), expected);
  EXPECT_TRUE(std::is_sorted(expected.begin(), expected.end()));
  // is_sorted accepts equal neighbours, so the set size is what shows that no issue turned up on
  // two pages.
  EXPECT_EQ(std::set<std::uint64_t>(expected.begin(), expected.end()).size(), expected.size());

  // The second argument counts pages, not issues: 1 gives the first 100 issues and 2 gives the
  // first 200.
  auto first = admin->list_issue_pages(filter, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 100u);
  auto two = admin->list_issue_pages(filter, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(ids(*two), std::vector<std::uint64_t>(expected.begin(), expected.begin() + 200));
}

TEST(Redmine, the_users_lists) {
  QV_REQUIRE_REDMINE(rm);
  auto carol = QvClient::make(rm.url, rm.carol_key);
  auto authored = carol->list_issue_pages("author_id=me&status_id=*", k_no_cap);
  ASSERT_TRUE(authored) << authored.error().text();
  const auto authored_ids = ids(*authored);
  std::set<std::uint64_t> got(authored_ids.begin(), authored_ids.end());
  // Checks that these issues are among the results without requiring them to be the whole list, so
  // further issues by carol don't break the test.
  for (std::uint64_t id : {1, 4, 5}) EXPECT_TRUE(got.contains(id)) << id;
  for (const auto& i : *authored) EXPECT_EQ(i.author.id, 7u);

  auto bob = QvClient::make(rm.url, rm.bob_key);
  auto watched = bob->list_issue_pages("watcher_id=me&status_id=*", k_no_cap);
  ASSERT_TRUE(watched);
  EXPECT_FALSE(watched->empty());
  // The range is 6 to 7 January 2025, and entries 1 and 4 have to be in it; others may be there
  // too.
  auto entries = bob->time_entries(dates::Date{date::year{2025} / 1 / 6}, dates::Date{date::year{2025} / 1 / 7});
  ASSERT_TRUE(entries) << entries.error().text();
  std::set<std::uint64_t> entry_ids;
  for (const auto& e : *entries) entry_ids.insert(e.id);
  EXPECT_TRUE(entry_ids.contains(1) && entry_ids.contains(4));
  auto subtasks = bob->subtasks(2);
  ASSERT_TRUE(subtasks);
  const auto children = ids(*subtasks);
  // Issue 3 is the child of issue 2; the journals test reads the same pair from the parent's side.
  EXPECT_NE(std::find(children.begin(), children.end(), 3u), children.end());
}

TEST(Redmine, one_issue_with_its_journals) {
  QV_REQUIRE_REDMINE(rm);
  // This client is made with a fourth argument of true, and its journals and description are
  // expected to carry a source next to the rendered HTML. Carol's client below comes from make and
  // has no source in its first journal.
  auto alice = QvClient::with_timeout(rm.url, rm.alice_key, k_total_timeout, true);
  auto issue = alice->issue_with_journals(1);
  ASSERT_TRUE(issue) << issue.error().text();
  // A lower bound, so later notes on the issue do no harm. It has to be an ASSERT because the
  // lines below index into the list.
  ASSERT_GE(issue->journals.size(), 5u);
  EXPECT_EQ(issue->journals[0].id, 2u);
  EXPECT_EQ(issue->journals[0].user.id, 6u);
  EXPECT_EQ(issue->journals[0].details[0].name, "status_id");
  EXPECT_EQ(issue->journals[2].id, 4u);  // the private note, visible to alice
  ASSERT_TRUE(issue->journals[1].source);
  EXPECT_EQ(*issue->journals[1].source, "Screenshot of the stale icon attached.");
  // The same note in its two forms: source holds the text as typed, notes the HTML rendered from
  // it.
  EXPECT_EQ(*issue->journals[1].notes, "<p>Screenshot of the stale icon attached.</p>\n");
  ASSERT_TRUE(issue->attachments);
  EXPECT_EQ(issue->attachments->at(0).filename, "tray-icon.png");
  ASSERT_EQ(issue->relations->size(), 1u);
  EXPECT_EQ(issue->relations->at(0).relation_type, "blocks");
  EXPECT_TRUE(issue->children->empty());
  ASSERT_TRUE(issue->description_source);

  auto carol = QvClient::make(rm.url, rm.carol_key);
  auto seen = carol->issue_with_journals(1);
  ASSERT_TRUE(seen);
  // Carol may not see the private note, so journal 4 must be missing from her answer altogether,
  // not just blank.
  for (const auto& j : seen->journals) EXPECT_NE(j.id, 4u);
  EXPECT_FALSE(seen->journals[0].source);

  auto parent = carol->issue_with_journals(2);
  ASSERT_TRUE(parent);
  ASSERT_EQ(parent->children->size(), 1u);
  EXPECT_EQ(parent->children->at(0).id, 3u);
}

TEST(Redmine, every_look_up_table) {
  QV_REQUIRE_REDMINE(rm);
  auto bob = QvClient::make(rm.url, rm.bob_key);
  auto l = bob->lookups({});
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_EQ(l->statuses, (model::IdNames{{1, "New"}, {2, "In Progress"}, {3, "Resolved"},
                                         {4, "Feedback"}, {5, "Closed"}, {6, "Rejected"}}));
  // 5 and 6 are Closed and Rejected from the table above; open_statuses below must give the other
  // four in the same order.
  EXPECT_EQ(l->closed_status_ids, (model::IdSet{5, 6}));
  EXPECT_EQ(l->resolved_status_id, 3u);
  EXPECT_EQ(l->initial_status_id, 1u);
  EXPECT_EQ(l->priorities,
            (model::IdNames{{1, "Low"}, {2, "Normal"}, {3, "High"}, {4, "Urgent"}, {5, "Immediate"}}));
  EXPECT_EQ(l->priority_order, (std::vector<model::Id>{1, 2, 3, 4, 5}));
  EXPECT_EQ(l->default_priority_id, 2u);
  // Keyed by tracker id: trackers 1, 2 and 3 all start in status 1, New.
  EXPECT_EQ(l->tracker_initial, (std::map<model::Id, model::Id>{{1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(l->time_activity_id, 9u);

  auto trackers = bob->trackers();
  ASSERT_TRUE(trackers);
  ASSERT_EQ(trackers->size(), 3u);
  EXPECT_EQ(trackers->at(0).name, "Bug");
  auto open = bob->open_statuses();
  ASSERT_TRUE(open);
  EXPECT_EQ(*open, (std::vector<model::Named>{{1, "New"}, {2, "In Progress"}, {3, "Resolved"}, {4, "Feedback"}}));
  EXPECT_EQ(bob->default_activity_id().value(), 9u);
  // plain Redmine has no holiday feed
  EXPECT_EQ(bob->holiday_days(dates::Date{date::year{2025} / 1 / 1}, dates::Date{date::year{2025} / 12 / 31},
                              date::locate_zone("UTC")[0])
                .error(),
            ApiError::NotFound());
}

TEST(Redmine, update_lands_its_comment_and_refusals_carry_the_server_text) {
  QV_REQUIRE_REDMINE(rm);
  auto bob = QvClient::make(rm.url, rm.bob_key);
  // Taken before the write, so the landed note cannot be older than the time handed to
  // note_landed.
  const auto before = dates::now();
  model::IssueChange change;
  // The clock count makes the note differ from run to run, so a note left by an earlier run cannot
  // pass for this one.
  change.notes = fmt::format("client check {}  landed", before.time_since_epoch().count());
  ASSERT_TRUE(bob->put_issue(9, change));
  auto landed = bob->note_landed(9, plain_note(*change.notes), before);
  ASSERT_TRUE(landed) << landed.error().text();
  EXPECT_TRUE(*landed);
  // Same issue and same start time but another text: a recent note alone is not enough, its text
  // has to match.
  EXPECT_FALSE(bob->note_landed(9, "never written " + *change.notes, before).value());

  model::IssueChange bad;
  // This day lies before the start date of issue 9, so Redmine refuses the change, and its own
  // sentence must reach the caller unaltered.
  bad.due_date = std::optional<dates::Date>(dates::Date{date::year{2020} / 1 / 1});
  EXPECT_EQ(bob->put_issue(9, bad).error(), ApiError::Refused("Due date must be greater than start date"));
}

TEST(Redmine, attachment_bytes_and_their_cap) {
  QV_REQUIRE_REDMINE(rm);
  auto bob = QvClient::make(rm.url, rm.bob_key);
  // The file has exactly 79 bytes, so a cap of 79 lets it through and the cap of 78 below does
  // not: the cap itself is still allowed.
  auto png = bob->get_bytes("attachments/download/2/tray-icon.png", 79);
  ASSERT_TRUE(png) << png.error().text();
  EXPECT_EQ(png->size(), 79u);
  // A PNG file starts with one non-ASCII byte followed by the letters PNG, hence the offset of 1.
  EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_EQ(bob->get_bytes("attachments/download/2/tray-icon.png", 78).error(), ApiError::TooLarge());
}

}  // namespace
}  // namespace qv_core::qv_client
