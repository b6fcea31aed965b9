// Captures what the qv_core loggers write while it lives.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/log.hpp"

namespace qv_test {

class LogCapture {
 public:
  LogCapture() : m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_out)) { qv_core::log::set_sinks({m_sink}); }
  // Back to the default sink.
  ~LogCapture() { qv_core::log::set_sinks({std::make_shared<spdlog::sinks::stdout_sink_mt>()}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const {
    m_sink->flush();
    return m_out.str();
  }

 private:
  std::ostringstream m_out;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_sink;
};

}  // namespace qv_test
