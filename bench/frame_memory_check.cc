// Whole-process memory of frame readers that were promised the largest frame
// and got almost nothing: 64 streams each send a header announcing 16 MiB and
// one payload byte, 64 readers wait for the rest. What the process holds then
// is what a peer can make us commit for the price of a few bytes a stream.
// Base frames (every stream's envelope) and terminal frames (an attached
// session's stream) are measured each in a child process of its own, so that
// neither's peak shows in the other's.
//
// Prints VmRSS and VmHWM of each and exits 1 when a peak grew by more than
// the limit (10 MB) over what its process held before the streams: the
// program's own libraries are not the streams' cost, and they differ between
// builds.
// It measures memory, not time: the wait for the readers has a generous bound
// and only fails when a reader never gets to its payload.
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/io.h"
#include "base/signals.h"
#include "base/unix_socket.h"
#include "core/protocol/frame.h"
#include "core/protocol/pty_frame.h"

namespace {

using namespace vantel;

constexpr int kStreams = 64;
constexpr long kLimitKiB = 10 * 1000 * 1000 / 1024;  // 10 MB

std::string Length(std::uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
}

// One kind of frame: its name, the header of a largest frame, and a reader
// that waits for one whole frame.
struct Kind {
  const char* name;
  std::string header;
  base::Error (*read)(base::Reader& r);
};

base::Error ReadBase(base::Reader& r) {
  auto frame = protocol::ReadFrameMax(r, protocol::MaxFrame);
  return frame.ok() ? base::Error::New("a whole frame arrived") : frame.error();
}

base::Error ReadTerminal(base::Reader& r) {
  auto frame = protocol::ReadPTYFrame(r);
  return frame.ok() ? base::Error::New("a whole frame arrived") : frame.error();
}

// The kB value of one "Name:   1234 kB" line of /proc/self/status, or -1.
long StatusKiB(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

// Bytes sent to a reader's socket that it has not read yet.
int Unread(base::Conn& reader) {
  int unread = -1;
  (void)reader.Control([&](int fd) {
    if (::ioctl(fd, FIONREAD, &unread) != 0) unread = -1;
  });
  return unread;
}

// Runs the streams of one kind in this process: 0 within the limit, 1 over
// it, 2 when the check itself failed.
int Measure(const Kind& kind) {
  const long before = StatusKiB("VmRSS");
  std::vector<std::shared_ptr<base::Conn>> writers, readers;
  for (int i = 0; i < kStreams; ++i) {
    auto pair = base::SocketPair();
    if (!pair.ok()) {
      std::fprintf(stderr, "frame_memory_check: socketpair: %s\n", pair.error().Text().c_str());
      return 2;
    }
    if (base::Error err = pair->first->Write(kind.header + "x")) {
      std::fprintf(stderr, "frame_memory_check: write: %s\n", err.Text().c_str());
      return 2;
    }
    writers.push_back(pair->first);
    readers.push_back(pair->second);
  }

  std::vector<base::Error> ends(kStreams);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStreams; ++i) {
    threads.emplace_back([&, i] {
      ends[i] = kind.read(*readers[i]);
    });
  }

  // Every reader has taken its header and its byte once nothing is left
  // unread on any socket: it has sized its buffer and waits for more.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool all_read = false;
  while (!all_read && std::chrono::steady_clock::now() < give_up) {
    all_read = true;
    for (auto& r : readers) all_read = all_read && Unread(*r) == 0;
    if (!all_read) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const long rss = StatusKiB("VmRSS");
  const long hwm = StatusKiB("VmHWM");

  for (auto& w : writers) (void)w->Close();
  for (auto& t : threads) t.join();

  if (!all_read) {
    std::fprintf(stderr, "frame_memory_check: the readers never took their first bytes\n");
    return 2;
  }
  for (const base::Error& end : ends) {
    if (!base::Is(end, base::kUnexpectedEOF)) {
      std::fprintf(stderr, "frame_memory_check: a reader ended with %s\n", end.Text().c_str());
      return 2;
    }
  }
  std::printf("%d readers waiting on 16 MiB %s frames: VmRSS %ld kB, VmHWM %ld kB, %ld kB before them (limit %ld kB)\n",
              kStreams, kind.name, rss, hwm, before, kLimitKiB);
  std::fflush(stdout);
  if (before < 0 || rss < 0 || hwm < 0) return 2;
  return hwm - before > kLimitKiB ? 1 : 0;
}

}  // namespace

// Each kind in a forked child, one after the other; the worst outcome wins.
int main() {
  base::IgnoreSigpipe();
  const Kind kinds[] = {
      {"base", Length(protocol::MaxFrame), ReadBase},
      {"terminal", std::string(1, static_cast<char>(protocol::pty::kLiveOutput)) + Length(protocol::MaxFrame),
       ReadTerminal},
  };
  int worst = 0;
  for (const Kind& kind : kinds) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("frame_memory_check: fork");
      return 2;
    }
    if (pid == 0) ::_exit(Measure(kind));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    if (code != 0) std::fprintf(stderr, "frame_memory_check: %s frames: exit %d\n", kind.name, code);
    worst = std::max(worst, code);
  }
  return worst;
}
