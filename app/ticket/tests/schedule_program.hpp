// One run of the program for a schedule: a forked child, as the real
// program is a process of its own, which a fault chooser may kill while the
// server holds one of its requests.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qv_test::schedules {

class Program {
 public:
  // Runs `body` in a child and waits for it, killing it after `kill_after`
  // when given (and after a minute anyway). The line it wrote, or none when
  // it was killed or wrote nothing; `killed` says which.
  template <class Body>
  std::optional<std::string> run(Body&& body, std::optional<std::chrono::milliseconds> kill_after = std::nullopt) {
    using std::chrono::milliseconds;
    m_killed = false;
    m_asked_to_kill = false;
    int pipefd[2];
    if (::pipe(pipefd) != 0) return std::nullopt;
    // the child starts once the parent knows its id: a kill decided at one of
    // its requests is never lost, and never meant for another run
    int go[2];
    if (::pipe(go) != 0) {
      ::close(pipefd[0]);
      ::close(pipefd[1]);
      return std::nullopt;
    }
    // a child must not inherit text still waiting to be written
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipefd[0]);
      ::close(go[1]);
      char started = 0;
      [[maybe_unused]] auto got = ::read(go[0], &started, 1);
      ::close(go[0]);
      // what the parent has open is not the program's: a listening socket of
      // a server that went away must not take connections in the child
      if (pipefd[1] > 3) ::close_range(3, static_cast<unsigned>(pipefd[1] - 1), 0);
      ::close_range(static_cast<unsigned>(pipefd[1] + 1), ~0U, 0);
      std::string line = body();
      line += "\n";
      [[maybe_unused]] auto n = ::write(pipefd[1], line.data(), line.size());
      reset_sockets();
      ::_exit(0);
    }
    ::close(pipefd[1]);
    ::close(go[0]);
    {
      std::lock_guard lock(m_mutex);
      m_child = pid;
    }
    [[maybe_unused]] auto sent = ::write(go[1], "g", 1);
    ::close(go[1]);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + (kill_after ? *kill_after : milliseconds(60'000));
    pid_t done = 0;
    while (done == 0 && std::chrono::steady_clock::now() < until) {
      done = ::waitpid(pid, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    {
      std::lock_guard lock(m_mutex);
      m_child = 0;
    }
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    m_killed = WIFSIGNALED(status);
    if (m_killed || out.empty()) return std::nullopt;
    if (out.back() == '\n') out.pop_back();
    return out;
  }

  // Runs `body` in this process, as a program that nobody kills: the same
  // steps without the cost of a process of its own.
  template <class Body>
  std::string run_here(Body&& body) {
    m_killed = false;
    m_asked_to_kill = false;
    {
      std::lock_guard lock(m_mutex);
      m_here = true;
    }
    std::string line = body();
    std::lock_guard lock(m_mutex);
    m_here = false;
    return line;
  }

  // The connections the program still keeps end as resets when it exits:
  // none waits out its time on this machine's ports.
  static void reset_sockets() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      int fd = -1;
      if (std::sscanf(entry.path().filename().c_str(), "%d", &fd) != 1 || fd < 3) continue;
      const linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
  }

  // Kills the running program, if any; from any thread. A request of a run
  // that already ended kills nothing. One run in this process cannot be
  // killed: `asked_to_kill` says it was asked.
  void kill() {
    std::lock_guard lock(m_mutex);
    if (m_child > 0) ::kill(m_child, SIGKILL);
    if (m_here) m_asked_to_kill = true;
  }
  bool running() {
    std::lock_guard lock(m_mutex);
    return m_child > 0 || m_here;
  }
  bool killed() const { return m_killed; }
  bool asked_to_kill() {
    std::lock_guard lock(m_mutex);
    return m_asked_to_kill;
  }

 private:
  std::mutex m_mutex;
  pid_t m_child = 0;             // guarded by m_mutex
  bool m_here = false;           // guarded by m_mutex
  bool m_asked_to_kill = false;  // guarded by m_mutex
  bool m_killed = false;
};

}  // namespace qv_test::schedules
