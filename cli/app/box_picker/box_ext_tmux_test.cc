// The extensions view in the whole program on a real terminal (a private
// tmux server, 100 × 30, the text glyphs): this machine's daemon stand-in on
// the local socket advertises demo and other; the box devbox (this machine,
// users alice and bob) is the only one; demo is installed for the account
// with the mark target.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/app/box_picker/box_picker.h"
#include "cli/app/box_picker/box_picker_tmux_test.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "standin/extpkg_harness.h"
#include "standin/harness.h"

namespace vantel::app::box_picker {
namespace box_ext_tmux_test {
namespace {

using verb_kit::testing::TmuxOptions;
using verb_kit::testing::TmuxRun;
using vantel::testing::Eventually;

// Runs the whole program in a tmux terminal and checks both what it draws and what it saves. SetUp
// fills a temporary home with a key, a daemon on the local socket, an installed extension and a
// configuration; Start launches the program on that home and OpenView brings it to the extensions
// view. The tests then send keys and look from outside the process, so they wait for a screen text
// or a file state before they compare anything that follows from a key.
class BoxExtTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once and the test body is not run, so nothing below is prepared
    // without tmux.
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    key_ = client_auth::testkeys::Keygen(home_.path(), "id", "ed25519");
    // The advert hello logs in as box.extensions does, with the program's own key.
    ASSERT_FALSE(base::WriteFile(home_.Join(".vantel") + "/id_ed25519", vantel::testing::ReadFileOrEmpty(key_), 0600));
    // The enrolled line must be the public half of key_, the same key that is copied above and
    // passed with -i in Start. The two names in the result are what the tests later see as " 2" on
    // the box's row and "2 installed" in the view.
    daemon_ = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"instance_id":"box-1","users":{"alice":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) +
        R"("]}},"result":{"extensions":[{"name":"demo","version":"1.0.0"},{"name":"other","version":"2.0.0"}]}}})");
    ASSERT_TRUE(daemon_);
    {
      // The socket path is asked for while HOME is the temporary directory, because the program is
      // started with that same home and has to arrive at the same path.
      vantel::testing::ScopedEnv home("HOME", home_.path());
      std::string sock;
      ASSERT_TRUE(local_transport::userSocket(sock));
      // Cutting at the last slash leaves the parent directory, which has to exist before the link
      // can be made in it.
      ASSERT_FALSE(base::MkdirAll(sock.substr(0, sock.rfind('/')), 0700));
      ASSERT_FALSE(base::Symlink(daemon_->socket_path(), sock));
    }
    // demo with one mark of its own.
    const std::string pkg = home_.Join("pkg-demo");
    std::filesystem::copy(standin::FixtureDir("demo"), pkg, std::filesystem::copy_options::recursive);
    std::string manifest = vantel::testing::ReadFileOrEmpty(pkg + "/extension.json");
    // The search needs this exact spelling and spacing. The assert stops a changed fixture here,
    // since insert at npos would throw. The inserted text ends in a comma, so the manifest stays
    // valid JSON with "commands" following it. Only the copy is edited.
    const auto at = manifest.find("\"commands\": [");
    ASSERT_NE(at, std::string::npos);
    manifest.insert(at, R"("marks": [{"id": "target", "label": "Demo target"}],
  )");
    ASSERT_FALSE(base::WriteFile(pkg + "/extension.json", manifest));
    // The installation comes after the edit, so that the installed manifest already declares the
    // mark.
    base::Error installed =
        standin::InstallFixtureFrom(home_.path(), pkg, "demo", std::string(build_channel::Text()));
    ASSERT_FALSE(installed) << installed.Text();
    // No marks are saved at the start. alice is the last user, so a new mark without a user of its
    // own shows her; bob is second in the list, one step down in the user pick.
    ASSERT_FALSE(base::WriteFile(ConfigFile(), R"({"gateways": {"local": {"kind": "local"}},
      "boxes": {"0000000a": {"id": "0000000a", "name": "devbox", "name_from": "host", "local": true,
        "users": [{"name": "alice", "paired": true}, {"name": "bob", "paired": true}], "last_user": "alice"}}})",
                                 0600));
  }

  std::string ConfigFile() const {
    return home_.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile);
  }
  // The file is read again on each call, which lets Eventually poll it. A parse that fails in any
  // one of those calls fails the test.
  base::json::Value SavedBox() const {
    base::json::Value v;
    EXPECT_TRUE(base::json::Unmarshal(vantel::testing::ReadFileOrEmpty(ConfigFile()), v).ok());
    return v["boxes"]["0000000a"];
  }

  std::unique_ptr<TmuxRun> Start(const std::vector<std::string>& more = {}) {
    // A sign-in under the sanitizers on a loaded machine can take longer
    // than the picker's own bound for a box's advert, which would leave the
    // box's extensions unknown ("?") for the case.
    std::vector<std::string> env = {"VANTEL_ICONS=text", "TZ=UTC", "VANTEL_STATE_DIR=" + home_.Join("state"),
                                    "USER=dev", std::string(kAdvertTimeoutEnv) + "=30000"};
    env.insert(env.end(), more.begin(), more.end());
    auto run = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"-i", key_}, env,
                                         TmuxOptions{.cols = 100, .rows = 30});
    // ASSERT_TRUE works only in a function that returns void, so a failed start is recorded here
    // and the run is still handed back.
    EXPECT_TRUE(run->started());
    return run;
  }

  // The devbox row of the box page, trailing blanks cut.
  static std::string BoxRow(TmuxRun& run) {
    // An empty result means that no line starts this way; the tests take a row that is not empty
    // as the sign that the box page is back.
    for (std::string line : base::strings::Split(run.Screen(), "\n")) {
      if (!line.starts_with(" devbox ")) continue;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      return line;
    }
    return "";
  }
  static std::string SelectedLine(TmuxRun& run) { return tmux_read::SelectedLine(run.Capture({"-e"})); }
  int Hellos() const { return tmux_read::AdvertHellos(*daemon_); }
  // Used in a failure message, so a log that cannot be read becomes text in that message and not a
  // failure of its own.
  std::string FrameLog() const {
    std::string out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return log.error().Text();
    for (const standin::FrameLogLine& l : *log) out += l.kind + " " + l.dir + " " + l.raw + l.note + l.error + "\n";
    return out;
  }
  // Opens the view and waits for its one mark row under the cursor.
  void OpenView(TmuxRun& run) {
    // A row ending in 2 shows that both advertised names have arrived before x opens the view.
    // BoxRow has cut the trailing blanks, without which ends_with would not match.
    ASSERT_TRUE(Eventually([&] { return BoxRow(run).ends_with(" 2"); })) << run.Screen() << FrameLog();
    ASSERT_TRUE(run.SendKeys({"x"}));
    ASSERT_TRUE(run.WaitForScreen("devbox · extensions")) << run.Screen();
    // The first row is the heading for demo, so a cursor on demo/target also shows that the
    // heading was stepped over.
    ASSERT_TRUE(Eventually([&] { return SelectedLine(run).find("demo/target") != std::string::npos; }))
        << run.Capture({"-e"});
  }

  vantel::testing::TempDir home_;
  std::string key_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
};

TEST_F(BoxExtTmux, MarksAreSetPerBoxWithTheAccountForEach) {
  auto run = Start();
  // A failed ASSERT inside OpenView ends only OpenView; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(OpenView(*run));
  const std::string screen = run->Screen();
  EXPECT_THAT(screen, ::testing::HasSubstr("extensions    mark (space) · mark user (u) · reload (g) · back (esc)"));
  EXPECT_THAT(screen, ::testing::HasSubstr("2 installed"));
  EXPECT_THAT(screen, ::testing::HasSubstr("marking records the choice only — nothing is dialled"));
  EXPECT_THAT(screen, ::testing::HasSubstr("\n demo           advertised\n    ○ demo/target        Demo target"));
  EXPECT_THAT(screen, ::testing::HasSubstr("\n other          advertised"));
  // An unset mark shows a dash although the box has a last user, because ExtViewRows fills in the
  // user for set marks only.
  EXPECT_EQ(SelectedLine(*run), "    ○ demo/target        Demo target              user —");

  ASSERT_TRUE(run->SendKeys({"Space"}));
  ASSERT_TRUE(run->WaitForScreen("marked demo/target")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return SavedBox()["marks"].array().size() == 1; }));
  EXPECT_EQ(SavedBox()["marks"].array()[0].text(), "demo/target");
  // No user has been picked yet, so the mark shows alice, the box's last user.
  ASSERT_TRUE(run->WaitForScreen("● demo/target        Demo target              user alice")) << run->Screen();

  ASSERT_TRUE(run->SendKeys({"u"}));
  ASSERT_TRUE(run->WaitForScreen("user for demo/target on devbox")) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("▸ alice")) << run->Screen();
  // The pick starts at 0 on alice; one step gives 1, and Enter records the user at that index,
  // bob.
  ASSERT_TRUE(run->SendKeys({"j"}));
  ASSERT_TRUE(run->WaitForScreen("▸ bob")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("user for demo/target: bob")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return SavedBox()["mark_users"]["demo/target"].text() == "bob"; }))
      << vantel::testing::ReadFileOrEmpty(ConfigFile());
  EXPECT_THAT(run->Screen(), ::testing::HasSubstr("user bob"));

  // g asks the box again.
  const int hellos = Hellos();
  ASSERT_TRUE(run->SendKeys({"g"}));
  ASSERT_TRUE(Eventually([&] { return Hellos() > hellos; })) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("2 installed")) << run->Screen();

  // Escape closes the view, and the q after it closes the program. The wait between them matters:
  // a q that reached the view would close only the view.
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(Eventually([&] { return !BoxRow(*run).empty(); })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
}

TEST_F(BoxExtTmux, ALoopBoundRunIsRefusedAndTheFileStays) {
  auto run = Start({"LOOP_BOUND_PROJECT=1"});
  ASSERT_NO_FATAL_FAILURE(OpenView(*run));
  // Read once the view is open, so that the comparison covers the refused key and not anything
  // written during the start.
  const std::string before = vantel::testing::ReadFileOrEmpty(ConfigFile());
  ASSERT_TRUE(run->SendKeys({"Space"}));
  // The refusal on the screen proves that the key was handled. Without this wait the two checks
  // below could pass merely because nothing had happened yet.
  ASSERT_TRUE(run->WaitForScreen("mark demo/target on devbox refused: LOOP_BOUND_PROJECT is set")) << run->Screen();
  EXPECT_THAT(SelectedLine(*run), ::testing::HasSubstr("○ demo/target"));
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(ConfigFile()), before);
  ASSERT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(Eventually([&] { return !BoxRow(*run).empty(); })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
}

}  // namespace
}  // namespace box_ext_tmux_test
}  // namespace vantel::app::box_picker
