// The picker over a live attach (/switch): an attach connected to the daemon
// stand-in, the real picker reading the attach's own keyboard (a key source
// over a pipe), and what the attach answers for a stay, a pick of itself, a
// pick of another session and a failed picker.
#include "cli/app/picker/picker_switch.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/io.h"
#include "base/testing.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_standin_testutil.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/attach/composer_status.h"
#include "cli/internal/sessions/local_session/local_session.h"

namespace vantel::app::picker {
using session::Composed;
using session::kActionNone;

namespace picker_switch_test {
namespace {

std::shared_ptr<local_session::Session> Record(const std::string& sid) {
  local_session::Meta m;
  m.LocalID = "l-" + sid;
  m.PtySid = sid;
  return std::make_shared<local_session::Session>("/nonexistent", m);
}

TEST(SwitchesAwayTest, OnlyAnotherSessionLeavesTheAttach) {
  struct Case {
    std::string name;
    std::shared_ptr<local_session::Session> rec;
    std::string sid;
    bool away;
  };
  const std::vector<Case> cases = {
      {"nothing picked", nullptr, "s1", false},
      {"the attached session itself", Record("s1"), "s1", false},
      {"another session", Record("s2"), "s1", true},
      {"a record without a remote id", Record(""), "s1", true},
      {"an attach without a remote id", Record("s1"), "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(switchesAway(c.rec.get(), c.sid), c.away) << c.name;
}

class SwitchPickerTest : public testutil::AttachedOnStandin {
 protected:
  SwitchPickerTest() : home_env_("HOME", home_.path()), state_env_("VANTEL_STATE_DIR", home_.Join("state")) {}

  void TearDown() override {
    // The typist reads the drawn output and writes the keyboard: it ends
    // before either goes.
    typer_stop_.store(true);
    if (typer_.joinable()) typer_.join();
    if (s_) clearStatusOnce(*s_);
    if (key_w_ >= 0) ::close(key_w_);
    AttachedOnStandin::TearDown();
  }

  // Attaches s1 on a daemon listing s1 ("shell") and s2 ("second"), with the
  // attach's keyboard a pipe the test writes.
  void AttachTwo() {
    const std::string scenario = Scenario(
        R"("pty":{},"control":{"session.*":{"reply":{"sessions":[)"
        R"({"sid":"s1","name":"shell","state":"live","alive":true,"last_interact_at":1900000002},)"
        R"({"sid":"s2","name":"second","state":"live","alive":true,"last_interact_at":1900000001}]}}})");
    StartOn(scenario);
    if (HasFatalFailure()) return;
    NewSession();
    s_->auth.setAuth(s_->args.auth);
    composer::WireComposerDispatch(s_);
    int keys[2];
    ASSERT_EQ(::pipe2(keys, O_CLOEXEC), 0);
    (void)keys_.Start(keys[0]);
    ::close(keys[0]);
    key_w_ = keys[1];
    s_->args.keys = &keys_;
    Connect();
  }

  // Types keys into the attach's keyboard once the picker shows `shown`, on
  // a thread of the fixture's own that TearDown joins.
  void TypeWhenShown(const std::string& shown, const std::string& keys) {
    if (typer_.joinable()) typer_.join();
    typer_ = std::thread([this, shown, keys] {
      if (!Eventually([&] { return typer_stop_.load() || Drawn().find(shown, mark_) != std::string::npos; })) return;
      if (typer_stop_.load()) return;
      (void)base::WriteFull(key_w_, keys);
    });
  }

  // Runs /switch with the box open; keys typed once the picker lists s2.
  Composed Switch(const std::string& keys) {
    setComposer(*s_, true, "", 0);
    drawComposerLine(*s_, "");
    mark_ = Drawn().size();
    TypeWhenShown("second", keys);
    return composedSwitch(*s_, "");
  }

  vantel::testing::TempDir home_;
  vantel::testing::ScopedEnv home_env_;
  vantel::testing::ScopedEnv state_env_;
  terminal_io::KeySource keys_;
  int key_w_ = -1;
  std::size_t mark_ = 0;
  std::thread typer_;
  std::atomic<bool> typer_stop_{false};
};

TEST_F(SwitchPickerTest, EscapeStaysAndGivesTheScreenBack) {
  AttachTwo();
  const Composed c = Switch("\x1b");
  EXPECT_EQ(c, (Composed{kActionNone, ""}));
  EXPECT_EQ(s_->switch_target, nullptr);
  EXPECT_FALSE(s_->pager_open.load());
  EXPECT_FALSE(boxPaintState(*s_).shown);
  EXPECT_FALSE(composerState(*s_).open);
  // The picker was drawn on the alternate screen and left it. What it wrote
  // is in the pipe once it returns; the fixture's reader may not have read
  // it yet, so the bytes themselves are waited for.
  EXPECT_TRUE(Eventually([&] { return Drawn().find("\x1b[?1049h", mark_) != std::string::npos; }));
  EXPECT_TRUE(Eventually([&] { return Drawn().find("\x1b[?25h\x1b[?1049l", mark_) != std::string::npos; }));
}

TEST_F(SwitchPickerTest, PickingTheAttachedSessionStays) {
  AttachTwo();
  const Composed c = Switch("/shell\r");
  EXPECT_EQ(c.action, kActionNone);
  EXPECT_EQ(s_->switch_target, nullptr);
  EXPECT_FALSE(boxPaintState(*s_).shown);
}

TEST_F(SwitchPickerTest, PickingAnotherSessionSwitchesToIt) {
  AttachTwo();
  const Composed c = Switch("/second\r");
  EXPECT_EQ(c.action, session::kActionSwitch);
  ASSERT_NE(s_->switch_target, nullptr);
  EXPECT_EQ(s_->switch_target->meta().PtySid, "s2");
}

TEST_F(SwitchPickerTest, AFailedPickerIsWrittenUnderTheAttach) {
  AttachTwo();
  SwitchPickArgs seen;
  ScopedPickSwitch fail([&](const SwitchPickArgs& a) {
    seen = a;
    EXPECT_TRUE(s_->pager_open.load()) << "the attach is covered while the picker runs";
    return SwitchPick{.err = base::Error::New("no box\x1b[2J here")};
  });
  setComposer(*s_, true, "draft", 5);
  drawComposerLine(*s_, "draft");
  mark_ = Drawn().size();
  const Composed c = runSwitchPicker(*s_);
  EXPECT_EQ(c, (Composed{kActionNone, ""}));
  EXPECT_EQ(seen.bound_sid, "s1");
  EXPECT_EQ(seen.keys, &keys_);
  EXPECT_FALSE(s_->pager_open.load());
  EXPECT_FALSE(composerState(*s_).open);
  EXPECT_TRUE(Eventually([&] { return Drawn().find(": switch: no box", mark_) != std::string::npos; })) << Drawn();
  EXPECT_EQ(Drawn().find("\x1b[2J here", mark_), std::string::npos) << "the error is cleaned";
}

// The attach's harness source reaches the picker; a harness picked in its
// section is posted to be shown, and the attached session picked while a
// harness is shown is posted as the return to it.
TEST_F(SwitchPickerTest, AHarnessPickIsPostedAndAPickOfItselfGoesBack) {
  AttachTwo();
  struct Case {
    std::string name;
    std::string picked;  // the harness the section recorded
    std::string session;  // the sid of the record picked; none: nothing
    std::string shown;
    std::vector<std::string> shows;
    int backs;
    int action;
  };
  const std::vector<Case> cases = {
      {"a harness", "2025-01-01-demo/api", "", "", {"2025-01-01-demo/api"}, 0, kActionNone},
      {"another harness while one is shown", "2025-01-01-demo/api", "", "2025-01-01-demo/web",
       {"2025-01-01-demo/api"}, 0, kActionNone},
      {"the session itself while a harness is shown", "", "s1", "2025-01-01-demo/web", {}, 1, kActionNone},
      {"the session itself with none shown", "", "s1", "", {}, 0, kActionNone},
      {"nothing while a harness is shown", "", "", "2025-01-01-demo/web", {}, 0, kActionNone},
      {"another session while a harness is shown", "", "s2", "2025-01-01-demo/web", {}, 0, session::kActionSwitch},
  };
  struct Unset {
    ~Unset() { SwitchHarnessSource() = nullptr; }
  } unset;
  for (const Case& c : cases) {
    std::vector<std::string> shows;
    int backs = 0;
    SwitchHarnessSource() = [&](attach::AttachSession& s) {
      EXPECT_EQ(&s, s_.get());
      auto h = std::make_shared<SwitchHarnesses>();
      h->shown = c.shown;
      h->post_show = [&](const std::string& ref) { shows.push_back(ref); };
      h->post_back = [&] { ++backs; };
      return h;
    };
    ScopedPickSwitch pick([&](const SwitchPickArgs& a) {
      EXPECT_NE(a.harnesses, nullptr) << c.name;
      if (a.harnesses) a.harnesses->picked = c.picked;
      return SwitchPick{.session = c.session.empty() ? nullptr : Record(c.session)};
    });
    s_->switch_target = nullptr;
    setComposer(*s_, true, "/switch", 7);
    const Composed got = runSwitchPicker(*s_);
    EXPECT_EQ(got.action, c.action) << c.name;
    EXPECT_EQ(shows, c.shows) << c.name;
    EXPECT_EQ(backs, c.backs) << c.name;
    EXPECT_EQ(composerState(*s_).open, c.action == session::kActionSwitch) << c.name;
  }
}

TEST_F(SwitchPickerTest, AnArgumentNamesAHarnessOrIsRefused) {
  AttachTwo();
  bool ran = false;
  ScopedPickSwitch never([&](const SwitchPickArgs&) {
    ran = true;
    return SwitchPick{};
  });
  EXPECT_EQ(composedSwitch(*s_, "web/api"), (Composed{kActionNone, std::string(kSwitchUsage)}));
  EXPECT_EQ(composedSwitch(*s_, "web"), (Composed{kActionNone, std::string(kSwitchUsage)}));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace picker_switch_test
}  // namespace vantel::app::picker
