/*
 * Checks how log records become text lines in a file of limited size. The line format is tested on
 * its own with fixed times, then CappedFileSink is fed hand-made spdlog messages in a temporary
 * folder and judged by the file's size and content. The last test goes the whole way: sinks from
 * make_sinks are handed to the qv_core::log facade before a logger is fetched, and the written
 * file is read back. Those sinks are shared by the process, so that test has to replace them when
 * it is done.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <date/date.h>

#include "base/log.hpp"
#include "base/tests/test_support.hpp"
#include "state/log_sink.hpp"

namespace {

using namespace qv_tray_lib::log_sink;
using namespace std::chrono;

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// log_msg holds views of both texts and copies neither, so target and text must outlive the
// message.
spdlog::details::log_msg message(std::string_view target, spdlog::level::level_enum level, std::string_view text) {
  return spdlog::details::log_msg(spdlog::string_view_t(target.data(), target.size()), level,
                                  spdlog::string_view_t(text.data(), text.size()));
}

TEST(LogSink, line_format_is_utc_with_level_and_target) {
  struct Case {
    sys_seconds at;
    spdlog::level::level_enum level;
    std::string line;
  };
  const sys_days day = date::sys_days{date::year{2026} / 3 / 5};
  const Case cases[] = {
      {day + hours{7} + minutes{4} + seconds{9}, spdlog::level::warn, "[2026-03-05][07:04:09][WARN][qv_tray_lib::app] poll failed: offline"},
      {day, spdlog::level::err, "[2026-03-05][00:00:00][ERROR][qv_tray_lib::app] poll failed: offline"},
      {day + hours{23} + minutes{59} + seconds{59}, spdlog::level::info, "[2026-03-05][23:59:59][INFO][qv_tray_lib::app] poll failed: offline"},
  };
  for (const Case& c : cases) {
    // The added 999 ms must be cut off, not rounded: 23:59:59.999 stays 23:59:59 on the same day.
    EXPECT_EQ(format_line(c.at + milliseconds{999}, c.level, "qv_tray_lib::app", "poll failed: offline"), c.line);
  }
}

TEST(LogSink, file_starts_over_when_the_next_line_would_pass_the_cap) {
  qv_test::TempDir dir;
  const auto path = dir.path() / "t.log";
  const std::string text(40, 'x');
  // each line is 21 + 1 + 4 + 2 + 1 + 1 + 40 + 1 bytes: "[d][t][INFO][t] x...\n"
  const std::size_t line = format_line(system_clock::now(), spdlog::level::info, "t", text).size() + 1;
  CappedFileSink sink(path, line * 3);
  for (int i = 0; i < 3; ++i) sink.log(message("t", spdlog::level::info, text));
  EXPECT_EQ(std::filesystem::file_size(path), line * 3);  // exactly at the cap: kept
  sink.log(message("t", spdlog::level::info, text));
  EXPECT_EQ(std::filesystem::file_size(path), line);  // one file, begun anew
  // only one log file exists
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(LogSink, file_at_the_cap_at_start_is_replaced_and_smaller_is_kept) {
  qv_test::TempDir dir;
  const auto path = dir.path() / "t.log";
  qv_test::write_text(path, std::string(100, 'a'));
  {
    // The constructor empties a file that has already reached the cap, here 100 of 100 bytes,
    // before anything is logged. While logging, by contrast, a file may fill up to exactly the
    // cap.
    CappedFileSink sink(path, 100);
    EXPECT_EQ(std::filesystem::file_size(path), 0U);
  }
  qv_test::write_text(path, "old\n");
  {
    CappedFileSink sink(path, 1000);
    sink.log(message("t", spdlog::level::warn, "new"));
  }
  const std::string text = slurp(path);
  EXPECT_EQ(text.substr(0, 4), "old\n");
  EXPECT_NE(text.find("[WARN][t] new\n"), std::string::npos);
}

TEST(LogSink, facade_loggers_write_info_and_above_to_the_file) {
  qv_test::TempDir dir;
  qv_core::log::set_sinks(make_sinks(dir.path() / "logs"));
  auto log = qv_core::log::get("qv_tray_lib::log_test");
  log->debug("hidden");
  log->info("shown");
  log->error("saving store failed: {}", "disk full");
  // Lets the facade go of the file sink before the file is read, so later log lines in this
  // process do not go to the temporary folder.
  qv_core::log::set_sinks({std::make_shared<StdoutSink>()});
  const std::string text = slurp(dir.path() / "logs" / k_file_name);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("][INFO][qv_tray_lib::log_test] shown\n"), std::string::npos);
  EXPECT_NE(text.find("][ERROR][qv_tray_lib::log_test] saving store failed: disk full\n"), std::string::npos);
}

}  // namespace
