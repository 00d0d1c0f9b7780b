// A terminal stream to the daemon stand-in over its local socket: input,
// resize and reattach through a real pseudo-terminal, and a stream that goes
// silent, closed by the ping watchdog, logged and read back as an episode.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/conn.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/routes/conn_episode/conn_episode.h"
#include "cli/internal/routes/liveness/ping_watchdog.h"
#include "core/conn_log/conn_log.h"
#include "core/protocol/init_line.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"

namespace vantel::liveness {
namespace liveness_pty_e2e_test {
namespace {

using protocol::PTYFrame;
namespace pty = protocol::pty;

std::unique_ptr<standin::DaemonStandin> StartStandin(const std::string& scenario) {
  standin::Options opts;
  opts.scenario_json = scenario;
  auto d = standin::DaemonStandin::Start(opts);
  EXPECT_TRUE(d.ok()) << d.error().Text();
  return d.ok() ? std::move(*d) : nullptr;
}

std::shared_ptr<base::Conn> Attach(standin::DaemonStandin& d, const std::string& sid, std::int64_t from) {
  auto c = d.Dial();
  EXPECT_TRUE(c.ok());
  if (!c.ok()) return nullptr;
  protocol::InitLine line;
  line.kind = "pty";
  line.sid = sid;
  line.cols = 80;
  line.rows = 24;
  line.from_offset = from;
  EXPECT_TRUE(protocol::EncodeInitLine(**c, line).ok());
  (*c)->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  return *c;
}

// Reads an attached stream, keeping the consumed output offset.
struct Reader {
  std::shared_ptr<base::Conn> conn;
  std::int64_t offset = 0;
  bool replay_seen = false;
  std::string output;      // all output read
  std::size_t mark = 0;    // just past the last match

  // Reads output until `want` shows up after the last match; false on any
  // other end.
  bool Until(std::string_view want) {
    std::size_t at;
    while ((at = output.find(want, mark)) == std::string::npos) {
      auto f = protocol::ReadPTYFrame(*conn);
      if (!f.ok()) return false;
      if (f->type == pty::kReplayOutput && !replay_seen) {
        replay_seen = true;
        protocol::Replay r = protocol::SplitReplay(f->payload, true);
        offset = r.offset.value_or(0) + static_cast<std::int64_t>(r.output.size());
        output.append(r.output);
      } else if (f->type == pty::kLiveOutput) {
        offset += static_cast<std::int64_t>(f->payload.size());
        output.append(f->payload);
      }
    }
    mark = at + want.size();
    return true;
  }

  void Type(std::string_view keys) {
    for (char k : keys) ASSERT_TRUE(protocol::WritePTYFrame(*conn, pty::kInput, std::string_view(&k, 1)).ok());
  }
};

TEST(PTYStreamE2E, InputResizeAndReattach) {
  auto d = StartStandin(R"({"pty":{}})");
  ASSERT_TRUE(d);
  Reader a{Attach(*d, "e2e", 0)};
  ASSERT_TRUE(a.conn);
  ASSERT_TRUE(a.Until("$ ")) << a.output;  // the shell is ready
  a.Type("echo hi\r");
  ASSERT_TRUE(a.Until("\r\nhi\r\n")) << a.output;
  // Typed before the next prompt, the line is echoed by the terminal's own
  // line discipline and the prompt comes after it, before its output.
  ASSERT_TRUE(a.Until("$ ")) << a.output;

  ASSERT_TRUE(protocol::WriteResize(*a.conn, 120, 40).ok());
  a.Type("stty size\r");
  ASSERT_TRUE(a.Until("\r\n40 120\r\n")) << a.output;
  ASSERT_TRUE(a.Until("$ ")) << a.output;  // the prompt after it
  const std::int64_t consumed = a.offset;
  a.conn->Close();

  // Output the first client never saw.
  Reader other{Attach(*d, "e2e", consumed)};
  other.Type("echo mis''sed\r");
  ASSERT_TRUE(other.Until("missed\r\n")) << other.output;
  other.conn->Close();

  auto b = Attach(*d, "e2e", consumed);
  auto info = protocol::ReadPTYFrame(*b);
  ASSERT_TRUE(info.ok());
  ASSERT_EQ(info->type, pty::kReattachInfo);
  auto ri = protocol::DecodeReattachInfo(info->payload);
  ASSERT_TRUE(ri.ok()) << ri.error().Text();
  EXPECT_EQ(ri->mode, "join");
  EXPECT_EQ(ri->offset, consumed);
  auto replay = protocol::ReadPTYFrame(*b);
  ASSERT_TRUE(replay.ok());
  ASSERT_EQ(replay->type, pty::kReplayOutput);
  protocol::Replay r = protocol::SplitReplay(replay->payload, true);
  EXPECT_EQ(r.offset.value_or(-1), consumed);
  const std::string missed(r.output);
  EXPECT_NE(missed.find("missed\r\n"), std::string::npos) << missed;
  EXPECT_EQ(missed.find("hi\r\n"), std::string::npos) << missed;
  EXPECT_EQ(missed.find("40 120"), std::string::npos) << missed;
  b->Close();
}

TEST(PTYStreamE2E, SilentStreamIsClosedByThePingWatchdogAndLogged) {
  auto d = StartStandin(R"({"pty":{"silent_after":3,"history":["ls"],"role":1}})");
  ASSERT_TRUE(d);
  testing::TempDir tmp;
  auto file = conn_log::OpenDir(tmp.Join("logs"), conn_log::kPrefix, conn_log::kMaxFileBytes);
  ASSERT_TRUE(file.ok()) << file.error().Text();
  std::shared_ptr<conn_log::DatedFile> dest(std::move(*file));
  conn_log::Writer log(dest);

  auto conn = Attach(*d, "quiet", 0);
  ASSERT_TRUE(conn);
  conn->SetReadDeadline({});
  // The death action records the cause the watchdog gives, as the attached
  // session does.
  std::string drop_cause;  // read once Run ended
  std::atomic<int> deaths{0};
  PingWatchdog dog(PingOn(conn), [&](std::string_view cause) {
    drop_cause = cause;
    deaths.fetch_add(1);
    conn->Close();
  });

  // The stream's reader: every frame is a sign of life; its end is the
  // stream's stop signal.
  base::Chan<int> frames(16);
  Stop reader_done(0);
  std::thread reader([&] {
    for (;;) {
      auto f = protocol::ReadPTYFrame(*conn);
      if (!f.ok()) break;
      dog.Touch();
      frames.Send(f->type);
    }
    reader_done.Close();
  });
  for (int want : {pty::kReplayOutput, pty::kCmdHistory, pty::kPaneRole}) {
    auto t = frames.RecvFor(std::chrono::seconds(30));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t, want);
  }
  log.Write(conn_log::Entry{.comp = "vantel", .sid = "quiet", .event = "attach", .daemon_ver = "dev",
                            .watchdog = "armed", .ok = true});

  // Ticks of a short test period, delivered by hand so the count is exact.
  base::Chan<base::Time> ticks(0);
  Stop session_end(0);
  std::thread runner([&] { dog.Run(ticks, reader_done, session_end); });
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(ticks.SendFor(base::Time::Now(), std::chrono::seconds(30)), base::ChanStatus::kOk);
    if (i < 4) {
      EXPECT_FALSE(conn->closed()) << "closed on tick " << i;
    }
  }
  runner.join();
  reader.join();
  EXPECT_TRUE(conn->closed());
  EXPECT_EQ(deaths.load(), 1);
  EXPECT_EQ(drop_cause, "ping_miss");
  EXPECT_EQ(frames.Len(), 0u);  // nothing after the third frame
  log.Write(conn_log::Entry{.comp = "vantel", .sid = "quiet", .event = "drop", .cause = drop_cause,
                            .idle_ms = 60000, .ok = true});

  // The stand-in saw four keepalives, numbered from 0.
  ASSERT_TRUE(d->Stop().ok());
  auto flog = d->FrameLog();
  ASSERT_TRUE(flog.ok());
  int pings = 0;
  for (const auto& l : *flog) {
    if (l.dir == "in" && l.kind == "frame" && !l.payload().empty() && l.payload()[0] == pty::kKeepalive) {
      EXPECT_EQ(static_cast<unsigned char>(l.payload().back()), pings);
      ++pings;
    }
  }
  EXPECT_EQ(pings, 4);

  // The day's log holds the drop; grouping it gives one episode.
  auto text = base::ReadFile(dest->path());
  ASSERT_TRUE(text.ok());
  std::vector<conn_episode::Event> events;
  for (const std::string& line : base::strings::Split(*text, "\n")) {
    if (line.empty()) continue;
    auto e = conn_episode::DecodeLine(line);
    ASSERT_TRUE(e.ok()) << e.error().Text();
    events.push_back(*e);
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, "drop");
  EXPECT_EQ(events[1].cause, "ping_miss");
  auto episodes = conn_episode::Group(events);
  ASSERT_EQ(episodes.size(), 1u);
  EXPECT_EQ(episodes[0].SIDs(), std::vector<std::string>{"quiet"});
  EXPECT_EQ(conn_episode::Verdict(episodes[0]), "the carrier log had nothing to say");
}

}  // namespace
}  // namespace liveness_pty_e2e_test
}  // namespace vantel::liveness
