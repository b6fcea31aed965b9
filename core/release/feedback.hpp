// Feedback reports: what the window's feedback sheet sends, the installation
// id, the newest log file read back and cleaned of personal and server
// details, and the delivery to the maker's feedback endpoint.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/shared.hpp"

namespace qv_core::feedback {

namespace fs = std::filesystem;

enum class Kind { bug, missing, unclear, idea };
enum class App { team, tray };

std::string_view kind_text(Kind kind);
std::string_view app_text(App app);

struct Picture {
  std::string type;  // "image/png", "image/jpeg" or "image/webp"
  std::string data;  // standard Base64
  json::Value to_json() const;
  static std::expected<Picture, json::Error> from_json(const json::Value& v);
};

// What the feedback sheet sends.
struct Draft {
  Kind kind = Kind::bug;
  std::string body;
  std::optional<std::string> contact;
  std::string screen;
  std::string language;
  bool include_log = false;
  std::vector<Picture> pictures;
  static std::expected<Draft, json::Error> from_json(const json::Value& v);
};

// The installation's facts that every report carries.
struct Context {
  App app = App::tray;
  std::string version;
  std::string os;       // "linux x86_64"
  std::string install;  // 16 lower-case hex digits
  json::Value to_json() const;
};

struct Report {
  Kind kind = Kind::bug;
  std::string body;
  std::optional<std::string> contact;
  App app = App::tray;
  std::string version;
  std::string os;
  std::string screen;
  std::string language;
  std::string install;
  std::vector<Picture> pictures;
  std::optional<std::string> log;
  json::Value to_json() const;  // keys in the endpoint's order; absent ones left out
};

struct SendFailure {
  enum class Kind { offline, too_large, rate_limited, server };
  Kind kind = Kind::server;
  std::uint16_t status = 0;  // the server kind's HTTP status; 0 without a response
  std::string_view code() const;  // "offline", "too_large", "rate_limited", "server"
};

// The most of a log a report carries, and of a whole report.
inline constexpr std::size_t k_log_cap = 204'800;
inline constexpr std::size_t k_report_cap = 15'728'640;

// The file of the installation id in the shared data directory.
inline constexpr std::string_view k_install_file = "feedback-install.txt";
// The id is 16 characters; a longer file is not read.
inline constexpr std::uint64_t k_install_cap = 4096;

// The id kept in `dir`'s "feedback-install.txt"; a missing, damaged or foreign
// content, a file past k_install_cap or anything that is not a file (a FIFO,
// a device) is replaced by a new random id. Fails only when that cannot be
// stored.
std::expected<std::string, shared::IoError> install_id(const fs::path& dir);

// A log file past this is not read: the program's own is begun anew at
// 1,000,000 bytes.
inline constexpr std::uint64_t k_log_read_cap = 16ull << 20;

// The capped text of the newest "*.log" regular file in `log_dir` (the later
// listed among equal times); none without a readable one or when that one is
// past k_log_read_cap. Directories and links are no candidates.
std::optional<std::string> log_tail(const fs::path& log_dir);

// The last k_log_cap bytes at most, from the first full line on.
std::string cap(std::string_view text);

// Every occurrence of `needle` (ASCII letters in any case) replaced.
std::string replace_ignoring_case(std::string_view text, std::string_view needle, std::string_view replacement);

// `text` with every run of non-blank characters that holds `key` (ASCII
// letters in any case) replaced by "<key>", or dropped when that marker holds
// the key itself. The whole run goes, not only the key: a short key found
// inside a word would be told by the letters around it. Whatever its length,
// the key is not in the answer. An empty key changes nothing.
std::string strip_key(std::string_view text, std::string_view key);

// The log without the home directory, quoted texts, addresses, e-mail
// addresses, the server's host name and, last, the API key in use.
std::string clean_log(std::string_view text, const std::optional<std::string>& server,
                      const std::optional<std::string>& home, const std::optional<std::string>& key);

// The cleaned, capped tail of the log; the server is the one stored in
// `shared_dir`, the home directory $HOME, `key` the API key in use.
std::optional<std::string> cleaned_log(const fs::path& log_dir, const fs::path& shared_dir,
                                       const std::optional<std::string>& key);

std::expected<Context, shared::IoError> context(const fs::path& shared_dir, App app, std::string version);

// The report of the draft. The API key in use (`key`) is stripped from every
// text in it (`strip_key`), the log too; the pictures go as they are: they
// are the user's own, shown in the sheet before sending.
Report report(const Context& context, const Draft& draft, const std::optional<std::string>& log,
              const std::optional<std::string>& key);

// A picture of PNG, JPEG or WebP bytes; none for anything else (GIF too).
std::optional<Picture> picture(std::string_view bytes);

// "{origin}/feedback"; none when `origin` is not a bare https origin.
std::optional<std::string> endpoint(std::string_view origin);

// What the delivery may be given beyond the two settings (tests: their CA).
struct Transport {
  std::optional<std::string> ca_file;
};

// POSTs the report with the bearer token; the id of a 201 reply. Blocks the
// calling thread for at most 60 seconds; nothing is retried.
std::expected<std::string, SendFailure> send_to(std::string_view origin, std::string_view token, const Report& report,
                                                const Transport& transport = {});

}  // namespace qv_core::feedback
