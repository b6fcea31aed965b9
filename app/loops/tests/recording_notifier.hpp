// A notification facility that only remembers what it was asked to show.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/desktop.hpp"

namespace qv_test {

class RecordingNotifier final : public qv_tray_lib::desktop::Notifier {
 public:
  struct Shown {
    std::string title;
    std::string body;
    bool operator==(const Shown&) const = default;
  };

  void show_notice(std::string title, std::string body) override {
    std::lock_guard lock(m_mutex);
    m_shown.push_back({std::move(title), std::move(body)});
  }

  std::vector<Shown> shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Shown> m_shown;  // guarded by m_mutex
};

}  // namespace qv_test
