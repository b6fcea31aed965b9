/*
 * Works on texts alone to tell where updates may come from and which package is newer.
 * manifest_endpoint builds its address on what origin accepts. newer_by_signature takes the fields
 * read_trusted_comment extracted and orders versions with compare_versions. The local parse
 * decides for all of them what counts as a version. Malformed input ends in an empty optional,
 * false or a refusing Newer value.
 */
#include "release/release.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace qv_core::release {

std::optional<url::Url> origin(std::string_view text) {
  auto u = url::parse(text);
  if (!u || u->scheme != "https") return std::nullopt;
  if (!u->username.empty() || !u->password.empty()) return std::nullopt;
  // The path is a list of segments, and "/" is a single empty one; "/x" has a non-empty segment
  // and is refused.
  if (u->path.size() != 1 || !u->path[0].empty()) return std::nullopt;
  if (u->query || u->fragment) return std::nullopt;
  return u;
}

std::optional<url::Url> manifest_endpoint(std::string_view base, std::string_view word) {
  const auto o = origin(base);
  if (!o) return std::nullopt;
  // the origin's path is "/", so the relative reference lands right under it
  return url::parse(o->serialize() + std::string(word) + "/latest.json");
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto x = url::parse(a);
  const auto y = url::parse(b);
  // Two texts that do not parse are not the same origin, even when they are equal.
  if (!x || !y) return false;
  return x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

namespace {

// The identifiers in `pre` are views into the parsed text, which must outlive the Version.
struct Version {
  std::uint64_t core[3] = {0, 0, 0};
  std::vector<std::string_view> pre;  // empty: a release
};

bool numeric(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "0" is accepted and "01" is not. A number that does not fit 64 bits is refused, which makes the
// whole version unreadable.
std::optional<std::uint64_t> number(std::string_view s) {
  // no leading zeros, as the version format asks
  if (!numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  return n;
}

std::optional<Version> parse(std::string_view s) {
  // Build metadata goes first, so a dash inside it starts no pre-release: "1.2.3+a-b" reads as
  // 1.2.3.
  if (const auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  Version v;
  std::string_view core = s;
  // The first dash ends the core; later ones belong to an identifier, so "1.0.0-rc-1" has the
  // single identifier "rc-1".
  if (const auto dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    for (const auto part : text::split(s.substr(dash + 1), '.')) {
      if (part.empty()) return std::nullopt;
      for (const char c : part) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return std::nullopt;
      }
      v.pre.push_back(part);
    }
  }
  const auto parts = text::split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto n = number(parts[i]);
    if (!n) return std::nullopt;
    v.core[i] = *n;
  }
  return v;
}

int order(auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); }

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto x = parse(a);
  const auto y = parse(b);
  if (!x || !y) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    if (const int c = order(x->core[i], y->core[i])) return c;
  // The flags say "has a pre-release", and the sign is turned because having one means older:
  // 1.0.0-rc against 1.0.0 gives order(true, false) = 1, returned as -1. Two releases give 0.
  if (x->pre.empty() || y->pre.empty()) return order(!x->pre.empty(), !y->pre.empty()) * -1;
  for (std::size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i) {
    const auto p = x->pre[i];
    const auto q = y->pre[i];
    const bool pn = numeric(p), qn = numeric(q);
    if (pn && qn) {
      // compare digit strings by length, then text: no overflow on long ones
      if (const int c = order(p.size(), q.size())) return c;
      if (const int c = order(p, q)) return c;
    } else if (pn != qn) {
      return pn ? -1 : 1;  // numeric identifiers sort first
    } else if (const int c = order(p, q)) {
      return c;
    }
  }
  // With the shared identifiers equal the longer list is newer: 1.0.0-rc comes before 1.0.0-rc.1.
  return order(x->pre.size(), y->pre.size());
}

namespace {

std::string_view without_v(std::string_view s) { return s.starts_with('v') ? s.substr(1) : s; }

// The version after a "-" that ends the file name, the first such one.
std::optional<std::string> version_of_file(std::string_view name) {
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // Going from the left keeps a pre-release whole. For "qv-tray-0.100.0" the rest "tray-0.100.0"
  // does not parse and "0.100.0" does; for "qv-1.2.0-rc.1" the first rest, "1.2.0-rc.1", is taken.
  for (auto dash = name.find('-'); dash != std::string_view::npos; dash = name.find('-', dash + 1)) {
    const auto rest = without_v(name.substr(dash + 1));
    if (parse(rest)) return std::string(rest);
  }
  return std::nullopt;
}

std::optional<std::chrono::sys_seconds> unix_seconds(std::string_view s) {
  // Digits alone are allowed, so a sign is refused and no time lies before 1970.
  if (!numeric(s)) return std::nullopt;
  const auto n = text::parse_i64(s);
  if (!n) return std::nullopt;
  return std::chrono::sys_seconds(std::chrono::seconds(*n));
}

}  // namespace

Signed read_trusted_comment(std::string_view comment) {
  std::optional<std::string_view> version, file, timestamp;
  for (const auto field : text::split(comment, '\t')) {
    const auto colon = field.find(':');
    // Fields without a colon, such as "hashed", are skipped. The value starts after the first
    // colon and may contain more.
    if (colon == std::string_view::npos) continue;
    const auto name = field.substr(0, colon);
    const auto value = field.substr(colon + 1);
    if (name == "version" && !version) version = value;
    if (name == "file" && !file) file = value;
    if (name == "timestamp" && !timestamp) timestamp = value;
  }
  Signed out;
  // A version field wins even if it does not parse; the file name is not tried then, and
  // newer_by_signature answers no_version.
  if (version) {
    out.version = std::string(without_v(*version));
  } else if (file) {
    out.version = version_of_file(*file);
  }
  if (timestamp) out.timestamp = unix_seconds(*timestamp);
  return out;
}

Newer newer_by_signature(const Signed& signed_as, std::string_view running,
                         std::optional<std::chrono::sys_seconds> built_at) {
  if (!signed_as.version || !parse(*signed_as.version)) return Newer::no_version;
  const auto order = compare_versions(*signed_as.version, running);
  // The signed version has parsed already, so a missing order means that `running` is unreadable,
  // and this counts as not newer.
  if (!order || *order <= 0) return Newer::not_newer;
  // Skipped when either time is missing; a signature made in the very second of the build passes.
  if (signed_as.timestamp && built_at && *signed_as.timestamp < *built_at) return Newer::signed_before_build;
  return Newer::yes;
}

}  // namespace qv_core::release
