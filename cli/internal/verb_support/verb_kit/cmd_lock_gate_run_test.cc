#include "cli/internal/verb_support/verb_kit/cmd_lock_gate_run.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/lock/lock_gate/lock_gate.h"
#include "cli/internal/lock/passhash/passhash.h"

namespace vantel::verb_kit {
namespace cmd_lock_gate_run_test {
namespace {

const base::Time kNow = base::Time::FromUnix(1'800'000'000, 500'000'000);

class GateInput : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<std::string> h = passhash::Hash("pw");
    ASSERT_TRUE(h.ok()) << h.error().Text();
    in_.state.LockHash(*h);
    in_.path = dir_.Join("lock_gate.json");
    in_.write = [this](std::string_view s) { screens_.emplace_back(s); };
    in_.now = [] { return kNow; };
  }
  lock_gate::State Record() { return lock_gate::Load(in_.path); }

  vantel::testing::TempDir dir_;
  LockGateInput in_;
  std::vector<std::string> screens_;
};

TEST_F(GateInput, TheRightPassphraseEndsTheChunkAndClearsTheRecord) {
  ASSERT_FALSE(lock_gate::Save(in_.path, {4, kNow.Unix() - 10}));
  EXPECT_EQ(in_.Feed("p"), std::make_pair(0, false));
  EXPECT_EQ(in_.Feed("w\rmore bytes\x03"), std::make_pair(0, true));
  EXPECT_FALSE(base::Stat(in_.path)->exists);
  EXPECT_TRUE(in_.line.empty());
}

TEST_F(GateInput, FailuresAreCountedAndTheWaitHoldsEvenTheRightOne) {
  // Enter on an empty line is a try like any other.
  EXPECT_EQ(in_.Feed("\r"), std::make_pair(0, false));
  EXPECT_EQ(Record(), (lock_gate::State{1, kNow.Unix()}));
  for (int i = 2; i <= 10; ++i) EXPECT_EQ(in_.Feed("nope\n"), std::make_pair(0, false));
  EXPECT_EQ(Record(), (lock_gate::State{10, kNow.Unix()}));
  // The tenth failure's redraw shows the wait at once.
  EXPECT_NE(screens_.back().find("too many attempts — try again in 5m0s"), std::string::npos);
  EXPECT_EQ(in_.Feed("pw\r"), std::make_pair(0, false));
  EXPECT_EQ(Record(), (lock_gate::State{10, kNow.Unix()}));
  EXPECT_TRUE(in_.line.empty());
  EXPECT_NE(screens_.back().find("  passphrase: \033[?25h"), std::string::npos);
  // A clock set back: still the whole wait, never more.
  ASSERT_FALSE(lock_gate::Save(in_.path, {10, kNow.Unix() + 3600}));
  EXPECT_EQ(in_.Feed("pw\r"), std::make_pair(0, false));
  EXPECT_NE(screens_.back().find("try again in 5m0s"), std::string::npos);
  // Once the wait is over the passphrase opens.
  ASSERT_FALSE(lock_gate::Save(in_.path, {10, kNow.Unix() - 301}));
  EXPECT_EQ(in_.Feed("pw\r"), std::make_pair(0, true));
}

// Every try is recorded before it is made: with a folder where the record
// goes none can be, so none is made, not even the right one, and the gate
// says why; the count in the file can neither wrap nor date a wait later
// than now.
TEST_F(GateInput, WhatTheRecordCannotHoldKeepsTheGateShut) {
  ASSERT_FALSE(base::MkdirAll(in_.path, 0700));
  for (const char* typed : {"nope\r", "pw\r"}) {
    EXPECT_EQ(in_.Feed(typed), std::make_pair(0, false)) << typed;
    EXPECT_NE(screens_.back().find("cannot record failed tries in lock_gate.json — nothing was tried"),
              std::string::npos)
        << typed;
    EXPECT_TRUE(in_.line.empty());
  }
  ASSERT_FALSE(base::RemoveAll(in_.path));
  ASSERT_FALSE(lock_gate::Save(in_.path, {std::numeric_limits<int64_t>::max(), kNow.Unix() - 400}));
  EXPECT_EQ(in_.Feed("nope\r"), std::make_pair(0, false));
  EXPECT_EQ(Record(), (lock_gate::State{std::numeric_limits<int64_t>::max(), kNow.Unix()}));
  EXPECT_NE(screens_.back().find("try again in 5m0s"), std::string::npos);
  EXPECT_EQ(in_.Feed("pw\r"), std::make_pair(0, false));
  ASSERT_FALSE(lock_gate::Save(in_.path, {10, kNow.Unix() + 3600}));
  in_.Redraw();
  EXPECT_EQ(Record(), (lock_gate::State{10, kNow.Unix()}));
}

TEST_F(GateInput, CtrlCAndCtrlDEndWith130AndTheStepsEditTheLine) {
  EXPECT_EQ(in_.Feed("ab\x03"), std::make_pair(130, true));
  in_.line.clear();
  EXPECT_EQ(in_.Feed("\x04"), std::make_pair(130, true));
  in_.line.clear();
  screens_.clear();
  EXPECT_EQ(in_.Feed("x\xC3\xA4"), std::make_pair(0, false));
  EXPECT_NE(screens_.back().find("  passphrase: **\033[?25h"), std::string::npos);
  EXPECT_EQ(in_.Feed("\x7F"), std::make_pair(0, false));
  EXPECT_EQ(in_.line, "x\xC3");
  EXPECT_EQ(in_.Feed("\x15"), std::make_pair(0, false));  // reveal
  EXPECT_TRUE(in_.reveal);
  const std::size_t drawn = screens_.size();
  EXPECT_EQ(in_.Feed("\x1b[A"), std::make_pair(0, false));  // nothing: no redraw
  EXPECT_EQ(screens_.size(), drawn);
  EXPECT_EQ(in_.Feed("\x08"), std::make_pair(0, false));  // Ctrl+H clears
  EXPECT_TRUE(in_.line.empty());
  EXPECT_FALSE(base::Stat(in_.path)->exists);  // no try was made
}

TEST(LockGateView, TheGateShowsTheClientAndTheLocalClock) {
  vantel::testing::ScopedEnv tz("TZ", "UTC");
  const lock_screen::View v = LockGateView("ab", true, "n", kNow);
  EXPECT_TRUE(v.Gate);
  EXPECT_EQ(v.ClientVersion, build_version::Version());
  EXPECT_EQ(v.LatestClient, "");
  EXPECT_EQ(v.Line, "ab");
  EXPECT_TRUE(v.Reveal);
  EXPECT_EQ(v.Notice, "n");
  EXPECT_EQ(v.Now, kNow.Unix());
  EXPECT_EQ(v.Width, 0);
  EXPECT_FALSE(v.PtyKnown);
  EXPECT_EQ(v.Clock, "01-15 08:00:00 UTC");
}

}  // namespace
}  // namespace cmd_lock_gate_run_test
}  // namespace vantel::verb_kit
