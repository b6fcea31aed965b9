/*
 * Checks how newly relevant tickets become desktop notices: how they are grouped and worded, when
 * they are held back or released, and when a daily limit is suggested. Small builders make the
 * notices, a matching store and the pacing inputs around one fixed moment, so hours pass by adding
 * to a time value and no test waits. The pacing tests hand a `Held` to `paced`, which changes it
 * in place; where a test calls it several times, the order matters, because each call is judged by
 * the list, start time and count the previous one left. Grouping, relevance, the limit and the act
 * test are also checked directly, without that state.
 */
#include "loops/notify.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loops/tests/recording_notifier.hpp"
#include "tracker/instance.hpp"

namespace notify = qv_tray_lib::notify;
using namespace std::chrono_literals;
using notify::Notice;
using qv_core::classify::ReasonKind;
using qv_tray_lib::app::Held;
using qv_tray_lib::poll::Newly;
using qv_tray_lib::store::StoreData;

namespace {

const qv_core::dates::Nanos k_now{std::chrono::seconds(1772442000)};  // 2026-03-02T09:00:00Z
// The local day is given by hand and not derived from `k_now`, so the results do not depend on the
// time zone of the machine.
const qv_core::dates::Date k_today{date::year(2026), date::month(3), date::day(2)};

// An empty subject becomes "Subject 7" for ticket 7. The person and the status are the same in
// every notice, and the expected texts such as "Ann Lee commented" and "Nowy status: In review"
// rely on them.
Newly newly(std::uint64_t id, ReasonKind kind, std::string subject = "") {
  return {id, subject.empty() ? "Subject " + std::to_string(id) : subject, kind, "Ann Lee", "In review"};
}

std::vector<Newly> ids_of(std::initializer_list<std::uint64_t> ids, ReasonKind kind = ReasonKind::commented) {
  std::vector<Newly> out;
  for (auto id : ids) out.push_back(newly(id, kind));
  return out;
}

// A store where `needs` need the user; each stored ticket has journals up to
// 10, and `noted` ones are noted up to 10.
StoreData store_with(std::initializer_list<std::uint64_t> needs, std::initializer_list<std::uint64_t> noted = {}) {
  StoreData s;
  for (auto id : needs) {
    s.needs_you.insert(id);
    qv_tray_lib::store::IssueRecord r;
    r.issue.id = id;
    r.issue.journals.push_back({});
    // Noting a ticket below sets its accepted journal to this same 10, so nothing newer than the
    // noted entry is left and the ticket no longer matters.
    r.issue.journals.back().id = 10;
    s.issues[id] = r;
  }
  // `operator[]` creates a missing record, so an id that is only in `noted` would get a ticket
  // without journals and stay out of `needs_you`. List it in `needs` as well.
  for (auto id : noted) s.issues[id].accepted_journal_id = 10;
  return s;
}

std::vector<std::string> titles(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back(n.title);
  return out;
}

std::vector<std::uint64_t> held_ids(const Held& h) {
  std::vector<std::uint64_t> out;
  for (const auto& n : h.list) out.push_back(n.issue_id);
  return out;
}

// `today` stays `k_today` however far `now` is moved, so a test that crosses midnight has to set
// the day itself. The default cap of 6 is the count the daily cap test starts from.
notify::PaceInputs at(qv_core::dates::Nanos now, bool away = false, bool acted = false, std::uint32_t cap = 6) {
  return {cap, now, k_today, away, acted};
}

// ---- grouping ---------------------------------------------------------------------

TEST(Notify, one_notice_or_up_to_three_on_time_are_told_one_by_one_else_as_a_digest) {
  struct Case {
    std::size_t n;
    bool late;
    std::size_t notices;
  };
  // Lateness matters only from two notices up: one stays a single notice even when late, two or
  // three on time stay separate but become one digest when late, and four are a digest either way.
  for (const Case c : {Case{0, false, 0}, Case{1, true, 1}, Case{2, false, 2}, Case{3, false, 3}, Case{2, true, 1},
                       Case{3, true, 1}, Case{4, false, 1}, Case{7, true, 1}}) {
    std::vector<Newly> round;
    for (std::size_t i = 0; i < c.n; ++i) round.push_back(newly(40 + i, ReasonKind::commented));
    EXPECT_EQ(notify::plan(round, c.late, false).size(), c.notices) << c.n << " late " << c.late;
  }
}

TEST(Notify, a_single_notice_names_the_ticket_with_its_tag_last_and_the_reason) {
  const auto out = notify::plan(std::vector{newly(42, ReasonKind::commented, "[OPS] Disk full")}, false, false);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Notice{Notice::About::ticket, 42, "Disk full [OPS]", "Ann Lee commented"}));
  const auto pl = notify::plan(std::vector{newly(42, ReasonKind::entered_status)}, false, true);
  EXPECT_EQ(pl[0].body, "Nowy status: In review");
}

TEST(Notify, a_digest_names_three_tickets_and_counts_the_rest_in_english_and_polish) {
  std::vector<Newly> five{newly(42, ReasonKind::commented, "[OPS] Disk full"), newly(43, ReasonKind::resolved),
                          newly(44, ReasonKind::needs_reaction), newly(45, ReasonKind::commented),
                          newly(46, ReasonKind::commented)};
  // Five on time is over the limit of three single notices, so a digest comes out; it lists three
  // tickets and counts 5 - 3 = 2 more.
  const auto en = notify::plan(five, false, false);
  ASSERT_EQ(en.size(), 1u);
  EXPECT_EQ(en[0].about, Notice::About::tickets);
  EXPECT_EQ(en[0].title, "Your move: 5 tickets");
  EXPECT_EQ(en[0].body, "#42 Disk full [OPS]\n#43 Subject 43\n#44 Subject 44\nand 2 more");
  const auto pl = notify::plan(five, false, true);
  EXPECT_EQ(pl[0].title, "Twój ruch: 5 zgłoszeń");
  EXPECT_EQ(pl[0].body, "#42 Disk full [OPS]\n#43 Subject 43\n#44 Subject 44\ni jeszcze 2");
  // two late notices: two lines and no "and" line
  const auto two = notify::plan(std::span(five).first(2), true, false);
  EXPECT_EQ(two[0].body, "#42 Disk full [OPS]\n#43 Subject 43");
}

TEST(Notify, polish_digest_titles_take_the_plural_form_of_their_count) {
  struct Case {
    std::size_t n;
    const char* title;
  };
  // Counts ending in 2, 3 or 4 take "zgłoszenia", except those ending in 12, 13 or 14. So 22 goes
  // with 2, while 112 goes with 12 and takes "zgłoszeń".
  for (const Case c : {Case{2, "Twój ruch: 2 zgłoszenia"}, Case{3, "Twój ruch: 3 zgłoszenia"},
                       Case{4, "Twój ruch: 4 zgłoszenia"}, Case{22, "Twój ruch: 22 zgłoszenia"},
                       Case{5, "Twój ruch: 5 zgłoszeń"}, Case{12, "Twój ruch: 12 zgłoszeń"},
                       Case{13, "Twój ruch: 13 zgłoszeń"}, Case{14, "Twój ruch: 14 zgłoszeń"},
                       Case{25, "Twój ruch: 25 zgłoszeń"}, Case{112, "Twój ruch: 112 zgłoszeń"}}) {
    std::vector<Newly> round;
    for (std::size_t i = 0; i < c.n; ++i) round.push_back(newly(i + 1, ReasonKind::commented));
    // Passed as late so that the counts 2 and 3 give a digest title too.
    EXPECT_EQ(notify::plan(round, true, true).at(0).title, c.title);
  }
}

// ---- pacing -----------------------------------------------------------------------

TEST(Notify, an_assigned_notice_is_told_at_once_even_while_away_and_uses_no_release) {
  Held held;
  const auto store = store_with({7});
  const auto out = notify::paced(held, std::vector{newly(7, ReasonKind::assigned)}, at(k_now, true), false, false, store);
  EXPECT_EQ(titles(out), (std::vector<std::string>{"Subject 7"}));
  // Comparing the whole state shows that the urgent notice left no trace: nothing held, no start
  // time, no day and no count.
  EXPECT_EQ(held, Held{});
}

TEST(Notify, a_commented_notice_is_held_until_it_has_waited_1800_seconds) {
  Held held;
  const auto store = store_with({7});
  EXPECT_TRUE(notify::paced(held, ids_of({7}), at(k_now), false, false, store).empty());
  EXPECT_EQ(held_ids(held), (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(held.since, k_now);
  // One second short of the wait keeps the notice held; the next call, at exactly 1800 seconds,
  // releases it, so the limit is inclusive.
  EXPECT_TRUE(notify::paced(held, {}, at(k_now + 1799s), false, false, store).empty());
  EXPECT_EQ(held.since, k_now) << "measured from the first held notice";
  const auto out = notify::paced(held, {}, at(k_now + 1800s), false, false, store);
  // released alone: a kept held notice makes the plan late, but one notice stays one
  EXPECT_EQ(titles(out), (std::vector<std::string>{"Subject 7"}));
  EXPECT_TRUE(held.list.empty());
  EXPECT_EQ(held.since, std::nullopt);
  EXPECT_EQ(held.day, k_today);
  EXPECT_EQ(held.count, 1u);
}

TEST(Notify, nothing_is_released_while_away_even_after_an_act_or_the_wait) {
  Held held;
  const auto store = store_with({7});
  notify::paced(held, ids_of({7}), at(k_now), false, false, store);
  // Two hours is past the 1800 second wait and the act flag is set too, so being away is the only
  // thing that holds the notice back.
  EXPECT_TRUE(notify::paced(held, {}, at(k_now + 2h, true, true), false, false, store).empty());
  EXPECT_EQ(held_ids(held), (std::vector<std::uint64_t>{7}));
}

TEST(Notify, an_act_releases_held_notices_early_and_groups_them_as_late) {
  Held held;
  const auto store = store_with({7, 8, 9});
  notify::paced(held, ids_of({7, 8}), at(k_now), false, false, store);
  // After 60 seconds only the act can cause the release. Three notices on time would be told one
  // by one, so the single digest shows that released ones are planned as late although the round
  // itself is not.
  const auto out = notify::paced(held, ids_of({9}), at(k_now + 60s, false, true), false, false, store);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].title, "Your move: 3 tickets");
  EXPECT_EQ(out[0].body, "#7 Subject 7\n#8 Subject 8\n#9 Subject 9");
  // The count goes up by one for each release, not for each ticket in it.
  EXPECT_EQ(held.count, 1u);
}

TEST(Notify, coming_back_with_only_urgent_notices_shows_them_and_uses_no_release) {
  Held held;
  const auto store = store_with({7});
  // The act flag asks for a release, but nothing is held and the only new notice is urgent, so the
  // daily count must not be used up.
  const auto out =
      notify::paced(held, std::vector{newly(7, ReasonKind::mentioned)}, at(k_now, false, true), false, false, store);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(held.count, 0u);
  EXPECT_EQ(held.day, std::nullopt);
}

TEST(Notify, at_the_daily_cap_a_release_drops_what_was_held_and_tells_only_urgent_notices) {
  // The fields are the held list, the day of the last release, the count for that day and the time
  // of the first held notice, then two flags. A count of 6 meets the default cap, and two hours of
  // waiting makes a release due.
  Held held{ids_of({7}), k_today, 6, k_now - 2h, false, false};
  const auto store = store_with({7, 8, 9});
  std::vector<Newly> round{newly(8, ReasonKind::assigned), newly(9, ReasonKind::commented)};
  const auto out = notify::paced(held, round, at(k_now), false, false, store);
  // Ticket 9 is only commented, so it is dropped together with the held 7 and not kept for the
  // next day.
  EXPECT_EQ(titles(out), (std::vector<std::string>{"Subject 8"}));
  EXPECT_TRUE(held.list.empty());
  EXPECT_EQ(held.count, 6u);
  EXPECT_EQ(held.since, std::nullopt);
  // the next local day starts from 0 without a reset
  Held next{ids_of({7}), k_today, 6, k_now - 2h, false, false};
  // Both the time and the day are moved. The stored count of 6 belongs to `k_today`, so it no
  // longer applies, and the release leaves a count of 1 under the new day.
  auto tomorrow = at(k_now + 24h);
  tomorrow.today = qv_core::dates::Date{date::sys_days(k_today) + date::days(1)};
  EXPECT_EQ(notify::paced(next, {}, tomorrow, false, false, store).size(), 1u);
  EXPECT_EQ(next.count, 1u);
  EXPECT_EQ(next.day, tomorrow.today);
}

TEST(Notify, a_lower_cap_from_the_limit_stops_releases_sooner) {
  Held held{ids_of({7}), k_today, 2, k_now - 2h, false, false};
  const auto store = store_with({7});
  // Two releases already made meet the cap of 2; under the default of 6 this notice, two hours
  // old, would have been shown.
  EXPECT_TRUE(notify::paced(held, {}, at(k_now, false, false, 2), false, false, store).empty());
  EXPECT_TRUE(held.list.empty());
}

TEST(Notify, a_newer_notice_replaces_the_held_one_of_its_ticket_and_an_urgent_one_removes_it) {
  Held held;
  const auto store = store_with({7, 8});
  notify::paced(held, ids_of({7, 8}), at(k_now), false, false, store);
  auto newer = newly(7, ReasonKind::resolved);
  notify::paced(held, std::vector{newer}, at(k_now + 60s), false, false, store);
  // The newer notice goes to the end instead of taking the old one's place, so the order becomes
  // 8, 7.
  ASSERT_EQ(held_ids(held), (std::vector<std::uint64_t>{8, 7}));
  EXPECT_EQ(held.list.back().kind, ReasonKind::resolved);
  const auto out =
      notify::paced(held, std::vector{newly(7, ReasonKind::mentioned)}, at(k_now + 120s), false, false, store);
  // The one notice shown is the urgent one itself; 120 seconds is too early for a release, so 8
  // stays held.
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(held_ids(held), (std::vector<std::uint64_t>{8}));
  EXPECT_EQ(held.since, k_now) << "still the first held notice's time";
}

TEST(Notify, a_release_drops_held_notices_that_no_longer_matter) {
  Held held{ids_of({7, 8, 9}), std::nullopt, 0, k_now - 1h, false, false};
  // 7 no longer needs the user, 8 is noted, 9 still matters
  const auto store = store_with({8, 9}, {8});
  const auto out = notify::paced(held, {}, at(k_now), false, false, store);
  EXPECT_EQ(titles(out), (std::vector<std::string>{"Subject 9"}));
  EXPECT_EQ(held.count, 1u);
  // nothing that matters is left and the round is empty: no release is counted
  Held stale{ids_of({7}), std::nullopt, 0, k_now - 1h, false, false};
  // An hour of waiting makes the release due, but the check against the store empties it. The
  // stale entry is still removed, so it cannot come up again.
  EXPECT_TRUE(notify::paced(stale, {}, at(k_now), false, false, store).empty());
  EXPECT_EQ(stale.count, 0u);
  EXPECT_TRUE(stale.list.empty());
}

TEST(Notify, a_held_ticket_that_is_no_longer_stored_still_counts_as_needing_the_user) {
  // Clearing the records leaves `needs_you` as it was. Ticket 7 is still in that set and stays
  // relevant without a record, while 8 was never in it.
  auto store = store_with({7});
  store.issues.clear();
  EXPECT_TRUE(notify::still_relevant(newly(7, ReasonKind::commented), store));
  EXPECT_FALSE(notify::still_relevant(newly(8, ReasonKind::commented), store));
}

TEST(Notify, a_release_that_keeps_held_notices_groups_two_of_them_as_a_digest) {
  std::vector<Newly> list = ids_of({7});
  const auto store = store_with({7, 8});
  // Calling `hold` with the release mode skips the wait, presence and cap decisions. Two notices
  // on time would be told separately, so the digest comes from the held one that was kept.
  const auto out = notify::hold(list, ids_of({8}), notify::Mode::release, false, false, store);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].title, "Your move: 2 tickets");
  // a held notice of a ticket the round tells again is not told twice
  std::vector<Newly> again = ids_of({7});
  EXPECT_EQ(notify::hold(again, ids_of({7}), notify::Mode::release, false, false, store).size(), 1u);
}

// ---- the limit, the act test, the key notice ----------------------------------------

TEST(Notify, a_limit_is_suggested_when_your_move_notices_are_mostly_ignored) {
  struct Case {
    std::uint64_t total;
    std::uint64_t accepted;
    bool limited;
  };
  // At least four notices are needed: 4 with none accepted is limited, 3 is not. Accepting 2 of
  // 10, exactly 20 percent, gives no limit, while 2 of 11, about 18 percent, does. The last row
  // has more accepted than shown, which must not count as ignored ones.
  for (const Case c : {Case{4, 0, true}, Case{3, 0, false}, Case{10, 2, false}, Case{11, 2, true}, Case{2, 5, false}}) {
    // The "digest" rate is a decoy: 50 shown and none accepted would call for a limit in every row
    // if it were counted with "yourMove".
    std::vector<qv_core::signals::Rate> rates{{"digest", 50, 0}, {"yourMove", c.total, c.accepted}};
    const auto got = notify::limit(rates);
    EXPECT_EQ(got.has_value(), c.limited) << c.total << "/" << c.accepted;
    if (got) {
      // For the row 11 and 2 this is two a day, 9 ignored, 11 in total, over 14 days.
      EXPECT_EQ(*got, (notify::Limit{2, c.total - c.accepted, c.total, 14}));
    }
  }
  EXPECT_EQ(notify::limit({}), std::nullopt);
  EXPECT_EQ(notify::Limit({2, 4, 4, 14}).to_json().dump(), R"({"perDay":2,"ignored":4,"total":4,"days":14})");
  // Fourteen days back from 2 March crosses the end of a 28 day February and gives 16 February.
  EXPECT_EQ(notify::limit_start(k_today), (qv_core::dates::Date{date::year(2026), date::month(2), date::day(16)}));
}

TEST(Notify, only_skips_picks_and_acts_at_or_after_the_first_held_notice_count_as_acting) {
  using qv_core::habits::Entry;
  using qv_core::habits::HabitKind;
  auto stamp = [](HabitKind kind, qv_core::dates::Nanos at) { return Entry{kind, 7, {at, 60min}, {}}; };
  // The pick falls exactly on the start time and must count; the later "opened" entry is there to
  // show that a kind which does not count stays ignored.
  const std::vector<Entry> picked_at_since{stamp(HabitKind::opened, k_now + 1h), stamp(HabitKind::picked, k_now)};
  EXPECT_TRUE(notify::acted_since(picked_at_since, k_now));
  // Without a start time nothing is held, so no entry can count as an act on it.
  EXPECT_FALSE(notify::acted_since(picked_at_since, std::nullopt));
  EXPECT_FALSE(notify::acted_since(picked_at_since, k_now + 1s)) << "opened does not count";
  for (HabitKind kind : {HabitKind::skipped, HabitKind::acted}) {
    EXPECT_TRUE(notify::acted_since(std::vector{stamp(kind, k_now)}, k_now)) << qv_core::habits::kind_name(kind);
  }
  for (HabitKind kind : {HabitKind::nudged, HabitKind::snoozed, HabitKind::reminder_done, HabitKind::reminder_at,
                         HabitKind::opened, HabitKind::hidden}) {
    // The entries lie an hour after the start, so only their kind can be the reason they do not
    // count.
    EXPECT_FALSE(notify::acted_since(std::vector{stamp(kind, k_now + 1h)}, k_now)) << qv_core::habits::kind_name(kind);
  }
  EXPECT_FALSE(notify::acted_since({}, k_now));
}

TEST(Notify, the_rejected_key_notice_names_the_server_flavour_in_both_languages) {
  // `key_rejected` takes only the language; the server flavour comes from this setting, which
  // outlives the call, so it has to be set before each text is checked.
  qv_core::instance::set_current(true);
  EXPECT_EQ(notify::key_rejected(false),
            (Notice{Notice::About::api_key, 0, "Brimwick Tray",
                    "Your Redmine API key was rejected. Open Brimwick Tray to enter a new one."}));
  qv_core::instance::set_current(false);
  EXPECT_EQ(notify::key_rejected(true).body, "Velmo odrzuca Twój klucz API. Otwórz Brimwick Tray i wklej nowy.");
}

TEST(Notify, notices_are_shown_in_order_with_their_title_and_body) {
  qv_test::RecordingNotifier notifier;
  const std::vector<Notice> notices{{Notice::About::ticket, 1, "a", "b"}, {Notice::About::tickets, 0, "c", "d"}};
  // The recorder keeps titles and bodies in the order they were shown, so the kind of notice and
  // the ticket number play no part in the comparison.
  notify::show_all(notifier, notices);
  EXPECT_EQ(notifier.shown(), (std::vector<qv_test::RecordingNotifier::Shown>{{"a", "b"}, {"c", "d"}}));
}

}  // namespace
