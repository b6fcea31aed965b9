// The words of the ticket reminder notice, in English and Polish.
#include "reminders/reminder_notice.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

namespace tr = qv_core::ticket_reminders;
namespace dates = qv_core::dates;
using tr::Facts;
using tr::Reminder;
using tr::Reminders;
using tr::Words;

// The parse result is dereferenced unchecked, so the literal must be valid RFC 3339. The written
// offset is dropped: what counts as "today" for this moment comes from the local zone set in
// SetUp.
dates::Nanos at(const char* rfc3339) { return dates::parse_rfc3339(rfc3339)->instant; }

// Unlike at(), this keeps the whole parsed time with its offset. The subject is what the notice
// falls back to when m_stored has no facts for the id.
Reminder reminder(std::uint64_t id, const char* when, std::string subject = "Invoice export") {
  Reminder r;
  r.issue_id = id;
  r.at = *dates::parse_rfc3339(when);
  r.subject = std::move(subject);
  return r;
}

// Stands in for the ticket store and the push counts: a test fills the two maps, and words() hands
// them to notice_with as callbacks.
class Notice : public ::testing::Test {
 protected:
  // The weekday and date wording depends on local calendar days, so the zone has to be fixed
  // before a notice is built.
  void SetUp() override { ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw")); }
  void TearDown() override { dates::set_local_zone(""); }

  // A ticket missing from m_stored gives nullopt, which makes the notice use the reminder's own
  // subject and leave out status and assignee. A ticket missing from m_pushed counts as pushed 0
  // times.
  Words words(bool polish, const Reminders& list, const char* now) {
    return tr::notice_with(
        polish, list, at(now),
        [this](std::uint64_t id) -> std::optional<Facts> {
          auto it = m_stored.find(id);
          if (it == m_stored.end()) return std::nullopt;
          return it->second;
        },
        [this](std::uint64_t id) { return m_pushed.contains(id) ? m_pushed.at(id) : 0; });
  }

  std::map<std::uint64_t, Facts> m_stored;
  std::map<std::uint64_t, std::size_t> m_pushed;
};

// The stored subject wins over the reminder's "old subject", and its leading "[Ops]" moves to the
// end of the title. Status and assignee are data, so they stay as stored in the Polish text too.
// Two days later the weekday is added to the time.
TEST_F(Notice, one_stored_ticket_names_the_time_its_status_and_assignee) {
  m_stored[7] = {"[Ops] Fix login", "In progress", "Support Desk"};
  const Reminders one{reminder(7, "2026-03-04T09:05:00+01:00", "old subject")};
  EXPECT_EQ(words(false, one, "2026-03-04T09:05:20+01:00"),
            (Words{"Fix login [Ops]", "Reminder for 9:05. In progress, Support Desk"}));
  EXPECT_EQ(words(true, one, "2026-03-06T10:00:00+01:00"),
            (Words{"Fix login [Ops]", "Przypomnienie na środę, 9:05. In progress, Support Desk"}));
}

// The wording depends on how many local calendar days lie between the reminder and now: none gives
// the bare time, up to six the weekday, seven or more the date. From Sunday 8 March, the 14th at
// 23:59 is six days on and still says "Sunday". Two minutes later, on the 15th, it is seven days
// and says "8 Mar", although fewer than 7 x 24 hours have passed since 9:05.
TEST_F(Notice, the_wording_follows_how_late_the_reminder_fires) {
  struct Case {
    const char* at;
    const char* now;
    const char* en;
    const char* pl;
  };
  const Case cases[] = {
      {"2026-03-03T14:30:00+01:00", "2026-03-12T10:00:00+01:00", "Reminder for 14:30 on 3 Mar.",
       "Przypomnienie na 3 mar, 14:30."},
      {"2026-03-08T09:05:00+01:00", "2026-03-14T23:59:00+01:00", "Reminder for 9:05 on Sunday.",
       "Przypomnienie na niedzielę, 9:05."},
      {"2026-03-08T09:05:00+01:00", "2026-03-15T00:01:00+01:00", "Reminder for 9:05 on 8 Mar.",
       "Przypomnienie na 8 mar, 9:05."},
      // a clock set back: the reminder's day has not come yet
      {"2026-03-05T09:05:00+01:00", "2026-03-04T10:00:00+01:00", "Reminder for 9:05.", "Przypomnienie na 9:05."},
      // the local date, not the date in UTC: 23:30Z on the 3rd is the 4th in Warsaw
      {"2026-03-03T23:30:00Z", "2026-03-04T08:00:00+01:00", "Reminder for 0:30.", "Przypomnienie na 0:30."},
      // after the change to summer time the reminder's own offset is used
      {"2026-03-29T07:00:00Z", "2026-03-31T10:00:00+02:00", "Reminder for 9:00 on Sunday.",
       "Przypomnienie na niedzielę, 9:00."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    // Nothing is put in m_stored, so the title is the default subject and the body ends right
    // after the time.
    const Reminders one{reminder(1, c.at)};
    EXPECT_EQ(words(false, one, c.now), (Words{"Invoice export", c.en}));
    EXPECT_EQ(words(true, one, c.now), (Words{"Invoice export", c.pl}));
  }
}

// The count is mentioned from 2 upwards; 0 and 1 leave the body as if the reminder had not been
// pushed. With no assignee the status stands alone, without a trailing comma.
TEST_F(Notice, a_pushed_reminder_says_how_often) {
  m_stored[7] = {"Fix login", "New", std::nullopt};
  m_pushed[7] = 3;
  const Reminders one{reminder(7, "2026-03-04T09:05:00+01:00")};
  EXPECT_EQ(words(false, one, "2026-03-04T09:06:00+01:00").body, "Reminder for 9:05, pushed 3 times. New");
  EXPECT_EQ(words(true, one, "2026-03-04T09:06:00+01:00").body, "Przypomnienie na 9:05, przesunięte 3 razy. New");
  m_pushed[7] = 1;
  EXPECT_EQ(words(false, one, "2026-03-04T09:06:00+01:00").body, "Reminder for 9:05. New");
  EXPECT_EQ(tr::pushed_text(false, 0), std::nullopt);
  EXPECT_EQ(tr::pushed_text(true, 2), "przesunięte 2 razy");
}

// With more than one reminder the title counts the whole list, while the body names the first
// three in list order and sums up the rest: 5 - 3 = "and 2 more". Times, status and assignee are
// left out. Ticket 4711 shows its stored subject instead of "stale"; the others have no stored
// facts and use their own.
TEST_F(Notice, several_reminders_make_one_digest_of_the_first_three) {
  m_stored[4711] = {"[Ops] Fix login", "New", "Anna"};
  m_pushed[4711] = 2;
  Reminders five;
  five.push_back(reminder(4711, "2026-03-04T08:00:00+01:00", "stale"));
  for (std::uint64_t id = 2; id <= 5; ++id) five.push_back(reminder(id, "2026-03-04T09:00:00+01:00", "[A] Task " + std::to_string(id)));
  EXPECT_EQ(words(false, five, "2026-03-06T10:00:00+01:00"),
            (Words{"5 reminders", "#4711 Fix login [Ops], pushed 2 times\n#2 Task 2 [A]\n#3 Task 3 [A]\nand 2 more"}));
  // A list that fits within the three lines gets no closing "and ... more" line.
  const Reminders two(five.begin(), five.begin() + 2);
  EXPECT_EQ(words(false, two, "2026-03-06T10:00:00+01:00").body, "#4711 Fix login [Ops], pushed 2 times\n#2 Task 2 [A]");
  EXPECT_EQ(words(true, two, "2026-03-06T10:00:00+01:00").body, "#4711 Fix login [Ops], przesunięte 2 razy\n#2 Task 2 [A]");
}

// Polish takes "zgłoszenia" for numbers ending in 2 to 4, except 12 to 14, and "zgłoszeń" for 5
// and 12. So 22 goes with 2 and not with 12, which a plain "greater than 4" test would get wrong.
TEST_F(Notice, polish_digest_titles_follow_the_plural_rules) {
  const std::pair<std::size_t, const char*> cases[] = {{2, "Przypomnienia: 2 zgłoszenia"},
                                                       {5, "Przypomnienia: 5 zgłoszeń"},
                                                       {12, "Przypomnienia: 12 zgłoszeń"},
                                                       {22, "Przypomnienia: 22 zgłoszenia"}};
  for (const auto& [n, title] : cases) {
    Reminders list;
    for (std::size_t i = 0; i < n; ++i) list.push_back(reminder(i + 1, "2026-03-04T09:00:00+01:00", "T"));
    const Words w = words(true, list, "2026-03-04T09:00:00+01:00");
    EXPECT_EQ(w.title, title);
    // Checked for one size: 12 reminders less the 3 listed leave 9.
    if (n == 12) {
      EXPECT_EQ(w.body, "#1 T\n#2 T\n#3 T\ni jeszcze 9");
    }
  }
}

}  // namespace
