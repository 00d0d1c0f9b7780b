// The picker's row actions and quota tab in the whole program: a private
// HOME whose local socket leads to the daemon stand-in, the program on an
// 80 × 24 pane of a private tmux server, and what the stand-in logged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "standin/harness.h"

namespace vantel::app::picker {
namespace picker_actions_tmux_test {
namespace {

using verb_kit::testing::TmuxRun;

// Three live sessions, newest first: a1 (three viewers), b2, c3.
constexpr char kSessions[] = R"(
  {"sid": "a1a1a1a1a1a1", "name": "alpha", "cols": 80, "rows": 24, "state": "live", "alive": true,
   "viewers": 3, "last_interact_at": 1900000003},
  {"sid": "b2b2b2b2b2b2", "name": "beta", "cols": 80, "rows": 24, "state": "live", "alive": true,
   "last_interact_at": 1900000002},
  {"sid": "c3c3c3c3c3c3", "name": "gamma", "cols": 80, "rows": 24, "state": "live", "alive": true,
   "last_interact_at": 1900000001})";

std::string ScenarioWith(const std::string& sessions_extra, const std::string& control_extra,
                         const std::string& login_extra = "") {
  return R"({"auth": "required", "login": {"unknown_keys": "accept")" + login_extra + R"(},
    "control": {"session.*": {"reply": {"sessions": [)" +
         std::string(kSessions) + "]" + sessions_extra + "}}" + control_extra + R"(},
    "pty": {"program": ["/bin/sh", "-i"], "env": {"PS1": "pick$ "}}})";
}

class PickerActionsTmux : public ::testing::Test {
 protected:
  void StartDaemon(const std::string& scenario) {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    auto d = standin::DaemonStandin::Start({.scenario_json = scenario});
    ASSERT_TRUE(d.ok()) << d.error().Text();
    standin_ = std::move(*d);
    tmux_rig::ServeLocalPaired(home_.path(), *standin_, "alice");
  }

  std::string State() const { return home_.path() + "/state"; }

  // The bare picker of the local box, shown with its rows.
  std::unique_ptr<TmuxRun> Picker(std::vector<std::string> env = {}) {
    env.push_back("VANTEL_STATE_DIR=" + State());
    auto run = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"local", "--user", "alice"}, env);
    EXPECT_TRUE(run->started());
    EXPECT_TRUE(run->WaitForScreen("gamma")) << run->Screen();
    return run;
  }

  // The control requests the stand-in read, as "verb payload", in order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    auto log = standin_->FrameLog();
    if (!log.ok()) return out;
    for (const auto& l : *log) {
      if (l.dir != "in" || l.kind != "control" || l.verb.starts_with("auth")) continue;
      std::string payload;
      if (const base::json::Value* p = l.json.Find("payload")) {
        auto enc = base::json::Marshal(*p);
        if (enc.ok()) payload = *enc;
      }
      out.push_back(l.verb + " " + payload);
    }
    return out;
  }
  int Count(const std::string& request) const {
    std::vector<std::string> r = Requests();
    return static_cast<int>(std::count(r.begin(), r.end(), request));
  }
  int CountVerb(const std::string& verb) const {
    int n = 0;
    for (const std::string& r : Requests()) n += r.starts_with(verb + " ") ? 1 : 0;
    return n;
  }

  vantel::testing::TempDir home_;
  std::unique_ptr<standin::DaemonStandin> standin_;
};

TEST_F(PickerActionsTmux, StopAsksWithTheViewersAndClosesOnY) {
  StartDaemon(ScenarioWith("", ""));
  auto run = Picker();
  ASSERT_TRUE(run->SendKeys({"j"}));  // onto alpha
  ASSERT_TRUE(run->SendKeys({"s"}));
  ASSERT_TRUE(run->WaitForScreen("3 viewers attached — they lose it too")) << run->Screen();
  EXPECT_THAT(run->Screen(), ::testing::HasSubstr("stop (y) · keep (esc)"));
  EXPECT_THAT(run->Screen(), ::testing::HasSubstr("stop session a1a1a1a1"));
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(testing::Eventually([&] { return run->Screen().find("they lose it too") == std::string::npos; }))
      << run->Screen();
  EXPECT_EQ(CountVerb("session.close"), 0) << "Esc sends nothing";

  ASSERT_TRUE(run->SendKeys({"s"}));
  ASSERT_TRUE(run->WaitForScreen("stop (y) · keep (esc)")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"y"}));
  ASSERT_TRUE(run->WaitForScreen("stopped a1a1a1a1")) << run->Screen();
  EXPECT_EQ(Count(R"(session.close {"sid":"a1a1a1a1a1a1"})"), 1);
  EXPECT_THAT(run->Screen(), ::testing::HasSubstr("Stopped"));
}

TEST_F(PickerActionsTmux, PurgeClosesThenPurgesAndTheRowGoes) {
  StartDaemon(ScenarioWith(R"(, "delay_ms": {"session.purge": 2000})", ""));
  auto run = Picker();
  ASSERT_TRUE(run->SendKeys({"j"}));
  ASSERT_TRUE(run->SendKeys({"p"}));
  ASSERT_TRUE(run->WaitForScreen("purge (y) · keep (esc)")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"y"}));
  // While the daemon takes its time: the purge's title in the box and the
  // spinner on the row.
  ASSERT_TRUE(testing::Eventually([&] {
    const std::string screen = run->Screen();
    if (screen.find("purge session a1a1a1a1") == std::string::npos || screen.find("purge (y)") != std::string::npos) {
      return false;
    }
    for (const std::string& l : base::strings::Split(screen, "\n")) {
      if (l.find("alpha") == std::string::npos) continue;
      for (std::string_view g : {"✢", "✳", "✶", "✻", "✽"}) {
        if (l.find(g) != std::string::npos) return true;
      }
    }
    return false;
  })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"s"}));  // typed during the purge: never a key
  ASSERT_TRUE(run->WaitForScreen("purged a1a1a1a1")) << run->Screen();
  EXPECT_THAT(run->Screen(), ::testing::Not(::testing::HasSubstr("alpha")));
  std::vector<std::string> reqs = Requests();
  auto close = std::find(reqs.begin(), reqs.end(), R"(session.close {"sid":"a1a1a1a1a1a1"})");
  auto purge = std::find(reqs.begin(), reqs.end(), R"(session.purge {"sid":"a1a1a1a1a1a1"})");
  ASSERT_NE(close, reqs.end());
  ASSERT_NE(purge, reqs.end());
  EXPECT_LT(close, purge);
  EXPECT_THAT(run->Screen(), ::testing::Not(::testing::HasSubstr("stop (y)"))) << "the s typed meanwhile";
}

TEST_F(PickerActionsTmux, PurgeOfASessionTheDaemonLostSaysSo) {
  StartDaemon(ScenarioWith("", ""));
  auto run = Picker();
  ASSERT_FALSE(standin_->Command("session-remove a1a1a1a1a1a1"));
  ASSERT_TRUE(run->SendKeys({"j"}));
  ASSERT_TRUE(run->SendKeys({"p"}));
  ASSERT_TRUE(run->WaitForScreen("purge (y) · keep (esc)")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"y"}));
  ASSERT_TRUE(run->WaitForScreen("a1a1a1a1 session purged — the gateway no longer has it")) << run->Screen();
}

TEST_F(PickerActionsTmux, RestartSendsTheVerbThenListsAtOnce) {
  StartDaemon(ScenarioWith("", ""));
  auto run = Picker();
  ASSERT_TRUE(run->SendKeys({"j"}));
  ASSERT_TRUE(run->SendKeys({"t"}));
  ASSERT_TRUE(run->WaitForScreen("restart (y) · keep (esc)")) << run->Screen();
  const int lists = CountVerb("session.list");
  ASSERT_TRUE(run->SendKeys({"y"}));
  ASSERT_TRUE(run->WaitForScreen("restarted a1a1a1a1")) << run->Screen();
  ASSERT_TRUE(testing::Eventually([&] {
    std::vector<std::string> r = Requests();
    auto at = std::find(r.begin(), r.end(), R"(session.restart {"sid":"a1a1a1a1a1a1"})");
    return at != r.end() && std::any_of(at, r.end(), [](const std::string& x) { return x.starts_with("session.list"); });
  })) << "a list after the restart";
  EXPECT_GT(CountVerb("session.list"), lists);
}

TEST_F(PickerActionsTmux, NewFallsBackFromARefusedVudoSession) {
  StartDaemon(ScenarioWith(R"(, "new": [{"ok": false, "error": "vudo sessions are not supported by this daemon"}])",
                           "", R"(, "result": {"vudo_first": true})"));
  auto run = Picker();
  ASSERT_TRUE(run->SendKeys({"n"}));
  ASSERT_TRUE(testing::Eventually([&] { return CountVerb("session.new") >= 2; })) << run->Screen();
  std::vector<std::string> news;
  for (const std::string& r : Requests()) {
    if (r.starts_with("session.new ")) news.push_back(r);
  }
  ASSERT_EQ(news.size(), 2u);
  EXPECT_THAT(news[0], ::testing::HasSubstr(R"("vudo":true)"));
  EXPECT_THAT(news[1], ::testing::Not(::testing::HasSubstr(R"("vudo":true)"))) << "vudo false is left out";
  ASSERT_TRUE(run->WaitForScreen("pick$ ")) << run->Screen();
}

// Enter on a session another device holds asks first; Esc keeps it.
TEST_F(PickerActionsTmux, EnterOnAHeldSessionAsksToTakeOver) {
  std::string scenario = ScenarioWith("", "");
  const std::string first = R"("viewers": 3,)";
  scenario.replace(scenario.find(first), first.size(),
                   R"("viewers": 3, "connected": true, "attached_by": "laptop", "attached_kind": "tui",)");
  StartDaemon(scenario);
  auto run = Picker();
  // In use, alpha sorts after the two idle sessions.
  ASSERT_TRUE(run->SendKeys({"j", "j", "j", "Enter"}));
  ASSERT_TRUE(run->WaitForScreen("session in use by laptop (tui) — take over?")) << run->Screen();
  EXPECT_THAT(run->Screen(), ::testing::HasSubstr("take over (y) · keep (esc)"));
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(run->WaitForScreen("attach cancelled")) << run->Screen();
  EXPECT_EQ(CountVerb("session.close"), 0);
}

constexpr char kQuota[] = R"(,
  "harness.quota": {"delay_ms": 600, "reply": {"box": "devbox", "user": "alice", "can_refresh": true, "harnesses": [
    {"kind": "claude", "transport": "pty", "auth": "signed_in", "state": "ok", "windows": [
      {"kind": "five_hour", "name": "5 hours", "percent": 96},
      {"kind": "seven_day", "name": "Weekly", "percent": 20}]},
    {"kind": "codex", "transport": "acp", "auth": "auth_required", "state": "not_logged_in"}]}},
  "notify.subscribe": {"reply": {"ok": true}})";

TEST_F(PickerActionsTmux, QuotaTab) {
  StartDaemon(ScenarioWith("", kQuota));
  auto run = Picker();
  ASSERT_TRUE(run->SendKeys({"Right"}));
  ASSERT_TRUE(run->SendKeys({"Right"}));
  ASSERT_TRUE(run->WaitForScreen("harness quota")) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("claude")) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("r refresh now")) << run->Screen();
  {
    // The nearly used-up window in the alert colour, the other not.
    const std::string coloured = run->Capture({"-e"});
    std::string row;
    for (const std::string& l : base::strings::Split(coloured, "\n")) {
      if (l.find("claude") != std::string::npos) row = l;
    }
    const size_t alert = row.find("255;107;94");
    ASSERT_NE(alert, std::string::npos) << coloured;
    EXPECT_LT(alert, row.find("96%"));
    EXPECT_EQ(row.find("255;107;94", row.find("96%")), std::string::npos) << row;
  }
  ASSERT_TRUE(testing::Eventually([&] {
    auto log = standin_->FrameLog();
    if (!log.ok()) return false;
    for (const auto& l : *log) {
      if (l.note == "subscribed") return true;
    }
    return false;
  })) << "the tab subscribes to the quota notices";

  ASSERT_TRUE(run->SendKeys({"r", "r"}));
  ASSERT_TRUE(testing::Eventually([&] { return Count(R"(harness.quota {"refresh":true})") >= 1; }));
  ASSERT_TRUE(run->WaitForScreen("r refresh now")) << run->Screen();
  EXPECT_EQ(Count(R"(harness.quota {"refresh":true})"), 1) << "two quick r send one refresh";

  const int plain = Count("harness.quota {}");
  ASSERT_FALSE(standin_->Command(R"(notice-push {"v":1,"id":"n1","topic":"harness.quota"})"));
  ASSERT_TRUE(testing::Eventually([&] { return Count("harness.quota {}") == plain + 1; }));

  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("esc back")) << run->Screen();
  EXPECT_THAT(run->Screen(), ::testing::HasSubstr("transport       pty"));
  // An arrow's Esc does not leave the detail: once the r after it shows, the
  // detail is still there.
  // The refresh is the r's own effect: its "refreshing…" lasts only as long
  // as the stand-in's answer takes, which a busy machine's polls may miss.
  ASSERT_TRUE(run->SendKeys({"Down", "r"}));
  ASSERT_TRUE(testing::Eventually([&] { return Count(R"(harness.quota {"refresh":true})") == 2; }))
      << run->Screen();
  EXPECT_THAT(run->Screen(), ::testing::HasSubstr("esc back"));
  ASSERT_TRUE(run->WaitForScreen("r refresh now")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(run->WaitForScreen("enter detail")) << run->Screen();
  EXPECT_EQ(Count("harness.quota {}"), plain + 1) << "exactly one more read for the notice";
  // q on the tab ends the run as it does in the list.
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
}

// A daemon without the quota verb answers "unknown verb": the tab says it is
// the older daemon, and nothing is left refreshing.
TEST_F(PickerActionsTmux, QuotaTabOfAnOlderDaemonSaysSoAndStops) {
  StartDaemon(ScenarioWith("", R"(, "harness.quota": {"reply": {"error": "unknown verb: harness.quota"}})"));
  auto run = Picker();
  ASSERT_TRUE(run->SendKeys({"Right"}));
  ASSERT_TRUE(run->SendKeys({"Right"}));
  ASSERT_TRUE(run->WaitForScreen("predates harness verbs")) << run->Screen();
  ASSERT_TRUE(testing::Eventually([&] { return CountVerb("harness.quota") >= 1; }));
  const std::string daemon(build_channel::Names().Daemon);
  std::string title, failure;
  for (const std::string& l : base::strings::Split(run->Screen(), "\n")) {
    if (l.find("harness quota") != std::string::npos && title.empty()) title = l;
    if (l.find(" ! ") != std::string::npos) failure = l;
  }
  EXPECT_EQ(base::strings::TrimSpace(failure),
            "! harness quota: " + daemon + " dev predates harness verbs (unknown verb: harness.quota)")
      << run->Screen();
  EXPECT_EQ(run->Screen().find("refreshing"), std::string::npos) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
}

// /switch in the composer of an attach opens the picker over it; Esc goes
// back to the same session, and a pick of another one switches the attach.
TEST_F(PickerActionsTmux, SwitchOpensThePickerOverTheAttach) {
  StartDaemon(ScenarioWith("", ""));
  auto inits = [&] {
    std::vector<std::string> sids;
    auto log = standin_->FrameLog();
    if (!log.ok()) return sids;
    for (const auto& l : *log) {
      if (l.kind != "init" || l.dir != "in" || l.raw.find("\"kind\":\"pty\"") == std::string::npos) continue;
      for (const char* sid : {"a1a1a1a1a1a1", "b2b2b2b2b2b2", "c3c3c3c3c3c3"}) {
        if (l.raw.find(sid) != std::string::npos) sids.push_back(sid);
      }
    }
    return sids;
  };
  auto run = Picker();
  ASSERT_TRUE(run->SendKeys({"j", "Enter"}));
  ASSERT_TRUE(testing::Eventually([&] { return inits().size() == 1; })) << run->Screen();
  ASSERT_EQ(inits().front(), "a1a1a1a1a1a1");
  ASSERT_TRUE(run->WaitForScreen("pick$")) << run->Screen();
  auto open_switch = [&] {
    // A box still up (the connecting box) would take the Ctrl+] itself.
    ASSERT_TRUE(testing::Eventually([&] { return run->Screen().find("❯") == std::string::npos; })) << run->Screen();
    ASSERT_TRUE(run->SendKeys({"C-]"}));
    ASSERT_TRUE(testing::Eventually([&] { return run->Screen().find("❯") != std::string::npos; })) << run->Screen();
    ASSERT_TRUE(run->SendKeys({"-l", "/switch"}));
    ASSERT_TRUE(run->SendKeys({"Enter"}));
    ASSERT_TRUE(run->WaitForScreen("gamma")) << run->Screen();
  };
  open_switch();
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(testing::Eventually([&] {
    const std::string screen = run->Screen();
    return screen.find("gamma") == std::string::npos && screen.find("pick$") != std::string::npos;
  })) << run->Screen();
  EXPECT_EQ(inits().size(), 1u) << "Esc stays on the same stream";
  open_switch();
  ASSERT_TRUE(run->SendKeys({"-l", "/beta"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(testing::Eventually([&] { return inits().size() == 2; })) << run->Screen();
  EXPECT_EQ(inits().back(), "b2b2b2b2b2b2");
}

}  // namespace
}  // namespace picker_actions_tmux_test
}  // namespace vantel::app::picker

namespace vantel::app::picker {
namespace picker_actions_tmux_test {
namespace {

// The connection log's lines, all files.
std::string ConnLogOf(const std::string& state) {
  std::string all;
  auto names = base::Readdir(state + "/logs");
  if (names.ok()) {
    for (const std::string& n : *names) all += vantel::testing::ReadFileOrEmpty(state + "/logs/" + n);
  }
  return all;
}

// The session's program exits before it drew anything: the attach starts
// it again in place once; when it exits again the attach ends with the
// daemon's reason and the picker is back.
TEST_F(PickerActionsTmux, ShellExitedReturnsToThePicker) {
  std::string scenario = ScenarioWith("", "");
  const std::string shell = R"(["/bin/sh", "-i"])";
  scenario.replace(scenario.find(shell), shell.size(), R"(["/bin/sleep", "600"])");
  StartDaemon(scenario);
  auto pty_inits = [&] {
    int n = 0;
    auto log = standin_->FrameLog();
    if (!log.ok()) return 0;
    for (const auto& l : *log) {
      n += l.kind == "init" && l.dir == "in" && l.raw.find("\"kind\":\"pty\"") != std::string::npos ? 1 : 0;
    }
    return n;
  };
  auto run = Picker();
  ASSERT_TRUE(run->SendKeys({"j", "Enter"}));
  ASSERT_TRUE(testing::Eventually([&] { return pty_inits() == 1; })) << run->Screen();
  // The shell ended: the daemon lists the session stopped and closes the stream.
  ASSERT_FALSE(standin_->Command("state a1a1a1a1a1a1 exited"));
  ASSERT_TRUE(testing::Eventually([&] { return !standin_->Command("close a1a1a1a1a1a1 shell exited"); }));
  ASSERT_TRUE(testing::Eventually([&] { return pty_inits() == 2; })) << run->Screen() << ConnLogOf(State());
  EXPECT_EQ(Count(R"(session.restart {"sid":"a1a1a1a1a1a1"})"), 1) << "started again in place";
  ASSERT_TRUE(testing::Eventually([&] { return !standin_->Command("close a1a1a1a1a1a1 shell exited"); }));
  EXPECT_TRUE(run->WaitForScreen("gamma")) << run->Screen() << ConnLogOf(State());
  EXPECT_TRUE(testing::Eventually([&] {
    return ConnLogOf(State()).find(R"("event":"picker","cause":"session_closed:shell_exited")") != std::string::npos;
  })) << ConnLogOf(State());
}

}  // namespace
}  // namespace picker_actions_tmux_test
}  // namespace vantel::app::picker
