/*
 * Exercises the desk's bookkeeping on a single thread, so the Locked operations are called without
 * taking mu. The helpers build messages, drafts and history entries around session sess1, and Ids
 * turns the resulting item list into short strings that a test can compare in one step. State
 * tests run an operation and then compare that list or the operation's result. The last tests
 * cover the text functions, where the exact wording is the contract.
 */
#include "cli/app/messages/message_desk.h"

#include <gtest/gtest.h>

namespace vantel::app::messages {
namespace message_desk_test {
namespace {

constexpr const char* kDeskSid = "sess1";

protocol::Message Msg(const std::string& id, const std::string& to = "s:sess1", const std::string& kind = "text") {
  protocol::Message m;
  m.id = id;
  m.kind = kind;
  m.from.address = "s:w2";
  m.to.address = to;
  m.body = "hello there";
  m.at = "2026-05-01T12:00:00Z";
  return m;
}

protocol::MessageDraft Draft(const std::string& id, const std::string& from = "s:sess1") {
  protocol::MessageDraft d;
  d.id = id;
  d.from.address = from;
  d.to.address = "s:w2";
  d.body = "on it";
  d.expires_at = "2026-05-01T12:10:00Z";
  return d;
}

// A draft or unread message shows as its bare id, a read one gets "-" and an acknowledged one "+".
// So {"b", "r-", "a+"} means b is unread, r was read without an ack, and a was acked, in the
// desk's own order.
std::vector<std::string> Ids(Desk& d) {
  std::vector<std::string> ids;
  for (const auto& item : d.ItemsLocked()) ids.push_back(item.ID() + (item.read ? (item.acked ? "+" : "-") : ""));
  return ids;
}

protocol::HistoryEntry MessageEntry(const protocol::Message& m) {
  protocol::HistoryEntry e;
  e.type = "message";
  e.message = m;
  return e;
}
// Carries an id and a state and leaves the rest of the receipt empty, so the fold can tie it to a
// message by id alone.
protocol::HistoryEntry ReceiptEntry(const std::string& id, const std::string& state) {
  protocol::HistoryEntry e;
  e.type = "receipt";
  e.receipt = protocol::MessageReceipt{id, state, "", std::nullopt, "", ""};
  return e;
}

// Hiding must leave a trace of the id: the card is gone from the list, yet neither a repeated push
// nor a history fold may bring it back. Otherwise a reconnect that replays history would undo the
// user's choice.
TEST(MessageDesk, TakesEachMessageOnceAndHiddenNeverReturns) {
  Desk d;
  EXPECT_FALSE(d.CurrentLocked().has_value());
  EXPECT_TRUE(d.AddLocked(Msg("m1")));
  EXPECT_FALSE(d.AddLocked(Msg("m1")));
  d.HideLocked("m1");
  EXPECT_FALSE(d.AddLocked(Msg("m1")));
  for (const auto& item : FoldHistory(kDeskSid, {MessageEntry(Msg("m1"))})) d.FoldLocked(item);
  EXPECT_TRUE(Ids(d).empty());
  EXPECT_EQ(d.CountLocked(), 0);
}

TEST(MessageDesk, HistoryFold) {
  Desk d;
  d.AddLocked(Msg("live"));
  d.AddLocked(Msg("marked"));
  // The mark goes in together with the read entry, because history has no receipt for this message
  // and would otherwise present it as unread again.
  d.marked.insert("marked");
  d.RetireLocked("marked", false);
  const std::vector<protocol::HistoryEntry> history = {
      MessageEntry(Msg("live")),                              // already on the desk: once
      MessageEntry(Msg("old")),    ReceiptEntry("old", "delivered"),
      MessageEntry(Msg("acked")),  ReceiptEntry("acked", "read"), ReceiptEntry("acked", "acked"),
      MessageEntry(Msg("marked")),                            // history still says delivered
      MessageEntry(Msg("other", "s:elsewhere")),              // to another session
      MessageEntry(Msg("note", "s:sess1", "notify")),         // notify: the live stream only
      MessageEntry(Msg("gone")),   ReceiptEntry("gone", "expired"),
      ReceiptEntry("nobody", "acked"),
  };
  for (const auto& item : FoldHistory(kDeskSid, history)) d.FoldLocked(item);
  // Unread comes first: live is not doubled, and old stays unread since "delivered" settles
  // nothing. marked- precedes acked+ because it was already read before the fold, while acked
  // takes the last of its two receipts. The message to another session, the notify, the expired
  // one and the receipt without a message leave no item.
  EXPECT_EQ(Ids(d), (std::vector<std::string>{"live", "old", "marked-", "acked+"}));
  // A second fold changes nothing.
  for (const auto& item : FoldHistory(kDeskSid, history)) d.FoldLocked(item);
  EXPECT_EQ(Ids(d), (std::vector<std::string>{"live", "old", "marked-", "acked+"}));
}

TEST(MessageDesk, Receipts) {
  const struct {
    std::string state;
    bool changed;
    std::vector<std::string> want;
  } cases[] = {
      {"acked", true, {"b", "r-", "a+"}},
      {"expired", true, {"b", "r-"}},
      {"refused", true, {"b", "r-"}},
      {"delivered", false, {"a", "b", "r-"}},
      {"read", false, {"a", "b", "r-"}},
  };
  for (const auto& c : cases) {
    // A fresh desk per row, since a receipt that takes effect moves or removes "a" and would spoil
    // the next case.
    Desk d;
    d.AddLocked(Msg("a"));
    d.AddLocked(Msg("b"));
    d.AddLocked(Msg("r"));
    d.RetireLocked("r", false);
    EXPECT_EQ(d.ReceiptLocked({"a", c.state, "", std::nullopt, "", ""}), c.changed) << c.state;
    // An ack moves "a" behind "r" in the read part, expired and refused drop it altogether, and
    // delivered or read leave it unread in its place.
    EXPECT_EQ(Ids(d), c.want) << c.state;
    // A receipt for a read message changes nothing.
    EXPECT_FALSE(d.ReceiptLocked({"r", c.state, "", std::nullopt, "", ""})) << c.state;
  }
}

TEST(MessageDesk, SelectionClampsAndFollowsTheEditedCard) {
  Desk d;
  d.AddLocked(Msg("a"));
  d.AddLocked(Msg("b"));
  // Far past the end on purpose: with two items, CurrentLocked has to pull 9 back to 1 and store
  // that in sel.
  d.sel = 9;
  EXPECT_EQ(d.CurrentLocked()->item.ID(), "b");
  EXPECT_EQ(d.sel, 1);
  d.editing = true;
  d.edit_id = "b";
  // The draft goes in front of the messages, so the list becomes d1, a, b and the edited card
  // slides from index 1 to 2. Keeping the old index would put the reply under "a".
  d.SyncDraftsLocked(kDeskSid, {Draft("d1")});
  // The item holds bare pointers, so it is read here, before ForgetLocked takes the message away.
  const auto cur = d.CurrentLocked();
  EXPECT_EQ(cur->item.ID(), "b");
  EXPECT_EQ(cur->index, 2);
  d.ForgetLocked("b");
  EXPECT_FALSE(d.editing);
  EXPECT_TRUE(d.edit_id.empty());
}

TEST(MessageDesk, DraftSync) {
  Desk d;
  // Draft x comes from another session and is filtered out, which leaves d1 as the single fresh
  // one.
  DraftSync s = d.SyncDraftsLocked(kDeskSid, {Draft("d1"), Draft("x", "s:another")});
  ASSERT_EQ(s.fresh.size(), 1u);
  EXPECT_TRUE(s.changed);
  s = d.SyncDraftsLocked(kDeskSid, {Draft("d1")});
  EXPECT_TRUE(s.fresh.empty());
  EXPECT_FALSE(s.changed);
  d.SyncDraftsLocked(kDeskSid, {Draft("d1"), Draft("d2")});
  // An id in acted was settled here, so its absence from the next poll is expected: d2 is not
  // reported as gone, while d1, which vanished by itself, is. The desk counts as changed either
  // way.
  d.acted.insert("d2");  // sent from this screen
  s = d.SyncDraftsLocked(kDeskSid, {});
  EXPECT_EQ(s.gone, (std::vector<std::string>{"d1"}));
  EXPECT_TRUE(s.changed);
  d.auto_agent = true;
  EXPECT_TRUE(d.SyncDraftsLocked(kDeskSid, {Draft("d3")}).auto_agent);
}

// The reason can arrive as a state or as error text, and both lead to the same line. An acked
// draft or an unrelated error such as a refused connection gives no line. Ids are cut to six
// characters plus an ellipsis, while the shorter "abc" stays whole.
TEST(MessageDesk, GoneLines) {
  const struct {
    std::string state, error, want;
  } cases[] = {
      {"expired", "", "! draft 01HZX4… expired after 10 minutes — not sent"},
      {"", "draft expired", "! draft 01HZX4… expired after 10 minutes — not sent"},
      {"refused", "", "! draft 01HZX4… expired after 10 minutes or was dropped elsewhere — not sent"},
      {"", "not sent: dropped by the user",
       "! draft 01HZX4… expired after 10 minutes or was dropped elsewhere — not sent"},
      {"acked", "", ""},
      {"", "connection refused", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DraftGoneLine("01HZX4ABCDEF", c.state, c.error), c.want) << c.state << c.error;
  EXPECT_EQ(DraftGoneLine("abc", "expired", ""), "! draft abc expired after 10 minutes — not sent");
}

TEST(MessageDesk, CardTexts) {
  protocol::Message m = Msg("01HZX4ABCDEF");
  // Runs of blanks and the tab collapse to single spaces before the cut, so the preview keeps 24
  // characters of the tidied text, up to "faili", and then the ellipsis.
  m.body = "  please   look at\tthe failing build on box 7 ";
  EXPECT_EQ(HandoverLine(m),
            "Reply to message 01HZX4… from w2 (\"please look at the faili…\") with more detail, using message_reply");
  m.body = "hello there";
  EXPECT_EQ(HandoverLine(m), "Reply to message 01HZX4… from w2 (\"hello there\") with more detail, using message_reply");
  // The escape byte turns into "?", so error text cannot clear the screen it is printed on.
  EXPECT_EQ(CardError("ack", "no\x1b[2J"), "✗ ack: no?[2J");
  // The clock is printed in the local zone, so the zone is pinned before 12:00 is expected.
  setenv("TZ", "UTC", 1);
  EXPECT_EQ(HiddenNote(m, true), "hidden on this screen: w2 12:00 · still unread for every other device");
  m.at = "later";
  EXPECT_EQ(HiddenNote(m, false), "hidden on this screen: w2");
  // Without a thread of its own the message starts one, and the reply uses the message id as
  // thread. Once a thread is set, it wins.
  const protocol::MessageSendRequest r = ReplyRequest(m, "thanks");
  EXPECT_EQ(r.to, "s:w2");
  EXPECT_EQ(r.thread, "01HZX4ABCDEF");
  m.thread = "t1";
  EXPECT_EQ(ReplyRequest(m, "thanks").thread, "t1");
}

// Blanks and tabs around the words are tolerated but upper case is not, and a line answered with
// the usage text leaves auto_agent as it was.
TEST(MessageDesk, ComposedMessage) {
  Desk d;
  const std::string usage =
      "usage: /message auto-agent on|off — there is no auto-human: a human message always needs your keypress";
  EXPECT_EQ(ComposedMessage(d, "  auto-agent \t  on "),
            "✓ drafts from this session's harness now go out as agent messages · /message auto-agent off to undo");
  EXPECT_TRUE(d.auto_agent);
  EXPECT_EQ(ComposedMessage(d, "AUTO-AGENT OFF"), usage);
  EXPECT_TRUE(d.auto_agent);
  EXPECT_EQ(ComposedMessage(d, "auto-agent off"), "✓ drafts from this session's harness wait for your keypress again");
  EXPECT_FALSE(d.auto_agent);
  EXPECT_EQ(ComposedMessage(d, ""), usage);
}

}  // namespace
}  // namespace message_desk_test
}  // namespace vantel::app::messages
