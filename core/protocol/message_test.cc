/*
 * Checks the message requests' rules by the exact error text they return, then the sentinels those
 * errors wrap, and last the JSON the records read and write. The rule tables pair a request with
 * the text Validate must give, where an empty text means success. Since a request stops at its
 * first failing rule, a case that breaks two rules pins their order. Texts are compared in full,
 * so a reworded error must be changed here too.
 */
#include "core/protocol/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "core/protocol/address.h"
#include "core/protocol/message_draft.h"
#include "core/protocol/message_verbs.h"

namespace vantel::protocol {
namespace message_test {
namespace {

// Begins the refusals below, except the one for a bad as, whose text has its own beginning.
const std::string kK = "protocol: invalid message: ";
// A well-formed id of 26 characters; the cases spoil it by lower case, by a leading 8 or by
// dropping a character.
const std::string kID = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

struct SendCase {
  MessageSendRequest req;
  std::string want;  // "" for ok
};

TEST(MessageSend, RulesInOrder) {
  const std::string big(16384, 'b');
  // Designated initialisers leave the other members at their defaults, so a case names just the
  // members it needs. The mail case sent to q:weekly breaks two rules and must report the address,
  // which puts the address check before the kind check. Limits are tried on both sides: 16384
  // bytes pass and 16385 fail, 604800 seconds pass and 604801 fail.
  const std::vector<SendCase> cases = {
      {{.to = "s:x", .body = "hi"}, ""},
      {{.to = "s:x", .body = "hi", .kind = "text"}, ""},
      {{.to = "s:x", .body = big, .kind = "notify"}, ""},
      {{.to = "s:x", .body = big + "b", .kind = "notify"}, kK + "body over 16384 bytes (16385 bytes)"},
      // Length is judged before encoding.
      {{.to = "s:x", .body = big + "\xff"}, kK + "body over 16384 bytes (16385 bytes)"},
      {{.to = "s:x", .body = "a\xff"}, kK + "body is not UTF-8"},
      {{.to = "s:x", .body = ""}, kK + "empty text body"},
      {{.to = "s:x", .body = "", .kind = "notify"}, kK + "empty notify body"},
      {{.to = "s:x", .body = "hi", .kind = "mail"}, kK + R"(kind "mail")"},
      {{.to = "q:weekly", .body = "hi", .kind = "mail"},
       kK + R"(to: protocol: a q: address names a quota, not an endpoint: "q:weekly")"},
      {{.to = "s:x", .body = "hi", .ref = "2026-01-02-site/07-setup"}, ""},
      {{.to = "s:x", .body = "hi", .thread = kID}, ""},
      {{.to = "s:x", .body = "hi", .thread = "01arz3ndektsv4rrffq69g5fav"},
       kK + R"(thread "01arz3ndektsv4rrffq69g5fav")"},
      {{.to = "s:x", .body = "hi", .thread = "81ARZ3NDEKTSV4RRFFQ69G5FAV"},
       kK + R"(thread "81ARZ3NDEKTSV4RRFFQ69G5FAV")"},
      {{.to = "s:x", .body = "hi", .ttl_s = 604800}, ""},
      {{.to = "s:x", .body = "hi", .ttl_s = 604801}, kK + "ttl_s 604801 outside 0..604800"},
      {{.to = "s:x", .body = "hi", .ttl_s = -1}, kK + "ttl_s -1 outside 0..604800"},
  };
  for (const SendCase& c : cases) {
    // The trace gives the body's size, not its text, which can run to 16385 bytes.
    SCOPED_TRACE(c.req.to + " kind=" + c.req.kind + " body bytes " + std::to_string(c.req.body.size()));
    base::Error err = c.req.Validate();
    EXPECT_EQ(err.Text(), c.want);
    // Equal text would not prove that the sentinel is wrapped, so a failure is also matched by
    // identity.
    if (err) {
      EXPECT_TRUE(base::Is(err, kErrInvalidMessage));
    }
  }
}

// Matching has to work through the wrapping, so that a caller can tell an oversized body from a
// quota address without reading the text.
TEST(MessageSend, WrappedCausesStayReachable) {
  const std::string big(16385, 'b');
  EXPECT_TRUE(base::Is(MessageSendRequest{.to = "s:x", .body = big}.Validate(), kErrMessageBodyTooLarge));
  EXPECT_TRUE(base::Is(MessageSendRequest{.to = "q:weekly", .body = "hi"}.Validate(), kErrQuotaNotEndpoint));
  base::Error ref = MessageSendRequest{.to = "s:x", .body = "hi", .ref = "2026-01-02-site/7"}.Validate();
  // Built from ValidateMessageRef's own text, so this checks the wrapping and not the wording of
  // the ref rule.
  EXPECT_EQ(ref.Text(), kK + ValidateMessageRef("2026-01-02-site/7").Text());
  EXPECT_TRUE(base::Is(ref, kErrInvalidMessage));
}

TEST(MessageDraftConfirm, Rules) {
  // Members are positional: id, as, body. Leaving body out gives an absent optional, which passes,
  // while a present but empty body is refused as an empty text body. The word in as is matched by
  // case, so Human fails.
  const std::vector<std::pair<MessageConfirmRequest, std::string>> cases = {
      {{kID, "human"}, ""},
      {{kID, "agent", "new body"}, ""},
      {{kID, "Human"}, R"(protocol: message.confirm: as must be human or agent, not "Human")"},
      {{kID, "agent", ""}, kK + "empty text body"},
      {{kID, "agent", std::string(16385, 'b')}, kK + "body over 16384 bytes (16385 bytes)"},
      {{"nope", "human"}, kK + R"(message.confirm: id "nope")"},
  };
  for (const auto& [req, want] : cases) {
    SCOPED_TRACE(req.id + " " + req.as);
    EXPECT_EQ(req.Validate().Text(), want);
  }
  EXPECT_TRUE(base::Is(MessageConfirmRequest{kID, "x"}.Validate(), kErrConfirmAs));
  EXPECT_TRUE(MessageHandoverRequest{kID}.Validate().ok());
  EXPECT_EQ(MessageHandoverRequest{""}.Validate().Text(), kK + R"(message.handover: id "")");
}

TEST(MessageWait, Rules) {
  // A timeout of 0 passes and -1 fails. The last id is the valid one without its first character,
  // 25 long.
  const std::vector<std::pair<MessageWaitRequest, std::string>> cases = {
      {{kID, "delivered"}, ""},
      {{kID, "read", 1000}, ""},
      {{kID, "acked", 0}, ""},
      {{kID, "queued"}, kK + R"(message.wait: until "queued" (want delivered, read or acked))"},
      {{kID, "read", -1}, kK + "message.wait: negative timeout_ms"},
      {{kID.substr(1), "read"}, kK + "message.wait: id \"" + kID.substr(1) + "\""},
  };
  for (const auto& [req, want] : cases) {
    SCOPED_TRACE(req.until);
    EXPECT_EQ(req.Validate().Text(), want);
  }
}

TEST(MessageClaim, NeedsALoop) {
  EXPECT_TRUE(MessageClaimRequest{"l:2026-01-02-site"}.Validate().ok());
  EXPECT_EQ(MessageClaimRequest{"s:x"}.Validate().Text(), kK + R"(message.claim: "s:x" is not a loop endpoint)");
  // The inner text comes from ParseAddress itself, and the cause must still be found beneath the
  // wrapping.
  base::Error err = MessageClaimRequest{""}.Validate();
  EXPECT_EQ(err.Text(), kK + "message.claim: " + ParseAddress("").error().Text());
  EXPECT_TRUE(base::Is(err, kErrAddressEmptyPart));
}

TEST(MessageKindRefusal, NamesTheQuotedKind) {
  // A daemon may put its own words before the protocol text, so the match has to work from the
  // middle of the string. The quotes count: the same kind without them is no match, nor is a text
  // that merely mentions the kind.
  const std::string daemon = "control: message.send: protocol: invalid message: kind \"notify\"";
  EXPECT_TRUE(MessageKindRefused(daemon, "notify"));
  EXPECT_FALSE(MessageKindRefused(daemon, "text"));
  EXPECT_FALSE(MessageKindRefused("protocol: invalid message: kind notify", "notify"));
  EXPECT_FALSE(MessageKindRefused("protocol: invalid message: empty notify body", "notify"));
}

TEST(MessageRecords, WireForm) {
  EXPECT_EQ(*base::json::Marshal(MessageSendRequest{.to = "s:x", .body = "hi"}), R"({"to":"s:x","body":"hi"})");
  // A present empty body is written while an absent one is left out, so a reader of the JSON can
  // tell the two apart.
  EXPECT_EQ(*base::json::Marshal(MessageConfirmRequest{kID, "human", ""}),
            R"({"id":")" + kID + R"(","as":"human","body":""})");
  EXPECT_EQ(*base::json::Marshal(MessageConfirmRequest{kID, "human"}), R"({"id":")" + kID + R"(","as":"human"})");
  MessageHistoryResponse hist;
  ASSERT_TRUE(base::json::Unmarshal(
                  R"({"entries":[{"type":"receipt","at":"T","receipt":{"id":"M","state":"read","at":"T2",)"
                  R"("by":{"address":"d:me"}}},{"type":"message","at":"T","message":{"v":1,"id":"M","kind":"text",)"
                  R"("from":{"address":"s:a"},"class":"session","to":{"address":"s:x"},"body":"hi","at":"T"}}]})",
                  hist)
                  .ok());
  // ASSERT stops the test here on a wrong count, since the lines below index both entries.
  ASSERT_EQ(hist.entries.size(), 2u);
  ASSERT_TRUE(hist.entries[0].receipt);
  EXPECT_EQ(hist.entries[0].receipt->by->address, "d:me");
  EXPECT_FALSE(hist.entries[0].message);
  ASSERT_TRUE(hist.entries[1].message);
  // Writing the parsed message back gives the input's bytes: members missing from the input do not
  // come back as empty ones.
  EXPECT_EQ(*base::json::Marshal(*hist.entries[1].message),
            R"({"v":1,"id":"M","kind":"text","from":{"address":"s:a"},"class":"session","to":{"address":"s:x"},)"
            R"("body":"hi","at":"T"})");
  // Unlike omitempty members, the empty addresses and the empty at are still written.
  EXPECT_EQ(*base::json::Marshal(LinkEvent{.op = "add", .link = {.kind = "talk", .count = 2}}),
            R"({"op":"add","link":{"kind":"talk","from":{"address":""},"to":{"address":""},"count":2,"at":""}})");
}

}  // namespace
}  // namespace message_test
}  // namespace vantel::protocol
