// Shared test fixtures: fresh temporary directories, the loopback Redmine's
// settings, locale switching and a loopback HTTP fake.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <chrono>
#include <thread>

#include <httplib.h>

namespace qv_test {

// The error of a result that should have failed; none when it succeeded, so
// that `EXPECT_EQ(error_of(r), want)` fails as a comparison instead of reading
// a value as an error.
template <class T, class E>
std::optional<E> error_of(const std::expected<T, E>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// A fresh directory under the system temp dir (or `base`), removed when the object dies.
class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string tmpl = (base / "qv-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// Writes `text` as the whole file (the parent directory must exist).
inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The whole file; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file of a sweep's table: its path below the folder, whether it is made two
// hours old, and whether the sweep takes it.
struct SweepCase {
  const char* path;
  bool old;
  bool swept;
};

// Makes each case's file (with its folders) below `dir`, aged as it says.
inline void make_sweep_files(const std::filesystem::path& dir, std::span<const SweepCase> cases) {
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  for (const SweepCase& c : cases) {
    std::filesystem::create_directories((dir / c.path).parent_path());
    write_text(dir / c.path, "x");
    if (c.old) std::filesystem::last_write_time(dir / c.path, long_ago);
  }
}

namespace maybe {
// The whole file, or nullopt when it cannot be opened.
inline std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace maybe

inline std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// True when the test run must have its services (the test runner sets it);
// then a missing service fails instead of skipping.
inline bool services_required() { return env("QV_REQUIRE_SERVICES").value_or("") == "1"; }

struct RedmineEnv {
  std::string url;
  std::string admin_key, alice_key, bob_key, carol_key, dave_key;
};

// The loopback Redmine started by the test runner, or nullopt when it is not
// running (the caller skips, or fails when services are required).
inline std::optional<RedmineEnv> redmine() {
  auto url = env("REDMINE_URL");
  if (!url) return std::nullopt;
  return RedmineEnv{*url,
                    env("REDMINE_API_KEY").value_or(""),
                    env("REDMINE_API_KEY_ALICE").value_or(""),
                    env("REDMINE_API_KEY_BOB").value_or(""),
                    env("REDMINE_API_KEY_CAROL").value_or(""),
                    env("REDMINE_API_KEY_DAVE").value_or("")};
}

#define QV_REQUIRE_REDMINE(var)                                              \
  auto var##_opt = ::qv_test::redmine();                                     \
  if (!var##_opt) {                                                          \
    if (::qv_test::services_required()) FAIL() << "REDMINE_URL is not set"; \
    GTEST_SKIP() << "no Redmine server (REDMINE_URL unset)";                 \
  }                                                                          \
  const ::qv_test::RedmineEnv& var = *var##_opt

// Switches LC_ALL for the scope (e.g. "pl_PL.UTF-8"); restores on exit.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    m_old = old ? old : "C";
    m_ok = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, m_old.c_str()); }
  bool ok() const { return m_ok; }

 private:
  std::string m_old;
  bool m_ok = false;
};

// An httplib server on 127.0.0.1 and a free port, serving on its own thread.
class FakeServer {
 public:
  // No Nagle: httplib writes head and body apart, and a reused connection
  // would otherwise wait for the client's delayed ACK (about 40 ms a request).
  FakeServer() { m_server.set_tcp_nodelay(true); }
  ~FakeServer() { stop(); }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  httplib::Server& server() { return m_server; }

  // Starts listening; call after registering handlers.
  void start() {
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (m_thread.joinable()) {
      m_server.stop();
      m_thread.join();
    }
  }
  int port() const { return m_port; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
};

}  // namespace qv_test
