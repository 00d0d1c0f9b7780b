/*
 * Runs a Python daemon as a child process, drives it from a test and reads back what it logged.
 * Start lays out the child's files in a temporary folder, spawns it and blocks until it prints its
 * ready line. From then on Command appends a line to the commands file and waits for the matching
 * note in the frame log, while the query methods parse that log afresh from disk on each call.
 * Stop ends the child but leaves the folder in place, so the log can still be read until the
 * object is destroyed.
 */
#include "standin/harness.h"

#include <fcntl.h>
#include <signal.h>

#include <string_view>
#include <thread>
#include <utility>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/io.h"
#include "base/unix_socket.h"
#include "base/wait_testutil.h"
#include "standin/child_output.h"

namespace vantel::standin {

// The quoted names are the keys of the log's JSON objects and have to agree with what the Python
// side writes.
VANTEL_JSON(FrameLogLine, (t, "t"), (conn, "conn"), (dir, "dir"), (kind, "kind"), (len, "len"),
            (raw, "raw"), (raw_b64, "raw_b64"), (raw_cut, "raw_cut"), (json, "json"),
            (verb, "verb"), (id, "id"), (error, "error"), (note, "note"))

namespace {

constexpr auto kStopWait = std::chrono::seconds(10);
constexpr auto kDialWait = std::chrono::seconds(20);
// Command's timeout message spells this out as 20s, so the two change together.
constexpr auto kCommandWait = std::chrono::seconds(20);

// How many notes of the log say line ran ("command <line>") or failed
// ("command <line> failed: …"), and the last failure's text.
struct CommandNotes {
  int done = 0;
  int failed = 0;
  std::string why;
};

// Returns totals because the same command may run several times in one log; Command compares the
// totals from before and after its write. For the line "down on", the note "command down on" adds
// to done, while "command down on failed: busy" adds to failed and sets why to "busy".
CommandNotes CountCommandNotes(const std::vector<FrameLogLine>& log, std::string_view line) {
  const std::string ran = "command " + std::string(line);
  const std::string failed = ran + " failed: ";
  CommandNotes n;
  for (const FrameLogLine& l : log) {
    if (l.kind != "note") continue;
    // The whole note has to match, so a failure note, or a longer command that begins with the
    // same words, does not count as done.
    if (l.note == ran) {
      ++n.done;
    } else if (l.note.rfind(failed, 0) == 0) {
      ++n.failed;
      n.why = l.note.substr(failed.size());
    }
  }
  return n;
}

}  // namespace

// Tag is private, which leaves Start as the way in for outside code; the constructor is public so
// that std::make_unique can reach it.
DaemonStandin::DaemonStandin(Tag, std::unique_ptr<testing::TempDir> dir, base::Process proc,
                             std::shared_ptr<base::Conn> stdout_pipe, std::string socket_path,
                             std::string log_path, std::string stderr_path, std::string commands_path)
    : dir_(std::move(dir)),
      proc_(std::move(proc)),
      stdout_(std::move(stdout_pipe)),
      socket_path_(std::move(socket_path)),
      log_path_(std::move(log_path)),
      stderr_path_(std::move(stderr_path)),
      commands_path_(std::move(commands_path)) {}

// Stop runs while dir_ still exists, since it may read the stderr file there. Its result is
// dropped, so a test that cares how the child exited calls Stop itself.
DaemonStandin::~DaemonStandin() { (void)Stop(); }

base::Result<std::unique_ptr<DaemonStandin>> DaemonStandin::Start(const Options& opts) {
  auto dir = std::make_unique<testing::TempDir>();
  const std::string scenario_path = dir->Join("scenario.json");
  const std::string log_path = dir->Join("frames.log");
  const std::string stderr_path = dir->Join("stderr.txt");
  const std::string commands_path = dir->Join("commands");
  const std::string socket_dir = opts.socket_dir.empty() ? dir->Join("run") : opts.socket_dir;
  const std::string socket_path = socket_dir + "/ravudid.sock";
  VANTEL_TRY(base::WriteFile(scenario_path, opts.scenario_json, 0600));
  // Command opens this file without O_CREAT, so it has to exist beforehand.
  VANTEL_TRY(base::WriteFile(commands_path, "", 0600));

  base::Fd err(::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!err) return base::PathError("open", stderr_path, errno);

  base::ProcessSpec launch;
  launch.argv = {"/usr/bin/python3", testing::SourceDir() + "/standin/ravudid",
               "--socket",        socket_path,
               "--scenario",      scenario_path,
               "--log",           log_path,
               "--commands",      commands_path};
  // The mode is passed as octal digits: 0660 becomes "660".
  if (opts.socket_mode != 0) launch.argv.insert(launch.argv.end(), {"--socket-mode", base::Sprintf("%o", opts.socket_mode)});
  // The native pty relay a scenario may turn on (standin/pty_relay).
  launch.env = {PythonCacheEnv(), "VANTEL_PTY_RELAY=" + testing::BinaryDir() + "/standin/pty_relay/pty_relay"};
  launch.out = base::Stdio::Pipe();
  launch.err = base::Stdio::FromFd(err.get());
  auto proc = base::Spawn(launch);
  if (!proc.ok()) return base::Error::Wrap("standin: start ravudid", {proc.error()});
  (void)err.Close();
  // This end stays open in stdout_ until Stop; closing it now would make later writes by the child
  // to its standard output fail.
  std::shared_ptr<base::Conn> out = proc->stdout_pipe();

  auto line = ReadLine(*out, std::chrono::steady_clock::now() + opts.start_timeout);
  if (!line.ok() || *line != "ready " + socket_path) {
    (void)proc->Kill(SIGKILL);
    // Waiting reaps the killed child and gives its status for the message; its stderr file is read
    // after that, once the child can add nothing more.
    const base::ExitStatus status = proc->Wait();
    const std::string why = line.ok() ? "printed \"" + *line + "\"" : line.error().Text();
    std::vector<base::Error> causes;
    if (!line.ok()) causes.push_back(line.error());
    return base::Error::Wrap("standin: ravudid did not get ready (" + why + ", " +
                                 status.String() + "); " + StderrOf(stderr_path),
                             std::move(causes));
  }
  return std::make_unique<DaemonStandin>(Tag{}, std::move(dir), std::move(*proc), std::move(out),
                                         socket_path, log_path, stderr_path, commands_path);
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

base::Error DaemonStandin::Command(std::string_view line) const {
  // A newline inside would reach the commands file as two lines, and no single note would match
  // the text waited for.
  if (line.empty() || line.find('\n') != std::string_view::npos) {
    return base::MakeError("standin: a command is one non-empty line");
  }
  // The count is taken before the write. Taken afterwards, it could already include the new note,
  // and the loop would wait for another until the deadline.
  VANTEL_ASSIGN_OR_RETURN(std::vector<FrameLogLine> before, FrameLog());
  const CommandNotes was = CountCommandNotes(before, line);
  {
    base::Fd f(::open(commands_path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!f) return base::PathError("open", commands_path_, errno);
    VANTEL_TRY(base::WriteFull(f.get(), std::string(line) + "\n"));
  }
  const auto deadline = std::chrono::steady_clock::now() + kCommandWait;
  vantel::testing::PollPause pause;
  while (std::chrono::steady_clock::now() < deadline) {
    VANTEL_ASSIGN_OR_RETURN(std::vector<FrameLogLine> log, FrameLog());
    const CommandNotes now = CountCommandNotes(log, line);
    // Only a rise counts: with one earlier failure of the same line, failed has to reach 2. The
    // text in why is then the newest failure's.
    if (now.failed > was.failed) return base::MakeError("standin: command " + std::string(line) + " failed: " + now.why);
    if (now.done > was.done) return {};
    pause();
  }
  return base::MakeError("standin: command " + std::string(line) + " not noted within 20s");
}

base::Result<std::vector<std::int64_t>> DaemonStandin::StreamEndOffsets(std::string_view sid) const {
  VANTEL_ASSIGN_OR_RETURN(std::vector<FrameLogLine> log, FrameLog());
  // The words after the sid keep "s1" from matching "s10". The note "pty end sid s1 offset 120"
  // yields 120.
  const std::string prefix = "pty end sid " + std::string(sid) + " offset ";
  std::vector<std::int64_t> offsets;
  for (const FrameLogLine& l : log) {
    if (l.kind == "note" && l.note.rfind(prefix, 0) == 0) offsets.push_back(std::stoll(l.note.substr(prefix.size())));
  }
  return offsets;
}

std::vector<std::int64_t> DaemonStandin::PtyInitConns() const {
  std::vector<std::int64_t> out;
  base::Result<std::vector<FrameLogLine>> log = FrameLog();
  if (!log.ok()) return out;
  for (const FrameLogLine& l : *log) {
    // This looks at the text as it was sent, so the key and value have to stand without a space
    // between them.
    if (l.kind == "init" && l.dir == "in" && l.raw.find("\"kind\":\"pty\"") != std::string::npos) out.push_back(l.conn);
  }
  return out;
}

std::vector<std::string> DaemonStandin::FramesIn(std::uint8_t type) const {
  std::vector<std::string> out;
  base::Result<std::vector<FrameLogLine>> log = FrameLog();
  if (!log.ok()) return out;
  for (const FrameLogLine& l : *log) {
    const std::string p = l.payload();
    // The first payload byte is the type: for type 1, the bytes 01 6c 73 yield "ls". The cast
    // keeps types from 128 up comparable where char is signed, and a payload logged with raw_cut
    // set comes back shortened.
    if (l.kind == "frame" && l.dir == "in" && !p.empty() && static_cast<std::uint8_t>(p[0]) == type) {
      out.push_back(p.substr(1));
    }
  }
  return out;
}

base::Error DaemonStandin::Stop() {
  if (!proc_) return {};
  base::Process proc = std::move(*proc_);
  // Clearing proc_ before anything can fail is what makes a later call, including the
  // destructor's, return at once.
  proc_.reset();
  std::string failure;
  if (base::Error e = proc.Kill(SIGTERM)) failure = "SIGTERM: " + e.Text();
  auto status = proc.WaitFor(kStopWait);
  if (!status.ok()) {
    (void)proc.Kill(SIGKILL);
    // After SIGKILL the wait has no limit, and it replaces the failed result so that status can be
    // dereferenced below.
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
