#include "base/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>
#include <unicode/uidna.h>

#include "base/text.hpp"

namespace qv_core::url {

namespace {

struct Scheme {
  std::string_view name;
  std::uint16_t default_port;
};
constexpr Scheme k_schemes[] = {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_slash(char c) { return c == '/' || c == '\\'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Percent-encode sets: C0 controls, space and non-ASCII are always encoded,
// and each set adds its own characters.
constexpr std::string_view k_path_set = "\"#<>?`{}";
constexpr std::string_view k_userinfo_set = "\"#<>?`{}/:;=@[\\]^|";
constexpr std::string_view k_query_set = "\"#<>'";  // the special-query set
constexpr std::string_view k_fragment_set = "\"<>`";

void percent_encode(std::string& out, char c, std::string_view set) {
  const auto b = static_cast<unsigned char>(c);
  if (b <= 0x20 || b >= 0x7F || set.find(c) != std::string_view::npos)
    out += fmt::format("%{:02X}", b);
  else
    out += c;
}

bool is_single_dot(std::string_view s) { return s == "." || text::iequals_ascii(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || text::iequals_ascii(s, ".%2e") || text::iequals_ascii(s, "%2e.") ||
         text::iequals_ascii(s, "%2e%2e");
}

// The path state of the URL parser, from just after the path's leading slash.
std::vector<std::string> parse_path(std::string_view input) {
  std::vector<std::string> path;
  std::string buffer;
  for (std::size_t i = 0;; ++i) {
    const bool end = i == input.size();
    if (end || is_slash(input[i])) {
      if (is_double_dot(buffer)) {
        if (!path.empty()) path.pop_back();
        if (end) path.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (end) path.emplace_back();
      } else {
        path.push_back(std::move(buffer));
      }
      buffer.clear();
      if (end) break;
    } else {
      percent_encode(buffer, input[i], k_path_set);
    }
  }
  return path;
}

// One IPv4 part: decimal, octal with a leading 0, or hex with 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t k_too_big = std::uint64_t{1} << 40;  // saturate: anything this large is out of range
  for (char c : s) {
    const int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = std::min(k_too_big, value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d));
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  auto parts = text::split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = text::split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::size_t tail_bits = 8 * (5 - numbers.size());
  if (numbers.back() >= (std::uint64_t{1} << tail_bits)) return std::nullopt;
  std::uint64_t ip = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ip += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

// "[...]" with the longest run of two or more zero pieces compressed, as browsers write it.
std::optional<std::string> parse_ipv6(std::string_view inside) {
  std::array<unsigned char, 16> bytes{};
  const std::string text_copy(inside);
  if (inet_pton(AF_INET6, text_copy.c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] * 256u + bytes[2 * i + 1];
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) best_start = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

const UIDNA* idna() {
  static const UIDNA* instance = [] {
    UErrorCode err = U_ZERO_ERROR;
    const UIDNA* u = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &err);
    return U_SUCCESS(err) ? u : nullptr;
  }();
  return instance;
}

// Domain to ASCII with the browsers' lenient flags: length and hyphen rules are not checked.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const UIDNA* u = idna();
  if (!u) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info{};
  info.size = sizeof info;
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = uidna_nameToASCII_UTF8(u, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                           static_cast<int32_t>(out.size()), &info, &err);
  if (U_FAILURE(err)) return std::nullopt;
  constexpr uint32_t k_ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                 UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                 UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~k_ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool forbidden_domain_char(char c) {
  const auto b = static_cast<unsigned char>(c);
  static constexpr std::string_view k_forbidden = " #/:<>?@[\\]^|%";
  return b <= 0x1F || b == 0x7F || k_forbidden.find(c) != std::string_view::npos;
}

std::optional<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii || ascii->empty()) return std::nullopt;
  if (std::any_of(ascii->begin(), ascii->end(), forbidden_domain_char)) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// Leading and trailing C0 controls and spaces go, tabs and newlines anywhere.
std::string clean_input(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  std::string out;
  for (char c : s)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

std::string Url::serialize() const {
  std::string out = scheme + "://" + host;
  if (port) out += fmt::format(":{}", *port);
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += fmt::format(":{}", *port);
  for (const auto& segment : path) out += "/" + segment;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

void Url::set_path(std::string_view path_text) {
  if (!path_text.empty() && is_slash(path_text.front())) path_text.remove_prefix(1);
  // No query or fragment to stop at here: "?" and "#" are percent-encoded path characters.
  path = parse_path(path_text);
}

std::optional<Url> parse(std::string_view text) {
  const std::string input = clean_input(text);
  std::string_view rest = input;

  if (rest.empty() || !is_alpha(rest.front())) return std::nullopt;
  std::size_t colon = 0;
  while (colon < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[colon])) || rest[colon] == '+' ||
                                 rest[colon] == '-' || rest[colon] == '.'))
    ++colon;
  if (colon == rest.size() || rest[colon] != ':') return std::nullopt;
  Url url;
  url.scheme = text::to_lower_ascii(rest.substr(0, colon));
  const Scheme* scheme = nullptr;
  for (const auto& s : k_schemes)
    if (s.name == url.scheme) scheme = &s;
  if (!scheme) return std::nullopt;
  rest.remove_prefix(colon + 1);
  while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);

  const std::size_t authority_end = std::min(rest.find_first_of("/\\?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    // Every "@" but the last belongs to the user information; the first ":" in
    // it starts the password.
    bool in_password = false;
    for (char c : authority.substr(0, at)) {
      std::string& part = in_password ? url.password : url.username;
      if (c == ':' && !in_password)
        in_password = true;
      else if (c == '@')
        part += "%40";
      else
        percent_encode(part, c, k_userinfo_set);
    }
    authority.remove_prefix(at + 1);
  }

  bool in_brackets = false;
  std::size_t port_sep = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      port_sep = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, port_sep);
  if (host_text.empty()) return std::nullopt;
  if (port_sep != std::string_view::npos) {
    const std::string_view port_text = authority.substr(port_sep + 1);
    if (!port_text.empty()) {
      std::uint32_t port = 0;
      for (char c : port_text) {
        if (!is_digit(c)) return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return std::nullopt;
      }
      if (port != scheme->default_port) url.port = static_cast<std::uint16_t>(port);
    }
  }
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(*host);

  const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
  url.set_path(rest.substr(0, path_end));
  rest.remove_prefix(path_end);
  if (rest.starts_with('?')) {
    const std::size_t query_end = std::min(rest.find('#'), rest.size());
    url.query.emplace();
    for (char c : rest.substr(1, query_end - 1)) percent_encode(*url.query, c, k_query_set);
    rest.remove_prefix(query_end);
  }
  if (rest.starts_with('#')) {
    url.fragment.emplace();
    for (char c : rest.substr(1)) percent_encode(*url.fragment, c, k_fragment_set);
  }
  return url;
}

}  // namespace qv_core::url
