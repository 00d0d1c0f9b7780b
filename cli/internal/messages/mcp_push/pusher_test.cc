// The pusher in process: a real line writer over a socket, a real seen-file,
// a fake clock, and a message watch fed through a channel.
#include "cli/internal/messages/mcp_push/push.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/messages/mcp_push/runner.h"

namespace vantel::mcp_push {
namespace pusher_test {
namespace {

using vantel::testing::Eventually;

// One stream of the watch: what the test puts on events, until closed.
class ChanEvents final : public Events {
 public:
  // Blocks until the test sends an event. Once the channel is closed and empty, Recv gives
  // nothing, and that becomes the read error that ends a stream.
  base::Result<protocol::MessageWatchEvent> NextMessage() override {
    std::optional<protocol::MessageWatchEvent> ev = events.Recv();
    if (!ev) return base::Error::New("stream closed");
    return *ev;
  }
  void Close() override {
    // Set before the channel closes, so a reader woken by the close already finds the flag true.
    closed = true;
    events.Close();
  }
  base::Chan<protocol::MessageWatchEvent> events{64};
  std::atomic<bool> closed{false};
};

// Lines written to a socket whose peer the test reads or closes.
class SocketWriter final : public base::Writer {
 public:
  // The first descriptor is the pusher's output, the second the client's end, which the test
  // reads.
  SocketWriter() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  ~SocketWriter() override {
    ::close(fds_[0]);
    // ClosePeer leaves -1 here, which keeps the descriptor from being closed twice.
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  base::Error Write(std::string_view data) override {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; the SIGPIPE it would
    // otherwise raise could end the test process.
    if (::send(fds_[0], data.data(), data.size(), MSG_NOSIGNAL) < 0) return base::SyscallError("write", errno);
    return {};
  }
  void ClosePeer() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  // The lines read so far.
  std::vector<std::string> Lines() {
    char buf[65536];
    for (;;) {
      // Takes what has arrived and does not wait for more, so callers poll through Eventually when
      // they expect a line.
      const ssize_t n = ::recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      got_.append(buf, static_cast<std::size_t>(n));
    }
    std::vector<std::string> lines = base::strings::Split(got_, "\n");
    lines.pop_back();  // the piece after the last line feed
    return lines;
  }

 private:
  int fds_[2];
  // Kept over calls, so a line keeps its index however often Lines is called.
  std::string got_;
};

// Locked because the runner may write a diagnostic while the test reads; Text hands out a copy.
class LockedLog final : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    std::lock_guard lk(mu_);
    text_.append(data);
    return {};
  }
  std::string Text() {
    std::lock_guard lk(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

protocol::Message Msg(std::string id, std::string to = "s:me", std::string kind = "text") {
  protocol::Message m;
  m.id = std::move(id);
  m.kind = std::move(kind);
  m.from.address = "s:peer";
  m.to.address = std::move(to);
  // Reads m.id, as the parameter has been moved from by now.
  m.body = "body of " + m.id;
  return m;
}

// Runs a real Pusher against a fake clock, with the watch and the publisher replaced by lambdas
// that record their calls. Since those lambdas run while the test reads, mu_ guards opens_,
// streams_, published_ and refuse_. A test changes cfg_ before Start, which copies it into the
// Pusher.
class PusherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.subject = "s:me";
    cfg_.source = [this](const base::Context&) -> base::Result<std::shared_ptr<Events>> {
      std::lock_guard lk(mu_);
      // Noted before the refusal, so failed openings are counted and timed too.
      opens_.push_back(clock_.Steady());
      if (refuse_) return base::Error::New("refused");
      streams_.push_back(std::make_shared<ChanEvents>());
      return std::shared_ptr<Events>(streams_.back());
    };
    cfg_.publish = [this](const protocol::NotifyPublishRequest& req) {
      std::lock_guard lk(mu_);
      published_.push_back(req.fields.at("wakeable").text());
      EXPECT_EQ(req.topic, "session.wake");
      EXPECT_EQ(req.subject, "s:me");
      EXPECT_EQ(req.ttl_s, 3600);
      return base::Error();
    };
    // Asked of every message the runner considers: the count tells the test
    // that the runner has taken a message in.
    cfg_.mine = [this](const protocol::Message& m) {
      ++considered_;
      return m.to.address != "s:other";
    };
    // The first call gives the stored function, the second runs it.
    cfg_.timing = DefaultTiming()();
    cfg_.log = &log_;
    cfg_.clock = &clock_;
    cfg_.seen = std::make_shared<Seen>(dir_.Join("push"));
  }
  void TearDown() override {
    // mu_ and the recorded vectors are declared after p_ and so are destroyed before it. The
    // runner has to be joined here, while the lambdas it calls can still use them.
    if (p_) p_->Stop();
  }

  // A started pusher offered to client.
  void Start(const std::string& client = std::string(kChannelClient)) {
    p_ = std::make_unique<Pusher>(cfg_);
    (void)p_->OfferFor(mcp_server::ClientInfo{.name = client});
    p_->Start(base::Background(), writer_);
    // the state of the start is published before anything else happens
    ASSERT_TRUE(Eventually([&] { return !Published().empty(); }));
  }
  // Waits for the successful opening with index i, counted from 0; refused openings add no stream.
  // The lock is taken again because the one in the predicate is released between polls.
  std::shared_ptr<ChanEvents> Stream(std::size_t i = 0) {
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard lk(mu_);
      return streams_.size() > i;
    }));
    std::lock_guard lk(mu_);
    return streams_.size() > i ? streams_[i] : nullptr;
  }
  void Send(const protocol::Message& m, std::size_t stream = 0) {
    ASSERT_TRUE(Stream(stream)->events.Send(protocol::MessageWatchEvent{.kind = "message", .message = m}));
  }
  std::vector<std::string> Published() {
    std::lock_guard lk(mu_);
    return published_;
  }
  // A change of state is published right after the state is set: wait
  // for the publications rather than read them at once.
  ::testing::AssertionResult PublishedAre(const std::vector<std::string>& want) {
    if (Eventually([&] { return Published() == want; })) return ::testing::AssertionSuccess();
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    for (const std::string& w : Published()) r << w << " ";
    return r;
  }
  // Waits for at least n lines; a test that needs an exact number checks it separately.
  bool Lines(std::size_t n) {
    return Eventually([&] { return out_.Lines().size() >= n; });
  }
  base::json::Value Line(std::size_t i) {
    base::json::Value v;
    const std::vector<std::string> lines = out_.Lines();
    EXPECT_LT(i, lines.size());
    if (i < lines.size()) {
      // Unmarshal returns an error, so false means the line parsed.
      EXPECT_FALSE(base::json::Unmarshal(lines[i], v));
    }
    return v;
  }
  bool StateIs(std::string_view word) {
    return Eventually([&] { return p_->State() == word; });
  }

  base::FakeClock clock_;
  vantel::testing::TempDir dir_;
  Config cfg_;
  // Declared before writer_, whose initializer uses it.
  SocketWriter out_;
  std::shared_ptr<mcp_server::LineWriter> writer_ = std::make_shared<mcp_server::LineWriter>(out_);
  LockedLog log_;
  std::unique_ptr<Pusher> p_;
  std::mutex mu_;
  // The fake clock's time at each opening, refused ones included.
  std::vector<base::SteadyTime> opens_;
  std::vector<std::shared_ptr<ChanEvents>> streams_;
  std::vector<std::string> published_;
  // Makes the source fail; changed under mu_ once a runner is going.
  bool refuse_ = false;
  std::atomic<int> considered_{0};
};

// These pushers are not started, so the offer is checked without a thread. A capital letter or a
// trailing space is enough to lose it.
TEST_F(PusherTest, TheOfferIsTheOneRowsAlone) {
  const struct {
    std::string name;
    bool offered;
  } cases[] = {{"claude-code", true}, {"Claude-Code", false}, {"claude-code ", false}, {"vantel-e2e", false}, {"", false}};
  for (const auto& c : cases) {
    Pusher p(cfg_);
    const mcp_server::Offer offer = p.OfferFor(mcp_server::ClientInfo{.name = c.name});
    EXPECT_EQ(offer.experimental.size(), c.offered ? 1u : 0u) << c.name;
    if (c.offered) {
      EXPECT_EQ(std::string(offer.experimental.at("claude/channel")), "{}");
      EXPECT_EQ(offer.instructions, ChannelInstructions());
    } else {
      EXPECT_EQ(offer.instructions, "") << c.name;
    }
  }
}

TEST_F(PusherTest, AnotherClientStaysInPullAndPublishesItAtStartAndStop) {
  Start("vantel-e2e");
  ASSERT_TRUE(Eventually([&] { return Published().size() == 1; }));
  EXPECT_EQ(p_->State(), "pull");
  p_->Stop();
  p_->Stop();
  // One "pull" comes from the start and one from the first Stop; the second Stop adds none.
  EXPECT_TRUE(PublishedAre({"pull", "pull"}));
  std::lock_guard lk(mu_);
  // Without a push form the runner has no use for the watch and does not open it.
  EXPECT_TRUE(opens_.empty());
}

TEST_F(PusherTest, StopOfAnUnstartedPusherDoesNothing) {
  Pusher p(cfg_);
  p.Stop();
  EXPECT_TRUE(Published().empty());
}

TEST_F(PusherTest, ABurstIsFiveSinglesThenOneBatchWhenTheWindowAllows) {
  Start();
  EXPECT_TRUE(StateIs("pending"));
  Send(Msg("m-other-0001", "s:other"));
  Send(Msg("m-loop-00001", "l:team"));
  // With the loop message these make seven for this terminal. The limit of five lets through the
  // loop message and 2 to 5, leaving 6 and 7 for the batch.
  for (int i = 2; i <= 7; ++i) Send(Msg("m-mine-" + std::to_string(i) + "0000", "s:me", i == 2 ? "" : "text"));
  // Seven messages and the one for another address, which mine turns away. Waiting for all eight
  // keeps the clock from moving before the burst is complete.
  ASSERT_TRUE(Eventually([&] { return considered_ == 8; }));
  ASSERT_TRUE(Lines(5));
  // the ticker, the confirm timer and the flush timer
  ASSERT_TRUE(clock_.WaitForTimers(3));
  // At 9.999 s the window is still full and nothing more may go out; the next millisecond releases
  // the batch.
  clock_.Advance(10 * base::kSecond - base::kMillisecond);
  EXPECT_EQ(out_.Lines().size(), 5u);
  clock_.Advance(base::kMillisecond);
  ASSERT_TRUE(Lines(6));

  EXPECT_EQ(out_.Lines()[0],
            R"({"jsonrpc":"2.0","method":"notifications/claude/channel","params":{"content":"body of m-loop-00001",)"
            R"("meta":{"from":"s:peer","kind":"text","message_id":"m-loop-00001"}}})");
  // an empty kind is left out
  EXPECT_EQ(base::json::Marshal(Line(1)["params"]["meta"]).value(),
            R"({"from":"s:peer","message_id":"m-mine-20000"})");
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(Line(i)["params"]["meta"]["message_id"].text(), "m-mine-" + std::to_string(i + 1) + "0000");
  }
  EXPECT_EQ(Line(5)["params"]["content"].text(),
            "2 more messages arrived for this terminal; their text is not shown here. Read them with message_inbox:\n"
            "- m-mine-60000 from s:peer\n- m-mine-70000 from s:peer");
  EXPECT_EQ(base::json::Marshal(Line(5)["params"]["meta"]).value(), R"({"kind":"batch"})");
  // Neither the singles nor the batch change the state while no tool call has named an id.
  EXPECT_TRUE(PublishedAre({"pending"}));
}

TEST_F(PusherTest, MetaLosesKeysOfOtherCharactersAndEmptyValues) {
  // The hyphen costs "a-b" its place and the empty value costs "from" its own, while the markup
  // characters in the content come out unescaped.
  EXPECT_EQ(ChannelParams("a<b>&", {{"message_id", "m1"}, {"from", ""}, {"a-b", "x"}, {"ok_1", "y"}}),
            R"({"content":"a<b>&","meta":{"message_id":"m1","ok_1":"y"}})");
}

TEST_F(PusherTest, NoSignWithinTheConfirmWindowTurnsToPull) {
  Start();
  Send(Msg("m-first-0001"));
  ASSERT_TRUE(Lines(1));
  ASSERT_TRUE(clock_.WaitForTimers(2));  // the ticker and the confirm timer
  // One millisecond short of the window the state must still be "pending", which pins the change
  // to the exact end.
  clock_.Advance(15 * base::kMinute - base::kMillisecond);
  EXPECT_EQ(p_->State(), "pending");
  clock_.Advance(base::kMillisecond);
  ASSERT_TRUE(StateIs("pull"));
  EXPECT_TRUE(Eventually([&] { return Stream()->closed.load(); }));
  EXPECT_TRUE(PublishedAre({"pending", "pull"}));
  // the watch is not opened again, so nothing more is pushed
  clock_.Advance(base::kMinute);
  std::lock_guard lk(mu_);
  // The single opening is the one from the start.
  EXPECT_EQ(opens_.size(), 1u);
}

TEST_F(PusherTest, AToolCallNamingAPushedIdTurnsToPushAndRecordsSinglesOnly) {
  Start();
  Send(Msg("01ARZ3NDEKTSV4RRFFQ69G5FAV"));
  ASSERT_TRUE(Lines(1));
  // merely containing the id, or too short a prefix, is no sign
  p_->Observe(base::json::Raw(R"({"text":"see 01ARZ3NDEKTSV4RRFFQ69G5FAV"})"));
  // Without the ellipsis this leaves 01ARZ, five bytes, one under the minimum of six.
  p_->Observe(base::json::Raw(R"({"id":"01ARZ…"})"));
  // This leaves 01ARZ3ND, eight bytes that begin the pushed id, and so it is the sign that turns
  // the state.
  p_->Observe(base::json::Raw(R"({"id":"01ARZ3ND…","text":"ok"})"));
  // the observation is queued before the message: it counts first
  Send(Msg("01ARZ3NDEKTSV4RRFFQ69G5FB0"));
  ASSERT_TRUE(Lines(2));
  ASSERT_TRUE(StateIs("push"));
  EXPECT_TRUE(PublishedAre({"pending", "push"}));
  // recorded by the time its line is out: an inbox read on the push never lists it
  EXPECT_TRUE(cfg_.seen->Load().contains("01ARZ3NDEKTSV4RRFFQ69G5FB0"));
  // Pushed while the state was still "pending", so it was left to the pull path and not recorded.
  EXPECT_FALSE(cfg_.seen->Load().contains("01ARZ3NDEKTSV4RRFFQ69G5FAV"));
  // a batch is never recorded
  for (int i = 0; i < 6; ++i) Send(Msg("batch-id-" + std::to_string(i)));
  ASSERT_TRUE(Eventually([&] { return considered_ == 8; }));
  // The two earlier singles count in the same window, so three of the six fit and batch-id-3 to 5
  // wait for the batch.
  ASSERT_TRUE(Lines(5));
  ASSERT_TRUE(clock_.WaitForTimers(2));  // the ticker and the flush timer
  clock_.Advance(10 * base::kSecond);
  ASSERT_TRUE(Lines(6));
  EXPECT_EQ(Line(5)["params"]["meta"]["kind"].text(), "batch");
  EXPECT_EQ(cfg_.seen->Load().size(), 4u);  // the second single and batch-id-0..2
  // an id already in the seen-file is not pushed again
  Send(Msg("batch-id-0"));
  Send(Msg("after-batch-1"));  // the window has room again
  ASSERT_TRUE(Lines(7));
  // The seventh line is the later message, which shows that batch-id-0 was passed over and did not
  // merely come late.
  EXPECT_EQ(Line(6)["params"]["meta"]["message_id"].text(), "after-batch-1");
}

TEST_F(PusherTest, NamesAnyTakesStringsAtAnyDepthButNotNames) {
  const std::set<std::string> ids{"abcdef123456"};
  // Trimmed and without its ellipsis this is abcdef1, seven bytes at any depth. Below, five bytes
  // are too few, a match must start at the id's first byte, and broken JSON names nothing.
  EXPECT_TRUE(NamesAny(R"({"a":[{"b":" abcdef1… "}]})", ids));
  EXPECT_TRUE(NamesAny(R"("abcdef123456")", ids));
  EXPECT_FALSE(NamesAny(R"({"abcdef123456":1})", ids));
  EXPECT_FALSE(NamesAny(R"({"id":"abcde…"})", ids));
  EXPECT_FALSE(NamesAny(R"({"id":"xabcdef123456"})", ids));
  EXPECT_FALSE(NamesAny(R"({"id":)", ids));
  EXPECT_FALSE(NamesAny(R"([1,true,null])", ids));
}

TEST_F(PusherTest, AClosedOutputStopsPush) {
  Start();
  out_.ClosePeer();
  Send(Msg("m-first-0001"));
  ASSERT_TRUE(StateIs("pull"));
  const std::string prefix =
      std::string(build_channel::Names().Client) + " mcp: push stopped, messages stay in the pull path: ";
  // rfind from position 0 tests for a prefix. The log is read without waiting, so this counts on
  // the diagnostic being written before the state turns to "pull".
  EXPECT_EQ(log_.Text().rfind(prefix, 0), 0u) << log_.Text();
  EXPECT_TRUE(PublishedAre({"pending", "pull"}));
}

TEST_F(PusherTest, APushThatCannotBeWrittenIsNotRecorded) {
  Start();
  Send(Msg("m-first-0001"));
  ASSERT_TRUE(Lines(1));
  // Confirms the first push, so the second message goes out in the "push" state and is recorded.
  p_->Observe(base::json::Raw(R"({"id":"m-first-0001"})"));
  Send(Msg("m-second-001"));
  ASSERT_TRUE(Lines(2));
  ASSERT_TRUE(StateIs("push"));
  ASSERT_TRUE(cfg_.seen->Load().contains("m-second-001"));
  out_.ClosePeer();
  Send(Msg("m-third-0001"));
  ASSERT_TRUE(StateIs("pull"));
  // With the write failed, the message must still be found by the pull path; the record of the
  // earlier delivery stays.
  EXPECT_FALSE(cfg_.seen->Load().contains("m-third-0001"));
  EXPECT_TRUE(cfg_.seen->Load().contains("m-second-001"));
}

TEST_F(PusherTest, AnUnwritableSeenFileLeavesTheMessageInThePullPath) {
  // A plain file where the seen-file's path needs a directory makes every attempt to create
  // something below it fail.
  ASSERT_FALSE(base::WriteFile(dir_.Join("file"), "x"));
  cfg_.seen = std::make_shared<Seen>(dir_.Join("file/push"));
  Start();
  Send(Msg("m-first-0001"));
  ASSERT_TRUE(Lines(1));
  p_->Observe(base::json::Raw(R"({"id":"m-first-0001"})"));
  ASSERT_TRUE(StateIs("push"));
  Send(Msg("m-second-001"));
  // The line still goes out although its id could not be recorded; the cost is that the inbox may
  // show it again.
  ASSERT_TRUE(Lines(2));
  const std::string prefix = std::string(build_channel::Names().Client) + " mcp: message m-second-001 stays in the pull path: ";
  EXPECT_TRUE(Eventually([&] { return log_.Text().rfind(prefix, 0) == 0; })) << log_.Text();
}

TEST_F(PusherTest, FailedOpensBackOffAndADeliveringStreamResetsTheDelay) {
  refuse_ = true;
  Start();
  const base::SteadyTime t0 = clock_.Steady();
  // The wait doubles from 0.5 s to 16 s; the next doubling, 32 s, is held at the maximum of 30 s.
  const base::Duration waits[] = {500 * base::kMillisecond, base::kSecond, 2 * base::kSecond,
                                  4 * base::kSecond, 8 * base::kSecond, 16 * base::kSecond,
                                  30 * base::kSecond, 30 * base::kSecond};
  base::SteadyTime at = t0;
  // The number of openings expected so far; the first one happens at the start, without a wait.
  std::size_t n = 1;
  for (base::Duration w : waits) {
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lk(mu_);
      return opens_.size() == n;
    }));
    // The back-off timer has to exist before the clock moves, or the advance would pass it by.
    ASSERT_TRUE(clock_.WaitForTimers(2));  // the ticker and the back-off
    clock_.Advance(w);
    at += w;
    ++n;
  }
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(mu_);
    return opens_.size() == n;
  }));
  {
    std::lock_guard lk(mu_);
    base::SteadyTime prev = t0;
    for (std::size_t i = 1; i < opens_.size(); ++i) {
      // Opening i follows the one before it by wait i - 1, so the first gap is 0.5 s.
      EXPECT_EQ(opens_[i] - prev, waits[i - 1]) << i;
      prev = opens_[i];
    }
    // Changed while the runner sits in its back-off, so the next opening is the first to succeed.
    refuse_ = false;
  }
  // the next open succeeds and delivers; its end waits 0.5 s
  ASSERT_TRUE(clock_.WaitForTimers(2));
  clock_.Advance(30 * base::kSecond);
  Send(Msg("m-first-0001"));
  ASSERT_TRUE(Lines(1));
  // Ends the stream as a lost connection would, by making the runner's read fail.
  Stream()->Close();
  ASSERT_TRUE(clock_.WaitForTimers(3));  // the ticker, the confirm timer and the back-off
  clock_.Advance(500 * base::kMillisecond);
  // A second stream after half a second shows that the delay went back from 30 s to its minimum.
  EXPECT_TRUE(Stream(1) != nullptr);
}

TEST_F(PusherTest, TheStateIsRepublishedEveryTwentyMinutes) {
  Start("vantel-e2e");
  ASSERT_TRUE(Eventually([&] { return Published().size() == 1; }));
  // The ticker alone: with no push there is neither a confirm timer nor a back-off.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(20 * base::kMinute);
  ASSERT_TRUE(Eventually([&] { return Published().size() == 2; }));
  clock_.Advance(20 * base::kMinute);
  ASSERT_TRUE(Eventually([&] { return Published().size() == 3; }));
  // The word goes out again though it has not changed, once at the start and once for each 20
  // minutes advanced.
  EXPECT_TRUE(PublishedAre({"pull", "pull", "pull"}));
}

}  // namespace
}  // namespace pusher_test
}  // namespace vantel::mcp_push
