/*
 * Keeps one spdlog logger per target name and gives them a common sink list. get and set_sinks
 * hold the same mutex throughout, so a logger is either built from the new sinks or already in the
 * map when set_sinks switches the existing ones over.
 */
#include "base/log.hpp"

#include <map>
#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>

namespace qv_core::log {

namespace {
std::mutex g_mutex;
std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> g_loggers;  // guarded by g_mutex
std::vector<spdlog::sink_ptr> g_sinks;                                          // guarded by g_mutex
bool g_sinks_set = false;                                                       // guarded by g_mutex

void configure(spdlog::logger& logger) {
  logger.set_level(spdlog::level::info);
  logger.set_pattern("%Y-%m-%dT%H:%M:%S%z %^%l%$ %n: %v");
}
}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  std::lock_guard lock(g_mutex);
  if (auto it = g_loggers.find(target); it != g_loggers.end()) return it->second;
  // The flag decides, not an empty list: an empty vector passed to set_sinks before the first get
  // stays empty, with no fallback to standard output.
  if (!g_sinks_set) {
    g_sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    g_sinks_set = true;
  }
  auto logger = std::make_shared<spdlog::logger>(std::string(target), g_sinks.begin(), g_sinks.end());
  configure(*logger);
  g_loggers.emplace(std::string(target), logger);
  return logger;
}

void set_sinks(std::vector<spdlog::sink_ptr> sinks) {
  std::lock_guard lock(g_mutex);
  g_sinks = std::move(sinks);
  g_sinks_set = true;
  for (auto& [name, logger] : g_loggers) {
    logger->sinks() = g_sinks;
    configure(*logger);
  }
}

}  // namespace qv_core::log
