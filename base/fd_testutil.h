// Test helpers for system-level code: wait until a thread is really asleep
// in a system call (instead of sleeping and hoping), count open descriptors,
// set the umask for a scope.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace vantel::base::testutil {

inline pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Waits (up to 30 s) until thread tid of this process sits in system call
// `nr` (for instance SYS_ppoll); false on timeout.
inline bool WaitInSyscall(pid_t tid, long nr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    long got = -1;
    if (in >> got && got == nr) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The number of descriptors open in this process.
inline int CountOpenFds() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (struct dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
    --n;  // the one opendir holds
  }
  return n;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace vantel::base::testutil
