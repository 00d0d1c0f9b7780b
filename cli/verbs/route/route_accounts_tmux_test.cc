// The route verb across accounts of this machine, in the whole program: as
// root the test makes alice and bob (sharing the group vtg) and carol (a
// group of her own), each name followed by the test process's id, so that
// two test runs on one machine, sharing the spool, never meet. Each runs her
// own relay daemon stand-in and is attached on a tmux pane, through runuser,
// to session s1 of box "build" (gateway gw1, relays r1 wss://r1.test and r2
// wss://r2.test) over r1. The box's daemon stand-in is shared, its socket
// open to every account. The spool is the real one under /var/tmp.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/verbs/route/route_cmd.h"
#include "standin/harness.h"
#include "standin/quillane_harness.h"

namespace vantel::verbs::route {
namespace route_accounts_tmux_test {
namespace {

using vantel::testing::Eventually;

constexpr const char* kRoutes = R"({"schema": 2,
  "gateways": [{"id": "gw1", "name": "build", "relays": {"system": "r1", "edges": ["r2"]}}],
  "relays": [{"id": "r1", "kind": "system", "origin": "wss://r1.test"},
             {"id": "r2", "kind": "edge", "origin": "wss://r2.test"}],
  "defaults": {"gateway": "gw1"}})";
constexpr const char* kSpool = "/var/tmp/vantel-transport";
// An account's or the group's name for this test process.
std::string Named(const std::string& base) { return base + std::to_string(::getpid()); }
const std::vector<std::string>& Accounts() {
  static const std::vector<std::string> names = {Named("alice"), Named("bob"), Named("carol")};
  return names;
}

bool Sh(const std::vector<std::string>& argv) {
  base::ProcessSpec p;
  p.argv = argv;
  return base::Run(p, std::chrono::steady_clock::now() + std::chrono::seconds(60)).status.success();
}

bool Exists(const std::string& account) { return ::getpwnam(account.c_str()) != nullptr; }

struct Account {
  std::string name;
  std::string home;
  std::string key;
  std::string scenario;  // the relay stand-in's, for the tool the program runs
  std::unique_ptr<standin::QuillaneStandin> relay;
  std::unique_ptr<verb_kit::testing::TmuxRun> run;
  std::string painted;
};

class RouteAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "makes accounts: needs root";
    for (const char* tool : {"tmux", "useradd", "runuser", "setpriv"}) {
      if (!base::LookPath(tool).ok()) {
        GTEST_SKIP() << "no " << tool;
      }
    }
    if (::getgrnam(Named("vtg").c_str()) == nullptr) {
      ASSERT_TRUE(Sh({"groupadd", Named("vtg")}));
      made_group_ = true;
    }
    for (const std::string& name : Accounts()) {
      if (Exists(name)) continue;
      const bool shared = name != Named("carol");
      ASSERT_TRUE(shared ? Sh({"useradd", "-M", "-N", "-g", Named("vtg"), "-s", "/bin/sh", name})
                         : Sh({"useradd", "-M", "-U", "-s", "/bin/sh", name}));
      made_.push_back(name);
    }
    ASSERT_FALSE(base::Chmod(dir_.path(), 0755));
    // The accounts run copies of the program and of the relay stand-in that
    // anyone may read: the checkout may lie in a folder only we can enter.
    program_ = dir_.Join("bin/" + std::string(build_channel::Names().Client));
    quillane_bin_ = dir_.Join("lib/quillane/bin");
    ASSERT_FALSE(base::MkdirAll(dir_.Join("bin"), 0755));
    ASSERT_FALSE(base::MkdirAll(dir_.Join("lib"), 0755));
    ASSERT_TRUE(Sh({"cp", verb_kit::testing::ProgramBinary(), program_}));
    ASSERT_TRUE(Sh({"cp", "-R", standin::QuillaneBinDir() + "/..", dir_.Join("lib/quillane")}));
    ASSERT_TRUE(Sh({"chmod", "-R", "a+rX", dir_.Join("bin"), dir_.Join("lib")}));
    for (const std::string& name : Accounts()) ClearSpool(name);

    // The box's daemon: every account's key, its socket open to all.
    std::string enrolled;
    for (const std::string& name : Accounts()) {
      Account a{.name = name, .home = dir_.Join("home-" + name)};
      ASSERT_FALSE(base::MkdirAll(a.home + "/.vantel", 0700));
      a.key = client_auth::testkeys::Keygen(a.home, "id", "ed25519");
      enrolled += base::Sprintf(R"(%s"%s":{"enrolled":[%s]})", enrolled.empty() ? "" : ",", name,
                                base::Quote(client_auth::testkeys::PubLine(a.key)));
      accounts_.push_back(std::move(a));
    }
    auto daemon = standin::DaemonStandin::Start(
        {.scenario_json =
             R"({"auth":"required","daemon_version":"v0.5.0","login":{"instance_id":"box-1","users":{)" + enrolled +
             R"(}},"control":{"session.*":{"reply":{"sessions":[{"sid":"s1","name":"shell","cols":100,"rows":30,
               "state":"running","alive":true}]}}},"pty":{"program":["/bin/sh","-i"],"env":{"PS1":"$ "}}})",
         .socket_dir = dir_.Join("shared"),
         .socket_mode = 0666});
    ASSERT_TRUE(daemon.ok()) << daemon.error().Text();
    daemon_ = std::move(*daemon);

    for (Account& a : accounts_) {
      const std::string routes = a.home + "/routes.json";
      a.scenario = a.home + "/quillane-scenario.json";
      ASSERT_FALSE(base::WriteFile(routes, kRoutes, 0644));
      ASSERT_FALSE(base::WriteFile(
          a.scenario,
          base::Sprintf(R"({"ravudid_sockets": {"gw1": %s}, "routes": {"fixture": %s}})",
                        base::Quote(daemon_->socket_path()), base::Quote(routes)),
          0644));
      // Commanded, the relay daemon's carrier watch reports nothing unless
      // told: the attaches stay up instead of hearing "carrier_dead" at once.
      auto relay = standin::QuillaneStandin::Start(
          {.scenario_json = testing::ReadFileOrEmpty(a.scenario), .as_account = a.name, .commands = true});
      ASSERT_TRUE(relay.ok()) << relay.error().Text();
      a.relay = std::move(*relay);
      ASSERT_FALSE(base::WriteFile(
          a.home + "/.vantel/" + std::string(build_channel::Names().ClientConfigFile),
          base::Sprintf(R"({"quillane_bin": "quillane-cli", "socket": %s, "last_gateway": "gw1",
            "boxes": {"b1": {"id": "b1", "name": "build", "gateway_fp": "gw1", "instance_ids": ["box-1"],
                             "users": [{"name": %s, "paired": true}], "last_user": %s}}})",
                        base::Quote(a.relay->socket_path()), base::Quote(a.name), base::Quote(a.name)),
          0600));
      ASSERT_TRUE(Sh({"chown", "-R", a.name + ":", a.home}));
    }
  }

  void TearDown() override {
    accounts_.clear();  // panes and relay daemons first
    daemon_.reset();
    for (const std::string& name : Accounts()) ClearSpool(name);
    for (const std::string& name : made_) (void)Sh({"userdel", name});
    if (made_group_) (void)Sh({"groupdel", Named("vtg")});
  }

  static void ClearSpool(const std::string& account) { (void)base::RemoveAll(std::string(kSpool) + "/" + account); }

  std::vector<std::string> Env(const Account& a) const {
    const char* path = std::getenv("PATH");
    return {"HOME=" + a.home,
            "USER=" + a.name,
            "SHELL=/bin/sh",
            "PYTHONDONTWRITEBYTECODE=1",
            "QUILLANE_STANDIN_SCENARIO=" + a.scenario,
            "VANTEL_STATE_DIR=" + a.home + "/state",
            std::string(kAnswerWaitEnv) + "=30000",
            "PATH=" + quillane_bin_ + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
  }

  // `vantel -i key build -s s1` as the account, until its shell's prompt.
  void Attach(Account& a) {
    std::vector<std::string> args = {"-u", a.name, "--", "env"};
    for (const std::string& e : Env(a)) args.push_back(e);
    args.insert(args.end(), {program_, "-i", a.key, "build", "-s", "s1"});
    a.run = std::make_unique<verb_kit::testing::TmuxRun>(
        a.home, args, std::vector<std::string>{}, verb_kit::testing::TmuxOptions{.cols = 100, .rows = 30, .program = "runuser"});
    ASSERT_TRUE(a.run->started());
    a.painted = dir_.Join("painted-" + a.name);
    ASSERT_TRUE(a.run->PipeOutput(a.painted));
    ASSERT_TRUE(Eventually([&] { return a.run->Screen().find("$ ") != std::string::npos; }))
        << a.name << "\n" << a.run->Screen();
  }

  struct Ran {
    int code = -1;
    std::string out;
    std::string err;
  };
  Ran Verb(const Account& a, const std::vector<std::string>& words) {
    base::ProcessSpec p;
    p.argv = {"runuser", "-u", a.name, "--", "env"};
    for (const std::string& e : Env(a)) p.argv.push_back(e);
    p.argv.push_back(program_);
    p.argv.push_back("route");
    p.argv.insert(p.argv.end(), words.begin(), words.end());
    p.dir = a.home;
    base::RunResult r = base::Run(p, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
    return {r.status.exited() ? r.status.code : -1, r.out, r.err};
  }

  // The live client records of the account, read as root.
  std::vector<std::string> ClientFiles(const std::string& account) const {
    std::vector<std::string> out;
    auto names = base::Readdir(std::string(kSpool) + "/" + account);
    if (!names.ok()) return out;
    for (const std::string& n : *names) {
      if (n.rfind("cli-", 0) == 0) out.push_back(std::string(kSpool) + "/" + account + "/" + n);
    }
    return out;
  }
  bool Painted(const Account& a, const std::string& text) const {
    return testing::ReadFileOrEmpty(a.painted).find(text) != std::string::npos;
  }
  Account& Of(const std::string& name) {
    for (Account& a : accounts_) {
      if (a.name == name) return a;
    }
    return accounts_.front();
  }

  testing::TempDir dir_;
  std::string program_;       // the program, where every account reaches it
  std::string quillane_bin_;  // the relay stand-in's commands, likewise
  std::vector<std::string> made_;
  bool made_group_ = false;
  std::unique_ptr<standin::DaemonStandin> daemon_;
  std::vector<Account> accounts_;
};

TEST_F(RouteAccounts, PeersFollowARouteRequestAndOthersDoNot) {
  for (Account& a : accounts_) Attach(a);
  Account& alice = Of(Named("alice"));
  Account& carol = Of(Named("carol"));
  const std::string& a = alice.name;
  const std::string b = Named("bob");
  const std::string& c = carol.name;
  // Every attach beats once its box is found.
  for (const std::string& name : Accounts()) {
    ASSERT_TRUE(Eventually([&] { return ClientFiles(name).size() == 1; })) << name;
  }

  Ran list;
  ASSERT_TRUE(Eventually([&] {
    list = Verb(alice, {"list"});
    return list.out.find(b + " s1") != std::string::npos;
  })) << list.out << list.err;
  EXPECT_EQ(list.code, 0);
  EXPECT_NE(list.out.find(a + " s1 relay r1 · last: no request yet\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(b + " s1 relay r1 · last: no request yet\n"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find(c), std::string::npos) << list.out;

  // alice writes in the session bob views; her request reaches her own
  // attach too.
  Ran sent = Verb(alice, {"relay", "r2"});
  EXPECT_EQ(sent.code, 0) << sent.out << sent.err;
  EXPECT_NE(sent.out.find(a + " s1: switched to relay r2\n"), std::string::npos) << sent.out;
  EXPECT_NE(sent.out.find(b + " s1: switched to relay r2\n"), std::string::npos) << sent.out;
  EXPECT_EQ(sent.out.find(c), std::string::npos) << sent.out;
  // The notice waits for the composer, which a viewer has not: bob's
  // Ctrl+] would ask for write instead.
  ASSERT_TRUE(alice.run->SendKeys({"C-]"}));
  EXPECT_TRUE(Eventually([&] {
    return Painted(alice, "transport: " + a + " asked — transport: relay wss://r2.test — switching…");
  })) << alice.run->Screen();
  // carol's record still names r1 and no request.
  EXPECT_NE(testing::ReadFileOrEmpty(ClientFiles(c).front()).find(R"("route":"relay r1")"), std::string::npos);
  EXPECT_EQ(testing::ReadFileOrEmpty(ClientFiles(c).front()).find("last_req"), std::string::npos);
  EXPECT_FALSE(Painted(carol, "asked"));

  // The record changed with the switch: rewritten with the outcome.
  EXPECT_TRUE(Eventually([&] {
    return testing::ReadFileOrEmpty(ClientFiles(b).front()).find(R"("last_outcome":"switched")") !=
           std::string::npos;
  }));

  Ran mine = Verb(alice, {"relay", "r1", "--this"});
  EXPECT_EQ(mine.code, 0) << mine.out << mine.err;
  EXPECT_EQ(mine.out, a + " s1: switched to relay r1\n");

  // The record goes when the attach ends.
  // carol views: Ctrl+] brings the take-over prompt, where q quits.
  ASSERT_TRUE(carol.run->SendKeys({"C-]"}));
  ASSERT_TRUE(carol.run->WaitForScreen("q quit")) << carol.run->Screen();
  ASSERT_TRUE(carol.run->SendKeys({"q"}));
  EXPECT_EQ(carol.run->WaitForExit(), 0) << carol.run->Screen();
  EXPECT_TRUE(Eventually([&] { return ClientFiles(c).empty(); }));
}

}  // namespace
}  // namespace route_accounts_tmux_test
}  // namespace vantel::verbs::route
