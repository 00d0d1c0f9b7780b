/*
 * Tests the guards in two ways: with fake lookups that count the questions asked, and with the
 * real environment and terminal devices. The runs that need a terminal fork a child, since they
 * change the streams or controlling terminal of a whole process. The child turns the guard's error
 * into an exit code, mostly through ExitCodeOf, and the parent checks it. In the pty runs the
 * parent also plays the operator: it reads the screen, answers the question and looks for its
 * text.
 */
#include "cli/internal/routes/client_auth/guard.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/io.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/terminal/term_out/term_out.h"

namespace vantel::client_auth {
namespace guard_test {
namespace {

// The question as this build asks it.
std::string Question(const std::string& change) {
  // The program name comes from the build channel, so the expected text follows whatever name this
  // build carries.
  return std::string(build_channel::Names().Client) + ": " + change + "? [y/N] ";
}

// A guard with fixed answers. Only LOOP_BOUND_PROJECT has a value; any other name reads as empty.
// The counter behind asked must outlive the guard, because confirm writes through the pointer.
AccessGuard Guard(std::string loop_bound, bool interactive, bool answer, int* asked) {
  return AccessGuard{[loop_bound](const std::string& name) { return name == "LOOP_BOUND_PROJECT" ? loop_bound : ""; },
                     [interactive] { return interactive; },
                     [answer, asked](const std::string&) {
                       ++*asked;
                       return answer;
                     }};
}

// The second case is both loop-bound and away from a terminal, and its reason fixes the order: the
// loop-bound check wins. An empty want skips the text comparison, and an empty reason means
// approval is expected. The asked column shows that a refused precondition never reaches the
// question.
TEST(AccessGuard, Table) {
  struct Case {
    std::string loop_bound;
    bool interactive, answer;
    std::string want;
    base::Error reason;
    int asked;
  } cases[] = {
      {"1", true, true,
       "approve device SHA256:x refused: LOOP_BOUND_PROJECT is set — a loop-bound session never changes access",
       kErrLoopBound, 0},
      {"1", false, true, "", kErrLoopBound, 0},
      {"", false, true,
       "approve device SHA256:x refused: stdin and stdout are not both a terminal — an access change needs the operator at one",
       kErrNotAtTerminal, 0},
      {"", true, false, "approve device SHA256:x refused: not confirmed", kErrNotConfirmed, 1},
      {"", true, true, "", base::Error(), 1},
  };
  for (const Case& c : cases) {
    int asked = 0;
    AccessGuard g = Guard(c.loop_bound, c.interactive, c.answer, &asked);
    base::Error err = g.Approve("approve device SHA256:x");
    if (!c.want.empty()) {
      EXPECT_EQ(err.Text(), c.want);
    }
    if (c.reason) {
      EXPECT_TRUE(base::Is(err, c.reason));
      const AccessRefusal* r = base::As<AccessRefusal>(err);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->change, "approve device SHA256:x");
    } else {
      EXPECT_FALSE(err) << err.Text();
    }
    EXPECT_EQ(asked, c.asked);
    int checked = 0;
    AccessGuard g2 = Guard(c.loop_bound, c.interactive, c.answer, &checked);
    // Check ignores the operator's answer: the fourth case, whose answer is no, still passes here,
    // and the counter stays at 0 because Check must not ask.
    EXPECT_EQ(g2.Check("x").ok(), c.loop_bound.empty() && c.interactive);
    EXPECT_EQ(checked, 0);
  }
}

// Only the whole trimmed line counts, so "ye" and "yes please" are both a no. A last line without
// a newline is still read, hence "y" is a yes, while empty input is a no. The question is written
// in every case, even when no answer follows.
TEST(ConfirmOn, Answers) {
  struct Case {
    std::string input;
    bool want;
  } cases[] = {{"y\n", true},  {"Y\n", true},   {"YES\n", true},  {"  yes \n", true}, {"y", true},
               {"ye\n", false}, {"yes please\n", false}, {"\n", false}, {"n\n", false},   {"", false}};
  for (const Case& c : cases) {
    base::StringReader r(c.input);
    base::StringWriter w;
    EXPECT_EQ(ConfirmOn(r, w, "remove ssh host h"), c.want) << c.input;
    EXPECT_EQ(w.data(), Question("remove ssh host h"));
  }
}

TEST(OperatorGuard, LoopBoundAndNoTerminalRefuse) {
  {
    testing::ScopedEnv env("LOOP_BOUND_PROJECT", "1");
    EXPECT_TRUE(base::Is(OperatorGuard().Approve("x"), kErrLoopBound));
  }
  testing::ScopedEnv env("LOOP_BOUND_PROJECT", std::nullopt);
  // Standard input from a pipe: never a terminal.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  dup2(fds[0], STDIN_FILENO);
  base::Error err = OperatorGuard().Approve("x");
  // Standard input is put back before the result is checked, so a failed expectation does not
  // leave the later tests reading from the pipe.
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(fds[0]);
  close(fds[1]);
  EXPECT_TRUE(base::Is(err, kErrNotAtTerminal)) << err.Text();
}

// The child's exit code for a guard's answer.
int ExitCodeOf(const base::Error& err) {
  // Each known reason has its own code, and 5 stands for an error that matches none of them. The
  // children below return 7, 8 and 9 for failures of their own setup, so those values must stay
  // unused here.
  if (!err) return 0;
  if (base::Is(err, kErrNotConfirmed)) return 3;
  if (base::Is(err, kErrLoopBound)) return 4;
  if (base::Is(err, kErrNotAtTerminal)) return 6;
  return 5;
}

// Runs `child` in a child whose controlling terminal, stdin and stdout are a
// pty, and exits with what it returns; answers `answer` once the question has
// appeared.
struct PtyRun {
  std::string screen;
  int code = -1;
};
PtyRun RunOnPty(const std::function<int()>& child, const std::string& answer) {
  PtyRun run;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
  // test process.
  if (pid == 0) _exit(child());
  bool answered = false;
  char buf[512];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child is gone
    run.screen.append(buf, static_cast<std::size_t>(n));
    // The question may arrive split over several reads, so the search covers all text gathered so
    // far. The flag keeps the answer from being sent again on later output. If no question
    // appears, nothing is written.
    if (!answered && run.screen.find("[y/N] ") != std::string::npos) {
      answered = true;
      (void)!write(master, answer.data(), answer.size());
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  // A child killed by a signal has no exit code and reports -1, as a failed fork does.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

PtyRun ApproveOnPty(const std::string& answer, bool loop_bound) {
  return RunOnPty(
      [loop_bound] {
        // The variable changes in the child alone, so the parent needs no restoring. The value
        // "yes" shows that the guard does not insist on "1".
        if (loop_bound) {
          setenv("LOOP_BOUND_PROJECT", "yes", 1);
        } else {
          unsetenv("LOOP_BOUND_PROJECT");
        }
        return ExitCodeOf(OperatorGuard().Approve("approve device SHA256:abc"));
      },
      answer);
}

TEST(OperatorGuard, AsksOnTheTerminal) {
  PtyRun yes = ApproveOnPty("y\n", false);
  EXPECT_EQ(yes.code, 0) << yes.screen;
  EXPECT_NE(yes.screen.find(Question("approve device SHA256:abc")), std::string::npos) << yes.screen;
  // A bare Enter takes the default shown by the capital N: not confirmed, code 3.
  PtyRun no = ApproveOnPty("\n", false);
  EXPECT_EQ(no.code, 3) << no.screen;
  PtyRun loop = ApproveOnPty("y\n", true);
  EXPECT_EQ(loop.code, 4) << loop.screen;
  EXPECT_EQ(loop.screen.find("[y/N]"), std::string::npos);
}

// While the output queue runs, standard output is its pipe; the guard still
// finds the operator at the terminal behind it, and asks there.
TEST(OperatorGuard, SeesTheTerminalBehindTheOutputQueue) {
  PtyRun run = RunOnPty(
      [] {
        unsetenv("LOOP_BOUND_PROJECT");
        std::function<void()> stop = term_out::startTermOut(nullptr);
        // Without this check the test could pass while standard output was still the pty itself,
        // which would prove nothing about the queue.
        if (::isatty(STDOUT_FILENO) == 1) return 7;  // the queue did not take standard output
        if (!StdinAndStdoutAreTerminals()) return 8;
        const int code = ExitCodeOf(OperatorGuard().Approve("approve device SHA256:abc"));
        // The queue is stopped here because the child leaves through _exit, which runs no cleanup
        // for it.
        stop();
        return code;
      },
      "yes\n");
  EXPECT_EQ(run.code, 0) << run.screen;
  EXPECT_NE(run.screen.find(Question("approve device SHA256:abc")), std::string::npos) << run.screen;
}

TEST(OperatorGuard, TerminalsButNoControllingTerminalIsNotConfirmed) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // no controlling terminal: /dev/tty cannot be opened
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    unsetenv("LOOP_BOUND_PROJECT");
    // Both standard streams are terminals, so the access check passes and the guard goes on to
    // ask. Only then does the missing /dev/tty count as a no, which is why the reason is
    // kErrNotConfirmed and not kErrNotAtTerminal.
    base::Error err = OperatorGuard().Approve("x");
    _exit(base::Is(err, kErrNotConfirmed) ? 0 : 1);
  }
  close(slave);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The terminal-device guard asks on the controlling terminal even when
// standard input and output are pipes; the access guard would refuse there.
TEST(OperatorTTYGuard, AsksOnTheDeviceWithPipedStdio) {
  auto approve_piped = [](const std::string& answer, bool loop_bound) {
    return RunOnPty(
        [loop_bound] {
          if (loop_bound) {
            setenv("LOOP_BOUND_PROJECT", "1", 1);
          } else {
            unsetenv("LOOP_BOUND_PROJECT");
          }
          int in[2], out[2];
          if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return 9;
          dup2(in[0], STDIN_FILENO);
          dup2(out[1], STDOUT_FILENO);
          // Proves that the pipes are in place by having the access guard refuse them. A
          // loop-bound run skips this, since that guard would give kErrLoopBound first.
          if (!loop_bound && !base::Is(OperatorGuard().Approve("x"), kErrNotAtTerminal)) return 8;
          return ExitCodeOf(OperatorTTYGuard().Approve("adopt instance abc into box dev"));
        },
        answer);
  };
  PtyRun yes = approve_piped("y\n", false);
  EXPECT_EQ(yes.code, 0) << yes.screen;
  EXPECT_NE(yes.screen.find(Question("adopt instance abc into box dev")), std::string::npos) << yes.screen;
  PtyRun no = approve_piped("no\n", false);
  EXPECT_EQ(no.code, 3) << no.screen;
  PtyRun loop = approve_piped("y\n", true);
  EXPECT_EQ(loop.code, 4) << loop.screen;
  EXPECT_EQ(loop.screen.find("[y/N]"), std::string::npos) << loop.screen;
}

TEST(TTYGuard, NoDeviceRefusesWithTheChange) {
  // The empty environment value gets past the loop-bound check, so the invalid descriptor alone
  // causes the refusal.
  TTYGuard guard{[](const std::string&) { return std::string(); }, [] { return base::Fd(); }};
  base::Error err = guard.Approve("adopt instance abc into box dev");
  EXPECT_TRUE(base::Is(err, kErrNoTerminalDevice)) << err.Text();
  EXPECT_EQ(err.Text(), "adopt instance abc into box dev refused: no /dev/tty — a config edit needs the operator at a terminal");
  const AccessRefusal* refusal = base::As<AccessRefusal>(err);
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->change, "adopt instance abc into box dev");
}

// The person sentence gets the hint only as the entire text; with "refused: " before it, the text
// comes back unchanged. The agent sentence is also found inside a longer message, and the hint
// then follows the closing full stop. With VANTEL_SID set, neither gets a hint.
TEST(WithDeviceAgentHint, Table) {
  const std::string hint =
      "\nhint: this shell is outside every Vantel session; open one with vantel (or attach yours with vantel -s "
      "<sid>) and type the command at its prompt";
  const std::string agent = "a device outside a Vantel session is an agent, and no grant can name it";
  {
    testing::ScopedEnv sid("VANTEL_SID", std::nullopt);
    EXPECT_EQ(WithDeviceAgentHint("only a person can grant"), "only a person can grant" + hint);
    EXPECT_EQ(WithDeviceAgentHint("refused: only a person can grant"), "refused: only a person can grant");
    EXPECT_EQ(WithDeviceAgentHint("grant refused: " + agent + "."), "grant refused: " + agent + "." + hint);
    EXPECT_EQ(WithDeviceAgentHint("other"), "other");
  }
  testing::ScopedEnv sid("VANTEL_SID", "s1");
  EXPECT_EQ(WithDeviceAgentHint("only a person can grant"), "only a person can grant");
  EXPECT_EQ(WithDeviceAgentHint(agent), agent);
}

}  // namespace
}  // namespace guard_test
}  // namespace vantel::client_auth
