// The pty stream of an attach against the daemon stand-in: the init line it
// logged, keys reaching the remote shell, resizes, the dial events; and the
// stream's own parts: the write bound, the live-frame watch over headers
// split across reads, the start budget, writes while disconnected, and a
// failed init line.
#include "cli/app/attach/attach_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"
#include "core/conn_log/conn_log.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach {
using session::BoxReserve;
using session::WireSize;

namespace attach_stream_test {
namespace {

namespace pty = protocol::pty;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// What the test's frame reader saw on the stream.
struct StreamSeen {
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
void KeepStreamOutput(const std::shared_ptr<StreamSeen>& seen, AttachSession& s, base::Reader& r) {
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

std::vector<conn_log::Entry> StreamLogEntries(const std::string& dir) {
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
    s->stream.events.emplace(conn_events::OpenConnLog(log_dir_), sid);
    s->stream.hooks.terminal_size = [this] { return term_.load(); };
    s->stream.hooks.reader = [seen = seen_](const std::shared_ptr<AttachSession>& sp,
                                            const std::shared_ptr<MutableStream>&,
                                            base::Reader& r) { KeepStreamOutput(seen, *sp, r); };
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

  // The pty init lines the stand-in read, in order.
  std::vector<protocol::InitLine> PtyInits() {
    std::vector<protocol::InitLine> out;
    for (const auto& l : Log("init")) {
      protocol::InitLine line;
      EXPECT_FALSE(base::json::Unmarshal(l.payload(), line)) << l.payload();
      if (line.kind == "pty") out.push_back(line);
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
  std::shared_ptr<StreamSeen> seen_ = std::make_shared<StreamSeen>();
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
  ASSERT_TRUE(seen_->WaitFor("30 100\r\n")) << seen_->output;
  EXPECT_EQ(Resizes(), std::vector<std::string>{"100x30"});
  EXPECT_EQ(s->stream.wire.cols.load(), 100u);

  // The remote program in the alternate screen leaves room for the box.
  s->stream.wire.remote_alt.store(true);
  BroadcastRemoteSize(*s);
  SendInput(*s, "stty size\r");
  ASSERT_TRUE(seen_->WaitFor(std::to_string(30 - BoxReserve()) + " 100\r\n")) << seen_->output;

  CloseConn(*s);
  ASSERT_TRUE(seen_->WaitEnded());
  EXPECT_FALSE(IsConnected(*s));
  // Written while disconnected: nothing goes out, nothing fails.
  SendInput(*s, "echo lost\r");

  auto entries = StreamLogEntries(log_dir_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event, "dial");
  EXPECT_TRUE(entries[0].ok);
  EXPECT_EQ(entries[0].sid, "s1");
}

// Waits (generously) until pred holds, polling.
template <class Pred>
bool EventuallyTrue(Pred pred) {
  for (int i = 0; i < 600; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// The stream joined to the real output side: the remote program entering
// the alternate screen makes room for the box below it, leaving gives the
// rows back, and each move reaches the daemon as a resize.
TEST_F(AttachStreamTest, AlternateScreenMovesTheWireSize) {
  Start(R"("pty":{})");
  auto s = NewSession("alt");
  s->stream.hooks.reader = ReadStream;  // the output side's reader
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  s->out.out_fd = fds[1];
  std::mutex mu;
  std::string drawn;
  std::thread drain([&, fd = fds[0]] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      std::lock_guard lk(mu);
      drawn.append(buf, static_cast<std::size_t>(n));
    }
  });
  auto drawn_has = [&](std::string_view want) {
    std::lock_guard lk(mu);
    return drawn.find(want) != std::string::npos;
  };

  ASSERT_FALSE(FirstAttach(s));
  ASSERT_TRUE(EventuallyTrue([&] { return drawn_has("$ "); }));
  SendInput(*s, "printf '\\033[?1049h'\r");
  EXPECT_TRUE(EventuallyTrue([&] { return Resizes().size() == 1; }));
  EXPECT_EQ(Resizes(), (std::vector<std::string>{"80x" + std::to_string(24 - BoxReserve())}));
  SendInput(*s, "printf '\\033[?1049l'\r");
  EXPECT_TRUE(EventuallyTrue([&] { return Resizes().size() == 2; }));
  EXPECT_EQ(Resizes(), (std::vector<std::string>{"80x" + std::to_string(24 - BoxReserve()), "80x24"}));
  EXPECT_TRUE(s->stream.start_budget_at.load() == 0) << "live output ended the start budget";

  CloseConn(*s);
  auto end = s->run.drop.RecvFor(seconds(30));
  EXPECT_TRUE(end.has_value()) << "the reader reports the end of the stream";
  ::close(fds[1]);
  drain.join();
  ::close(fds[0]);
}

// With keep-rows on, a writer keeps the pty's own height as the daemon
// lists it, whatever the local terminal's.
TEST_F(AttachStreamTest, KeepRowsHoldsThePTYsListedHeight) {
  Start(R"("pty":{},"control":{"session.list":{"reply":{"sessions":[{"sid":"k1","name":"k"}]}}})");
  auto tall = NewSession("k1");
  term_.store(WireSize{80, 40});
  ASSERT_FALSE(FirstAttach(tall));
  ASSERT_TRUE(seen_->WaitFor("$ "));
  CloseConn(*tall);
  ASSERT_TRUE(seen_->WaitEnded());

  seen_ = std::make_shared<StreamSeen>();
  auto kept = NewSession("k1");
  kept->cfg.KeepRows = true;
  kept->list_own = [this, socket = kept->args.socket]() { return route::listSessions(socket, State()); };
  term_.store(WireSize{80, 24});
  ASSERT_FALSE(FirstAttach(kept));
  auto inits = PtyInits();
  ASSERT_EQ(inits.size(), 2u);
  protocol::InitLine line = inits[1];
  EXPECT_EQ(line.rows, 40) << "the pty's own rows";
  EXPECT_EQ(line.cols, 80);
  CloseConn(*kept);
  ASSERT_TRUE(seen_->WaitEnded());
}

// A window change while the first open settles, before the run watches for
// window changes, still reaches the daemon.
TEST_F(AttachStreamTest, ResizeWhileTheFirstOpenSettlesIsSent) {
  Start(R"("pty":{})");
  auto s = NewSession("settle");
  s->stream.hooks.reader = [this, seen = seen_](const std::shared_ptr<AttachSession>& sp,
                                                const std::shared_ptr<MutableStream>&, base::Reader& r) {
    term_.store(WireSize{100, 30});  // the window changes as output begins
    KeepStreamOutput(seen, *sp, r);
  };
  ASSERT_FALSE(FirstAttach(s));
  ASSERT_EQ(PtyInits().size(), 1u);
  EXPECT_EQ(PtyInits()[0].cols, 80);
  SendInput(*s, "stty size\r");
  ASSERT_TRUE(seen_->WaitFor("30 100\r\n")) << seen_->output;
  EXPECT_EQ(Resizes(), std::vector<std::string>{"100x30"});
  CloseConn(*s);
  ASSERT_TRUE(seen_->WaitEnded());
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
  int refreshed = 0;
  s->stream.hooks.refresh_auth = [&] { ++refreshed; };
  // One open (the first attach goes on redialling: attach_drop_test).
  ASSERT_FALSE(OpenPTY(*s).ok());
  EXPECT_EQ(refreshed, 1) << "credentials reloaded for the next dial";
  EXPECT_FALSE(IsConnected(*s));
  auto entries = StreamLogEntries(log_dir_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event, "dial");
  EXPECT_FALSE(entries[0].ok);
  EXPECT_EQ(entries[0].cause, conn_events::kDialAuthFailed);
}

TEST(AttachStream, FailedInitLineClosesTheStreamFirst) {
  vantel::testing::TempDir tmp;
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  auto [ours, theirs] = *pair;
  AttachSession s;
  s.args.sid = "";  // a pty init line without a session id is refused
  s.stream.events.emplace(conn_events::OpenConnLog(tmp.Join("logs")), "x");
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
  auto entries = StreamLogEntries(tmp.Join("logs"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].cause, conn_events::kDialInitFailed);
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

// A write's deadline ends with it: a later write straight on the connection
// (nothing bounds it) is not failed by a deadline left behind.
TEST(AttachStream, NoWriteDeadlineOutlivesItsWrite) {
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  // The bound write's deadline lies 200 ms ahead; should the machine be so
  // busy that the write itself misses it, the case is tried again.
  bool wrote = false;
  for (int attempt = 0; attempt < 20 && !wrote; ++attempt) {
    const auto start = std::chrono::steady_clock::now() - kStreamWriteTimeout + std::chrono::milliseconds(200);
    WriteBoundConn bound(pair->first, kStreamWriteTimeout, [start] { return start; });
    wrote = !bound.Write("k");
  }
  ASSERT_TRUE(wrote);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(pair->first->Write("after")) << "the deadline went with its write";
}

// A stream end that records each write and the thread making it, and holds
// the first bulk write until released.
class GatedWriter : public base::Writer {
 public:
  struct Write_ {
    std::string data;
    std::thread::id by;
  };
  base::Error Write(std::string_view data) override {
    std::unique_lock lk(mu_);
    if (data.size() > kSmallWrite && !released_) {
      entered_ = true;
      cv_.notify_all();
      cv_.wait(lk, [this] { return released_; });
    }
    writes_.push_back({std::string(data), std::this_thread::get_id()});
    return {};
  }
  void WaitEntered() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return entered_; });
  }
  void Release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<Write_> writes() {
    std::lock_guard lk(mu_);
    return writes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false, released_ = false;
  std::vector<Write_> writes_;
};

// Keys typed while a blob frame is being written go out the moment that
// frame is out, before the blob's next frame, written by the thread holding
// the stream in the same write as the frame's last bytes: none waits on a
// busy machine for its own thread to be woken, nor for room in the socket
// once the frame is in.
TEST(AttachStream, KeysQueuedBehindABulkFrameGoOutWhenItEnds) {
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  WriteBoundConn bound(pair->first, kStreamWriteTimeout);
  auto gate = std::make_shared<GatedWriter>();
  bound.WriteThrough(gate);
  const std::string frame1(65536, '1'), frame2(65536, '2');
  std::thread::id bulk_id;
  std::size_t out_when_frame1_returned = 0;
  std::thread bulk([&] {
    bulk_id = std::this_thread::get_id();
    EXPECT_FALSE(bound.Write(frame1));
    out_when_frame1_returned = gate->writes().size();
    EXPECT_FALSE(bound.Write(frame2));
  });
  gate->WaitEntered();
  std::thread k1([&] { EXPECT_FALSE(bound.Write("k1")); });
  std::thread k2([&] { EXPECT_FALSE(bound.Write("k2")); });
  for (int i = 0; i < 10000 && bound.queued() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(bound.queued(), 2u);
  gate->Release();
  bulk.join();
  k1.join();
  k2.join();
  const std::vector<GatedWriter::Write_> w = gate->writes();
  std::string stream;
  std::size_t frame1_ends_in = w.size(), keys_end_in = w.size();
  for (std::size_t i = 0; i < w.size(); ++i) {
    const std::size_t from = stream.size();
    stream += w[i].data;
    if (from < frame1.size() && stream.size() >= frame1.size()) frame1_ends_in = i;
    if (from < frame1.size() + 4 && stream.size() >= frame1.size() + 4) keys_end_in = i;
    EXPECT_EQ(w[i].by, bulk_id) << w[i].data.size();
  }
  const std::string keys = stream.substr(frame1.size(), 4);
  EXPECT_TRUE(keys == "k1k2" || keys == "k2k1") << keys;
  EXPECT_EQ(stream, frame1 + keys + frame2) << "the keys between the frames, each frame whole";
  EXPECT_EQ(keys_end_in, frame1_ends_in) << "the keys went in the write that ended the frame";
  EXPECT_EQ(out_when_frame1_returned, frame1_ends_in + 1) << "the keys were out when the frame's write returned";
  EXPECT_EQ(bound.queued(), 0u);
}

// A reader that hands out its input in pieces of chosen sizes.
class SplitReader : public base::Reader {
 public:
  SplitReader(std::string input, std::vector<std::size_t> pieces) : input_(std::move(input)), pieces_(std::move(pieces)) {}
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

std::string PtyFrameBytes(std::uint8_t type, std::string_view payload) {
  base::StringWriter w;
  EXPECT_FALSE(protocol::WritePTYFrame(w, type, payload));
  return w.data();
}

TEST(LiveFrameWatch, FindsTheFirstLiveFrameWhateverTheReadsSplit) {
  // A replay whose payload looks like a live header, then a live frame.
  const std::string replay = PtyFrameBytes(pty::kReplayOutput, std::string("\x11\x00\x00\x00\x01", 5) + "abc");
  const std::string stream = PtyFrameBytes(pty::kHistorySize, "12") + replay + PtyFrameBytes(pty::kLiveOutput, "hi") +
                             PtyFrameBytes(pty::kLiveOutput, "more");
  const std::size_t live_at = stream.size() - PtyFrameBytes(pty::kLiveOutput, "hi").size() - PtyFrameBytes(pty::kLiveOutput, "more").size();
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
    auto reader = std::make_shared<SplitReader>(stream, c.pieces);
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
    auto reader = std::make_shared<SplitReader>(PtyFrameBytes(type, "x"), std::vector<std::size_t>{});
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

TEST(AttachStream, InitLineCarriesWriteModesOnlyForNewDaemons) {
  struct Case {
    const char* version;
    bool modes;
  } cases[] = {{"v0.5.0", true}, {"dev", true}, {"v0.4.99", false}, {"", false}, {"v1.0.0", true}};
  for (const Case& c : cases) {
    AttachSession s;
    s.args.sid = "s1";
    s.stream.wmode = WriteModes{.client_id = "p-00112233445566aa", .auto_write = true};
    if (*c.version) s.stream.daemon.NoteHello(session::DaemonHello{.version = c.version});
    s.stream.consumed.store(42);
    const protocol::InitLine line = PtyInitLine(s, 132, 43);
    EXPECT_EQ(line.client_id, c.modes ? "p-00112233445566aa" : "") << c.version;
    EXPECT_EQ(line.auto_write, c.modes) << c.version;
    EXPECT_EQ(line.from_offset, 42) << c.version;
    EXPECT_TRUE(line.demote_in_place && line.pane_role) << c.version;
    EXPECT_FALSE(protocol::validateInitLine(line)) << c.version;
    EXPECT_EQ(s.stream.wire.cols.load(), 132u) << "the size is noted as sent";
  }
}

TEST(AttachStream, WireSizeFollowsTheTerminalTheRemoteScreenAndNesting) {
  struct Case {
    WireSize term;
    bool alt, nested;
    WireSize want;
  } cases[] = {
      {{80, 24}, false, false, {80, 24}},
      {{80, 24}, true, false, {80, static_cast<std::uint16_t>(24 - BoxReserve())}},
      {{80, 24}, true, true, {80, 24}},                                  // a nested client keeps every row
      {{80, static_cast<std::uint16_t>(BoxReserve() + 9)}, true, false, {80, static_cast<std::uint16_t>(BoxReserve() + 9)}},  // too short to spare the box
      {{0, 0}, false, false, {80, 24}},                                  // unknown size
  };
  for (const Case& c : cases) {
    AttachSession s;
    s.stream.hooks.terminal_size = [&] { return c.term; };
    s.stream.hooks.nested = [&] { return c.nested; };
    s.stream.wire.remote_alt.store(c.alt);
    EXPECT_EQ(CurrentWireSize(s), c.want) << c.term.cols << "x" << c.term.rows << " alt " << c.alt;
  }
}

// A stream quiet for 30 s is probed over a fresh connection; a failed probe
// closes it with its cause, and its reader then ends.
TEST(AttachStream, QuietStreamFailingItsProbeIsClosed) {
  base::FakeClock clock;
  // The stream's threads run on the fake clock and read the probe counter:
  // they are joined before either goes away.
  std::vector<std::thread> threads;
  struct Joiner {
    std::vector<std::thread>& t;
    ~Joiner() {
      for (std::thread& th : t) th.join();
    }
  } joiner{threads};
  std::atomic<int> probes{0};
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  auto s = std::make_shared<AttachSession>();
  s->stream.clock = &clock;
  s->stream.hooks.go = [&threads](std::function<void()> fn) { threads.emplace_back(std::move(fn)); };
  s->stream.hooks.live_probe = [&] {
    probes.fetch_add(1);
    return base::MakeError("no answer");
  };
  auto seen = std::make_shared<StreamSeen>();
  s->stream.hooks.reader = [seen](const std::shared_ptr<AttachSession>& sp, const std::shared_ptr<MutableStream>&,
                                  base::Reader& r) { KeepStreamOutput(seen, *sp, r); };
  AttachStream(s, pair->first);
  ASSERT_TRUE(IsConnected(*s));
  EXPECT_EQ(s->stream.link.load()->watchdog, "off") << "no daemon version, no keepalives";
  ASSERT_TRUE(clock.WaitForTimers(1));
  // The watchdog's ticker may register after another timer of the stream:
  // time moves on until the probe has run, however late its ticker came.
  // Once a new timer shows up (the probe's own time limit, armed as the
  // probe starts), time stands still until the probe was called: moving on
  // would let that limit end the probe before a busy machine ran it.
  for (int i = 0; i < 2000 && !pair->first->closed() && probes.load() == 0; ++i) {
    const size_t before = clock.Pending();
    clock.Advance(std::chrono::seconds(5));
    if (clock.WaitForTimers(before + 1, std::chrono::milliseconds(100))) {
      for (int j = 0; j < 3000 && probes.load() == 0 && !pair->first->closed(); ++j) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  ASSERT_TRUE(seen->WaitEnded());
  EXPECT_TRUE(pair->first->closed());
  EXPECT_GE(probes.load(), 1);
  auto cause = s->stream.drop_cause.load();
  ASSERT_TRUE(cause);
  EXPECT_EQ(*cause, "liveness_probe");
}

// A clock at which the remote output is always just now: a settle that
// reads it never finds the output quiet. It counts its reads.
class BusyOutputClock : public base::FakeClock {
 public:
  explicit BusyOutputClock(AttachSession& s) : s_(s) {}
  base::Time Now() override {
    reads.fetch_add(1);
    const base::Time t = base::FakeClock::Now();
    s_.stream.last_output_at.store(t.UnixNano());
    return t;
  }
  std::atomic<int> reads{0};

 private:
  AttachSession& s_;
};

// A stream that ended while the box waited for its output to settle has
// nothing left to settle: the wait ends on its drop, which the run then
// handles at once (else every drop within the settle of a reconnect waited
// out the quiet the output would never give).
TEST(AttachStreamSettle, AnEndedStreamEndsTheWait) {
  struct Case {
    bool dropped;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    auto s = std::make_shared<AttachSession>();
    BusyOutputClock clock(*s);
    s->stream.clock = &clock;
    (void)clock.Now();
    const int before = clock.reads.load();
    if (c.dropped) {
      ASSERT_TRUE(s->run.drop.TrySend(DropEvent{}));
    }
    WaitBoxSettle(*s);
    if (c.dropped) {
      EXPECT_EQ(clock.reads.load(), before) << "the settle looked for quiet output after the stream ended";
    } else {
      EXPECT_GT(clock.reads.load(), before) << "the settle never looked at the output";
    }
    // The drop is left for the run to take.
    EXPECT_EQ(s->run.drop.Len(), c.dropped ? 1u : 0u);
    s->stream.clock = &base::DefaultClock();
  }
}

}  // namespace
}  // namespace attach_stream_test
}  // namespace vantel::app::attach
