// Hooks in their process group with a time limit, and a command in the
// foreground hearing the program's signals: real children of the demo
// package's payload.
#include <signal.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/wait_testutil.h"
#include "cli/internal/extensions/extension_run/extension_run.h"
#include "cli/internal/extensions/extension_run/extension_run_testutil.h"

namespace vantel::extension_run {
namespace extension_run_process_test {
namespace {

using testing::Alive;
using testing::DemoHome;
using testing::SharedWriter;

// Each test gets a demo home and a writer of its own, so one may alter the package without
// disturbing the next. Without test keys, the skip in SetUp keeps the test body from running.
class ExtensionHook : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!standin::HaveTestKeys()) GTEST_SKIP() << "the build has no test key pairs";
    demo_ = std::make_unique<DemoHome>();
  }
  // Base gets an empty template because HookSpec sets the real one. A limit of zero becomes the
  // current default.
  Spec Hook(const std::string& mode, base::Duration limit) {
    Spec s = demo_->Base({});
    // Not a contract variable, so Env lets it through to the hook script, where it selects the
    // behaviour.
    s.environ.push_back("DEMO_HOOK=" + mode);
    s.out = Output{.writer = &out_};
    s.timeout = limit;
    return HookSpec(s, "install", *demo_->installed().manifest.hooks.install);
  }
  std::string Child() { return vantel::testing::ReadFileOrEmpty(demo_->state_dir() + "/child"); }

  std::unique_ptr<DemoHome> demo_;
  SharedWriter out_;
};

TEST_F(ExtensionHook, AChildLeftBehindEndsWithTheHook) {
  const Outcome o = extension_run::Run(base::Background(), Hook("linger", 0 * base::kSecond));
  EXPECT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(out_.data(), "hook install\n");
  // Without a recorded child the check below would prove nothing.
  ASSERT_FALSE(Child().empty());
  EXPECT_TRUE(vantel::testing::Eventually([&] { return !Alive(Child()); })) << Child();
}

// How a hook past its limit ends: killed by the SIGTERM sent to its group
// (143), exiting 0 when told (1), or deaf to it until the SIGKILL (137).
struct PastLimit {
  std::string mode;
  int seconds;
  int code;
};
void PrintTo(const PastLimit& c, std::ostream* os) { *os << c.mode; }

class ExtensionHookPastItsLimit : public ExtensionHook, public ::testing::WithParamInterface<PastLimit> {};

TEST_P(ExtensionHookPastItsLimit, TheGroupIsEnded) {
  // Shortens the wait before SIGKILL from 5 seconds, which the "deaf" mode sits out in full. The
  // other limits keep their defaults.
  ScopedLimits limits({.end_group = 300 * base::kMillisecond});
  const PastLimit& c = GetParam();
  const Outcome o = extension_run::Run(base::Background(), Hook(c.mode, c.seconds * base::kSecond));
  EXPECT_EQ(o.code, c.code);
  EXPECT_EQ(o.err.Text(),
            "demo hook install did not finish within " + std::to_string(c.seconds) + "s; its process group was ended");
  // The signal is sent before Run returns, but the child may take a moment to vanish, hence the
  // polling.
  EXPECT_TRUE(vantel::testing::Eventually([&] { return !Alive(Child()); })) << Child();
}

INSTANTIATE_TEST_SUITE_P(Modes, ExtensionHookPastItsLimit,
                         ::testing::Values(PastLimit{"hang", 2, 143}, PastLimit{"term0", 1, 1},
                                           PastLimit{"deaf", 1, 137}),
                         [](const ::testing::TestParamInfo<PastLimit>& info) { return info.param.mode; });

// The file is altered after the demo package was set up, so the check at the start of Run has to
// notice it.
TEST_F(ExtensionHook, AChangedPackageIsRefusedBeforeTheHookRuns) {
  ASSERT_FALSE(base::WriteFile(demo_->installed().FilesDir() + "/hooks/install", "#!/bin/sh\necho changed\n", 0755));
  const Outcome o = extension_run::Run(base::Background(), Hook("linger", 0 * base::kSecond));
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(base::Is(o.err, kErrRefusedBeforeRun));
  // A search from the end limited to position 0 tests for a prefix; the wording after it is left
  // open.
  EXPECT_EQ(o.err.Text().rfind("refused before anything ran: demo: " + demo_->installed().FilesDir() + "/hooks/install: ", 0),
            0u)
      << o.err.Text();
  EXPECT_TRUE(out_.data().empty());
}

// The program's own SIGINT is left to the extension, its SIGTERM passed on.
TEST_F(ExtensionHook, ACommandInTheForegroundHearsTheProgramsSignals) {
  Spec s = demo_->Base({"{dir}/bin/sleep"});
  s.out = Output{.writer = &out_};
  base::Result<extension::Verified> v = s.installed.Check(s.trust);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  Outcome o;
  std::thread run([&] { o = RunCommand(base::Background(), s, *v); });
  // This output proves that the command runs, and so that ExecuteForeground has registered its
  // signals. Sent any earlier, the SIGINT below could end the test program.
  ASSERT_TRUE(vantel::testing::Eventually([&] { return out_.data().find("sleeping under") != std::string::npos; }));
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);  // swallowed: this process lives on
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  // The outcome is written by the other thread and may be read only after this join.
  run.join();
  EXPECT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(o.code, 0);
  // Only TERM shows up: the SIGINT sent to this process was not passed on.
  EXPECT_EQ(out_.data(), "sleeping under " + std::to_string(::getpid()) + "\ntrapped TERM\n");
}

}  // namespace
}  // namespace extension_run_process_test
}  // namespace vantel::extension_run
