// The push channel end to end: the official TypeScript SDK, named as the
// one push-capable client or otherwise, runs the built program inside an
// agent terminal of the daemon stand-in, which carries the messages on its
// message watch and logs every wake notice published.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "cli/internal/messages/mcp_push/push.h"
#include "cli/verbs/mcp/mcp_testutil.h"

namespace vantel::verbs::mcp::push_test {
namespace mcp_push_process_test {
namespace {

namespace testing = ::vantel::verbs::mcp::testing;

using base::json::Value;
using testing::kSid;

std::string Json(const Value& v) { return *base::json::Marshal(v); }

// Message i: a 26-character id whose first 8 characters are its own.
std::string Id(int i) { return "01JP" + std::to_string(i) + "000000000000000000000"; }
std::string Message(int i, const std::string& to) {
  return R"({"v":1,"id":")" + Id(i) + R"(","kind":"text","class":"request","from":{"address":"s:abc"},)"
         R"("to":{"address":")" + to + R"("},"body":"body )" + std::to_string(i) + R"(","at":"2025-01-01T00:00:00Z"})";
}
const std::string kMine = std::string("s:") + kSid;
const std::string kOther = "s:ffffffffffffffffffffffffffffffff";
const std::string kLoop = "l:2025-01-01-x";
// Message 0 is another terminal's, 1 a loop's, 2 to 8 this terminal's.
std::string To(int i) { return i == 0 ? kOther : i == 1 ? kLoop : kMine; }
std::string Inbox() {
  std::string out = R"({"inbox":[)";
  for (int i = 0; i <= 8; ++i) out += (i ? "," : "") + std::string(R"({"message":)") + Message(i, To(i)) + R"(,"state":"delivered"})";
  return out + "]}";
}
std::string Wake(const std::string& state) {
  return R"({"topic":"session.wake","subject":"s:)" + std::string(kSid) + R"(","fields":{"wakeable":")" + state +
         R"("},"ttl_s":3600})";
}

class MCPPushEndToEnd : public testing::MCPProcess {
 protected:
  // The SDK client named as the push-capable one, waiting for its line
  // after the initialize answer, which it has checked.
  // The burst window is cut to 3 s, so that a case stays short.
  std::unique_ptr<testing::Driver> Capable(int pushes, bool reply) {
    std::unique_ptr<testing::Driver> node =
        Client("node", "drive.mjs", "push",
               {"MCP_CLIENT_NAME=claude-code", "MCP_PUSHES=" + std::to_string(pushes),
                std::string("MCP_REPLY=") + (reply ? "1" : "0"),
                std::string(mcp_push::kBurstWindowEnv) + "=3000"});
    Value init = node->Next();
    EXPECT_EQ(init["step"].text(), "initialize") << Json(init) << node->Err();
    EXPECT_EQ(Json(init["capabilities"]["experimental"]), R"({"claude/channel":{}})");
    const std::string instructions = init["instructions"].text();
    const std::string text =
        "Messages for this terminal may also arrive on their own as <channel source=\"vantel\" "
        "message_id=\xE2\x80\xA6 from=\xE2\x80\xA6 kind=\xE2\x80\xA6> events. Answer one with message_reply naming "
        "its message_id, or mark it handled with message_ack: naming the id is how vantel learns the push reached "
        "you. A <channel> event with kind=\"batch\" lists messages whose text is not included: read them with "
        "message_inbox.";
    EXPECT_GT(instructions.size(), text.size());
    if (instructions.size() > text.size()) {
      EXPECT_EQ(instructions.substr(instructions.size() - text.size() - 1), " " + text);
    }
    return node;
  }
  // The client's last line, after the close: the server's exit code; then
  // the client's own.
  void ExpectClosed(testing::Driver& node) {
    Value closed = node.Next();
    EXPECT_EQ(closed["step"].text(), "closed") << Json(closed);
    EXPECT_EQ(closed["exit"].text(), "0") << Json(closed) << node.Err();
    EXPECT_EQ(node.Finish(), 0) << node.Err();
  }
};

TEST_F(MCPPushEndToEnd, ABurstIsFiveSinglesThenOneBatch) {
  StartTerminal("agent", Inbox());
  std::unique_ptr<testing::Driver> node = Capable(6, false);
  ASSERT_TRUE(WaitForRequest("notify.publish"));
  EXPECT_EQ(Payloads("notify.publish"), std::vector<std::string>{Wake("pending")});
  ASSERT_TRUE(WaitForRequest("message.watch"));
  EXPECT_EQ(Payloads("message.watch"), std::vector<std::string>{"{}"});  // the caller's own endpoint
  for (int i = 0; i <= 7; ++i) ASSERT_FALSE(daemon_->Command("push-message " + Message(i, To(i))));
  node->Say("go");
  Value pushed = node->Next();
  ASSERT_EQ(pushed["step"].text(), "pushed") << Json(pushed) << node->Err();
  const Value& n = pushed["notifications"];
  ASSERT_EQ(n.size(), 6u);
  // another terminal's message 0 is left out, the loop's message 1 is not
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(n[i]["method"].text(), "notifications/claude/channel");
    EXPECT_EQ(Json(n[i]["params"]), R"({"content":"body )" + std::to_string(i + 1) + R"(","meta":{"from":"s:abc",)"
                                    R"("kind":"text","message_id":")" + Id(static_cast<int>(i) + 1) + R"("}})");
  }
  EXPECT_EQ(n[5]["params"]["content"].text(),
            "2 more messages arrived for this terminal; their text is not shown here. Read them with message_inbox:\n"
            "- " + Id(6) + " from s:abc\n- " + Id(7) + " from s:abc");
  EXPECT_EQ(Json(n[5]["params"]["meta"]), R"({"kind":"batch"})");
  // The batch leaves when the first send leaves the 3 s window; the client
  // may have seen the first late, so only most of the window is asked of it.
  EXPECT_GE(*n[5]["at"].Int64(), 2700);
  ExpectClosed(*node);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(SeenFile()), "");  // never confirmed: nothing recorded
  EXPECT_EQ(Payloads("notify.publish"), (std::vector<std::string>{Wake("pending"), Wake("pull")}));
}

TEST_F(MCPPushEndToEnd, AReplyNamingAPushedIdTurnsToPushAndRecordsTheNext) {
  StartTerminal("agent", Inbox());
  std::unique_ptr<testing::Driver> node = Capable(1, true);
  ASSERT_TRUE(WaitForRequest("message.watch"));
  ASSERT_FALSE(daemon_->Command("push-message " + Message(2, To(2))));
  node->Say("go");
  Value pushed = node->Next();
  ASSERT_EQ(pushed["step"].text(), "pushed") << Json(pushed) << node->Err();
  EXPECT_EQ(pushed["notifications"][std::size_t{0}]["params"]["meta"]["message_id"].text(), Id(2));

  Value reply = node->Next();
  ASSERT_EQ(reply["step"].text(), "reply") << Json(reply);
  EXPECT_FALSE(reply["result"]["isError"].bool_value()) << Json(reply);
  ASSERT_TRUE(WaitForRequest("notify.publish", 2));
  EXPECT_EQ(Payloads("notify.publish"), (std::vector<std::string>{Wake("pending"), Wake("push")}));
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(SeenFile()), "");  // pushed while pending: not recorded

  ASSERT_FALSE(daemon_->Command("push-message " + Message(8, To(8))));
  node->Say("go");
  Value later = node->Next();
  ASSERT_EQ(later["step"].text(), "later") << Json(later);
  EXPECT_EQ(later["notification"]["params"]["meta"]["message_id"].text(), Id(8));
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(SeenFile()), Id(8) + "\n");
  const std::string inbox = later["inbox"]["result"]["content"][std::size_t{0}]["text"].text();
  EXPECT_EQ(inbox.find(Id(8)), std::string::npos) << inbox;
  for (int i : {1, 2, 7}) EXPECT_NE(inbox.find(Id(i)), std::string::npos) << i << inbox;
  EXPECT_EQ(inbox.find(Id(0)), std::string::npos) << inbox;
  ExpectClosed(*node);
  EXPECT_EQ(Payloads("notify.publish"), (std::vector<std::string>{Wake("pending"), Wake("push"), Wake("pull")}));
}

TEST_F(MCPPushEndToEnd, AnyOtherClientGetsNoPush) {
  for (const std::string name : {"vantel-e2e", "Claude-Code"}) {
    SCOPED_TRACE(name);
    StartTerminal("agent", Inbox());
    std::unique_ptr<testing::Driver> node =
        Client("node", "drive.mjs", "push", {"MCP_CLIENT_NAME=" + name, "MCP_PUSHES=0"});
    Value init = node->Next();
    ASSERT_EQ(init["step"].text(), "initialize") << Json(init) << node->Err();
    EXPECT_TRUE(init["capabilities"]["experimental"].is_null()) << Json(init);
    EXPECT_TRUE(base::strings::HasSuffix(init["instructions"].text(), "."));
    EXPECT_EQ(init["instructions"].text().find("<channel"), std::string::npos);
    ASSERT_TRUE(WaitForRequest("notify.publish"));
    EXPECT_TRUE(daemon_->Command("push-message " + Message(2, kMine)));  // no watch is open
    node->Say("go");
    Value nothing = node->Next();
    ASSERT_EQ(nothing["step"].text(), "nothing") << Json(nothing);
    EXPECT_EQ(nothing["notifications"].size(), 0u);
    ExpectClosed(*node);
    EXPECT_EQ(Payloads("notify.publish"), (std::vector<std::string>{Wake("pull"), Wake("pull")}));
    EXPECT_TRUE(Requests("message.watch").empty());
  }
}

TEST_F(MCPPushEndToEnd, ARefusedWatchIsOpenedAgainSilently) {
  StartTerminal("agent", R"({"refuse":{"message.watch":"watching is off"}})");
  std::unique_ptr<testing::Driver> node = Capable(0, false);
  // the first open, then again after 0.5 s and after 1 s more
  ASSERT_TRUE(WaitForRequest("message.watch", 3));
  node->Say("go");
  Value nothing = node->Next();
  ASSERT_EQ(nothing["step"].text(), "nothing") << Json(nothing);
  ExpectClosed(*node);
  EXPECT_EQ(node->Err(), "");
  EXPECT_EQ(Payloads("notify.publish"), (std::vector<std::string>{Wake("pending"), Wake("pull")}));
}

}  // namespace
}  // namespace mcp_push_process_test
}  // namespace vantel::verbs::mcp::push_test
