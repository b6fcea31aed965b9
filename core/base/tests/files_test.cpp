/*
 * Checks the list of files waiting to be attached: adding by bytes or by path, the size limit, and
 * reading by id. Adding hands out a numeric id, which files::read later turns into names and
 * bytes. A file added by path is opened again at read time, so the tests change, remove or replace
 * it on disk between the two calls and expect the read to notice.
 */
#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/tests/test_support.hpp"

namespace files = qv_core::files;
namespace json = qv_core::json;
using files::Pending;

namespace {

// Compared whole with the error for an id that is no longer in the list.
const std::string k_gone = "A file is no longer attached, add it again";

}  // namespace

// Since clear does not restart the count, an id kept from before it cannot come to mean a later
// file.
TEST(PendingFiles, ids_count_up_and_keep_counting_after_clear) {
  Pending p;
  EXPECT_EQ(p.add_bytes("a.png", "xy")->id, 1u);
  EXPECT_EQ(p.add_bytes("b.png", "")->id, 2u);
  p.clear();
  EXPECT_TRUE(p.list().empty());
  const auto third = p.add_bytes("c.png", "z");
  EXPECT_EQ((files::PendingFile{3, "c.png", 1}), *third);
  EXPECT_EQ(json::dump(third->to_json()), R"({"id":3,"name":"c.png","size":1})");
}

TEST(PendingFiles, limit_is_exactly_100_mb_and_a_refusal_uses_no_id) {
  Pending p;
  const std::string at_limit(files::k_max_size, 'a');
  ASSERT_TRUE(p.add_bytes("big.bin", at_limit));
  const auto over = p.add_bytes("bigger.bin", at_limit + "b");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "bigger.bin is larger than 100 MB");
  // The size is passed apart from the content here, and the stated size alone is enough for a
  // refusal.
  EXPECT_FALSE(p.add("huge.bin", files::k_max_size + 1, std::string("x")));
  // Only big.bin took an id, so the next one is 2 despite two refusals.
  EXPECT_EQ(p.add_bytes("next", "")->id, 2u);
}

// add_path has three outcomes: an error, success with an empty optional for a folder, and success
// with a file. The outer result must be checked before the inner one.
TEST(PendingFiles, add_path_skips_folders_and_names_missing_files) {
  qv_test::TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  qv_test::write_text(dir / "note.txt", "hello");
  Pending p;
  const auto folder = p.add_path(dir / "folder");
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->has_value());
  const auto missing = p.add_path(dir / "gone.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "gone.txt: No such file or directory");
  const auto note = p.add_path(dir / "note.txt");
  ASSERT_TRUE(note && note->has_value());
  // Id 1 shows that neither the folder nor the missing file used up an id.
  EXPECT_EQ((files::PendingFile{1, "note.txt", 5}), **note);
}

TEST(PendingFiles, read_gives_the_ids_in_the_order_asked_and_fails_on_a_removed_one) {
  Pending p;
  p.add_bytes("one", "1");
  p.add_bytes("two", "2");
  p.add_bytes("three", "3");
  // An id asked for twice is answered twice, so the result lines up with the request by position.
  const auto r = files::read(p, {3, 1, 3});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].name, "three");
  EXPECT_EQ((*r)[1].bytes, "1");
  EXPECT_EQ((*r)[2].bytes, "3");
  // Removing the unknown id 99 is no error and does not keep 2 from being removed.
  p.remove({2, 99});
  // One missing id fails the whole read, although 1 is still there.
  EXPECT_EQ(files::read(p, {1, 2}).error(), k_gone);
  EXPECT_EQ(p.list().size(), 2u);
}

TEST(PendingFiles, a_dropped_file_is_read_at_upload_and_stays_after_a_failed_read) {
  qv_test::TempDir dir;
  qv_test::write_text(dir / "a.txt", "first");
  Pending p;
  ASSERT_TRUE(p.add_path(dir / "a.txt"));
  qv_test::write_text(dir / "a.txt", "grown text");
  // The size was 5 when added, yet the read returns the 10 bytes now on disk.
  EXPECT_EQ(files::read(p, {1})->at(0).bytes, "grown text");
  std::filesystem::remove(dir / "a.txt");
  EXPECT_EQ(files::read(p, {1}).error(), "a.txt: No such file or directory");
  EXPECT_EQ(p.list().size(), 1u);
}

// Opening a FIFO for reading normally blocks until a writer comes. The path was a regular file
// when added, so a check made only then would miss the swap.
TEST(PendingFiles, a_path_swapped_for_a_fifo_fails_at_once_instead_of_hanging) {
  qv_test::TempDir dir;
  qv_test::write_text(dir / "pic.png", "png");
  Pending p;
  ASSERT_TRUE(p.add_path(dir / "pic.png"));
  std::filesystem::remove(dir / "pic.png");
  ASSERT_EQ(::mkfifo((dir / "pic.png").c_str(), 0600), 0);
  EXPECT_EQ(files::read(p, {1}).error(), "pic.png: not a regular file");
}

TEST(PendingFiles, a_dropped_file_grown_past_the_limit_is_refused_at_upload) {
  qv_test::TempDir dir;
  qv_test::write_text(dir / "log.bin", "small");
  Pending p;
  ASSERT_TRUE(p.add_path(dir / "log.bin"));
  std::filesystem::resize_file(dir / "log.bin", files::k_max_size + 1);  // sparse: no real disk use
  EXPECT_EQ(files::read(p, {1}).error(), "log.bin is larger than 100 MB");
}
