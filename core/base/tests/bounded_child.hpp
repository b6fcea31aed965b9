// Runs a check in a forked child with a deadline and a memory limit, so a
// read that would hang or fill memory fails its test instead of stalling or
// sinking the suite; and the things a user's program can put in a file's
// place (a FIFO, a link to a device, a huge sparse file).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace qv_test {

// Runs `check` in a child process that may take `memory` bytes of address
// space more than this process has now and must finish within `deadline`.
// Answers what `check` answered (empty: all as expected), or why the child
// did not finish: killed at the deadline, or dead of a signal (an allocation
// past the limit ends it with std::bad_alloc and abort).
inline std::string in_child(const std::function<std::string()>& check,
                            std::chrono::milliseconds deadline = std::chrono::seconds(5),
                            std::uint64_t memory = 512ull << 20) {
  std::uint64_t pages = 0;
  if (std::ifstream statm("/proc/self/statm"); !(statm >> pages)) throw std::runtime_error("no /proc/self/statm");
  const std::uint64_t now = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(out[0]);
    const rlimit limit{now + memory, now + memory};
    ::setrlimit(RLIMIT_AS, &limit);
    std::string said;
    try {
      said = check();
    } catch (const std::exception& e) {
      said = std::string("threw: ") + e.what();
    }
    for (std::size_t at = 0; at < said.size();) {
      const auto n = ::write(out[1], said.data() + at, said.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  const auto end = std::chrono::steady_clock::now() + deadline;
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[512];
    const auto n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;  // the child is done
    said.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (timed_out) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (timed_out) return "did not finish within the deadline";
  if (WIFSIGNALED(status)) return "died of signal " + std::to_string(WTERMSIG(status));
  return said;
}

// What can stand where a file belongs.
enum class Intruder {
  fifo,          // a named pipe: an open for reading waits for a writer
  device_link,   // a link to /dev/zero: reads never end
  huge_file,     // a sparse regular file of 4 GiB: cheap to make, costly to read
  link_to_file,  // a link to a regular file holding `content`: a file as any other
};

inline const char* name_of(Intruder i) {
  switch (i) {
    case Intruder::fifo:
      return "a FIFO";
    case Intruder::device_link:
      return "a link to /dev/zero";
    case Intruder::huge_file:
      return "a huge file";
    case Intruder::link_to_file:
      return "a link to a file";
  }
  return "?";
}

// Puts `intruder` at `path` (whose folder exists); a link to a file points at
// `path` + ".target" holding `content`.
inline void put(Intruder intruder, const std::filesystem::path& path, const std::string& content = {}) {
  namespace fs = std::filesystem;
  switch (intruder) {
    case Intruder::fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
      return;
    case Intruder::device_link:
      fs::create_symlink("/dev/zero", path);
      return;
    case Intruder::huge_file:
      std::ofstream(path, std::ios::binary).close();
      fs::resize_file(path, 4ull << 30);
      return;
    case Intruder::link_to_file: {
      fs::path target = path;
      target += ".target";
      std::ofstream(target, std::ios::binary) << content;
      fs::create_symlink(target.filename(), path);
      return;
    }
  }
}

inline constexpr Intruder k_intruders[] = {Intruder::fifo, Intruder::device_link, Intruder::huge_file,
                                           Intruder::link_to_file};

}  // namespace qv_test
