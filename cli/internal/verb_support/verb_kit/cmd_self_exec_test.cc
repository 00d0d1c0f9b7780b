/*
 * Checks the program's self-path and re-exec by running the re-exec in forked children, since a
 * successful exec never returns to the test. RunInChild gives back what the child printed and its
 * exit code, and the assertions judge those two. One test runs this binary again for real; the
 * other replaces the ExecProgram hook so that the failure path runs.
 */
#include "cli/internal/verb_support/verb_kit/cmd_self_exec.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "base/strings.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"

namespace vantel::verb_kit {
namespace cmd_self_exec_test {
namespace {

using testing::Prog;

struct ChildRun {
  // Stays -1 when the pipe or fork fails or the child dies by a signal, so it matches no real exit
  // code.
  int code = -1;
  std::string out;
};

// Runs fn in a child whose standard output is a pipe read here; its result
// is the child's exit code.
ChildRun RunInChild(const std::function<int()>& fn) {
  ChildRun run;
  int fds[2];
  // dup2 clears close-on-exec on descriptor 1 only, so the re-executed program keeps the pipe as
  // its output and inherits neither original end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    // _exit skips the exit handlers and buffered output copied from the parent.
    _exit(fn());
  }
  ::close(fds[1]);
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(SelfExec, SelfPathIsTheRunningProgramResolved) {
  std::string self = SelfPath();
  char* want = ::realpath("/proc/self/exe", nullptr);
  ASSERT_NE(want, nullptr);
  EXPECT_EQ(self, want);
  ::free(want);
  EXPECT_TRUE(base::strings::HasSuffix(self, "/verb_kit_test")) << self;
}

// The re-exec runs this very binary again, on the new arguments.
TEST(SelfExec, ReexecRunsTheProgramOnTheNewArguments) {
  ChildRun run = RunInChild([] {
    return ReexecIntoGateway({"--gtest_list_tests", "--gtest_filter=SelfExec.SelfPath*"});
  });
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_NE(run.out.find("SelfPathIsTheRunningProgramResolved"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("could not re-exec"), std::string::npos) << run.out;
}

TEST(SelfExec, AFailedReexecSaysWhatToRun) {
  testing::EnsureTree();
  ChildRun run = RunInChild([] {
    std::vector<std::string> seen;
    // Set only in the child, so the parent's hook is untouched. Five entries are expected: path,
    // program word, work, -s, abc.
    ExecProgram() = [&seen](const std::string& path, const std::vector<std::string>& argv) {
      seen = argv;
      seen.insert(seen.begin(), path);
      return base::Error::New("execve: no such file or directory");
    };
    int code = ReexecIntoGateway({"work", "-s", "abc"});
    // The path, then argv: the program's first word and the arguments.
    if (seen.size() != 5 || seen[0] != SelfPath() || seen[2] != "work" || seen[4] != "abc") return 9;
    return code;
  });
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, Prog() + ": could not re-exec — run `" + Prog() + "` to attach the selected route.\n");
}

}  // namespace
}  // namespace cmd_self_exec_test
}  // namespace vantel::verb_kit
