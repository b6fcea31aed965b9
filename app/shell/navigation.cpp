#include "shell/navigation.hpp"

#include <algorithm>
#include <cctype>

namespace qv_tray_lib::shell {

namespace {

std::string lower_scheme(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(address.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

}  // namespace

std::string page_address(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(k_origin) + "/" + std::string(path);
}

bool is_own_page(std::string_view address) {
  // the origin must end at a path, query or fragment, so that
  // "brimwick://localhost.evil" is not taken for it
  if (address.substr(0, k_origin.size()) != k_origin) return false;
  return address.size() == k_origin.size() || address[k_origin.size()] == '/' || address[k_origin.size()] == '?' ||
         address[k_origin.size()] == '#';
}

bool opens_externally(std::string_view address) {
  const std::string scheme = lower_scheme(address);
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = address.substr(scheme.size() + 1);
  // a host must follow: "https:foo" or "https:///x" open nothing
  return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
}

}  // namespace qv_tray_lib::shell
