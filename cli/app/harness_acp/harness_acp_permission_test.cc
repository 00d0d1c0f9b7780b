/*
 * Checks permission cards through a Model: transcript records go in by Feed, request messages by
 * OfferRequest, and the tests read the card's state, its place in the turns and the replies its
 * keys give. The record and the message describe the same request p1 with different tool, title,
 * options and deadline, so an assertion shows which of the two a value came from. The last test
 * needs no model and checks the message built from a reply.
 */
#include "cli/app/harness_acp/harness_acp_permission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/app/harness_acp/harness_acp_model.h"

namespace vantel::app::harness_acp {
namespace harness_acp_permission_test {
namespace {

base::Time At(const char* text) { return *base::ParseRFC3339(text); }

// Asked by turn m1, which several tests never start; the card then lands in a placeholder turn.
const char* kRequest =
    R"({"at":"2025-01-01T10:00:01Z","kind":"permission-request","message":"m1","permission":"p1","tool":"Bash",)"
    R"("tool_call":"t1","title":"Run ls?","options":[{"id":"o1","name":"Allow once","kind":"allow_once"},)"
    R"({"id":"o2","name":"Always","kind":"allow_always"}],"deadline_at":"2025-01-01T10:01:00Z"})"
    "\n";

protocol::PermissionRequest Req(const std::string& id) {
  protocol::PermissionRequest r;
  r.type = "permission_request";
  r.id = id;
  r.harness = "2025-01-01-demo/agent";
  r.turn = "m1";
  r.tool = "Shell";
  r.title = "from the message";
  r.options = {{"x1", "Yes", "allow_once"}};
  r.deadline_at = "2025-01-01T10:00:30Z";
  return r;
}

// Names no turn message, so an answer finds an existing card by the request id alone. Its time,
// 10:00:20, lies before the record's deadline.
std::string Answer(const std::string& id, const std::string& reason, const std::string& outcome) {
  return R"({"at":"2025-01-01T10:00:20Z","kind":"permission-answer","permission":")" + id + R"(","reason":")" +
         reason + R"(","outcome":")" + outcome + R"(","option":"o2","by":"d:laptop"})" + "\n";
}

TEST(ACPPermission, RequestThenRecordKeepsLiveAndTakesTheRecord) {
  Model m("x");
  m.Feed(R"({"at":"2025-01-01T10:00:00Z","kind":"turn-start","message":"m1","turn":1,"prompt":"go"})" "\n");
  m.OfferRequest(At("2025-01-01T10:00:00Z"), Req("p1"));
  // This reference stays valid over the later Feed, since a std::map does not move its elements,
  // and so shows the same card changing.
  const Card& card = m.cards.at("p1");
  EXPECT_TRUE(card.live);
  EXPECT_EQ(card.title, "from the message");
  ASSERT_EQ(m.turns[0].cards, std::vector<std::string>{"p1"});
  m.Feed(kRequest);
  EXPECT_TRUE(card.live);
  EXPECT_EQ(card.tool, "Bash");
  EXPECT_EQ(card.title, "Run ls?");
  EXPECT_EQ(card.options.size(), 2u);
  EXPECT_EQ(card.deadline, At("2025-01-01T10:01:00Z"));
  EXPECT_EQ(card.at, At("2025-01-01T10:00:00Z"));  // the first maker decides
}

// The request message can reach the attach before the stream's line of the
// turn that asks: the card waits in the last turn and moves to its own.
TEST(ACPPermission, ARequestBeforeItsTurnMovesToThatTurnWhenItStarts) {
  Model m("x");
  m.Feed(R"({"at":"2025-01-01T09:59:00Z","kind":"turn-start","message":"m0","turn":1,"prompt":"before"})" "\n");
  m.Feed(R"({"at":"2025-01-01T09:59:30Z","kind":"turn-end","message":"m0","turn":1,"state":"done"})" "\n");
  // m1 has not started, so the card is put in the only turn there is, the ended m0.
  m.OfferRequest(At("2025-01-01T10:00:00Z"), Req("p1"));
  ASSERT_EQ(m.turns.size(), 1u);
  EXPECT_EQ(m.turns[0].cards, std::vector<std::string>{"p1"});
  m.Feed(R"({"at":"2025-01-01T10:00:00Z","kind":"turn-start","message":"m1","turn":2,"prompt":"go"})" "\n");
  // The record finds the card already there, so it updates it and does not list it a second time.
  m.Feed(kRequest);
  ASSERT_EQ(m.turns.size(), 2u);
  EXPECT_TRUE(m.turns[0].cards.empty());
  EXPECT_EQ(m.turns[1].cards, std::vector<std::string>{"p1"});
  EXPECT_TRUE(m.cards.at("p1").live);
  EXPECT_EQ(m.cards.at("p1").title, "Run ls?");
  EXPECT_TRUE(m.early_cards.empty());
}

TEST(ACPPermission, States) {
  // After the answers at 10:00:20 and before the deadline at 10:01:00, so an expired state in the
  // table can come only from an answer's reason.
  const base::Time now = At("2025-01-01T10:00:30Z");
  const struct {
    const char* name;
    std::string lines;
    std::string want;
  } cases[] = {
      {"open before its deadline", kRequest, ""},
      {"an answer with no request refuses", Answer("p1", "reply", "selected"), "refused"},
      {"reply", std::string(kRequest) + Answer("p1", "reply", "selected"), "answered"},
      {"refused", std::string(kRequest) + Answer("p1", "refused", "selected"), "refused"},
      {"deadline", std::string(kRequest) + Answer("p1", "deadline", "selected"), "expired"},
      {"other reason, selected", std::string(kRequest) + Answer("p1", "gone", "selected"), "answered"},
      {"other reason, not selected", std::string(kRequest) + Answer("p1", "gone", "x"), "cancelled"},
      {"a request after an answer lifts the refusal", Answer("p1", "reply", "selected") + kRequest, "answered"},
  };
  for (const auto& c : cases) {
    Model m("x");
    m.Feed(c.lines);
    EXPECT_EQ(m.cards.at("p1").State(now), c.want) << c.name;
  }
  Model m("x");
  m.Feed(kRequest);
  // Exactly the deadline, the first moment that counts as expired.
  EXPECT_EQ(m.cards.at("p1").State(At("2025-01-01T10:01:00Z")), "expired");
  m.cards.at("p1").deadline = {};
  EXPECT_EQ(m.cards.at("p1").State(At("2099-01-01T00:00:00Z")), "");  // no deadline: pending
}

TEST(ACPPermission, Keys) {
  // Earlier than both deadlines, 10:00:30 in the message and 10:01:00 in the record, so the card
  // is pending whichever one it keeps.
  const base::Time now = At("2025-01-01T10:00:10Z");
  struct Step {
    std::string key;
    bool handled, send;
    // The option and refused members are compared only for a step that sends.
    std::string option;
    bool refused;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"digits answer", {{"2", true, true, "o2", false}}},
      {"a digit past the options is taken and sends nothing", {{"3", true, false, "", false}}},
      {"0 and letters are not the card's", {{"0", false, false, "", false}, {"a", false, false, "", false}}},
      {"esc r in one chunk refuses", {{"\x1br", true, true, "", true}}},
      {"esc then r refuses", {{"\x1b", true, false, "", false}, {"r", true, true, "", true}}},
      {"esc then a digit is swallowed", {{"\x1b", true, false, "", false}, {"1", true, false, "", false},
                                         {"1", true, true, "o1", false}}},
      {"esc then an arrow is swallowed", {{"\x1b", true, false, "", false}, {"\x1b[A", true, false, "", false},
                                          {"\x1b[A", false, false, "", false}}},
  };
  for (const auto& c : cases) {
    Model m("x");
    m.Feed(kRequest);
    // The offer makes the card live but leaves the record's two options in place, so 2 picks o2
    // and 3 is past the end.
    m.OfferRequest(now, Req("p1"));
    for (const Step& s : c.steps) {
      const KeyResult r = m.CardKey(s.key, now);
      EXPECT_EQ(r.handled, s.handled) << c.name << " " << s.key;
      EXPECT_EQ(r.send, s.send) << c.name << " " << s.key;
      if (r.send) {
        EXPECT_EQ(r.reply.card, "p1");
        EXPECT_EQ(r.reply.reply.option, s.option) << c.name;
        EXPECT_EQ(r.reply.reply.refused, s.refused) << c.name;
      }
    }
  }
  Model m("x");
  m.Feed(kRequest);  // not live: keys are not the card's
  EXPECT_FALSE(m.CardKey("1", now).handled);
}

TEST(ACPPermission, KeysReachTheFirstLiveCardInTurnOrder) {
  const base::Time now = At("2025-01-01T10:00:10Z");
  Model m("x");
  // Turn m1 has not started for either request, so both cards go into one placeholder, in the
  // order they were offered.
  m.OfferRequest(now, Req("p1"));
  m.OfferRequest(now, Req("p2"));
  KeyResult r = m.CardKey("1", now);
  EXPECT_EQ(r.reply.card, "p1");
  // Until the reply is noted, p1 is still pending and would take the next key too; its outcome
  // lets p2 have it.
  m.ReplySent(r.reply, now);
  EXPECT_EQ(m.cards.at("p1").State(now), "answered");
  EXPECT_EQ(m.cards.at("p1").option, "x1");
  EXPECT_EQ(m.CardKey("1", now).reply.card, "p2");
}

TEST(ACPPermission, ReplyMessages) {
  const char* kID = "01JGKZ8Y5Q3T4W6X7Y8Z9A0B1C";
  Reply pick{kID, {"permission_reply", kID, "o2", false}};
  auto msg = ReplyMessage("2025-01-01-demo/agent", pick);
  ASSERT_TRUE(msg.ok());
  EXPECT_EQ(msg->to, "h:2025-01-01-demo/agent");
  EXPECT_EQ(msg->thread, kID);
  // The body leaves out the refused member when it is false, and in the refusal below the option
  // when it is empty.
  EXPECT_EQ(msg->body, std::string(R"({"type":"permission_reply","id":")") + kID + R"(","option":"o2"})");
  Reply refuse{kID, {"permission_reply", kID, "", true}};
  msg = ReplyMessage("2025-01-01-demo/agent", refuse);
  ASSERT_TRUE(msg.ok());
  EXPECT_EQ(msg->body, std::string(R"({"type":"permission_reply","id":")") + kID + R"(","refused":true})");
  // A control character in the option id makes the body check fail, and ReplyMessage passes the
  // error on instead of building a message.
  Reply bad{kID, {"permission_reply", kID, "o\x01", false}};
  EXPECT_FALSE(ReplyMessage("2025-01-01-demo/agent", bad).ok());
}

}  // namespace
}  // namespace harness_acp_permission_test
}  // namespace vantel::app::harness_acp
