// What an attach costs next to plain `ssh -tt` and `ssh -tt … tmux attach`,
// as whole processes on a pty whose other side this program plays (answering
// the start-up probes as a terminal does), side by side for four routes:
//  - attach over the local socket to the daemon stand-in;
//  - attach over the ssh route, through a real sshd on 127.0.0.1 with keys of
//    its own, to the same stand-in;
//  - `ssh -tt` to `/bin/sh -i` through the same sshd;
//  - `ssh -tt` through the same sshd to `tmux attach` of a tmux server (a
//    private socket) whose one session runs /bin/sh.
// For each:
//  - the echo of one typed byte (written into the pty, timed until it comes
//    back in the program's output with escape sequences stripped; 250
//    samples after 20 warm-ups, taken in turn from the routes, which run at
//    once, so that the machine's load weighs on every route alike);
//  - a file of base64 lines (VS_SSH_MB, default 256) shown by `cat` in the
//    session: throughput into this program's reader (which first shows what
//    it reads from a bare pty with `cat` on it: the reader is not the
//    limit), the client's system calls (perf, raw_syscalls:sys_enter, every
//    thread of the program and of its children), its writes to the terminal
//    (their median size, and the window-size and FIONREAD ioctls it made),
//    its CPU per 100 MB and its peak RSS (the program and its children: the
//    ssh route's tunnels count);
//  - the peak RSS again after VS_SSH_LONG_MB (default 1024) streamed in all,
//    and the tmux server's own.
// Ratios are to `ssh -tt`'s, the echo's also to ssh+tmux's.
//
// The stand-in relays the attached streams natively once their opening
// frames are out (its pty block's native_relay, standin/pty_relay), so that
// the daemon's side costs what a native daemon's would, not what Python's
// does; the benchmark is about the client.
//
// Needs root (sshd, perf); says so and exits 0 otherwise. Run from the build
// folder's bench/ with VANTEL_SOURCE_DIR and VANTEL_BINARY_DIR set as for the
// tests. VS_SSH_ROUTES: a comma list of local, ssh, plain, tmux (default
// all); VS_SSH_SAMPLES: echo samples (default 250); VS_SSH_RELAY=python: the
// stand-in relays in Python; VS_SSH_PROGRAM: the client program measured
// (default the build's), so that two builds can be run in turn on the same
// rig; VS_SSH_CLIENT_ENV: NAME=value,... more of both attaches'
// environment; VS_SSH_NO_PERF=1: no system call figures; VS_SSH_SMAPS=1: where each
// client process's resident memory is after the stream (smaps, by mapping).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "bench/enrolled_home_rig.h"
#include "bench/fake_terminal.h"
#include "bench/pty_probe_answers.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "standin/sshd_harness.h"

namespace {

using namespace vantel;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kDone = "_-_done_-_";

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atol(v) : fallback;
}

// Text with escape sequences and control characters (other than newline)
// left out, fed a read at a time.
class Stripper {
 public:
  void Feed(std::string_view in, std::string& out) {
    for (const char ch : in) {
      const auto c = static_cast<unsigned char>(ch);
      switch (state_) {
        case kText:
          if (c == 0x1b) {
            state_ = kEsc;
          } else if (c >= 0x20 || c == '\n') {
            out.push_back(ch);
          }
          break;
        case kEsc:
          if (c == '[') {
            state_ = kCSI;
          } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
            state_ = kString;
          } else if (c >= 0x20 && c <= 0x2f) {
            state_ = kEscIntermediate;
          } else {
            state_ = kText;
          }
          break;
        case kEscIntermediate:
          if (c < 0x20 || c > 0x2f) state_ = kText;
          break;
        case kCSI:
          if (c >= 0x40 && c <= 0x7e) state_ = kText;
          break;
        case kString:
          if (c == 0x07) {
            state_ = kText;
          } else if (c == 0x1b) {
            state_ = kStringEsc;
          }
          break;
        case kStringEsc:
          state_ = c == '\\' ? kText : kString;
          break;
      }
    }
  }

 private:
  enum State { kText, kEsc, kEscIntermediate, kCSI, kString, kStringEsc } state_ = kText;
};

// The terminal side of a program's pty, on the calling thread: reads,
// answers the probes, and keeps the stripped text's tail.
class Terminal {
 public:
  Terminal() {
    winsize ws{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) master_ = slave_ = -1;
    if (master_ >= 0) {
      ::fcntl(master_, F_SETFD, FD_CLOEXEC);
      if (const char* name = ::ptsname(master_)) slave_path_ = name;
    }
  }
  ~Terminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return master_ >= 0; }
  // The program's side of the pty (/dev/pts/N).
  const std::string& slave_path() const { return slave_path_; }

  // Starts argv on the pty, as a session leader with the pty for its
  // controlling terminal.
  pid_t Launch(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const pid_t pid = bench_rig::LaunchOnPty(slave_, argv, env);
    ::close(slave_);
    slave_ = -1;
    return pid;
  }

  // The program's side in raw mode, as a terminal program sets its
  // terminal.
  void MakeRaw() {
    termios t{};
    if (slave_ >= 0 && ::tcgetattr(slave_, &t) == 0) {
      ::cfmakeraw(&t);
      (void)::tcsetattr(slave_, TCSANOW, &t);
    }
  }

  void Type(std::string_view keys) { (void)!::write(master_, keys.data(), keys.size()); }

  // The end of the text so far, as a position for Seen.
  std::size_t End() const { return base_ + text_.size(); }
  // Whether needle was seen at or after position from.
  bool Seen(std::string_view needle, std::size_t from) const {
    const std::size_t at = from > base_ ? from - base_ : 0;
    return at < text_.size() && text_.find(needle, at) != std::string::npos;
  }
  std::uint64_t bytes() const { return bytes_; }

  // Reads until done() holds or the deadline passes; whether it held. The
  // program's end of the pty closing counts as the deadline.
  template <typename Done>
  bool PumpUntil(Clock::time_point deadline, Done done) {
    char buf[65536];
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left < 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long>(left, 100) + 1)) <= 0) continue;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      const std::string_view got(buf, static_cast<std::size_t>(n));
      bytes_ += got.size();
      probes_.Feed(got, [this](std::string_view reply) { Type(reply); });
      // Only the tail is kept: what a needle sought after End() can be in.
      if (text_.size() > (1u << 20)) {
        base_ += text_.size() - 256;
        text_.erase(0, text_.size() - 256);
      }
      stripper_.Feed(got, text_);
    }
    return true;
  }
  // Reads for d, whatever comes.
  void Drain(std::chrono::milliseconds d) {
    (void)PumpUntil(Clock::now() + d, [] { return false; });
  }

  // Reads a stream as fast as the pty gives it until needle shows in the raw
  // bytes (a stream of plain lines ends with it unbroken by escapes), with
  // no stripping or probe answers on the way: the reader must not be what
  // limits the program writing. Whether needle came before the deadline.
  bool PumpRaw(Clock::time_point deadline, std::string_view needle) {
    std::vector<char> buf(1 << 20);
    std::string tail;
    for (int polls = 0;; ++polls) {
      ssize_t n = ::read(master_, buf.data(), buf.size());
      if (n < 0 && errno == EAGAIN) {
        if ((polls & 63) == 0 && Clock::now() > deadline) return false;
        pollfd p{master_, POLLIN, 0};
        (void)::poll(&p, 1, 100);
        continue;
      }
      if (n <= 0) return false;
      bytes_ += static_cast<std::uint64_t>(n);
      const std::string_view got(buf.data(), static_cast<std::size_t>(n));
      tail.append(got.substr(0, std::min(got.size(), needle.size())));
      if (tail.find(needle) != std::string::npos || got.find(needle) != std::string_view::npos) {
        return true;
      }
      tail.assign(got.substr(got.size() - std::min(got.size(), needle.size())));
    }
  }
  void SetBlocking(bool on) {
    const int fl = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, on ? fl & ~O_NONBLOCK : fl | O_NONBLOCK);
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string slave_path_;
  std::uint64_t bytes_ = 0;
  std::size_t base_ = 0;
  std::string text_;
  Stripper stripper_;
  bench_rig::ProbeAnswers probes_;
};

// Fields of /proc/PID/stat after the name: state(0) ppid(1) ... utime(11)
// stime(12) cutime(13) cstime(14).
std::vector<std::string> StatFields(const std::string& pid) {
  const std::string stat = testing::ReadFileOrEmpty("/proc/" + pid + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return {};
  return base::strings::Fields(stat.substr(close + 2));
}

// pid and every live process below it.
std::vector<pid_t> Tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  auto names = base::Readdir("/proc");
  if (!names.ok()) return {root};
  for (const std::string& n : *names) {
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> f = StatFields(n);
    if (f.size() < 2) continue;
    parent[std::stoi(n)] = std::stoi(f[1]);
  }
  std::vector<pid_t> out;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t p = pid; p > 1; p = parent.count(p) != 0 ? parent[p] : 0) {
      if (p == root) {
        out.push_back(pid);
        break;
      }
    }
  }
  if (std::find(out.begin(), out.end(), root) == out.end()) out.push_back(root);
  return out;
}

// CPU seconds of pid and every live process below it, and of the children
// it has reaped.
double CPUSeconds(pid_t root) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const pid_t pid : Tree(root)) {
    const std::vector<std::string> f = StatFields(std::to_string(pid));
    if (f.size() < 15) continue;
    total += (std::stod(f[11]) + std::stod(f[12])) / tick;
    if (pid == root) total += (std::stod(f[13]) + std::stod(f[14])) / tick;
  }
  return total;
}

// A /proc/pid/status line's value in kB ("VmHWM"), as MiB.
double StatusMB(pid_t pid, std::string_view name) {
  for (const std::string& line : base::strings::Split(testing::ReadFileOrEmpty("/proc/" + std::to_string(pid) +
                                                                               "/status"),
                                                      "\n")) {
    if (base::strings::HasPrefix(line, std::string(name) + ":")) {
      return std::atof(line.c_str() + name.size() + 1) / 1024.0;
    }
  }
  return 0;
}

// Where pid's resident memory is, from /proc/PID/smaps: kB per mapping name
// (anonymous mappings together, the heap, each library), largest first, and
// its thread count.
std::string MemoryMap(pid_t pid) {
  std::map<std::string, long> by_name;
  std::string name;
  for (const std::string& line : base::strings::Split(testing::ReadFileOrEmpty("/proc/" + std::to_string(pid) +
                                                                               "/smaps"),
                                                      "\n")) {
    const std::vector<std::string> f = base::strings::Fields(line);
    if (f.empty()) continue;
    if (f[0].find('-') != std::string::npos && f[0].back() != ':') {
      name = f.size() > 5 ? f[5] : "[anon]";
      if (const auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    } else if (f[0] == "Rss:" && f.size() > 1) {
      by_name[name] += std::atol(f[1].c_str());
    }
  }
  std::vector<std::pair<long, std::string>> top;
  for (const auto& [n, kb] : by_name) top.emplace_back(kb, n);
  std::sort(top.rbegin(), top.rend());
  std::string out = "threads " + std::to_string(std::max<std::size_t>(1, [&] {
                      auto t = base::Readdir("/proc/" + std::to_string(pid) + "/task");
                      return t.ok() ? t->size() : 0;
                    }())) + ";";
  for (std::size_t i = 0; i < top.size() && i < 12; ++i) {
    out += " " + top[i].second + " " + std::to_string(top[i].first) + "k";
  }
  return out;
}

// The peak RSS of pid and the live processes below it, summed.
double TreePeakMB(pid_t root) {
  double total = 0;
  for (const pid_t pid : Tree(root)) total += StatusMB(pid, "VmHWM");
  return total;
}

// The system calls of a set of processes while perf records them, and
// their writes to one terminal.
class SyscallWatch {
 public:
  // Starts perf on every thread of pids; the terminal is slave (/dev/pts/N).
  bool Start(const std::vector<pid_t>& pids, const std::string& slave, const std::string& folder) {
    data_ = folder + "/perf.data";
    stat_ = folder + "/perf.stat";
    std::string list;
    for (const pid_t pid : pids) {
      list += (list.empty() ? "" : ",") + std::to_string(pid);
      // The descriptors each process has on the terminal.
      auto fds = base::Readdir("/proc/" + std::to_string(pid) + "/fd");
      if (!fds.ok()) continue;
      for (const std::string& fd : *fds) {
        char target[256] = {};
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + fd;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == slave) {
          tty_.insert({pid, std::atoi(fd.c_str())});
        }
      }
      auto tasks = base::Readdir("/proc/" + std::to_string(pid) + "/task");
      if (tasks.ok()) {
        for (const std::string& t : *tasks) owner_[std::atoi(t.c_str())] = pid;
      }
    }
    // Counting (perf stat) loses nothing however many calls there are; the
    // record, of the writes and ioctls alone, has room for them.
    std::vector<std::string> stat = {"/usr/bin/perf", "stat", "-x", ",", "-o", stat_, "-e", "raw_syscalls:sys_enter"};
    for (const char* name : kNamed) {
      stat.push_back("-e");
      stat.push_back(std::string("syscalls:sys_enter_") + name);
    }
    stat.push_back("-p");
    stat.push_back(list);
    stat_pid_ = Spawn(stat);
    perf_ = Spawn({"/usr/bin/perf", "record", "-q", "-m", "4096", "-o", data_, "-e", "syscalls:sys_enter_write", "-e",
                   "syscalls:sys_exit_write", "-e", "syscalls:sys_enter_writev", "-e", "syscalls:sys_exit_writev",
                   "-e", "syscalls:sys_enter_ioctl", "-p", list});
    return perf_ > 0 && stat_pid_ > 0;
  }

  struct Counts {
    bool ok = false;
    long syscalls = 0;
    long winsize_ioctls = 0, fionread_ioctls = 0;
    std::vector<long> writes;     // sizes written to the terminal
    std::map<std::string, long> by_name;  // the calls of kNamed made
  };

  // Ends perf and reads what it recorded.
  Counts Stop(const std::string& folder) {
    Counts out;
    if (perf_ <= 0 || stat_pid_ <= 0) return out;
    for (const pid_t p : {perf_, stat_pid_}) {
      ::kill(p, SIGINT);
      int st = 0;
      (void)::waitpid(p, &st, 0);
    }
    // "count,,event,..." a line.
    for (const std::string& line : base::strings::Split(testing::ReadFileOrEmpty(stat_), "\n")) {
      const std::vector<std::string> f = base::strings::Split(line, ",");
      if (f.size() < 3 || f[0].empty() || f[0].find_first_not_of("0123456789") != std::string::npos) continue;
      const long count = std::atol(f[0].c_str());
      if (f[2] == "raw_syscalls:sys_enter") {
        out.syscalls = count;
      } else if (base::strings::HasPrefix(f[2], "syscalls:sys_enter_") && count > 0) {
        out.by_name[f[2].substr(std::string_view("syscalls:sys_enter_").size())] = count;
      }
    }
    const std::string script = folder + "/perf.txt";
    base::ProcessSpec how;
    how.argv = {"/bin/sh", "-c", "perf script -i '" + data_ + "' -F tid,event,trace > '" + script + "' 2>/dev/null"};
    if (!base::Run(how, Clock::now() + std::chrono::minutes(5)).status.success()) return out;
    std::map<int, int> pending;  // tid -> fd of its write in flight
    for (const std::string& line : base::strings::Split(testing::ReadFileOrEmpty(script), "\n")) {
      const std::vector<std::string> f = base::strings::Fields(line);
      if (f.size() < 2) continue;
      const int tid = std::atoi(f[0].c_str());
      const std::string& ev = f[1];
      if (ev == "syscalls:sys_enter_ioctl:") {
        const unsigned long cmd = static_cast<unsigned long>(Field(line, "cmd"));
        if (cmd == TIOCGWINSZ) ++out.winsize_ioctls;
        if (cmd == FIONREAD) ++out.fionread_ioctls;
      } else if (ev == "syscalls:sys_enter_write:" || ev == "syscalls:sys_enter_writev:") {
        pending[tid] = static_cast<int>(Field(line, "fd"));
      } else if (ev == "syscalls:sys_exit_write:" || ev == "syscalls:sys_exit_writev:") {
        const auto it = pending.find(tid);
        if (it == pending.end()) continue;
        const int fd = it->second;
        pending.erase(it);
        const auto pid = owner_.find(tid);
        if (pid == owner_.end() || tty_.count({pid->second, fd}) == 0) continue;
        // A failed write's return is a negative errno, shown as a huge hex.
        const unsigned long long ret = std::strtoull(f.back().c_str(), nullptr, 0);
        if (ret > 0 && ret < (1ull << 40)) out.writes.push_back(static_cast<long>(ret));
      }
    }
    std::sort(out.writes.begin(), out.writes.end());
    out.ok = out.syscalls > 0;
    ::unlink(data_.c_str());
    ::unlink(stat_.c_str());
    ::unlink(script.c_str());
    return out;
  }

 private:
  // The calls counted by name besides the total.
  static constexpr const char* kNamed[] = {"read",  "write",      "writev",   "readv",    "ioctl",  "futex",
                                           "ppoll", "poll",       "epoll_wait", "epoll_pwait", "recvfrom",
                                           "recvmsg", "sendto",   "sendmsg",  "select",   "pselect6",
                                           "nanosleep", "clock_nanosleep", "mmap", "munmap", "madvise", "brk"};

  // A number in a perf script line's trace, "name=5" or "name: 0x5,"; -1
  // when missing.
  static long Field(const std::string& line, const std::string& name) {
    for (const std::string& lead : {name + "=", name + ": "}) {
      const auto at = line.find(" " + lead);
      if (at != std::string::npos) return std::strtol(line.c_str() + at + 1 + lead.size(), nullptr, 0);
    }
    return -1;
  }

  static pid_t Spawn(const std::vector<std::string>& argv) {
    std::vector<const char*> a;
    for (const std::string& s : argv) a.push_back(s.c_str());
    a.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(a[0], const_cast<char**>(a.data()));
      ::_exit(127);
    }
    return pid;
  }

  pid_t perf_ = -1, stat_pid_ = -1;
  std::string data_, stat_;
  std::set<std::pair<pid_t, int>> tty_;
  std::map<int, pid_t> owner_;
};

struct Route {
  std::string name;
  std::vector<std::string> argv, env;
};

struct Figures {
  bool ok = false;
  std::string error;
  double echo_median_ms = 0, echo_p99_ms = 0;
  double mb = 0, seconds = 0, cpu = 0, peak_rss_mb = 0, long_mb = 0, long_peak_rss_mb = 0;
  std::string memory_map;  // VS_SSH_SMAPS: where the client's memory is after the stream
  SyscallWatch::Counts calls;
};

// Ends pid (SIGTERM, then SIGKILL) while reading what it still writes.
void End(Terminal& term, pid_t pid) {
  ::kill(pid, SIGTERM);
  int st = 0;
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (::waitpid(pid, &st, WNOHANG) == 0) {
    if (Clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      (void)::waitpid(pid, &st, 0);
      return;
    }
    term.Drain(std::chrono::milliseconds(20));
  }
}

// One route's program on its own pty, from its launch to its end.
struct Run {
  const Route* route = nullptr;
  std::unique_ptr<Terminal> term = std::make_unique<Terminal>();
  pid_t pid = -1;
  bool live = false;
  std::vector<double> echo;
  Figures out;

  void Fail(const std::string& why) {
    out.error = why;
    if (live) End(*term, pid);
    live = false;
  }
};

// Starts the route's program and waits until its shell answers.
void Start(Run& r) {
  if (!r.term->ok()) return r.Fail("openpty");
  r.pid = r.term->Launch(r.route->argv, r.route->env);
  r.live = true;
  std::fprintf(stderr, "%s: pid %d\n", r.route->name.c_str(), r.pid);
  Terminal& term = *r.term;
  // Ready once a typed command's output comes back; keys typed while the
  // program is still starting may be lost, so the command is typed again.
  bool ready = false;
  for (int attempt = 0; attempt < 30 && !ready; ++attempt) {
    term.Drain(std::chrono::milliseconds(500));
    const std::size_t from = term.End();
    term.Type("echo rea''dy-_-\r");
    ready = term.PumpUntil(Clock::now() + std::chrono::seconds(2), [&] { return term.Seen("ready-_-", from); });
  }
  if (!ready) return r.Fail("no shell came up");
  term.Drain(std::chrono::milliseconds(500));
}

// One echo sample: the i-th (the first 20 are warm-ups).
void Sample(Run& r, int i) {
  Terminal& term = *r.term;
  if (i % 50 == 49) {
    term.Type("\x15");  // Ctrl+U: the line starts again
    term.Drain(std::chrono::milliseconds(100));
  }
  const std::size_t from = term.End();
  const auto t0 = Clock::now();
  term.Type("x");
  if (!term.PumpUntil(t0 + std::chrono::seconds(10), [&] { return term.Seen("x", from); })) {
    return r.Fail("a typed byte did not come back");
  }
  if (i >= 20) r.echo.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  term.Drain(std::chrono::milliseconds(5));
}

// What the rig streams: a file of base64 lines and how many times the long
// run shows it after the first.
struct StreamFile {
  std::string path;
  double mb = 0;
  int more = 0;
};

// `cat` of the file with a mark after it, typed into the shell; the stream
// has ended once the mark is read. The mark is typed with quotes inside so
// that the echo of the line is not it.
bool CatFile(Terminal& term, const std::string& files, Clock::time_point deadline) {
  term.Type("cat " + files + "; echo _-_do''ne_-_\r");
  term.SetBlocking(false);
  const bool done = term.PumpRaw(deadline, kDone);
  term.SetBlocking(true);
  return done;
}

// The stream of the file, then of it `more` times again, then the program's
// end.
void Stream(Run& r, const StreamFile& file, const std::string& folder, bool perf) {
  Figures& out = r.out;
  Terminal& term = *r.term;
  term.Type("\x15");
  term.Drain(std::chrono::milliseconds(300));
  std::sort(r.echo.begin(), r.echo.end());
  out.echo_median_ms = r.echo[r.echo.size() / 2];
  out.echo_p99_ms = r.echo[std::min(r.echo.size() - 1, r.echo.size() * 99 / 100)];

  if (EnvNumber("VS_SSH_SMAPS", 0) != 0) out.memory_map = "  before the stream: " + MemoryMap(r.pid) + "\n";
  SyscallWatch watch;
  if (perf) {
    (void)watch.Start(Tree(r.pid), term.slave_path(), folder);
    term.Drain(std::chrono::milliseconds(700));  // perf is attached
  }
  const double cpu0 = CPUSeconds(r.pid);
  const auto t0 = Clock::now();
  const bool done = CatFile(term, file.path, t0 + std::chrono::minutes(30));
  out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  out.cpu = CPUSeconds(r.pid) - cpu0;
  out.mb = file.mb;
  out.peak_rss_mb = TreePeakMB(r.pid);
  if (perf) out.calls = watch.Stop(folder);
  if (!done) return r.Fail("the stream did not end");
  term.Drain(std::chrono::milliseconds(200));
  if (file.more > 0) {
    std::string files;
    for (int i = 0; i < file.more; ++i) files += file.path + " ";
    if (!CatFile(term, files, Clock::now() + std::chrono::minutes(30))) return r.Fail("the long stream did not end");
    out.long_mb = file.mb * (1 + file.more);
    out.long_peak_rss_mb = TreePeakMB(r.pid);
  }
  if (EnvNumber("VS_SSH_SMAPS", 0) != 0) {
    for (const pid_t pid : Tree(r.pid)) {
      out.memory_map += "  pid " + std::to_string(pid) + ": " + MemoryMap(pid) + "\n";
    }
  }
  End(term, r.pid);
  r.live = false;
  out.ok = true;
}

// The reader alone, on a bare pty with `cat` of the file on it: MB/s.
double BareReader(const StreamFile& file) {
  Terminal term;
  if (!term.ok()) return 0;
  term.MakeRaw();
  const auto t0 = Clock::now();
  const pid_t pid = term.Launch({"/bin/sh", "-c", "cat " + file.path + "; echo _-_done_-_"}, {"PATH=/usr/bin:/bin"});
  term.SetBlocking(false);
  const bool done = term.PumpRaw(t0 + std::chrono::minutes(5), kDone);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  ::kill(pid, SIGKILL);
  int st = 0;
  (void)::waitpid(pid, &st, 0);
  return done && secs > 0 ? file.mb / secs : 0;
}

// Every route's program runs at once and the echo samples go round them in
// turn, so that a busy machine weighs on each route alike; the streams then
// run one route at a time.
std::map<std::string, Figures> MeasureAll(const std::vector<const Route*>& routes, const StreamFile& file,
                                          int samples, const std::string& folder, bool perf) {
  std::vector<Run> runs(routes.size());
  for (std::size_t k = 0; k < routes.size(); ++k) {
    runs[k].route = routes[k];
    Start(runs[k]);
  }
  for (int i = 0; i < 20 + samples; ++i) {
    for (Run& r : runs) {
      if (r.live) Sample(r, i);
    }
  }
  std::map<std::string, Figures> got;
  for (Run& r : runs) {
    if (r.live) Stream(r, file, folder, perf);
    got[r.route->name] = r.out;
  }
  return got;
}

std::string Ratio(double v, double base) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2fx", v / base);
  return base > 0 ? buf : "-";
}

std::string Num(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Writes a file of mb MB of base64 lines (76 characters and a newline).
bool MakeStreamFile(const std::string& path, long mb) {
  const long long raw = static_cast<long long>(mb) * 1000000 / 77 * 57;
  base::ProcessSpec how;
  how.argv = {"/bin/sh", "-c", "head -c " + std::to_string(raw) + " /dev/urandom | base64 -w 76 > '" + path + "'"};
  return base::Run(how, Clock::now() + std::chrono::minutes(5)).status.success();
}

}  // namespace

int main() {
  if (const std::string why = standin::WhyNoSSHD(); !why.empty()) {
    std::printf("vs_ssh: skipped: %s\n", why.c_str());
    return 0;
  }
  const long mb = EnvNumber("VS_SSH_MB", 256);
  const long long_mb = EnvNumber("VS_SSH_LONG_MB", 1024);
  const int samples = static_cast<int>(EnvNumber("VS_SSH_SAMPLES", 250));
  const bool perf = EnvNumber("VS_SSH_NO_PERF", 0) == 0 && ::access("/usr/bin/perf", X_OK) == 0;
  const char* routes_env = std::getenv("VS_SSH_ROUTES");
  const std::string routes = routes_env != nullptr && *routes_env != '\0' ? routes_env : "local,ssh,plain,tmux";
  auto wanted = [&](std::string_view r) {
    for (const std::string& w : base::strings::Split(routes, ",")) {
      if (w == r) return true;
    }
    return false;
  };

  // The stand-in, with a login of root by the key the rig makes, and a home
  // whose local box is it.
  const char* relay_env = std::getenv("VS_SSH_RELAY");
  const bool native = relay_env == nullptr || std::string_view(relay_env) != "python";
  bench_rig::EnrolledHome local(
      R"([{"sid":"w1-0001","name":"w1","state":"live","alive":true,"pty":true,"cols":80,"rows":24},)"
      R"({"sid":"w1-0002","name":"w2","state":"live","alive":true,"pty":true,"cols":80,"rows":24}])",
      "root",
      std::string(R"("pty":{"program":["/bin/sh"],"env":{"PS1":"$ "},"native_relay":)") + (native ? "true" : "false") +
          "}");
  if (!local.error.empty()) {
    std::fprintf(stderr, "vs_ssh: %s\n", local.error.c_str());
    return 1;
  }

  // sshd, taking the same key for root.
  testing::TempDir dir;
  for (const char* d : {"sshd", "home/.vantel", "tmp", "rt", "state", "perf"}) (void)base::MkdirAll(dir.Join(d), 0700);
  StreamFile file{.path = dir.Join("stream.txt"), .mb = static_cast<double>(mb),
                  .more = long_mb > mb ? static_cast<int>((long_mb - mb + mb - 1) / mb) : 0};
  if (!MakeStreamFile(file.path, mb)) {
    std::fprintf(stderr, "vs_ssh: cannot write the stream's file\n");
    return 1;
  }
  if (struct stat st{}; ::stat(file.path.c_str(), &st) == 0) file.mb = static_cast<double>(st.st_size) / 1e6;
  const std::string host_key = dir.Join("sshd/host_key");
  base::ProcessSpec keygen;
  keygen.argv = {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", host_key};
  if (!base::Run(keygen, Clock::now() + std::chrono::seconds(30)).status.success()) {
    std::fprintf(stderr, "vs_ssh: ssh-keygen failed\n");
    return 1;
  }
  auto pub = [](const std::string& key) {
    const std::vector<std::string> f = base::strings::Fields(testing::ReadFileOrEmpty(key + ".pub"));
    return f.size() > 1 ? f[0] + " " + f[1] : "";
  };
  (void)base::WriteFile(dir.Join("sshd/authorized_keys"), pub(local.key) + "\n");
  auto sshd = standin::SSHD::Start(
      {.folder = dir.Join("sshd"), .host_key = host_key, .authorized_keys = dir.Join("sshd/authorized_keys")});
  if (!sshd.ok()) {
    std::fprintf(stderr, "vs_ssh: %s\n", sshd.error().Text().c_str());
    return 1;
  }
  const std::string port = std::to_string((*sshd)->port());
  (void)base::WriteFile(dir.Join("sshd/known_hosts"), "[127.0.0.1]:" + port + " " + pub(host_key) + "\n");

  // The tmux server behind the ssh+tmux route: a private socket, no
  // configuration, one session of /bin/sh at 80x24.
  const std::string tmux_sock = dir.Join("tmux.sock");
  pid_t tmux_server = -1;
  if (wanted("tmux")) {
    base::ProcessSpec how;
    how.argv = {"/usr/bin/tmux", "-S", tmux_sock, "-f", "/dev/null", "new-session", "-d", "-s", "b",
                 "-x", "80", "-y", "24", "env PS1='$ ' /bin/sh"};
    how.clear_env = true;
    how.env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "HOME=" + dir.Join("home"), "SHELL=/bin/sh",
                "LANG=C.UTF-8"};
    if (!base::Run(how, Clock::now() + std::chrono::seconds(30)).status.success()) {
      std::fprintf(stderr, "vs_ssh: cannot start tmux\n");
      return 1;
    }
    base::ProcessSpec ask;
    ask.argv = {"/usr/bin/tmux", "-S", tmux_sock, "display-message", "-p", "#{pid}"};
    base::RunResult got = base::Run(ask, Clock::now() + std::chrono::seconds(30));
    tmux_server = std::atoi(got.out.c_str());
  }

  // The ssh route's home: the stanza "box" names sshd, the key, the known
  // hosts and the stand-in's socket; `ssh -tt` reads the same file.
  const std::string ssh_home = dir.Join("home");
  const std::string ssh_config_path = ssh_home + "/.vantel/ssh_config";
  {
    if (base::Error err = ssh_config::Add(ssh_config_path,
                                          ssh_config::Stanza{.Alias = "box", .HostName = "127.0.0.1", .Port = port})) {
      std::fprintf(stderr, "vs_ssh: ssh_config: %s\n", err.Text().c_str());
      return 1;
    }
    std::string text = testing::ReadFileOrEmpty(ssh_config_path);
    const std::string port_line = "    Port " + port + "\n";
    const auto at = text.find(port_line);
    if (at == std::string::npos) {
      std::fprintf(stderr, "vs_ssh: no Port line in %s\n", text.c_str());
      return 1;
    }
    text.insert(at + port_line.size(), "    User root\n    IdentityFile " + local.key +
                                           "\n    IdentitiesOnly yes\n    UserKnownHostsFile " +
                                           dir.Join("sshd/known_hosts") + "\n");
    (void)base::WriteFile(ssh_config_path, text);
    (void)ssh_config::SetSocket(ssh_config_path, "box", local.daemon->socket_path());
    (void)base::WriteFile(ssh_home + "/.vantel/" + std::string(build_channel::Names().ClientConfigFile),
                          R"({"last_gateway":"box","gateways":{"box":{"kind":"ssh"}},)"
                          R"("boxes":{"b1":{"id":"b1","ssh_hosts":["box"],"users":[{"name":"root"}],)"
                          R"("last_user":"root"}}})",
                          0600);
  }

  const char* prog_env = std::getenv("VS_SSH_PROGRAM");
  const std::string prog = prog_env != nullptr && *prog_env != '\0' ? std::string(prog_env)
                                                                    : testing::BinaryDir() + "/cli/cmd/vantel/vantel";
  const std::vector<std::string> common = {"TERM=xterm-256color", "PATH=/usr/bin:/bin", "USER=root",
                                           "SHELL=/bin/sh", "LANG=C.UTF-8"};
  auto with = [&](std::vector<std::string> env) {
    env.insert(env.end(), common.begin(), common.end());
    return env;
  };
  // More of the client's environment (VS_SSH_CLIENT_ENV, NAME=value,...),
  // for trying a setting on the same rig.
  auto client = [&](std::vector<std::string> env) {
    env = with(std::move(env));
    if (const char* more = std::getenv("VS_SSH_CLIENT_ENV"); more != nullptr && *more != '\0') {
      for (const std::string& kv : base::strings::Split(more, ",")) env.push_back(kv);
    }
    return env;
  };
  std::vector<Route> all = {
      {"local", {prog, "-i", local.key, "local", "--user", "root", "-s", "w1-0001"},
       client({"HOME=" + local.home->path(), "VANTEL_STATE_DIR=" + local.home->Join("state")})},
      {"ssh", {prog, "-i", local.key, "ssh", "box", "-s", "w1-0002"},
       client({"HOME=" + ssh_home, "TMPDIR=" + dir.Join("tmp"), "XDG_RUNTIME_DIR=" + dir.Join("rt"),
               "VANTEL_STATE_DIR=" + dir.Join("state")})},
      {"plain", {"/usr/bin/ssh", "-F", ssh_config_path, "-tt", "box", "/bin/sh -i"}, with({"HOME=" + ssh_home})},
      {"tmux", {"/usr/bin/ssh", "-F", ssh_config_path, "-tt", "box", "/usr/bin/tmux -S " + tmux_sock + " attach -t b"},
       with({"HOME=" + ssh_home})},
  };

  std::vector<const Route*> chosen;
  for (const Route& r : all) {
    if (wanted(r.name)) chosen.push_back(&r);
  }
  const double bare = BareReader(file);
  std::map<std::string, Figures> got = MeasureAll(chosen, file, samples, dir.Join("perf"), perf);
  const double tmux_server_mb = tmux_server > 0 ? StatusMB(tmux_server, "VmHWM") : 0;
  if (tmux_server > 0) {
    base::ProcessSpec stop;
    stop.argv = {"/usr/bin/tmux", "-S", tmux_sock, "kill-server"};
    (void)base::Run(stop, Clock::now() + std::chrono::seconds(30));
  }
  for (const auto& [name, f] : got) {
    if (!f.ok) std::fprintf(stderr, "vs_ssh: %s: %s\n", name.c_str(), f.error.c_str());
  }

  const Figures* plain = got.count("plain") != 0 && got["plain"].ok ? &got["plain"] : nullptr;
  const Figures* tmux = got.count("tmux") != 0 && got["tmux"].ok ? &got["tmux"] : nullptr;
  std::printf("%.0f MB of base64 lines per route (%.0f MB for the long run), %d echo samples, the stand-in relaying "
              "in %s\n",
              file.mb, file.mb * (1 + file.more), samples, native ? "native code" : "Python");
  std::printf("the reader alone, on a bare raw pty with cat on it: %.0f MB/s\n", bare);
  if (tmux_server > 0) std::printf("tmux server peak RSS: %.1f MiB\n", tmux_server_mb);
  const char* names[] = {"local", "ssh", "plain", "tmux"};
  struct Row {
    std::string label;
    std::function<double(const Figures&)> value;
    const char* fmt;
    bool lower_better = true;
  };
  auto median = [](const std::vector<long>& v) { return v.empty() ? 0.0 : static_cast<double>(v[v.size() / 2]); };
  // The size of the write that carried the middle byte of the stream (the
  // writes sorted by size): what most of the stream went out in.
  auto byte_median = [](const std::vector<long>& v) {
    long total = 0;
    for (const long n : v) total += n;
    long seen = 0;
    for (const long n : v) {
      seen += n;
      if (2 * seen >= total) return static_cast<double>(n);
    }
    return 0.0;
  };
  const std::vector<Row> rows = {
      {"throughput MB/s", [](const Figures& f) { return f.seconds > 0 ? f.mb / f.seconds : 0; }, "%.1f", false},
      {"syscalls (all threads)", [](const Figures& f) { return static_cast<double>(f.calls.syscalls); }, "%.0f"},
      {"writes to the terminal", [](const Figures& f) { return static_cast<double>(f.calls.writes.size()); }, "%.0f"},
      {"MB in those writes", [](const Figures& f) {
         double total = 0;
         for (const long n : f.calls.writes) total += static_cast<double>(n);
         return total / 1e6;
       }, "%.1f", false},
      {"median write KiB", [&](const Figures& f) { return median(f.calls.writes) / 1024; }, "%.1f", false},
      {"middle byte's write KiB", [&](const Figures& f) { return byte_median(f.calls.writes) / 1024; }, "%.1f", false},
      {"TIOCGWINSZ ioctls", [](const Figures& f) { return static_cast<double>(f.calls.winsize_ioctls); }, "%.0f"},
      {"FIONREAD ioctls", [](const Figures& f) { return static_cast<double>(f.calls.fionread_ioctls); }, "%.0f"},
      {"CPU s per 100 MB", [](const Figures& f) { return f.mb > 0 ? f.cpu / f.mb * 100 : 0; }, "%.3f"},
      {"peak RSS MiB", [](const Figures& f) { return f.peak_rss_mb; }, "%.1f"},
      {"peak RSS MiB, long run", [](const Figures& f) { return f.long_peak_rss_mb; }, "%.1f"},
      {"echo median ms", [](const Figures& f) { return f.echo_median_ms; }, "%.3f"},
      {"echo p99 ms", [](const Figures& f) { return f.echo_p99_ms; }, "%.3f"},
  };
  std::printf("%-24s", "");
  for (const char* n : names) {
    if (got.count(n) != 0) std::printf(" %12s", n);
  }
  std::printf("\n");
  for (const Row& row : rows) {
    std::printf("%-24s", row.label.c_str());
    for (const char* n : names) {
      if (got.count(n) == 0) continue;
      const Figures& f = got[n];
      std::printf(" %12s", f.ok ? Num(row.fmt, row.value(f)).c_str() : "failed");
    }
    std::printf("\n");
  }
  // The most frequent system calls of each route.
  for (const char* n : names) {
    if (got.count(n) == 0 || !got[n].calls.ok) continue;
    std::vector<std::pair<long, std::string>> top;
    for (const auto& [name, count] : got[n].calls.by_name) top.emplace_back(count, name);
    std::sort(top.rbegin(), top.rend());
    std::printf("%s's system calls:", n);
    for (std::size_t i = 0; i < top.size() && i < 8; ++i) std::printf(" %s %ld", top[i].second.c_str(), top[i].first);
    std::printf("\n");
  }
  for (const char* n : names) {
    if (got.count(n) != 0 && !got[n].memory_map.empty()) std::printf("%s's memory (Rss):\n%s", n, got[n].memory_map.c_str());
  }
  // Ratios to ssh -tt, and the echo's to ssh+tmux's.
  for (const auto& [base_name, base_f] : {std::pair{"ssh -tt", plain}, std::pair{"ssh+tmux", tmux}}) {
    if (base_f == nullptr) continue;
    std::printf("\nratio to %s\n", base_name);
    for (const Row& row : rows) {
      if (row.label.find("ioctl") != std::string::npos) continue;
      std::printf("%-24s", row.label.c_str());
      for (const char* n : names) {
        if (got.count(n) == 0) continue;
        const Figures& f = got[n];
        std::printf(" %12s", f.ok ? Ratio(row.value(f), row.value(*base_f)).c_str() : "failed");
      }
      std::printf("\n");
    }
  }
  return 0;
}
