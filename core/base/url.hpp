// Browser-style (WHATWG) parsing of web addresses, for the schemes with an
// authority that servers are reached by: http, https, ws, wss and ftp. Host names
// come out in lower-case ASCII (international names through IDNA), IPv4 and IPv6
// hosts in their canonical form, the scheme's default port is dropped and path
// characters outside the allowed set are percent-encoded, as a browser does.
//
// `serialize` gives what server addresses need (no user name, password, query
// or fragment); `href` gives the whole address, as links to download need it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_core::url {

struct Url {
  std::string scheme;                 // lower case
  std::string host;                   // ASCII domain, dotted IPv4 or "[v6]"; never empty
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  std::vector<std::string> path;      // percent-encoded segments; at least one
  std::string username;               // percent-encoded; may be empty
  std::string password;               // percent-encoded; may be empty
  std::optional<std::string> query;   // percent-encoded, without the "?"
  std::optional<std::string> fragment;  // percent-encoded, without the "#"

  // "scheme://host[:port]/seg/seg"
  std::string serialize() const;

  // The whole address as a browser writes it:
  // "scheme://[user[:password]@]host[:port]/seg/seg[?query][#fragment]".
  std::string href() const;

  // Replaces the path as a browser's pathname setter does ("a/b" and "/a/b" alike).
  void set_path(std::string_view path_text);
};

// None when the text is not an absolute address of one of the schemes above
// (no scheme, another scheme, an empty or invalid host, a bad port, ...).
std::optional<Url> parse(std::string_view text);

}  // namespace qv_core::url
