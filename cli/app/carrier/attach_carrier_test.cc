// The attach across relay carrier changes: the input hold and its flush on
// a socket pair; and, over the relay daemon stand-in in front of the daemon
// stand-in, the watch armed with the stream's relay session id, a replaced
// carrier switched to a new stream with the typed keys replayed, a hung
// switch turned into a drop, a dead carrier closed, and the reconnect's
// carrier ask.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/app/carrier/attach_carrier.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_standin_testutil.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "core/protocol/pty_frame.h"
#include "standin/quillane_harness.h"

namespace vantel::app::carrier {
namespace attach_carrier_test {
namespace {

using attach::DialAbandoned;
using attach::DialOutcome;
using attach::DropEvent;
using attach::DropHooks;
using attach::kStreamWriteTimeout;
using attach::MutableStream;
using attach::OpenOptions;
using attach::RunSteps;
using attach::ScopedRunSteps;
using attach::WriteBoundConn;
using session::CarrierEventRecord;

namespace pty = protocol::pty;

// A session whose live stream is one end of a socket pair; the test reads
// the other end.
struct PairSession {
  std::shared_ptr<AttachSession> s = std::make_shared<AttachSession>();
  std::shared_ptr<base::Conn> peer;

  PairSession() {
    auto pair = base::SocketPair();
    EXPECT_TRUE(pair.ok());
    peer = pair->second;
    s->stream.hooks.terminal_size = [] { return session::WireSize{100, 30}; };
    std::lock_guard lk(s->stream.connMu);
    s->stream.pty_conn = std::make_shared<WriteBoundConn>(pair->first, kStreamWriteTimeout);
    s->stream.connected = true;
  }

  // Every frame the peer has, read until the stream has been quiet a while
  // after the expected count arrived.
  std::vector<std::pair<std::uint8_t, std::string>> ReadFrames(std::size_t n) {
    std::vector<std::pair<std::uint8_t, std::string>> out;
    peer->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    while (out.size() < n) {
      auto f = protocol::ReadPTYFrame(*peer);
      if (!f.ok()) break;
      out.emplace_back(f->type, f->payload);
    }
    return out;
  }
};

std::string Notice(AttachSession& s) {
  std::shared_ptr<const std::string> n = s.composer.pending_notice.load();
  return n ? *n : "";
}

TEST(CarrierHold, TheLimitIsExactAndTheOwedSizeGoesFirst) {
  struct Case {
    const char* what;
    std::vector<std::size_t> frames;  // payload sizes typed during the hold
    std::size_t replayed;             // frames replayed
    std::string notice;
  } cases[] = {
      {"exactly the limit is all replayed", {65536 - 3, 3}, 2, ""},
      {"one byte more drops that frame and all later ones", {65536 - 3, 4, 1}, 1,
       "carrier switch: 5 byte(s) of typed input dropped"},
      {"a first frame over the limit drops everything", {65537}, 0,
       "carrier switch: 65537 byte(s) of typed input dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PairSession p;
    BeginCarrierHold(*p.s);
    EXPECT_TRUE(CarrierSwitching(*p.s));
    char fill = 'a';
    for (std::size_t n : c.frames) SendInput(*p.s, std::string(n, fill++));
    // A resize meanwhile is owed, not sent.
    BroadcastRemoteSize(*p.s);
    EXPECT_TRUE(DirectPTYConn(*p.s).held);
    ReleaseCarrierHold(*p.s);
    ASSERT_TRUE(p.s->run.flush_pulse.TryRecv());
    FlushCarrierHold(*p.s);
    EXPECT_FALSE(CarrierSwitching(*p.s));
    (void)p.s->stream.pty_conn->conn()->CloseWrite();
    auto frames = p.ReadFrames(1 + c.replayed + 1);
    ASSERT_EQ(frames.size(), 1 + c.replayed);
    EXPECT_EQ(frames[0].first, pty::kResize);
    fill = 'a';
    for (std::size_t i = 0; i < c.replayed; ++i) {
      EXPECT_EQ(frames[1 + i].first, pty::kInput);
      EXPECT_EQ(frames[1 + i].second, std::string(c.frames[i], fill++));
    }
    EXPECT_EQ(Notice(*p.s), c.notice);
  }
}

TEST(CarrierHold, ADroppedHoldOrAStreamChangedBeforeTheFlushIsTold) {
  PairSession p;
  BeginCarrierHold(*p.s);
  SendInput(*p.s, "abc");
  DropCarrierHold(*p.s);
  EXPECT_EQ(Notice(*p.s), "carrier switch: 3 byte(s) of typed input dropped");
  EXPECT_FALSE(DirectPTYConn(*p.s).held);

  p.s->composer.pending_notice.store(nullptr);
  BeginCarrierHold(*p.s);
  SendInput(*p.s, "de");
  ReleaseCarrierHold(*p.s);
  CloseConn(*p.s);  // the new stream went before the key loop flushed
  FlushCarrierHold(*p.s);
  EXPECT_EQ(Notice(*p.s), "carrier switch: 2 byte(s) of typed input dropped");

  // Without a hold nothing is held and nothing is told.
  p.s->composer.pending_notice.store(nullptr);
  FlushCarrierHold(*p.s);
  DropCarrierHold(*p.s);
  EXPECT_EQ(Notice(*p.s), "");
}

TEST(CarrierAsk, EachReconnectOverARelayAsksAFreshCarrierAndTheNextDelay) {
  AttachSession s;
  bool relay = true;
  s.carrier.route_has_relay = [&] { return relay; };
  struct Case {
    int attempt;
    base::Duration wait;
  } cases[] = {{1, std::chrono::seconds(2)}, {2, std::chrono::seconds(3)}, {3, std::chrono::seconds(5)},
               {4, std::chrono::seconds(10)}, {9, std::chrono::seconds(5)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempt);
    OpenOptions ask = RetryAsk(s, c.attempt);
    EXPECT_TRUE(ask.fresh);
    EXPECT_EQ(ask.wait, c.wait);
  }
  relay = false;  // ssh and local routes
  OpenOptions ask = RetryAsk(s, 1);
  EXPECT_FALSE(ask.fresh);
  EXPECT_EQ(ask.wait, base::Duration{});
}

TEST(CarrierMute, AMuteEndsTheReaderOfAStreamThatStaysOpen) {
  PairSession p;
  base::Error ended;
  p.s->stream.hooks.reader = [&ended](const std::shared_ptr<AttachSession>&, const std::shared_ptr<MutableStream>&,
                                      base::Reader& in) {
    char buf[64];
    for (;;) {
      auto n = in.Read(buf, sizeof buf);
      if (!n.ok()) {
        ended = n.error();
        return;
      }
    }
  };
  AttachStream(p.s, p.s->stream.pty_conn->conn());
  std::shared_ptr<MutableStream> ms = p.s->stream.live_stream.load();
  ASSERT_TRUE(ms);
  Mute(ms);
  EXPECT_TRUE(ms->stopped.Closed());
  EXPECT_TRUE(ended);
  EXPECT_FALSE(p.peer->closed());
  Mute(nullptr);
}

// An attach of s1 over relay r1: the relay daemon stand-in (following its
// command file) hands each stream to the daemon stand-in.
class CarrierOnRelay : public testutil::AttachedOnStandin {
 protected:
  void SetUp() override {
    AttachedOnStandin::SetUp();
    StartOn(Scenario(R"("pty":{})"));
    if (HasFatalFailure()) return;
    route::SelectRoute(nullptr);
    auto relay = standin::QuillaneStandin::Start(
        {.scenario_json = base::Sprintf(R"({"ravudid_socket": %s})", base::Quote(standin_->socket_path())),
         .commands = true});
    ASSERT_TRUE(relay.ok()) << relay.error().Text();
    relay_ = std::move(*relay);
    relay_select::Install(std::make_shared<relay_select::Selector>(
        "gw1", std::vector<relay_select::Relay>{{.id = "r1"}, {.id = "r2"}}));
    NewSession();
    s_->args.socket = relay_->socket_path();
    s_->stream.hooks.done = s_->run.done;
    s_->drop.hooks = DropHooks{};
  }
  void TearDown() override {
    s_->run.done.Close();
    AttachedOnStandin::TearDown();
    relay_select::Install(nullptr);
  }

  std::vector<standin::RequestLogLine> Requests(const std::string& op) {
    std::vector<standin::RequestLogLine> out;
    auto log = relay_->Requests();
    EXPECT_TRUE(log.ok());
    if (!log.ok()) return out;
    for (auto& l : *log) {
      if (l.request["op"].text() == op) out.push_back(l);
    }
    return out;
  }

  // Runs what the control loop does with the next carrier record; joined
  // when it goes, so a failed assertion does not end the process.
  std::jthread ServeOneCarrierEvent(std::optional<base::Error>* end) {
    return std::jthread([this, end] {
      std::optional<CarrierEventRecord> rec = s_->carrier.events.RecvFor(std::chrono::seconds(30));
      if (rec) *end = OnCarrierEvent(s_, *rec);
    });
  }

  // The typed input frames the daemon read, joined, and the connections
  // they came on.
  std::pair<std::string, std::vector<std::int64_t>> Typed() {
    std::string joined;
    std::vector<std::int64_t> conns;
    for (const auto& l : Logged("frame", "in")) {
      const std::string p = l.payload();
      if (p.empty() || static_cast<std::uint8_t>(p[0]) != pty::kInput) continue;
      joined += p.substr(1);
      if (conns.empty() || conns.back() != l.conn) conns.push_back(l.conn);
    }
    return {joined, conns};
  }

  std::unique_ptr<standin::QuillaneStandin> relay_;
};

TEST_F(CarrierOnRelay, AReplacedCarrierMovesTheAttachAndReplaysTheKeysInOrder) {
  Connect();
  if (HasFatalFailure()) return;
  auto opens = Requests("open_stream");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_TRUE(opens[0].open["want_session_id"].bool_value());
  EXPECT_EQ(opens[0].open["relay"].text(), "r1");
  ASSERT_TRUE(Eventually([&] { return s_->carrier.watch.load() != nullptr; }));
  const std::string id = s_->carrier.watch.load()->id;
  EXPECT_FALSE(id.empty());
  // The watch of that very id (after the daemon's probe with no id).
  EXPECT_TRUE(Eventually([&] {
    auto watches = Requests("watch");
    return !watches.empty() && watches.back().request["session_id"].text() == id;
  }));

  SendInput(*s_, "echo ");
  // The new stream is held back long enough for the keys to be typed meanwhile.
  ASSERT_FALSE(relay_->Command("open delay 3000"));
  std::optional<base::Error> end;
  std::jthread loop = ServeOneCarrierEvent(&end);
  ASSERT_FALSE(relay_->Command("event carrier_replaced"));
  ASSERT_TRUE(Eventually([&] { return CarrierSwitching(*s_); }));
  for (const char* k : {"o", "n", "e", "\r"}) SendInput(*s_, k);
  loop.join();
  EXPECT_FALSE(end);
  // The key loop's flush.
  ASSERT_TRUE(s_->run.flush_pulse.RecvFor(std::chrono::seconds(10)));
  FlushCarrierHold(*s_);
  ASSERT_TRUE(Eventually([&] { return Typed().first == "echo one\r"; })) << Typed().first;
  const auto [typed, conns] = Typed();
  ASSERT_EQ(conns.size(), 2u);  // the old stream, then the new one
  // The new stream's init line came before its input.
  std::vector<standin::FrameLogLine> inits = Logged("init", "in");
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(inits[1].conn, conns[1]);
  EXPECT_TRUE(Eventually([&] { return Drawn().find("one") != std::string::npos; }));
  EXPECT_EQ(Requests("open_stream").size(), 2u);
  EXPECT_EQ(Notice(*s_), "");
  // A watch for the new stream's id.
  EXPECT_NE(s_->carrier.watch.load()->id, id);
  std::string conn_log;
  for (const auto& e : std::filesystem::directory_iterator(LogDir())) {
    conn_log += vantel::testing::ReadFileOrEmpty(e.path().string());
  }
  EXPECT_NE(conn_log.find(R"("cause":"carrier_replaced")"), std::string::npos) << conn_log;
}

TEST_F(CarrierOnRelay, AHungSwitchIsADropAndADeadCarrierClosesTheStream) {
  s_->carrier.switch_limit = std::chrono::seconds(2);
  std::optional<DropEvent> dropped;
  ScopedRunSteps steps(RunSteps{.on_drop = [&](const std::shared_ptr<AttachSession>&, DropEvent ev) {
    dropped = std::move(ev);
    return std::optional<base::Error>(base::Error());
  }});
  Connect();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Eventually([&] { return s_->carrier.watch.load() != nullptr; }));
  ASSERT_FALSE(relay_->Command("open hang"));
  std::optional<base::Error> end;
  std::jthread loop = ServeOneCarrierEvent(&end);
  ASSERT_FALSE(relay_->Command("event carrier_replaced"));
  ASSERT_TRUE(Eventually([&] { return CarrierSwitching(*s_); }));
  SendInput(*s_, "lost");
  loop.join();
  ASSERT_TRUE(end);  // what the drop handling said
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(base::Is(dropped->err, CarrierSwitchAbandoned()));
  EXPECT_EQ(TakeDropCause(*s_).value_or(""), "switch_failed");
  EXPECT_EQ(Notice(*s_), "carrier switch: 4 byte(s) of typed input dropped");
  EXPECT_FALSE(IsConnected(*s_));
  EXPECT_EQ(Typed().first, "");

  // A fresh stream, then its carrier dies.
  ASSERT_FALSE(relay_->Command("open ok"));
  auto conn = OpenPTY(*s_);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  AttachStream(s_, *conn);
  ASSERT_TRUE(Eventually([&] { return s_->carrier.watch.load() != nullptr; }));
  std::jthread dead = ServeOneCarrierEvent(&end);
  ASSERT_FALSE(relay_->Command("event carrier_dead"));
  dead.join();
  std::optional<DropEvent> ev = s_->run.drop.RecvFor(std::chrono::seconds(30));
  ASSERT_TRUE(ev);
  EXPECT_EQ(TakeDropCause(*s_).value_or(""), "carrier_dead");
}

TEST_F(CarrierOnRelay, AnEventOfAReplacedWatchChangesNothing) {
  Connect();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Eventually([&] { return s_->carrier.watch.load() != nullptr; }));
  EXPECT_FALSE(OnCarrierEvent(s_, CarrierEventRecord{"rs-old", {"carrier_dead", "rs-old"}}));
  EXPECT_FALSE(OnCarrierEvent(s_, CarrierEventRecord{s_->carrier.watch.load()->id, {"carrier_moved", ""}}));
  EXPECT_TRUE(IsConnected(*s_));
  EXPECT_FALSE(CarrierSwitching(*s_));
}

TEST_F(CarrierOnRelay, EachReconnectAttemptAsksAFreshCarrierWithItsWait) {
  Connect();
  if (HasFatalFailure()) return;
  CloseConn(*s_);
  (void)s_->run.drop.RecvFor(std::chrono::seconds(30));
  ASSERT_FALSE(relay_->Command("open refuse no live carrier after 2s"));
  DialOutcome first = AttemptDial(s_, 1, {});
  EXPECT_TRUE(first.err);
  EXPECT_FALSE(s_->drop.carrier_waiting.load());
  ASSERT_FALSE(relay_->Command("open ok"));
  DialOutcome second = AttemptDial(s_, 2, {});
  ASSERT_FALSE(second.err) << second.err.Text();
  ASSERT_TRUE(second.conn);
  (void)second.conn->Close();
  auto opens = Requests("open_stream");
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_FALSE(opens[0].open["fresh_carrier"].bool_value());
  EXPECT_TRUE(opens[1].open["fresh_carrier"].bool_value());
  EXPECT_EQ(opens[1].open["wait_ms"].text(), "2000");
  EXPECT_TRUE(opens[2].open["fresh_carrier"].bool_value());
  EXPECT_EQ(opens[2].open["wait_ms"].text(), "3000");

  // A dial the relay daemon holds is given up for a forced redial.
  ASSERT_FALSE(relay_->Command("open hang"));
  std::thread redial([this] {
    EXPECT_TRUE(Eventually([&] { return Requests("open_stream").size() == 4; }));
    (void)s_->run.force_redial.TrySend(session::Pulse{});
  });
  DialOutcome held = AttemptDial(s_, 3, {});
  redial.join();
  EXPECT_TRUE(base::Is(held.err, DialAbandoned()));
}

}  // namespace
}  // namespace attach_carrier_test
}  // namespace vantel::app::carrier
