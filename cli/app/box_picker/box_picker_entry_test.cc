// Opening the picker and applying its pick, in a private HOME: the entry
// countdown, the user a pick logs in as, the switch of the process's route
// and relay selector, the saved selection, the remote socket of an ssh pick
// and the relay readiness of a relay pick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/app/box_picker/box_picker_fixture_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/discover_socket.h"
#include "cli/internal/routes/route/ssh_route.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::app::box_picker {
namespace box_picker_entry_test {
namespace {

std::string Daemon() { return std::string(build_channel::Names().Daemon); }

// A private HOME with the configuration given, and the process-wide route
// and relay selector put back afterwards.
class InHome : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700)); }
  void TearDown() override {
    route::SelectRoute(nullptr);
    relay_select::Install(nullptr);
  }
  void WriteConfig(std::string_view json) {
    ASSERT_FALSE(base::WriteFile(client_config::DefaultPath(), std::string(json), 0600));
  }
  client_config::Config Saved() {
    client_config::Config c;
    EXPECT_FALSE(client_config::Load(c));
    return c;
  }

  vantel::testing::TempDir home_;
  vantel::testing::ScopedEnv env_{"HOME", home_.path()};
  vantel::testing::ScopedEnv user_{"USER", "dev"};
};

TEST(EntryCountdown, ArmsOnlyForAKnownLastGatewayAndUser) {
  const base::Time now = base::Time::FromUnix(1000);
  struct Case {
    const char* last;
    const char* user;
    bool armed;
  } cases[] = {{"gw1", "alice", true}, {"gw9", "alice", false}, {"gw1", "", false}, {"", "alice", false}};
  for (const Case& c : cases) {
    Countdown cd = EntryCountdown(c.last, c.user, {"gw1", "gw2"}, now);
    EXPECT_EQ(cd.Armed(), c.armed) << c.last << "/" << c.user;
    if (c.armed) {
      EXPECT_EQ(cd.Label(now), "10s");
    }
  }
}

TEST(PickUser, TheFlagThenThePickThenTheRememberedUser) {
  const client_config::Config cfg = ConfigOf(kBoxes);
  EXPECT_EQ(PickUser("flag", "picked", "gw1", cfg), "flag");
  EXPECT_EQ(PickUser("", "picked", "gw1", cfg), "picked");
  EXPECT_EQ(PickUser("", "", "gw1", cfg), "bob");  // the box's last user
  EXPECT_EQ(PickUser("", "", "nowhere", cfg), "");
}

TEST_F(InHome, ARelayPickIsTheLastGatewayAndOtherPicksOnlyRememberTheUser) {
  WriteConfig(kBoxes);
  PersistLastSelection("gw2", "");
  EXPECT_EQ(Saved().LastGateway, "gw2");
  PersistSelectedUser("gw1", "alice");
  EXPECT_EQ(Saved().LastGateway, "gw2");  // untouched
  EXPECT_EQ(Saved().GatewaySelectedUser("gw1"), "alice");
  PersistLastSelection("gw1", "bob");
  EXPECT_EQ(Saved().LastGateway, "gw1");
  EXPECT_EQ(Saved().GatewaySelectedUser("gw1"), "bob");
  PersistSelectedUser("gw1", "");  // nothing to remember
  EXPECT_EQ(Saved().GatewaySelectedUser("gw1"), "bob");
}

TEST_F(InHome, ALocalOrSSHSwitchClearsTheRelaySelectorAndTheFlagWinsTheLogin) {
  WriteConfig(kBoxes);
  const client_config::Config cfg = ConfigOf(kBoxes);
  client_auth::AuthState auth{.user = "old", .signers = {}, .origin = {.SID = "s", .Gateway = "", .GatewayFP = ""}};
  client_auth::AuthState got = SwapRoute("", kSSH, "h1", "/run/d.sock", "bob", "carol", cfg, auth);
  EXPECT_EQ(got.user, "carol");
  EXPECT_EQ(got.origin.SID, "");
  auto ssh = std::dynamic_pointer_cast<route::SSHRoute>(route::SelectedRoute());
  ASSERT_NE(ssh, nullptr);
  EXPECT_EQ(ssh->Name(), "h1");
  EXPECT_EQ(ssh->RemoteSocket(), "/run/d.sock");
  EXPECT_EQ(ssh->user(), "carol");
  EXPECT_EQ(Saved().GatewaySelectedUser("h1"), "");  // h1 has no users to remember bob in
  EXPECT_EQ(Saved().LastGateway, "gw1");

  got = SwapRoute("", kSSH, "h1", "", "", "", cfg, auth);
  ssh = std::dynamic_pointer_cast<route::SSHRoute>(route::SelectedRoute());
  ASSERT_NE(ssh, nullptr);
  EXPECT_EQ(ssh->RemoteSocket(), route::DefaultRemoteSocket());

  got = SwapRoute("", kLocal, "local", "", "alice", "", cfg, auth);
  ASSERT_NE(route::SelectedRoute(), nullptr);
  EXPECT_EQ(route::SelectedRoute()->kind(), route::Kind::kLocal);
  EXPECT_EQ(relay_select::Current(), nullptr);
  EXPECT_EQ(got.user, "alice");
}

TEST_F(InHome, ARelayPickOfAGatewayTheMatrixLacksLeavesNoSelectorAndNoRoute) {
  WriteConfig(kBoxes);
  route::SelectRoute(route::NewLocal("/nowhere"));
  quillane_matrix::ScopedLoadRelayMatrix matrix(
      [](const std::string&) -> base::Result<quillane_matrix::MatrixPtr> { return MatrixOf(kTwoGateways); });
  client_auth::AuthState got = SwapRoute("/run/q.sock", kRelay, "gw9", "", "alice", "", ConfigOf(kBoxes), {});
  EXPECT_EQ(got.user, "alice");
  EXPECT_EQ(relay_select::Current(), nullptr);
  EXPECT_EQ(route::SelectedRoute(), nullptr);
  EXPECT_EQ(Saved().LastGateway, "gw9");
}

// The whole opening in process: q keeps the caller's choice; Enter on the
// local box switches to it; the entry screen's alternate screen is left last.
TEST_F(InHome, ChooseGatewayKeepsOnQuitAndSwitchesOnAPick) {
  WriteConfig(kBoxes);
  struct Case {
    const char* keys;
    bool kept;
    std::string gateway, user;
  } cases[] = {{"q", true, "gw1", "zed"}, {"\r", false, "local", "alice"}, {"\x03", true, "gw1", "zed"}};
  for (const Case& c : cases) {
    base::FakeClock clock;
    base::Chan<std::string> chunks{4};
    std::string pending, drawn;
    key_source::PumpKeySource keys(chunks, &pending, clock);
    chunks.Send(c.keys);
    ChooseArgs a;
    a.gateway = "gw1";
    a.entryScreen = true;
    a.auth.user = "zed";
    a.cfg = ConfigOf(kBoxes);
    a.route.Matrix = MatrixOf(kTwoGateways);
    a.route.LocalPresent = true;
    a.keys = &keys;
    a.out = [&](std::string_view s) { drawn += s; };
    a.clock = &clock;
    a.size = [] { return std::pair<int, int>{100, 30}; };
    a.relayDir = home_.Join("relays");
    // The focus starts on the caller's gateway: zed is none of its users, so
    // the first row with a user (the local box's alice) is focused.
    ChooseResult r = ChooseGateway(std::move(a));
    EXPECT_EQ(r.kept, c.kept) << c.keys;
    EXPECT_EQ(r.gateway, c.gateway) << c.keys;
    EXPECT_EQ(r.auth.user, c.user) << c.keys;
    EXPECT_TRUE(drawn.starts_with("\x1b[?1049h\x1b[?25l")) << c.keys;
    EXPECT_TRUE(drawn.ends_with("\x1b[?25h\x1b[?1049l")) << c.keys;
    EXPECT_NE(drawn.find("Vantel Boxes"), std::string::npos);
  }
  ASSERT_NE(route::SelectedRoute(), nullptr);
  EXPECT_EQ(route::SelectedRoute()->kind(), route::Kind::kLocal);
}

// ---- the remote socket of an ssh pick

struct AskedHost {
  std::vector<std::vector<std::string>> runs;
  std::string answer;
  route::RunSSH Runner() {
    return [this](const std::string&, const std::vector<std::string>& args) {
      runs.push_back(args);
      return route::SSHRun{.output = answer, .error = {}};
    };
  }
};

TEST(SSHSocket, TheStanzaThenTheRecordedThenTheHostsAnswer) {
  PickerFixture f(R"({"gateways": {"h1": {"kind": "ssh"}, "h2": {"kind": "ssh", "discovered_socket": "/d/h2.sock"},
      "h3": {"kind": "ssh", "socket": "/set/h3.sock", "discovered_socket": "/d/h3.sock"}}})", "", false);
  ssh_config::Stanza with_socket;
  with_socket.Alias = "h0";
  with_socket.Socket = "/stanza/h0.sock";
  f.ui.route.SSH = {with_socket};
  AskedHost host{.runs = {}, .answer = "/found/h1.sock\n"};
  f.ui.runSSH = host.Runner();
  EXPECT_EQ(f.ui.ResolveSSHSocket("h0"), "/stanza/h0.sock");
  EXPECT_EQ(f.ui.ResolveSSHSocket("h2"), "/d/h2.sock");
  EXPECT_EQ(f.ui.ResolveSSHSocket("h3"), "/set/h3.sock");
  EXPECT_TRUE(host.runs.empty());
  EXPECT_EQ(f.ui.ResolveSSHSocket("h1"), "/found/h1.sock");
  EXPECT_EQ(host.runs.size(), 1u);
  EXPECT_EQ(f.ui.cfg->DiscoveredSocket("h1"), "/found/h1.sock");
  EXPECT_EQ(f.saves, 1);
  EXPECT_EQ(f.ui.message, "asking h1 for its " + Daemon() + " socket…");
  EXPECT_NE(f.Screen().find("asking h1 for its " + Daemon() + " socket…"), std::string::npos) << f.Screen();
  EXPECT_EQ(f.ui.ResolveSSHSocket("h1"), "/found/h1.sock");  // recorded: not asked again
  EXPECT_EQ(host.runs.size(), 1u);

  // A host without a gateway entry is asked and nothing is stored (the save
  // hook still runs).
  EXPECT_EQ(f.ui.ResolveSSHSocket("h9"), "/found/h1.sock");
  EXPECT_EQ(f.ui.cfg->DiscoveredSocket("h9"), "");
  EXPECT_EQ(f.saves, 2);
}

TEST(SSHSocket, ADaemonWithoutTheVerbGivesTheDefaultAndStoresNothing) {
  PickerFixture f(R"({"gateways": {"h1": {"kind": "ssh"}}})", "", false);
  f.ui.runSSH = [](const std::string&, const std::vector<std::string>&) {
    return route::SSHRun{.output = Daemon() + ": unknown command \"socket\"\n", .error = base::MakeError("exit 2")};
  };
  EXPECT_EQ(f.ui.ResolveSSHSocket("h1"), route::DefaultRemoteSocket());
  EXPECT_EQ(f.ui.cfg->DiscoveredSocket("h1"), "");
}

TEST(SSHSocket, AFailedQuestionGivesTheDefault) {
  PickerFixture f(R"({"gateways": {"h1": {"kind": "ssh"}}})", "", false);
  f.ui.runSSH = [](const std::string&, const std::vector<std::string>&) {
    return route::SSHRun{.output = "Permission denied\n", .error = base::MakeError("exit status 255")};
  };
  EXPECT_EQ(f.ui.ResolveSSHSocket("h1"), route::DefaultRemoteSocket());
  EXPECT_EQ(f.ui.cfg->DiscoveredSocket("h1"), "");
  EXPECT_EQ(f.ui.message, "asking h1 for its " + Daemon() + " socket…") << "nothing was cut off";
  f.ui.runSSH = nullptr;
  EXPECT_EQ(f.ui.ResolveSSHSocket("h1"), route::DefaultRemoteSocket());
}

// The text of the hint box at the top of the screen ("NN|" rows): its rows
// between the borders, trimmed, joined by a space (the hint wraps at spaces).
std::string HintText(const std::string& screen) {
  std::vector<std::string> rows;
  for (const std::string& row : base::strings::Split(screen, "\n")) {
    const std::string line = row.size() > 3 ? row.substr(3) : std::string();
    if (!line.starts_with("│") || !line.ends_with("│") || line.size() < 2 * std::string("│").size()) continue;
    const std::string_view inner = std::string_view(line).substr(3, line.size() - 6);
    rows.push_back(base::strings::TrimSpace(inner));
  }
  return base::strings::Join(rows, " ");
}

// The real runner over an ssh that never answers: killed at the limit, and
// the pick goes on with the default socket, the hint line saying so.
TEST_F(InHome, AHangingRemoteVerbIsCutOffAtTheLimit) {
  const std::string bin = home_.Join("bin");
  ASSERT_FALSE(base::MkdirAll(bin, 0700));
  ASSERT_FALSE(base::WriteFile(bin + "/ssh", "#!/bin/sh\nexec sleep 120\n", 0700));
  vantel::testing::ScopedEnv path("PATH", bin + ":/usr/bin:/bin");
  DiscoveryLimitFn saved = DiscoveryLimit();
  DiscoveryLimit() = [] { return std::chrono::milliseconds(200); };
  PickerFixture f(R"({"gateways": {"h1": {"kind": "ssh"}}})", "", false);
  f.ui.runSSH = BoundedRunSSH;
  EXPECT_EQ(f.ui.ResolveSSHSocket("h1"), route::DefaultRemoteSocket());
  EXPECT_EQ(f.ui.cfg->DiscoveredSocket("h1"), "");
  DiscoveryLimit() = saved;
  const std::string notice = "asking h1 for its " + Daemon() + " socket was cut off after 200ms — using the default " +
                             route::DefaultRemoteSocket();
  EXPECT_EQ(f.ui.message, notice);
  EXPECT_EQ(HintText(f.Screen()), notice) << f.Screen();
}

// ---- relay readiness

TEST(QuillaneTexts, TheNoticeAndThePickHint) {
  EXPECT_EQ(QuillaneNotice({}), "");
  EXPECT_EQ(QuillaneNotice(base::MakeError("routes unavailable")),
            "quillane unavailable: routes unavailable — ssh and local boxes still work");
  EXPECT_EQ(QuillanePickHint(base::MakeError("dial: no socket")),
            "quillane: dial: no socket — pair this device with `quillane bootstrap <blob> <pin>`");
  EXPECT_EQ(QuillanePickHint(base::MakeError("not paired — run `quillane bootstrap <blob> <pin>`")),
            "quillane: not paired — run `quillane bootstrap <blob> <pin>`");
}

TEST(QuillaneReadiness, AFailedCheckRefusesTheRelayPickAndTheNextPickChecksAgain) {
  PickerFixture f;
  int checks = 0;
  base::Error answer = base::MakeError("no binding");
  f.ui.ensureQuillane = [&] {
    ++checks;
    return answer;
  };
  f.FocusOn("gw-one");
  key_parse::ArrowReader reader;
  EXPECT_FALSE(f.ui.BoxLoopKey(reader, 'b'));
  EXPECT_FALSE(f.ui.chosen);
  EXPECT_EQ(f.ui.pickVia, kUnset);
  EXPECT_EQ(f.ui.message, "quillane: no binding — pair this device with `quillane bootstrap <blob> <pin>`");
  answer = {};
  EXPECT_TRUE(f.ui.BoxLoopKey(reader, 'b'));
  EXPECT_EQ(checks, 2);
  // Other picks ask nothing.
  PickerFixture g;
  g.ui.ensureQuillane = [&] {
    ++checks;
    return base::MakeError("unused");
  };
  g.FocusOn("vm");
  EXPECT_TRUE(g.ui.BoxLoopKey(reader, '\r'));
  EXPECT_EQ(checks, 2);
}

TEST(QuillaneReadiness, EnsureRunsOncePerRun) {
  QuillaneEnsurePending().store(0);
  EXPECT_FALSE(EnsureQuillaneForPick("/nowhere/q.sock", {}));  // nothing pending: nothing asked
  QuillaneEnsurePending().store(1);
  client_config::Config cfg;
  cfg.Autostart = false;
  EXPECT_TRUE(EnsureQuillaneForPick("/nowhere/q.sock", cfg));
  EXPECT_EQ(QuillaneEnsurePending().load(), 1);  // the next pick tries again
  QuillaneEnsurePending().store(0);
}

// The background load merged on an idle tick: the rows take its gateways,
// and a countdown arms only while no key was pressed.
TEST(QuillaneMerge, ALateMatrixArmsTheCountdownOnlyBeforeAKey) {
  for (bool keyed : {false, true}) {
    PickerFixture f(kBoxes, "");
    f.ui.keyed = keyed;
    f.ui.focus = {0, 1};
    EXPECT_EQ(f.ui.cfg->BoxFor("gw1")->Name, "");  // not named before the matrix
    LateCountdownFn late = [&](const quillane_matrix::Matrix& m) -> std::optional<Countdown> {
      return EntryCountdown("gw1", "alice", m.Gateways(), f.clock.Now());
    };
    MergeFn merge = QuillaneMerger(late);
    EXPECT_FALSE(merge(f.ui));  // nothing loaded yet
    quillane_matrix::ScopedLoadRelayMatrix matrix(
        [](const std::string&) -> base::Result<quillane_matrix::MatrixPtr> { return MatrixOf(kTwoGateways); });
    quillane_matrix::StartQuillaneLoad("quillane-cli");
    ASSERT_TRUE(vantel::testing::Eventually([&] { return merge(f.ui); }));
    EXPECT_GE(f.RowOf("gw-one"), 0);
    EXPECT_EQ(f.ui.Cd().Armed(), !keyed) << keyed;
    if (!keyed) {
      // The last gateway's box and its last user.
      EXPECT_EQ(f.ui.focus, (box_tree::Focus{f.RowOf("gw-one") + 1, 1}));
    }
    EXPECT_FALSE(merge(f.ui));  // handed out once
  }
  PickerFixture failed(kBoxes, "");
  quillane_matrix::ScopedLoadRelayMatrix none(
      [](const std::string&) -> base::Result<quillane_matrix::MatrixPtr> { return base::MakeError("exit 1"); });
  quillane_matrix::StartQuillaneLoad("quillane-cli");
  MergeFn merge = QuillaneMerger(nullptr);
  ASSERT_TRUE(vantel::testing::Eventually([&] { return merge(failed.ui); }));
  EXPECT_EQ(failed.ui.message, "quillane unavailable: exit 1 — ssh and local boxes still work");
}

}  // namespace
}  // namespace box_picker_entry_test
}  // namespace vantel::app::box_picker
