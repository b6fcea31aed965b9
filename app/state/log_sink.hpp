// Where the log goes: standard output and one size-capped file in the
// application's log directory, every line as
// "[2026-12-17][07:41:05][WARN][qv_tray_lib::app] poll failed: offline" in UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace qv_tray_lib::log_sink {

inline constexpr std::uintmax_t k_file_limit = 1'000'000;
inline constexpr std::string_view k_file_name = "brimwick-tray.log";

// One log line without its line end.
std::string format_line(std::chrono::system_clock::time_point at, spdlog::level::level_enum level, std::string_view target,
                        std::string_view message);

// Appends lines to one file. A line that would take a non-empty file past
// `limit` first deletes the file and begins an empty one, and so does a file
// found at or over the limit when the sink opens, so only one file exists.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  CappedFileSink(std::filesystem::path path, std::uintmax_t limit);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void begin_new_file();

  std::filesystem::path m_path;
  std::uintmax_t m_limit;
  std::ofstream m_out;       // guarded by the base sink's mutex
  std::uintmax_t m_size = 0; // guarded by the base sink's mutex
};

// Writes the same lines to standard output, each one as it comes, whatever
// standard output is.
class StdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;
};

// Standard output plus the file in `log_dir` (created when missing); standard
// output alone when the directory cannot be made.
std::vector<spdlog::sink_ptr> make_sinks(const std::filesystem::path& log_dir);

}  // namespace qv_tray_lib::log_sink
