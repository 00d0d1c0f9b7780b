// The tool operations over a message client of the daemon stand-in with
// scripted replies: argument decoding, finding a message by a prefix of its
// id, message_wait's bounds, a person's draft waited for 630 s on a fake
// clock, and a person's reply made once.
#include "cli/verbs/mcp/mcp_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "core/protocol/init_line.h"
#include "standin/harness.h"

namespace vantel::verbs::mcp {
namespace mcp_tools_test {
namespace {

using mcp_server::ToolResult;

// Make uses this as the terminal's name under the tag "s", so a message is addressed to the
// terminal under test when its "to" is "s:" and this value.
constexpr const char* kOwnSid = "0123456789abcdef0123456789abcdef";

// A history entry of a message from s:abc to `to`.
std::string Entry(const std::string& id, const std::string& to) {
  // Has neither "thread" nor "ref", so a reply to such a message must start a thread under the
  // message's own id.
  return R"({"type":"message","at":"2025-01-01T00:00:00Z","message":{"v":1,"id":")" + id +
         R"(","kind":"text","from":{"address":"s:abc"},"to":{"address":")" + to +
         R"("},"body":"b","at":"2025-01-01T00:00:00Z"}})";
}

class Tools : public ::testing::Test {
 protected:
  // The stand-in answering the scripted control replies.
  void Start(const std::string& control) {
    // The control text is pasted in as JSON: an object keyed by verb, whose "reply" is given to
    // each request of that verb, however often it is made and whatever it asks.
    auto s = standin::DaemonStandin::Start(
        {.scenario_json = R"({"unknown_verb":"unknown verb: %s","control":)" + control + "}"});
    ASSERT_TRUE(s.ok()) << s.error().Text();
    standin_ = std::move(*s);
    client_ = std::make_shared<message_client::Client>([this]() -> base::Result<message_client::Dialed> {
      if (advance_) clock_.Advance(3 * base::kSecond);
      ++dials_;
      VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, standin_->Dial());
      VANTEL_TRY(protocol::EncodeInitLine(*conn, protocol::InitLine{.kind = "control"}));
      return message_client::Dialed{conn, message_client::Hello{"v0.5.0"}};
    });
  }
  // Returned as an unnamed value, which is built directly in the caller's variable: Backend holds
  // a mutex and can be neither copied nor moved. The endpoint function changes nothing, so
  // addresses arrive in the requests as the test wrote them.
  Backend Make(bool agent) {
    return Backend(client_, [](std::string_view a) { return base::Result<std::string>(std::string(a)); },
                   Terminal{.tag = "s", .name = kOwnSid, .agent = agent}, clock_);
  }
  // The payloads of the control requests of verb.
  std::vector<std::string> Payloads(const std::string& verb) const {
    std::vector<std::string> out;
    auto log = standin_->FrameLog();
    EXPECT_TRUE(log.ok());
    // A fatal assertion cannot be used in a function that returns a value, so a log that cannot be
    // read is recorded as a failure and gives an empty list.
    if (!log.ok()) return out;
    constexpr std::string_view kMember = ",\"payload\":";
    for (const standin::FrameLogLine& l : *log) {
      if (l.dir != "in" || l.kind != "control" || l.verb != verb) continue;
      const std::size_t at = l.raw.find(kMember);
      // Takes the payload as the last member of the frame and leaves out the frame's closing
      // brace, hence the final - 1. For {"verb":"x","payload":{}} the member starts at 11 and is
      // 11 long, so 25 - 11 - 11 - 1 = 2 characters remain: {}.
      out.push_back(at == std::string::npos ? "" : l.raw.substr(at + kMember.size(), l.raw.size() - at - kMember.size() - 1));
    }
    return out;
  }

  std::unique_ptr<standin::DaemonStandin> standin_;
  std::shared_ptr<message_client::Client> client_;
  base::FakeClock clock_;
  // Off by default, so that the clock stands still except in the test of the 630 s limit.
  std::atomic<bool> advance_{false};
  std::atomic<int> dials_{0};
};

// The smallest record that shows the decoding: a single string, which stays empty when its member
// is absent.
struct OneIDArgs {
  std::string id;
};
VANTEL_JSON(OneIDArgs, (id, "id"))

TEST(DecodeToolArgs, EmptyCountsAsNoArgumentsAndUnknownMembersAreRefused) {
  struct Case {
    std::string raw;
    std::string err;  // "" when decoded
    std::string id;
  };
  // The failing cases stop at different steps. "{" does not parse, "extra" fails the name check,
  // and a number for id or an array in place of the object fails when the record is decoded.
  for (const Case& c : std::vector<Case>{
           {"", "", ""},
           {"  ", "", ""},
           {"null", "", ""},
           {"{}", "", ""},
           {R"({"id":"m1"})", "", "m1"},
           {R"({"ID":"m1"})", "", "m1"},  // as the decoder matches names
           {R"({"id":"x","extra":1})", R"(json: unknown field "extra")", ""},
           {R"({"id":7})", "json: cannot unmarshal", ""},
           {"[1]", "json: cannot unmarshal", ""},
           {"{", "unexpected end", ""},
       }) {
    SCOPED_TRACE(c.raw);
    OneIDArgs a;
    base::Error err = DecodeToolArgs(c.raw, {"id"}, a);
    if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(a.id, c.id);
    } else {
      ASSERT_TRUE(err);
      // Compares a part of the text, as the decoder adds its own detail after these words.
      EXPECT_NE(err.Text().find(c.err), std::string::npos) << err.Text();
    }
  }
}

// Covers both scopes over one history: two messages to this terminal, one to another endpoint, and
// an entry of another type that carries no message and must be passed over.
TEST_F(Tools, FindMessageByIdOrPrefix) {
  const std::string mine = std::string("s:") + kOwnSid;
  Start(R"({"message.history":{"reply":{"entries":[)" + Entry("01J000000000000000000000A1", mine) + "," +
        Entry("01J000000000000000000000A2", mine) + "," + Entry("01J000000000000000000000B1", "s:other") + "," +
        R"({"type":"refusal","at":"2025-01-01T00:00:00Z"}]}}})");
  Backend b = Make(true);
  struct Case {
    std::string given;
    bool restricted;
    std::string found;  // else the error
    std::string err;
  };
  // "01J000" is exactly the six characters required. Restricted, it matches A1 and A2 but not B1,
  // so the refusal says 2 messages and not 3. "01J00" with an ellipsis is refused because only the
  // five characters before it count.
  for (const Case& c : std::vector<Case>{
           {"01J000000000000000000000A1", false, "01J000000000000000000000A1", ""},
           {" 01J000000000000000000000B1 ", false, "01J000000000000000000000B1", ""},
           {"01J000000000000000000000B\xE2\x80\xA6", false, "01J000000000000000000000B1", ""},
           {"01J000000000000000000000B...", false, "01J000000000000000000000B1", ""},
           {"01J000", true, "", "id 01J000 matches 2 messages: give the whole id"},
           {"01J000000000000000000000A", false, "", "id 01J000000000000000000000A matches 2 messages: give the whole id"},
           {"01J00", false, "", R"(id "01J00" is too short: give the message id, or at least its first 6 characters)"},
           {"01J00\xE2\x80\xA6", false, "", R"(id "01J00" is too short: give the message id, or at least its first 6 characters)"},
           {"01J000000000000000000000B1", true, "",
            "refused: message 01J000000000000000000000B1 is not addressed to this session: only this session's "
            "messages can be answered here"},
           {"01J000000000000000000000C1", false, "", "message 01J000000000000000000000C1 is not in this endpoint's history"},
       }) {
    SCOPED_TRACE(c.given);
    base::Result<protocol::Message> m = b.FindMessage(c.given, c.restricted);
    if (!c.found.empty()) {
      ASSERT_TRUE(m.ok()) << m.error().Text();
      EXPECT_EQ(m->id, c.found);
    } else {
      ASSERT_FALSE(m.ok());
      EXPECT_EQ(m.error().Text(), c.err);
    }
  }
  // Restricted, the history asked for is this terminal's own.
  const std::vector<std::string> asked = Payloads("message.history");
  EXPECT_NE(std::find(asked.begin(), asked.end(), R"({"endpoint":"s:)" + std::string(kOwnSid) + R"("})"), asked.end());
  // Without the restriction no endpoint is named, and the request is an empty object.
  EXPECT_NE(std::find(asked.begin(), asked.end(), "{}"), asked.end());
}

// Checks the result and also the request, since a bad timeout must be refused without the daemon
// being asked. The scripted state is "read" throughout, so until decides between success and a
// miss.
TEST_F(Tools, MessageWaitBounds) {
  Start(R"({"message.wait":{"reply":{"id":"01J00000000000000000000001","state":"read"}}})");
  Backend b = Make(true);
  base::Context ctx = base::Background();
  struct Case {
    std::string args;
    std::string text;
    bool is_error;
    std::string sent;  // the request, "" when none
  };
  // An omitted timeout_s and a 0 must send the same 60000 ms. 3600 is the last value allowed and
  // 3601 the first refused. The "delivered" case succeeds on "read" because a later state is
  // enough.
  for (const Case& c : std::vector<Case>{
           {R"({"id":"01J00000000000000000000001"})", "read 01J00000000000000000000001", false, R"({"id":"01J00000000000000000000001","until":"read","timeout_ms":60000})"},
           {R"({"id":"01J00000000000000000000001","timeout_s":0})", "read 01J00000000000000000000001", false, R"({"id":"01J00000000000000000000001","until":"read","timeout_ms":60000})"},
           {R"({"id":"01J00000000000000000000001","timeout_s":3600,"until":"delivered"})", "read 01J00000000000000000000001", false,
            R"({"id":"01J00000000000000000000001","until":"delivered","timeout_ms":3600000})"},
           {R"({"id":"01J00000000000000000000001","timeout_s":3601})", "timeout_s must be 1 to 3600", true, ""},
           {R"({"id":"01J00000000000000000000001","timeout_s":-1})", "timeout_s must be 1 to 3600", true, ""},
       }) {
    SCOPED_TRACE(c.args);
    // The log keeps growing over the cases, so each one is judged by the difference: one more
    // request, or none when the arguments are refused.
    const std::size_t before = Payloads("message.wait").size();
    ToolResult r = b.Wait(ctx, c.args);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.is_error, c.is_error);
    const std::vector<std::string> sent = Payloads("message.wait");
    if (c.sent.empty()) {
      EXPECT_EQ(sent.size(), before);
    } else {
      ASSERT_EQ(sent.size(), before + 1);
      EXPECT_EQ(sent.back(), c.sent);
    }
  }
  // Read is short of acked: the result is an error naming what was seen.
  ToolResult r = b.Wait(ctx, R"({"id":"01J00000000000000000000001","until":"acked","timeout_s":5})");
  EXPECT_TRUE(r.is_error);
  // rfind from position 0 tests for a prefix: the state and id are fixed, while the explanation
  // after the colon is left open.
  EXPECT_EQ(r.text.rfind("read 01J00000000000000000000001: ", 0), 0u) << r.text;
}

// The scripted state stays "draft", so the deadline is the one way out of the loop. The fake clock
// moves 3 s per connection, and the test does not really wait.
TEST_F(Tools, ADraftIsWaitedForAtMost630Seconds) {
  Start(R"({"message.wait":{"reply":{"id":"01J0000000000000000000000D","state":"draft"}}})");
  Backend b = Make(false);
  advance_ = true;  // each poll's connection moves the clock by its 3 s
  const base::SteadyTime start = clock_.Steady();
  ToolResult r = b.AwaitDraft(base::Background(), "01J0000000000000000000000D");
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.text, "not sent: draft 01J0000000000000000000000D is still waiting for the person");
  // 630 s / 3 s = 210. The last poll brings the clock exactly to the deadline, where the loop's
  // "<" fails; a "<=" would make one poll more.
  EXPECT_EQ(dials_.load(), 210);
  EXPECT_EQ(clock_.Steady() - start, 630 * base::kSecond);
  const std::vector<std::string> polls = Payloads("message.wait");
  ASSERT_EQ(polls.size(), 210u);
  // A poll asks for "delivered" with a limit of 3000 ms, which is kDraftPollMs, and not for the
  // whole 630 s at once.
  EXPECT_EQ(polls.front(), R"({"id":"01J0000000000000000000000D","until":"delivered","timeout_ms":3000})");
}

// The send answers "draft" and the first poll "queued". Queued is not yet delivered, but it is no
// longer a draft, and that counts as the person's confirmation.
TEST_F(Tools, APersonsDraftConfirmedOrDropped) {
  Start(R"({"message.send":{"reply":{"id":"01J0000000000000000000000D","state":"draft"}},
            "message.wait":{"reply":{"id":"01J0000000000000000000000D","state":"queued"}}})");
  Backend b = Make(false);
  ToolResult r = b.Send(base::Background(), R"({"to":"s:w1","text":"hi"})");
  EXPECT_FALSE(r.is_error) << r.text;
  EXPECT_EQ(r.text, "confirmed by the person: queued 01J0000000000000000000000D");
}

// The drop comes back as an error from the wait, not as a state. The exact comparison makes sure
// that nothing is put before or after the text the agent reads.
TEST_F(Tools, ADroppedDraftIsAnErrorResult) {
  Start(R"({"message.send":{"reply":{"id":"01J0000000000000000000000D","state":"draft"}},
            "message.wait":{"reply":{"error":"not sent: dropped by the user"}}})");
  Backend b = Make(false);
  ToolResult r = b.Send(base::Background(), R"({"to":"s:w1","text":"hi"})");
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.text, "not sent: dropped by the user");
}

// Both replies go to the same Backend, because the claim is kept in it; with a new one the second
// reply would be sent too.
TEST_F(Tools, APersonsHandedMessageIsAnsweredOnce) {
  const std::string mine = std::string("s:") + kOwnSid;
  Start(R"({"message.history":{"reply":{"entries":[)" + Entry("01J000000000000000000000A1", mine) +
        R"(]}},"message.send":{"reply":{"id":"r1","state":"queued"}}})");
  // A person's session: an agent's terminal skips the claim, and its second reply would go out.
  Backend b = Make(false);
  ToolResult r = b.Reply(base::Background(), R"({"id":"01J000000000000000000000A1","text":"ok"})");
  EXPECT_FALSE(r.is_error) << r.text;
  EXPECT_EQ(r.text, "queued r1");
  // The receiver comes from the "from" of the history entry, and the thread is the message's own
  // id because the entry has none. The empty ref is left out of the request.
  EXPECT_EQ(Payloads("message.send"),
            std::vector<std::string>{
                R"({"to":"s:abc","body":"ok","thread":"01J000000000000000000000A1"})"});
  r = b.Reply(base::Background(), R"({"id":"01J000000000000000000000A1","text":"again"})");
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.text,
            "refused: message 01J000000000000000000000A1 was handed to this harness once and is already answered; "
            "the person can answer it from the message card");
  // Still one request: the second reply was refused before the client was asked to send.
  EXPECT_EQ(Payloads("message.send").size(), 1u);
}

}  // namespace
}  // namespace mcp_tools_test
}  // namespace vantel::verbs::mcp
