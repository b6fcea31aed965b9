// A clipboard and an opener that record what they were given, and can be
// told to fail.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/desktop.hpp"

namespace qv_test {

class FakeClipboard final : public qv_tray_lib::desktop::Clipboard {
 public:
  std::expected<void, std::string> set_text(std::string text) override {
    std::lock_guard lock(m_mutex);
    if (failure) return std::unexpected(*failure);
    m_text = std::move(text);
    return {};
  }
  // None until something was put there.
  std::optional<std::string> text() const {
    std::lock_guard lock(m_mutex);
    return m_text;
  }
  std::optional<std::string> failure;  // set before use

 private:
  mutable std::mutex m_mutex;
  std::optional<std::string> m_text;  // guarded by m_mutex
};

class FakeOpener final : public qv_tray_lib::desktop::Opener {
 public:
  std::expected<void, std::string> open_uri(const std::string& uri) override { return note("uri " + uri); }
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    return note("path " + path.string());
  }
  std::expected<void, std::string> reveal(const std::filesystem::path& path) override {
    return note("reveal " + path.string());
  }
  // "uri ...", "path ..." and "reveal ..." in call order, failed calls included.
  std::vector<std::string> calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  std::optional<std::string> failure;  // set before use

 private:
  std::expected<void, std::string> note(std::string call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
    if (failure) return std::unexpected(*failure);
    return {};
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;  // guarded by m_mutex
};

}  // namespace qv_test
