/*
 * Starts child processes and follows them to their end. Spawn resolves the program, prepares the
 * standard streams as file actions, calls posix_spawn and hands the pid to a detached reaper
 * thread. That thread and the Process object share one State, whose mutex orders the reaping
 * against Kill and whose condition variable wakes Wait and WaitFor. StartDetached goes another
 * way: it forks twice, keeps no State, and learns the outcome from messages on a pipe that closes
 * at exec. Both paths prepare descriptors numbered 3 or above first, so that moving them onto 0, 1
 * and 2 overwrites none still needed.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/format.h"

extern char** environ;

namespace vantel::base {

const Error& kExecNotFound = Sentinel("executable file not found in $PATH");
const Error& kExecDot = Sentinel("cannot run executable found relative to current directory");
const Error& kProcessDone = Sentinel("os: process already finished");

namespace {

// The cause goes in twice: its text for the reader and the error itself for Wrap. LookPath("x")
// thus fails with: exec: "x": executable file not found in $PATH.
Error ExecError(const std::string& name, const Error& cause) {
  return Error::Wrap("exec: " + Quote(name) + ": " + cause.Text(), {cause});
}

// Whether file is something we may execute (the classic rules).
Error FindExecutable(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return PathError("stat", file, errno);
  // Folders carry execute bits too (meaning search), so they must be turned away before the access
  // check.
  if (S_ISDIR(st.st_mode)) return ErrnoError(EISDIR);
  // AT_EACCESS asks for the effective user and group, which are what exec goes by; plain access
  // would test the real ones.
  if (::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) == 0) return {};
  const int e = errno;
  // ENOSYS and EPERM mean the question could not be answered, not that the answer is no; the mode
  // bits then decide, and one execute bit of the three is enough.
  if (e != ENOSYS && e != EPERM) return ErrnoError(e);
  if (st.st_mode & 0111) return {};
  return kPermission;
}

// ASCII letters only, whatever the locale: "Killed" becomes "killed".
std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// The child's environment as "NAME=value" entries.
std::vector<std::string> BuildEnv(const ProcessSpec& launch) {
  // Names in the order first seen; vals holds the last entry for each. With A=1, B=2 and then A=3
  // the result is A=3, B=2.
  std::vector<std::string> order;
  std::map<std::string, std::string> vals;
  auto put = [&](const std::string& kv) {
    const auto eq = kv.find('=');
    // An entry without '=' counts as a name and is passed on whole.
    const std::string name = eq == std::string::npos ? kv : kv.substr(0, eq);
    if (vals.find(name) == vals.end()) order.push_back(name);
    vals[name] = kv;
  };
  if (!launch.clear_env) {
    for (char** e = environ; e && *e; ++e) put(*e);
  }
  // Removal comes before launch.env is added, so a name in both lists ends up set.
  for (const auto& name : launch.unset_env) vals.erase(name);
  for (const auto& kv : launch.env) put(kv);
  std::vector<std::string> out;
  out.reserve(vals.size());
  for (const auto& name : order) {
    auto it = vals.find(name);
    if (it != vals.end()) {
      out.push_back(it->second);
      // A name unset and then set again stands in order twice. From A=1, B=2 with A unset and A=3
      // added, order is A, B, A; erasing after the first use makes the last A find nothing, so the
      // child gets A once.
      vals.erase(it);
    }
  }
  return out;
}

// The pointers lead into v's own strings, so v must outlive the result and stay unchanged while it
// is used. The closing null is what exec takes as the end of the list.
std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A close-on-exec copy of fd numbered 3 or above, so that the child-side
// descriptors never collide with the 0/1/2 they are moved onto.
Result<Fd> HighDup(int fd) {
  const int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (d < 0) return SyscallError("fcntl", errno);
  return Fd(d);
}

// The read end is first, the write end second.
Result<std::pair<Fd, Fd>> Pipe() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return SyscallError("pipe", errno);
  return std::make_pair(Fd(p[0]), Fd(p[1]));
}

Result<Fd> OpenNull() {
  // Opened for both directions because the same descriptor may serve as stdin and as an output.
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return PathError("open", "/dev/null", errno);
  return Fd(fd);
}

// Exit code 3 gives code 3, signal 0; a death by SIGKILL leaves code at -1 and sets signal 9.
ExitStatus Decode(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  return s;
}

// What the program path and working folder checks say before starting.
Result<std::string> ResolveProgram(const ProcessSpec& launch) {
  if (launch.argv.empty() || launch.argv[0].empty()) return MakeError("exec: no command");
  std::string path = launch.argv[0];
  // A path with a '/' is not checked here; the exec reports what is wrong with it. If it is
  // relative, it is taken from launch.dir, since the child changes folder before exec.
  if (path.find('/') == std::string::npos) {
    VANTEL_ASSIGN_OR_RETURN(path, LookPath(path));
  }
  // Checked ahead of the start because posix_spawn returns a bare error number, which does not
  // tell a failed chdir from a failed exec.
  if (!launch.dir.empty()) {
    struct stat st;
    if (::stat(launch.dir.c_str(), &st) != 0) return PathError("chdir", launch.dir, errno);
    if (!S_ISDIR(st.st_mode)) return PathError("chdir", launch.dir, ENOTDIR);
  }
  return path;
}

}  // namespace

std::string ExitStatus::String() const {
  if (signal != 0) {
    const char* name = ::strsignal(signal);
    return "signal: " + LowerFirst(name ? name : ("signal " + std::to_string(signal)));
  }
  return "exit status " + std::to_string(code);
}

Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    Error err = FindExecutable(name);
    if (err) return ExecError(name, err);
    return name;
  }
  const char* env = std::getenv("PATH");
  // An unset PATH acts like an empty one: a single empty entry, the working folder.
  const std::string path_list = env ? env : "";
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path_list.find(':', start);
    const std::string_view dir =
        std::string_view(path_list).substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry means the working folder.
    std::string candidate;
    if (!dir.empty() && dir != ".") {
      candidate.append(dir);
      candidate.push_back('/');
    }
    candidate.append(name);
    if (!FindExecutable(candidate)) {
      // A hit by way of a relative entry ends the search with an error, even if a later entry has
      // the program too.
      if (candidate[0] != '/') return ExecError(name, kExecDot);
      return candidate;
    }
    if (colon == std::string::npos) break;
    // "/bin::/opt" is walked as "/bin", "" and "/opt".
    start = colon + 1;
  }
  // Why a candidate was refused is dropped: a file found without execute permission also ends as
  // not found.
  return ExecError(name, kExecNotFound);
}

// --- Process ----------------------------------------------------------------

struct Process::State {
  // pid and pgid are set before the reaper starts and do not change after, so they are read
  // without the lock; mu guards exited and status.
  pid_t pid = 0;
  pid_t pgid = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool exited = false;
  ExitStatus status;
};

namespace {

// Reaps the child when it ends. It waits without reaping first, so that Kill
// (under mu) never signals a pid that was reaped and reused.
void StartReaper(std::shared_ptr<Process::State> st) {
  // The thread's own shared_ptr keeps State alive when the Process is destroyed before the child
  // ends.
  std::thread([st] {
    siginfo_t si;
    int r;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(st->pid), &si, WEXITED | WNOWAIT);
    } while (r != 0 && errno == EINTR);
    std::unique_lock lk(st->mu);
    int status = 0;
    pid_t w;
    do {
      // The child has already ended, so this returns at once and mu is held only briefly.
      w = ::waitpid(st->pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    // If the child could not be reaped here, status stays at its default (code -1, signal 0), and
    // exited is still set so that no waiter hangs.
    st->status = w == st->pid ? Decode(status) : ExitStatus{};
    st->exited = true;
    lk.unlock();
    st->cv.notify_all();
  }).detach();
}

}  // namespace

Process::Process(std::shared_ptr<State> state) : state_(std::move(state)) {}
Process::~Process() = default;
// A moved-from Process has no State; its pid, Wait, Kill and the like must not be called, as they
// use state_ unchecked.
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;

pid_t Process::pid() const { return state_->pid; }
pid_t Process::pgid() const { return state_->pgid; }

ExitStatus Process::Wait() {
  std::unique_lock lk(state_->mu);
  // The condition covers stray wake-ups and a child that ended earlier; status is kept, so later
  // calls get the same answer.
  state_->cv.wait(lk, [&] { return state_->exited; });
  return state_->status;
}

Result<ExitStatus> Process::WaitFor(std::chrono::nanoseconds timeout) {
  // Beyond a century is "forever" (and keeps the clock arithmetic in range).
  if (timeout >= std::chrono::hours(24 * 365 * 100)) return Wait();
  std::unique_lock lk(state_->mu);
  if (!state_->cv.wait_for(lk, timeout, [&] { return state_->exited; })) return kTimeout;
  return state_->status;
}

bool Process::Exited() const {
  std::lock_guard lk(state_->mu);
  return state_->exited;
}

Error Process::Kill(int sig) {
  std::lock_guard lk(state_->mu);
  if (state_->pgid > 0) {
    // Once the leader is reaped its id is free for reuse only when the group
    // has no member left, and a member keeps it from reuse. So a process now
    // living under that id is another's, and so is any group it leads.
    if (state_->exited && (::kill(state_->pid, 0) == 0 || errno == EPERM)) return kProcessDone;
    // A negative id signals the whole group.
    if (::kill(-state_->pgid, sig) == 0) return {};
    if (errno == ESRCH) return kProcessDone;
    return SyscallError("kill", errno);
  }
  if (state_->exited) return kProcessDone;
  if (::kill(state_->pid, sig) != 0) {
    return errno == ESRCH ? kProcessDone : SyscallError("kill", errno);
  }
  return {};
}

// --- Spawn ------------------------------------------------------------------

namespace {

// Pairs each init with its destroy on every return from Spawn. Copying is barred because two
// owners would destroy the same attributes.
class SpawnAttrs {
 public:
  SpawnAttrs() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&fa);
  }
  ~SpawnAttrs() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
  }
  SpawnAttrs(const SpawnAttrs&) = delete;
  SpawnAttrs& operator=(const SpawnAttrs&) = delete;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t fa;
};

}  // namespace

Result<Process> Spawn(const ProcessSpec& launch) {
  VANTEL_ASSIGN_OR_RETURN(std::string path, ResolveProgram(launch));

  SpawnAttrs sa;
  std::vector<Fd> child_side;  // closed here once the child has its copies
  std::shared_ptr<Conn> pipes[3];
  Fd null_fd;
  const Stdio* ios[3] = {&launch.in, &launch.out, &launch.err};
  for (int target = 0; target < 3; ++target) {
    const Stdio& io = *ios[target];
    Fd child;
    switch (io.kind) {
      case Stdio::Kind::kInherit:
        // No file action is added, so the child keeps our descriptor, and the pipe for this stream
        // stays null.
        continue;
      case Stdio::Kind::kNull: {
        if (!null_fd.valid()) {
          VANTEL_ASSIGN_OR_RETURN(Fd n, OpenNull());
          VANTEL_ASSIGN_OR_RETURN(null_fd, HighDup(n.get()));
        }
        VANTEL_ASSIGN_OR_RETURN(child, HighDup(null_fd.get()));
        break;
      }
      case Stdio::Kind::kFd: {
        // Copying before any move lets streams cross: with out from fd 2 and err from fd 1, both
        // copies are taken first and the two swap correctly.
        VANTEL_ASSIGN_OR_RETURN(child, HighDup(io.fd));
        break;
      }
      case Stdio::Kind::kPipe: {
        VANTEL_ASSIGN_OR_RETURN(auto p, Pipe());
        Fd ours;
        // For stdin the child reads and we write; for the other two it is the reverse.
        if (target == 0) {
          VANTEL_ASSIGN_OR_RETURN(child, HighDup(p.first.get()));
          ours = std::move(p.second);
          VANTEL_ASSIGN_OR_RETURN(pipes[0], Conn::FromPipes(Fd(), std::move(ours)));
        } else {
          VANTEL_ASSIGN_OR_RETURN(child, HighDup(p.second.get()));
          ours = std::move(p.first);
          VANTEL_ASSIGN_OR_RETURN(pipes[target], Conn::FromPipes(std::move(ours), Fd()));
        }
        break;
      }
    }
    posix_spawn_file_actions_adddup2(&sa.fa, child.get(), target);
    // Must stay open until posix_spawn has run. Closed on return, or our copy of a pipe's write
    // end would keep its reader from seeing the end.
    child_side.push_back(std::move(child));
  }
  // Belt and braces: whatever some library opened without close-on-exec
  // stays out of the child too.
  posix_spawn_file_actions_addclosefrom_np(&sa.fa, 3);
  if (!launch.dir.empty()) posix_spawn_file_actions_addchdir_np(&sa.fa, launch.dir.c_str());

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setsigdefault(&sa.attr, &all);
  if (launch.group == ProcessSpec::Group::kNewGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means the child's own pid becomes the group id; a new session does the same, hence
    // pgid = pid below.
    posix_spawnattr_setpgroup(&sa.attr, 0);
  } else if (launch.group == ProcessSpec::Group::kNewSession) {
    flags |= POSIX_SPAWN_SETSID;
  }
  posix_spawnattr_setflags(&sa.attr, flags);

  std::vector<std::string> argv = launch.argv;
  std::vector<std::string> envs = BuildEnv(launch);
  std::vector<char*> cargv = CStrings(argv);
  std::vector<char*> cenv = CStrings(envs);
  pid_t pid = 0;
  // The resolved path is run, while argv[0] stays as the caller wrote it. The error is the return
  // value, not errno.
  const int rc = ::posix_spawn(&pid, path.c_str(), &sa.fa, &sa.attr, cargv.data(), cenv.data());
  if (rc != 0) {
    return PathError("fork/exec", path, rc);
  }

  auto st = std::make_shared<Process::State>();
  st->pid = pid;
  st->pgid = launch.group == ProcessSpec::Group::kNone ? 0 : pid;
  StartReaper(st);
  Process p(st);
  p.stdin_ = std::move(pipes[0]);
  p.stdout_ = std::move(pipes[1]);
  p.stderr_ = std::move(pipes[2]);
  return p;
}


// --- StartDetached ----------------------------------------------------------

namespace {

// What the intermediate process and the grandchild report to the parent.
struct DetachMsg {
  int kind;  // kPid, or the step that failed
  int value;  // the pid, or errno
};
enum : int { kPid = 1, kForkFailed = 2, kChdirFailed = 3, kExecFailed = 4 };

void Report(int fd, int kind, int value) {
  // One small write, which a pipe takes whole, so reports from the two processes cannot mix.
  const DetachMsg m{kind, value};
  [[maybe_unused]] ssize_t r = ::write(fd, &m, sizeof m);
}

}  // namespace

Result<pid_t> StartDetached(const ProcessSpec& launch, const std::string& log_path) {
  VANTEL_ASSIGN_OR_RETURN(std::string path, ResolveProgram(launch));
  const int lfd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (lfd < 0) return PathError("open", log_path, errno);
  Fd log_raw(lfd);
  VANTEL_ASSIGN_OR_RETURN(Fd log, HighDup(log_raw.get()));
  VANTEL_ASSIGN_OR_RETURN(Fd null_raw, OpenNull());
  VANTEL_ASSIGN_OR_RETURN(Fd null_fd, HighDup(null_raw.get()));
  VANTEL_ASSIGN_OR_RETURN(auto info, Pipe());
  VANTEL_ASSIGN_OR_RETURN(Fd info_w, HighDup(info.second.get()));
  // info_w is now the one write end here; a second left open would keep the read loop below from
  // ending.
  info.second.Reset();

  // Everything the children need is made before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> argv = launch.argv;
  std::vector<std::string> envs = BuildEnv(launch);
  std::vector<char*> cargv = CStrings(argv);
  std::vector<char*> cenv = CStrings(envs);
  const char* cpath = path.c_str();
  const char* cdir = launch.dir.empty() ? nullptr : launch.dir.c_str();
  const int wfd = info_w.get(), nfd = null_fd.get(), ofd = log.get();

  const pid_t mid = ::fork();
  if (mid < 0) return SyscallError("fork", errno);
  if (mid == 0) {
    ::setsid();
    // The grandchild is not the session's leader, so it cannot gain a controlling terminal by
    // opening one; once its parent exits it is adopted and reaped elsewhere.
    const pid_t g = ::fork();
    if (g < 0) {
      Report(wfd, kForkFailed, errno);
      ::_exit(1);
    }
    if (g > 0) {
      Report(wfd, kPid, g);
      ::_exit(0);
    }
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    // Exec resets caught signals by itself but leaves ignored ones ignored. SIGKILL and SIGSTOP
    // refuse the change, which does no harm.
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(nfd, 0);
    ::dup2(ofd, 1);
    ::dup2(ofd, 2);
    if (cdir && ::chdir(cdir) != 0) {
      Report(wfd, kChdirFailed, errno);
      ::_exit(127);
    }
    // Every other descriptor of ours closes at exec (info_w tells the parent
    // that exec happened by closing).
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(cpath, cargv.data(), cenv.data());
    // Reached only if execve failed, as it does not return otherwise.
    Report(wfd, kExecFailed, errno);
    ::_exit(127);
  }
  // Our write end must go before reading, or the end of the pipe would never come.
  info_w.Reset();
  int status;
  while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  // The pid comes first, then (only on failure) the grandchild's report; the
  // end of the pipe means its exec succeeded.
  pid_t child = 0;
  Error err;
  DetachMsg m;
  for (;;) {
    const ssize_t r = ::read(info.first.get(), &m, sizeof m);
    if (r < 0 && errno == EINTR) continue;
    // Zero is the end of the pipe; a read error ends the loop too.
    if (r != static_cast<ssize_t>(sizeof m)) break;
    switch (m.kind) {
      case kPid:
        child = m.value;
        break;
      case kForkFailed:
        err = SyscallError("fork", m.value);
        break;
      case kChdirFailed:
        err = PathError("chdir", launch.dir, m.value);
        break;
      default:
        err = PathError("fork/exec", path, m.value);
        break;
    }
  }
  // Checked before the pid: a failed exec sends both, say {kPid, 4242} and {kExecFailed, ENOENT},
  // and the pid is then of a process that is gone.
  if (err) return err;
  if (child <= 0) return MakeError("start " + path + ": no report from the starting process");
  return child;
}

}  // namespace vantel::base
