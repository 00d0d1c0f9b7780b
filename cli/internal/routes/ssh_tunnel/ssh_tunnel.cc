#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/chan.h"
#include "base/duration.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/unix_socket.h"

namespace vantel::ssh_tunnel {

const base::Error& ErrNoSSH = base::Sentinel("ssh_tunnel: no ssh(1) available");
const base::Error& ErrForwardFailed = base::Sentinel("ssh_tunnel: the ssh forward did not come up");
namespace {
const base::Error& kErrClosed = base::Sentinel("ssh_tunnel: the program is ending; no tunnel opens now");
}  // namespace
const base::Error& ErrTunnelEnded = base::Sentinel("ssh_tunnel: the ssh tunnel ended");

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kPollEvery{25};
constexpr milliseconds kDiagnoseWait{250};
constexpr milliseconds kDiagnoseEvery{10};
// How long the watcher may take to record an ssh the kernel holds as exited.
constexpr milliseconds kEndedRecordWait{10000};

// Whether the child pid has exited: a zombie not yet reaped, or reaped
// already (then it is no child of ours any more). Nothing is reaped here.
bool Exited(pid_t pid) {
  if (pid <= 0) return false;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}
// How long the exit watcher lets the stderr copier catch up once ssh ended,
// so that an early exit is classified on everything ssh wrote.
constexpr std::chrono::seconds kStderrDrain{2};

std::atomic<std::int64_t> g_limit_ns{std::chrono::nanoseconds(kForwardLimit).count()};

// ssh's standard error as it arrives, capped.
class SyncBuffer {
 public:
  void Write(std::string_view piece) {
    std::lock_guard lk(mu_);
    const std::size_t room = kStderrCap > text_.size() ? kStderrCap - text_.size() : 0;
    text_.append(piece.substr(0, std::min(room, piece.size())));
  }
  std::string Text() const {
    std::lock_guard lk(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// The ssh child as its two helper threads share it: they are detached and
// hold it until they end, so nothing they touch goes away under them.
struct Child {
  std::shared_ptr<base::Process> proc;
  std::shared_ptr<base::Conn> stderr_pipe;
  SyncBuffer stderr_text;
  // The wait result, posted once ssh ended (and its stderr was read out).
  base::Chan<base::ExitStatus> exited{1};
  std::mutex copied_mu;
  std::condition_variable copied_cv;
  bool copied = false;  // guarded by copied_mu
  // Set once ssh ended, with how it ended (guarded by copied_mu).
  bool ended = false;
  base::ExitStatus status;

  std::optional<base::ExitStatus> Ended() {
    std::lock_guard lk(copied_mu);
    if (!ended) return std::nullopt;
    return status;
  }
};

// One tunnel: the child, its folder and, once open, the stream.
struct Tunnel {
  Tunnel() = default;
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;
  ~Tunnel();  // leaves the held set

  std::string dir;
  std::string host;
  std::string socket;
  std::string config;  // the -F path passed, or empty
  std::shared_ptr<Child> child;
  bool reaped = false;               // the wait result was taken
  std::shared_ptr<base::Conn> conn;  // set once open

  std::string Classified() const { return Classify(child->stderr_text.Text(), host, socket, config); }

  // Ends the whole group: whatever ssh left running in it goes too.
  void KillGroup() {
    if (base::Is(child->proc->Kill(0), base::kProcessDone)) return;
    (void)child->proc->Kill(SIGKILL);
  }

  void TakeWaitResult() {
    if (reaped) return;
    (void)child->exited.Recv();
    reaped = true;
  }

  // Once the child has ended: wakes the copier (should anything outside the
  // group still hold the pipe) and removes the folder.
  void Finish() {
    (void)child->stderr_pipe->Close();
    (void)base::RemoveAll(dir);
  }

  // The stop action: kill, reap, remove.
  void Stop() {
    KillGroup();
    TakeWaitResult();
    Finish();
  }
};

// The open tunnels by their stream. Never destroyed: a stream's close runs
// closeTunnel on whichever thread closes it, and that may be one still
// running while the exit handlers destroy ordinary globals (CloseAll itself
// runs as one of them).
struct Live {
  std::mutex mu;
  std::map<const base::Conn*, std::shared_ptr<Tunnel>> tunnels;  // guarded by mu
  // Every tunnel whose folder was made, from then until the tunnel is gone:
  // opening, open or being closed on some thread (guarded by mu). The exit
  // handler ends each one's ssh and removes its folder, whatever its state.
  std::map<const Tunnel*, std::weak_ptr<Tunnel>> held;
  // Set by the exit handler: a thread still running at exit (a poll due
  // just then) opens no tunnel that nothing would close (guarded by mu).
  bool closed = false;
};

Live& L() {
  static Live* live = new Live;
  return *live;
}

Tunnel::~Tunnel() {
  std::lock_guard lk(L().mu);
  L().held.erase(this);
}

std::shared_ptr<Tunnel> FindLive(const base::Conn& stream) {
  std::lock_guard lk(L().mu);
  auto it = L().tunnels.find(&stream);
  return it == L().tunnels.end() ? nullptr : it->second;
}

// A new private folder under the temporary folder, and the forward socket
// path in it.
base::Result<std::string> makeForwardDir() {
  std::string pattern = base::TempDir() + "/vantel-sshXXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return base::Errorf("ssh_tunnel: forward dir: %w", base::PathError("mkdir", pattern, errno));
  }
  return pattern;
}

base::Error checkSunPathLen(const std::string& path) {
  if (path.size() <= kSunPathLimit) return {};
  return base::MakeError(base::Sprintf(
      "ssh_tunnel: forward socket path %q is %d bytes, over the %d-byte sun_path limit (set $TMPDIR to something "
      "shorter)",
      path, path.size(), kSunPathLimit));
}

base::Error startSSH(Tunnel& t, const std::vector<std::string>& args) {
  base::ProcessSpec launch;
  launch.argv.push_back("ssh");
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.in = base::Stdio::Null();
  launch.out = base::Stdio::Null();
  launch.err = base::Stdio::Pipe();
  launch.group = base::ProcessSpec::Group::kNewGroup;
  auto proc = base::Spawn(launch);
  if (!proc.ok()) {
    const base::Error& e = proc.error();
    const bool missing = base::Is(e, base::kExecNotFound) || base::Is(e, base::kNotExist);
    return base::Errorf("%w: %v", missing ? ErrNoSSH : ErrForwardFailed, e);
  }
  auto c = std::make_shared<Child>();
  c->stderr_pipe = proc->stderr_pipe();
  c->proc = std::make_shared<base::Process>(std::move(*proc));
  bool closed = false;
  {
    std::lock_guard lk(L().mu);  // CloseAll reads an opening tunnel's child
    t.child = c;
    closed = L().closed;
  }
  // Started as the exit handler ran: it may not have seen this child.
  if (closed) (void)c->proc->Kill(SIGKILL);
  std::thread([c] {
    char buf[4096];
    for (;;) {
      auto n = c->stderr_pipe->Read(buf, sizeof buf);
      if (!n.ok()) break;
      c->stderr_text.Write(std::string_view(buf, *n));
    }
    std::lock_guard lk(c->copied_mu);
    c->copied = true;
    c->copied_cv.notify_all();
  }).detach();
  std::thread([c, dir = t.dir] {
    const base::ExitStatus status = c->proc->Wait();
    // ssh is gone, whether its tunnel was closed or it died on its own (a
    // kill, a lost network): whatever it left running in its group goes
    // too, and so do its standard error and its folder, so that a tunnel
    // nobody has closed yet holds nothing but its stream.
    (void)c->proc->Kill(SIGKILL);
    {
      std::unique_lock lk(c->copied_mu);
      c->copied_cv.wait_for(lk, kStderrDrain, [&c] { return c->copied; });
      c->ended = true;
      c->status = status;
    }
    (void)c->stderr_pipe->Close();
    (void)base::RemoveAll(dir);
    (void)c->exited.TrySend(status);
  }).detach();
  return {};
}

// Waits for the forward socket to take a connection, for ssh to end, for ctx
// or for the limit, whichever comes first, and returns that connection. ssh
// binds the socket before it listens on it: a socket that refuses is not
// ready yet, while anything else at the path fails the dial at once.
base::Result<std::shared_ptr<base::Conn>> awaitForward(Tunnel& t, const std::string& forward,
                                                       const base::Context& ctx) {
  const auto limit = std::chrono::nanoseconds(g_limit_ns.load());
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    auto st = base::Stat(forward);
    if (st.ok() && st->exists) {
      auto conn = base::DialUnix(forward, std::chrono::nanoseconds::zero());
      if (conn.ok()) return *conn;
      if (!st->is_socket || base::ErrnoOf(conn.error()) != ECONNREFUSED || steady_clock::now() > deadline) {
        t.Stop();
        return base::Errorf("%w: dial forward: %v: %s", ErrForwardFailed, conn.error(), t.Classified());
      }
    }
    if (t.child->exited.TryRecv()) {
      t.reaped = true;
      t.KillGroup();
      t.Finish();
      return base::Errorf("%w: %s", ErrForwardFailed, t.Classified());
    }
    if (ctx.Err()) {
      t.Stop();
      return base::Errorf("%w: %w", ErrForwardFailed, base::Cause(ctx));
    }
    if (steady_clock::now() > deadline) {
      t.Stop();
      return base::Errorf("%w: no forward socket after %s: %s", ErrForwardFailed, base::FormatDuration(limit),
                          t.Classified());
    }
    std::this_thread::sleep_for(kPollEvery);
  }
}

void closeTunnel(const std::weak_ptr<Tunnel>& weak) {
  std::shared_ptr<Tunnel> t = weak.lock();
  if (!t) return;
  {
    std::lock_guard lk(L().mu);
    L().tunnels.erase(t->conn.get());
  }
  t->Stop();
  t->conn.reset();
}

}  // namespace

std::vector<std::string> SSHArgs(const std::string& forward, const std::string& host, const std::string& socket,
                                 const std::string& user, const std::string& config_used) {
  std::vector<std::string> args = {"-N", "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes"};
  if (!config_used.empty()) {
    args.push_back("-F");
    args.push_back(config_used);
  }
  args.push_back("-L");
  args.push_back(forward + ":" + socket);
  // A destination beginning with '-' must never be read as an option.
  args.push_back("--");
  args.push_back(user.empty() ? host : user + "@" + host);
  return args;
}

base::Result<std::shared_ptr<base::Conn>> OpenContext(const base::Context& ctx, const std::string& host,
                                                      const std::string& socket, const std::string& user,
                                                      const std::string& config_path) {
  // A program that ends without closing its tunnels, or while one is still
  // opening, still leaves no ssh child and no folder behind.
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(CloseAtExit); });
  auto t = std::make_shared<Tunnel>();
  t->host = host;
  t->socket = socket;
  if (!config_path.empty()) {
    auto st = base::Stat(config_path);
    if (st.ok() && st->exists) t->config = config_path;
  }
  {
    // The folder is made and listed under one lock, so that CloseAll finds
    // every folder there is, and none is made once the exit handler ran.
    std::lock_guard lk(L().mu);
    if (L().closed) return kErrClosed;
    VANTEL_ASSIGN_OR_RETURN(t->dir, makeForwardDir());
    L().held[t.get()] = t;
  }
  const std::string& dir = t->dir;
  const std::string forward = dir + "/fwd.sock";
  if (base::Error e = checkSunPathLen(forward)) {
    (void)base::RemoveAll(dir);
    return e;
  }
  if (base::Error e = startSSH(*t, SSHArgs(forward, host, socket, user, t->config))) {
    (void)base::RemoveAll(dir);
    return e;
  }
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, awaitForward(*t, forward, ctx));
  t->conn = conn;
  {
    std::lock_guard lk(L().mu);
    L().tunnels[t->conn.get()] = t;
  }
  // Whoever closes the tunnel again (the route's CloseLive, the exit
  // handler) finds it closed and the ssh child gone, without an error.
  t->conn->QuietLaterCloses();
  t->conn->OnClose([weak = std::weak_ptr<Tunnel>(t)] { closeTunnel(weak); });
  // The stream handed out owns the tunnel: its last holder letting go
  // closes it like a Close would, so a stream dropped without one (a dial
  // given up, a failed swap) takes its ssh child and descriptors with it.
  // The live set keeps only the inner stream, never the one handed out.
  struct Owner {
    std::shared_ptr<base::Conn> conn;
    ~Owner() {
      if (conn) (void)conn->Close();
    }
  };
  auto owner = std::make_shared<Owner>();
  owner->conn = conn;
  return std::shared_ptr<base::Conn>(owner, owner->conn.get());
}

void CloseAll() {
  std::vector<std::shared_ptr<base::Conn>> live;
  std::vector<std::shared_ptr<Tunnel>> held;  // let go of outside the lock (~Tunnel takes it)
  {
    std::lock_guard lk(L().mu);
    for (const auto& [key, t] : L().tunnels) live.push_back(t->conn);
    for (const auto& [key, weak] : L().held) {
      if (auto t = weak.lock()) held.push_back(std::move(t));
    }
  }
  for (const auto& conn : live) (void)conn->Close();
  // A tunnel still opening is its opener's to finish, and one being closed
  // its closer's: ending its ssh makes that open fail, and its folder goes
  // here too, as the process may be on its way out before they are done.
  for (const auto& t : held) {
    std::shared_ptr<Child> child;
    {
      std::lock_guard lk(L().mu);  // startSSH sets it under the lock
      child = t->child;
    }
    if (child) (void)child->proc->Kill(SIGKILL);
    (void)base::RemoveAll(t->dir);
  }
}

void CloseAtExit() {
  {
    std::lock_guard lk(L().mu);
    L().closed = true;
  }
  CloseAll();
}

std::size_t LiveCount() {
  std::lock_guard lk(L().mu);
  return L().tunnels.size();
}

std::string Diagnose(const base::Conn& stream) {
  std::shared_ptr<Tunnel> t = FindLive(stream);
  if (!t) return "";
  const auto until = steady_clock::now() + kDiagnoseWait;
  for (;;) {
    const std::string text = t->child->stderr_text.Text();
    if (!base::strings::TrimSpace(text).empty()) return Classify(text, t->host, t->socket, t->config);
    if (steady_clock::now() >= until) return "";
    std::this_thread::sleep_for(kDiagnoseEvery);
  }
}

base::Error Ended(const base::Conn& stream, const base::Error& err) {
  if (!err) return err;
  std::shared_ptr<Tunnel> t = FindLive(stream);
  if (!t) return err;
  // The stream's end and ssh's are seen a moment apart: ssh's sockets close
  // as it dies, a moment before the kernel holds it as exited. The watcher's
  // record of it (reaped, its standard error read out) can come much later
  // on a loaded machine: once the kernel says ssh exited, wait for that
  // record rather than call a dead ssh a silent daemon.
  auto until = steady_clock::now() + kDiagnoseWait;
  bool exited = false;
  std::optional<base::ExitStatus> status = t->child->Ended();
  while (!status) {
    if (!exited && Exited(t->child->proc->pid())) {
      exited = true;
      until = steady_clock::now() + kEndedRecordWait;
    }
    if (steady_clock::now() >= until) return err;
    std::this_thread::sleep_for(kDiagnoseEvery);
    status = t->child->Ended();
  }
  std::string text = base::Sprintf("%s: ssh to %s ended (%s)", ErrTunnelEnded.Text(), t->host, status->String());
  if (std::string said = t->Classified(); !said.empty()) text += ": " + said;
  return base::Error::Wrap(std::move(text), {ErrTunnelEnded, err});
}

pid_t ProcessGroup(const base::Conn& stream) {
  std::shared_ptr<Tunnel> t = FindLive(stream);
  return t ? t->child->proc->pgid() : 0;
}

ScopedForwardLimit::ScopedForwardLimit(std::chrono::nanoseconds limit)
    : saved_(std::chrono::nanoseconds(g_limit_ns.exchange(limit.count()))) {}
ScopedForwardLimit::~ScopedForwardLimit() { g_limit_ns.store(saved_.count()); }

}  // namespace vantel::ssh_tunnel
