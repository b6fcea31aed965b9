/*
 * Formats log messages into lines and writes them to standard output and a capped file. spdlog's
 * base sink takes its mutex before calling `sink_it_`, so the file's size count needs no lock of
 * its own. Both sinks build their text through `line_of`, so a pattern set on the logger does not
 * change it.
 */
#include "state/log_sink.hpp"

#include <cstdio>
#include <system_error>

#include <date/date.h>
#include <fmt/format.h>

namespace qv_tray_lib::log_sink {

namespace {

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return "ERROR";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::info: return "INFO";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::trace: return "TRACE";
    // These two are not levels of real messages; they fall through to INFO.
    case spdlog::level::off:
    case spdlog::level::n_levels: break;
  }
  return "INFO";
}

std::string line_of(const spdlog::details::log_msg& msg) {
  std::string line = format_line(msg.time, msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                 std::string_view(msg.payload.data(), msg.payload.size()));
  line += '\n';
  return line;
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point at, spdlog::level::level_enum level, std::string_view target,
                        std::string_view message) {
  // Fractions are cut off, then the day is split from the rest: 07:41:05.900 becomes 07:41:05, or
  // 27665 s after midnight. Rounding down keeps that remainder non-negative before 1970 too.
  const auto secs = std::chrono::floor<std::chrono::seconds>(at);
  const auto day = std::chrono::floor<date::days>(secs);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<std::chrono::seconds> time(secs - day);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), level_text(level), target, message);
}

CappedFileSink::CappedFileSink(std::filesystem::path path, std::uintmax_t limit)
    : m_path(std::move(path)), m_limit(limit) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(m_path, ec);
  if (!ec && size >= m_limit) {
    begin_new_file();
  } else {
    // Binary mode keeps each line end one byte on every platform, so `m_size` matches the file. A
    // file whose size cannot be read, such as a missing one, counts as empty.
    m_out.open(m_path, std::ios::binary | std::ios::app);
    m_size = ec ? 0 : size;
  }
}

void CappedFileSink::begin_new_file() {
  // Closed first, because opening a stream that is already open fails. If the removal fails,
  // `trunc` below still empties the file.
  m_out.close();
  std::error_code ec;
  std::filesystem::remove(m_path, ec);
  m_out.open(m_path, std::ios::binary | std::ios::trunc);
  m_size = 0;
}

void CappedFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  const std::string line = line_of(msg);
  // With a limit of 1000000 and 999950 bytes written, a 50-byte line still fits and a 51-byte one
  // begins a new file. A line longer than the limit goes whole into an empty file.
  if (m_size > 0 && m_size + line.size() > m_limit) begin_new_file();
  m_out.write(line.data(), static_cast<std::streamsize>(line.size()));
  // flushed per line: the feedback report reads the file back, and a crash
  // must not take the last lines with it
  m_out.flush();
  m_size += line.size();
}

void CappedFileSink::flush_() { m_out.flush(); }

void StdoutSink::sink_it_(const spdlog::details::log_msg& msg) {
  const std::string line = line_of(msg);
  std::fwrite(line.data(), 1, line.size(), stdout);
  // standard output is fully buffered when it is a pipe or a file: without
  // this a `> run.log` or `| tee` would see nothing until the program ends
  std::fflush(stdout);
}

void StdoutSink::flush_() { std::fflush(stdout); }

std::vector<spdlog::sink_ptr> make_sinks(const std::filesystem::path& log_dir) {
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<StdoutSink>()};
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  // Tests `ec` and not the return value, which is false for a directory that already exists.
  if (!ec) sinks.push_back(std::make_shared<CappedFileSink>(log_dir / k_file_name, k_file_limit));
  return sinks;
}

}  // namespace qv_tray_lib::log_sink
