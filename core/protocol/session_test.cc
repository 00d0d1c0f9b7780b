#include "core/protocol/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "core/protocol/control.h"
#include "core/protocol/session_output.h"

namespace vantel::protocol {
namespace session_test {
namespace {

template <class T>
std::string Enc(const T& v) {
  auto r = base::json::Marshal(v);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : "";
}

TEST(SessionRecords, GoldenRequests) {
  SessionNewRequest absent{.cols = 80, .rows = 24, .term = "xterm-256color", .vudo = true};
  EXPECT_EQ(Enc(absent), R"({"cols":80,"rows":24,"term":"xterm-256color","vudo":true})");
  SessionNewRequest empty_shell{.shell = "", .cwd = "/tmp", .cols = 1, .rows = 2};
  EXPECT_EQ(Enc(empty_shell), R"({"shell":"","cwd":"/tmp","cols":1,"rows":2})");

  EXPECT_EQ(Enc(SessionAnswerRequest{.sid = "s1", .fp = "f"}), R"({"sid":"s1","fp":"f"})");
  EXPECT_EQ(Enc(SessionAnswerRequest{.sid = "s1", .fp = "f", .req_id = 7}), R"({"sid":"s1","fp":"f","req_id":7})");
  EXPECT_EQ(Enc(SessionRenameRequest{.sid = "a", .name = "b"}), R"({"sid":"a","name":"b"})");
  // An empty name returns the session to automatic naming: still written.
  EXPECT_EQ(Enc(SessionRenameRequest{.sid = "a"}), R"({"sid":"a","name":""})");
  EXPECT_EQ(Enc(SidRequest{}), R"({"sid":""})");
  EXPECT_EQ(Enc(SessionInputRequest{.sid = "a", .bytes = base::json::Bytes(std::string("hi"))}),
            R"({"sid":"a","bytes":"aGk="})");
  EXPECT_EQ(Enc(SessionSignalRequest{.sid = "a", .kind = "idle"}), R"({"sid":"a","kind":"idle"})");
  EXPECT_EQ(Enc(SessionFollowRequest{.sid = "a"}), R"({"sid":"a","tail":0,"follow":false})");
  EXPECT_EQ(Enc(SessionFollowRequest{.sid = "a", .tail = -1, .follow = true, .from_offset = 9}),
            R"({"sid":"a","tail":-1,"follow":true,"from_offset":9})");
  EXPECT_EQ(Enc(SessionHistoryRequest{.sid = "a", .from_line = 0}), R"({"sid":"a","from_line":0})");
  EXPECT_EQ(Enc(SessionHistoryRequest{.sid = "a", .from_line = 5, .max_lines = 0}),
            R"({"sid":"a","from_line":5,"max_lines":0})");
  EXPECT_EQ(Enc(SessionSyncRequest{}), "{}");
}

TEST(SessionInfo, MinimalDecodesEmpty) {
  const std::string wire =
      R"({"sid":"s","name":"n","shell":"bash","cols":80,"rows":24,"created_at":1,"last_interact_at":2,)"
      R"("state":"running","restart_count":0,"alive":true})";
  SessionInfo info;
  ASSERT_TRUE(base::json::Unmarshal(wire, info).ok());
  EXPECT_EQ(info.sid, "s");
  EXPECT_FALSE(info.writer.has_value());
  EXPECT_TRUE(info.connections.empty());
  EXPECT_FALSE(info.attention.has_value());
  EXPECT_FALSE(info.take.has_value());
  EXPECT_EQ(Enc(info), wire);  // round trip, byte for byte
}

TEST(SessionInfo, FullRoundTripKeepsNestedBytes) {
  const std::string wire =
      R"({"sid":"s","name":"n","name_source":"auto","shell":"zsh","shell_info":{"name":"zsh","v":1},)"
      R"("cols":1,"rows":2,"created_at":3,"last_interact_at":4,"state":"live","restart_count":1,)"
      R"("disk_bytes":5,"output_bytes":-1,"alive":false,"holder_pid":9,"connected":true,)"
      R"("writer":{"device":"d","relay":{"id":"r"},"origin":{"sid":"o"},"mode":"auto write"},)"
      R"("attention":{"kind":"question","text":"t","since":5,"progress":0},"connections":[{"device":"d","role":"writer","bound":true}],)"
      R"("take":{"fp":"x","since":7},"created_by":{"user":"u"},"notifications":{"queued":0,)"
      R"("last":{"id":"01","code":"done","from":"u@b/00000000","at":"x","v":1}},)"
      R"("activity":[{"state":"done","since":1,"session":{}},)"
      R"({"path":"a.b","state":"blocked","kind":"auth","progress":50,"since":2,"session":{"sid":"c"}}],)"
      R"("deliver":"on"})";
  SessionInfo info;
  ASSERT_TRUE(base::json::Unmarshal(wire, info).ok());
  ASSERT_TRUE(info.writer.has_value());
  EXPECT_EQ(info.writer->mode, "auto write");
  ASSERT_EQ(info.connections.size(), 1u);
  EXPECT_EQ(info.connections[0].role, "writer");
  ASSERT_EQ(info.activity.size(), 2u);
  EXPECT_EQ(info.activity[1].session.sid, "c");
  EXPECT_EQ(info.activity[1].progress, 50);
  ASSERT_TRUE(info.attention.has_value());
  EXPECT_EQ(info.attention->progress, 0);  // present though zero
  ASSERT_TRUE(info.notifications.has_value() && info.notifications->last.has_value());
  EXPECT_EQ(info.notifications->last->v, 1);
  EXPECT_EQ(Enc(info), wire);
}

TEST(SessionEvent, GoldenAndAnswer) {
  const std::string wire =
      R"({"sid":"s","event":"take_request","from_device":"phone","fp":"abc","req_id":42,"deadline":99,)"
      R"("chat":{"seq":1,"at":2,"device":"d","text":"t"}})";
  SessionEvent ev;
  ASSERT_TRUE(base::json::Unmarshal(wire, ev).ok());
  EXPECT_EQ(Enc(ev), wire);
  EXPECT_EQ(Enc(AnswerFor(ev)), R"({"sid":"s","fp":"abc","req_id":42})");
}

TEST(SessionNewReply, Table) {
  const base::Error kind = base::Error::New("internal error");
  struct Case {
    std::string payload;
    std::string sid;
    std::string err;
    bool refused;
  };
  const Case cases[] = {
      {R"({"sid":"abc"})", "abc", "", false},
      {R"({"sid":"","error":"full"})", "", "full", true},
      {R"({"error":"busy"})", "", "busy", true},
      {"{}", "", "internal error: ravudidb answered session.new without a sid (daemon refusal or version skew?)",
       false},
      {R"({"sid":5})", "", "json: cannot unmarshal number into Go struct field SessionNewResponse.sid of type string",
       false},
  };
  EXPECT_EQ(SignalPredatesText("vantelb", "ravudidb"), "vantelb: the gateway's ravudidb predates session.signal; update it");
  for (const Case& c : cases) {
    auto r = ReadSessionNewReply(c.payload, kind, "ravudidb");
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << c.payload;
      EXPECT_EQ(*r, c.sid);
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.payload;
    EXPECT_EQ(r.error().Text(), c.err) << c.payload;
    EXPECT_EQ(base::Is(r.error(), kErrSessionNewRefused), c.refused) << c.payload;
    if (c.payload == "{}") {
      EXPECT_TRUE(base::Is(r.error(), kind));
    }
  }
}

TEST(WatchAck, Table) {
  EXPECT_TRUE(CheckWatchAck("session.watch", R"({"ok":true})").ok());
  EXPECT_TRUE(base::Is(CheckWatchAck("session.watch", R"({"ok":false})"), kErrWatchNotAcknowledged));
  EXPECT_TRUE(base::Is(CheckWatchAck("session.event", R"({"ok":true})"), kErrWatchNotAcknowledged));
  EXPECT_EQ(CheckWatchAck("x", "").Text(), "session.watch not acknowledged");
}

TEST(SafeSid, Table) {
  for (std::string ok : {std::string("abc"), std::string("s-1_2.x"), std::string(128, 'a')}) EXPECT_TRUE(IsSafeSid(ok)) << ok;
  for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                          std::string("..x"), std::string("a\0b", 3), std::string("a\nb"), std::string(129, 'a')}) {
    EXPECT_FALSE(IsSafeSid(bad)) << bad;
  }
}

TEST(SessionOutput, Rules) {
  EXPECT_TRUE(Validate(SessionScreenRequest{.sid = "s"}).ok());
  EXPECT_TRUE(Validate(SessionScreenRequest{.sid = "s", .format = "text"}).ok());
  EXPECT_EQ(Validate(SessionScreenRequest{.sid = "s", .format = "ANSI"}).Text(),
            R"(proto: session.screen: format must be "ansi" or "text", got "ANSI")");
  EXPECT_TRUE(Validate(SessionChatSendRequest{.sid = "s", .text = std::string(8192, 'x')}).ok());
  EXPECT_EQ(Validate(SessionChatSendRequest{.sid = "s", .text = std::string(8193, 'x')}).Text(),
            "proto: session.chat.send: text exceeds 8192 bytes (8193)");
  EXPECT_EQ(Validate(SessionChatSendRequest{.sid = "s"}).Text(), "proto: session.chat.send: text is empty");

  SessionSyncChunk chunk;
  ASSERT_TRUE(base::json::Unmarshal(R"({"error":"x"})", chunk).ok());
  EXPECT_EQ(EffectiveKind(chunk), "error");
  ASSERT_TRUE(base::json::Unmarshal(R"({"kind":"seed","cols":0,"rows":5})", chunk).ok());
  EXPECT_FALSE(UsableSeed(chunk));

  EXPECT_EQ(*MarshalJSON(SessionChatHistoryResponse{}), R"({"messages":[]})");
  EXPECT_EQ(*MarshalJSON(SessionTakesResponse{}), R"({"entries":[]})");
  SessionTakesResponse takes{.entries = {SessionTakeLogEntry{.at = 1, .how = "take", .by = {.device = "d"}}}};
  EXPECT_EQ(*MarshalJSON(takes), R"({"entries":[{"at":1,"how":"take","by":{"device":"d"}}]})");

  SessionHistoryResponse page;
  ASSERT_TRUE(base::json::Unmarshal(R"({"lines":["YQ==","Yg=="],"total_lines":9,"first_line":3})", page).ok());
  ASSERT_EQ(page.lines.size(), 2u);
  EXPECT_EQ(std::string(page.lines[1]), "b");
  SessionSearchMatch m;
  ASSERT_TRUE(base::json::Unmarshal(R"({"line":4,"text":"aGk=","spans":[[0,2]]})", m).ok());
  EXPECT_EQ(Enc(m), R"({"line":4,"text":"aGk=","spans":[[0,2]]})");
}

TEST(SessionReplies, DeliverTakesAndChatHistory) {
  struct DeliverCase {
    const char* payload;
    const char* error;  // "" when the reply is an answer
  };
  for (const DeliverCase& c : std::vector<DeliverCase>{
           {R"({"sid":"s","deliver":"on","wake":"pty"})", ""},
           {R"({"sid":"s","deliver":"on","error":"no"})", "no"},
           {R"({"error":"not yours"})", "not yours"},
           {R"({"sid":"s"})", "session.deliver: empty answer"},
       }) {
    SCOPED_TRACE(c.payload);
    SessionDeliverResponse reply;
    ASSERT_TRUE(base::json::Unmarshal(c.payload, reply).ok());
    base::Error err = CheckDeliverReply(reply);
    EXPECT_EQ(err.ok() ? std::string() : err.Text(), c.error);
    if (std::string_view(c.payload) == R"({"sid":"s"})") {
      EXPECT_TRUE(base::Is(err, kErrDeliverEmptyAnswer));
    }
  }
  EXPECT_EQ(Enc(SessionDeliverResponse{.sid = "s", .deliver = "off"}), R"({"sid":"s","deliver":"off"})");

  struct TakesCase {
    const char* payload;
    bool ok;
    const char* error;
  };
  for (const TakesCase& c : std::vector<TakesCase>{
           {R"({"entries":[{"at":1,"how":"take","by":{"device":"d"}}]})", true, ""},
           {R"({"entries":[],"ok":true})", true, ""},
           {R"({"ok":false})", false, ""},
           {R"({"ok":true,"error":"busy"})", false, "busy"},
       }) {
    SCOPED_TRACE(c.payload);
    SessionTakesResponse reply;
    ASSERT_TRUE(base::json::Unmarshal(c.payload, reply).ok());
    EXPECT_EQ(TakesReplyOK(reply), c.ok);
    EXPECT_EQ(reply.error, c.error);
  }

  struct ChatCase {
    const char* payload;
    int messages;       // -1: not a history
    const char* error;
  };
  for (const ChatCase& c : std::vector<ChatCase>{
           {R"({"messages":[]})", 0, ""},
           {R"({"messages":[{"seq":1,"at":2,"device":"d","text":"hi"}]})", 1, ""},
           {R"({"messages":null,"ok":false,"error":"no chat"})", -1, "no chat"},
           {R"({"ok":false,"error":"no chat"})", -1, "no chat"},
           {R"({"ok":true})", -1, "session.chat.history: unexpected answer"},
       }) {
    SCOPED_TRACE(c.payload);
    auto got = ReadChatHistoryReply(c.payload);
    if (c.messages >= 0) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(static_cast<int>(got->size()), c.messages);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
  EXPECT_TRUE(base::Is(ReadChatHistoryReply("{}").error(), kErrChatHistoryUnexpected));
}

TEST(DiscontinuityLine, NeedsTheWholeMarkerWithItsNul) {
  using namespace std::string_literals;
  const struct {
    std::string line;
    bool want;
  } cases[] = {
      {"\0vantel-transcript-discontinuity: 12 older lines were trimmed"s, true},
      {"\0vantel-transcript-discontinuity:"s, true},
      {"\0vantel-transcript-discontinuity"s, false},
      {"vantel-transcript-discontinuity: x", false},
      {" \0vantel-transcript-discontinuity: x"s, false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDiscontinuityLine(c.line), c.want) << c.line.size();
}

}  // namespace
}  // namespace session_test
}  // namespace vantel::protocol
