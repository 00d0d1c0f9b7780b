#include "cli/verbs/ctl/ctl_view.h"
#include "cli/verbs/ctl/ctl_view_testutil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/trell/trell_view/trell_view.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"

namespace vantel::verbs::ctl {
namespace ctl_view_test {
namespace {

using verb_kit::testing::InChannel;
using verb_kit::testing::RunOutcome;

constexpr const char* kLab = testing::kLabBox;
constexpr const char* kMac = testing::kMacBox;

// The program run with a private HOME holding the boxes, the trell
// stand-in first on PATH and its calls logged.
class CtlView : public ::testing::Test {
 protected:
  void SetUp() override { WriteBoxes(std::string(kLab) + "," + kMac); }
  void TearDown() override { rig_.StopServers(); }

  void WriteBoxes(const std::string& boxes) { ASSERT_FALSE(rig_.WriteBoxes(boxes)); }

  RunOutcome Run(std::vector<std::string> words, std::vector<std::string> env = {}) {
    base::RunResult r =
        base::Run(rig_.Launch(words, env), std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
    return {r.error ? -1 : r.status.code, r.out, r.err};
  }

  std::string Views(const std::string& name = "") const { return rig_.Views(name); }
  std::vector<pid_t> Servers() const { return rig_.Servers(); }
  std::string Answer(const std::string& link, bool started, const std::string& extra = "") const {
    return R"({"box_id":"1a2b3c4d","own":false,"server":"unix://)" + Views(link) + R"(","socket":")" + Views(link) +
           R"(","server_socket":")" + Views("1a2b3c4d.sock") + R"(","started":)" + (started ? "true" : "false") +
           extra + "}\n";
  }
  static std::string Fail(const std::string& text) { return InChannel("✗ vantel ctl view: ") + text + "\n"; }

  testing::ViewHome rig_;
  vantel::testing::TempDir& home_ = rig_.home;
  const std::string& log_ = rig_.log;
};

TEST_F(CtlView, StartsTheViewOnceAndPrintsItsEndpoint) {
  RunOutcome r = Run({"--if-running", "--box", "lab"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, InChannel("! vantel ctl view: ") + "1a2b3c4d has no running view\n");

  r = Run({"--box", "lab", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, Answer("9c2e5f01a7b3c4d5-lab.sock", true));
  EXPECT_EQ(r.err, "");
  const std::string log = vantel::testing::ReadFileOrEmpty(log_);
  EXPECT_NE(log.find(R"("argv": ["server", "run", "--listen", "unix://)" + Views("1a2b3c4d.sock") +
                     R"(", "--state-dir", ")" + Views("1a2b3c4d") + R"(", "--json"])"),
            std::string::npos)
      << log;
  ASSERT_EQ(Servers().size(), 1u);
  const pid_t server = Servers().front();
  EXPECT_EQ(::kill(server, 0), 0) << "the server outlives the program";
  std::string stat = vantel::testing::ReadFileOrEmpty("/proc/" + std::to_string(server) + "/stat");
  std::vector<std::string> fields = base::strings::Fields(stat.substr(stat.rfind(')') + 1));
  ASSERT_GE(fields.size(), 2u);
  EXPECT_NE(std::stoi(fields[1]), ::getpid());
  EXPECT_NE(::getsid(server), ::getsid(0));
  base::Result<base::FileInfo> logfile = base::Stat(Views("1a2b3c4d.log"));
  ASSERT_TRUE(logfile.ok() && logfile->exists);
  EXPECT_EQ(logfile->mode, 0600u);

  r = Run({"--box", "lab", "--json"});
  EXPECT_EQ(r.out, Answer("9c2e5f01a7b3c4d5-lab.sock", false));
  r = Run({"--box", "1a2b3c4d", "--if-running"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "unix://" + Views("9c2e5f01a7b3c4d5-lab.sock") + "\n");
  EXPECT_EQ(Servers().size(), 1u) << "no second server";

  // This machine's box uses the default server: nothing runs for it.
  const long calls = base::strings::Count(vantel::testing::ReadFileOrEmpty(log_), "\n");
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"--box", "0000000a"}, {"--box", "mac", "--if-running"}, {"--server", "default"}}) {
    r = Run(words);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "default\n") << words[1];
  }
  r = Run({"--server", "default", "--json"});
  EXPECT_EQ(r.out, R"({"box_id":"","own":true,"server":"","socket":"","started":false})"
                   "\n");
  EXPECT_EQ(base::strings::Count(vantel::testing::ReadFileOrEmpty(log_), "\n"), calls);
}

TEST_F(CtlView, Refusals) {
  RunOutcome r = Run({"--box", "nosuch"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Fail("no box nosuch"));

  r = Run({"--box", "lab"}, {"VANTEL_TRELL=off"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, Fail("trell: VANTEL_TRELL=off"));

  r = Run({"--server", "unix:///nowhere.sock"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, Fail("no box has the view unix:///nowhere.sock"));

  ASSERT_FALSE(base::MkdirAll(Views(), 0700));
  ASSERT_FALSE(base::Chmod(Views(), 0750));
  r = Run({"--box", "lab"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Fail("its socket folder is not a private folder of this user: " + Views()));
  r = Run({"--box", "lab", "--if-running"});
  EXPECT_EQ(r.code, 1) << "the check holds for --if-running too";
  EXPECT_TRUE(Servers().empty());

  WriteBoxes(std::string(kLab) + R"(,"2b3c4d5e":{"id":"2b3c4d5e","name":"lab"})");
  r = Run({"--box", "lab"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, Fail("2 boxes are named lab; give its box id"));

  struct Usage {
    std::vector<std::string> words;
    std::string first_line;
  } usages[] = {
      {{"--box", "lab", "--server", "x"}, "vantel: ctl view: give one of --box or --server"},
      {{}, "vantel: ctl view: give one of --box or --server"},
      {{"--box", "lab", "extra"}, "vantel: ctl view: takes no arguments"},
      {{"--box", "lab", "--rename", "--if-running"}, "vantel: ctl view: --rename starts the view; give no --if-running"},
  };
  for (const Usage& u : usages) {
    r = Run(u.words);
    EXPECT_EQ(r.code, 2) << u.first_line;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), InChannel(u.first_line));
  }
  base::ProcessSpec launch;
  launch.argv = {verb_kit::testing::ProgramBinary(), "ctl", "--block", "b1", "view", "--box", "lab"};
  launch.env = {"HOME=" + home_.path()};
  base::RunResult br = base::Run(launch, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
  EXPECT_EQ(br.status.code, 2);
  EXPECT_EQ(br.err.substr(0, br.err.find('\n')), InChannel("vantel: ctl view: needs no attach; give no --block or <addr>"));
}

TEST_F(CtlView, TheLinkFollowsARenameOfTheBox) {
  ASSERT_EQ(Run({"--box", "lab"}).code, 0);
  ASSERT_EQ(Servers().size(), 1u);
  const pid_t server = Servers().front();
  WriteBoxes(std::string(kLab).replace(std::string(kLab).find("\"lab\""), 5, "\"lab2\"") + "," + kMac);

  const std::string old_link = Views("9c2e5f01a7b3c4d5-lab.sock");
  const std::string pending = R"(,"rename_pending":")" + old_link + "\"";
  RunOutcome r = Run({"--box", "lab2", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, Answer("9c2e5f01a7b3c4d5-lab.sock", false, pending));
  // An endpoint of the older link names the box's current view, which
  // reports the older link.
  r = Run({"--server", "unix://" + old_link, "--json"});
  EXPECT_EQ(r.out, Answer("9c2e5f01a7b3c4d5-lab.sock", false, pending));

  // The current name and its id-suffixed form are both taken by files.
  ASSERT_FALSE(base::WriteFile(Views("9c2e5f01a7b3c4d5-lab2.sock"), "", 0600));
  ASSERT_FALSE(base::WriteFile(Views("9c2e5f01a7b3c4d5-lab2-1a2b3c4d.sock"), "", 0600));
  r = Run({"--box", "lab2", "--rename", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, Answer("9c2e5f01a7b3c4d5-lab.sock", false,
                          pending + R"(,"rename_blocked":"the view name is taken: )" +
                              Views("9c2e5f01a7b3c4d5-lab2-1a2b3c4d.sock") + " is not a link\""));
  EXPECT_TRUE(base::Lstat(old_link)->is_symlink) << "the older link is kept";

  // With the suffixed name free, the link moves there.
  ASSERT_FALSE(base::Remove(Views("9c2e5f01a7b3c4d5-lab2-1a2b3c4d.sock")));
  r = Run({"--box", "lab2", "--rename", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, Answer("9c2e5f01a7b3c4d5-lab2-1a2b3c4d.sock", false, R"(,"renamed_from":")" + old_link + "\""));
  EXPECT_FALSE(base::Lstat(old_link)->exists);
  EXPECT_EQ(base::Readlink(Views("9c2e5f01a7b3c4d5-lab2-1a2b3c4d.sock")).value_or(""), Views("1a2b3c4d.sock"));
  EXPECT_EQ(Servers(), std::vector<pid_t>{server}) << "no restart";
  EXPECT_EQ(::kill(server, 0), 0);
}

TEST_F(CtlView, PlainRenameMakesTheCurrentLink) {
  ASSERT_EQ(Run({"--box", "lab"}).code, 0);
  WriteBoxes(std::string(kLab).replace(std::string(kLab).find("\"lab\""), 5, "\"lab2\"") + "," + kMac);
  RunOutcome r = Run({"--box", "lab2", "--rename", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, Answer("9c2e5f01a7b3c4d5-lab2.sock", false,
                          R"(,"renamed_from":")" + Views("9c2e5f01a7b3c4d5-lab.sock") + "\""));
  r = Run({"--box", "lab2"});
  EXPECT_EQ(r.out, "unix://" + Views("9c2e5f01a7b3c4d5-lab2.sock") + "\n");
}

// The mapping of --box, --own-view and --server, without a process.
class CtlViewOfTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cfg_.UnmarshalJSON(std::string("{\"boxes\":{") + kLab + "," + kMac +
                                    R"(,"2b3c4d5e":{"id":"2b3c4d5e","name":"own-id","gateway_fp":"aabbccdd"}}})"));
    deps_.root = tmp_.path();
    deps_.own_box_id = "2b3c4d5e";
    ASSERT_FALSE(base::MkdirAll(trell_view::ViewsDir(tmp_.path()), 0700));
  }
  std::string views(const std::string& name) const { return tmp_.Join("trell-views/" + name); }
  trell_view::BoxView of(CtlViewArgs args) {
    base::Result<trell_view::BoxView> v = CtlViewOf(args, cfg_, deps_);
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().Text());
    return v.value_or(trell_view::BoxView{});
  }

  vantel::testing::TempDir tmp_;
  client_config::Config cfg_;
  trell_view::ViewDeps deps_;
};

TEST_F(CtlViewOfTable, OwnBoxesAndOwnViews) {
  EXPECT_EQ(of({.box = "mac"}), (trell_view::BoxView{.box_id = "0000000a", .own = true}));
  EXPECT_EQ(of({.box = "own-id"}), (trell_view::BoxView{.box_id = "2b3c4d5e", .own = true}));
  // --own-view: the local box gets a view named from the local box
  // fingerprint; the box of the own id keeps its own gateway.
  trell_view::BoxView mac = of({.box = "mac", .own_view = true});
  EXPECT_EQ(mac.sock, views("77aa88bb99cc00dd-mac.sock"));
  EXPECT_EQ(mac.server_sock, views("0000000a.sock"));
  EXPECT_EQ(of({.box = "2b3c4d5e", .own_view = true}).sock, views("aabbccdd-own-id.sock"));
  EXPECT_EQ(of({.box = "lab", .own_view = true}).sock, views("9c2e5f01a7b3c4d5-lab.sock")) << "not an own box";
}

TEST_F(CtlViewOfTable, ServerEndpoints) {
  const trell_view::BoxView lab = of({.box = "lab"});
  EXPECT_TRUE(of({.server = "default"}).own);
  EXPECT_EQ(of({.server = "unix://" + lab.server_sock}), lab) << "the current view, whatever the endpoint named";
  EXPECT_EQ(of({.server = lab.sock}), lab);
  ASSERT_FALSE(base::Symlink(lab.server_sock, views("older.sock")));
  EXPECT_EQ(of({.server = "unix://" + views("older.sock")}), lab);

  base::Result<trell_view::BoxView> none = CtlViewOf({.server = "unix://" + views("x.sock")}, cfg_, deps_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "no box has the view unix://" + views("x.sock"));

  // The own box's view is found only with --own-view.
  const trell_view::BoxView mac = of({.box = "mac", .own_view = true});
  EXPECT_FALSE(CtlViewOf({.server = mac.server}, cfg_, deps_).ok());
  EXPECT_EQ(of({.server = mac.server, .own_view = true}), mac);
  EXPECT_EQ(of({.server = "unix://" + mac.server_sock, .own_view = true}), mac.At(mac.server_sock));
  EXPECT_TRUE(of({.server = "default", .own_view = true}).own);
}

TEST_F(CtlViewOfTable, BoxesByIDOrName) {
  ASSERT_FALSE(cfg_.UnmarshalJSON(std::string("{\"boxes\":{") + kLab +
                                  R"(,"2b3c4d5e":{"id":"2b3c4d5e","name":"1a2b3c4d"},)"
                                  R"("3c4d5e6f":{"id":"3c4d5e6f","name":"1a2b3c4d"}}})"));
  base::Result<const client_config::BoxPref*> by_id = CtlViewBox("1a2b3c4d", cfg_);
  ASSERT_TRUE(by_id.ok()) << "an id wins over names";
  EXPECT_EQ((*by_id)->Name, "lab");
  EXPECT_EQ(CtlViewBox("lab", cfg_).value_or(nullptr), *by_id);
  base::Result<const client_config::BoxPref*> none = CtlViewBox("nosuch", cfg_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "no box nosuch");
}

}  // namespace
}  // namespace ctl_view_test
}  // namespace vantel::verbs::ctl
