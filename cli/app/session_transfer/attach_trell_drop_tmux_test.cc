// Whole-process tests of files dropped from trell: the program under tmux in
// a trell block (the trell tool is the stand-in), attached to a shell of the
// daemon stand-in whose upload root is a folder of the test; a drop arrives
// as the bracketed paste of a path in trell's upload folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/timefmt.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"

namespace vantel::app::session_transfer {
namespace attach_trell_drop_tmux_test {
namespace {

class TrellDropTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override {
    return R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept", "result": {"upload_root": ")" +
           Root() + R"("}},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "upload": {"resume": true, "stall_after": {"bytes": 10485760, "streams": [1]}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}, "shell": {"kind": "shell", "name": "sh"}}
})";
  }

  std::string Root() const { return home_.Join("root"); }
  std::string Shot() const { return home_.Join("cfg") + "/trell/uploads/shot.png"; }

  // Attached inside block b1 of trell session s1; the stand-in trell offers
  // no layers, so the composer opens in the terminal.
  std::unique_ptr<verb_kit::testing::TmuxRun> Start() {
    EXPECT_FALSE(base::MkdirAll(base::filepath::Dir(Shot()), 0700));
    EXPECT_FALSE(base::WriteFile(Shot(), std::string("\x89PNG\r\n\x1a\nnot quite a picture", 27)));
    EXPECT_FALSE(base::WriteFile(home_.Join("trell.json"),
                                 R"({"methods":["session.describe_block","session.set_block_label",)"
                                 R"("session.set_window_label","session.focus_block"]})",
                                 0644));
    const char* path = std::getenv("PATH");
    auto run = Attach("", "",
                      {"TRELL_SESSION=s1", "TRELL_BLOCK=b1", "TRELL_STANDIN_LOG=" + home_.Join("trell.log"),
                       "TRELL_STANDIN_SCRIPT=" + home_.Join("trell.json"), "VANTEL_TEST_TRELL_LIMIT_MS=60000",
                       "XDG_CONFIG_HOME=" + home_.Join("cfg"),
                       "PATH=" + vantel::testing::SourceDir() + "/standin/trell/bin:" + (path ? path : "/usr/bin:/bin")});
    EXPECT_TRUE(run->PipeOutput(painted_));
    EXPECT_TRUE(testing::Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
    return run;
  }

  // The keys as one write of the terminal: ESC [ 200 ~, text, ESC [ 201 ~,
  // then after.
  static bool Drop(verb_kit::testing::TmuxRun& run, const std::string& text, const std::string& after) {
    const std::string bytes = "\x1b[200~" + text + "\x1b[201~" + after;
    std::vector<std::string> keys{"-H"};
    for (const unsigned char c : bytes) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      keys.emplace_back(hex);
    }
    return run.SendKeys(keys);
  }

  // Where in the stand-in's log, in order: the first note matching re and
  // the first input frames carrying each of texts (-1: none).
  std::vector<int> Positions(const std::string& re, const std::vector<std::string>& texts) {
    std::vector<int> at(texts.size() + 1, -1);
    auto log = daemon_->FrameLog();
    if (!log.ok()) return at;
    const RE2 r(re);
    for (int i = 0; i < static_cast<int>(log->size()); ++i) {
      const standin::FrameLogLine& l = (*log)[static_cast<std::size_t>(i)];
      if (at[0] < 0 && l.kind == "note" && RE2::FullMatch(l.note, r)) at[0] = i;
      const std::string& p = l.payload();
      if (l.kind != "frame" || l.dir != "in" || p.empty() || p[0] != protocol::pty::kInput) continue;
      for (std::size_t k = 0; k < texts.size(); ++k) {
        if (at[k + 1] < 0 && p.find(texts[k]) != std::string::npos) at[k + 1] = i;
      }
    }
    return at;
  }

  bool WaitPainted(const std::string& text) {
    return testing::Eventually(
        [&] { return vantel::testing::ReadFileOrEmpty(painted_).find(text) != std::string::npos; });
  }

  const std::string painted_ = home_.Join("painted");
};

TEST_F(TrellDropTmux, ADroppedFileIsUploadedAndItsRemotePathTypedBeforeTheKeysAfterIt) {
  auto run = Start();
  const std::string today = base::Time::Now().UTC().FormatDate();
  ASSERT_TRUE(Drop(*run, Shot(), " ls"));
  const std::string blob_re = R"(blob (\.tmp/)" + today + R"(/paste-\d+-[0-9a-f]{16}\.png) 27 bytes)";
  std::string name;
  ASSERT_TRUE(testing::Eventually([&] {
    for (const std::string& n : Notes()) {
      if (RE2::FullMatch(n, RE2(blob_re), &name)) return true;
    }
    return false;
  })) << base::strings::Join(Notes(), "\n");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(Root() + "/" + name), vantel::testing::ReadFileOrEmpty(Shot()));
  const std::string remote = Root() + "/" + name;
  ASSERT_TRUE(testing::Eventually([&] { return Positions(blob_re, {" ls"})[1] >= 0; })) << run->Screen();
  // Keys typed once the path is in go straight on.
  ASSERT_TRUE(run->SendKeys({"-l", " -x"}));
  ASSERT_TRUE(testing::Eventually([&] { return Positions(blob_re, {" -x"})[1] >= 0; })) << run->Screen();
  const std::vector<int> at = Positions(blob_re, {remote, " ls", " -x"});
  EXPECT_GE(at[0], 0);
  EXPECT_GT(at[1], at[0]);
  EXPECT_GT(at[2], at[1]);
  EXPECT_GT(at[3], at[2]);
  // The local path never reached the box.
  EXPECT_EQ(Positions(blob_re, {Shot()})[1], -1);
}

TEST_F(TrellDropTmux, ADropDuringAnUploadTypesTheLocalPathAndSaysWhy) {
  const std::string big = home_.Join("big.bin");
  ASSERT_FALSE(base::WriteFile(big, std::string(40 * 1024 * 1024, 'b')));
  auto run = Start();
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(testing::Eventually([&] { return run->Screen().find("❯") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "/upload " + big}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(testing::Eventually([&] {
    for (const std::string& n : Notes()) {
      if (RE2::PartialMatch(n, R"(upload stream 1 stalled after \d+ bytes)")) return true;
    }
    return false;
  })) << base::strings::Join(Notes(), "\n");
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(testing::Eventually([&] { return run->Screen().find("❯") == std::string::npos; })) << run->Screen();

  ASSERT_TRUE(Drop(*run, Shot(), " ls"));
  ASSERT_TRUE(WaitPainted("! trell upload not sent to the box (upload already in progress — pasted as text): "
                          "typed the local path"))
      << run->Screen();
  ASSERT_TRUE(testing::Eventually([&] { return Positions("", {" ls"})[1] >= 0; })) << run->Screen();
  const std::vector<int> at = Positions("no such note", {Shot(), " ls"});
  EXPECT_GE(at[1], 0);
  EXPECT_GT(at[2], at[1]);
  for (const std::string& n : Notes()) EXPECT_EQ(n.find("blob .tmp/"), std::string::npos) << n;
}

}  // namespace
}  // namespace attach_trell_drop_tmux_test
}  // namespace vantel::app::session_transfer
