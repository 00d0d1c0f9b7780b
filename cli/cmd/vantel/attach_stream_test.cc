// The pty stream of an attach against the daemon stand-in: the init line it
// logged, keys reaching the remote shell, resizes, the dial events; and the
// stream's own pieces: the write bound, the live-frame watch over headers
// split across reads, the start budget, writes while disconnected, and a
// failed init line.
#include "cli/cmd/vantel/attach_stream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/cmd/vantel/attach_session.h"
#include "cli/internal/route/logged_in_standin_test.h"
#include "core/conn_log/conn_log.h"
#include "core/protocol/pty_frame.h"

namespace vantel::cmd {
namespace {

namespace pty = protocol::pty;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// What the test's frame reader saw on the stream.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::string output;  // replay and live output
  bool ended = false;

  // Waits (generously) for `want` in the output.
  bool WaitFor(std::string_view want) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, seconds(30), [&] { return output.find(want) != std::string::npos || ended; }) &&
           output.find(want) != std::string::npos;
  }
  bool WaitEnded() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, seconds(30), [&] { return ended; });
  }
};

// A frame reader that keeps the remote output.
void KeepOutput(const std::shared_ptr<Seen>& seen, AttachSession& s, base::Reader& r) {
  for (;;) {
    auto f = protocol::ReadPTYFrame(r);
    if (!f.ok()) break;
    std::string out;
    if (f->type == pty::kReplayOutput) out = std::string(protocol::SplitReplay(f->payload, true).output);
    if (f->type == pty::kLiveOutput || f->type == pty::kRepaintOutput) out = f->payload;
    AdvanceConsumedOffset(s, static_cast<std::int64_t>(out.size()));
    std::lock_guard lk(seen->mu);
    seen->output += out;
    seen->cv.notify_all();
  }
  std::lock_guard lk(seen->mu);
  seen->ended = true;
  seen->cv.notify_all();
}

std::vector<conn_log::Entry> LogEntries(const std::string& dir) {
  std::vector<conn_log::Entry> out;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    for (const std::string& l : base::strings::Split(vantel::testing::ReadFileOrEmpty(f.path().string()), "\n")) {
      if (l.empty()) continue;
      conn_log::Entry e;
      EXPECT_TRUE(base::json::Unmarshal(l, e).ok()) << l;
      out.push_back(e);
    }
  }
  return out;
}

class AttachStreamTest : public route::testutil::LoggedInStandin {
 protected:
  std::shared_ptr<AttachSession> NewSession(const std::string& sid) {
    auto s = std::make_shared<AttachSession>();
    s->args.sid = sid;
    s->args.socket = dir_.Join("no-relay.sock");
    auto st = State();
    s->args.auth = client_auth::AuthState{.user = st.user, .signers = st.signers, .origin = st.origin};
    s->stream.wmode.client_id = "p-0123456789abcdef";
    s->stream.events.emplace(OpenConnLog(log_dir_), sid);
    s->stream.hooks.terminal_size = [this] { return term_.load(); };
    s->stream.hooks.reader = [seen = seen_](const std::shared_ptr<AttachSession>& sp,
                                            const std::shared_ptr<MutableStream>&,
                                            base::Reader& r) { KeepOutput(seen, *sp, r); };
    return s;
  }

  std::vector<standin::FrameLogLine> Log(std::string_view kind) {
    std::vector<standin::FrameLogLine> out;
    auto log = standin_->FrameLog();
    EXPECT_TRUE(log.ok());
    if (!log.ok()) return out;
    for (auto& l : *log) {
      if (l.kind == kind && l.dir == "in") out.push_back(l);
    }
    return out;
  }

  // The resizes the stand-in received, as "COLSxROWS".
  std::vector<std::string> Resizes() {
    std::vector<std::string> out;
    for (const auto& l : Log("frame")) {
      const std::string& p = l.payload();
      if (p.size() == 5 && p[0] == pty::kResize) {
        auto u16 = [&](int i) { return (static_cast<unsigned char>(p[i]) << 8) | static_cast<unsigned char>(p[i + 1]); };
        out.push_back(std::to_string(u16(1)) + "x" + std::to_string(u16(3)));
      }
    }
    return out;
  }

  std::string log_dir_ = dir_.Join("logs");
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::atomic<WireSize> term_{WireSize{80, 24}};
};

TEST_F(AttachStreamTest, OpensThePTYStreamTypesAndResizes) {
  Start(R"("pty":{})");
  auto s = NewSession("s1");
  ASSERT_FALSE(FirstAttach(s)) << "first attach";
  ASSERT_TRUE(IsConnected(*s));

  // The init line as the daemon read it.
  auto inits = Log("init");
  ASSERT_EQ(inits.size(), 1u);
  protocol::InitLine line;
  ASSERT_FALSE(base::json::Unmarshal(inits[0].payload(), line)) << inits[0].payload();
  EXPECT_EQ(line.kind, "pty");
  EXPECT_EQ(line.sid, "s1");
  EXPECT_EQ(line.cols, 80);
  EXPECT_EQ(line.rows, 24);
  EXPECT_TRUE(line.demote_in_place);
  EXPECT_TRUE(line.pane_role);
  EXPECT_EQ(line.client_id, "p-0123456789abcdef");
  EXPECT_EQ(inits[0].payload().find("from_offset"), std::string::npos) << "nothing consumed yet";
  EXPECT_EQ(s->stream.daemon.Version(), "v0.5.0");
  EXPECT_EQ(s->stream.link.load()->watchdog, "armed");

  // Keys reach the remote shell, and its output comes back.
  ASSERT_TRUE(seen_->WaitFor("$ "));
  SendInput(*s, "echo hi\r");
  ASSERT_TRUE(seen_->WaitFor("\r\nhi\r\n")) << seen_->output;
  EXPECT_GT(s->stream.consumed.load(), 0);

  // A size change goes out as one resize frame and reaches the remote pty.
  term_.store(WireSize{100, 30});
  BroadcastRemoteSize(*s);
  SendInput(*s, "stty size\r");
  ASSERT_TRUE(seen_->WaitFor("\r\n30 100\r\n")) << seen_->output;
  EXPECT_EQ(Resizes(), std::vector<std::string>{"100x30"});
  EXPECT_EQ(s->stream.wire.cols.load(), 100u);

  // The remote program in the alternate screen leaves room for the box.
  s->stream.wire.remote_alt.store(true);
  BroadcastRemoteSize(*s);
  SendInput(*s, "stty size\r");
  ASSERT_TRUE(seen_->WaitFor("\r\n" + std::to_string(30 - kBoxReserve) + " 100\r\n")) << seen_->output;

  CloseConn(*s);
  ASSERT_TRUE(seen_->WaitEnded());
  EXPECT_FALSE(IsConnected(*s));
  // Written while disconnected: nothing goes out, nothing fails.
  SendInput(*s, "echo lost\r");

  auto entries = LogEntries(log_dir_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event, "dial");
  EXPECT_TRUE(entries[0].ok);
  EXPECT_EQ(entries[0].sid, "s1");
}

TEST_F(AttachStreamTest, ReopenCarriesTheConsumedOffset) {
  Start(R"("pty":{})");
  auto s = NewSession("s2");
  ASSERT_FALSE(FirstAttach(s));
  ASSERT_TRUE(seen_->WaitFor("$ "));
  SendInput(*s, "echo one\r");
  ASSERT_TRUE(seen_->WaitFor("\r\none\r\n"));
  CloseConn(*s);
  ASSERT_TRUE(seen_->WaitEnded());
  const std::int64_t consumed = s->stream.consumed.load();

  auto conn = OpenPTY(*s);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  // The daemon answers once it has read (and logged) the init line.
  (*conn)->SetReadDeadline(std::chrono::steady_clock::now() + seconds(30));
  auto answer = protocol::ReadPTYFrame(**conn);
  ASSERT_TRUE(answer.ok()) << answer.error().Text();
  EXPECT_EQ(answer->type, pty::kReattachInfo);
  auto inits = Log("init");
  ASSERT_EQ(inits.size(), 2u);
  protocol::InitLine line;
  ASSERT_FALSE(base::json::Unmarshal(inits[1].payload(), line));
  EXPECT_EQ(line.from_offset, consumed);
  (void)(*conn)->Close();
}

TEST_F(AttachStreamTest, FailedLoginIsLoggedAsAuthFailed) {
  Start(R"("pty":{})");
  auto s = NewSession("s3");
  s->args.auth.user = "mallory";
  ASSERT_TRUE(FirstAttach(s));
  EXPECT_FALSE(IsConnected(*s));
  auto entries = LogEntries(log_dir_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event, "dial");
  EXPECT_FALSE(entries[0].ok);
  EXPECT_EQ(entries[0].cause, kDialAuthFailed);
}

TEST(AttachStream, FailedInitLineClosesTheStreamFirst) {
  vantel::testing::TempDir tmp;
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  auto [ours, theirs] = *pair;
  AttachSession s;
  s.args.sid = "";  // a pty init line without a session id is refused
  s.stream.events.emplace(OpenConnLog(tmp.Join("logs")), "x");
  s.stream.hooks.dial = [c = ours]() -> base::Result<std::shared_ptr<base::Conn>> { return c; };
  auto opened = OpenPTY(s);
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(base::Is(opened.error(), protocol::kErrInvalidInitLine)) << opened.error().Text();
  EXPECT_TRUE(ours->closed());
  char b;
  theirs->SetReadDeadline(std::chrono::steady_clock::now() + seconds(30));
  auto got = theirs->Read(&b, 1);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), base::kEOF)) << got.error().Text();
  auto entries = LogEntries(tmp.Join("logs"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].cause, kDialInitFailed);
}

TEST(AttachStream, WriteBound) {
  struct Case {
    std::size_t n;
    nanoseconds want;
  } cases[] = {
      {0, seconds(5)},
      {1, seconds(5) + nanoseconds(244'140)},
      {4095, seconds(5) + nanoseconds(999'755'859)},
      {4096, seconds(6)},
      {40960, seconds(15)},
  };
  for (const Case& c : cases) EXPECT_EQ(WriteBound(kStreamWriteTimeout, c.n), c.want) << c.n;
}

// The deadline of a 40,960-byte frame lies 15 s after its write starts: one
// started 10 s ago still has time, one started 20 s ago has none.
TEST(AttachStream, WriteDeadlineCountsFromTheWritesStart) {
  const std::string frame(40960, 'x');
  for (auto [ago, fails] : {std::pair{seconds(10), false}, std::pair{seconds(20), true}}) {
    auto pair = base::SocketPair();
    ASSERT_TRUE(pair.ok());
    auto start = std::chrono::steady_clock::now() - ago;
    WriteBoundConn bound(pair->first, kStreamWriteTimeout, [start] { return start; });
    base::Error err = bound.Write(frame);
    EXPECT_EQ(static_cast<bool>(err), fails) << ago.count();
    if (fails) {
      EXPECT_TRUE(base::Is(err, base::kTimeout)) << err.Text();
    }
  }
}

// A reader that hands out its input in pieces of chosen sizes.
class PieceReader : public base::Reader {
 public:
  PieceReader(std::string input, std::vector<std::size_t> pieces) : input_(std::move(input)), pieces_(std::move(pieces)) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (at_ >= input_.size()) return base::kEOF;
    std::size_t want = next_ < pieces_.size() ? pieces_[next_++] : input_.size() - at_;
    want = std::min({want, n, input_.size() - at_});
    std::memcpy(buf, input_.data() + at_, want);
    at_ += want;
    return want;
  }
  std::size_t pos() const { return at_; }

 private:
  std::string input_;
  std::vector<std::size_t> pieces_;
  std::size_t at_ = 0, next_ = 0;
};

std::string Frame(std::uint8_t type, std::string_view payload) {
  base::StringWriter w;
  EXPECT_FALSE(protocol::WritePTYFrame(w, type, payload));
  return w.data();
}

TEST(LiveFrameWatch, FindsTheFirstLiveFrameWhateverTheReadsSplit) {
  // A replay whose payload looks like a live header, then a live frame.
  const std::string replay = Frame(pty::kReplayOutput, std::string("\x11\x00\x00\x00\x01", 5) + "abc");
  const std::string stream = Frame(pty::kHistorySize, "12") + replay + Frame(pty::kLiveOutput, "hi") +
                             Frame(pty::kLiveOutput, "more");
  const std::size_t live_at = stream.size() - Frame(pty::kLiveOutput, "hi").size() - Frame(pty::kLiveOutput, "more").size();
  struct Case {
    const char* name;
    std::vector<std::size_t> pieces;
  } cases[] = {
      {"whole", {}},
      {"header split 2 then 3", {2, 3}},
      {"payload over several reads", {5, 1, 1, 5, 2, 3}},
      {"one byte at a time", std::vector<std::size_t>(stream.size(), 1)},
  };
  for (const Case& c : cases) {
    auto reader = std::make_shared<PieceReader>(stream, c.pieces);
    std::size_t before = 0, through = 0, calls = 0, total = 0;
    LiveFrameWatch watch(reader, [&] {
      ++calls;
      before = total;
      through = reader->pos();
    });
    char buf[64];
    for (;;) {
      auto got = watch.Read(buf, sizeof buf);
      if (!got.ok()) break;
      total += *got;
    }
    EXPECT_EQ(total, stream.size()) << c.name;
    EXPECT_EQ(calls, 1u) << c.name;
    EXPECT_FALSE(watch.watching()) << c.name;
    // The call comes in the read that completed the live frame's header.
    EXPECT_LE(before, live_at + 4) << c.name;
    EXPECT_GE(through, live_at + 5) << c.name;
  }
}

TEST(LiveFrameWatch, ReplayAloneNeverEndsTheBudgetButARepaintAnswerDoes) {
  for (auto [type, live] : {std::pair{pty::kReplayOutput, false}, std::pair{pty::kRepaintOutput, true},
                            std::pair{pty::kHostStats, false}}) {
    auto reader = std::make_shared<PieceReader>(Frame(type, "x"), std::vector<std::size_t>{});
    bool called = false;
    LiveFrameWatch watch(reader, [&] { called = true; });
    char buf[16];
    while (watch.Read(buf, sizeof buf).ok()) {
    }
    EXPECT_EQ(called, live) << int(type);
  }
}

TEST(AttachStream, StartBudgetKeepsARunningBudgetAndConsumedCountsOnlyGrowth) {
  base::FakeClock clock;
  AttachSession s;
  s.stream.clock = &clock;
  StartStartBudget(s);
  const std::int64_t first = s.stream.start_budget_at.load();
  EXPECT_NE(first, 0);
  clock.Advance(seconds(5));
  StartStartBudget(s);
  EXPECT_EQ(s.stream.start_budget_at.load(), first);
  EndStartBudget(s);
  EXPECT_EQ(s.stream.start_budget_at.load(), 0);

  AdvanceConsumedOffset(s, 7);
  AdvanceConsumedOffset(s, 0);
  AdvanceConsumedOffset(s, -3);
  EXPECT_EQ(s.stream.consumed.load(), 7);
}

TEST(AttachStream, WritePTYSendsWholeFramesAndClosesAStreamThatFails) {
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  AttachSession s;
  WritePTY(s, pty::kInput, "before");  // not connected: nothing, no failure
  {
    std::lock_guard lk(s.stream.connMu);
    s.stream.pty_conn = std::make_shared<WriteBoundConn>(pair->first, kStreamWriteTimeout);
    s.stream.connected = true;
  }
  SendInput(s, "ls\r");
  pair->second->SetReadDeadline(std::chrono::steady_clock::now() + seconds(30));
  auto f = protocol::ReadPTYFrame(*pair->second);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->type, pty::kInput);
  EXPECT_EQ(f->payload, "ls\r");

  // A write that fails closes the stream; the caller is not told.
  (void)pair->second->Close();
  for (int i = 0; i < 1000 && !pair->first->closed(); ++i) SendInput(s, std::string(4096, 'k'));
  EXPECT_TRUE(pair->first->closed());
}

}  // namespace
}  // namespace vantel::cmd
