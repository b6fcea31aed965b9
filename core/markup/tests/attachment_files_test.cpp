/*
 * Checks qv_core::attachments from two sides: tables of bytes and names with the results expected
 * for them, and work on real files. Each file test has its own TempDir, so the tests share no
 * files and can run in any order. The picture cache, write_whole and the sweep are tied together
 * by file names: the sweep has to recognise leftover temporaries by name and spare finished files,
 * and the last test runs safe_file_name, write_whole and sweep_temporaries in a row to show it.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/tests/log_capture.hpp"
#include "base/tests/test_support.hpp"
#include "markup/attachments.hpp"

namespace {

using namespace qv_core::attachments;
using std::string_literals::operator""s;

const std::string k_png = "\x89PNG\r\n\x1a\n"s + "rest";

TEST(Sniff, picture_types_by_their_first_bytes) {
  struct Case {
    std::string bytes;
    std::optional<std::string> type;
  };
  // The s suffix keeps zero bytes: as a plain literal, the RIFF rows would end at the first zero
  // of the length field, after 5 bytes instead of 12. Most types come with a sample that is one
  // byte short.
  const Case cases[] = {
      {k_png, "image/png"},
      {"\x89PNG\r\n\x1a\n"s, "image/png"},          // exactly 8 bytes
      {"\x89PNG\r\n\x1a"s, std::nullopt},           // 7 bytes
      {"\xFF\xD8\xFF"s, "image/jpeg"},              // 3 bytes are enough
      {"\xFF\xD8"s, std::nullopt},
      {"GIF87a", "image/gif"},
      {"GIF89a trailing", "image/gif"},
      {"GIF89", std::nullopt},                      // five bytes of six
      {"GIF88a", std::nullopt},
      {"RIFF\x10\0\0\0WEBP"s, "image/webp"},        // exactly 12
      {"RIFF\x10\0\0\0WEB"s, std::nullopt},         // 11
      {"RIFF\x10\0\0\0WAVE"s, std::nullopt},        // another RIFF format
      {"", std::nullopt},
      {"x", std::nullopt},
      {"plain text file", std::nullopt},
      {"%PDF-1.7", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniff_image(c.bytes), c.type) << testing::PrintToString(c.bytes);
  }
}

TEST(Sniff, data_url_is_the_type_and_padded_base64) {
  // Six bytes fill two base64 groups, so there is no padding. The next case has four bytes: three
  // fill "/9j/", and the single zero byte left over becomes "AA==".
  EXPECT_EQ(image_data_url("GIF89a"), "data:image/gif;base64,R0lGODlh");
  EXPECT_EQ(image_data_url("\xFF\xD8\xFF\x00"s), "data:image/jpeg;base64,/9j/AA==");
  EXPECT_EQ(image_data_url("text"), std::nullopt);
}

TEST(SafeFileName, table) {
  struct Case {
    std::string name;
    std::string safe;
  };
  // The fallback name carries the id passed below, 7. Only "/" separates folders; a backslash is
  // replaced like any other forbidden character. Device names get their underscore before the
  // first dot, so "Con.tar.gz" becomes "Con_.tar.gz", while "console" and "com0" are not device
  // names.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"a:b?.txt", "a_b_.txt"},
      {"report. . ", "report"},
      {"...", "attachment-7"},
      {"", "attachment-7"},
      {" ", "attachment-7"},
      {".bashrc", ".bashrc"},
      {"com3.log", "com3_.log"},
      {"nul", "nul_"},
      {"LPT1", "LPT1_"},
      {"Con.tar.gz", "Con_.tar.gz"},
      {"console.txt", "console.txt"},
      {"com0.txt", "com0.txt"},
      {"../../etc/passwd", "passwd"},
      {"dir/sub/", "sub"},
      {"dir/..", "attachment-7"},
      {"..", "attachment-7"},
      {"C:\\Windows\\evil.exe", "C__Windows_evil.exe"},
      {"tab\there\x7f.txt", "tab_here_.txt"},
      {"a\u0085b\u009f.txt", "a_b_.txt"},
      {"\"<x>|*\".md", "__x____.md"},
      {"caf\xc3\xa9.png", "caf\xc3\xa9.png"},
      {"bad\xff.png", "bad\xef\xbf\xbd.png"},  // invalid UTF-8 replaced
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_name(c.name, 7), c.safe) << c.name;
  }
}

TEST(OpensDirectly, known_extensions_in_any_case) {
  EXPECT_TRUE(opens_directly("/tmp/a/shot.PNG"));
  EXPECT_TRUE(opens_directly("notes.numbers"));
  EXPECT_TRUE(opens_directly("mail.msg"));
  EXPECT_FALSE(opens_directly("setup.exe"));
  EXPECT_FALSE(opens_directly("archive.tar.gz"));
  EXPECT_FALSE(opens_directly("README"));
  EXPECT_FALSE(opens_directly(".pdf"));  // a hidden file without extension
}

TEST(PictureCache, path_names_the_id_and_size) {
  // The flag picks the file: true ends in "-full", false in "-800", so the two sizes of one
  // picture are cached apart.
  EXPECT_EQ(picture_path("/c/attachments", 12, true), std::filesystem::path("/c/attachments/pictures/12-full"));
  EXPECT_EQ(picture_path("/c/attachments", 12, false), std::filesystem::path("/c/attachments/pictures/12-800"));
}

TEST(PictureCache, kept_picture_comes_back_as_data_url_and_leaves_no_part_file) {
  qv_test::TempDir dir;
  EXPECT_EQ(cached_picture(dir.path(), 5, true), std::nullopt);
  keep_picture(dir.path(), 5, true, k_png);
  EXPECT_EQ(cached_picture(dir.path(), 5, true), image_data_url(k_png));
  // Keeping the full size must not make the small one appear.
  EXPECT_EQ(cached_picture(dir.path(), 5, false), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "pictures/5-full.part"));
}

TEST(PictureCache, cached_bytes_that_are_no_picture_count_as_missing) {
  qv_test::TempDir dir;
  std::filesystem::create_directories(dir / "pictures");
  // This is the path cached_picture reads for id 5 and false, so the missing result comes from the
  // bytes and not from a missing file.
  qv_test::write_text(dir / "pictures/5-800", "not a picture");
  EXPECT_EQ(cached_picture(dir.path(), 5, false), std::nullopt);
}

TEST(PictureCache, failed_write_is_logged_and_ignored) {
  qv_test::TempDir dir;
  // A plain file under the folder's name makes the write fail on any system, without touching
  // permissions.
  qv_test::write_text(dir / "pictures", "a file where the folder should be");
  qv_test::LogCapture log;
  keep_picture(dir.path(), 9, false, k_png);
  EXPECT_NE(log.text().find("keeping picture 9 failed: "), std::string::npos) << log.text();
  EXPECT_EQ(cached_picture(dir.path(), 9, false), std::nullopt);
}

TEST(PictureCache, writers_of_one_picture_never_mix_their_bytes) {
  qv_test::TempDir dir;
  const std::string big = "\x89PNG\r\n\x1a\n"s + std::string(4'000'000, 'x');
  std::vector<std::jthread> writers;
  for (int i = 0; i < 8; ++i) writers.emplace_back([&] { keep_picture(dir.path(), 3, true, big); });
  // Destroying the jthreads joins them, so all eight writers are done before the file is read.
  // Each writes the same bytes, so a mixed or cut file would differ from them in length or
  // content.
  writers.clear();
  EXPECT_EQ(qv_test::read_text(dir / "pictures/3-full"), big);
}

TEST(WriteWhole, creates_folders_replaces_the_file_and_leaves_no_temporary) {
  qv_test::TempDir dir;
  const auto target = dir / "42/report.pdf";
  ASSERT_TRUE(write_whole(target, "first"));
  ASSERT_TRUE(write_whole(target, "second"));
  EXPECT_EQ(qv_test::read_text(target), "second");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "42")) ++entries;
  // One entry means that the second write replaced the first file and no temporary stayed beside
  // it.
  EXPECT_EQ(entries, 1u);
}

TEST(WriteWhole, failed_rename_names_the_path_and_removes_its_temporary) {
  qv_test::TempDir dir;
  // a folder stands under the target's name, so the rename cannot replace it
  std::filesystem::create_directories(dir / "7/a.txt/inside");
  const auto r = write_whole(dir / "7/a.txt", "new");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find((dir / "7/a.txt").string()), std::string::npos) << r.error();
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "7")) ++entries;
  // The one entry is the folder a.txt itself; a temporary left behind would make it two.
  EXPECT_EQ(entries, 1u);
}

TEST(WriteWhole, parent_that_is_a_file_fails_with_its_path) {
  qv_test::TempDir dir;
  // The parent is a plain file, so the folder for the target cannot be created.
  qv_test::write_text(dir / "7", "x");
  const auto r = write_whole(dir / "7/a.txt", "new");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find((dir / "7").string()), std::string::npos) << r.error();
}

TEST(Sweep, old_leftovers_of_a_killed_download_go_and_nothing_else) {
  qv_test::TempDir dir;
  namespace fs = std::filesystem;
  // The last value says whether the sweep takes the file. In "pictures" that needs an id followed
  // by "-full.part" or "-800.part"; in a numbered folder, ".download:" and exactly six letters or
  // digits, so the rows with five, with seven and with a dash stay.
  const qv_test::SweepCase cases[] = {
      {"pictures/17-full.part", true, true},
      {"pictures/17-800.part", true, true},
      {"pictures/18-800.part", false, false},  // a download may still be at it
      {"pictures/17-full", true, false},
      {"pictures/x-800.part", true, false},
      {"pictures/17-400.part", true, false},
      {"pictures/.download:a1B2c3", true, false},
      {"41/.download:a1B2c3", true, true},
      {"41/.download:Zz9yY8", true, true},
      {"41/.download:a1B2c4", false, false},
      {"41/report.pdf", true, false},
      {"41/.download:a1B2c", true, false},
      {"41/.download:a1B2c3d", true, false},
      {"41/.download:a1-2c3", true, false},
      {"41/download:a1B2c3", true, false},
      {"41/17-full.part", true, false},
      // cached attachments whose own names have the shape an older version gave its temporaries
      {"41/.report.pdf.a1B2c3", true, false},
      {"42/.env.backup", true, false},
      {"notes/.download:a1B2c3", true, false},  // not an attachment's folder
      {".download:a1B2c3", true, false},
  };
  qv_test::make_sweep_files(dir.path(), cases);
  // A symbolic link stays even when its name has the shape of a temporary.
  fs::create_symlink(dir / "41/report.pdf", dir / "41/.download:Qq7wW6");
  // The four rows marked as swept; the link is not counted.
  EXPECT_EQ(sweep_temporaries(dir.path()), 4u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.path), !c.swept) << c.path;
  EXPECT_TRUE(fs::is_symlink(dir / "41/.download:Qq7wW6"));
  // A folder that does not exist gives zero, not an error.
  EXPECT_EQ(sweep_temporaries(dir / "missing"), 0u);
}

// Whatever an attachment is called on the server, its cached file outlives the sweep.
TEST(Sweep, no_attachment_name_is_taken_for_a_temporary) {
  qv_test::TempDir dir;
  namespace fs = std::filesystem;
  // Names close to those of temporaries. safe_file_name turns ":" into "_", so no cached file can
  // carry the ".download:" of a real temporary.
  const std::string names[] = {".download:a1B2c3", ".env.backup", ".a.Zz9yY8", "x/.download:Qq7wW6", "-full.part"};
  // The sweep leaves recent files alone, so these are dated back; otherwise they could survive
  // because of their age and not their name.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  std::vector<fs::path> cached;
  for (std::uint64_t id = 1; const std::string& name : names) {
    // Each name gets its own numbered folder, the place where the sweep looks for download
    // temporaries.
    const fs::path at = dir / std::to_string(id) / safe_file_name(name, id);
    ASSERT_TRUE(write_whole(at, "bytes"));
    fs::last_write_time(at, long_ago);
    cached.push_back(at);
    ++id;
  }
  EXPECT_EQ(sweep_temporaries(dir.path()), 0u);
  for (const auto& at : cached) EXPECT_TRUE(fs::exists(at)) << at;
}

}  // namespace
