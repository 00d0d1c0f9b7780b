// The history cache in the whole program on a real terminal (tmux, 80 × 24)
// against the daemon stand-in: filled after the first replay, `/history`
// opening warm from it, straight from the daemon when it is far behind, and
// offline when the daemon's history cannot be reached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/history/session_cache/session_cache.h"

namespace vantel::app::history_view {
namespace history_cache_tmux_test {
namespace {

using ::testing::HasSubstr;
using vantel::testing::Eventually;

// Each test starts from a session of 1,000 lines, lets the cache fill to that point, then changes
// the daemon's history and opens the view.
class HistoryCacheTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override {
    return R"({"daemon_version":"v0.4.7","auth":"required","login":{"unknown_keys":"accept"},)"
           R"("control":{"session.*":{"reply":{"history_lines":1000,)"
           R"("sessions":[{"sid":"s1","name":"shell","shell":"sh",)"
           R"("cols":80,"rows":24,"state":"running","alive":true}]}}},)"
           R"("pty":{"program":["/bin/sh"],"env":{"PS1":"$ "},"history":[],)"
           R"("shell":{"kind":"shell","name":"sh"},"bracketed_paste":"off"}})";
  }

  // The session's cache folder, once an attach made one: <root>/<store>/s1.
  std::string CacheDir() const {
    const std::filesystem::path root = std::filesystem::path(home_.Join(std::string(build_channel::Names().UserDir))) / build_channel::StateName("session-cache");
    // With an error code, a root folder that does not exist yet gives an empty loop instead of an
    // exception, so the polling callers can simply try again.
    std::error_code ec;
    for (const auto& store : std::filesystem::directory_iterator(root, ec)) {
      // The store folder's name is not known here, so it is found by the watermark file of session
      // s1.
      if (std::filesystem::exists(store.path() / "s1" / "watermark")) return (store.path() / "s1").string();
    }
    return "";
  }
  std::int64_t CachedTo() const {
    const std::filesystem::path dir = CacheDir();
    // -1 stands for no readable cache yet and never equals a line count that a test waits for.
    if (dir.empty()) return -1;
    // Takes <root>/<store>/s1 apart again: two parents up is the root, and the name of the first
    // parent is the store.
    auto c = session_cache::Cache::Open(dir.parent_path().parent_path().string(), dir.parent_path().filename().string(),
                                        "s1", session_cache::kProgramLimits);
    if (!c.ok()) return -1;
    auto mark = (*c)->Watermark();
    return mark.ok() ? mark->next_line : -1;
  }

  // Whether the stand-in was asked for a history page from this line.
  bool AskedFrom(std::int64_t line) const {
    auto log = daemon_->FrameLog();
    if (!log.ok()) return false;
    for (const standin::FrameLogLine& l : *log) {
      if (l.dir == "in" && l.verb == "session.history" &&
          l.raw.find("\"from_line\":" + std::to_string(line) + ",") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  std::unique_ptr<verb_kit::testing::TmuxRun> AttachCached() {
    auto run = Attach();
    EXPECT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
    // The tests count on this starting point: if the fill were still running, the lines added next
    // could be taken into it.
    EXPECT_TRUE(Eventually([&] { return CachedTo() == 1000; })) << "the first replay fills the cache";
    return run;
  }
  void OpenHistory(verb_kit::testing::TmuxRun& run) {
    EXPECT_TRUE(run.SendKeys({"C-]"}));
    // The compose prompt must be on screen first, or the text would go to the shell.
    EXPECT_TRUE(Eventually([&] { return run.Screen().find("❯") != std::string::npos; })) << run.Screen();
    // -l makes tmux type the text literally; Enter needs a call of its own, since -l would type it
    // as a word.
    EXPECT_TRUE(run.SendKeys({"-l", "/history"}));
    EXPECT_TRUE(run.SendKeys({"Enter"}));
  }
};

TEST_F(HistoryCacheTmux, TheFirstReplayFillsTheSessionsCacheFolder) {
  auto run = AttachCached();
  for (const char* f : {"transcript", "watermark", "lock"}) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(CacheDir()) / f)) << f;
  }
}

TEST_F(HistoryCacheTmux, ALittleBehindOpensWarmAfterOneFill) {
  auto run = AttachCached();
  // 1,000 + 1,500 = 2,500 lines, so the cache is 1,500 behind. Command returns an error, hence
  // ASSERT_FALSE.
  ASSERT_FALSE(daemon_->Command("history-add 1500"));
  OpenHistory(*run);
  ASSERT_TRUE(run->WaitForScreen("history · shell · line 2,500 / 2,500 (100%)")) << run->Screen();
  EXPECT_THAT(run->Screen(), HasSubstr("s1 line 2499"));
  // Checked once without waiting, because the fill must already be done when the view appears.
  EXPECT_EQ(CachedTo(), 2500) << "the fill ran before the view opened";
  EXPECT_TRUE(AskedFrom(1000)) << "the fill asked for the lines after the cache";
  // A last chunk of 2,000 lines would start at 2,500 - 2,000 = 500, so a request from there would
  // mean that the daemon served the window.
  EXPECT_FALSE(AskedFrom(500)) << "the view's window came from the cache, not the daemon";
}

TEST_F(HistoryCacheTmux, FarBehindOpensFromTheDaemonAndFillsBehind) {
  auto run = AttachCached();
  // Now the cache is 4,000 lines behind, against 1,500 in the test before.
  ASSERT_FALSE(daemon_->Command("history-add 4000"));
  OpenHistory(*run);
  ASSERT_TRUE(run->WaitForScreen("history · shell · line 5,000 / 5,000 (100%)")) << run->Screen();
  // 5,000 - 2,000 = 3,000 is where the last chunk starts.
  EXPECT_TRUE(AskedFrom(3000)) << "the daemon's last chunk";
  // This one has to be waited for: the view does not depend on the fill, which may end after it
  // opens.
  EXPECT_TRUE(Eventually([&] { return CachedTo() == 5000; })) << "the background fill";
}

TEST_F(HistoryCacheTmux, WithoutTheDaemonsHistoryShowsTheCacheOffline) {
  auto run = AttachCached();
  ASSERT_FALSE(daemon_->Command("history-error history unavailable"));
  OpenHistory(*run);
  ASSERT_TRUE(run->WaitForScreen("history · shell · line 1,000 / 1,000 (100%)")) << run->Screen();
  EXPECT_THAT(run->Screen(), HasSubstr("s1 line 999"));
  EXPECT_TRUE(run->SendKeys({"g"}));
  ASSERT_TRUE(run->WaitForScreen("line 1 / 1,000")) << run->Screen();
  EXPECT_THAT(run->Screen(), ::testing::StartsWith("── offline — cached history ──")) << run->Screen();
  // The line breaks on both sides make this match a whole row.
  EXPECT_THAT(run->Screen(), HasSubstr("\ns1 line 0\n")) << run->Screen();
  EXPECT_THAT(run->Screen(), HasSubstr("q quit")) << "nothing loads";
  EXPECT_TRUE(run->SendKeys({"q"}));
  // The status line leaving the screen is the sign that the view has closed.
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("history · shell") == std::string::npos; })) << run->Screen();
}

}  // namespace
}  // namespace history_cache_tmux_test
}  // namespace vantel::app::history_view
