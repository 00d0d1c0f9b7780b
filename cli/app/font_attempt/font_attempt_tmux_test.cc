// The font attempt in the whole program: `local` shows the session picker on
// a real terminal (a private tmux server) as an unprivileged user (setpriv),
// with CI and SSH_* unset, a test pin naming the download host stand-in's
// font fixtures (standin/extpkg/serve.py), XDG_DATA_HOME and FONTCONFIG_FILE
// in the private HOME and the daemon stand-in behind the local route.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/config/font_install/font_install.h"
#include "cli/internal/terminal/term_session/term_session.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "standin/extpkg_harness.h"
#include "standin/harness.h"

namespace vantel::app::font_attempt {
namespace font_attempt_tmux_test {
namespace {

using vantel::testing::Eventually;
using vantel::testing::ReadFileOrEmpty;
using verb_kit::testing::TmuxRun;

const std::string kScenario = tmux_rig::PairedScenario(
    R"({"sessions": [{"sid": "alpha111x", "name": "alpha", "state": "live", "alive": true, "last_interact_at": 300}]})",
    R"({"program": ["/bin/sh", "-i"]})");

const std::string kRegular = "JetBrainsMonoNerdFontMono-Regular.ttf";

class FontAttemptTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    VANTEL_SKIP_WITHOUT_TEST_ADDRESSES();
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run the program as another user (setpriv)";
    for (const char* tool : {"tmux", "setpriv"}) {
      if (!base::LookPath(tool).ok()) GTEST_SKIP() << "no " << tool;
    }
    auto d = standin::DaemonStandin::Start({.scenario_json = kScenario, .socket_dir = home_.Join("run")});
    ASSERT_TRUE(d.ok()) << d.error().Text();
    daemon_ = std::move(*d);
    tmux_rig::ServeLocalPaired(home_.path(), *daemon_, "alice");
    auto s = standin::CatalogServer::Start(root_.path());
    ASSERT_TRUE(s.ok()) << s.error().Text();
    host_ = std::move(*s);
    const std::string cert = host_->cert_path();
    pin_text_ = ReadFileOrEmpty(cert.substr(0, cert.rfind('/')) + "/font.pin");
    ASSERT_FALSE(pin_text_.empty());
    ASSERT_FALSE(base::WriteFile(home_.Join("cert.pem"), ReadFileOrEmpty(cert), 0644));
    // fontconfig sees the user's font folder only.
    ASSERT_FALSE(base::WriteFile(home_.Join("fonts.conf"),
                                 "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + Fonts() + "</dir><cachedir>" +
                                     home_.Join("fc-cache") + "</cachedir></fontconfig>\n",
                                 0644));
  }

  std::string Fonts() const { return home_.Join("data/fonts"); }
  std::string Marker() const { return home_.Join(".vantel/" + build_channel::StateName("font_install.json")); }
  std::vector<std::string> FontFiles() const { return base::Readdir(Fonts()).value_or(std::vector<std::string>{}); }
  int FontRequests() const {
    int n = 0;
    for (const std::string& p : host_->Requests()) n += p.find("Ligatures") != std::string::npos;
    return n;
  }
  // The test pin with its files' paths put below prefix ("/hops/4").
  void WritePin(const std::string& prefix) {
    std::string text = pin_text_;
    for (std::size_t at = 0; (at = text.find("/fonts/", at)) != std::string::npos; at += prefix.size() + 7) {
      text.insert(at, prefix);
    }
    ASSERT_FALSE(base::WriteFile(home_.Join("font.pin"), text, 0644));
  }
  void SetFontInstall(bool on) {
    vantel::testing::ScopedEnv home("HOME", home_.path());
    client_config::Config cfg;
    ASSERT_FALSE(client_config::Load(cfg));
    cfg.FontInstall = on;
    ASSERT_TRUE(client_config::Update(cfg).ok());
  }

  // `local` (and more) as uid 65534 on a 160 x 24 pane, its output recorded
  // from its first byte, until the screen shows shown; extra adds NAME=value
  // settings.
  std::unique_ptr<TmuxRun> Launch(const std::vector<std::string>& extra = {},
                                  const std::vector<std::string>& more = {}, const std::string& shown = "alpha") {
    EXPECT_TRUE(base::Run(base::ProcessSpec{.argv = {"chown", "-R", "65534:65534", home_.path()}}, {}).status.success());
    ::unlink(home_.Join("go").c_str());
    ::unlink(Bytes().c_str());
    std::vector<std::string> env{"USER=alice",
                                 "VANTEL_STATE_DIR=" + home_.Join("state"),
                                 "XDG_DATA_HOME=" + home_.Join("data"),
                                 "FONTCONFIG_FILE=" + home_.Join("fonts.conf"),
                                 "SSL_CERT_FILE=" + home_.Join("cert.pem"),
                                 "VANTEL_TEST_FONT_PIN=" + home_.Join("font.pin")};
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> args{"--reuid=65534", "--regid=65534", "--clear-groups",
                                  verb_kit::testing::ProgramBinary(), "local"};
    args.insert(args.end(), more.begin(), more.end());
    auto run = std::make_unique<TmuxRun>(
        home_.path(), args, env,
        verb_kit::testing::TmuxOptions{
            .cols = 160,
            .rows = 24,
            .before = "unset CI SSH_CONNECTION SSH_TTY SSH_CLIENT SSH_AUTH_SOCK VANTEL_NO_FONT; until [ -e " +
                      base::strings::ShellQuote(home_.Join("go")) + " ]; do sleep 0.05; done",
            .program = "setpriv"});
    EXPECT_TRUE(run->started());
    EXPECT_TRUE(run->PipeOutput(Bytes()));
    EXPECT_FALSE(base::WriteFile(home_.Join("go"), "", 0644));
    EXPECT_TRUE(run->WaitForScreen(shown)) << run->Screen();
    return run;
  }
  std::string Bytes() const { return dir_.Join("pane.bytes"); }
  static void Quit(TmuxRun& run) {
    ASSERT_TRUE(run.SendKeys({"q"}));
    EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
  }

  struct Case {
    const char* prefix;
    std::string reason;  // empty: installed
  };
  // Each case a launch: nothing written on a failure but the marker with
  // its reason, and the failure notice shown and stamped.
  void LaunchEach(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.prefix);
      ::unlink(Marker().c_str());
      ASSERT_FALSE(base::RemoveAll(Fonts()));
      WritePin(c.prefix);
      auto run = Launch();
      if (c.reason.empty()) {
        ASSERT_TRUE(run->WaitForScreen(font_install::kInstalledNotice)) << run->Screen();
        EXPECT_EQ(FontFiles().size(), 5u);
      } else {
        const std::string notice = "! font: not installed (" + c.reason + ") \xE2\x80\x94 retrying after ";
        ASSERT_TRUE(run->WaitForScreen(notice)) << run->Screen();
        ASSERT_TRUE(
            Eventually([&] { return ReadFileOrEmpty(Marker()).find("\"failure_shown_at\":") != std::string::npos; }))
            << ReadFileOrEmpty(Marker());
        EXPECT_NE(ReadFileOrEmpty(Marker()).find(R"("last_reason":")" + c.reason + "\""), std::string::npos);
        EXPECT_TRUE(FontFiles().empty());
      }
      Quit(*run);
    }
  }

  vantel::testing::TempDir home_;
  vantel::testing::TempDir dir_;
  vantel::testing::TempDir root_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
  std::unique_ptr<standin::CatalogServer> host_;
  std::string pin_text_;
};

// The first launch installs the five files (0644) after the first paint and
// shows the install notice, stamping the hint; the second fetches nothing
// and shows nothing.
TEST_F(FontAttemptTmux, InstallsOnceAndShowsTheNoticeOnce) {
  WritePin("");
  {
    auto run = Launch();
    ASSERT_TRUE(run->WaitForScreen(font_install::kInstalledNotice)) << run->Screen();
    ASSERT_EQ(FontFiles().size(), 5u);
    for (const std::string& n : FontFiles()) {
      auto st = base::Stat(Fonts() + "/" + n);
      ASSERT_TRUE(st.ok());
      EXPECT_EQ(st->mode & 0777, 0644u) << n;
    }
    ASSERT_TRUE(Eventually([&] { return ReadFileOrEmpty(Marker()).find("\"hinted_at\":") != std::string::npos; }))
        << ReadFileOrEmpty(Marker());
    EXPECT_NE(ReadFileOrEmpty(Marker()).find(R"("last_result":"installed")"), std::string::npos);
    Quit(*run);
  }
  const std::string marker = ReadFileOrEmpty(Marker());
  auto run = Launch();
  Quit(*run);
  EXPECT_EQ(FontRequests(), 5);
  EXPECT_EQ(ReadFileOrEmpty(Marker()), marker);
  EXPECT_EQ(ReadFileOrEmpty(Bytes()).find("font:"), std::string::npos);
}

// An attach starts the attempt after its first output: the font is
// installed, its hint left for the picker to show.
TEST_F(FontAttemptTmux, AnAttachStartsItToo) {
  WritePin("");
  auto run = Launch({}, {"-s", "alpha111x"}, "$ ");
  ASSERT_TRUE(Eventually([&] { return ReadFileOrEmpty(Marker()).find(R"("last_result":"installed")") != std::string::npos; }))
      << ReadFileOrEmpty(Marker());
  EXPECT_EQ(FontFiles().size(), 5u);
  EXPECT_EQ(ReadFileOrEmpty(Marker()).find("hinted_at"), std::string::npos);
}

// A 404 or a body that is not the pinned one writes no font file, records
// the reason and shows the failure notice once.
TEST_F(FontAttemptTmux, AFailedDownloadOrCheck) {
  LaunchEach({{"/missing", "could not fetch " + kRegular}, {"/bad", "checksum mismatch for " + kRegular}});
}

// Four redirects are followed; a fifth, or one to http, is refused.
TEST_F(FontAttemptTmux, Redirects) {
  LaunchEach({{"/hops/5", "could not fetch " + kRegular}, {"/http", "could not fetch " + kRegular}, {"/hops/4", ""}});
}

// Turned off by the configuration or by VANTEL_NO_FONT=1: nothing fetched,
// no marker, no font folder.
TEST_F(FontAttemptTmux, TurnedOffFetchesNothing) {
  WritePin("");
  for (bool by_config : {true, false}) {
    SCOPED_TRACE(by_config ? "font_install false" : "VANTEL_NO_FONT=1");
    SetFontInstall(!by_config);
    auto run = Launch(by_config ? std::vector<std::string>{} : std::vector<std::string>{"VANTEL_NO_FONT=1"});
    Quit(*run);
    EXPECT_EQ(FontRequests(), 0);
    EXPECT_FALSE(base::Stat(Marker())->exists);
    EXPECT_FALSE(base::Stat(Fonts())->exists);
  }
}

// Quitting while a font body still arrives: the attempt is cancelled, the
// terminal gets the nested client's end and the restore, and the marker is
// left as it was (none).
TEST_F(FontAttemptTmux, QuittingDuringASlowBody) {
  WritePin("/slow");
  auto run = Launch();
  ASSERT_TRUE(Eventually([&] { return FontRequests() == 1; }));
  Quit(*run);
  const std::string restored = std::string(term_session::kNestOff) + std::string(term_session::kExitSequence);
  ASSERT_TRUE(Eventually([&] { return ReadFileOrEmpty(Bytes()).find(restored) != std::string::npos; }));
  const std::string bytes = ReadFileOrEmpty(Bytes());
  const std::size_t at = bytes.rfind(restored);
  // After the restore only the clean end's clearing comes.
  EXPECT_EQ(bytes.substr(at + restored.size()), std::string(term_session::kCleanEnd))
      << ::testing::PrintToString(bytes.substr(at));
  EXPECT_EQ(bytes.find(term_session::kNestOff), at) << "nest=0 came more than once";
  EXPECT_FALSE(base::Stat(Marker())->exists);
  EXPECT_TRUE(FontFiles().empty());
}

}  // namespace
}  // namespace font_attempt_tmux_test
}  // namespace vantel::app::font_attempt
