/*
 * Starts real child processes, mostly short shell scripts, and checks what the process functions
 * report about them. Small helpers build specs, write program files and read pipes to their end,
 * while others look in /proc for processes whose end Wait cannot report. Tests with pipes read the
 * output first and call Wait afterwards. Several tests change state that belongs to the whole
 * process, such as PATH, the current directory or the handling of SIGPIPE, so they depend on not
 * running at the same time as others in one process.
 */
#include "base/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/signals.h"
#include "base/testing.h"

namespace vantel::base {
namespace process_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The stream is a temporary, closed at the end of its statement. That matters because Linux
// refuses to run a file that is still open for writing. A failed ASSERT returns from this helper
// but does not stop the test that called it.
void WriteExecutable(const std::string& path, const std::string& body, mode_t mode) {
  std::ofstream(path) << body;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A failed read marks the test as failed but lets it go on, with an empty string to compare.
std::string ReadAllOf(const std::shared_ptr<Conn>& c) {
  auto r = ReadAll(*c);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : "";
}

ProcessSpec Sh(const std::string& script) {
  ProcessSpec s;
  s.argv = {"/bin/sh", "-c", script};
  return s;
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
struct ProcStat {
  char state = '?';
  pid_t ppid = 0;
};
bool ReadProcStat(pid_t pid, ProcStat* out) {
  // Plain reads: a process that exits between the open and the read fails
  // the read with ESRCH, which a file stream turns into an exception.
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The two fields wanted stand near the start of the line, so a longer line cut off at the end
  // does no harm.
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return false;
  const std::string all(buf, static_cast<std::size_t>(n));
  // The command name may itself hold spaces and parentheses, so the last ')' marks its end. In "7
  // (a) b) S 1 ..." the search finds the second one, and skipping two characters leaves "S 1 ...".
  const auto close = all.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(all.substr(close + 2));
  return static_cast<bool>(rest >> out->state >> out->ppid);
}

// Our children that are zombies.
std::vector<pid_t> OurZombies() {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  while (struct dirent* e = d ? ::readdir(d) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    ProcStat st;
    // atoi gives 0 for entries such as "self", which the pid test drops. A process that vanishes
    // during the scan fails ReadProcStat and is passed over.
    if (pid > 0 && ReadProcStat(pid, &st) && st.ppid == ::getpid() && st.state == 'Z') out.push_back(pid);
  }
  if (d) ::closedir(d);
  return out;
}

// Waits until pid is gone or a zombie of someone else's (up to 30 s).
bool Dies(pid_t pid) {
  for (int i = 0; i < 3000; ++i) {
    ProcStat st;
    // An orphan is reaped by its new parent, perhaps late, so state Z already counts as dead. A
    // failed read is taken to mean that the process is gone.
    if (!ReadProcStat(pid, &st) || st.state == 'Z') return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

TEST(LookPath, FollowsTheClassicRules) {
  testing::TempDir dir;
  const std::string d = dir.path();
  // A directory with mode 0755 has execute bits, so a lookup that checked just those bits would
  // accept it.
  ASSERT_EQ(::mkdir(dir.Join("adir").c_str(), 0755), 0);
  WriteExecutable(dir.Join("prog"), "#!/bin/sh\n", 0755);
  // With no execute bit at all the file is refused for root too, so the case holds whichever user
  // runs the test.
  WriteExecutable(dir.Join("noexec"), "#!/bin/sh\n", 0644);
  // The first entry does not exist, so finding prog shows that the search goes on to the next one.
  testing::ScopedEnv path("PATH", "/nonexistent:" + d);
  struct Case {
    std::string name;
    std::string want;  // the path, or the error text
    bool ok;
  };
  for (const Case& c : {
           // A bare name is searched for in PATH, and unusable matches end as "not found". A name
           // with a slash is taken as a path, so its error gives the exact reason.
           Case{"prog", d + "/prog", true},
           Case{d + "/prog", d + "/prog", true},
           Case{"nothere", "exec: \"nothere\": executable file not found in $PATH", false},
           Case{"noexec", "exec: \"noexec\": executable file not found in $PATH", false},
           Case{"adir", "exec: \"adir\": executable file not found in $PATH", false},
           Case{d + "/noexec", "exec: \"" + d + "/noexec\": permission denied", false},
           Case{d + "/adir", "exec: \"" + d + "/adir\": is a directory", false},
           Case{d + "/missing",
                "exec: \"" + d + "/missing\": stat " + d + "/missing: no such file or directory", false},
       }) {
    auto r = LookPath(c.name);
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    EXPECT_EQ(r.ok() ? *r : r.error().Text(), c.want);
  }
  EXPECT_TRUE(Is(LookPath("nothere").error(), kExecNotFound));

  // Found only through a relative PATH entry: refused.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(d.c_str()), 0);
  // The leading colon makes an empty first entry, which stands for the current directory, now the
  // one that holds prog.
  testing::ScopedEnv dot("PATH", ":/nonexistent");
  auto r = LookPath("prog");
  // Going back comes before the assertions, since a failed ASSERT returns at once and would leave
  // later tests in the temporary directory.
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "exec: \"prog\": cannot run executable found relative to current directory");
  EXPECT_TRUE(Is(r.error(), kExecDot));
}

TEST(Spawn, PipesAndExitCode) {
  ProcessSpec s = Sh("read x; echo \"got $x\"; echo oops >&2; exit 3");
  s.in = s.out = s.err = Stdio::Pipe();
  auto p = Spawn(s);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  // An Error converts to true when it holds a failure, hence ASSERT_FALSE for calls that must
  // succeed.
  ASSERT_FALSE(p->stdin_pipe()->Write("hi\n"));
  ASSERT_FALSE(p->stdin_pipe()->Close());
  // Reading stdout to its end before stderr works because the script writes a few bytes. A child
  // that filled the stderr pipe would block while this read waited.
  EXPECT_EQ(ReadAllOf(p->stdout_pipe()), "got hi\n");
  EXPECT_EQ(ReadAllOf(p->stderr_pipe()), "oops\n");
  ExitStatus st = p->Wait();
  EXPECT_EQ(st.code, 3);
  EXPECT_FALSE(st.success());
  EXPECT_EQ(st.String(), "exit status 3");
  EXPECT_TRUE(p->Exited());
  // Once the child is reaped its id may belong to another process, so Kill must answer with an
  // error instead of sending the signal.
  EXPECT_TRUE(Is(p->Kill(SIGTERM), kProcessDone));
}

TEST(Spawn, EnvironmentAndFolder) {
  testing::TempDir dir;
  testing::ScopedEnv a("VANTEL_T_KEEP", "kept");
  testing::ScopedEnv b("VANTEL_T_DROP", "dropped");
  struct Case {
    bool clear;
    std::vector<std::string> env, unset;
    std::string want;
  };
  for (const Case& c : {
           // KEEP is inherited, DROP is removed through unset_env, and the later of the two NEW
           // entries wins, which gives "kept,unset,2".
           Case{false, {"VANTEL_T_NEW=1", "VANTEL_T_NEW=2"}, {"VANTEL_T_DROP"}, "kept,unset,2"},
           Case{true, {"VANTEL_T_NEW=x"}, {}, "unset,unset,x"},
       }) {
    ProcessSpec s;
    // The form ${X-unset} prints "unset" when X does not exist but nothing when X is empty, so it
    // tells a removed variable from an emptied one. Both echo and pwd are shell builtins and need
    // no PATH after clear_env.
    s.argv = {"/bin/sh", "-c", "echo ${VANTEL_T_KEEP-unset},${VANTEL_T_DROP-unset},$VANTEL_T_NEW; pwd"};
    s.clear_env = c.clear;
    s.env = c.env;
    s.unset_env = c.unset;
    s.dir = dir.path();
    s.out = Stdio::Pipe();
    auto p = Spawn(s);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    EXPECT_EQ(ReadAllOf(p->stdout_pipe()), c.want + "\n" + dir.path() + "\n");
    EXPECT_TRUE(p->Wait().success());
  }
}

TEST(Spawn, StartErrors) {
  testing::TempDir dir;
  WriteExecutable(dir.Join("noexec"), "#!/bin/sh\n", 0644);
  ProcessSpec missing_dir = Sh("true");
  missing_dir.dir = dir.Join("nope");
  ProcessSpec not_found;
  not_found.argv = {"vantel-no-such-program"};
  ProcessSpec denied;
  // The path has a slash and goes to exec as it is, so the error starts with "fork/exec", unlike
  // LookPath's text for such a file.
  denied.argv = {dir.Join("noexec")};
  ProcessSpec empty;
  struct Case {
    ProcessSpec launch;
    std::string text;
  };
  for (const Case& c : {
           Case{missing_dir, "chdir " + dir.Join("nope") + ": no such file or directory"},
           Case{not_found, "exec: \"vantel-no-such-program\": executable file not found in $PATH"},
           Case{denied, "fork/exec " + dir.Join("noexec") + ": permission denied"},
           Case{empty, "exec: no command"},
       }) {
    auto p = Spawn(c.launch);
    ASSERT_FALSE(p.ok()) << c.text;
    EXPECT_EQ(p.error().Text(), c.text);
  }
  EXPECT_TRUE(Is(Spawn(missing_dir).error(), kNotExist));
}

TEST(Spawn, ChildGetsNoDescriptorsOrIgnoredSignalsOfOurs) {
  // An ignored signal stays ignored across exec, so without a reset in the child the shell would
  // inherit this.
  IgnoreSigpipe();
  // A descriptor someone opened without close-on-exec must not leak either.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  // $$ is the shell, so ls lists the shell's descriptors and not its own. grep reads its own
  // status, which shows the same signal state because masks and ignored signals pass through fork
  // and exec.
  ProcessSpec s = Sh("ls /proc/$$/fd; grep -E '^Sig(Ign|Blk)' /proc/self/status");
  s.out = Stdio::Pipe();
  auto p = Spawn(s);
  ::close(leaky);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  std::istringstream out(ReadAllOf(p->stdout_pipe()));
  EXPECT_TRUE(p->Wait().success());
  std::string fds[3], ign_key, blk_key;
  // All bits start set, so output that ends before a mask fails the checks below instead of
  // passing as an empty mask.
  unsigned long long ign = ~0ULL, blk = ~0ULL;
  // The kernel prints SigBlk before SigIgn. A leaked descriptor shifts the words: with an extra 3,
  // blk_key would read "3" and fail its check.
  out >> fds[0] >> fds[1] >> fds[2] >> blk_key >> std::hex >> blk >> ign_key >> ign;
  EXPECT_EQ(fds[0] + fds[1] + fds[2], "012");
  EXPECT_EQ(blk_key, "SigBlk:");
  EXPECT_EQ(blk, 0u);
  EXPECT_EQ(ign_key, "SigIgn:");
  // Signal n is bit n-1 of the mask, so SIGPIPE, 13, is bit 12 or 0x1000. Other signals may have
  // been ignored by whoever started the test.
  EXPECT_EQ(ign & (1ULL << (SIGPIPE - 1)), 0u) << std::hex << ign;
}

TEST(Spawn, GivenDescriptorAndInherit) {
  int pfd[2];
  ASSERT_EQ(::pipe2(pfd, O_CLOEXEC), 0);
  Fd r(pfd[0]), w(pfd[1]);
  ProcessSpec s = Sh("echo to-fd; echo to-err >&2");
  s.out = Stdio::FromFd(w.get());
  s.err = Stdio::FromFd(w.get());
  auto p = Spawn(s);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  // Our write end has to be closed before the loop below, or read would never see the end of the
  // pipe and would block.
  w.Reset();
  EXPECT_TRUE(p->Wait().success());
  std::string got(64, '\0');
  std::size_t n = 0;
  for (ssize_t k; (k = ::read(r.get(), got.data() + n, got.size() - n)) > 0;) n += static_cast<std::size_t>(k);
  EXPECT_EQ(got.substr(0, n), "to-fd\nto-err\n");
}

TEST(Process, WaitForKillAndSignalStatus) {
  ProcessSpec s;
  s.argv = {"sleep", "30"};
  auto p = Spawn(s);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  // Running out of time gives an error but leaves the child running, and a later WaitFor can still
  // collect its status.
  auto w = p->WaitFor(milliseconds(20));
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(Is(w.error(), kTimeout));
  EXPECT_FALSE(p->Exited());
  ASSERT_FALSE(p->Kill(SIGTERM));
  auto st = p->WaitFor(seconds(30));
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->signal, SIGTERM);
  EXPECT_EQ(st->String(), "signal: terminated");
  EXPECT_EQ((ExitStatus{-1, SIGKILL}).String(), "signal: killed");
}

TEST(Process, KillReachesTheWholeGroup) {
  for (auto group : {ProcessSpec::Group::kNewGroup, ProcessSpec::Group::kNewSession}) {
    // The shell prints the id of its background sleep, then waits, so both processes are alive
    // when the kill comes.
    ProcessSpec s = Sh("sleep 30 & echo $!; wait");
    s.group = group;
    s.out = Stdio::Pipe();
    auto p = Spawn(s);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    EXPECT_EQ(p->pgid(), p->pid());
    EXPECT_EQ(::getpgid(p->pid()), p->pid());
    if (group == ProcessSpec::Group::kNewSession) {
      EXPECT_EQ(::getsid(p->pid()), p->pid());
    }
    // The line is read byte by byte up to its newline, because the background sleep holds the pipe
    // open and reading to the end would take 30 seconds.
    std::string line;
    char c;
    while (p->stdout_pipe()->Read(&c, 1).ok() && c != '\n') line += c;
    const pid_t grandchild = static_cast<pid_t>(std::stoi(line));
    ASSERT_FALSE(p->Kill(SIGKILL));
    EXPECT_EQ(p->Wait().signal, SIGKILL);
    // The sleep is not our child, so Wait cannot tell of its end and /proc has to.
    EXPECT_TRUE(Dies(grandchild));
  }
}

// A group child's id, once it has ended and been reaped, may be given to a
// new process that leads a group of its own: a Kill of the old child must not
// reach that group. The kernel's next id is set (root only) so that the new
// process gets the old one's.
TEST(Process, AKillAfterTheEndSparesAGroupThatReusedTheId) {
  const std::string next_pid = "/proc/sys/kernel/ns_last_pid";
  if (::access(next_pid.c_str(), W_OK) != 0) GTEST_SKIP() << "setting the next process id needs root";
  ProcessSpec gone = Sh("exit 0");
  gone.group = ProcessSpec::Group::kNewGroup;
  auto old = Spawn(gone);
  ASSERT_TRUE(old.ok()) << old.error().Text();
  ASSERT_TRUE(old->Wait().success());
  const pid_t id = old->pid();
  // Another process of the machine may take the id first: a few tries.
  std::optional<Process> reuse;
  for (int attempt = 0; attempt < 20 && !reuse; ++attempt) {
    {
      std::ofstream last(next_pid);
      // The file holds the last id given out, so for id 500 writing 499 makes the next process
      // 500. The inner scope closes the stream, which flushes the number before Spawn.
      last << (id - 1);
    }
    ProcessSpec s;
    s.argv = {"/bin/sleep", "30"};
    // As leader of a new group, the process has a group id equal to the reused id, just what a
    // late group kill would hit.
    s.group = ProcessSpec::Group::kNewGroup;
    auto p = Spawn(s);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    if (p->pid() == id) {
      reuse = std::move(*p);
    } else {
      (void)p->Kill(SIGKILL);
      // A process with the wrong id is ended and reaped before the next try.
      p->Wait();
    }
  }
  if (!reuse) GTEST_SKIP() << "the id was taken by another process each time";
  EXPECT_TRUE(Is(old->Kill(SIGKILL), kProcessDone));
  // Here a timeout is the good outcome: the process is still alive after 300 ms. The message below
  // reads the status just when the check fails, and then there is one.
  auto still = reuse->WaitFor(milliseconds(300));
  EXPECT_FALSE(still.ok()) << "the group that reused the id was killed: " << still->String();
  (void)reuse->Kill(SIGKILL);
  reuse->Wait();
}

TEST(Run, CapturesOutputs) {
  auto r = base::Run(Sh("echo out; echo err >&2; exit 4"), Deadline{});
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.status.code, 4);

  // Past the cap, stderr is read and dropped: the child never blocks on it.
  RunOptions capped;
  // The child writes 300,000 bytes, more than a pipe holds by default. If reading stopped at the
  // cap, head would block and "done" would never be printed.
  capped.max_stderr = 1000;
  r = base::Run(Sh("head -c 300000 /dev/zero >&2; echo done"), Deadline{}, capped);
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.err.size(), 1000u);
  EXPECT_EQ(r.out, "done\n");
  EXPECT_TRUE(r.status.success());

  RunOptions combined;
  combined.combine_output = true;
  r = base::Run(Sh("echo one; echo two >&2; echo three"), Deadline{}, combined);
  EXPECT_EQ(r.out, "one\ntwo\nthree\n");
  EXPECT_EQ(r.err, "");

  ProcessSpec missing;
  missing.argv = {"vantel-no-such-program"};
  r = base::Run(missing, Deadline{});
  EXPECT_TRUE(Is(r.error, kExecNotFound));
}

TEST(Run, KillsTheGroupAtTheDeadline) {
  ProcessSpec s = Sh("echo started; sleep 30 & wait");
  // The background sleep also holds the output pipe, so the kill must reach it as well as the
  // shell.
  s.group = ProcessSpec::Group::kNewGroup;
  // Long enough for a starved machine to start the shell and see its first
  // line; the sleep in the background would go on for far longer.
  auto r = base::Run(s, std::chrono::steady_clock::now() + milliseconds(3000));
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(Is(r.error, kTimeout)) << r.error.Text();
  EXPECT_EQ(r.out, "started\n");
  EXPECT_EQ(r.status.signal, SIGKILL);
}

// A child of the child that left the group keeps the pipes open past the
// kill: what it writes within the grace is still read, and a pipe that stays
// open longer is given up when the grace ends.
TEST(Run, ReadsThePipesForTheGraceAfterTheKill) {
  // setsid takes the inner shell out of the group, so the kill misses it. kill -0 sends no signal
  // and just tests that the id exists, so the loop ends once the outer shell has been killed and
  // reaped.
  ProcessSpec late = Sh("echo started; setsid sh -c 'while kill -0 $PPID 2>/dev/null; do sleep 0.05; done; "
                        "echo late' & sleep 30");
  late.group = ProcessSpec::Group::kNewGroup;
  RunOptions grace;
  // This is an upper limit: "late" should follow within a fraction of a second, after which the
  // pipe closes.
  grace.kill_grace = std::chrono::seconds(20);
  auto r = base::Run(late, std::chrono::steady_clock::now() + milliseconds(3000), grace);
  EXPECT_TRUE(Is(r.error, kTimeout)) << r.error.Text();
  EXPECT_EQ(r.out, "started\nlate\n");

  // This time the escaped shell writes nothing and holds the pipe for five more seconds, far
  // beyond the 100 ms grace.
  ProcessSpec held = Sh("echo started; setsid sh -c 'while kill -0 $PPID 2>/dev/null; do sleep 0.05; done; "
                        "sleep 5' & sleep 30");
  held.group = ProcessSpec::Group::kNewGroup;
  grace.kill_grace = milliseconds(100);
  r = base::Run(held, std::chrono::steady_clock::now() + milliseconds(3000), grace);
  EXPECT_TRUE(Is(r.error, kTimeout)) << r.error.Text();
  EXPECT_EQ(r.out, "started\n");
}

TEST(StartDetached, RunsInItsOwnSessionAndLeavesNoZombie) {
  testing::TempDir dir;
  const std::string log = dir.Join("daemon.log");
  // The earlier line must survive, which shows that the log is appended to and not truncated.
  std::ofstream(log) << "earlier\n";
  // exec keeps the shell's id, so the id printed, the id returned and that of the running sleep
  // are the same, and one kill ends it.
  ProcessSpec s = Sh("echo \"detached $$\"; echo oops >&2; exec sleep 30");
  auto pid = StartDetached(s, log);
  ASSERT_TRUE(pid.ok()) << pid.error().Text();
  const std::string want = "earlier\ndetached " + std::to_string(*pid) + "\noops\n";
  std::string got;
  // There is no pipe or Wait for a detached process, so the log is polled, for 3000 rounds of 10
  // ms or about 30 seconds at most.
  for (int i = 0; i < 3000 && got != want; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    got = testing::ReadFileOrEmpty(log);
  }
  EXPECT_EQ(got, want);
  ProcStat st;
  ASSERT_TRUE(ReadProcStat(*pid, &st));
  EXPECT_NE(st.ppid, ::getpid());
  EXPECT_NE(::getsid(*pid), ::getsid(0));
  EXPECT_TRUE(OurZombies().empty());
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  EXPECT_TRUE(Dies(*pid));
  EXPECT_TRUE(OurZombies().empty());
  // waitpid fails with -1 because the process is not our child; for a child still running it would
  // return 0.
  EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), -1);
}

TEST(StartDetached, ReportsAFailedExec) {
  testing::TempDir dir;
  // The literal is split because a hex escape takes in all hex digits that follow, and the E would
  // become part of it. The execute bits are set so that the contents, not the permissions, make
  // exec fail.
  WriteExecutable(dir.Join("garbage"), std::string("\x7f" "ELF not really", 14), 0755);
  ProcessSpec s;
  s.argv = {dir.Join("garbage")};
  auto pid = StartDetached(s, dir.Join("log"));
  ASSERT_FALSE(pid.ok());
  // The exec fails in another process, yet its reason must come back to the caller, and with no
  // child left to reap.
  EXPECT_EQ(pid.error().Text(), "fork/exec " + dir.Join("garbage") + ": exec format error");
  EXPECT_TRUE(OurZombies().empty());
}

}  // namespace
}  // namespace process_test
}  // namespace vantel::base
