/*
 * Tests the file of accepted marks, which maps a ticket to the journal the user accepted, through
 * the handle's map, set and clear. Most tests write accepted.json by hand, run one edit and
 * compare the resulting text or map, so they pin the file format as well as the behaviour. Each
 * edit takes a lookup of stored tickets, which decides what gets pruned; tests not about pruning
 * pass one that finds nothing. The last test runs a second process against the same file to check
 * the locking.
 */
#include "outbox/accepted.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "base/tests/test_support.hpp"
#include "model/tests/ticket_fixture.hpp"

namespace {

using namespace qv_core;
using accepted::Accepted;
using accepted::Id;
namespace fs = std::filesystem;
using qv_test::maybe::read_text;
using qv_test::write_text;

// A stored ticket whose newest journal is `newest` (no journals for 0).
model::Issue stored_with_newest(Id id, Id newest) {
  model::Issue issue = qv_test::ticket("");
  issue.id = id;
  if (newest != 0) {
    model::Journal j;
    j.id = newest;
    issue.journals.push_back(j);
  }
  return issue;
}

// The store of one test: ticket id -> its stored copy.
struct Store {
  std::map<Id, model::Issue> tickets;
  // The returned function keeps a pointer to this store and hands out pointers into its map, so
  // the store must outlive every edit that uses it.
  accepted::StoredTicket lookup() const {
    return [this](Id id) -> const model::Issue* {
      auto it = tickets.find(id);
      return it == tickets.end() ? nullptr : &it->second;
    };
  }
};

// With no ticket stored, no mark can be judged stale, so edits made with this lookup prune
// nothing.
const accepted::StoredTicket k_empty_store = [](Id) -> const model::Issue* { return nullptr; };

TEST(Accepted, without_a_file_map_is_empty_and_edits_create_it) {
  qv_test::TempDir dir;
  Accepted marks(dir / "shared");
  EXPECT_EQ(marks.map().value(), (std::map<Id, Id>{}));

  // The "shared" directory does not exist yet, so this edit has to create it as well as the lock
  // file and the record.
  ASSERT_TRUE(marks.set(5, 41, k_empty_store));
  EXPECT_TRUE(fs::exists(dir / "shared" / "accepted.lock"));
  EXPECT_EQ(read_text(dir / "shared" / "accepted.json"),
            "{\n  \"version\": 1,\n  \"accepted\": [\n    {\n      \"issueId\": 5,\n      \"journalId\": 41\n    }\n  ]\n}");

  Accepted other(dir / "other");
  // Clearing a mark that was never set still writes the file, with an empty list.
  ASSERT_TRUE(other.clear(5, k_empty_store));
  EXPECT_EQ(read_text(dir / "other" / "accepted.json"), "{\n  \"version\": 1,\n  \"accepted\": []\n}");
}

TEST(Accepted, remarking_moves_the_entry_to_the_end_with_its_other_keys) {
  qv_test::TempDir dir;
  write_text(dir / "accepted.json",
             R"({"version": 3, "accepted": [{"issueId": 5, "journalId": 40, "note": "x"}, {"issueId": 6, "journalId": 7}],
                 "zeta": true, "alpha": [1]})");
  Accepted marks(dir.path());
  ASSERT_TRUE(marks.set(5, 41, k_empty_store));
  auto file = json::parse(*read_text(dir / "accepted.json"));
  ASSERT_TRUE(file);
  // Ticket 5 moves behind 6 and takes its new journal 41, yet keeps "note". The file's version 3
  // is not reset to 1, and the unknown top-level keys survive, written after the known ones in
  // alphabetical order.
  EXPECT_EQ(json::dump(*file),
            R"({"version":3,"accepted":[{"issueId":6,"journalId":7},{"issueId":5,"journalId":41,"note":"x"}],)"
            R"("alpha":[1],"zeta":true})");
}

TEST(Accepted, repeated_ticket_reads_as_its_last_entry_and_edits_drop_them_all) {
  qv_test::TempDir dir;
  write_text(dir / "accepted.json",
             R"({"version": 1, "accepted": [{"issueId": 5, "journalId": 40, "first": 1},
                                             {"issueId": 9, "journalId": 3},
                                             {"issueId": 5, "journalId": 38, "second": 2}]})");
  Accepted marks(dir.path());
  // Position decides, not size: ticket 5 reads as 38, its last entry, although 40 is higher.
  EXPECT_EQ(marks.map().value(), (std::map<Id, Id>{{5, 38}, {9, 3}}));
  ASSERT_TRUE(marks.set(5, 50, k_empty_store));
  auto file = json::parse(*read_text(dir / "accepted.json"));
  // Both entries of ticket 5 are replaced by one at the end. Its extra keys come from the first
  // entry: "first" is kept and "second" is gone.
  EXPECT_EQ(json::dump((*file)["accepted"]),
            R"([{"issueId":9,"journalId":3},{"issueId":5,"journalId":50,"first":1}])");
}

TEST(Accepted, edits_prune_stale_marks_of_stored_tickets_only) {
  qv_test::TempDir dir;
  write_text(dir / "accepted.json",
             R"({"version": 1, "accepted": [{"issueId": 1, "journalId": 90}, {"issueId": 2, "journalId": 89},
                 {"issueId": 3, "journalId": 0}, {"issueId": 4, "journalId": 0}, {"issueId": 5, "journalId": 95},
                 {"issueId": 6, "journalId": 0}]})");
  Store store;
  // With newest journal 90, mark 90 on ticket 1 stays and so does 95 on ticket 5, while 89 on
  // ticket 2 and 0 on ticket 3 are below it and go. A mark is stale only when it is lower than the
  // newest journal.
  for (Id id : {1, 2, 3, 5}) store.tickets[id] = stored_with_newest(id, 90);
  store.tickets[6] = stored_with_newest(6, 0);  // no journals: a 0 mark is still no mark
  Accepted marks(dir.path());
  // unmarking a ticket without an entry still rewrites the file and prunes
  ASSERT_TRUE(marks.clear(77, store.lookup()));
  // 4 is not stored: its 0 stays
  EXPECT_EQ(marks.map().value(), (std::map<Id, Id>{{1, 90}, {4, 0}, {5, 95}}));
}

TEST(Accepted, a_file_that_does_not_read_is_refused_and_left_alone) {
  struct Case {
    const char* label;
    const char* content;
    const char* message;
  };
  const Case cases[] = {
      {"no version", R"({"accepted": []})", "missing field `version`"},
      {"journal instead of journalId", R"({"version": 1, "accepted": [{"issueId": 5, "journal": 4}]})",
       "missing field `journalId`"},
      {"issueId twice", R"({"version": 1, "accepted": [{"issueId": 5, "issueId": 6, "journalId": 4}]})",
       "duplicate field `issueId`"},
      {"version twice", R"({"version": 1, "version": 2})", "duplicate field `version`"},
      {"negative journal", R"({"version": 1, "accepted": [{"issueId": 5, "journalId": -4}]})",
       "invalid value: integer `-4`, expected u64"},
      {"fractional id", R"({"version": 1, "accepted": [{"issueId": 5.5, "journalId": 4}]})",
       "invalid type: floating point `5.5`, expected u64"},
      {"not an object", R"([1])", "invalid type: sequence, expected struct AcceptedFile"},
      {"entry not an object", R"({"version": 1, "accepted": [5]})", "invalid type: integer `5`, expected struct Accept"},
  };
  // Each file must fail both the read and the edit. The content is compared afterwards because an
  // edit that started from an empty list instead would wipe the user's marks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    qv_test::TempDir dir;
    write_text(dir / "accepted.json", c.content);
    Accepted marks(dir.path());
    auto read = marks.map();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_FALSE(marks.set(5, 41, k_empty_store));
    EXPECT_EQ(read_text(dir / "accepted.json"), c.content);
    // The unreadable file is not moved aside under another name either.
    EXPECT_FALSE(fs::exists(dir / "accepted.json.bad"));
  }
}

// The companion's own edit as a stand-in: its lock, its reader, its key, its rename.
bool companion_marks(const fs::path& dir, Id issue, Id journal) {
  // The lock is taken on accepted.lock, not on the record. The record is replaced by rename, so a
  // lock held on it would stay with the old file.
  const int fd = ::open((dir / "accepted.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return false;
  auto text = read_text(dir / "accepted.json");
  nlohmann::json file = text ? nlohmann::json::parse(*text) : nlohmann::json{{"version", 1}, {"accepted", nlohmann::json::array()}};
  file["accepted"].push_back({{"issueId", issue}, {"journalId", journal}, {"by", "companion"}});
  const fs::path tmp = dir / "accepted.json.companion.tmp";
  write_text(tmp, file.dump(2));
  // The rename comes before the close, because closing the descriptor releases the lock. The other
  // way round, an edit could slip in between and be overwritten.
  fs::rename(tmp, dir / "accepted.json");
  ::close(fd);
  return true;
}

TEST(Accepted, two_processes_marking_at_once_lose_no_mark) {
  constexpr Id k_marks = 40;
  qv_test::TempDir dir;
  Accepted marks(dir.path());
  ASSERT_TRUE(marks.set(1, 1, k_empty_store));  // the file exists before the companion reads it
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = true;
    for (Id i = 0; i < k_marks && ok; ++i) {
      try {
        // The child marks tickets 1000 to 1039 and the parent 2000 to 2039, so the two never touch
        // the same entry and any missing id is a lost update.
        ok = companion_marks(dir.path(), 1000 + i, 7);
      } catch (...) {
        // An exception must not leave the child's branch, or the child would unwind into the test
        // runner as a second copy of it.
        ok = false;
      }
    }
    ::_exit(ok ? 0 : 1);
  }
  for (Id i = 0; i < k_marks; ++i) EXPECT_TRUE(marks.set(2000 + i, 8, k_empty_store));
  int status = 0;
  // The child has to be finished before the marks are counted; its exit status tells whether each
  // of its edits succeeded.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  auto all = marks.map();
  ASSERT_TRUE(all) << all.error().text();
  // 40 marks from each process and the first one for ticket 1 make 81.
  EXPECT_EQ(all->size(), 2 * k_marks + 1);
  for (Id i = 0; i < k_marks; ++i) {
    EXPECT_EQ(all->count(1000 + i), 1u) << 1000 + i;
    EXPECT_EQ(all->count(2000 + i), 1u) << 2000 + i;
  }
  // our edits keep the companion's key
  EXPECT_NE(read_text(dir / "accepted.json")->find("\"by\": \"companion\""), std::string::npos);
}

}  // namespace
