// Time marks for measuring the running program from outside: with
// QV_TIMING=1 in the environment, each mark writes one line
// "timing <what> <microseconds since the epoch>" to standard error. Without
// it a mark costs one load of a flag.
#pragma once

#include <string_view>

namespace qv_tray_lib::timing {

bool enabled();
void mark(std::string_view what);

}  // namespace qv_tray_lib::timing
