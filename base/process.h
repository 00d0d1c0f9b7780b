// Child processes: start, wait, signal, run to completion, start detached.
//
// Children get the default signal dispositions and an empty signal mask, and
// no descriptor of ours except what is given as their stdin, stdout, stderr.
// Errors read like the classic exec library's:
//   exec: "x": executable file not found in $PATH
//   fork/exec /usr/bin/x: permission denied
//   chdir /nope: no such file or directory
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/conn.h"
#include "base/error.h"
#include "base/fd.h"
#include "base/result.h"

namespace vantel::base {

extern const Error& kExecNotFound;  // "executable file not found in $PATH"
extern const Error& kExecDot;       // "cannot run executable found relative to current directory"
extern const Error& kProcessDone;   // "os: process already finished"

// Where one of the child's standard streams goes.
struct Stdio {
  enum class Kind { kNull, kInherit, kPipe, kFd };
  Kind kind = Kind::kNull;
  int fd = -1;  // kFd: our descriptor the child gets a copy of (still ours)

  static Stdio Null() { return {Kind::kNull, -1}; }
  static Stdio Inherit() { return {Kind::kInherit, -1}; }
  static Stdio Pipe() { return {Kind::kPipe, -1}; }
  static Stdio FromFd(int fd) { return {Kind::kFd, fd}; }
};

struct ProcessSpec {
  // argv[0] is the program; without a '/', it is looked up in $PATH.
  std::vector<std::string> argv;
  // The child's environment: ours (unless clear_env), minus unset_env, plus
  // env ("NAME=value"; a later entry for a name wins).
  bool clear_env = false;
  std::vector<std::string> env;
  std::vector<std::string> unset_env;
  // Working folder; empty = ours.
  std::string dir;
  // The standard streams; /dev/null unless told otherwise.
  Stdio in, out, err;
  enum class Group { kNone, kNewGroup, kNewSession };
  // A new process group (or session) lets Kill reach the child's own
  // children too.
  Group group = Group::kNone;
};

struct ExitStatus {
  int code = -1;   // the exit code, or -1 when killed by a signal
  int signal = 0;  // the signal that ended it, or 0

  bool exited() const { return signal == 0; }
  bool success() const { return signal == 0 && code == 0; }
  // "exit status 1", "signal: killed".
  std::string String() const;
};

class Process {
 public:
  struct State;
  explicit Process(std::shared_ptr<State> state);
  // Does not kill the child; it is reaped in the background when it ends.
  ~Process();
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;

  pid_t pid() const;
  // The child's process group (new group or session), else 0.
  pid_t pgid() const;

  // The parent's ends of the kPipe streams (null for other kinds). stdin is
  // write-only, stdout and stderr read-only.
  const std::shared_ptr<Conn>& stdin_pipe() const { return stdin_; }
  const std::shared_ptr<Conn>& stdout_pipe() const { return stdout_; }
  const std::shared_ptr<Conn>& stderr_pipe() const { return stderr_; }

  // Waits for the end (any number of threads may wait).
  ExitStatus Wait();
  // Waits at most timeout; kTimeout when it is still running.
  Result<ExitStatus> WaitFor(std::chrono::nanoseconds timeout);
  // Whether it has ended (without waiting).
  bool Exited() const;
  // Sends sig to the child's group when it has one (the leader's end does not
  // stop that, but another process given the leader's id since does), else
  // to the child; kProcessDone once the child has ended.
  Error Kill(int sig);

 private:
  friend Result<Process> Spawn(const ProcessSpec& launch);
  std::shared_ptr<State> state_;
  std::shared_ptr<Conn> stdin_, stdout_, stderr_;
};

Result<Process> Spawn(const ProcessSpec& launch);

struct RunOptions {
  // Output beyond these sizes is read and dropped (the child never blocks).
  std::size_t max_stdout = std::size_t(64) << 20;
  std::size_t max_stderr = std::size_t(64) << 10;
  // stderr goes to the same buffer as stdout (`out`), interleaved.
  bool combine_output = false;
  // After the kill at the deadline, how long the output pipes are still read
  // (a child of the child may hold them open); zero: only what is there.
  std::chrono::nanoseconds kill_grace{0};
};

struct RunResult {
  ExitStatus status;
  std::string out;
  std::string err;
  // Set when the child could not be started, or was killed at the deadline
  // (then Is(error, kTimeout), and out/err hold what came before).
  Error error;
};

// Runs the child to its end, capturing stdout and stderr (launch.out and
// launch.err are replaced by pipes). At `deadline` (zero = none) the child, or
// its group, is killed with SIGKILL.
RunResult Run(const ProcessSpec& launch, Deadline deadline, const RunOptions& opts = {});

// Starts the child in a session of its own, detached: stdin /dev/null, stdout
// and stderr appended to log_path (created 0600), never a zombie of ours (it is
// started through an intermediate process that exits at once). Returns the
// child's pid once it has started its program.
Result<pid_t> StartDetached(const ProcessSpec& launch, const std::string& log_path);

// The path of the program name would run: name itself when it has a '/',
// else the first executable file in $PATH.
Result<std::string> LookPath(const std::string& name);

}  // namespace vantel::base
