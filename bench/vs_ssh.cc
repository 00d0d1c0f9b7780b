// What an attach costs next to plain `ssh -tt`, as whole processes on a pty
// whose other side this program plays (answering the start-up probes as a
// terminal does), side by side for three routes:
//  - attach over the local socket to the daemon stand-in;
//  - attach over the ssh route, through a real sshd on 127.0.0.1 with keys of
//    its own, to the same stand-in;
//  - `ssh -tt` to `/bin/sh -i` through the same sshd.
// For each: the echo of one typed byte (written into the pty, timed until it
// comes back in the program's output with escape sequences stripped; 250
// samples after 20 warm-ups, taken in turn from the three programs, which
// run at once, so that the machine's load weighs on every route alike), the
// CPU seconds per streamed MB of base64 text (the program and its children,
// the tunnel's ssh among them), and the peak RSS after the stream. Targets: echo median within 1.2x of ssh's, CPU per MB
// within 2x, peak RSS independent of the amount streamed.
//
// The stand-in relays the attached streams natively once their opening
// frames are out (its pty block's native_relay, standin/pty_relay), so that
// the daemon's side of an echo costs what a native daemon's would, not what
// Python's does; the benchmark is about the client.
//
// Needs root (sshd); says so and exits 0 otherwise. Run from the build
// folder's bench/ with VANTEL_SOURCE_DIR and VANTEL_BINARY_DIR set as for the
// tests. VS_SSH_MB: MB streamed per route (default 256); VS_SSH_ROUTES: a
// comma list of local, ssh, plain (default all); VS_SSH_SAMPLES: echo
// samples (default 250); VS_SSH_RELAY=python: the stand-in relays in Python;
// VS_SSH_PROGRAM: the client program measured (default the build's), so that
// two builds can be run in turn on the same rig.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    if (master_ >= 0) ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  }
  ~Terminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return master_ >= 0; }

  // Starts argv on the pty, as a session leader with the pty for its
  // controlling terminal.
  pid_t Launch(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const pid_t pid = bench_rig::LaunchOnPty(slave_, argv, env);
    ::close(slave_);
    slave_ = -1;
    return pid;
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

 private:
  int master_ = -1, slave_ = -1;
  std::uint64_t bytes_ = 0;
  std::size_t base_ = 0;
  std::string text_;
  Stripper stripper_;
  bench_rig::ProbeAnswers probes_;
};

// CPU seconds of pid and every live process below it, and of the children
// it has reaped.
double CPUSeconds(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, double> own;
  double reaped = 0;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  auto names = base::Readdir("/proc");
  if (!names.ok()) return 0;
  for (const std::string& n : *names) {
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing::ReadFileOrEmpty("/proc/" + n + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // From the state on: state ppid ... utime(14) stime(15) cutime(16) cstime(17).
    const std::vector<std::string> f = base::strings::Fields(stat.substr(close + 2));
    if (f.size() < 15) continue;
    const pid_t pid = std::stoi(n);
    parent[pid] = std::stoi(f[1]);
    own[pid] = (std::stod(f[11]) + std::stod(f[12])) / tick;
    if (pid == root) reaped = (std::stod(f[13]) + std::stod(f[14])) / tick;
  }
  double total = reaped;
  for (const auto& [pid, secs] : own) {
    for (pid_t p = pid; p > 1; p = parent.count(p) != 0 ? parent[p] : 0) {
      if (p == root) {
        total += secs;
        break;
      }
    }
  }
  return total;
}

// A /proc/pid/status line's value in kB ("VmHWM").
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

struct Route {
  std::string name;
  std::vector<std::string> argv, env;
};

struct Figures {
  bool ok = false;
  std::string error;
  double echo_median_ms = 0, echo_p99_ms = 0;
  double mb = 0, seconds = 0, cpu = 0, peak_rss_mb = 0;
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

// The stream of mb MB of base64, then the program's end.
void Stream(Run& r, long mb) {
  Figures& out = r.out;
  Terminal& term = *r.term;
  term.Type("\x15");
  term.Drain(std::chrono::milliseconds(300));
  std::sort(r.echo.begin(), r.echo.end());
  out.echo_median_ms = r.echo[r.echo.size() / 2];
  out.echo_p99_ms = r.echo[std::min(r.echo.size() - 1, r.echo.size() * 99 / 100)];

  // base64 -w 76 writes 77 bytes a line for 57 bytes in.
  const long long raw = static_cast<long long>(mb) * 1000000 / 77 * 57;
  const std::size_t from = term.End();
  const std::uint64_t bytes0 = term.bytes();
  const double cpu0 = CPUSeconds(r.pid);
  const auto t0 = Clock::now();
  term.Type("head -c " + std::to_string(raw) + " /dev/urandom | base64 -w 76; echo _-_do''ne_-_\r");
  const bool done = term.PumpUntil(t0 + std::chrono::minutes(30), [&] { return term.Seen(kDone, from); });
  out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  out.cpu = CPUSeconds(r.pid) - cpu0;
  out.mb = static_cast<double>(term.bytes() - bytes0) / 1e6;
  out.peak_rss_mb = StatusMB(r.pid, "VmHWM");
  if (!done) return r.Fail("the stream did not end");
  End(term, r.pid);
  r.live = false;
  out.ok = true;
}

// Every route's program runs at once and the echo samples go round them in
// turn, so that a busy machine weighs on each route alike; the streams then
// run one route at a time.
std::map<std::string, Figures> MeasureAll(const std::vector<const Route*>& routes, long mb, int samples) {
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
    if (r.live) Stream(r, mb);
    got[r.route->name] = r.out;
  }
  return got;
}

std::string Ratio(double v, double base) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2fx", v / base);
  return base > 0 ? buf : "-";
}

}  // namespace

int main() {
  if (const std::string why = standin::WhyNoSSHD(); !why.empty()) {
    std::printf("vs_ssh: skipped: %s\n", why.c_str());
    return 0;
  }
  const long mb = EnvNumber("VS_SSH_MB", 256);
  const int samples = static_cast<int>(EnvNumber("VS_SSH_SAMPLES", 250));
  const char* routes_env = std::getenv("VS_SSH_ROUTES");
  const std::string routes = routes_env != nullptr && *routes_env != '\0' ? routes_env : "local,ssh,plain";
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
  for (const char* d : {"sshd", "home/.vantel", "tmp", "rt", "state"}) (void)base::MkdirAll(dir.Join(d), 0700);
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
  std::vector<Route> all = {
      {"local", {prog, "-i", local.key, "local", "--user", "root", "-s", "w1-0001"},
       with({"HOME=" + local.home->path(), "VANTEL_STATE_DIR=" + local.home->Join("state")})},
      {"ssh", {prog, "-i", local.key, "ssh", "box", "-s", "w1-0002"},
       with({"HOME=" + ssh_home, "TMPDIR=" + dir.Join("tmp"), "XDG_RUNTIME_DIR=" + dir.Join("rt"),
             "VANTEL_STATE_DIR=" + dir.Join("state")})},
      {"plain", {"/usr/bin/ssh", "-F", ssh_config_path, "-tt", "box", "/bin/sh -i"}, with({"HOME=" + ssh_home})},
  };

  std::vector<const Route*> chosen;
  for (const Route& r : all) {
    if (wanted(r.name)) chosen.push_back(&r);
  }
  std::map<std::string, Figures> got = MeasureAll(chosen, mb, samples);
  for (const auto& [name, f] : got) {
    if (!f.ok) std::fprintf(stderr, "vs_ssh: %s: %s\n", name.c_str(), f.error.c_str());
  }

  const Figures* plain = got.count("plain") != 0 && got["plain"].ok ? &got["plain"] : nullptr;
  std::printf("%ld MB of base64 per route, %d echo samples, the stand-in relaying in %s\n", mb, samples,
              native ? "native code" : "Python");
  std::printf("%-7s %10s %8s %8s %9s %9s %8s %9s | %-7s %-7s %-7s\n", "route", "echo med", "p99", "MB/s", "CPU s",
              "CPU s/MB", "RSS MB", "", "echo", "CPU/MB", "RSS");
  for (const char* name : {"local", "ssh", "plain"}) {
    if (got.count(name) == 0) continue;
    const Figures& f = got[name];
    if (!f.ok) {
      std::printf("%-7s failed: %s\n", name, f.error.c_str());
      continue;
    }
    const double per_mb = f.mb > 0 ? f.cpu / f.mb : 0;
    const double plain_per_mb = plain != nullptr && plain->mb > 0 ? plain->cpu / plain->mb : 0;
    std::printf("%-7s %8.3fms %6.2fms %8.1f %9.2f %9.4f %8.1f %9s | %-7s %-7s %-7s\n", name, f.echo_median_ms,
                f.echo_p99_ms, f.seconds > 0 ? f.mb / f.seconds : 0, f.cpu, per_mb, f.peak_rss_mb, "",
                plain ? Ratio(f.echo_median_ms, plain->echo_median_ms).c_str() : "-",
                plain ? Ratio(per_mb, plain_per_mb).c_str() : "-",
                plain ? Ratio(f.peak_rss_mb, plain->peak_rss_mb).c_str() : "-");
  }
  return 0;
}
