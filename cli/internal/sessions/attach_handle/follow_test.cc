#include "cli/internal/sessions/attach_handle/follow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/io.h"
#include "base/unix_socket.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "core/protocol/control.h"
#include "core/protocol/init_line.h"
#include "core/protocol/pty_frame.h"
#include "base/format.h"

namespace vantel::attach_handle {
namespace follow_test {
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

// What a writer was given, for a test thread to read while the follow writes.
class SharedWriter : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    std::lock_guard lk(mu_);
    data_.append(data);
    return {};
  }
  std::string data() const {
    std::lock_guard lk(mu_);
    return data_;
  }

 private:
  mutable std::mutex mu_;
  std::string data_;
};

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
  SharedWriter err;
  FollowOpts o;
  o.out = &out;
  o.err_out = &err;
  o.base = 10 * base::kSecond;
  o.classify = [](const base::Error& e) { return "vantel: classified: " + e.Text(); };
  // Stopped once the failed open is reported, in the wait before the next.
  std::thread stopper([&] {
    while (err.data().empty()) std::this_thread::yield();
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

// Where a reconnect resumes after each chunk: a chunk of 1 MiB less 3
// bytes or more without the end may be a piece of more at its offset, so
// only the offset before it counts as printed.
TEST(ApplyChunk, ResumesOnlyFromWhatIsSurelyPrinted) {
  const std::string big(kWholeChunkBelow, 'x');
  const std::string under(kWholeChunkBelow - 1, 'x');
  struct Step {
    protocol::SessionFollowChunk chunk;
    std::int64_t resume;  // after it
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"small chunks move it", {{{.offset = 5, .text = "ab\n"}, 5}, {{.offset = 9, .text = "cd\n"}, 9}}},
      {"a first big chunk leaves it", {{{.offset = 2000000, .text = big}, 100}}},
      {"a big chunk after another offset goes back to it",
       {{{.offset = 120, .text = "small\n"}, 120}, {{.offset = 2000000, .text = big}, 120},
        {{.offset = 3000000, .text = big}, 2000000}}},
      {"a big chunk at the previous offset leaves it",
       {{{.offset = 130, .text = "s\n"}, 130}, {{.offset = 130, .text = big}, 130}}},
      {"a big chunk with the end moves it", {{{.offset = 2000000, .text = big, .end = true}, 2000000}}},
      {"one byte under the bound moves it", {{{.offset = 1500000, .text = under}, 1500000}}},
  };
  for (const Case& c : cases) {
    base::StringWriter out;
    base::FakeClock clock;
    LineEmitter emitter(out, 300 * kMillisecond, clock);
    auto backlog = std::make_shared<Backlog>(1 << 20);
    FollowOpts o;
    o.out = &out;
    o.backlog = backlog;
    ChunkCommit commit{.resume = 100};
    for (const Step& s : c.steps) {
      ASSERT_FALSE(ApplyChunk(s.chunk, commit, emitter, o)) << c.name;
      EXPECT_EQ(commit.resume, s.resume) << c.name;
    }
    // The backlog reports the offset the newest chunk came with.
    EXPECT_EQ(backlog->Read(0)->offset, c.steps.back().chunk.offset) << c.name;
  }
  // A refusal is final and its text is not printed; the gap notice comes first.
  base::StringWriter out;
  base::StringWriter err;
  base::FakeClock clock;
  LineEmitter emitter(out, 300 * kMillisecond, clock);
  FollowOpts o;
  o.out = &out;
  o.err_out = &err;
  ChunkCommit commit;
  base::Error refused = ApplyChunk({.offset = 3, .text = "t", .gap = true, .error = "gone"}, commit, emitter, o);
  EXPECT_TRUE(base::Is(refused, kErrFollowRefused));
  EXPECT_EQ(refused.Text(), "attach_handle: session.follow refused: gone");
  EXPECT_EQ(out.data(), "");
  EXPECT_EQ(err.data(), "vantel: output between the last line and this one was lost (gateway ring evicted it)\n");
}

// Drops in a row without output wait 0.5, 1, 2, 4 and then 8 s; a drop after
// new output starts again at 0.5 s. The waits are read off a fake clock at
// each open.
TEST(FollowText, DropsWithoutOutputDoubleTheWait) {
  base::FakeClock clock;
  auto drop = [](base::Conn&, const protocol::SessionFollowRequest&) {};
  FakeDaemonFollow daemon({
      drop, drop, drop, drop, drop,
      [](base::Conn& c, const protocol::SessionFollowRequest&) { Send(c, {.offset = 7, .text = "new\n"}); },
      drop,
      [](base::Conn& c, const protocol::SessionFollowRequest&) { Send(c, {.offset = 7, .end = true}); },
  });
  std::mutex mu;
  std::vector<base::SteadyTime> opened;
  OpenControlFn open = [&, inner = daemon.Opener()] {
    {
      std::lock_guard lk(mu);
      opened.push_back(clock.Steady());
    }
    return inner();
  };
  base::StringWriter out;
  base::StringWriter err;
  FollowOpts o;
  o.out = &out;
  o.err_out = &err;
  o.clock = &clock;
  o.period = 1000 * base::kSecond;  // no ticks: only the waits hold timers
  std::atomic<bool> done{false};
  base::Result<bool> r = false;
  std::thread follow([&] {
    r = FollowText("w1", 2, open, o);
    done = true;
  });
  // A wait holds two timers (its own and its tick); a connection one.
  while (!done.load()) {
    if (clock.WaitForTimers(2, 50 * kMillisecond)) clock.Advance(100 * kMillisecond);
  }
  follow.join();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(*r);
  std::vector<std::int64_t> waits;
  for (std::size_t i = 1; i < opened.size(); ++i) {
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(opened[i] - opened[i - 1]).count());
  }
  EXPECT_EQ(waits, (std::vector<std::int64_t>{500, 1000, 2000, 4000, 8000, 500, 1000}));
}

// A daemon's end of a raw follow over a socketpair, one connection at a
// time: the init line, then its part, with what it read noted per
// connection.
struct RawDaemon {
  std::vector<std::thread> threads;
  mutable std::mutex mu;
  std::vector<std::vector<std::string>> notes{2};
  void Note(int conn, std::string n) {
    std::lock_guard lk(mu);
    notes[conn].push_back(std::move(n));
  }
  std::size_t Count(int conn) const {
    std::lock_guard lk(mu);
    return notes[conn].size();
  }
  ~RawDaemon() {
    for (std::thread& t : threads) t.join();
  }
};

std::string ReadInitLine(base::Conn& c) {
  char head[4];
  if (base::ReadFull(c, head, 4)) return "";
  const std::size_t n = (std::size_t(std::uint8_t(head[2])) << 8) | std::uint8_t(head[3]);
  std::string line(n, '\0');
  if (base::ReadFull(c, line.data(), n)) return "";
  return line;
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Against v0.1.24 a silent stream gets pings numbered from 0, one a period,
// and is closed after the fourth; against v0.1.22 there are none, and the
// first replay frame is output whole (no offset before it). The periods
// pass on a fake clock, one at a time.
TEST(FollowRawLoop, PingsASilentStreamUntilFourAreMissedOnlyWhereAnswered) {
  base::FakeClock clock;
  RawDaemon daemon;
  int attempt = 0;
  DialRawFn dial = [&]() -> base::Result<RawStream> {
    auto pair = base::SocketPair();
    const int n = attempt++;
    daemon.threads.emplace_back([conn = pair->second, n, &daemon] {
      daemon.Note(n, ReadInitLine(*conn));
      if (n == 0) {
        (void)protocol::WritePTYFrame(*conn, protocol::pty::kReplayOutput, std::string("\0\0\0\0\0\0\0\x02", 8) + "ab");
        // Then silence: only the keep-alives come in, until the follow hangs up.
        for (;;) {
          base::Result<protocol::PTYFrame> f = protocol::ReadPTYFrame(*conn);
          if (!f.ok()) break;
          std::uint64_t seq = 0;
          for (char b : f->payload) seq = (seq << 8) | std::uint8_t(b);
          daemon.Note(n, "ping " + std::to_string(int(f->type)) + " " + std::to_string(seq));
        }
        daemon.Note(n, "hung up");
      } else {
        // An old daemon: its replay carries no offset.
        (void)protocol::WritePTYFrame(*conn, protocol::pty::kReplayOutput, "whole-first-frame");
        (void)protocol::WritePTYFrame(*conn, protocol::pty::kClosed, "{}");
        base::Result<protocol::PTYFrame> f = protocol::ReadPTYFrame(*conn);
        while (f.ok() && f->type != protocol::pty::kRelease) {
          daemon.Note(n, "unexpected " + std::to_string(int(f->type)));
          f = protocol::ReadPTYFrame(*conn);
        }
        if (f.ok()) daemon.Note(n, "release " + std::to_string(int(std::uint8_t(f->payload[0]))));
      }
      (void)conn->Close();
    });
    return RawStream{.conn = pair->first, .version = n == 0 ? "v0.1.24" : "v0.1.22"};
  };
  SharedWriter out;
  SharedWriter err;
  FollowOpts o;
  o.out = &out;
  o.err_out = &err;
  o.clock = &clock;
  o.base = 1 * base::kSecond;
  o.ping_every = 1 * base::kSecond;
  base::Result<bool> r = false;
  std::thread follow([&] { r = FollowRawLoop(dial, "w1", o); });
  // The replay has been taken in (and counted as life) before the first period.
  ASSERT_TRUE(WaitUntil([&] { return out.data() == "ab"; }));
  for (std::size_t ping = 1; ping <= 4; ++ping) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(1 * base::kSecond);
    ASSERT_TRUE(WaitUntil([&] { return daemon.Count(0) >= 1 + ping; })) << ping;
  }
  // The fourth miss closes the stream; the retry waits its delay.
  ASSERT_TRUE(WaitUntil([&] { return err.data().find('\n') != std::string::npos; }));
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(1 * base::kSecond);
  follow.join();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(*r);
  for (std::thread& t : daemon.threads) t.join();
  daemon.threads.clear();
  EXPECT_EQ(out.data(), "abwhole-first-frame");
  EXPECT_EQ(daemon.notes[0], (std::vector<std::string>{
                                 R"({"kind":"pty","sid":"w1","cols":120,"rows":40})",
                                 "ping 21 0",
                                 "ping 21 1",
                                 "ping 21 2",
                                 "ping 21 3",
                                 "hung up",
                             }));
  EXPECT_EQ(daemon.notes[1], (std::vector<std::string>{
                                 R"({"kind":"pty","sid":"w1","cols":120,"rows":40,"from_offset":4})",
                                 "release 0",
                             }));
  EXPECT_EQ(err.data(), "reconnecting: the terminal stream stopped answering keep-alives\n");
}

}  // namespace
}  // namespace follow_test
}  // namespace vantel::attach_handle
