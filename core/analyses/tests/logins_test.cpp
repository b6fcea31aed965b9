/*
 * Checks the shared login directory and the look-up that fills it, using a fresh temporary folder
 * and, where requests matter, a fake tracker. Logins live in logins.json in that folder and are
 * checked against people.json beside it. A look-up first uses what the files and the caller's
 * NoMail already tell, then asks who the current user is to decide whether logins can be guessed
 * from mail names, and then asks for the user. A guess that fits is written back to the directory,
 * so a test's later steps rely on what its earlier ones stored in the folder and in NoMail.
 */
#include "analyses/logins.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>

#include "analyses/people.hpp"
#include "base/tests/test_support.hpp"

namespace {

using namespace qv_core;
using logins::Directory;
using logins::Id;
using logins::NoMail;
namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

// Binary mode on both the writing and the reading side lets the tests compare exact bytes, such as
// the layout of the JSON or a damaged file that was set aside.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives 0 when the file can't be read by stat. A changed number shows that a new file took the old
// one's place, which comparing the content can't tell.
ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(Logins, remember_round_trips_through_the_file) {
  qv_test::TempDir dir;
  EXPECT_EQ(logins::known(dir.path()), Directory{});
  EXPECT_EQ(logins::remember(dir.path(), 12, "zoe"), true);
  EXPECT_EQ(logins::remember(dir.path(), 3, "adam"), true);
  // Entries are ordered by number, not as text: 3 comes before 12, although "12" sorts before "3"
  // as a string. The file ends without a newline.
  EXPECT_EQ(read_all(dir / "logins.json"), "{\n  \"3\": \"adam\",\n  \"12\": \"zoe\"\n}");
  EXPECT_EQ(logins::known(dir.path()), (Directory{{3, "adam"}, {12, "zoe"}}));

  // A new login for the same user replaces the old one.
  EXPECT_EQ(logins::remember(dir.path(), 3, "adam.k"), true);
  EXPECT_EQ(logins::known(dir.path()), (Directory{{3, "adam.k"}, {12, "zoe"}}));

  // A login another user has: no, nothing changes, but the file is written again.
  const ino_t before = inode(dir / "logins.json");
  EXPECT_EQ(logins::remember(dir.path(), 7, "zoe"), false);
  EXPECT_EQ(logins::known(dir.path()), (Directory{{3, "adam.k"}, {12, "zoe"}}));
  // The old file still exists while its successor is written under another inode, so a different
  // number proves a replacement even though the content is the same.
  EXPECT_NE(inode(dir / "logins.json"), before);
}

TEST(Logins, damaged_directory_reads_empty_and_is_set_aside_by_remember) {
  qv_test::TempDir dir;
  // In turn: a key that is no number, a login that is no string, a negative id, JSON that breaks
  // off, and an array in place of an object.
  for (const char* damaged : {R"({"x1": "ann"})", R"({"1": 5})", R"({"-1": "ann"})", "{", R"(["ann"])"}) {
    write(dir / "logins.json", damaged);
    write(dir / "people.json", R"([{"id": 4, "login": "dan", "name": "Dan"}])");
    EXPECT_EQ(logins::known(dir.path()), Directory{}) << damaged;
    // With the directory unreadable, the people file alone still supplies logins.
    EXPECT_EQ(logins::everyone(dir.path()), (Directory{{4, "dan"}})) << damaged;
    EXPECT_EQ(logins::remember(dir.path(), 9, "ivy"), true) << damaged;
    // The damaged bytes are kept unchanged under the .bad name, while the new directory starts
    // with just the login being remembered.
    EXPECT_EQ(read_all(dir / "logins.json.bad"), damaged);
    EXPECT_EQ(logins::known(dir.path()), (Directory{{9, "ivy"}})) << damaged;
    fs::remove(dir / "logins.json.bad");
  }
}

TEST(Logins, everyone_takes_the_people_files_logins) {
  qv_test::TempDir dir;
  write(dir / "logins.json", R"({"7": "ola", "8": "ed", "9": "max"})");
  write(dir / "people.json",
        R"([{"id": 9, "login": "ola", "name": "Ola", "mail": "x"}, {"id": 8, "login": "", "name": "Ed"}])");
  EXPECT_EQ(people::known(dir.path()), (std::vector<model::Me>{{9, "ola", "Ola"}, {8, "", "Ed"}}));
  // The people file wins for an id in both files: 9 changes from "max" to "ola", and 8 even takes
  // an empty login over "ed". User 7 is not in the people file and keeps "ola", so two ids may
  // share a login here.
  EXPECT_EQ(logins::everyone(dir.path()), (Directory{{7, "ola"}, {8, ""}, {9, "ola"}}));

  // Without a "name" the entry can't be read and the people file counts as empty, so the
  // directory's own logins come through unchanged.
  write(dir / "people.json", R"([{"id": 9, "login": "ola"}])");
  EXPECT_EQ(people::known(dir.path()), std::vector<model::Me>{});
  EXPECT_EQ(logins::everyone(dir.path()), (Directory{{7, "ola"}, {8, "ed"}, {9, "max"}}));
}

// A tracker that knows the current user and some users' mail addresses, and
// counts what it is asked.
class Tracker {
 public:
  // The handlers capture this, so a Tracker has to stay where it was built. Routes are registered
  // before the server starts, and the client is made last from the running server's address.
  explicit Tracker(std::string my_mail) : m_my_mail(std::move(my_mail)) {
    auto& s = m_server.server();
    s.Get("/users/current.json", [this](const httplib::Request&, httplib::Response& res) {
      ++current_requests;
      if (fail_current) {
        res.status = 500;
        return;
      }
      res.set_content(R"({"user": {"id": 1, "login": "Me.Self", "firstname": "Me", "lastname": "", "mail": ")" +
                          m_my_mail + R"("}})",
                      "application/json");
    });
    s.Get(R"(/users/(\d+)\.json)", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before the id is looked up, so requests answered with 404 are included.
      ++user_requests;
      const std::string id = req.matches[1];
      auto it = mails.find(id);
      if (it == mails.end()) {
        res.status = 404;
        return;
      }
      // The stored text is sent as it is, which lets a test serve broken JSON.
      res.set_content(it->second, "application/json");
    });
    m_server.start();
    m_client = qv_client::QvClient::make(m_server.url(), "key");
  }

  qv_client::QvClient& client() { return *m_client; }

  std::map<std::string, std::string> mails;  // id -> the users/{id}.json body
  std::atomic<bool> fail_current = false;
  // Atomic because the server's handlers run on other threads than the test that reads the
  // counters.
  std::atomic<int> current_requests = 0;
  std::atomic<int> user_requests = 0;

 private:
  std::string m_my_mail;
  qv_test::FakeServer m_server;
  std::shared_ptr<qv_client::QvClient> m_client;
};

// A look-up's answer as text: the login, "none", or the error's kind.
std::string shown(const logins::Found& f) {
  if (!f) return "error " + std::to_string(static_cast<int>(f.error().kind));
  return f->value_or("none");
}

// The body's id is 5 for whichever user is asked. The tests still find the login stored under the
// id they asked for, so the answer's own id plays no part.
std::string with_mail(const std::string& mail) { return R"({"user": {"id": 5, "mail": ")" + mail + R"("}})"; }

TEST(Logins, look_up_guesses_from_mail_and_remembers) {
  qv_test::TempDir dir;
  Tracker tracker("me.self@example.com");
  tracker.mails = {{"20", with_mail("Kasia.Nowak@example.com")}, {"21", R"({"user": {"id": 21}})"},
                   {"22", with_mail("kasia nowak@example.com")}, {"23", with_mail("taken@example.com")},
                   {"24", with_mail("ola@example.com")}};
  write(dir / "people.json", R"([{"id": 3, "login": "ola", "name": "Ola"}])");
  ASSERT_TRUE(logins::remember(dir.path(), 2, "taken"));
  NoMail no_mail;

  // The part before the @ becomes the login in lower case. Guessing is allowed because the current
  // user's login "Me.Self" matches the mail name "me.self" when case is ignored.
  EXPECT_EQ(shown(logins::look_up(tracker.client(), dir.path(), no_mail, 20)), "kasia.nowak");
  EXPECT_EQ(logins::known(dir.path()).at(20), "kasia.nowak");

  struct Case {
    Id id;
    const char* why;
  } marked[] = {{21, "no mail"}, {22, "not a login"}, {23, "another user's login"}, {24, "a person's login"}};
  for (const auto& c : marked) {
    EXPECT_EQ(shown(logins::look_up(tracker.client(), dir.path(), no_mail, c.id)), "none") << c.why;
    EXPECT_TRUE(no_mail.contains(c.id)) << c.why;
  }
  // Five look-ups share one request for the current user, since the decision to guess is kept in
  // no_mail. Each of the five ids costs one user request.
  EXPECT_EQ(tracker.current_requests, 1);
  EXPECT_EQ(tracker.user_requests, 5);

  // Marked users and known logins are answered without asking again.
  for (const auto& c : marked) EXPECT_EQ(shown(logins::look_up(tracker.client(), dir.path(), no_mail, c.id)), "none");
  EXPECT_EQ(shown(logins::look_up(tracker.client(), dir.path(), no_mail, 20)), "kasia.nowak");
  EXPECT_EQ(tracker.user_requests, 5);

  // Forgetting the marks asks again.
  no_mail.clear();
  EXPECT_EQ(shown(logins::look_up(tracker.client(), dir.path(), no_mail, 21)), "none");
  EXPECT_EQ(tracker.user_requests, 6);
  EXPECT_EQ(tracker.current_requests, 1);
}

TEST(Logins, directory_login_of_another_person_is_no_login) {
  qv_test::TempDir dir;
  Tracker tracker("me.self@example.com");
  write(dir / "logins.json", R"({"7": "ola"})");
  write(dir / "people.json", R"([{"id": 9, "login": "ola", "name": "Ola"}])");
  NoMail no_mail;
  // The people file gives "ola" to 9, so the directory's entry for 7 is not believed. This is
  // settled from the files without a request.
  EXPECT_EQ(shown(logins::look_up(tracker.client(), dir.path(), no_mail, 7)), "none");
  // 9 is not in the directory; its mail suggests the login the directory gives 7.
  tracker.mails = {{"9", with_mail("Ola@example.com")}};
  EXPECT_EQ(shown(logins::look_up(tracker.client(), dir.path(), no_mail, 9)), "none");
  EXPECT_EQ(tracker.current_requests + tracker.user_requests, 2);  // only for 9
  // User 7 gets no mark, because its answer came from the files and not from a missing or unfit
  // mail.
  EXPECT_EQ(no_mail.ids(), (std::set<Id>{9}));
  EXPECT_EQ(logins::everyone(dir.path()), (Directory{{7, "ola"}, {9, "ola"}}));
}

TEST(Logins, server_whose_logins_are_not_mail_names_is_never_asked_for_users) {
  // The first mail name differs from the login "Me.Self" and the second is blank. Both settle the
  // decision as no, so the second round sends nothing.
  for (const char* mine : {"someone.else@example.com", "   "}) {
    qv_test::TempDir dir;
    Tracker tracker(mine);
    tracker.mails = {{"20", with_mail("kasia@example.com")}};
    NoMail no_mail;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(shown(logins::look_up(tracker.client(), dir.path(), no_mail, 20)), "none");
    EXPECT_EQ(tracker.user_requests, 0) << mine;
    EXPECT_EQ(tracker.current_requests, 1) << mine;
    // No mark is set, since this user's mail was never looked at.
    EXPECT_FALSE(no_mail.contains(20));
  }
}

TEST(Logins, failed_current_user_request_leaves_the_decision_open) {
  qv_test::TempDir dir;
  Tracker tracker("me.self@example.com");
  tracker.mails = {{"20", with_mail("kasia@example.com")}};
  tracker.fail_current = true;
  NoMail no_mail;
  // A failed check of the current user gives no login rather than an error, and stores no
  // decision, so the next call asks again.
  EXPECT_EQ(shown(logins::look_up(tracker.client(), dir.path(), no_mail, 20)), "none");
  EXPECT_EQ(tracker.user_requests, 0);
  tracker.fail_current = false;
  EXPECT_EQ(shown(logins::look_up(tracker.client(), dir.path(), no_mail, 20)), "kasia");
  EXPECT_EQ(tracker.current_requests, 2);

  // A decision stored by a caller is used as it is.
  NoMail decided;
  decided.set_guessing(false);
  // The server has no user 21, so a request would have come back as an error. The plain "none"
  // shows that nothing was asked.
  EXPECT_EQ(shown(logins::look_up(tracker.client(), dir.path(), decided, 21)), "none");
  EXPECT_EQ(tracker.current_requests, 2);
}

TEST(Logins, failures_of_the_user_request_and_of_saving_are_returned) {
  qv_test::TempDir dir;
  Tracker tracker("me.self@example.com");
  tracker.mails = {{"20", with_mail("kasia@example.com")}, {"21", "{not json"}};
  NoMail no_mail;
  auto missing = logins::look_up(tracker.client(), dir.path(), no_mail, 99);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, qv_client::ApiError::Kind::NotFound);
  auto garbled = logins::look_up(tracker.client(), dir.path(), no_mail, 21);
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().kind, qv_client::ApiError::Kind::Unexpected);
  // Neither failure marks its user, so a later look-up can still succeed.
  EXPECT_TRUE(no_mail.ids().empty());

  // A shared "directory" that is a file: the login is found but cannot be kept.
  write(dir / "blocked", "");
  // A path below a regular file can't be created or written, which makes saving fail after the
  // guess has succeeded.
  auto unsaved = logins::look_up(tracker.client(), dir / "blocked", no_mail, 20);
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().kind, qv_client::ApiError::Kind::Refused);
  EXPECT_TRUE(unsaved.error().detail.starts_with("saving the login failed: ")) << unsaved.error().detail;
}

TEST(Logins, prefetch_answers_in_the_order_asked) {
  qv_test::TempDir dir;
  Tracker tracker("me.self@example.com");
  tracker.mails = {{"20", with_mail("a@example.com")}, {"21", with_mail("b@example.com")},
                   {"22", R"({"user": {}})"}, {"24", with_mail("e@example.com")}};
  NoMail no_mail;
  // Deliberately unsorted, with a user the server lacks (99) and one without mail (22) among the
  // others. Results are matched to ids by position, and the failure of 99 doesn't stop the ids
  // after it.
  const std::vector<Id> ids{24, 99, 20, 22, 21};
  auto found = logins::prefetch(tracker.client(), dir.path(), no_mail, ids);
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(shown(found[0]), "e");
  EXPECT_FALSE(found[1]);
  EXPECT_EQ(shown(found[2]), "a");
  EXPECT_EQ(shown(found[3]), "none");
  EXPECT_EQ(shown(found[4]), "b");
  EXPECT_EQ(logins::known(dir.path()), (Directory{{20, "a"}, {21, "b"}, {24, "e"}}));
  EXPECT_EQ(no_mail.ids(), (std::set<Id>{22}));
}

}  // namespace
