// The devices verb as whole processes against the daemon stand-in's key
// registry: a private HOME whose local link leads to the stand-in, alice
// enrolled with the test key, two seeded knocks and two seeded enrolled
// keys beside the test key's own (which has no date). The questions of the
// access guard are answered on a real terminal that a private tmux server
// provides.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"

namespace vantel::verbs::devices {
namespace devices_cmd_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;
using verb_kit::testing::TmuxRun;

std::string Fp(char c) { return "SHA256:" + std::string(43, c); }

const std::string kOlder = Fp('O');
const std::string kNewer = Fp('N');
const std::string kLaptop = Fp('L');
const std::string kPhone = Fp('P');

std::string Seeded(const std::string& more = "") {
  return R"("devices":{"enrolled":[)"
         R"({"fp":")" + kLaptop + R"(","label":"laptop","device":"lap.local","added_at":"2026-03-07T10:00:00Z"},)"
         R"({"fp":")" + kPhone + R"(","device":"phone","added_at":"2026-03-09T10:00:00Z","role":"viewer"}],)"
         R"("pending":[)"
         R"({"fp":")" + kNewer + R"(","device":"Build Box 7.local","first_seen":"2026-03-10T00:00:00Z","last_seen":"2026-03-11T00:00:00Z","count":3},)"
         R"({"fp":")" + kOlder + R"(","first_seen":"2026-03-01T00:00:00Z","last_seen":"2026-03-02T00:00:00Z","count":1}])" +
         more + "}";
}

class DevicesProcess : public verb_kit::testing::SessionsProcess {
 protected:
  void Start(const std::string& more = "") { StartDaemon(R"({"sessions":[]})", Seeded(more)); }
  std::string OwnFp() const { return client_auth::testkeys::KeygenFingerprint(key_); }

  // The program on a terminal of its own.
  std::unique_ptr<TmuxRun> OnTerminal(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"-i", key_};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = std::make_unique<TmuxRun>(home_.path(), argv,
                                         std::vector<std::string>{"TZ=UTC", "VANTEL_STATE_DIR=" + home_.Join("state")});
    EXPECT_TRUE(run->started());
    return run;
  }
  std::string Golden(const std::string& name) const {
    return vantel::testing::ReadFileOrEmpty(vantel::testing::SourceDir() + "/cli/verbs/devices/testdata/" + name);
  }
};

TEST_F(DevicesProcess, ListPrintsBothTables) {
  Start();
  RunOutcome r = Run({"devices", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string want = Golden("devices_list.golden");
  ASSERT_FALSE(want.empty());
  want.replace(want.find("{own}"), 5, OwnFp());
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(Requests("devices.list").size(), 1u);
}

TEST_F(DevicesProcess, AListTheDaemonRefusesPrintsItsCleanedError) {
  Start(R"(,"list_error":"registry \u001b[31mbroken")");
  RunOutcome r = Run({"devices", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Prog() + ": devices.list: registry ?[31mbroken\n");
}

TEST_F(DevicesProcess, PageUnknownWordAndUsageFailures) {
  Start();
  RunOutcome page = Run({"devices"});
  EXPECT_EQ(page.code, 0);
  EXPECT_NE(page.out.find("enroll + manage device keys on the gateway"), std::string::npos) << page.out;
  EXPECT_NE(page.out.find("approve"), std::string::npos) << page.out;

  RunOutcome frob = Run({"devices", "frob"});
  EXPECT_EQ(frob.code, 2);
  EXPECT_EQ(frob.err.rfind(Prog() + ": devices: unknown subcommand \"frob\"\n\n", 0), 0u) << frob.err;
  EXPECT_NE(frob.err.find("enroll + manage device keys"), std::string::npos) << frob.err;

  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"devices", "approve", "1", "2"}, "devices approve: takes at most one <#>|<fp>, got 2 arguments"},
      {{"devices", "approve", "--label", "a b"}, R"(devices approve: invalid --label "a b": must match [A-Za-z0-9._-]{0,32})"},
      {{"devices", "approve", "--role", "admin"}, R"(devices approve: --role must be owner or viewer, got "admin")"},
      {{"devices", "list", "--ssh", "h", "--quillane"}, "devices list: --ssh and --quillane are mutually exclusive"},
      {{"devices", "list", "extra"}, "devices list: unexpected argument(s): extra"},
      {{"devices", "role", "fp"}, "devices role: takes exactly <fp> <owner|viewer>, got 1 arguments"},
      {{"devices", "role", "fp", "admin"}, R"(devices role: role must be owner or viewer, got "admin")"},
      {{"devices", "label", "fp", "a/b"}, R"(devices label: label must match [A-Za-z0-9._-]{0,32}, got "a/b")"},
      {{"devices", "revoke"}, "devices revoke: takes exactly one <fp>, got 0 arguments"},
  };
  for (const Case& c : cases) {
    RunOutcome r = Run(c.args);
    EXPECT_EQ(r.code, 2) << c.first_line;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), Prog() + ": " + c.first_line) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Flags may follow the words; the approve page lists its own flags.
  RunOutcome approve = Run({"devices", "approve", "1", "2"});
  EXPECT_NE(approve.err.find("--label"), std::string::npos) << approve.err;
  EXPECT_EQ(Connections(), 0);
}

TEST_F(DevicesProcess, WithoutATerminalEveryChangeIsRefusedBeforeAnyDial) {
  Start();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"devices", "approve"}, {"devices", "approve", "2"}, {"devices", "approve", kOlder},
           {"devices", "revoke", kOlder}, {"devices", "role", kPhone, "owner"}, {"devices", "label", kPhone, "x"}}) {
    RunOutcome r = Run(args);
    EXPECT_EQ(r.code, 1) << args[1];
    EXPECT_NE(r.err.find("refused: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind(Prog() + ": ", 0), 0u) << r.err;
  }
  RunOutcome listed = Run({"devices", "approve"});
  EXPECT_EQ(listed.err.rfind(Prog() + ": approve a pending device refused: ", 0), 0u) << listed.err;
  EXPECT_EQ(Connections(), 0);
}

TEST_F(DevicesProcess, ApproveByNumberOnATerminal) {
  if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
  Start();
  auto run = OnTerminal({"devices", "approve", "2"});
  ASSERT_TRUE(run->WaitForScreen(Prog() + ": approve device " + kNewer + "? [y/N] ")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"y", "Enter"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
  EXPECT_NE(run->Screen().find("approved " + kNewer + "\n"), std::string::npos) << run->Screen();
  auto sent = Requests("devices.approve");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].raw.find(R"("payload":{"fp":")" + kNewer + R"("})"), std::string::npos) << sent[0].raw;
  EXPECT_TRUE(WaitForNote("approved " + kNewer));
}

TEST_F(DevicesProcess, BareApproveTakesTheOldestKnockAndLabelPrintsItsLine) {
  if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
  Start();
  {
    auto run = OnTerminal({"devices", "approve", "--label", "old-one"});
    ASSERT_TRUE(run->WaitForScreen(Prog() + ": approve device " + kOlder + "? [y/N] ")) << run->Screen();
    ASSERT_TRUE(run->SendKeys({"y", "Enter"}));
    EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
    EXPECT_NE(run->Screen().find("approved " + kOlder + "\n"), std::string::npos) << run->Screen();
    auto sent = Requests("devices.approve");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].raw.find(R"({"fp":")" + kOlder + R"(","label":"old-one"})"), std::string::npos) << sent[0].raw;
  }
  {
    auto run = OnTerminal({"devices", "label", kPhone, "pocket"});
    ASSERT_TRUE(run->WaitForScreen(Prog() + ": label device " + kPhone + " pocket? [y/N] ")) << run->Screen();
    ASSERT_TRUE(run->SendKeys({"y", "Enter"}));
    EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
    EXPECT_NE(run->Screen().find("label " + kPhone + " pocket"), std::string::npos) << run->Screen();
  }
  RunOutcome listed = Run({"devices", "list"});
  EXPECT_NE(listed.out.find(kPhone + "  pocket"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find(kOlder + "  \xE2\x80\x94"), std::string::npos) << "no longer pending: " << listed.out;
}

TEST_F(DevicesProcess, ApproveAFingerprintAsViewerAndLabelClearing) {
  if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
  Start();
  {
    auto run = OnTerminal({"devices", "approve", kOlder, "--role", "viewer"});
    ASSERT_TRUE(run->WaitForScreen(Prog() + ": approve device " + kOlder + " as viewer? [y/N] ")) << run->Screen();
    ASSERT_TRUE(run->SendKeys({"y", "Enter"}));
    EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
    EXPECT_NE(run->Screen().find("approved " + kOlder + "  role=viewer"), std::string::npos) << run->Screen();
    auto sent = Requests("devices.approve");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].raw.find(R"({"fp":")" + kOlder + R"(","role":"viewer"})"), std::string::npos) << sent[0].raw;
  }
  {
    auto run = OnTerminal({"devices", "label", kLaptop, ""});
    ASSERT_TRUE(run->WaitForScreen(Prog() + ": label device " + kLaptop + " ? [y/N] ")) << run->Screen();
    ASSERT_TRUE(run->SendKeys({"y", "Enter"}));
    EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
    auto sent = Requests("devices.label");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].raw.find(R"({"fp":")" + kLaptop + R"(","label":""})"), std::string::npos) << sent[0].raw;
  }
  // Answering no sends nothing.
  {
    auto run = OnTerminal({"devices", "revoke", kPhone});
    ASSERT_TRUE(run->WaitForScreen(Prog() + ": revoke device " + kPhone + "? [y/N] ")) << run->Screen();
    ASSERT_TRUE(run->SendKeys({"n", "Enter"}));
    EXPECT_EQ(run->WaitForExit(), 1) << run->Screen();
    EXPECT_TRUE(Requests("devices.revoke").empty());
  }
}

TEST_F(DevicesProcess, AnIndexOutOfRangeIsRefusedAfterTheListing) {
  if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
  Start();
  auto run = OnTerminal({"devices", "approve", "0"});
  EXPECT_EQ(run->WaitForExit(), 1) << run->Screen();
  EXPECT_NE(run->Screen().find(Prog() + ": devices approve: index 0 out of range (2 pending)"), std::string::npos)
      << run->Screen();
  EXPECT_TRUE(Requests("devices.approve").empty());
}

TEST_F(DevicesProcess, AnOldDaemonIsTooOldForRolesAndLabels) {
  if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
  Start(R"(,"mode":"old_daemon")");
  const std::string daemon(build_channel::Names().Daemon);
  {
    auto run = OnTerminal({"devices", "role", kPhone, "viewer"});
    ASSERT_TRUE(run->WaitForScreen(Prog() + ": set device " + kPhone + " role viewer? [y/N] ")) << run->Screen();
    ASSERT_TRUE(run->SendKeys({"y", "Enter"}));
    EXPECT_EQ(run->WaitForExit(), 1) << run->Screen();
    EXPECT_NE(run->Screen().find(Prog() + ": the gateway's " + daemon + " predates device roles; update it"),
              std::string::npos)
        << run->Screen();
  }
  {
    auto run = OnTerminal({"devices", "label", kPhone, "ph"});
    ASSERT_TRUE(run->WaitForScreen("? [y/N] ")) << run->Screen();
    ASSERT_TRUE(run->SendKeys({"y", "Enter"}));
    EXPECT_EQ(run->WaitForExit(), 1) << run->Screen();
    EXPECT_NE(run->Screen().find(Prog() + ": the gateway's " + daemon + " predates device labels; update it"),
              std::string::npos)
        << run->Screen();
  }
}

TEST_F(DevicesProcess, ADaemonRefusalIsPrintedOnce) {
  if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
  Start(R"(,"mode":"refuse","refusal":"not today")");
  auto run = OnTerminal({"devices", "revoke", kPhone});
  ASSERT_TRUE(run->WaitForScreen("? [y/N] ")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"y", "Enter"}));
  EXPECT_EQ(run->WaitForExit(), 1) << run->Screen();
  EXPECT_NE(run->Screen().find(Prog() + ": devices.revoke: not today"), std::string::npos) << run->Screen();
  EXPECT_EQ(run->Screen().find(Prog() + ": " + Prog() + ": "), std::string::npos) << run->Screen();
}

}  // namespace
}  // namespace devices_cmd_test
}  // namespace vantel::verbs::devices

namespace vantel::verbs::devices {
namespace devices_cmd_test {
namespace {

TEST_F(DevicesProcess, AStoppedDaemonIsTheChainsLine) {
  Start();
  ASSERT_FALSE(daemon_->Stop());
  RunOutcome r = Run({"devices", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.err.rfind(Prog() + ": ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find(Prog() + ": " + Prog() + ": "), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(DevicesProcess, AnUnknownBoxIsAReachFailure) {
  Start();
  RunOutcome r = Run({"devices", "list", "--box", "nosuch"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(r.err.rfind(Prog() + " devices list: ", 0), 0u) << r.err;
  EXPECT_EQ(Connections(), 0);
}

TEST_F(DevicesProcess, ARelayedRouteNeedsTheRelayDaemonFirst) {
  Start();
  // No relay program is paired in this HOME: the relay step fails before
  // any daemon is dialled.
  RunOutcome r = Run({"devices", "list", "--quillane"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind(Prog() + ": no quillane gateway binding", 0), 0u) << r.err;
  EXPECT_EQ(Connections(), 0);
}

}  // namespace
}  // namespace devices_cmd_test
}  // namespace vantel::verbs::devices
