/*
 * Checks how JSON records in a folder are read, changed, locked, replaced and removed, mostly with
 * one small record type, Items, kept in items.json beside items.lock. A test puts the files of a
 * fresh temporary folder in a chosen state, runs the operations, and then compares both the result
 * and what is left on disk: the record, the damaged copy items.json.bad and leftover .tmp files.
 * Cases that could block or fill memory run in a child process that hands back its complaints as
 * text, where empty means that all checks held. The last tests let two processes or two threads
 * change one record at the same time.
 */
#include "base/shared.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/bounded_child.hpp"
#include "base/tests/test_support.hpp"

namespace {

using namespace qv_core;
namespace fs = std::filesystem;

// A small record: a list of numbers, default empty.
struct Items {
  std::vector<std::uint64_t> items;

  static std::expected<Items, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Items");
    Items out;
    out.items = r.defaulted<std::vector<std::uint64_t>>("items");
    // defaulted returns a plain value, so a wrong type such as {"items": "1"} is reported here.
    // What was read counts only after this check.
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return out;
  }
  json::Value to_json() const {
    json::Value out = json::Value::object();
    out["items"] = items;
    return out;
  }
  bool operator==(const Items&) const = default;
};

using qv_test::maybe::read_text;
using qv_test::write_text;

// Names of the .tmp files directly in `dir`; subfolders are not searched. An empty list after an
// operation shows that no temporary was left behind.
std::vector<std::string> tmp_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".tmp") out.push_back(e.path().filename().string());
  return out;
}

// A valid file in a form the writer never produces, to tell whether it was rewritten.
constexpr const char* k_compact = R"({"items":[7]})";

// The states a record file can be in. A missing file is no error and reads as the default, while
// an empty one counts as damaged.
enum class Content { missing, empty, damaged, trailing, wrong_type, valid };

struct ReadCase {
  const char* label;
  Content content;
  // Whether plain load succeeds.
  bool load_ok;
  bool reset_moves;  // read_or_reset sets the file aside
};

// Puts items.json into the given state, replacing what was there. `missing` writes nothing, so it
// needs a folder that has no record yet.
void prepare(const fs::path& dir, Content c) {
  const fs::path p = dir / "items.json";
  switch (c) {
    case Content::missing:
      return;
    case Content::empty:
      return write_text(p, "");
    case Content::damaged:
      // The text stops inside the list, so the reader runs out of input.
      return write_text(p, R"({"items": [1, 2)");
    case Content::trailing:
      // A complete value followed by more text: the value alone would be valid, but the file is
      // not.
      return write_text(p, R"({"items": [1]} x)");
    case Content::wrong_type:
      // Well-formed JSON of the wrong shape; it fails when the record is built, not when the text
      // is parsed.
      return write_text(p, R"({"items": "1"})");
    case Content::valid:
      // White space after the value is allowed, unlike the stray letter in `trailing`.
      return write_text(p, std::string(k_compact) + "\n  ");
  }
}

// The two flags are opposites in every row: a file is set aside exactly when load refuses it.
const ReadCase k_reads[] = {
    {"missing", Content::missing, true, false},    {"empty", Content::empty, false, true},
    {"damaged", Content::damaged, false, true},    {"trailing", Content::trailing, false, true},
    {"wrong_type", Content::wrong_type, false, true}, {"valid", Content::valid, true, false},
};

// The order of the three reads matters: load and load_or_default leave the file alone, while
// read_or_reset may move it and therefore comes last.
TEST(Shared, reads_follow_the_table_for_every_file_state) {
  for (const auto& c : k_reads) {
    SCOPED_TRACE(c.label);
    qv_test::TempDir dir;
    prepare(dir.path(), c.content);
    // An optional, so a missing file (nullopt) differs from an empty one (""), and "still missing"
    // can be checked with the same comparison.
    const auto before = read_text(dir / "items.json");
    const Items expected = c.content == Content::valid ? Items{{7}} : Items{};

    auto loaded = shared::load<Items>(dir.path(), "items");
    ASSERT_EQ(loaded.has_value(), c.load_ok);
    if (loaded) {
      EXPECT_EQ(*loaded, expected);
    } else {
      const auto kind = loaded.error().kind;
      // Either kind will do here, as the table mixes both sorts of damage.
      EXPECT_TRUE(kind == shared::IoKind::invalid_data || kind == shared::IoKind::unexpected_eof);
      EXPECT_FALSE(loaded.error().text().empty());
    }

    auto or_default = shared::load_or_default<Items>(dir.path(), "items");
    ASSERT_TRUE(or_default.has_value());
    EXPECT_EQ(*or_default, expected);
    EXPECT_EQ(read_text(dir / "items.json"), before);  // plain reads never touch the file

    auto reset = shared::read_or_reset<Items>(dir / "items.json");
    ASSERT_TRUE(reset.has_value());
    EXPECT_EQ(*reset, expected);
    if (c.reset_moves) {
      EXPECT_FALSE(fs::exists(dir / "items.json"));
      // The damaged copy keeps the bytes as they were, so nothing of the file is lost by the
      // reset.
      EXPECT_EQ(read_text(dir / "items.json.bad"), before);
    } else {
      EXPECT_EQ(read_text(dir / "items.json"), before);
      EXPECT_FALSE(fs::exists(dir / "items.json.bad"));
    }
    EXPECT_FALSE(fs::exists(dir / "items.lock"));  // reads create nothing
  }
}

// Separates the two kinds of damage: a text that ends too early is unexpected_eof, a text with
// something after its value is invalid_data.
TEST(Shared, truncated_file_is_unexpected_eof) {
  qv_test::TempDir dir;
  prepare(dir.path(), Content::damaged);
  auto r = shared::load<Items>(dir.path(), "items");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, shared::IoKind::unexpected_eof);
  prepare(dir.path(), Content::trailing);
  r = shared::load<Items>(dir.path(), "items");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, shared::IoKind::invalid_data);
}

TEST(Shared, every_truncation_reads_as_default_or_error_never_crashes) {
  qv_test::TempDir dir;
  const std::string full = json::dump_pretty(Items{{1, 22, 333}}.to_json());
  // Stops one short of the full length, because the whole text is valid. Every shorter one lacks
  // at least the closing brace, and n = 0 is the empty file.
  for (std::size_t n = 0; n < full.size(); ++n) {
    write_text(dir / "items.json", full.substr(0, n));
    EXPECT_FALSE(shared::load<Items>(dir.path(), "items")) << n;
    // This moves the file away, so the next round writes a new one; the damaged copy is replaced
    // as the rounds go on.
    auto reset = shared::read_or_reset<Items>(dir / "items.json");
    ASSERT_TRUE(reset) << n;
    EXPECT_EQ(*reset, Items{}) << n;
    EXPECT_TRUE(fs::exists(dir / "items.json.bad")) << n;
  }
}

TEST(Shared, directory_in_place_of_the_record_is_a_read_error_and_never_reset) {
  qv_test::TempDir dir;
  fs::create_directory(dir / "items.json");
  EXPECT_FALSE(shared::load<Items>(dir.path(), "items"));
  // load_or_default gives the default for missing or damaged content, but not here: a directory is
  // reported as an error.
  EXPECT_FALSE(shared::load_or_default<Items>(dir.path(), "items"));
  auto reset = shared::read_or_reset<Items>(dir / "items.json");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().kind, shared::IoKind::is_directory);
  // The operations that reset a damaged record must fail as well, so that no default is written in
  // place of the directory.
  EXPECT_FALSE(shared::update_or_reset<Items>(dir.path(), "items", [](Items& i) { i.items.push_back(1); }));
  EXPECT_FALSE(shared::edit_or_reset<Items>(dir.path(), "items", [](Items&) {}));
  EXPECT_TRUE(fs::is_directory(dir / "items.json"));
  EXPECT_FALSE(fs::exists(dir / "items.json.bad"));
}

// What stands in the record's place after an operation, in words.
std::string what_is(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a link is reported as itself and not as its target.
  const auto st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) return "nothing";
  if (fs::is_symlink(st)) return "a link";
  if (fs::is_fifo(st)) return "a FIFO";
  if (fs::is_regular_file(st)) return fs::file_size(p) > shared::k_record_cap ? "the huge file" : "a file";
  return "something else";
}

// A FIFO, a link to a device or a huge file in a record's place is an
// unusable record: every read answers at once and takes no memory, each read
// and change treats it as its own rule treats a damaged record, and only a
// regular file is ever renamed to the damaged copy. A link to a file reads as
// the file. Each case runs in a child with a deadline and a memory limit, so
// a read that blocks or fills memory fails here instead of hanging the suite.
TEST(Shared, what_is_no_record_file_reads_as_damaged_without_blocking_or_filling_memory) {
  using qv_test::Intruder;
  enum class Op { load, load_or_default, read_or_reset, edit, update_or_reset };
  struct Expect {
    // Also tells the checks below whether the record is usable at all.
    std::optional<shared::IoKind> load_error;  // none: the link reads as its file
    bool moved_aside;                          // read_or_reset renames it to the damaged copy
  };
  // Of the unusable ones only the huge file is a regular file, so only that one is moved aside.
  const auto expect = [](Intruder i) {
    switch (i) {
      case Intruder::fifo:
      case Intruder::device_link:
        return Expect{shared::IoKind::not_a_file, false};
      case Intruder::huge_file:
        return Expect{shared::IoKind::too_large, true};
      case Intruder::link_to_file:
        return Expect{std::nullopt, false};
    }
    return Expect{};
  };
  for (const Intruder intruder : qv_test::k_intruders) {
    for (const Op op : {Op::load, Op::load_or_default, Op::read_or_reset, Op::edit, Op::update_or_reset}) {
      const Expect e = expect(intruder);
      // The checks build a text instead of using EXPECT, since a failure recorded inside the child
      // would not reach the test in this process.
      const auto said = qv_test::in_child([&]() -> std::string {
        qv_test::TempDir dir;
        const fs::path record = dir / "items.json";
        qv_test::put(intruder, record, k_compact);
        // Taken before the operation, to compare with what stands there afterwards.
        const std::string was = what_is(record);
        // What a forgiving read should give: the default for an unusable record, {7} through the
        // link to a file.
        const Items read = e.load_error ? Items{} : Items{{7}};
        const auto kind_ok = [&](const shared::IoError& error) {
          return e.load_error && error.kind == *e.load_error && !error.text().empty();
        };
        std::string out;
        const auto check = [&](bool ok, const std::string& what) {
          if (!ok) out += what + "; ";
        };
        switch (op) {
          case Op::load: {
            auto r = shared::load<Items>(dir.path(), "items");
            // A value is right only when no error was expected and the content matches; an error
            // is right only when it is of the expected kind and has a text.
            check(r ? !e.load_error && *r == read : kind_ok(r.error()), r ? "load read" : "load: " + r.error().text());
            break;
          }
          case Op::load_or_default: {
            auto r = shared::load_or_default<Items>(dir.path(), "items");
            check(r && *r == read, "load_or_default");
            break;
          }
          case Op::read_or_reset: {
            auto r = shared::read_or_reset<Items>(record);
            check(r && *r == read, "read_or_reset");
            // After a reset the huge file's place is empty, while a FIFO or a link still stands
            // where it was.
            check(what_is(record) == (e.moved_aside ? "nothing" : was), "read_or_reset left " + what_is(record));
            // The damaged copy is the moved file itself, so it is described by the same words as
            // the record was before.
            check(what_is(shared::bad_path(record)) == (e.moved_aside ? was : "nothing"), "damaged copy");
            break;
          }
          case Op::edit: {
            auto r = shared::edit<Items>(dir.path(), "items", [](Items& i) { i.items.push_back(1); });
            check(r ? !e.load_error : kind_ok(r.error()), r ? "edit wrote" : "edit: " + r.error().text());
            // A refused edit must leave the intruder in place. After a successful edit through the
            // link this is not checked.
            if (e.load_error) check(what_is(record) == was, "edit left " + what_is(record));
            break;
          }
          case Op::update_or_reset: {
            // Unlike edit, this goes on from the default when the record is unusable: a FIFO ends
            // up as a record of {1}, the link to a file as {7, 1}.
            auto r = shared::update_or_reset<Items>(dir.path(), "items", [](Items& i) { i.items.push_back(1); });
            check(r.has_value(), "update_or_reset failed");
            // Reading the record back also shows that a FIFO or device link no longer stands
            // there, since load would refuse it.
            auto now = shared::load<Items>(dir.path(), "items");
            Items expected = read;
            expected.items.push_back(1);
            check(now && *now == expected, "update_or_reset did not write the change");
            check(what_is(shared::bad_path(record)) == (e.moved_aside ? was : "nothing"), "damaged copy");
            break;
          }
        }
        return out;
      });
      EXPECT_EQ(said, "") << qv_test::name_of(intruder) << ", operation " << static_cast<int>(op);
    }
  }
}

// A file is read up to its cap and no further; one byte more is too large.
TEST(Shared, a_file_reads_up_to_the_cap_and_one_byte_more_is_too_large) {
  qv_test::TempDir dir;
  write_text(dir / "f", "0123456789");
  auto at = shared::detail::read_bytes(dir / "f", 10);
  // The result has two layers: the outer one holds a value or an error, the inner one a text or
  // nothing. Both must be present before **at is read.
  ASSERT_TRUE(at && *at);
  EXPECT_EQ(**at, "0123456789");
  // Ten bytes against a cap of nine give an error, not the first nine bytes.
  auto over = shared::detail::read_bytes(dir / "f", 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, shared::IoKind::too_large);
  EXPECT_NE(over.error().text().find("too large"), std::string::npos) << over.error().text();
}

// A lock path holding a FIFO or a link to a device is refused at once, and the
// change it guards reads and writes nothing; a link to a regular lock file
// locks as the file does.
TEST(Shared, a_lock_path_that_is_no_file_is_refused_without_blocking) {
  using qv_test::Intruder;
  for (const Intruder intruder : {Intruder::fifo, Intruder::device_link, Intruder::link_to_file}) {
    // Only the link to a regular lock file can be locked; each check below compares its outcome
    // with this.
    const bool usable = intruder == Intruder::link_to_file;
    const auto said = qv_test::in_child([&]() -> std::string {
      qv_test::TempDir dir;
      qv_test::put(intruder, dir / "items.lock");
      std::string out;
      // The guard lives until the end of this if/else chain and is released there. It has to be,
      // because try_locked below waits 0 ms and would find the lock taken.
      if (auto guard = shared::locked(dir.path(), "items"); guard.has_value() != usable) {
        out += "locked: " + (guard ? std::string("taken") : guard.error().text()) + "; ";
      } else if (!guard && guard.error().kind != shared::IoKind::not_a_file) {
        out += "locked: " + guard.error().text() + "; ";
      }
      // This guard ends with its statement too, which leaves the lock free for update_or_reset.
      if (auto tried = shared::try_locked(dir.path(), "items", std::chrono::milliseconds(0)); tried.has_value() != usable)
        out += "try_locked; ";
      auto changed = shared::update_or_reset<Items>(dir.path(), "items", [](Items& i) { i.items.push_back(1); });
      if (changed.has_value() != usable) out += "update_or_reset; ";
      // The record may exist only if the lock could be taken: a change without its lock must not
      // write.
      if (fs::exists(dir / "items.json") != usable) out += "record written; ";
      return out;
    });
    EXPECT_EQ(said, "") << qv_test::name_of(intruder);
  }
}

TEST(Shared, update_or_reset_writes_pretty_json_and_returns_the_change_value) {
  qv_test::TempDir dir;
  // Neither folder exists yet, so the change has to create both before it can lock or write.
  const fs::path sub = dir / "a" / "b";
  auto r = shared::update_or_reset<Items>(sub, "items", [](Items& i) {
    i.items = {1, 2};
    // What the change function returns comes back as the result's value.
    return std::string("done");
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "done");
  // The exact form on disk: two spaces for each level and no newline at the end.
  EXPECT_EQ(read_text(sub / "items.json"), "{\n  \"items\": [\n    1,\n    2\n  ]\n}");
  EXPECT_TRUE(fs::exists(sub / "items.lock"));
  EXPECT_TRUE(tmp_files(sub).empty());
}

TEST(Shared, update_or_reset_without_a_change_writes_nothing) {
  qv_test::TempDir dir;
  // missing: still missing afterwards, though the lock file exists
  ASSERT_TRUE(shared::update_or_reset<Items>(dir.path(), "items", [](Items&) {}));
  EXPECT_FALSE(fs::exists(dir / "items.json"));
  EXPECT_TRUE(fs::exists(dir / "items.lock"));

  // valid: the compact text (which the writer never produces) stays
  write_text(dir / "items.json", k_compact);
  // The function assigns the list, but the value stays {7}. What counts is whether the record
  // differs afterwards, not whether it was touched.
  ASSERT_TRUE(shared::update_or_reset<Items>(dir.path(), "items", [](Items& i) { i.items = {7}; }));
  EXPECT_EQ(read_text(dir / "items.json"), k_compact);

  // damaged: set aside, and the unchanged default is not written
  write_text(dir / "items.json", "[");
  ASSERT_TRUE(shared::update_or_reset<Items>(dir.path(), "items", [](Items&) {}));
  // Setting the damaged file aside and writing are separate steps: the move happens even though
  // the unchanged default is then not written, so no record is left.
  EXPECT_FALSE(fs::exists(dir / "items.json"));
  EXPECT_EQ(read_text(dir / "items.json.bad"), "[");
}

TEST(Shared, update_or_reset_on_damaged_file_starts_from_default_and_keeps_the_bad_copy) {
  qv_test::TempDir dir;
  write_text(dir / "items.json", "first damage");
  ASSERT_TRUE(shared::update_or_reset<Items>(dir.path(), "items", [](Items& i) { i.items.push_back(5); }));
  EXPECT_EQ(shared::load<Items>(dir.path(), "items").value(), Items{{5}});
  EXPECT_EQ(read_text(dir / "items.json.bad"), "first damage");

  write_text(dir / "items.json", "second damage");
  ASSERT_TRUE(shared::update_or_reset<Items>(dir.path(), "items", [](Items& i) { i.items.push_back(6); }));
  // {6} and not {5, 6}: the change starts from the default again, and the earlier good content is
  // not brought back.
  EXPECT_EQ(shared::load<Items>(dir.path(), "items").value(), Items{{6}});
  // There is one damaged copy for each record, so the second damage replaces the first.
  EXPECT_EQ(read_text(dir / "items.json.bad"), "second damage");
}

TEST(Shared, edit_fails_on_damage_and_edit_or_reset_writes_the_changed_default) {
  qv_test::TempDir dir;
  write_text(dir / "items.json", "{} trailing");
  // Plain edit treats damage as an error: the file stays as it is, no damaged copy appears and no
  // temporary is left.
  auto e = shared::edit<Items>(dir.path(), "items", [](Items& i) { i.items.push_back(1); });
  ASSERT_FALSE(e);
  EXPECT_EQ(read_text(dir / "items.json"), "{} trailing");
  EXPECT_FALSE(fs::exists(dir / "items.json.bad"));
  EXPECT_TRUE(tmp_files(dir.path()).empty());

  auto r = shared::edit_or_reset<Items>(dir.path(), "items", [](Items& i) { i.items.push_back(1); });
  ASSERT_TRUE(r);
  // The result is the record after the change, the same as what load reads back.
  EXPECT_EQ(*r, Items{{1}});
  EXPECT_EQ(shared::load<Items>(dir.path(), "items").value(), Items{{1}});
  EXPECT_EQ(read_text(dir / "items.json.bad"), "{} trailing");
}

TEST(Shared, edit_rewrites_even_when_nothing_changed) {
  qv_test::TempDir dir;
  write_text(dir / "items.json", k_compact);
  // In contrast to update_or_reset, an edit that changes nothing still writes: the compact text
  // becomes the pretty form.
  auto r = shared::edit<Items>(dir.path(), "items", [](Items&) {});
  ASSERT_TRUE(r);
  EXPECT_EQ(read_text(dir / "items.json"), json::dump_pretty(Items{{7}}.to_json()));

  qv_test::TempDir fresh;
  // The same holds for a missing record, where the default itself is written out.
  ASSERT_TRUE(shared::edit<Items>(fresh.path(), "items", [](Items&) {}));
  EXPECT_EQ(read_text(fresh / "items.json"), "{\n  \"items\": []\n}");
}

TEST(Shared, remove_deletes_only_the_record) {
  qv_test::TempDir dir;
  ASSERT_TRUE(shared::remove(dir.path(), "items"));  // missing: fine, lock created
  EXPECT_TRUE(fs::exists(dir / "items.lock"));

  write_text(dir / "items.json", k_compact);
  write_text(dir / "items.json.bad", "old");
  ASSERT_TRUE(shared::remove(dir.path(), "items"));
  EXPECT_FALSE(fs::exists(dir / "items.json"));
  EXPECT_TRUE(fs::exists(dir / "items.json.bad"));
  // The lock file has to outlive the record. If it were deleted, a process still holding the old
  // file and a newcomer creating a new one could both have "the" lock.
  EXPECT_TRUE(fs::exists(dir / "items.lock"));
}

TEST(Shared, failed_rename_leaves_no_temporary_file_and_the_old_target) {
  qv_test::TempDir dir;
  // A file cannot be renamed onto a directory, so the write of the temporary succeeds and the last
  // step fails. That is the point where a temporary could be left over.
  fs::create_directories(dir / "target" / "inside");
  auto r = shared::replace(shared::tmp(dir.path(), "target"), dir / "target", "{}");
  ASSERT_FALSE(r);
  EXPECT_TRUE(tmp_files(dir.path()).empty());
  EXPECT_TRUE(fs::is_directory(dir / "target" / "inside"));

  // a write whose temporary file cannot be created reports that and leaves nothing
  auto w = shared::replace(dir / "missing" / "x.tmp", dir / "y", "{}");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, shared::IoKind::not_found);
}

TEST(Shared, temporary_names_count_across_names_and_plain_files) {
  qv_test::TempDir dir;
  const std::string pid = std::to_string(::getpid());
  // Checks a name of the form prefix.pid-number.tmp and returns its number.
  auto counter = [&](const fs::path& p, const std::string& prefix) {
    const std::string name = p.filename().string();
    EXPECT_TRUE(name.starts_with(prefix + "." + pid + "-")) << name;
    EXPECT_TRUE(name.ends_with(".tmp")) << name;
    // The 2 stands for the dot and the dash around the pid, and the 4 below for ".tmp". With pid
    // 4242 and "calendar.json" the number starts at 13 + 4 + 2 = 19.
    const auto start = prefix.size() + pid.size() + 2;
    return std::stoull(name.substr(start, name.size() - start - 4));
  };
  const auto a = counter(shared::tmp(dir.path(), "calendar"), "calendar.json");
  const auto b = counter(shared::tmp(dir.path(), "instance"), "instance.json");
  // One counter serves all names in the process, so temporaries made one after another differ in
  // number even for different records.
  EXPECT_EQ(b, a + 1);

  ASSERT_TRUE(shared::write_file(dir.path(), "feedback-install.txt", "abc"));
  EXPECT_EQ(read_text(dir / "feedback-install.txt"), "abc");
  const auto c = counter(shared::tmp(dir.path(), "calendar"), "calendar.json");
  EXPECT_EQ(c, b + 2);  // write_file took b + 1
}

TEST(Shared, a_record_holding_text_that_is_not_utf8_is_never_written) {
  qv_test::TempDir dir;
  // A plain list of strings can be a record as well, without a type like Items.
  ASSERT_TRUE(shared::edit<std::vector<std::string>>(dir.path(), "words", [](auto& v) { v.push_back("good"); }));
  const auto before = read_text(dir / "words.json");
  // Three ways to break UTF-8: a byte that never occurs in it, a two-byte sequence cut after its
  // first byte, and an encoded surrogate.
  for (const std::string bad : {"\xff", "a\xC3", "\xED\xA0\x80"}) {
    // The bad text gets into the list in memory, but the write is refused. The file stays as it
    // was, so the next round starts from "good" alone again.
    auto r = shared::edit<std::vector<std::string>>(dir.path(), "words", [&](auto& v) { v.push_back(bad); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, shared::IoKind::invalid_data);
    EXPECT_EQ(read_text(dir / "words.json"), before);
    EXPECT_TRUE(shared::load<std::vector<std::string>>(dir.path(), "words")) << "the record still reads";
  }
  EXPECT_TRUE(tmp_files(dir.path()).empty());
}

TEST(Shared, a_sweep_removes_only_old_temporaries_of_this_pattern) {
  qv_test::TempDir dir;
  // Each row gives the name, whether the file is two hours old, and whether the sweep should take
  // it. The pattern is a name, a dot, digits, a dash, digits and ".tmp" at the end; rows that are
  // old but not swept each miss one part of it.
  const qv_test::SweepCase cases[] = {
      {"reminders.json.4242-7.tmp", true, true},
      {"feedback-install.txt.1-0.tmp", true, true},
      {"reminders.json.4243-8.tmp", false, false},  // a writer may still be at it
      {"store.json.tmp", true, false},
      {"reminders.json", true, false},
      {"reminders.json.bad", true, false},
      {"notes.tmp", true, false},
      {"a.json.12.tmp", true, false},
      {"a.json.1-x.tmp", true, false},
      {".1-2.tmp", true, false},
      {"a.json.1-2.tmp.keep", true, false},
  };
  qv_test::make_sweep_files(dir.path(), cases);
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // a folder and a link of the pattern are left, and nothing inside a folder is looked at
  fs::create_directories(dir / "sub.json.1-2.tmp");
  write_text(dir / "sub.json.1-2.tmp" / "in.json.1-2.tmp", "x");
  fs::last_write_time(dir / "sub.json.1-2.tmp" / "in.json.1-2.tmp", long_ago);
  // Set after the file inside was written, as creating that file renews the folder's time. With
  // both old, it is not their age that spares them.
  fs::last_write_time(dir / "sub.json.1-2.tmp", long_ago);
  fs::create_symlink(dir / "reminders.json", dir / "link.json.1-2.tmp");

  // The two rows marked as swept, and neither the folder, the file inside it nor the link.
  EXPECT_EQ(shared::sweep_temporaries(dir.path()), 2u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.path), !c.swept) << c.path;
  EXPECT_TRUE(fs::exists(dir / "sub.json.1-2.tmp" / "in.json.1-2.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.json.1-2.tmp"));
  // A folder that does not exist counts as nothing to sweep.
  EXPECT_EQ(shared::sweep_temporaries(dir / "missing"), 0u);
}

TEST(Shared, lock_file_takes_the_records_lock) {
  qv_test::TempDir dir;
  // The path given is the record's; the lock taken is the file beside it with the extension .lock.
  auto guard = shared::lock_file(dir / "instance.json");
  ASSERT_TRUE(guard);
  ASSERT_TRUE(fs::exists(dir / "instance.lock"));
  const int fd = ::open((dir / "instance.lock").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file, not to the process, so a second open of the same path competes
  // like another process would.
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);  // a second handle of this process is kept out
  // The new lock is taken first, then the assignment lets go of the old one. That is why the same
  // flock call succeeds below.
  guard = shared::lock_file(dir / "other.json");  // releases the first
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

constexpr int k_rounds = 40;

// Adds k_rounds numbers, one locked change each. The two writers use bases 1000 and 2000, giving
// 1000 to 1039 and 2000 to 2039, so a lost change shows up as a missing number.
void add_many(const fs::path& dir, std::uint64_t base) {
  for (int i = 0; i < k_rounds; ++i) {
    auto r = shared::update_or_reset<Items>(dir, "items", [&](Items& it) {
      it.items.push_back(base + static_cast<std::uint64_t>(i));
    });
    // An exception rather than a test assertion, because this also runs in the forked child, where
    // it is turned into exit status 1.
    if (!r) throw std::runtime_error(r.error().text());
  }
}

void expect_all_kept(const fs::path& dir) {
  auto r = shared::load<Items>(dir, "items");
  ASSERT_TRUE(r);
  // The list must hold 80 entries, so none was lost, and the set 80 as well, so none was stored
  // twice.
  std::set<std::uint64_t> seen(r->items.begin(), r->items.end());
  EXPECT_EQ(r->items.size(), 2u * k_rounds);
  EXPECT_EQ(seen.size(), 2u * k_rounds);
  EXPECT_TRUE(tmp_files(dir).empty());
}

TEST(Shared, two_processes_changing_one_record_keep_both_changes) {
  qv_test::TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on both paths. A normal return would destroy its copy of `dir`,
  // deleting the folder the parent still uses, and go on with the remaining tests.
  if (child == 0) {
    try {
      add_many(dir.path(), 1000);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  add_many(dir.path(), 2000);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Tells a child that ended by itself from one killed by a signal; the exit status has a meaning
  // only in the first case.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  expect_all_kept(dir.path());
}

// This works within one process because each lock is taken on a file handle of its own, which
// keeps out other threads too.
TEST(Shared, two_threads_changing_one_record_keep_both_changes) {
  qv_test::TempDir dir;
  std::thread other([&] { add_many(dir.path(), 1000); });
  add_many(dir.path(), 2000);
  // The other writer must be done before the record is counted.
  other.join();
  expect_all_kept(dir.path());
}

TEST(Shared, id_maps_and_lists_are_records_too) {
  qv_test::TempDir dir;
  using Logins = std::map<std::uint64_t, std::string>;
  // The number keys become JSON strings but keep the map's numeric order: 9 comes before 10,
  // though as text "10" would come first. They are added in reverse to show that insertion order
  // does not matter.
  auto r = shared::edit_or_reset<Logins>(dir.path(), "logins", [](Logins& m) {
    m[10] = "ten";
    m[9] = "nine";
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(read_text(dir / "logins.json"), "{\n  \"9\": \"nine\",\n  \"10\": \"ten\"\n}");
  EXPECT_EQ(shared::load<Logins>(dir.path(), "logins").value(), (Logins{{9, "nine"}, {10, "ten"}}));
}

}  // namespace
