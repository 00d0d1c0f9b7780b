// The room watch of an attach against the daemon stand-in, over real
// sockets: how the watch is opened again after its stream ends or its open
// fails, timed on a hand-moved clock, and what it does with the events the
// stand-in pushes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/wait_testutil.h"
#include "cli/cmd/vantel/attach_run.h"
#include "cli/cmd/vantel/attach_session.h"
#include "cli/cmd/vantel/room_watch.h"
#include "cli/internal/route/logged_in_standin_test.h"

namespace vantel::cmd {
namespace {

using vantel::testing::Eventually;

// Session s1 as the stand-in's session store lists it.
constexpr char kStore[] = R"("session.*":{"reply":{"sessions":[
  {"sid":"s1","name":"shell","cols":80,"rows":24,"state":"running","alive":true}]}})";

class RoomWatchStandin : public route::testutil::LoggedInStandin {
 protected:
  void TearDown() override {
    if (s_) {
      StopTickers(*s_);
      EXPECT_TRUE(JoinRoomWatch(*s_, std::chrono::seconds(10)));
    }
    LoggedInStandin::TearDown();
  }

  // The stand-in with the store and `control` (more members of the control
  // block, each followed by a comma; empty for none).
  void StartWith(const std::string& control) { Start(R"("control":{)" + control + kStore + "}"); }

  // An attach of s1 logged in as the fixture's user, waiting on the
  // fixture's clock, its room watch running.
  void Watch() {
    s_ = std::make_shared<AttachSession>();
    s_->args.sid = "s1";
    s_->args.socket = dir_.Join("no-relay.sock");
    const route::AuthState st = State();
    s_->auth.setAuth(client_auth::AuthState{.user = st.user, .signers = st.signers, .origin = st.origin});
    s_->run.clock = &clock_;
    StartRoomWatch(s_);
  }

  // How many control requests of verb the stand-in read.
  int Count(const std::string& verb) const {
    auto log = standin_->FrameLog();
    int n = 0;
    if (!log.ok()) return 0;
    for (const standin::FrameLogLine& l : *log) n += l.kind == "control" && l.dir == "in" && l.verb == verb;
    return n;
  }

  bool Noted(const std::string& note) const {
    auto log = standin_->FrameLog();
    if (!log.ok()) return false;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "note" && l.note == note) return true;
    }
    return false;
  }

  base::FakeClock clock_;
  std::shared_ptr<AttachSession> s_;
};

// However the watch ends, or fails to open, it is opened again after three
// seconds, and not before; each open learns the role again.
TEST_F(RoomWatchStandin, TheWatchOpensAgainThreeSecondsAfterItEndsOrFails) {
  struct Case {
    const char* name;
    const char* control;  // more scripted verbs
    const char* command;  // what ends the first watch; empty: its open fails
    const char* ended;    // the stand-in's note of that end
  };
  const Case cases[] = {
      {"the daemon ends the stream", "", "watch-end", "watch ended"},
      {"the stream is cut part-way through a frame", "", "watch-drop", "watch dropped part-way through a frame"},
      {"the daemon refuses the watch", R"("session.watch":{"reply":{"ok":false,"error":"not now"}},)", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartWith(c.control);
    Watch();
    ASSERT_TRUE(Eventually([&] { return Count("session.watch") == 1; }));
    if (*c.command != '\0') {
      ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
      ASSERT_FALSE(standin_->Command(c.command));
      ASSERT_TRUE(Eventually([&] { return Noted(c.ended); }));
    }
    const int infos = Count("session.list");
    // The pause is armed on the attach's clock, and nothing is opened while
    // it runs.
    ASSERT_TRUE(clock_.WaitForTimers(1, std::chrono::seconds(5)));
    clock_.Advance(std::chrono::milliseconds(2999));
    EXPECT_EQ(clock_.Pending(), 1u);
    EXPECT_EQ(Count("session.watch"), 1);
    clock_.Advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(Eventually([&] { return Count("session.watch") == 2; })) << Count("session.watch");
    if (*c.command != '\0') {
      EXPECT_TRUE(Eventually([&] { return Count("session.list") > infos; }));
    }
    TearDown();
    s_.reset();
    standin_.reset();
  }
}

}  // namespace
}  // namespace vantel::cmd
