#include "shell/timing.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv_tray_lib::timing {

bool enabled() {
  static const bool on = [] {
    const char* v = std::getenv("QV_TIMING");
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}

void mark(std::string_view what) {
  if (!enabled()) return;
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // one write per line, so marks of two threads never interleave
  std::fprintf(stderr, "timing %.*s %lld\n", static_cast<int>(what.size()), what.data(),
               static_cast<long long>(now.count()));
}

}  // namespace qv_tray_lib::timing
