/*
 * Checks the copying of an older application's data directory into a new one, using real files
 * below a temporary root. Most tests build an old tree, run `legacy::migrate`, and then compare
 * names, contents and modification times in the new tree. The `.migrated` marker in the new
 * directory links the cases: without it files are filled in, and with it its modification time
 * decides which side has changed. `copy_older_data`, `settle_with` and `place` are also called
 * directly, to pin down what happens on failures, lost races and replacements.
 */
#include "release/legacy.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/tests/test_support.hpp"

namespace {

using namespace qv_core;
namespace fs = std::filesystem;
using std::chrono::seconds;

using qv_test::maybe::read_text;

// Creates the parents first, so a test can name a nested path at once. The inner call must stay
// qualified, or this function would call itself.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  qv_test::write_text(path, text);
}

dates::Nanos now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// Sets the modification time without following a link.
void set_mtime(const fs::path& path, dates::Nanos t) {
  const auto d = t.time_since_epoch();
  // Rounding down keeps the remainder within 0 to 999999999, as `tv_nsec` requires, even before
  // 1970: -0.25 s becomes -1 s plus 750000000 ns.
  const auto s = std::chrono::floor<seconds>(d);
  struct timespec times[2];
  times[0].tv_sec = 0;
  // `UTIME_OMIT` leaves the access time as it is, and `tv_sec` is then ignored.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(s.count());
  times[1].tv_nsec = static_cast<long>((d - s).count());
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Reads a link's own time, matching `set_mtime`. If `lstat` fails, the test is marked as failed
// and the zeroed struct yields the epoch.
dates::Nanos mtime(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return dates::Nanos{seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec}};
}

// The iterator does not descend into linked directories, so a link adds one name. `fs::relative`
// resolves links, so that name is the path of the target. Sorting is needed because directory
// order is unspecified.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Only paths are set here; the tests create the directories they need. `root` must stay the first
// member, since the other initialisers use it.
struct Dirs {
  qv_test::TempDir root;
  fs::path old_dir = root / "org.example.old";
  fs::path new_dir = root / "org.example.new";
  fs::path outside = root / "outside";
};

// An old directory with a record, its lock, a nested file and a link.
void fill_old(Dirs& d) {
  write_text(d.old_dir / "instance.json", "{}");
  write_text(d.old_dir / "instance.lock", "");
  write_text(d.old_dir / "nested" / "deep.json", "[1]");
  write_text(d.outside / "secret.txt", "x");
  // Both links lead out of the old directory, so a copy that followed them would show up as extra
  // names in the new one.
  fs::create_directory_symlink(d.outside, d.old_dir / "linked-dir");
  fs::create_symlink(d.outside / "secret.txt", d.old_dir / "linked-file.json");
}

TEST(Legacy, missing_old_directory_does_nothing) {
  Dirs d;
  // The last argument asks for a refresh of a directory that already has a marker. Even with it
  // set, a missing source must not create the target.
  auto r = legacy::migrate(d.old_dir, d.new_dir, true);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_FALSE(fs::exists(d.new_dir));
}

TEST(Legacy, first_copy_takes_everything_but_locks_and_links) {
  for (const bool make_empty_new : {false, true}) {
    SCOPED_TRACE(make_empty_new ? "new empty" : "new missing");
    Dirs d;
    fill_old(d);
    if (make_empty_new) fs::create_directory(d.new_dir);
    const auto old_before = listing(d.old_dir);

    auto r = legacy::migrate(d.old_dir, d.new_dir, true);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->empty());
    // The exact list proves that the lock and both links stayed behind and that the marker is the
    // one addition.
    EXPECT_EQ(listing(d.new_dir), (std::vector<std::string>{".migrated", "instance.json", "nested", "nested/deep.json"}));
    EXPECT_EQ(read_text(d.new_dir / "nested" / "deep.json"), "[1]");
    EXPECT_EQ(listing(d.old_dir), old_before);
    // The fraction has 0, 3, 6 or 9 digits and the offset is spelled `+00:00`, so a time ending in
    // `Z` fails. `regex_match` covers the whole text, so a trailing newline would fail too.
    const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
    EXPECT_TRUE(std::regex_match(*read_text(d.new_dir / ".migrated"), rfc3339)) << *read_text(d.new_dir / ".migrated");
    // no temporary copy is left beside it
    for (const auto& e : fs::directory_iterator(d.root.path())) EXPECT_NE(e.path().extension(), ".tmp");
  }
}

TEST(Legacy, data_without_marker_gets_the_missing_files_and_a_marker_only) {
  Dirs d;
  fill_old(d);
  // This creates the new directory with data but no marker, so the existing file has to win over
  // the old one.
  write_text(d.new_dir / "instance.json", R"({"url":"mine"})");
  auto r = legacy::migrate(d.old_dir, d.new_dir, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(read_text(d.new_dir / "instance.json"), R"({"url":"mine"})");
  EXPECT_EQ(read_text(d.new_dir / "nested" / "deep.json"), "[1]");
  EXPECT_TRUE(fs::exists(d.new_dir / ".migrated"));
}

TEST(Legacy, stale_temporary_copies_are_removed_without_following_links) {
  Dirs d;
  fill_old(d);
  fs::create_directory(d.new_dir);
  write_text(d.new_dir / "keep.json", "{}");
  // With a marker present and no refresh asked for, removing leftovers is the work that remains to
  // be seen.
  write_text(d.new_dir / ".migrated", "");
  const fs::path stale = d.root / "org.example.new.41-0.tmp";
  const fs::path young = d.root / "org.example.new.41-1.tmp";
  const fs::path future = d.root / "org.example.new.41-2.tmp";
  // This name shares just the beginning of the new directory's name. It is old enough to go, so it
  // survives only if the match requires the dot after the full name.
  const fs::path other = d.root / "org.example.newer.41-0.tmp";
  for (const auto& p : {stale, young, future, other}) fs::create_directories(p);
  fs::create_directory_symlink(d.outside, stale / "link");
  // Times are set after the link is made, because adding an entry updates the directory's own
  // time. The ages 601 s and 500 s lie on either side of the limit, and a time in the future must
  // not count as old.
  set_mtime(stale, now() - seconds{601});
  set_mtime(young, now() - seconds{500});
  set_mtime(future, now() + seconds{3600});
  set_mtime(other, now() - seconds{3600});

  ASSERT_TRUE(legacy::migrate(d.old_dir, d.new_dir, false));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(read_text(d.outside / "secret.txt"), "x");
}

// A marker an hour ago; files dated before or after it on either side.
struct RefreshCase : Dirs {
  // The order of these members matters, as the later two are computed from the first. They lie 60,
  // 70 and 50 minutes back, so a marker renewed now is newer than all the files.
  dates::Nanos marker_time = now() - seconds{3600};
  dates::Nanos before = marker_time - seconds{600};
  dates::Nanos after = marker_time + seconds{600};

  void file(const fs::path& p, const std::string& text, dates::Nanos t) {
    write_text(p, text);
    // Must follow the write, which would otherwise reset the time to now.
    set_mtime(p, t);
  }

  RefreshCase() {
    file(old_dir / "changed-old.json", "old", after);
    file(new_dir / "changed-old.json", "new", before);
    file(old_dir / "changed-both.json", "old", after);
    file(new_dir / "changed-both.json", "new", after);
    file(old_dir / "changed-new.json", "old", before);
    file(new_dir / "changed-new.json", "new", after);
    file(old_dir / "deleted-new-old-changed.json", "old", after);
    // Missing in the new directory and unchanged in the old one since the marker, so it counts as
    // deleted on purpose and must not return. The file above changed after the marker and does
    // return.
    file(old_dir / "deleted-new.json", "old", before);
    file(old_dir / "sub" / "inner.json", "old", after);
    file(old_dir / "fresh.lock", "", after);
    write_text(new_dir / ".migrated", "");
    set_mtime(new_dir / ".migrated", marker_time);
  }
};

TEST(Legacy, refresh_copies_old_changes_and_keeps_conflicts) {
  RefreshCase c;
  const auto started = now();
  auto r = legacy::migrate(c.old_dir, c.new_dir, true);
  ASSERT_TRUE(r) << r.error().text();
  // Only a file changed on both sides is reported. `changed-new.json` is no conflict, because its
  // old copy predates the marker.
  EXPECT_EQ(*r, std::vector<fs::path>{c.new_dir / "changed-both.json"});

  EXPECT_EQ(read_text(c.new_dir / "changed-old.json"), "old");
  EXPECT_EQ(mtime(c.new_dir / "changed-old.json"), c.after);  // the source's time travels along
  EXPECT_EQ(read_text(c.new_dir / "changed-both.json"), "new");
  EXPECT_EQ(read_text(c.new_dir / "changed-new.json"), "new");
  EXPECT_EQ(read_text(c.new_dir / "deleted-new-old-changed.json"), "old");
  EXPECT_FALSE(fs::exists(c.new_dir / "deleted-new.json"));
  EXPECT_EQ(read_text(c.new_dir / "sub" / "inner.json"), "old");
  EXPECT_FALSE(fs::exists(c.new_dir / "fresh.lock"));
  EXPECT_TRUE(fs::exists(c.new_dir / "changed-old.lock"));  // the owner's lock was taken
  EXPECT_GE(mtime(c.new_dir / ".migrated"), started);
  for (const auto& e : fs::directory_iterator(c.new_dir)) EXPECT_NE(e.path().extension(), ".tmp");

  // next start: nothing is newer than the marker any more
  auto again = legacy::migrate(c.old_dir, c.new_dir, true);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST(Legacy, no_refresh_leaves_a_marked_directory_alone) {
  RefreshCase c;
  auto r = legacy::migrate(c.old_dir, c.new_dir, false);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(read_text(c.new_dir / "changed-old.json"), "new");
  EXPECT_FALSE(fs::exists(c.new_dir / "deleted-new-old-changed.json"));
  // The marker keeps its time, so a later refresh still compares against the same moment.
  EXPECT_EQ(mtime(c.new_dir / ".migrated"), c.marker_time);
}

TEST(Legacy, start_up_collects_kept_files_and_failures_and_goes_on) {
  RefreshCase c;
  write_text(c.root / "org.example.oldapp" / "store.json", "{}");
  write_text(c.root / "broken-old" / "x.json", "{}");
  write_text(c.root / "broken-new", "a file where a directory belongs");
  // The failing move stands between the two others, so the third succeeds only if a failure does
  // not end the loop.
  const legacy::Move moves[] = {
      {"org.example.old", "org.example.new", true},
      {"broken-old", "broken-new", false},
      {"org.example.oldapp", "org.example.app", false},
  };
  const auto warnings = legacy::copy_older_data(c.root.path(), moves);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], fmt::format("kept {}; the previous version changed it too",
                                     (c.new_dir / "changed-both.json").string()));
  EXPECT_TRUE(warnings[1].starts_with("copying the data of the previous version failed: ")) << warnings[1];
  EXPECT_EQ(read_text(c.root / "org.example.app" / "store.json"), "{}");

  EXPECT_TRUE(legacy::copy_older_data(std::nullopt, moves).empty());
}

TEST(Legacy, settling_yields_to_a_copy_made_meanwhile) {
  Dirs d;
  write_text(d.new_dir / "theirs.json", "theirs");
  const fs::path temp = d.root / "org.example.new.1-0.tmp";
  write_text(temp / "mine.json", "mine");
  // The target already holds data, so the call succeeds by dropping the temporary copy, without
  // merging `mine.json` into it.
  ASSERT_TRUE(legacy::settle_with(temp, d.new_dir));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(listing(d.new_dir), std::vector<std::string>{"theirs.json"});
}

TEST(Legacy, place_replaces_atomically_and_keeps_the_source_time) {
  Dirs d;
  write_text(d.old_dir / "a.json", "new content");
  const auto t = now() - seconds{7200};
  set_mtime(d.old_dir / "a.json", t);
  write_text(d.new_dir / "a.json", "old content");
  ASSERT_TRUE(legacy::place(d.old_dir / "a.json", d.new_dir / "a.json"));
  EXPECT_EQ(read_text(d.new_dir / "a.json"), "new content");
  EXPECT_EQ(mtime(d.new_dir / "a.json"), t);
  EXPECT_EQ(listing(d.new_dir), std::vector<std::string>{"a.json"});

  // A missing source is an error, and it must leave neither a target nor a partial file behind.
  EXPECT_FALSE(legacy::place(d.old_dir / "missing.json", d.new_dir / "b.json"));
  EXPECT_EQ(listing(d.new_dir), std::vector<std::string>{"a.json"});
}

}  // namespace
