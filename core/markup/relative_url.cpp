#include "markup/relative_url.hpp"

#include "base/text.hpp"

namespace qv_core::relative_url {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_slash(char c) { return c == '/' || c == '\\'; }

// "scheme://user:password@host:port", without path.
std::string origin(const url::Url& base) {
  url::Url root = base;
  root.path.clear();
  root.query.reset();
  root.fragment.reset();
  return root.href();
}

std::string path_text(const url::Url& base, bool without_last) {
  std::string out;
  std::size_t n = base.path.size() - (without_last && !base.path.empty() ? 1 : 0);
  for (std::size_t i = 0; i < n; ++i) out += "/" + base.path[i];
  return out;
}

}  // namespace

std::string strip(std::string_view link) {
  while (!link.empty() && static_cast<unsigned char>(link.front()) <= 0x20) link.remove_prefix(1);
  while (!link.empty() && static_cast<unsigned char>(link.back()) <= 0x20) link.remove_suffix(1);
  std::string out;
  out.reserve(link.size());
  for (char c : link)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

std::optional<std::string> scheme_of(std::string_view stripped) {
  if (stripped.empty() || !is_alpha(stripped.front())) return std::nullopt;
  for (std::size_t i = 1; i < stripped.size(); ++i) {
    char c = stripped[i];
    if (c == ':') return text::to_lower_ascii(stripped.substr(0, i));
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

std::optional<url::Url> parse_base(std::string_view text) {
  // links made from the base must never turn into script or data addresses
  auto scheme = scheme_of(strip(text));
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  return url::parse(text);
}

std::optional<std::string> resolve(const url::Url& base, std::string_view stripped) {
  std::string absolute;
  if (stripped.size() >= 2 && is_slash(stripped[0]) && is_slash(stripped[1])) {
    absolute = base.scheme + ":" + std::string(stripped);
  } else if (!stripped.empty() && is_slash(stripped[0])) {
    absolute = origin(base) + std::string(stripped);
  } else if (stripped.empty() || stripped[0] == '?' || stripped[0] == '#') {
    absolute = origin(base) + path_text(base, false);
    if (base.query && (stripped.empty() || stripped[0] == '#')) absolute += "?" + *base.query;
    absolute += stripped;
  } else {
    absolute = origin(base) + path_text(base, true) + "/" + std::string(stripped);
  }
  auto parsed = url::parse(absolute);
  if (!parsed) return std::nullopt;
  return parsed->href();
}

}  // namespace qv_core::relative_url
