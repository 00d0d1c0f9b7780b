// A real pseudo-terminal pair for the tests, and a fake terminal that plays
// the other side of the start-up probes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace vantel::terminal_io::testutil {

struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
      return;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  ~Pty() {
    CloseMaster();
    if (slave >= 0) ::close(slave);
  }
  void CloseMaster() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
};

inline void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads from fd until `want` has been seen (or 30 s pass); returns all read.
inline std::string ReadUntil(int fd, std::string_view want) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// The terminal side of one probe: waits for the query on the master, then
// runs `answer` (which writes replies and keys, possibly after a pause).
class FakeTerminal {
 public:
  FakeTerminal(int master, std::string query, std::function<void(int master)> answer)
      : thread_([master, query = std::move(query), answer = std::move(answer)] {
          std::string seen = ReadUntil(master, query);
          EXPECT_NE(seen.find(query), std::string::npos) << "the probe never asked";
          if (answer) answer(master);
        }) {}
  ~FakeTerminal() { thread_.join(); }

 private:
  std::thread thread_;
};

}  // namespace vantel::terminal_io::testutil
