#include "standin/quillane_harness.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/process.h"
#include "base/unix_socket.h"
#include "standin/child_output.h"

namespace vantel::standin {

VANTEL_JSON(RequestLogLine, (conn, "conn"), (raw, "raw"), (request, "request"), (open, "open"),
            (command, "command"), (error, "error"))

namespace {

constexpr auto kQuillaneStopWait = std::chrono::seconds(10);
// The run folder is given to these numeric ids, while setpriv gets the names nobody and nogroup;
// on the host both have to mean the same account.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

}  // namespace

std::string QuillaneBinDir() { return testing::SourceDir() + "/standin/quillane/bin"; }

QuillaneStandin::QuillaneStandin(Tag, std::unique_ptr<testing::TempDir> dir, base::Process proc,
                                 std::string socket_path, std::string log_path,
                                 std::string stderr_path)
    : dir_(std::move(dir)),
      proc_(std::move(proc)),
      socket_path_(std::move(socket_path)),
      log_path_(std::move(log_path)),
      stderr_path_(std::move(stderr_path)) {}

// Runs before the members are destroyed, so Stop can still read the stderr file in dir_. A bad
// exit is not reported from here.
QuillaneStandin::~QuillaneStandin() { (void)Stop(); }

base::Result<std::unique_ptr<QuillaneStandin>> QuillaneStandin::Start(const QuillaneOptions& opts) {
  auto dir = std::make_unique<testing::TempDir>();
  // What the child itself creates goes in here, because under another account this is the folder
  // it may write to.
  const std::string run = dir->Join("run");
  VANTEL_TRY(base::MkdirAll(run, 0700));
  const bool other_account = opts.as_nobody || !opts.as_account.empty();
  uid_t uid = kNobody;
  gid_t gid = kNogroup;
  if (!opts.as_account.empty()) {
    // getpwnam returns storage that a later lookup may overwrite, so the two ids are copied out at
    // once.
    const passwd* pw = ::getpwnam(opts.as_account.c_str());
    if (pw == nullptr) return base::MakeError("standin: no account " + opts.as_account);
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  if (other_account) {
    // Only that account can use the run folder; ours is merely traversable.
    if (::chmod(dir->path().c_str(), 0711) != 0) return base::PathError("chmod", dir->path(), errno);
    // Giving a folder to another user takes privilege, normally root. The same privilege lets the
    // harness go on writing into this 0700 folder afterwards.
    if (::chown(run.c_str(), uid, gid) != 0) return base::PathError("chown", run, errno);
  }
  // nobody runs a copy of the scripts that anyone may read: the source tree
  // may lie in a folder only we can enter (a private temporary clone).
  std::string bin_dir = QuillaneBinDir();
  if (other_account) {
    // Python lists the package's parent folder to import it: that folder is
    // readable too, unlike ours.
    const std::string lib = dir->Join("lib");
    VANTEL_TRY(base::MkdirAll(lib, 0755));
    // The umask may have taken bits away from the mode passed to MkdirAll; chmod sets it exactly.
    if (::chmod(lib.c_str(), 0755) != 0) return base::PathError("chmod", lib, errno);
    const std::string copy = lib + "/quillane";
    // The folder above bin is the whole package, and copy does not exist yet, so cp creates it
    // under that name. The capital X adds execute permission for folders and for files that
    // already have it, leaving plain files as they are.
    for (std::vector<std::string> argv : {std::vector<std::string>{"cp", "-R", QuillaneBinDir() + "/..", copy},
                                          std::vector<std::string>{"chmod", "-R", "a+rX", copy}}) {
      base::ProcessSpec step;
      step.argv = std::move(argv);
      base::RunResult r = base::Run(step, std::chrono::steady_clock::now() + std::chrono::seconds(60));
      // The command's name comes from step.argv, since argv has been moved from.
      if (!r.status.success()) return base::MakeError("standin: " + step.argv[0] + " " + copy + ": " + r.err);
    }
    bin_dir = copy + "/bin";
  }
  const std::string scenario_path = run + "/scenario.json";
  const std::string log_path = run + "/requests.log";
  const std::string stderr_path = dir->Join("stderr.txt");
  const std::string socket_path = run + "/transport.sock";
  // The file belongs to the harness's account, so it has to be readable by others for a child
  // under another account to load it.
  VANTEL_TRY(base::WriteFile(scenario_path, opts.scenario_json, 0644));

  // The harness opens this file itself and the child inherits the descriptor, so another account
  // needs no access to the path.
  base::Fd err(::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!err) return base::PathError("open", stderr_path, errno);

  base::ProcessSpec launch;
  if (opts.as_nobody) {
    // setpriv replaces itself with the command that follows, so the process spawned here becomes
    // the daemon and later signals reach it. Clearing the groups drops the supplementary ones
    // inherited from the harness.
    launch.argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  } else if (!opts.as_account.empty()) {
    // The group is passed by the number found in the passwd entry, as an account's primary group
    // need not share its name. The supplementary groups become the account's own.
    launch.argv = {"setpriv", "--reuid=" + opts.as_account, "--regid=" + std::to_string(gid), "--init-groups"};
  }
  launch.argv.push_back(bin_dir + "/quillane-cli");
  launch.argv.push_back("daemon");
  // The child is told of the commands file only with this option, so a test that calls Command has
  // to set it. The path has to agree with the one Command derives.
  if (opts.commands) {
    launch.argv.push_back("--commands");
    launch.argv.push_back(run + "/commands");
  }
  // A stand-in run as another user could not write the shared cache.
  launch.env = {other_account ? std::string("PYTHONDONTWRITEBYTECODE=1") : PythonCacheEnv(),
                "QUILLANE_TRANSPORT_SOCK=" + socket_path,
                "QUILLANE_STANDIN_SCENARIO=" + scenario_path, "QUILLANE_STANDIN_LOG=" + log_path,
                "QUILLANE_STANDIN_PID=" + run + "/daemon.pid"};
  launch.out = base::Stdio::Pipe();
  launch.err = base::Stdio::FromFd(err.get());
  auto proc = base::Spawn(launch);
  if (!proc.ok()) return base::Error::Wrap("standin: start quillane", {proc.error()});
  (void)err.Close();

  const base::Deadline deadline = std::chrono::steady_clock::now() + opts.start_timeout;
  // One line is all that is read from the child's standard output, and the pipe is closed right
  // after it, so Stop has no pipe to close.
  auto line = ReadLine(*proc->stdout_pipe(), deadline);
  (void)proc->stdout_pipe()->Close();
  // The line may say other things too, as long as it contains the word socket followed by the
  // expected path.
  const bool started = line.ok() && line->find(" socket " + socket_path) != std::string::npos;
  if (!started) {
    (void)proc->Kill(SIGKILL);
    const base::ExitStatus status = proc->Wait();
    const std::string why = line.ok() ? "printed \"" + *line + "\"" : line.error().Text();
    return base::MakeError("standin: quillane did not start (" + why + ", " + status.String() +
                           "); " + StderrOf(stderr_path));
  }
  return std::make_unique<QuillaneStandin>(Tag{}, std::move(dir), std::move(*proc), socket_path,
                                           log_path, stderr_path);
}

base::Result<std::vector<RequestLogLine>> ReadRequestLog(const std::string& path) {
  VANTEL_ASSIGN_OR_RETURN(std::string text, base::ReadFile(path));
  std::vector<RequestLogLine> lines;
  std::size_t start = 0;
  // A last line without its newline is still being written; skip it.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    RequestLogLine line;
    // A line that does not parse fails the whole read, and the message gives its number counted
    // from 1.
    if (base::Error e = base::json::Unmarshal(std::string_view(text).substr(start, end - start), line)) {
      return base::Error::Wrap("standin: request log line " + std::to_string(lines.size() + 1) +
                                   ": " + e.Text(),
                               {e});
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

base::Result<std::vector<RequestLogLine>> QuillaneStandin::Requests() const {
  return ReadRequestLog(log_path_);
}

// Appends the line to the commands file and polls the log until one more entry carries the same
// command. A handled command and a failed one both show up that way; the entry's error field tells
// them apart.
base::Error QuillaneStandin::Command(const std::string& line) {
  auto count = [&]() -> std::size_t {
    std::size_t n = 0;
    auto log = Requests();
    // A log that cannot be read counts as zero entries, so polling goes on instead of failing.
    if (log.ok()) {
      for (const RequestLogLine& l : *log) n += l.command == line ? 1 : 0;
    }
    return n;
  };
  // Counted before the write, so that a quick entry is seen as new and not as part of the starting
  // count.
  const std::size_t before = count();
  // The commands file lies beside the socket: "/t/run/transport.sock" gives "/t/run/commands".
  const std::string path = std::string(socket_path_.substr(0, socket_path_.rfind('/'))) + "/commands";
  base::Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!f) return base::PathError("open", path, errno);
  const std::string text = line + "\n";
  if (::write(f.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return base::PathError("write", path, errno);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (count() > before) {
      auto log = Requests();
      if (!log.ok()) return log.error();
      // Searching from the newest entry back finds this run's result, not that of an earlier run
      // of the same line.
      for (auto it = log->rbegin(); it != log->rend(); ++it) {
        if (it->command != line) continue;
        if (!it->error.empty()) return base::MakeError("standin: command " + line + ": " + it->error);
        return {};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return base::MakeError("standin: no note of the command " + line);
}

base::Error QuillaneStandin::Stop() {
  if (!proc_) return {};
  base::Process proc = std::move(*proc_);
  // With proc_ empty, a second call returns success without signalling a process that has already
  // been reaped.
  proc_.reset();
  std::string failure;
  if (base::Error e = proc.Kill(SIGTERM)) failure = "SIGTERM: " + e.Text();
  auto status = proc.WaitFor(kQuillaneStopWait);
  if (!status.ok()) {
    (void)proc.Kill(SIGKILL);
    // The result is replaced with the killed child's status because the code below dereferences
    // it. Having needed SIGKILL counts as a failure whatever that status says.
    status = proc.Wait();
    failure = "it ignored SIGTERM";
  }
  if (failure.empty() && status->success()) return {};
  if (failure.empty()) failure = status->String();
  return base::MakeError("standin: quillane stopped badly (" + failure + "); " +
                         StderrOf(stderr_path_));
}

}  // namespace vantel::standin
