// The composer's submit path on a real stream of the daemon stand-in: what
// reaches the daemon for a typed line, an empty line, an unknown slash word,
// /clear at each version, /lock with a passphrase, /quit and /name with its
// retried push; and the pure answers behind them.
#include "cli/app/composer/composer_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/testing.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_standin_testutil.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/composer/composer_history.h"
#include "cli/app/attach/composer_status.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::composer {
using attach::AttachSession;

namespace composer_dispatch_test {
namespace {

namespace pty = protocol::pty;

// --- the plan and its frames ------------------------------------------------

TEST(SubmitFramesTest, ThePlanDecidesMarkersAndWhereEnterGoes) {
  struct Case {
    SubmitPlan plan;
    std::string line;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{.markers = false, .enter = true, .enter_apart = true}, "echo hi", {"echo hi", "\r"}},
      {{.markers = false, .enter = true, .enter_apart = false}, "echo hi", {"echo hi\r"}},
      {{.markers = true, .enter = false}, "echo hi", {"\x1b[200~echo hi\x1b[201~"}},
      {{.markers = true, .enter = true, .enter_apart = true}, "ab", {"\x1b[200~ab\x1b[201~", "\r"}},
      {{.markers = true, .enter = true, .enter_apart = false}, "ab", {"\x1b[200~ab\x1b[201~\r"}},
      // Between markers no ESC of the text can end the paste early.
      {{.markers = true, .enter = false}, "a\x1b[201~b", {"\x1b[200~a[201~b\x1b[201~"}},
      // An empty line is one CR whatever the plan says.
      {{.markers = true, .enter = false}, "", {"\r"}},
      {{.markers = false, .enter = true, .enter_apart = true}, "", {"\r"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SubmitFrames(c.plan, c.line), c.want) << c.line;
  }
}

TEST(SubmitPlanTest, TheShellIdentityAndTheAnnouncementChooseThePlan) {
  struct Case {
    std::string kind, name;
    std::string announce;  // what the remote wrote, "" for nothing
    bool markers, enter, known;
  };
  const std::vector<Case> cases = {
      {"program", "vim", "", true, false, true},
      {"", "", "", false, true, false},
      {"", "", "\x1b[?2004h", true, false, false},
      {"", "", "\x1b[?2004l", false, true, false},
      {"shell", "sh", "\x1b[?2004l", false, true, true},
      {"shell", "bash", "\x1b[?2004h", true, true, true},
  };
  for (const Case& c : cases) {
    AttachSession s;
    if (!c.kind.empty()) s.out.shell_id.store(std::make_shared<const shell::Identity>(shell::Identity{c.kind, c.name}));
    s.out.bp_detect.Feed(c.announce);
    const SubmitPlan plan = submitPlan(s);
    EXPECT_EQ(plan.markers, c.markers) << c.kind << c.name;
    EXPECT_EQ(plan.enter, c.enter) << c.kind << c.name;
    EXPECT_EQ(plan.identity_known, c.known) << c.kind << c.name;
    EXPECT_EQ(remoteUnderstandsPasteMarkers(s), c.markers) << c.kind << c.name;
  }
}

TEST(ClearScrollVersionTest, FromV0147AndDev) {
  struct Case {
    std::string version;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"v0.1.46", false},
                                         {"v0.1.47", true},
                                         {"v0.1.100", true},
                                         {"v0.2.0", true},
                                         {"v1.0.0", true},
                                         {"dev", true},
                                         {"0.1.47", false},
                                         {"v0.1", false},
                                         {"", false},
                                         {"unknown", false}}) {
    EXPECT_EQ(ravudidSupportsClearScroll(c.version), c.ok) << c.version;
  }
}

TEST(NameSyncTest, RetryPausesGrowToThreeSeconds) {
  std::vector<base::Duration> got;
  for (int a = 1; a <= 9; ++a) got.push_back(RenameRetryDelay(a));
  const std::vector<base::Duration> want = {500 * base::kMillisecond, 1000 * base::kMillisecond,
                                            1500 * base::kMillisecond, 2000 * base::kMillisecond,
                                            2500 * base::kMillisecond, 3 * base::kSecond,
                                            3 * base::kSecond,         3 * base::kSecond,
                                            3 * base::kSecond};
  EXPECT_EQ(got, want);
}

// A rename step that refuses the first `refusals` attempts.
struct ScriptedRename {
  int refusals = 0;
  int calls = 0;
  std::vector<base::Duration> slept;
  NameSyncSteps Steps() {
    NameSyncSteps st;
    st.rename = [this](const std::string&, const std::string&, const std::string&, const client_auth::AuthState&) {
      ++calls;
      return calls <= refusals ? base::Error::New("rename refused") : base::Error{};
    };
    st.sleep = [this](base::Duration d) { slept.push_back(d); };
    return st;
  }
};

TEST(NameSyncTest, RetriesUntilTheDaemonTakesTheNameAtMostTenTimes) {
  struct Case {
    int refusals;
    bool ok;
    int calls;
    std::size_t sleeps;
  };
  for (const Case& c : std::vector<Case>{{0, true, 1, 0}, {2, true, 3, 2}, {9, true, 10, 9}, {10, false, 10, 9},
                                         {50, false, 10, 9}}) {
    ScriptedRename script{.refusals = c.refusals};
    ScopedNameSyncSteps steps(script.Steps());
    int succeeded = 0;
    EXPECT_EQ(retryRemoteName("sock", "w1", "foo", nullptr, [&] { ++succeeded; }, {}), c.ok) << c.refusals;
    EXPECT_EQ(script.calls, c.calls) << c.refusals;
    EXPECT_EQ(script.slept.size(), c.sleeps) << c.refusals;
    EXPECT_EQ(succeeded, c.ok ? 1 : 0) << c.refusals;
  }
}

TEST(NameSyncTest, AStalePushStopsAtItsNextAttemptAndNeverSucceeds) {
  ScriptedRename script{.refusals = 3};
  ScopedNameSyncSteps steps(script.Steps());
  int wanted_calls = 0;
  // Still wanted for the first attempt only: a newer rename came meanwhile.
  const auto wanted = [&] { return ++wanted_calls <= 1; };
  int succeeded = 0;
  EXPECT_FALSE(retryRemoteName("sock", "w1", "foo", wanted, [&] { ++succeeded; }, {}));
  EXPECT_EQ(script.calls, 1);
  EXPECT_EQ(succeeded, 0);
  // A success that is no longer wanted is not reported either.
  ScriptedRename ok;
  ScopedNameSyncSteps ok_steps(ok.Steps());
  int asked = 0;
  EXPECT_FALSE(retryRemoteName("sock", "w1", "foo", [&] { return ++asked < 2; }, [&] { ++succeeded; }, {}));
  EXPECT_EQ(ok.calls, 1);
  EXPECT_EQ(succeeded, 0);
}

TEST(NameSyncTest, OnlyTheNewestGenerationSettlesTheNameTag) {
  AttachSession s;
  s.name_sync.rename_gen.store(2);
  settleNameSync(s, 1, "old", true);
  EXPECT_FALSE(s.name_sync.synced.load());
  settleNameSync(s, 1, "old", false);
  EXPECT_FALSE(s.name_sync.sync_failed.load());
  settleNameSync(s, 2, "new", false);
  EXPECT_TRUE(s.name_sync.sync_failed.load());
  settleNameSync(s, 2, "new", true);
  EXPECT_TRUE(s.name_sync.synced.load());
}

// A command whose handler the wiring left out is named, and a handler put in
// place (the record's own here) takes it off the list.
TEST(NotBuiltTest, NamesTheCommand) {
  AttachSession s;
  const auto has = [](const std::vector<int>& v, int action) { return std::find(v.begin(), v.end(), action) != v.end(); };
  const std::vector<int> bare = UnwiredActions(s);
  EXPECT_TRUE(has(bare, session::kActionChat));
  EXPECT_FALSE(has(bare, session::kActionRedraw)) << "the core's own";
  s.dispatch.hooks[session::kActionChat] = [](AttachSession&, const std::string&) { return session::Composed{}; };
  EXPECT_FALSE(has(UnwiredActions(s), session::kActionChat));
}

// --- on the stand-in --------------------------------------------------------

class ComposerSubmitTest : public testutil::AttachedOnStandin {
 protected:
  void TearDown() override {
    // A one-shot status's expiry must not outlive the record it paints.
    if (s_) clearStatusOnce(*s_);
    AttachedOnStandin::TearDown();
  }

  // Attaches s1 on a daemon at version whose pty block is `pty` and whose
  // session store knows s1 and refuses `refusals` renames.
  void AttachWith(const std::string& version, const std::string& pty, int refusals = 0) {
    std::string scenario = Scenario(R"("pty":)" + pty + R"(,"control":{"session.*":{"reply":{"rename_refusals":)" +
                                    std::to_string(refusals) + R"(,"sessions":[{"sid":"s1","name":"shell"}]}}})");
    const std::string stamped = R"("daemon_version":"v0.5.0")";
    scenario.replace(scenario.find(stamped), stamped.size(), R"("daemon_version":")" + version + "\"");
    StartOn(scenario);
    if (HasFatalFailure()) return;
    NewSession();
    s_->auth.setAuth(s_->args.auth);
    s_->args.ls = std::make_shared<local_session::Session>(dir_.Join("record"), local_session::Meta{});
    ASSERT_FALSE(base::MkdirAll(dir_.Join("record"), 0700));
    WireComposerDispatch(s_);
    Connect();
  }

  // The input frames and composer lines that reached the daemon after `from`
  // frames, in order, each with its type byte first.
  std::vector<std::string> SentSince(std::size_t from) {
    std::vector<std::string> out;
    const std::vector<std::string> all = AllFrames("in");
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto t = static_cast<std::uint8_t>(all[i][0]);
      if (t == pty::kInput || t == pty::kComposerLine || t == pty::kClearScrollback) out.push_back(all[i]);
    }
    return out;
  }

  static std::string F(std::uint8_t type, std::string_view payload) {
    return std::string(1, static_cast<char>(type)) + std::string(payload);
  }

  // Every byte the stand-in logged, of every kind.
  std::string WholeLog() {
    std::string all;
    auto log = standin_->FrameLog();
    if (!log.ok()) return all;
    for (const auto& l : *log) all += l.payload() + l.raw + "\n";
    return all;
  }
};

TEST_F(ComposerSubmitTest, ALineGoesOutAsThePlanForTheRemoteShellSays) {
  struct Case {
    std::string pty;
    std::vector<std::string> input;  // the input frames after the composer line
  };
  const std::vector<Case> cases = {
      {R"({"shell":{"kind":"shell","name":"sh"},"bracketed_paste":"off"})", {"echo hi", "\r"}},
      {R"({"shell":{"kind":"program","name":"vim"}})", {"\x1b[200~echo hi\x1b[201~"}},
      {R"({"bracketed_paste":"on"})", {"\x1b[200~echo hi\x1b[201~"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pty);
    AttachWith("v0.5.0", c.pty);
    if (c.pty.find("\"shell\"") != std::string::npos) {
      ASSERT_TRUE(Eventually([&] { return s_->out.shell_id.load() != nullptr; }));
    }
    if (c.pty.find("bracketed_paste") != std::string::npos) {
      ASSERT_TRUE(Eventually([&] { return s_->out.bp_detect.Announced() != bracketed_paste::AnnounceNone; }));
    }
    const std::size_t before = AllFrames("in").size();
    runCommandLine(*s_, "echo hi");
    std::vector<std::string> want = {F(pty::kComposerLine, "echo hi")};
    for (const std::string& in : c.input) want.push_back(F(pty::kInput, in));
    ASSERT_TRUE(Eventually([&] { return SentSince(before).size() >= want.size(); }));
    EXPECT_EQ(SentSince(before), want);
    EXPECT_EQ(cmdHistorySnapshot(*s_), std::vector<std::string>{"echo hi"});
    TearDown();
    drawn_.clear();
    s_.reset();
  }
}

TEST_F(ComposerSubmitTest, TheShellRunsTheLineAndShowsItsOutput) {
  AttachWith("v0.5.0", R"({"shell":{"kind":"shell","name":"sh"},"bracketed_paste":"off"})");
  ASSERT_TRUE(Eventually([&] { return s_->out.shell_id.load() != nullptr; }));
  runCommandLine(*s_, "echo h''i");
  EXPECT_TRUE(Eventually([&] { return Drawn().find("\r\nhi\r\n") != std::string::npos; }));
}

TEST_F(ComposerSubmitTest, AnEmptyLineSendsAnEmptyComposerLineAndOneCR) {
  AttachWith("v0.5.0", R"({"shell":{"kind":"shell","name":"sh"}})");
  const std::size_t before = AllFrames("in").size();
  runCommandLine(*s_, "");
  const std::vector<std::string> want = {F(pty::kComposerLine, ""), F(pty::kInput, "\r")};
  ASSERT_TRUE(Eventually([&] { return SentSince(before).size() >= want.size(); }));
  EXPECT_EQ(SentSince(before), want);
  EXPECT_TRUE(cmdHistorySnapshot(*s_).empty());
}

TEST_F(ComposerSubmitTest, UnknownSlashWordsAreText) {
  AttachWith("v0.5.0", R"({"shell":{"kind":"shell","name":"sh"},"bracketed_paste":"off"})");
  ASSERT_TRUE(Eventually([&] { return s_->out.bp_detect.Announced() == bracketed_paste::AnnounceOff; }));
  for (const std::string line : {"/frob x", "/", "/Quit", "/name\tx"}) {
    const std::size_t before = AllFrames("in").size();
    runCommandLine(*s_, line);
    const std::vector<std::string> want = {F(pty::kComposerLine, line), F(pty::kInput, line), F(pty::kInput, "\r")};
    ASSERT_TRUE(Eventually([&] { return SentSince(before).size() >= want.size(); })) << line;
    EXPECT_EQ(SentSince(before), want) << line;
  }
  EXPECT_TRUE(s_->run.verdict.TryRecv() == std::nullopt);
}

TEST_F(ComposerSubmitTest, ClearIsGatedOnTheDaemonAndTheHolderVersion) {
  const std::string daemon(build_channel::Names().Daemon);
  struct Case {
    std::string daemon_version, holder;
    std::string feedback;
  };
  const std::vector<Case> cases = {
      {"v0.1.46", "", "clear: " + daemon + " v0.1.46 is too old (needs v0.1.47)"},
      {"v0.1.47", "", "cleared"},
      {"v0.1.47", "v0.1.46", "clear: this session's holder is v0.1.46 — /restart to pick up v0.1.47"},
      {"v0.1.46", "v0.1.47", "cleared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.daemon_version + " " + c.holder);
    AttachWith(c.daemon_version, "{}");
    if (!c.holder.empty()) {
      protocol::SessionInfo info;
      info.sid = "s1";
      info.holder_version = c.holder;
      s_->pty_info.Set(info);
    }
    const std::size_t before = AllFrames("in").size();
    const std::size_t drawn = Drawn().size();
    EXPECT_EQ(clearScrollback(*s_), c.feedback);
    if (c.feedback == "cleared") {
      ASSERT_TRUE(Eventually([&] { return !SentSince(before).empty(); }));
      EXPECT_EQ(SentSince(before).front(), F(pty::kClearScrollback, ""));
      EXPECT_TRUE(Eventually([&] { return Drawn().find("\x1b[2J\x1b[H\x1b[3J", drawn) != std::string::npos; }));
    } else {
      // Nothing was sent: a later frame shows what reached the daemon meanwhile.
      runCommandLine(*s_, "x");
      ASSERT_TRUE(Eventually([&] { return SentSince(before).size() >= 2; }));
      EXPECT_EQ(SentSince(before).front(), F(pty::kComposerLine, "x"));
    }
    TearDown();
    drawn_.clear();
    s_.reset();
  }
}

TEST_F(ComposerSubmitTest, ALockPassphraseReachesNoFrameHistoryOrDraft) {
  AttachWith("v0.5.0", "{}");
  std::string locked_with;
  s_->dispatch.lock.lock_with = [&](AttachSession&, const std::string& pass) { locked_with = pass; };
  ASSERT_FALSE(s_->args.ls->SaveDraft("/lock secret words"));
  ASSERT_FALSE(saveDraft(*s_, "/lock secret words"));
  EXPECT_EQ(*s_->args.ls->Draft(), "");
  const std::size_t before = AllFrames("in").size();
  runCommandLine(*s_, "/lock secret words");
  EXPECT_EQ(locked_with, "secret words");
  // A line after it shows everything the lock sent arrived before.
  runCommandLine(*s_, "after");
  ASSERT_TRUE(Eventually([&] { return !SentSince(before).empty(); }));
  EXPECT_EQ(SentSince(before).front(), F(pty::kComposerLine, "after"));
  EXPECT_EQ(WholeLog().find("secret"), std::string::npos);
  EXPECT_EQ(cmdHistorySnapshot(*s_), std::vector<std::string>{"after"});
  auto kept = s_->args.ls->History();
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, std::vector<std::string>{"after"});
  EXPECT_EQ(*s_->args.ls->Draft(), "");
  EXPECT_FALSE(composerState(*s_).open);
}

TEST_F(ComposerSubmitTest, QuitAndDetachPostTheirVerdict) {
  AttachWith("v0.5.0", "{}");
  for (const auto& [line, action] : std::vector<std::pair<std::string, int>>{
           {"/quit now", session::kActionQuit}, {"/q", session::kActionQuit}, {"/detach", session::kActionDetach}}) {
    // A status shown just before is cleared with the attach it belongs to.
    runCommandLine(*s_, "/redraw");
    ASSERT_EQ(s_->status.once.now(), "redrawing…");
    runCommandLine(*s_, line);
    EXPECT_EQ(s_->run.verdict.TryRecv(), std::optional<int>(action)) << line;
    EXPECT_EQ(s_->status.once.now(), "") << line;
  }
}

TEST_F(ComposerSubmitTest, SettingsKeepsTheComposerOpenAndASessionHookComesFirst) {
  AttachWith("v0.5.0", "{}");
  setComposer(*s_, true, "", 0);
  // A refused value writes nothing.
  runCommandLine(*s_, "/settings dock yes");
  // /settings keeps the composer open with its answer on the hint row.
  EXPECT_TRUE(composerState(*s_).open);
  EXPECT_TRUE(Eventually([&] { return Drawn().find("settings: must be on or off") != std::string::npos; }));
  int hooked = 0;
  s_->dispatch.hooks[session::kActionSettings] = [&](AttachSession&, const std::string& arg) {
    ++hooked;
    return session::Composed{session::kActionNone, "set " + arg};
  };
  EXPECT_EQ(runComposedWith(*s_, "/settings lock 5"),
            (session::Composed{session::kActionNone, "set lock 5"}));
  EXPECT_EQ(hooked, 1);
}

TEST_F(ComposerSubmitTest, AViewersLineGoesBackIntoTheComposer) {
  AttachWith("v0.5.0", "{}");
  ASSERT_TRUE(s_->wgate.Demote(write_gate::Writer{}));
  const std::size_t before = AllFrames("in").size();
  runCommandLine(*s_, "ls");
  const attach::ComposerState c = composerState(*s_);
  EXPECT_TRUE(c.open);
  EXPECT_EQ(c.line, "ls");
  {
    std::lock_guard lk(s_->keys.filterMu);
    EXPECT_TRUE(s_->keys.filter.InComposer());
    EXPECT_EQ(s_->keys.filter.line(), "ls");
  }
  // Only the composer line went out; the typed text waits.
  runCommandLine(*s_, "/frob");
  ASSERT_TRUE(Eventually([&] { return SentSince(before).size() >= 2; }));
  EXPECT_EQ(SentSince(before), (std::vector<std::string>{F(pty::kComposerLine, "ls"), F(pty::kComposerLine, "/frob")}));
}

TEST_F(ComposerSubmitTest, ABoxLeftForAScreenThatDoesNotComeIsClosed) {
  AttachWith("v0.5.0", "{}");
  // Pickers that end at once, drawing nothing (no session to switch to, no
  // harness to show).
  s_->dispatch.hooks[session::kActionSwitch] = [](AttachSession&, const std::string&) { return session::Composed{}; };
  s_->harness.hooks.run_picker = [](AttachSession&) { return std::string(); };
  for (const std::string line : {"/switch", "/harness"}) {
    setComposer(*s_, true, "", 0);
    drawComposerLine(*s_, "");
    ASSERT_TRUE(boxPaintState(*s_).shown) << line;
    runCommandLine(*s_, line);
    EXPECT_FALSE(boxPaintState(*s_).shown) << line;
    EXPECT_FALSE(composerState(*s_).open) << line;
  }
  // With an argument the box closes before the command runs.
  setComposer(*s_, true, "", 0);
  drawComposerLine(*s_, "");
  runCommandLine(*s_, "/switch web/api");
  EXPECT_FALSE(boxPaintState(*s_).shown);
}

TEST_F(ComposerSubmitTest, ANameIsPushedAgainUntilTheDaemonTakesIt) {
  AttachWith("v0.5.0", "{}", /*refusals=*/2);
  ScopedNameSyncSteps steps([] {
    NameSyncSteps st = DefaultNameSyncSteps();
    st.sleep = [](base::Duration) {};
    return st;
  }());
  setComposer(*s_, true, "", 0);
  runCommandLine(*s_, "/name foo");
  EXPECT_TRUE(composerState(*s_).open);
  EXPECT_EQ(s_->name_sync.rename_gen.load(), 1u);
  ASSERT_TRUE(Eventually([&] { return s_->name_sync.synced.load(); }));
  EXPECT_FALSE(s_->name_sync.sync_failed.load());
  std::vector<std::string> renames;
  for (const auto& l : Logged("control", "in")) {
    if (l.verb == "session.rename") renames.push_back(l.raw);
  }
  ASSERT_EQ(renames.size(), 3u);
  for (const std::string& r : renames) EXPECT_NE(r.find(R"({"sid":"s1","name":"foo"})"), std::string::npos) << r;
  EXPECT_EQ(s_->args.ls->meta().Name, "foo");
  EXPECT_EQ(s_->args.ls->meta().SyncedPtyName, "foo");
  EXPECT_TRUE(Eventually([&] { return s_->dispatch.name_syncs.load() == 0; }));
  // A bare /name is pushed too: the daemon goes back to its own name.
  runCommandLine(*s_, "/name");
  EXPECT_EQ(s_->name_sync.rename_gen.load(), 2u);
  ASSERT_TRUE(Eventually([&] { return s_->name_sync.synced.load(); }));
  const auto last = Logged("control", "in");
  const auto it = std::find_if(last.rbegin(), last.rend(), [](const auto& l) { return l.verb == "session.rename"; });
  ASSERT_NE(it, last.rend());
  EXPECT_NE(it->raw.find(R"({"sid":"s1","name":""})"), std::string::npos) << it->raw;
}

TEST_F(ComposerSubmitTest, RestartAsksTheDaemonToStartTheProgramAgainInPlace) {
  AttachWith("v0.5.0", "{}");
  runCommandLine(*s_, "/restart");
  std::vector<std::string> restarts;
  for (const auto& l : Logged("control", "in")) {
    if (l.verb == "session.restart") restarts.push_back(l.raw);
  }
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_NE(restarts[0].find(R"({"sid":"s1"})"), std::string::npos) << restarts[0];
  // The drop the restart causes counts as the restart.
  EXPECT_NE(s_->repaint.restart_at.load(), 0);
}

TEST_F(ComposerSubmitTest, ReconnectClosesTheStreamOrRedialsAtOnce) {
  AttachWith("v0.5.0", "{}");
  EXPECT_EQ(reconnectNow(*s_), "reconnecting…");
  EXPECT_FALSE(IsConnected(*s_));
  const std::shared_ptr<const std::string> cause = s_->stream.drop_cause.load();
  ASSERT_TRUE(cause);
  EXPECT_EQ(*cause, "");
  EXPECT_EQ(reconnectNow(*s_), "reconnecting now…");
  EXPECT_TRUE(s_->run.force_redial.TryRecv().has_value());
  // While disconnected a line is not sent: the terminal says so.
  const std::size_t drawn = Drawn().size();
  submitText(*s_, "ls");
  EXPECT_TRUE(Eventually([&] {
    return Drawn().find(std::string(build_channel::Names().Client) + ": send: not connected", drawn) !=
           std::string::npos;
  }));
}

TEST_F(ComposerSubmitTest, RefreshAsksTheDaemonForARepaint) {
  AttachWith("v0.5.0", "{}");
  // The one-shot status expires after a few seconds of its clock: a clock
  // that stands still keeps it while a busy machine waits for the frame.
  // It outlives the session, whose status timer it holds.
  static base::FakeClock still;
  s_->status.once.SetClock(&still);
  for (const std::string line : {"/refresh", "/redraw"}) {
    const std::size_t before = Frames("in", pty::kRepaintRequest).size();
    runCommandLine(*s_, line);
    EXPECT_TRUE(Eventually([&] { return Frames("in", pty::kRepaintRequest).size() == before + 1; })) << line;
    EXPECT_EQ(s_->status.once.now(), "redrawing…") << line;
  }
}

TEST_F(ComposerSubmitTest, TheReconnectBoxsEnterRunsCommandsNotText) {
  AttachWith("v0.5.0", "{}");
  std::lock_guard lk(s_->keys.filterMu);
  key_filter::Filter& f = s_->keys.filter;
  f.SetCaptive(true);
  f.ForceComposer();
  f.SetLine("/quit");
  std::vector<key_filter::Event> ev = f.Feed("\r");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Kind, key_filter::KindSubmit);
  f.ForceComposer();
  f.SetLine("hello");
  ev = f.Feed("\r");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Kind, key_filter::KindReconnectChoose);
}

TEST_F(ComposerSubmitTest, TheDaemonsListSeedsTheHistoryAndSubmitsExtendIt) {
  AttachWith("v0.5.0", R"({"history":["make","make test"]})");
  ASSERT_TRUE(Eventually([&] { return cmdHistorySnapshot(*s_).size() == 2; }));
  runCommandLine(*s_, "git status");
  EXPECT_EQ(cmdHistorySnapshot(*s_), (std::vector<std::string>{"make", "make test", "git status"}));
}

}  // namespace
}  // namespace composer_dispatch_test
}  // namespace vantel::app::composer
