// The text forms of the family's answers, table by table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/duration.h"
#include "base/io.h"
#include "cli/verbs/message/message_internal.h"

namespace vantel::verbs::message {
namespace message_print_test {
namespace {

// The UTF-8 bytes of an em dash, which the line formats print where a field is empty. It takes
// three bytes but one column, and that matters to the padding the inbox test expects.
const std::string kDash = "\xE2\x80\x94";

protocol::EndpointRef Ref(std::string address) { return {.address = std::move(address)}; }

// The kinds join with a comma and no blank. An empty list prints nothing rather than a dash, which
// leaves two blanks before "until". The standing mark and the time of use appear only when set, in
// that order, at the end of the line. Control characters in a field become "?", so a tab or
// newline in a grant can't break the one-line form.
TEST(GrantLine, Cases) {
  struct Case {
    std::string name;
    protocol::Grant g;
    std::string want;
  };
  const Case cases[] = {
      {"plain",
       {.id = "g1", .agent = "l:2025-01-01-x", .target = "s:w1", .kinds = {"text", "read"}, .until = "project-end"},
       "g1 l:2025-01-01-x -> s:w1 text,read until project-end"},
      {"no kinds: two blanks", {.id = "g2", .agent = "h:p/*", .target = "project:p2", .until = "24h"},
       "g2 h:p/* -> project:p2  until 24h"},
      {"standing and used",
       {.id = "g3", .standing = true, .agent = "h:p/a", .target = "d:laptop", .kinds = {"start"},
        .until = "2025-03-01T00:00:00Z", .used_at = "2025-01-02T00:00:00Z"},
       "g3 h:p/a -> d:laptop start until 2025-03-01T00:00:00Z standing used 2025-01-02T00:00:00Z"},
      {"empty parts", {.kinds = {"text"}}, kDash + " " + kDash + " -> " + kDash + " text until " + kDash},
      {"cleaned", {.id = "g\x1b", .agent = "l:x", .target = "s:\ty", .kinds = {"te\nxt"}, .until = "u"},
       "g? l:x -> s:?y te?xt until u"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
  // which row failed.
  for (const Case& c : cases) EXPECT_EQ(GrantLine(c.g), c.want) << c.name;
}

// A last_at takes the place of at instead of joining it. An empty role and a zero count leave no
// gap, so the empty link prints just four dashes, for kind, from, to and time.
TEST(LinkLine, Cases) {
  struct Case {
    std::string name;
    protocol::Link l;
    std::string want;
  };
  // In the second row the multiplication sign and the count are two adjacent literals. A hex
  // escape takes every hex digit after it, so the 12 written straight after \x97 would be read as
  // part of the escape.
  const Case cases[] = {
      {"plain", {.kind = "created", .from = Ref("d:laptop"), .to = Ref("s:w1"), .at = "2025-01-01T00:00:00Z"},
       "created d:laptop -> s:w1 2025-01-01T00:00:00Z"},
      {"role, count, last at",
       {.kind = "messaged", .from = Ref("s:w1"), .to = Ref("h:p/a"), .role = "peer", .count = 12,
        .at = "2025-01-01T00:00:00Z", .last_at = "2025-01-01T00:05:00Z"},
       "messaged s:w1 -> h:p/a peer \xC3\x97" "12 2025-01-01T00:05:00Z"},
      {"empty", {}, kDash + " " + kDash + " -> " + kDash + " " + kDash},
      {"cleaned role", {.kind = "k", .from = Ref("a"), .to = Ref("b"), .role = "r\x07", .at = "t"}, "k a -> b r? t"},
  };
  for (const Case& c : cases) EXPECT_EQ(LinkLine(c.l), c.want) << c.name;
}

TEST(DecisionLine, Cases) {
  EXPECT_EQ(DecisionLine({.allowed = true, .rule = "same-project"}), "allowed same-project");
  // The first "grant" is the rule's name and the second is the label before the grant's id.
  EXPECT_EQ(DecisionLine({.allowed = true, .rule = "grant", .grant = "g1"}), "allowed grant grant g1");
  EXPECT_EQ(DecisionLine({.allowed = false, .rule = "default", .reason = "no grant"}), "refused default: no grant");
  // A refusal without a reason keeps its colon and the blank after it, as the refusal rows of
  // HistoryDetail do, while the empty rule becomes a dash.
  EXPECT_EQ(DecisionLine({.allowed = false}), "refused " + kDash + ": ");
}

TEST(ReceiptLine, Cases) {
  EXPECT_EQ(ReceiptLine({.state = "read", .at = "t1"}), "t1 read");
  EXPECT_EQ(ReceiptLine({.state = "refused", .at = "t1", .by = Ref("d:x"), .reason = "busy", .via = "pty"}),
            "t1 refused by d:x busy via pty");
  // Time and state get a dash when empty. The by, reason and via parts are left out together with
  // their labels.
  EXPECT_EQ(ReceiptLine({}), kDash + " " + kDash);
}

TEST(WriteStatus, AnIDLineThenAReceiptALine) {
  base::StringWriter w;
  // An Error is true when something failed, so ASSERT_FALSE means the write succeeded. Receipts
  // print in the order given, each indented by two blanks.
  ASSERT_FALSE(WriteStatus(w, "m1", "read", {{.state = "delivered", .at = "t1"}, {.state = "read", .at = "t2"}}));
  EXPECT_EQ(w.data(), "m1 read\n  t1 delivered\n  t2 read\n");
}

TEST(WriteInbox, ARefColumnWhenAnyMessageHasARef) {
  // A body of two lines shows that the table keeps just the first, so one message stays on one
  // row.
  protocol::MessageEntry a{.message = {.id = "m1", .from = Ref("s:w1"), .ref = "2025-01-01-x", .body = "hi\nthere",
                                       .at = "t1"},
                           .state = "read"};
  // This row has the widest id and sender but no state, ref or body, so it tests both the dash and
  // the padding of empty cells.
  protocol::MessageEntry b{.message = {.id = "m22", .from = Ref("s:w10"), .body = "", .at = "t2"}, .state = ""};
  base::StringWriter w;
  ASSERT_FALSE(WriteInbox(w, {a, b}));
  // Each column is as wide as its widest cell plus two blanks. The ids take 3 + 2, so "m1" is
  // followed by three blanks. The dash counts as one column, so five blanks bring it to the 4 + 2
  // of "read". The second row has no ref, and its sender is followed by 2 + 16 + 2 = 20 blanks,
  // where 16 is the width of "ref=2025-01-01-x".
  EXPECT_EQ(w.data(),
            "m1   read  t1  s:w1   ref=2025-01-01-x  hi\n"
            "m22  " + kDash + "     t2  s:w10                    \n");
}

TEST(WriteWatchEvent, MessageReceiptOrNothing) {
  base::StringWriter w;
  protocol::MessageWatchEvent m{.kind = "receipt",  // the kind is not read
                                .message = protocol::Message{.id = "m1", .from = Ref("s:a"), .to = Ref("s:b"),
                                                             .body = "one\ntwo", .at = "t"}};
  ASSERT_FALSE(WriteWatchEvent(w, m));
  // The receipt has no time, so a dash stands between its id and its state.
  ASSERT_FALSE(WriteWatchEvent(w, {.kind = "receipt", .receipt = protocol::MessageReceipt{.id = "m1", .state = "acked"}}));
  // With neither a message nor a receipt the event writes nothing and is still no error, which is
  // why two lines are expected from three calls.
  ASSERT_FALSE(WriteWatchEvent(w, {.kind = "message"}));
  EXPECT_EQ(w.data(), "message t m1 s:a -> s:b one\nreceipt m1 " + kDash + " acked\n");
}

// The detail leaves out the message's own time, unlike the watch line, but a receipt keeps its
// time. In the last row no member is set and the result is a plain ASCII hyphen, not the em dash
// used for empty fields.
TEST(HistoryDetail, ByTheFirstMemberPresent) {
  struct Case {
    std::string name;
    protocol::HistoryEntry e;
    std::string want;
  };
  const Case cases[] = {
      {"message", {.type = "message", .message = protocol::Message{.id = "m1", .from = Ref("s:a"), .to = Ref("s:b"),
                                                                    .body = "x\ny"}},
       "m1 s:a -> s:b x"},
      {"receipt", {.type = "receipt", .receipt = protocol::MessageReceipt{.id = "m1", .state = "read", .at = "t"}},
       "m1 t read"},
      {"grant",
       {.type = "grant",
        .grant = protocol::Grant{.id = "g1", .agent = "l:x", .target = "s:y", .kinds = {"text"}, .until = "24h"}},
       "g1 l:x -> s:y text until 24h"},
      {"refusal with a reason",
       {.type = "refusal", .refusal = protocol::Refusal{.from = Ref("s:a"), .to = "h:p/x", .kind = "text",
                                                         .reason = "no grant"}},
       "s:a -> h:p/x text: no grant"},
      {"refusal without one: the colon and a space",
       {.type = "refusal", .refusal = protocol::Refusal{.from = Ref("s:a"), .to = "", .kind = "text"}},
       "s:a -> " + kDash + " text: "},
      {"none", {.type = "other"}, "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(HistoryDetail(c.e), c.want) << c.name;
  protocol::Notice n{.topic = "site.up", .subject = "s:a", .at = "t"};
  // The expected text comes from NoticeLine itself, so a change of the notice's wording needs no
  // change here. What is tested is that the history shows a notice through that function.
  EXPECT_EQ(HistoryDetail({.type = "notice", .notice = n}), notify_common::NoticeLine(n));
}

TEST(WaitLine, TheViaOfTheLastReceiptThatNamesOne) {
  EXPECT_EQ(WaitLine("m1", "read", {}), "read m1");
  // The search runs from the newest receipt back. The last one names no via and is passed over,
  // then "pty" is found before "push".
  EXPECT_EQ(WaitLine("m1", "read", {{.via = "push"}, {.via = "pty"}, {.state = "read"}}), "read m1 via pty");
  EXPECT_EQ(WaitLine("", "", {}), kDash + " " + kDash);
}

TEST(WaitMissed, TimedOutOrNeverToBe) {
  // A delivered message can still move on to read or acked, so missing the goal is reported as a
  // timeout, together with the state reached.
  EXPECT_EQ(WaitMissed("delivered", base::kMinute).Text(), "wait: timed out after 1m0s (state delivered)");
  EXPECT_EQ(WaitMissed("expired", base::kMinute).Text(),
            "wait: the message is expired and will not become what was waited for");
  // An empty state has rank 0 just as "expired" has, so it gets the second wording, with a dash
  // for the state.
  EXPECT_EQ(WaitMissed("", base::kMinute).Text(),
            "wait: the message is " + kDash + " and will not become what was waited for");
}

TEST(StateRank, OnlyTheFourStatesRank) {
  // The ranks run from 1 for queued to 4 for acked. Rank 0 marks states that don't lead on to a
  // later one, and unknown ones such as the empty string.
  EXPECT_EQ(StateRank("queued"), 1);
  EXPECT_EQ(StateRank("acked"), 4);
  for (const char* s : {"draft", "expired", "refused", ""}) EXPECT_EQ(StateRank(s), 0) << s;
  EXPECT_FALSE(CheckWaitState("read"));
  // Queued has a rank but is refused as a goal, so having a rank is not enough to be waited for.
  EXPECT_EQ(CheckWaitState("queued").Text(), "state \"queued\" is not delivered, read or acked");
}

}  // namespace
}  // namespace message_print_test
}  // namespace vantel::verbs::message
