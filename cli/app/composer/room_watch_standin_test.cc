// The room watch of an attach against the daemon stand-in, over real
// sockets: how the watch is opened again after its stream ends or its open
// fails, timed on a hand-moved clock, and what it does with the events the
// stand-in pushes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/wait_testutil.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"
#include "cli/app/composer/room_watch.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_call.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"
#include "core/protocol/session.h"

namespace vantel::app::composer {
namespace room_watch_standin_test {
namespace {

using vantel::testing::Eventually;

// Session s1 as the stand-in's session store lists it.
constexpr char kStore[] = R"("session.*":{"reply":{"sessions":[
  {"sid":"s1","name":"shell","cols":80,"rows":24,"state":"running","alive":true}]}})";

class RoomWatchStandin : public route::testutil::LoggedInStandin {
 protected:
  void TearDown() override {
    if (s_) {
      attach::StopTickers(*s_);
      EXPECT_TRUE(attach::JoinRoomWatch(*s_, std::chrono::seconds(10)));
    }
    LoggedInStandin::TearDown();
  }

  // The stand-in with the store and `control` (more members of the control
  // block, each followed by a comma; empty for none).
  void StartWith(const std::string& control) { Start(R"("control":{)" + control + kStore + "}"); }

  // An attach of s1 logged in as the fixture's user, waiting on the
  // fixture's clock, its room watch running.
  void Watch() {
    s_ = std::make_shared<attach::AttachSession>();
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
  std::shared_ptr<attach::AttachSession> s_;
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

// An event that does not decode is passed over: the stream goes on and the
// next event is taken, without the watch being opened again.
TEST_F(RoomWatchStandin, AnEventThatDoesNotDecodeIsSkipped) {
  StartWith("");
  Watch();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  ASSERT_FALSE(standin_->Command(R"(watch-event {"sid":"s1","event":"join_request","req_id":"seven"})"));
  ASSERT_FALSE(standin_->Command("join-request s1 phone"));
  std::optional<protocol::SessionEvent> ev = s_->prompt.room_asks.RecvFor(std::chrono::seconds(10));
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->from_device, "phone");
  EXPECT_EQ(ev->req_id, 1u);
  EXPECT_EQ(Count("session.watch"), 1);
}

// This device's own pending take is told by its fingerprint and the kind its
// logins announce, "app" under the person role: another kind with the same
// key is another device asking for write.
TEST_F(RoomWatchStandin, TheOwnPendingTakeIsTheOneOfThisDevicesKind) {
  struct Case {
    const char* override_kind;  // the person role's kind, or none
    const char* by_kind;
    bool own;
  };
  const Case cases[] = {{"app", "app", true}, {"app", "tui", false}, {"", "tui", true}, {"", "app", false}};
  const std::string saved_kind = verb_kit::ClientKind();
  const std::string saved_override = verb_kit::ClientKindOverride();
  verb_kit::ClientKind() = "tui";
  const std::string fp = client_auth::testkeys::KeygenFingerprint(key_);
  StartWith("");
  Watch();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.override_kind) + " against " + c.by_kind);
    verb_kit::ClientKindOverride() = c.override_kind;
    // The own take goes to the waiting notice (none here: the attach has no
    // write role); another device's comes to the key loop ahead of the join
    // request pushed after it.
    ASSERT_FALSE(standin_->Command(R"(watch-event {"sid":"s1","event":"take_pending","from_device":"laptop","fp":")" +
                                   fp + R"(","by_kind":")" + c.by_kind + R"("})"));
    ASSERT_FALSE(standin_->Command("join-request s1 phone"));
    std::optional<protocol::SessionEvent> first = s_->prompt.room_asks.RecvFor(std::chrono::seconds(10));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->event, c.own ? "join_request" : "take_pending");
    if (!c.own) {
      std::optional<protocol::SessionEvent> next = s_->prompt.room_asks.RecvFor(std::chrono::seconds(10));
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(next->event, "join_request");
    }
  }
  verb_kit::ClientKind() = saved_kind;
  verb_kit::ClientKindOverride() = saved_override;
}

// The composer's chat and release against the daemon: a refused chat says
// what the refusal means for chat, and a release marks the view that
// follows as released.
TEST_F(RoomWatchStandin, TheComposersChatAndReleaseTellWhatTheDaemonSaid) {
  StartWith(R"("session.release":{"reply":{"ok":true}},)");
  Watch();
  ASSERT_FALSE(standin_->Command("chat-mode unknown-verb"));
  EXPECT_EQ(chatSendFromComposer(*s_, "hello"), "the gateway's " + std::string(build_channel::Names().Daemon) +
                                                    " predates session chat; update it");
  ASSERT_FALSE(standin_->Command("chat-mode join-refused"));
  EXPECT_EQ(chatSendFromComposer(*s_, "hello"), "the session refused this device's join");
  ASSERT_FALSE(standin_->Command("chat-mode ok"));
  EXPECT_EQ(chatSendFromComposer(*s_, "--paste  hello "), "chat sent (pasteable)");

  EXPECT_FALSE(s_->status.released_view.load());
  EXPECT_EQ(releaseFromComposer(*s_),
            "write mode released — the session is free; keys still reach it until someone takes it");
  EXPECT_TRUE(s_->status.released_view.load());
}

}  // namespace
}  // namespace room_watch_standin_test
}  // namespace vantel::app::composer
