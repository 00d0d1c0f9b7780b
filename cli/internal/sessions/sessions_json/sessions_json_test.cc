/*
 * Checks the JSON listing from wire text to final bytes. Listing decodes a session array as the
 * daemon would send it, and kStamp supplies the shared columns and the client identity for the
 * "mine" flags. Some tests compare the whole encoded line, which pins member order and which
 * members are left out; others look at the rows before encoding, where cleaned and copied texts
 * can be told apart. The last one checks that a failed write is reported.
 */
#include "cli/internal/sessions/sessions_json/sessions_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io.h"
#include "base/json.h"

namespace vantel::sessions_json {
namespace sessions_json_test {
namespace {

// Wraps the bare array in a {"sessions": ...} object so that it decodes through the real response
// type. A decoding failure is recorded but doesn't stop the test.
std::vector<protocol::SessionInfo> Listing(std::string_view sessions_json) {
  protocol::SessionListResponse list;
  EXPECT_TRUE(base::json::Unmarshal(std::string(R"({"sessions":)") + std::string(sessions_json) + "}", list).ok());
  return list.sessions;
}

// A record counts as "mine" in these tests only with the fingerprint "SHA256:me" and the kind
// "agent" together.
const ListingStamp kStamp{.gateway = "local", .gateway_name = "Local", .user = "alice", .relay = "",
                          .own_fp = "SHA256:me", .own_kind = "agent"};

TEST(SessionsJSON, ListingRowsByteForByte) {
  // The first session has each plain field set, and its harness "Claude" comes out as "claude".
  // The second is closed, so its harness is dropped although the name is known; its -5 bytes
  // become 0 and its zero time an empty string. The third has an unknown opened_kind and an
  // unknown harness, and both come out empty.
  const auto sessions = Listing(
      R"([{"sid":"w1","name":"w1","name_source":"user","state":"live","created_at":1700000000,)"
      R"("last_interact_at":1700000060,"opened_kind":"agent","output_bytes":12,"last_output_at":1700000001,)"
      R"("writer":{"device":"laptop","fp":"SHA256:me","kind":"agent","via":"local"},"harness":"Claude"},)"
      R"({"sid":"c2","name":"","state":"closed","vudo":true,"created_at":0,"output_bytes":-5,"harness":"claude"},)"
      R"({"sid":"a3","name":"brisk-otter","name_source":"auto","state":"live","opened_kind":"shell","harness":"no such"}])");
  auto line = SessionsJSONLine(sessions, kStamp);
  ASSERT_TRUE(line.ok());
  // An absent writer or take is written as null, while vudo, created_by, attention, connections
  // and notifications vanish when unset. That is why vudo appears in the second row alone.
  EXPECT_EQ(*line,
            R"([{"sid":"w1","name":"w1","name_source":"user","state":"live","gateway":"local","gateway_name":"Local",)"
            R"("user":"alice","relay":"","created":"2023-11-14T22:13:20Z","last_activity":"2023-11-14T22:14:20Z",)"
            R"("opened_kind":"agent","writer":{"device":"laptop","kind":"agent","mine":true},"output_bytes":12,)"
            R"("last_output_at":"2023-11-14T22:13:21Z","harness":"claude","take":null},)"
            R"({"sid":"c2","name":"","name_source":"","state":"closed","vudo":true,"gateway":"local",)"
            R"("gateway_name":"Local","user":"alice","relay":"","created":"","last_activity":"","opened_kind":"",)"
            R"("writer":null,"output_bytes":0,"last_output_at":"","harness":"","take":null},)"
            R"({"sid":"a3","name":"brisk-otter","name_source":"auto","state":"live","gateway":"local",)"
            R"("gateway_name":"Local","user":"alice","relay":"","created":"","last_activity":"","opened_kind":"",)"
            R"("writer":null,"output_bytes":0,"last_output_at":"","harness":"","take":null}])"
            "\n");
}

// An empty list must encode as an array, not null, both from the line builder and through the
// writer.
TEST(SessionsJSON, NoSessionsIsAnEmptyArray) {
  auto line = SessionsJSONLine({}, kStamp);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line, "[]\n");
  base::StringWriter out;
  ASSERT_TRUE(RenderSessionsJSON(out, {}, kStamp).ok());
  EXPECT_EQ(out.data(), "[]\n");
}

TEST(SessionsJSON, IsMine) {
  struct Case {
    const char* fp;
    const char* kind;
    const char* own_fp;
    const char* own_kind;
    bool mine;
  };
  const std::vector<Case> cases = {
      {"F", "agent", "F", "agent", true},
      {"F", "app", "F", "app", true},
      {"F", "tui", "F", "tui", true},
      {"F", "agent", "F", "app", false},   // same key, another kind of client
      {"G", "agent", "F", "agent", false},  // another key
      {"", "agent", "", "agent", false},    // no signers: never mine
      {"F", "cli", "F", "cli", false},      // kinds outside app/tui/agent never match
      {"F", "", "F", "", false},
      {"F", "Agent", "F", "agent", false},
  };
  for (const Case& c : cases) {
    // The first operand is made a std::string because two char pointers can't be added.
    SCOPED_TRACE(std::string(c.fp) + "/" + c.kind + " vs " + c.own_fp + "/" + c.own_kind);
    EXPECT_EQ(IsMine(c.fp, c.kind, c.own_fp, c.own_kind), c.mine);
  }
}

// Puts control characters, and in one place a direction override, into most nested records, then
// checks the rows and the encoded line. Cleaning puts a "?" in place of each such character and
// leaves the rest of an escape sequence, so ESC "[2J" becomes "?[2J".
TEST(SessionsJSON, OuterTextIsCleanedNestedRecordsFilled) {
  const auto sessions = Listing(
      R"([{"sid":"s","name":"n\u001b\n","state":"live",)"
      R"("writer":{"device":"d\u001b[2J","fp":"x","kind":"t\u0007ui"},)"
      R"("take":{"device":"ph\u202eone","fp":"SHA256:me","kind":"agent","since":1700000000},)"
      R"("created_by":{"gateway":"g\u0007","user":"u","kind":"tui"},)"
      R"("attention":{"kind":"question","text":"a\u001bb","since":1700000000},"wake":"pty",)"
      R"("connections":[{"device":"c\u0007","kind":"app","via":"relay","role":"viewer","stream":"pty","since":1}],)"
      R"("notifications":{"queued":2,"last":{"id":"i\u0007","code":"done","from":"f","at":"t","v":3}}}])");
  auto rows = SessionsJSONRows(sessions, kStamp);
  ASSERT_EQ(rows.size(), 1u);
  const SessionJSON& r = rows[0];
  EXPECT_EQ(r.name, "n\x1b\n");  // copied: the JSON encoding escapes it
  ASSERT_TRUE(r.writer.has_value());
  // Not mine because the fingerprint "x" differs from the stamp's; the kind with a BEL inside
  // wouldn't match either.
  EXPECT_EQ(*r.writer, (WriterJSON{.device = "d?[2J", .kind = "t?ui", .mine = false}));
  ASSERT_TRUE(r.take.has_value());
  // The entry has no idle_at, so it stays 0 and is shown as an empty string rather than as 1970.
  EXPECT_EQ(*r.take, (TakeJSON{.device = "ph?one", .kind = "agent", .mine = true,
                               .since = "2023-11-14T22:13:20Z", .idle_at = ""}));
  ASSERT_TRUE(r.created_by.has_value());
  EXPECT_EQ(r.created_by->gateway, "g?");
  ASSERT_TRUE(r.attention.has_value());
  // The listing shows "?" where the one-line status would show a space, because only the latter
  // replaces controls with OneLineText first.
  EXPECT_EQ(r.attention->text, "a?b");
  // No source was sent; any kind but "waiting" then defaults to "hook".
  EXPECT_EQ(r.attention->source, "hook");
  EXPECT_EQ(r.attention->wake, "pty");
  ASSERT_EQ(r.connections.size(), 1u);
  // ConnectionJSON has no operator==, so the encoded text is compared instead, which also shows
  // that an empty origin is left out.
  auto conn = base::json::Marshal(r.connections[0]);
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(*conn, R"({"device":"c?","kind":"app","via":"relay","role":"viewer","stream":"pty",)"
                   R"("since":"1970-01-01T00:00:01Z"})");
  ASSERT_TRUE(r.notifications.has_value() && r.notifications->last.has_value());
  EXPECT_EQ(r.notifications->queued, 2);
  EXPECT_EQ(r.notifications->last->id, "i?");
  EXPECT_EQ(r.notifications->last->v, 3);

  auto line = SessionsJSONLine(sessions, kStamp);
  ASSERT_TRUE(line.ok());
  // The match runs on into "connections" to prove that the object closes right after wake, with no
  // deliver member.
  EXPECT_NE(line->find(R"("attention":{"kind":"question","source":"hook","app":"","progress":null,"text":"a?b",)"
                       R"("since":"2023-11-14T22:13:20Z","state":"live","opened_kind":"","wake":"pty"},)"
                       R"("connections":[)"),
            std::string::npos)
      << *line;
  EXPECT_NE(line->find(R"("name":"n\u001b\n")"), std::string::npos);
  // The line feed in the name is encoded as a backslash and an "n", so the only real one is the
  // last byte.
  EXPECT_EQ(line->find('\n'), line->size() - 1);  // one line whatever the texts hold
}

// A record that says "none" and no record at all are different answers: the first row has an
// attention object, the second has none.
TEST(SessionsJSON, AttentionOnlyWhenReported) {
  auto none = Listing(R"([{"sid":"s","state":"live","attention":{"kind":"none"}},{"sid":"t","state":"live"}])");
  auto rows = SessionsJSONRows(none, kStamp);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_TRUE(rows[0].attention.has_value());
  EXPECT_EQ(rows[0].attention->kind, "none");
  EXPECT_FALSE(rows[1].attention.has_value());
  EXPECT_FALSE(rows[1].created_by.has_value());
  EXPECT_FALSE(rows[1].notifications.has_value());
}

TEST(SessionsJSON, RenderReportsTheWriteError) {
  // Refuses every write. With no sessions to encode, the error can only come from here, and its
  // text must arrive unchanged.
  struct Failing : base::Writer {
    base::Error Write(std::string_view) override { return base::Error::New("write: broken pipe"); }
  } out;
  base::Error err = RenderSessionsJSON(out, {}, kStamp);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text(), "write: broken pipe");
}

}  // namespace
}  // namespace sessions_json_test
}  // namespace vantel::sessions_json
