// Logging facade. Each logger is named after the module path that logs
// ("qv_core::calendar"); messages are short lower-case phrases. Only info,
// warn and error are written.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace qv_core::log {

// The logger for `target`, created on first use with the current sinks.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Replaces the sinks of every logger, present and future (the shell adds
// standard output and the size-capped file here).
void set_sinks(std::vector<spdlog::sink_ptr> sinks);

}  // namespace qv_core::log
