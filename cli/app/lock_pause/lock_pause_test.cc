// The locked key path of an attach: the passphrase line's keys, the try with
// the back-off file, and how much of a read the lock takes.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/files.h"
#include "base/testing.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/glow_area/glow_area.h"
#include "cli/app/lock_pause/lock_pause.h"
#include "cli/app/testutil/attach_testutil.h"
#include "cli/internal/lock/lock_gate/lock_gate.h"

namespace vantel::app::lock_pause::testing {
namespace lock_pause_test {
namespace {

using attach::AttachArgs;
using attach::AttachSession;

struct Locked {
  vantel::testing::TempDir tmp;
  std::shared_ptr<AttachSession> s;
  int screen = -1;

  Locked() {
    (void)testutil::PrivateStateDir();
    attach::ScopedAttachSteps steps({.term_size = [] { return std::pair{80, 24}; }});
    s = attach::NewAttachSession(AttachArgs{.sid = "s1"}, client_config::Config{});
    screen = ::open(tmp.Join("screen").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    s->out.out_fd = screen;
    s->lock_gate_path = tmp.Join("lock_gate.json");
  }
  ~Locked() { ::close(screen); }

  void Lock(const std::string& pass) {
    s->lock.state.Lock(pass);
    MarkLockEngaged(*s);
  }
  std::string Screen() const { return vantel::testing::ReadFileOrEmpty(tmp.Join("screen")); }
};

TEST(FeedLocked, KeysTryTheLineAndTheBackOffCounts) {
  const std::string now = std::to_string(::time(nullptr));
  struct Case {
    std::string name;
    std::string pass;       // empty: a bare lock
    std::string record;     // the back-off file before; empty: none
    std::string keys;
    std::size_t consumed;
    bool unlocked;
    std::string record_after;  // empty: no file
  } cases[] = {
      {"bare Enter opens", "", "", "\r", 1, true, ""},
      {"bare keys after Enter are ordinary input", "", "", "\rls", 1, true, ""},
      {"bare wrong line counts nothing", "", "", "x\r", 2, false, ""},
      {"right passphrase clears the back-off", "pw", R"({"failures":3,"last_fail_unix":1})", "pw\rab", 3, true, ""},
      {"backspace takes a byte back", "pw", "", "px\x7fw\r", 5, true, ""},
      {"Ctrl+H clears the line", "pw", "", "zz\x08pw\r", 6, true, ""},
      {"wrong passphrase is counted", "pw", "", "no\r", 3, false, R"({"failures":1,"last_fail_unix":)"},
      {"an empty line is counted", "pw", R"({"failures":2,"last_fail_unix":1})", "\r", 1, false,
       R"({"failures":3,"last_fail_unix":)"},
      {"a back-off in force refuses the right one untried", "pw",
       R"({"failures":10,"last_fail_unix":)" + now + "}", "pw\r", 3, false,
       R"({"failures":10,"last_fail_unix":)" + now + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Locked l;
    if (!c.record.empty()) {
      ASSERT_FALSE(base::WriteFile(l.s->lock_gate_path, c.record, 0600));
    }
    l.Lock(c.pass);
    EXPECT_TRUE(l.s->suppress.load());
    EXPECT_EQ(l.s->lock.bare, c.pass.empty());
    EXPECT_EQ(FeedLocked(*l.s, c.keys), c.consumed);
    EXPECT_EQ(!l.s->suppress.load(), c.unlocked);
    EXPECT_EQ(!l.s->lock.state.Locked(), c.unlocked);
    EXPECT_EQ(l.s->run.unlock.TryRecv().has_value(), c.unlocked);
    EXPECT_TRUE(l.s->lock.line.empty());
    const std::string after = vantel::testing::ReadFileOrEmpty(l.s->lock_gate_path);
    if (c.record_after.empty()) {
      EXPECT_EQ(after, "");
    } else {
      EXPECT_EQ(after.substr(0, c.record_after.size()), c.record_after);
    }
  }
}

// The first key on the lock screen starts the probe, once per lock.
TEST(FeedLocked, TheFirstKeySignalsTyping) {
  Locked l;
  l.Lock("pw");
  EXPECT_EQ(FeedLocked(*l.s, "p"), 1u);
  EXPECT_TRUE(l.s->run.lock_typing.TryRecv().has_value());
  EXPECT_EQ(FeedLocked(*l.s, "w"), 1u);
  EXPECT_FALSE(l.s->run.lock_typing.TryRecv().has_value());
  EXPECT_EQ(l.s->lock.line, "pw");
}

// The lock screen is drawn over an arrival bar: the bar ends, without the
// repaint its own end would ask for, and output is no longer held for it.
TEST(MarkLockEngaged, EndsAShownArrivalBarWithoutItsRepaint) {
  Locked l;
  int repaints = 0;
  glow_area::ScopedGlowSteps steps({.truecolor = [] { return false; }, .repaint = [&](AttachSession&) { ++repaints; }});
  glow_area::ArmGlow(*l.s);
  glow_area::GlowArrived(*l.s, "chat", "phone", "/chat");
  ASSERT_TRUE(glow_area::GlowShown(*l.s));
  ASSERT_TRUE(l.s->glow.holding.load());
  l.Lock("pw");
  EXPECT_FALSE(glow_area::GlowShown(*l.s));
  EXPECT_FALSE(l.s->glow.holding.load());
  EXPECT_EQ(repaints, 0);
  glow_area::StopGlow(*l.s);
}

// Held output is written at the unlock, in one piece after the lock's own
// screen is left; after a full repaint it is dropped and the unlock is
// marked stale.
TEST(FeedLocked, TheUnlockWritesOrDropsTheHeldOutput) {
  for (const bool repainted : {false, true}) {
    SCOPED_TRACE(repainted);
    Locked l;
    l.Lock("");
    {
      std::lock_guard lk(l.s->stdout_mu);
      l.s->out.lock_buf = "held-bytes";
      l.s->out.lock_buf_baseline = repainted;
    }
    DrawLock(*l.s);
    ASSERT_EQ(FeedLocked(*l.s, "\r"), 1u);
    const std::string screen = l.Screen();
    const std::size_t leave = screen.rfind("\x1b[?1049l");
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(screen.find("\x1b[?1049h"), leave);
    EXPECT_EQ(screen.find("held-bytes") != std::string::npos, !repainted) << screen.substr(leave);
    if (!repainted) {
      EXPECT_GT(screen.find("held-bytes"), leave);
    }
    EXPECT_EQ(l.s->lock.stale_unlock.load(), repainted);
    EXPECT_TRUE(l.s->out.lock_buf.empty());
  }
}

}  // namespace
}  // namespace lock_pause_test
}  // namespace vantel::app::lock_pause::testing
