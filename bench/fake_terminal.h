// The terminal side of a program's pty for the whole-process benchmarks: a
// reader that answers the start-up probes, and the program's launch on the
// pty.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/pty_probe_answers.h"

namespace vantel::bench_rig {

// The pty's terminal side: answers the cursor, cursor style and colour
// questions as a terminal does, and reads (discarding) until told to stop;
// notes when the output has shown `watch`.
class FakeTerminal {
 public:
  explicit FakeTerminal(int master, std::string watch = "")
      : master_(master), watch_(std::move(watch)), thread_([this] { Loop(); }) {}
  ~FakeTerminal() {
    StopReading();
    thread_.join();
  }
  void StopReading() { stop_.store(true); }
  bool Seen() const { return seen_.load(); }

 private:
  void Loop() {
    ProbeAnswers probes;
    char buf[8192];
    while (!stop_.load()) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return;
      probes.Feed(std::string_view(buf, static_cast<std::size_t>(n)),
                  [this](std::string_view reply) { (void)!::write(master_, reply.data(), reply.size()); });
      if (!watch_.empty() && !seen_.load()) {
        shown_.append(buf, static_cast<std::size_t>(n));
        if (shown_.find(watch_) != std::string::npos) seen_.store(true);
      }
    }
  }

  int master_;
  std::string watch_;
  std::string shown_;
  std::atomic<bool> seen_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Starts argv (the program first) with exactly env on the pty whose other
// side is slave, as the session leader with the pty for its controlling
// terminal.
inline pid_t LaunchOnPty(int slave, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<const char*> a;
  for (const std::string& s : argv) a.push_back(s.c_str());
  a.push_back(nullptr);
  std::vector<const char*> e;
  for (const std::string& s : env) e.push_back(s.c_str());
  e.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::execve(a[0], const_cast<char**>(a.data()), const_cast<char**>(e.data()));
    ::_exit(127);
  }
  return pid;
}

}  // namespace vantel::bench_rig
