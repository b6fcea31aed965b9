#include "app.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "calendar.hpp"

namespace qv_tray_lib::app {

std::optional<std::string> preferred_locale() {
  // The POSIX precedence for messages: LC_ALL over LC_MESSAGES over LANG.
  constexpr std::array<const char*, 3> k_vars = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* var : k_vars) {
    const char* value = std::getenv(var);
    if (!value || !*value) continue;
    std::string_view name(value);
    name = name.substr(0, name.find_first_of(".@"));  // drop ".UTF-8", "@euro"
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
    std::string tag(name);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
  }
  return std::nullopt;
}

std::optional<std::string> region() {
  const auto tag = preferred_locale();
  if (!tag) return std::nullopt;
  return qv_core::calendar::region_of(*tag);
}

}  // namespace qv_tray_lib::app
