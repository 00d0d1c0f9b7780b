#include "standin/harness.h"

#include <fcntl.h>
#include <signal.h>

#include <string_view>
#include <utility>

#include "base/fd.h"
#include "base/files.h"
#include "base/io.h"
#include "base/unix_socket.h"
#include "standin/child_output.h"

namespace vantel::standin {

VANTEL_JSON(FrameLogLine, (t, "t"), (conn, "conn"), (dir, "dir"), (kind, "kind"), (len, "len"),
            (raw, "raw"), (raw_b64, "raw_b64"), (raw_cut, "raw_cut"), (json, "json"),
            (verb, "verb"), (id, "id"), (error, "error"), (note, "note"))

namespace {

constexpr auto kStopWait = std::chrono::seconds(10);
constexpr auto kDialWait = std::chrono::seconds(20);

}  // namespace

DaemonStandin::DaemonStandin(Tag, std::unique_ptr<testing::TempDir> dir, base::Process proc,
                             std::shared_ptr<base::Conn> stdout_pipe, std::string socket_path,
                             std::string log_path, std::string stderr_path)
    : dir_(std::move(dir)),
      proc_(std::move(proc)),
      stdout_(std::move(stdout_pipe)),
      socket_path_(std::move(socket_path)),
      log_path_(std::move(log_path)),
      stderr_path_(std::move(stderr_path)) {}

DaemonStandin::~DaemonStandin() { (void)Stop(); }

base::Result<std::unique_ptr<DaemonStandin>> DaemonStandin::Start(const Options& opts) {
  auto dir = std::make_unique<testing::TempDir>();
  const std::string scenario_path = dir->Join("scenario.json");
  const std::string log_path = dir->Join("frames.log");
  const std::string stderr_path = dir->Join("stderr.txt");
  const std::string socket_dir = opts.socket_dir.empty() ? dir->Join("run") : opts.socket_dir;
  const std::string socket_path = socket_dir + "/ravudid.sock";
  VANTEL_TRY(base::WriteFile(scenario_path, opts.scenario_json, 0600));

  base::Fd err(::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!err) return base::PathError("open", stderr_path, errno);

  base::ProcessSpec launch;
  launch.argv = {"/usr/bin/python3", testing::SourceDir() + "/standin/ravudid",
               "--socket",        socket_path,
               "--scenario",      scenario_path,
               "--log",           log_path};
  launch.env = {"PYTHONDONTWRITEBYTECODE=1"};
  launch.out = base::Stdio::Pipe();
  launch.err = base::Stdio::FromFd(err.get());
  auto proc = base::Spawn(launch);
  if (!proc.ok()) return base::Error::Wrap("standin: start ravudid", {proc.error()});
  (void)err.Close();
  std::shared_ptr<base::Conn> out = proc->stdout_pipe();

  auto line = ReadLine(*out, std::chrono::steady_clock::now() + opts.start_timeout);
  if (!line.ok() || *line != "ready " + socket_path) {
    (void)proc->Kill(SIGKILL);
    const base::ExitStatus status = proc->Wait();
    const std::string why = line.ok() ? "printed \"" + *line + "\"" : line.error().Text();
    std::vector<base::Error> causes;
    if (!line.ok()) causes.push_back(line.error());
    return base::Error::Wrap("standin: ravudid did not get ready (" + why + ", " +
                                 status.String() + "); " + StderrOf(stderr_path),
                             std::move(causes));
  }
  return std::make_unique<DaemonStandin>(Tag{}, std::move(dir), std::move(*proc), std::move(out),
                                         socket_path, log_path, stderr_path);
}

base::Result<std::shared_ptr<base::Conn>> DaemonStandin::Dial() const {
  return base::DialUnix(socket_path_, kDialWait);
}

base::Result<std::vector<FrameLogLine>> DaemonStandin::FrameLog() const {
  VANTEL_ASSIGN_OR_RETURN(std::string text, base::ReadFile(log_path_));
  std::vector<FrameLogLine> lines;
  std::size_t start = 0;
  // A last line without its newline is still being written; skip it.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    FrameLogLine line;
    const std::string_view one(text.data() + start, end - start);
    if (base::Error e = base::json::Unmarshal(one, line)) {
      return base::Error::Wrap("standin: frame log line " + std::to_string(lines.size() + 1) +
                                   ": " + e.Text(),
                               {e});
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

base::Error DaemonStandin::Stop() {
  if (!proc_) return {};
  base::Process proc = std::move(*proc_);
  proc_.reset();
  std::string failure;
  if (base::Error e = proc.Kill(SIGTERM)) failure = "SIGTERM: " + e.Text();
  auto status = proc.WaitFor(kStopWait);
  if (!status.ok()) {
    (void)proc.Kill(SIGKILL);
    status = proc.Wait();
    failure = "it ignored SIGTERM";
  }
  if (stdout_) (void)stdout_->Close();
  if (failure.empty() && status->success()) return {};
  if (failure.empty()) failure = status->String();
  return base::MakeError("standin: ravudid stopped badly (" + failure + "); " +
                         StderrOf(stderr_path_));
}

}  // namespace vantel::standin
