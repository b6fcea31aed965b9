/*
 * Turns attachments into pending files and sends feedback reports that carry them. Pasted data is
 * size-checked, decoded from Base64 and added to `state.pending_files`; dropped paths are added to
 * the same set. Sending takes ids from that set, loads the files, builds a report with the cleaned
 * log if the draft asks for it, and posts it to the release server's origin. The set sits behind a
 * lock that the send holds only briefly, to copy the sources and later to remove what was sent.
 */
#include "commands/feedback_commands.hpp"

#include <array>

#include <fmt/format.h>

#include "base/files.hpp"
#include "release/release.hpp"

namespace qv_tray_lib::commands {

namespace feedback = qv_core::feedback;
namespace files = qv_core::files;
namespace release = qv_core::release;
namespace json = qv_core::json;

namespace {

constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse lookup built at compile time: 'A' gives 0, '/' gives 63, and -1 marks a byte outside the
// alphabet. With 256 entries, an unsigned byte can index it without a range check.
constexpr std::array<int, 256> k_values = [] {
  std::array<int, 256> v{};
  v.fill(-1);
  for (std::size_t i = 0; i < k_alphabet.size(); ++i) v[static_cast<unsigned char>(k_alphabet[i])] = static_cast<int>(i);
  return v;
}();

}  // namespace

// Checks the whole text before decoding, so the decoding loop can use the table without testing
// for -1. Empty text passes and gives an empty string.
std::expected<std::string, std::string> decode_base64(std::string_view text) {
  std::optional<std::size_t> first_pad;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      if (!first_pad) first_pad = i;
      continue;
    }
    // data after padding: the padding was in the wrong place
    if (first_pad) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", int{'='}, *first_pad));
    if (k_values[c] < 0) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", int{c}, i));
  }
  const std::size_t n = first_pad.value_or(text.size());
  // A single leftover symbol carries 6 bits, too few for a byte.
  if (n % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", n));
  // The outer remainder makes a full last group need no padding: n = 8 gives (4 - 0) % 4 = 0,
  // while n = 2 gives 2.
  if (text.size() - n != (4 - n % 4) % 4) return std::unexpected(std::string("Invalid padding"));
  // the bits of the last symbol beyond the data must be zero
  if (n % 4 != 0) {
    const auto last = static_cast<unsigned char>(text[n - 1]);
    // Two leftover symbols hold 12 bits for one byte, leaving 4 unused; three hold 18 bits for two
    // bytes, leaving 2.
    const int unused = n % 4 == 2 ? 0x0F : 0x03;
    if (k_values[last] & unused) return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", int{last}, n - 1));
  }
  std::string out;
  out.reserve(n / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Old bits shifted off the top of the unsigned accumulator were already written out. For
    // "TQ==", 19 and 16 give 1232 with 12 bits; 1232 >> 4 is 77, the letter M.
    acc = (acc << 6) | static_cast<std::uint32_t>(k_values[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::expected<feedback::Context, std::string> feedback_context_now(const std::string& version, const fs::path& shared_dir) {
  auto c = feedback::context(shared_dir, feedback::App::tray, version);
  if (!c) return std::unexpected(c.error().text());
  return std::move(*c);
}

std::optional<std::string> key_in_use(const app::Handle& app) {
  auto bound = app::connected_now(app);
  if (!bound) return std::nullopt;
  return std::move(bound->key);
}

std::optional<std::string> feedback_log(const std::optional<fs::path>& log_dir, const fs::path& shared_dir,
                                        const std::optional<std::string>& key) {
  if (!log_dir) return std::nullopt;
  return feedback::cleaned_log(*log_dir, shared_dir, key);
}

Answer feedback_send(app::AppState& state, const app::ReleaseSettings& release, const feedback::Draft& draft,
                     const std::vector<std::uint64_t>& ids, const std::optional<std::string>& key) {
  // a build without an update server has no feedback endpoint either
  if (release.server.origin.empty()) return std::unexpected(std::string("no_destination"));
  const auto ctx = feedback_context_now(release.version, state.shared_dir);
  if (!ctx) return std::unexpected(std::string("server"));

  // copied under the lock, read from disk after it: a slow or odd file never
  // holds up the window's drops and pastes
  auto held = state.pending_files.lock()->sources(ids);
  // An error from the set ends the send before any file is read.
  if (!held) return std::unexpected(held.error());
  const auto loaded = files::load(*held);
  if (!loaded) return std::unexpected(loaded.error());
  feedback::Draft with_pictures = draft;
  // Only the files named by `ids` may become pictures, so whatever the draft held is cleared from
  // the copy.
  with_pictures.pictures.clear();
  for (const auto& f : *loaded) {
    // A file that yields no picture is left out without failing the send.
    if (auto p = feedback::picture(f.bytes)) with_pictures.pictures.push_back(std::move(*p));
  }

  const auto log = draft.include_log ? feedback_log(release.log_dir, state.shared_dir, key) : std::nullopt;
  const auto report = feedback::report(*ctx, with_pictures, log, key);
  const auto sent = feedback::send_to(release.server.origin, release.server.token, report,
                                      feedback::Transport{release.server.ca_file});
  if (!sent) return std::unexpected(std::string(sent.error().code()));
  // Reached only after a successful send, so after a failure the same ids can be sent again.
  state.pending_files.lock()->remove(ids);
  return json::Value(*sent);
}

Answer feedback_context(app::AppState& state, const app::ReleaseSettings& release) {
  auto c = feedback_context_now(release.version, state.shared_dir);
  if (!c) return std::unexpected(c.error());
  json::Value out = c->to_json();
  // the sheet names the host its reports go to when it cannot reach it
  const auto origin = release::origin(release.server.origin);
  // The port appears only when the origin has one, as in "host:8080"; an origin that gives no
  // result makes this null.
  out["host"] = origin ? json::Value(origin->port ? fmt::format("{}:{}", origin->host, *origin->port) : origin->host)
                       : json::Value(nullptr);
  return out;
}

Answer feedback_log_preview(app::AppState& state, const app::ReleaseSettings& release,
                            const std::optional<std::string>& key) {
  auto log = feedback_log(release.log_dir, state.shared_dir, key);
  if (!log) return json::Value(nullptr);
  return json::Value(std::move(*log));
}

Answer add_pasted_file(app::AppState& state, std::string name, std::string_view data) {
  // the length tells the size before a byte is decoded: no 100 MB copy for nothing
  if (data.size() > k_max_pasted_text) return std::unexpected(fmt::format("{} is larger than 100 MB", name));
  // The limit tested above is the encoded size of 104,857,600 bytes: 34,952,534 groups of four
  // symbols, the last one padded. Decoding runs before the lock is taken.
  auto bytes = decode_base64(data);
  if (!bytes) return std::unexpected(bytes.error());
  auto added = state.pending_files.lock()->add_bytes(std::move(name), std::move(*bytes));
  if (!added) return std::unexpected(added.error());
  return added->to_json();
}

Dropped add_dropped_files(app::AppState& state, const std::vector<std::string>& paths) {
  Dropped out;
  auto pending = state.pending_files.lock();
  for (const auto& path : paths) {
    // Three outcomes: an error, whose text is collected while the loop goes on; an empty value for
    // a skipped path; or the added file's record.
    auto added = pending->add_path(path);
    if (!added) {
      out.errors.push_back(added.error());
    } else if (*added) {
      out.files.push_back((*added)->to_json());
    }
  }
  return out;
}

Answer remove_file(app::AppState& state, std::uint64_t id) {
  state.pending_files.lock()->remove({id});
  return json::Value(nullptr);
}

}  // namespace qv_tray_lib::commands
