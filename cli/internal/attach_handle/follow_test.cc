#include "cli/internal/attach_handle/follow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/io.h"
#include "base/unix_socket.h"
#include "cli/internal/local_transport/local_transport.h"
#include "core/protocol/control.h"
#include "core/protocol/init_line.h"
#include "core/protocol/pty_frame.h"
#include "base/format.h"

namespace vantel::attach_handle {
namespace {

using base::kMillisecond;

TEST(LineEmitter, EndsAnOpenLineOnceAfterSilence) {
  base::FakeClock clock;
  base::StringWriter out;
  LineEmitter e(out, 300 * kMillisecond, clock);
  ASSERT_FALSE(e.Write("Continue? [y/N] "));
  clock.Advance(299 * kMillisecond);
  ASSERT_FALSE(e.Tick());
  EXPECT_EQ(out.data(), "Continue? [y/N] ");
  clock.Advance(1 * kMillisecond);
  ASSERT_FALSE(e.Tick());
  ASSERT_FALSE(e.Tick());
  EXPECT_EQ(out.data(), "Continue? [y/N] \n");
  ASSERT_FALSE(e.Write("y\n"));
  clock.Advance(1000 * kMillisecond);
  ASSERT_FALSE(e.Tick());
  EXPECT_EQ(out.data(), "Continue? [y/N] \ny\n");

  // A line finished within the delay gets no extra newline; each new open
  // write restarts the wait.
  ASSERT_FALSE(e.Write("ab"));
  clock.Advance(200 * kMillisecond);
  ASSERT_FALSE(e.Write("cd"));
  clock.Advance(200 * kMillisecond);
  ASSERT_FALSE(e.Tick());
  ASSERT_FALSE(e.Write("\n"));
  ASSERT_FALSE(e.Close());
  EXPECT_EQ(out.data(), "Continue? [y/N] \ny\nabcd\n");
  ASSERT_FALSE(e.Write("tail"));
  ASSERT_FALSE(e.Close());
  ASSERT_FALSE(e.Close());
  EXPECT_EQ(out.data(), "Continue? [y/N] \ny\nabcd\ntail\n");
  ASSERT_FALSE(e.Write(""));
  EXPECT_EQ(out.writes(), 8);
}

TEST(WaitOrStop, TimerTicksAndStop) {
  base::FakeClock clock;
  StopMark stop;
  std::atomic<int> ticks{0};
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = WaitOrStop(stop, 500 * kMillisecond, 100 * kMillisecond, [&] { ++ticks; }, clock) ? 1 : 0; });
  ASSERT_TRUE(clock.WaitForTimers(2));
  // Four periods: four ticks, each seen before the next is due.
  for (int i = 0; i < 4; ++i) {
    clock.Advance(100 * kMillisecond);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ticks.load() < i + 1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_EQ(ticks.load(), i + 1);
    EXPECT_EQ(result.load(), -1);
  }
  clock.Advance(100 * kMillisecond);
  waiter.join();
  EXPECT_EQ(result.load(), 1);

  std::thread stopped([&] { result = WaitOrStop(stop, 10 * base::kSecond, 0 * kMillisecond, {}, clock) ? 1 : 0; });
  stop.Close();
  stopped.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(PermanentFollowFailure, FinalOnesOnly) {
  EXPECT_FALSE(PermanentFollowFailure(base::Error()));
  EXPECT_TRUE(PermanentFollowFailure(base::Errorf("%w: gone", kErrFollowRefused)));
  EXPECT_TRUE(PermanentFollowFailure(base::Errorf("x: %w", local_transport::ErrPermissionDenied)));
  EXPECT_TRUE(PermanentFollowFailure(base::Errorf("%w: kind", protocol::kErrInvalidInitLine)));
  EXPECT_FALSE(PermanentFollowFailure(base::kEOF));
  EXPECT_FALSE(PermanentFollowFailure(base::Error::New("dial unix /x: connect: connection refused")));
}

// A daemon's end of a text follow, served over socketpairs by the test: each
// open hands the follow one end and a script plays the other.
class FakeDaemonFollow {
 public:
  using Script = std::function<void(base::Conn& daemon_end, const protocol::SessionFollowRequest& req)>;
  explicit FakeDaemonFollow(std::vector<Script> scripts) : scripts_(std::move(scripts)) {}
  ~FakeDaemonFollow() {
    for (std::thread& t : threads_) t.join();
  }
  OpenControlFn Opener() {
    return [this]() -> base::Result<std::shared_ptr<base::Conn>> {
      const std::size_t n = opens_++;
      if (n >= scripts_.size()) return base::Error::New("dial unix /run/x.sock: connect: connection refused");
      auto pair = base::SocketPair();
      if (!pair.ok()) return pair.error();
      threads_.emplace_back([daemon = pair->second, script = scripts_[n], this] {
        base::Result<protocol::ControlFrame> f = protocol::ReadControl(*daemon);
        protocol::SessionFollowRequest req;
        if (f.ok() && !f->Decode(req)) {
          requests_.push_back(req);
          script(*daemon, req);
        }
        (void)daemon->Close();
      });
      return pair->first;
    };
  }
  std::vector<protocol::SessionFollowRequest> requests_;
  std::atomic<std::size_t> opens_{0};

 private:
  std::vector<Script> scripts_;
  std::vector<std::thread> threads_;
};

void Send(base::Conn& c, protocol::SessionFollowChunk chunk) {
  ASSERT_FALSE(protocol::WriteControl(c, protocol::kVerbSessionFollow, 1, chunk));
}

TEST(FollowText, ResumesFromTheOffsetAndNeverRepeats) {
  FakeDaemonFollow daemon({
      [](base::Conn& c, const protocol::SessionFollowRequest&) {
        Send(c, {.offset = 4, .text = "one\n"});
        Send(c, {.offset = 9, .text = "two\nt"});
        // Then the link drops part-way through the follow.
      },
      [](base::Conn& c, const protocol::SessionFollowRequest&) {
        Send(c, {.offset = 14, .text = "hree\n", .gap = true});
        Send(c, {.offset = 14, .end = true});
      },
  });
  base::StringWriter out;
  base::StringWriter err;
  auto backlog = std::make_shared<Backlog>(1 << 20);
  FollowOpts o;
  o.out = &out;
  o.err_out = &err;
  o.base = 1 * kMillisecond;
  o.backlog = backlog;
  base::Result<bool> closed = FollowText("w1", 2, daemon.Opener(), o);
  ASSERT_TRUE(closed.ok()) << closed.error().Text();
  EXPECT_TRUE(*closed);
  EXPECT_EQ(out.data(), "one\ntwo\nthree\n");
  EXPECT_EQ(err.data(),
            "reconnecting: EOF\n"
            "vantel: output between the last line and this one was lost (gateway ring evicted it)\n");
  ASSERT_EQ(daemon.requests_.size(), 2u);
  EXPECT_EQ(daemon.requests_[0].tail, 2);
  EXPECT_TRUE(daemon.requests_[0].follow);
  EXPECT_EQ(daemon.requests_[0].from_offset, 0);
  EXPECT_EQ(daemon.requests_[1].from_offset, 9);
  // The backlog holds what was printed, and is not connected once over.
  EXPECT_TRUE(base::Is(backlog->Read(1).error(), kErrBacklog));
  EXPECT_EQ(backlog->Read(0)->offset, 14);
}

TEST(FollowText, ARefusedFollowIsFinal) {
  FakeDaemonFollow daemon({[](base::Conn& c, const protocol::SessionFollowRequest&) {
    Send(c, {.offset = 0, .end = true, .error = "no such session"});
  }});
  base::StringWriter out;
  base::StringWriter err;
  FollowOpts o;
  o.out = &out;
  o.err_out = &err;
  base::Result<bool> r = FollowText("w1", 2, daemon.Opener(), o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "attach_handle: session.follow refused: no such session");
  EXPECT_EQ(err.data(), "");
  EXPECT_EQ(daemon.opens_.load(), 1u);
}

TEST(FollowText, TheStopEndsItWhileReconnecting) {
  FakeDaemonFollow daemon({});
  base::StringWriter out;
  base::StringWriter err;
  FollowOpts o;
  o.out = &out;
  o.err_out = &err;
  o.base = 10 * base::kSecond;
  o.classify = [](const base::Error& e) { return "vantel: classified: " + e.Text(); };
  std::thread stopper([&] {
    while (daemon.opens_.load() == 0) std::this_thread::yield();
    o.stop.Close();
  });
  base::Result<bool> r = FollowText("w1", 2, daemon.Opener(), o);
  stopper.join();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_EQ(err.data(), "reconnecting: classified: dial unix /run/x.sock: connect: connection refused\n");
}

TEST(FollowRawLoop, CopiesOutputFromTheOffsetAndReleasesOnClose) {
  std::vector<std::string> lines;
  std::vector<std::thread> threads;
  int attempt = 0;
  DialRawFn dial = [&]() -> base::Result<RawStream> {
    auto pair = base::SocketPair();
    const int n = attempt++;
    threads.emplace_back([daemon = pair->second, n, &lines] {
      // The init line is one base frame: a 4-byte length, then the JSON.
      char head[4];
      std::string line;
      if (!base::ReadFull(*daemon, head, 4)) {
        const std::size_t n = (std::size_t(std::uint8_t(head[2])) << 8) | std::uint8_t(head[3]);
        line.resize(n);
        if (base::ReadFull(*daemon, line.data(), n)) line.clear();
      }
      lines.push_back(line);
      if (n == 0) {
        std::string replay("\0\0\0\0\0\0\0\x05", 8);
        (void)protocol::WritePTYFrame(*daemon, protocol::pty::kReplayOutput, replay + "ab");
        (void)protocol::WritePTYFrame(*daemon, protocol::pty::kLiveOutput, "cd");
      } else {
        (void)protocol::WritePTYFrame(*daemon, protocol::pty::kReplayOutput, std::string("\0\0\0\0\0\0\0\x09", 8) + "e");
        (void)protocol::WritePTYFrame(*daemon, protocol::pty::kClosed, "{\"reason\":\"shell exited\"}");
        base::Result<protocol::PTYFrame> release = protocol::ReadPTYFrame(*daemon);
        if (release.ok()) lines.push_back("release " + std::to_string(release->type) + " " + std::to_string(int(release->payload[0])));
      }
      (void)daemon->Close();
    });
    return RawStream{.conn = pair->first, .version = "v0.5.0"};
  };
  base::StringWriter out;
  base::StringWriter err;
  FollowOpts o;
  o.out = &out;
  o.err_out = &err;
  o.base = 1 * kMillisecond;
  base::Result<bool> r = FollowRawLoop(dial, "w1", o);
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(*r);
  EXPECT_EQ(out.data(), "abcde");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"kind":"pty","sid":"w1","cols":120,"rows":40})");
  EXPECT_EQ(lines[1], R"({"kind":"pty","sid":"w1","cols":120,"rows":40,"from_offset":9})");
  EXPECT_EQ(lines[2], "release 7 0");
  EXPECT_EQ(err.data(), "reconnecting: EOF\n");
}

}  // namespace
}  // namespace vantel::attach_handle
