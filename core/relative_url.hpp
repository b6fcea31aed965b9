// Links found in ticket text, read the way a browser reads them: whether a link
// names its own scheme, and where a relative one points against the server.
// A small part of the URL standard: enough to judge and rewrite links, not a
// general URL parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv_core::relative_url {

// An absolute http or https address that relative links resolve against.
struct Base {
  std::string scheme;     // lower case, "https"
  std::string authority;  // "user@host:port", host in ASCII lower case
  std::string path;       // starts with "/"
  std::string query;      // without "?"; empty when none
  bool has_query = false;
};

// Parses "http(s)://authority/path?query#fragment" (the fragment is dropped).
// None for any other scheme, no "//" after it, an empty host, or
// white space, control characters or "<", ">", "\"" in it.
std::optional<Base> parse_base(std::string_view text);

// The link as a browser cleans it first: C0 controls and spaces removed at both
// ends, tabs and line breaks removed everywhere.
std::string strip(std::string_view link);

// The scheme a (stripped) link names, in lower case; none for a relative link.
std::optional<std::string> scheme_of(std::string_view stripped);

// The absolute address of a relative (stripped) link: dot segments removed and
// characters an address cannot hold percent-encoded. None when the link names
// an authority without a host ("///x" with nothing after the slashes).
std::optional<std::string> resolve(const Base& base, std::string_view stripped);

// The base written out again: scheme, "://", authority, path and query.
std::string to_string(const Base& base);

}  // namespace qv_core::relative_url
