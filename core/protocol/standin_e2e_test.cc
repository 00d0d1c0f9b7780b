// End to end against the daemon stand-in (a separate Python program with its
// own reading of the wire): what our writers send, it reads as sent, and what
// it answers, our readers take as the scenario gave it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/conn.h"
#include "base/json.h"
#include "core/protocol/control.h"
#include "core/protocol/frame.h"
#include "core/protocol/init_line.h"
#include "standin/harness.h"

namespace vantel::protocol {
namespace standin_e2e_test {
namespace {

using standin::DaemonStandin;
using standin::FrameLogLine;

constexpr char kSessions[] =
    R"({"sessions":[{"sid":"s1","name":"main","shell":"/bin/sh","cols":80,"rows":24,)"
    R"("created_at":1,"last_interact_at":2,"state":"running","restart_count":0,"alive":true}]})";

std::unique_ptr<DaemonStandin> StartOrDie(const std::string& scenario) {
  auto s = DaemonStandin::Start({.scenario_json = scenario});
  EXPECT_TRUE(s.ok()) << s.error().Text();
  return s.ok() ? std::move(*s) : nullptr;
}

std::vector<FrameLogLine> LinesOf(const DaemonStandin& s, std::int64_t conn) {
  auto log = s.FrameLog();
  EXPECT_TRUE(log.ok()) << log.error().Text();
  std::vector<FrameLogLine> out;
  if (!log.ok()) return out;
  for (FrameLogLine& line : *log) {
    if (line.conn == conn && line.kind != "note") out.push_back(std::move(line));
  }
  return out;
}

std::shared_ptr<base::Conn> ControlStream(const DaemonStandin& s) {
  auto conn = s.Dial();
  EXPECT_TRUE(conn.ok()) << conn.error().Text();
  if (!conn.ok()) return nullptr;
  base::Error err = EncodeInitLine(**conn, InitLine{.kind = "control"});
  EXPECT_FALSE(err) << err.Text();
  return *conn;
}

TEST(StandinE2E, ControlRequestIsAnsweredAndLoggedAsSent) {
  auto s = StartOrDie(std::string(R"({"control":{"session.list":{"reply":)") + kSessions + "}}}");
  ASSERT_TRUE(s);
  auto conn = ControlStream(*s);
  ASSERT_TRUE(conn);
  ASSERT_FALSE(WriteControl(*conn, "session.list", 1));

  auto reply = ReadControl(*conn);
  ASSERT_TRUE(reply.ok()) << reply.error().Text();
  EXPECT_EQ(reply->verb, "session.list");
  EXPECT_EQ(reply->id, 1u);
  EXPECT_EQ(reply->payload, kSessions);
  EXPECT_EQ(ReplyError(reply->payload), "");

  // The stand-in logs each frame before answering it, so the log is complete.
  const std::vector<FrameLogLine> lines = LinesOf(*s, 1);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].dir, "in");
  EXPECT_EQ(lines[0].kind, "init");
  EXPECT_EQ(lines[0].payload(), R"({"kind":"control"})");
  EXPECT_EQ(lines[0].error, "");
  EXPECT_EQ(lines[1].dir, "in");
  EXPECT_EQ(lines[1].kind, "control");
  EXPECT_EQ(lines[1].payload(), R"({"verb":"session.list","id":1})");
  EXPECT_EQ(lines[1].verb, "session.list");
  EXPECT_EQ(lines[1].id, 1u);
  EXPECT_EQ(lines[1].error, "");
  EXPECT_EQ(lines[2].dir, "out");
  EXPECT_EQ(lines[2].payload(),
            std::string(R"({"verb":"session.list","id":1,"payload":)") + kSessions + "}");

  (void)conn->Close();
  base::Error stopped = s->Stop();
  EXPECT_FALSE(stopped) << stopped.Text();
}

TEST(StandinE2E, UnknownVerbIsRefusedAsUnknown) {
  auto s = StartOrDie("{}");
  ASSERT_TRUE(s);
  auto conn = ControlStream(*s);
  ASSERT_TRUE(conn);
  ASSERT_FALSE(WriteControl(*conn, "session.signal", 1,
                            base::json::Raw(R"({"sid":"s1","kind":"done"})")));
  auto reply = ReadControl(*conn);
  ASSERT_TRUE(reply.ok()) << reply.error().Text();
  EXPECT_EQ(reply->verb, "session.signal");
  EXPECT_EQ(reply->id, 1u);
  const std::string refusal = ReplyError(reply->payload);
  EXPECT_EQ(refusal.rfind("unknown verb", 0), 0u) << refusal;
  EXPECT_TRUE(IsUnknownVerb(refusal));

  const std::vector<FrameLogLine> lines = LinesOf(*s, 1);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].payload(),
            R"({"verb":"session.signal","id":1,"payload":{"sid":"s1","kind":"done"}})");
}

// Our validator and the stand-in's were written apart; they must agree on
// every line, valid or not, and on the wording of every refusal.
TEST(StandinE2E, BothSidesJudgeInitLinesAlike) {
  const std::vector<InitLine> lines = {
      {.kind = "control"},
      {.kind = "pty", .sid = "s1", .cols = 80, .rows = 24, .from_offset = 7,
       .reattach_screens = 5, .client_id = "abcdefgh", .auto_write = true, .away = true,
       .hop_view = "main-1"},
      {.kind = "harness", .cols = 80, .rows = 24, .harness = "2026-01-02-site/agent-1", .view = true},
      {.kind = "ext", .ext = "files", .op = "call", .action = "ls", .args = std::vector<std::string>{"a"}},
      {.kind = "pty"},
      {.kind = "pty", .view = true},
      {.kind = "pty", .sid = "s", .reattach_screens = 3},
      {.kind = "pty", .sid = "s", .client_id = "abcdefg"},
      {.kind = "pty", .sid = "s", .hop_view = "Main"},
      {.kind = "control", .cols = 80},
      {.kind = "upload", .ext = "x"},
      {.kind = "harness", .harness = "2026-01-02-site/..a"},
      {.kind = "harness", .sid = "s", .harness = "2026-01-02-site/a"},
      {.kind = "ext", .ext = "files", .op = "stream", .args = std::vector<std::string>{}},
      {.kind = "ext", .ext = "files", .op = "call", .action = "ls",
       .args = std::vector<std::string>{"ok", std::string("a\0b", 3)}},
      {.kind = "ext", .ext = "files", .op = "call", .action = "ls",
       .args = std::vector<std::string>(33, "a")},
      {.kind = "nope"},
  };
  auto s = StartOrDie("{}");
  ASSERT_TRUE(s);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    const base::Error ours = validateInitLine(lines[i]);
    // Encoded without our check, so that the stand-in judges every line.
    auto json = base::json::Marshal(lines[i]);
    ASSERT_TRUE(json.ok()) << json.error().Text();
    auto conn = s->Dial();
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    ASSERT_FALSE(WriteFrame(**conn, *json));
    // A refused line ends the stream at once. A stream the stand-in serves
    // goes on until we end it from our side; whatever it sent is drained.
    if (!ours) {
      ASSERT_FALSE((*conn)->CloseWrite());
    }
    auto rest = base::ReadAll(**conn);
    ASSERT_TRUE(rest.ok()) << rest.error().Text();
    if (ours) {
      EXPECT_EQ(*rest, "");
    }

    std::vector<FrameLogLine> got = LinesOf(*s, static_cast<std::int64_t>(i) + 1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].kind, "init");
    EXPECT_EQ(got[0].payload(), *json);
    EXPECT_EQ(got[0].error, ours ? ours.Text() : "") << *json;
  }
}

}  // namespace
}  // namespace standin_e2e_test
}  // namespace vantel::protocol
