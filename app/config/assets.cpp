/*
 * Serves files from a table of Brotli-compressed assets that the caller passes in, keeping no
 * state of its own. A request path is decoded, turned into a few candidate keys and looked up in
 * order until one unpacks. The key that matched, not the path requested, then decides the content
 * type and, for HTML, which script hashes join the configured content security policy.
 */
#include "config/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

#include "base/text.hpp"

namespace qv_tray_lib::config {

namespace {

// Gives 0 to 15 for a hex digit in either case and -1 for anything else, which lets the decoder
// leave a bad escape alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// One policy directive; its sources keep their configured order, so the joined text reads as it
// was written.
struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

}  // namespace

// Probes exactly one slot, so the table must have been laid out with the same `slot_of` and seed,
// without two keys sharing a slot. The stored key is compared because an unknown key also lands on
// some slot.
std::optional<std::string> asset(const AssetTable& table, std::string_view key) {
  if (table.slots.empty()) return std::nullopt;
  const AssetEntry& entry = table.slots[slot_of(table.seed, key, table.slots.size())];
  if (entry.key.empty() || entry.key != key) return std::nullopt;
  std::string out(entry.plain_size, '\0');
  // Goes in as the room available and comes back as the bytes written; a result shorter than
  // `plain_size` counts as a missing asset.
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(entry.brotli.size(), entry.brotli.data(), &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.plain_size) return std::nullopt;
  return out;
}

// Hashes shared by the whole table come first, then those of this page. Repeats are left in, since
// `page_policy` drops them.
std::vector<std::string> script_hashes(const AssetTable& table, std::string_view key) {
  std::vector<std::string> out(table.script_hashes.begin(), table.script_hashes.end());
  for (const PageHashes& page : table.page_hashes) {
    if (page.key == key) out.insert(out.end(), page.script_hashes.begin(), page.script_hashes.end());
  }
  return out;
}

// Works in two passes because one character may span several escapes: "%C3%B3" must first become
// two bytes before it can be read as "ó". Incomplete or non-hex escapes such as "%4" or "%zz" stay
// as typed, and "+" is not turned into a space.
std::string percent_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(s[i]);
  }
  std::string out;
  out.reserve(bytes.size());
  // `next_code_point` moves `pos` forward itself, so the loop has no step of its own.
  for (std::size_t pos = 0; pos < bytes.size();) qv_core::text::append_utf8(out, qv_core::text::next_code_point(bytes, pos));
  return out;
}

std::string_view content_type(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type k_types[] = {
      {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},       {".gif", "image/gif"},         {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".txt", "text/plain"},        {".wasm", "application/wasm"},
  };
  // Each extension starts with its dot, so ".js" cannot match a ".mjs" key and the order of the
  // list does not matter.
  for (const Type& t : k_types) {
    if (ends_with(key, t.extension)) return t.type;
  }
  return "application/octet-stream";
}

// Splits the policy, adds the hashes to script-src and joins it again; empty parts vanish.
// "default-src 'self'" with one hash H gives "default-src 'self'; script-src 'self' H". Hashes are
// inserted as they are, so they must already carry their quotes.
std::string page_policy(std::string_view configured, std::span<const std::string> hashes) {
  std::vector<Directive> directives;
  for (const std::string_view part : qv_core::text::split(configured, ';')) {
    const auto words = qv_core::text::split_white_space(part);
    if (words.empty()) continue;
    Directive d{std::string(words.front()), {}};
    for (std::size_t i = 1; i < words.size(); ++i) d.sources.emplace_back(words[i]);
    directives.push_back(std::move(d));
  }
  if (!hashes.empty()) {
    auto it = std::find_if(directives.begin(), directives.end(), [](const Directive& d) { return d.name == "script-src"; });
    if (it == directives.end()) {
      directives.push_back({"script-src", {}});
      // The push may have moved the vector's storage, so the iterator is taken anew.
      it = std::prev(directives.end());
    }
    // A script-src directive replaces default-src for scripts, so without 'self' the page's own
    // script files would be blocked.
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) it->sources.emplace_back("'self'");
    for (const std::string& h : hashes) {
      if (std::find(it->sources.begin(), it->sources.end(), h) == it->sources.end()) it->sources.push_back(h);
    }
  }
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += ' ' + s;
  }
  return out;
}

std::expected<Served, AssetNotFound> serve(const AssetTable& table, std::string_view raw_path,
                                           std::string_view configured_policy) {
  // One trailing slash goes before decoding and one leading slash after it, so "/docs/" becomes
  // "docs" and "/" becomes empty, which means the index page.
  if (!raw_path.empty() && raw_path.back() == '/') raw_path.remove_suffix(1);
  std::string path = percent_decode(raw_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // For "docs" this tries "/docs", "/docs.html", "/docs/index.html" and then "/index.html". The
  // last one answers unknown paths with the index page, so the error is returned only when that
  // page cannot be unpacked either.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    auto bytes = asset(table, key);
    if (!bytes) continue;
    Served served{key, std::move(*bytes), std::string(content_type(key)), std::nullopt};
    if (ends_with(key, ".html") && !configured_policy.empty()) {
      const auto hashes = script_hashes(table, key);
      served.policy = page_policy(configured_policy, hashes);
    }
    return served;
  }
  return std::unexpected(AssetNotFound{path});
}

}  // namespace qv_tray_lib::config
