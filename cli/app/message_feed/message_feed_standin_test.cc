// The attach's message feed against the daemon stand-in, over real sockets:
// pushed messages reach the desk once and raise the glow, drafts are polled
// on the attach's clock, settled drafts say why they left, and with
// auto-agent a fresh draft is confirmed as an agent message without a glow.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/wait_testutil.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/message_feed/message_feed.h"
#include "cli/app/messages/message_desk.h"
#include "cli/app/messages/message_locks.h"
#include "cli/internal/messages/chat_panel/chat_panel.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"

namespace vantel::app::message_feed {
namespace message_feed_standin_test {
namespace {

using vantel::testing::Eventually;

constexpr char kStore[] = R"("session.*":{"reply":{"sessions":[
  {"sid":"s1","name":"shell","cols":80,"rows":24,"state":"running","alive":true}]}},
  "message.*":{"reply":{"endpoint":"s:s1"}})";

// The first test builds a second message out of this one by replacing the first "s:s1" and the
// first "VWX", so both must stay in the text, and "s:s1" must first occur as the recipient.
constexpr char kHello[] =
    R"({"v":1,"id":"01HZX4ABCDEFGHJKMNPQRSTVWX","kind":"text","from":{"address":"s:w2"},)"
    R"("to":{"address":"s:s1"},"body":"hello there","at":"2026-01-01T00:00:00Z"})";

class MessageFeedStandin : public route::testutil::LoggedInStandin {
 protected:
  // The glow step is called from the feed's threads while the test body reads the list, hence the
  // mutex. The interval keeps its default of three seconds, which Poll relies on.
  void SetUp() override {
    LoggedInStandin::SetUp();
    FeedSteps steps;
    steps.glow_arrived = [this](AttachSession&, std::string_view kind, std::string_view from, std::string_view hint) {
      std::lock_guard lock(mu_);
      glows_.push_back(std::string(kind) + " " + std::string(from) + " " + std::string(hint));
    };
    steps_ = std::make_unique<ScopedFeedSteps>(std::move(steps));
  }
  // The order matters: the tickers are stopped and the threads joined while the replaced glow
  // step, which captures this fixture, is still in place. The published counts are not tied to a
  // session, so they are cleared for the next test.
  void TearDown() override {
    if (s_) {
      attach::StopTickers(*s_);
      EXPECT_TRUE(attach::JoinRoomWatch(*s_, std::chrono::seconds(10)));
    }
    steps_.reset();
    chat_panel::Publish({});
    LoggedInStandin::TearDown();
  }

  void Feed() {
    Start(R"("control":{)" + std::string(kStore) + "}");
    s_ = std::make_shared<attach::AttachSession>();
    s_->args.sid = "s1";
    s_->args.socket = dir_.Join("no-relay.sock");
    const route::AuthState st = State();
    s_->auth.setAuth(client_auth::AuthState{.user = st.user, .signers = st.signers, .origin = st.origin});
    s_->run.clock = &clock_;
    StartMessageFeed(s_);
    ASSERT_TRUE(Eventually([&] { return Noted("stream message.watch for s:s1"); }));
  }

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
    for (const standin::FrameLogLine& l : *log)
      if (l.kind == "note" && l.note == note) return true;
    return false;
  }
  std::vector<std::string> Glows() {
    std::lock_guard lock(mu_);
    return glows_;
  }
  // The next draft poll, on the attach's clock.
  void Poll() {
    // The count is taken before the clock moves, so the wait at the end needs a new request, not
    // an earlier one. Seeing the request does not mean its answer has reached the desk, which is
    // why the tests still wait for the effect.
    const int before = Count("message.drafts");
    // The fake clock may move only once the feed is waiting on it; advanced earlier, the three
    // seconds would pass before the pause began and no poll would follow.
    ASSERT_TRUE(clock_.WaitForTimers(1, std::chrono::seconds(10)));
    clock_.Advance(std::chrono::seconds(3));
    ASSERT_TRUE(Eventually([&] { return Count("message.drafts") > before; }));
  }
  int DeskHolds() {
    std::lock_guard lock(s_->messages.mdesk.mu);
    return static_cast<int>(s_->messages.mdesk.ItemsLocked().size());
  }

  // The session keeps a plain pointer to this clock. Members are destroyed in reverse order, so
  // declaring it before s_ keeps it alive longer than the fixture's own reference to the session.
  base::FakeClock clock_;
  std::shared_ptr<attach::AttachSession> s_;
  std::unique_ptr<ScopedFeedSteps> steps_;
  std::mutex mu_;
  // Guarded by mu_; one entry per glow, written as "kind from hint".
  std::vector<std::string> glows_;
};

TEST_F(MessageFeedStandin, APushedMessageReachesTheDeskOnceAndRaisesTheGlow) {
  Feed();
  ASSERT_FALSE(standin_->Command(std::string("push-message ") + kHello));
  ASSERT_TRUE(Eventually([&] { return Glows().size() == 1; }));
  EXPECT_EQ(Glows()[0], "message w2 /inbox");
  EXPECT_EQ(chat_panel::Counts().messages, 1);
  // The same id again, and one to another session: nothing more.
  ASSERT_FALSE(standin_->Command(std::string("push-message ") + kHello));
  // The copy goes to s:s9 under an id ending in VWY, so it is dropped for its recipient and not as
  // a repeated id.
  std::string other = kHello;
  other.replace(other.find("s:s1"), 4, "s:s9");
  other.replace(other.find("VWX"), 3, "VWY");
  ASSERT_FALSE(standin_->Command("push-message " + other));
  // An acked receipt, pushed after both, retires the card: by then the two
  // pushes before it were read.
  ASSERT_FALSE(standin_->Command("set-state 01HZX4ABCDEFGHJKMNPQRSTVWX acked"));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(s_->messages.mdesk.mu);
    return s_->messages.mdesk.read.size() == 1;
  }));
  // An acked card stays on the desk as read: it still counts among the items but no longer among
  // the unread messages.
  EXPECT_EQ(DeskHolds(), 1);
  EXPECT_EQ(Glows().size(), 1u);
  EXPECT_EQ(chat_panel::Counts().messages, 0);
}

TEST_F(MessageFeedStandin, DraftsArePolledAndALeftDraftSaysWhy) {
  Feed();
  ASSERT_TRUE(Eventually([&] { return Count("message.drafts") >= 1; }));
  ASSERT_FALSE(standin_->Command(
      R"(push-draft {"id":"01HZX4DRAFTAAAAAAAAAAAAAAA","from":{"address":"s:s1"},"to":{"address":"s:w2"},"body":"on it"})"));
  Poll();
  ASSERT_TRUE(Eventually([&] { return Glows().size() == 1; }));
  // The draft comes from this session's own address, and the glow names the sender as "harness"
  // instead of s1.
  EXPECT_EQ(Glows()[0], "draft harness /inbox");
  ASSERT_FALSE(standin_->Command("settle-draft 01HZX4DRAFTAAAAAAAAAAAAAAA expired"));
  Poll();
  ASSERT_TRUE(Eventually([&] { return DeskHolds() == 0; }));
  EXPECT_TRUE(Eventually([&] {
    return s_->status.once.now() == "! draft 01HZX4… expired after 10 minutes — not sent";
  })) << s_->status.once.now();
}

TEST_F(MessageFeedStandin, WithAutoAgentADraftGoesOutAsAnAgentMessageWithoutAGlow) {
  Feed();
  // Switched on before the draft is pushed, so that the draft is already covered by the setting
  // when the poll finds it.
  EXPECT_EQ(messages::ComposedMessage(s_->messages.mdesk, "auto-agent on"),
            "✓ drafts from this session's harness now go out as agent messages · /message auto-agent off to undo");
  ASSERT_TRUE(Eventually([&] { return Count("message.drafts") >= 1; }));
  ASSERT_FALSE(standin_->Command(
      R"(push-draft {"id":"01HZX4DRAFTBBBBBBBBBBBBBBB","from":{"address":"s:s1"},"to":{"address":"s:w2"},"body":"done"})"));
  Poll();
  ASSERT_TRUE(Eventually([&] { return Count("message.confirm") == 1; }));
  auto log = standin_->FrameLog();
  ASSERT_TRUE(log.ok());
  std::string frame;
  for (const standin::FrameLogLine& l : *log)
    if (l.kind == "control" && l.dir == "in" && l.verb == "message.confirm") frame = l.raw;
  // The match runs to the closing brace, so it also proves that no replacement body was sent along
  // with the confirmation.
  EXPECT_NE(frame.find(R"("payload":{"id":"01HZX4DRAFTBBBBBBBBBBBBBBB","as":"agent"})"), std::string::npos) << frame;
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(s_->messages.mdesk.mu);
    return s_->messages.mdesk.StatusLocked("") == "✓ sent as agent · under the session's agent reach";
  }));
  EXPECT_TRUE(Glows().empty());
  // The poll after it shows no gone line for a draft this screen sent.
  Poll();
  EXPECT_EQ(Count("message.status"), 0);
}

// A daemon call may wait on the network: one made while a message lock is
// held would stall the key loop and every paint behind it.
TEST(MessageFeedDeathTest, ADaemonCallUnderAMessageLockAborts) {
  if (!messages::MessageLockOrderChecked()) GTEST_SKIP() << "this build does not check the order";
  // The threadsafe style runs the test binary anew for the death check instead of continuing in a
  // forked copy of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child process, so the lock it takes and the abort do not touch the
  // parent.
  EXPECT_DEATH(
      {
        auto s = std::make_shared<attach::AttachSession>();
        std::lock_guard lock(s->messages.mdesk.mu);
        (void)DeskClient(*s)->Ack("01HZX4ABCDEFGHJKMNPQRSTVWX");
      },
      "message lock order: a daemon call while holding the desk lock");
}

}  // namespace
}  // namespace message_feed_standin_test
}  // namespace vantel::app::message_feed
