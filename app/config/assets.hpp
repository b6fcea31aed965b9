// The front end compiled into the executable: a table of Brotli-compressed
// files fixed at build time, and serving of request paths from it with the
// page's content security policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv_tray_lib::config {

// One stored file: its key ("/assets/index-x.js"), the Brotli stream and the
// size of the plain bytes.
struct AssetEntry {
  std::string_view key;  // empty for an unused slot
  std::span<const unsigned char> brotli;
  std::size_t plain_size = 0;
};

// The inline-script hashes of one page.
struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> script_hashes;
};

// A perfect-hash table: `slots` has a power-of-two size and every key sits in
// the slot that `slot_of` gives for it, so a look-up is one hash and one compare.
struct AssetTable {
  std::uint64_t seed = 0;
  std::span<const AssetEntry> slots;
  std::span<const std::string_view> script_hashes;  // "'sha256-…'" of every script file
  std::span<const PageHashes> page_hashes;
};

// The slot index of `key` for a table of `slot_count` slots (a power of two):
// FNV-1a started from the seed; the build tool picks a seed without collisions.
inline std::size_t slot_of(std::uint64_t seed, std::string_view key, std::size_t slot_count) {
  std::uint64_t h = 14695981039346656037ULL ^ seed;
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  h ^= h >> 29;
  return static_cast<std::size_t>(h & (slot_count - 1));
}

// The plain bytes of the asset stored under `key`, decompressed anew on every
// call; none for an unknown key or a stream that does not decode.
std::optional<std::string> asset(const AssetTable& table, std::string_view key);

// The global script hashes followed by the page's own inline-script hashes.
std::vector<std::string> script_hashes(const AssetTable& table, std::string_view key);

// What a request path is answered with.
struct Served {
  std::string key;  // the asset found ("/index.html")
  std::string bytes;
  std::string content_type;
  std::optional<std::string> policy;  // the Content-Security-Policy header, pages only
};

struct AssetNotFound {
  std::string path;  // the requested path, decoded
};

// Answers a request path: one trailing "/" dropped, percent escapes decoded,
// then the path, path + ".html", path + "/index.html" and finally
// "index.html" are tried. Pages get the configured policy with the script
// hashes added.
std::expected<Served, AssetNotFound> serve(const AssetTable& table, std::string_view path,
                                           std::string_view configured_policy);

// The policy text for a page: `configured` with "'self'" and `hashes` added
// to "script-src" (created when missing); directives joined by "; ".
std::string page_policy(std::string_view configured, std::span<const std::string> hashes);

// Percent-decodes `s`; invalid UTF-8 in the result becomes U+FFFD.
std::string percent_decode(std::string_view s);

// The Content-Type of a key, chosen by its extension.
std::string_view content_type(std::string_view key);

// The front end built into this executable.
const AssetTable& embedded_assets();

}  // namespace qv_tray_lib::config
