// `notify push` and `notify list` as whole processes against both
// generations of the daemon stand-in: posting to another session's queue,
// its two logs as a table, and the notice forms a newer daemon takes.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli/verbs/notify/notify_testutil.h"

namespace vantel::verbs::notify {
namespace notify_push_list_process_test {
namespace {

using testing::kW2SID;
using testing::RunOutcome;

// One live session named w2, so that the address alice@local/w2 used below leads to kW2SID.
const std::string kW2 = std::string(R"({"sessions":[{"sid":")") + kW2SID +
                        R"(","name":"w2","state":"live","alive":true}]})";
// Has both parts, project and feature, so the newer daemon's notice can be checked for the split
// at the slash.
constexpr const char* kRef = "2025-03-01-login/02-tests";

// Starts no daemon itself: every test calls Start first, each with the state it needs.
class NotifyPushList : public testing::NotifyProcess {};

// Pushes the same ref twice and then another one. The repeat must come back with the first id,
// while the different ref must get an id of its own.
TEST_F(NotifyPushList, APostIsQueuedThenCoalesced) {
  Start(kW2, "{}");
  RunOutcome json = Run({"notify", "push", "alice@local/w2", "answered", "--ref", kRef, "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  std::smatch m;
  // The pattern allows no coalesced key, so a first post must leave it out of the JSON. An id is
  // 26 characters: one from 0 to 7, then 25 digits or capitals without I, L, O and U. The raw
  // string needs its re delimiter because the pattern itself contains a parenthesis followed by a
  // quote.
  ASSERT_TRUE(std::regex_match(json.out, m, std::regex(R"re(\{"ok":true,"id":"([0-7][0-9A-HJKMNP-TV-Z]{25})"\}\n)re")))
      << json.out;
  const std::string id = m[1];
  // Drops --json, so the same push now checks the text form against the id captured above.
  RunOutcome again = Run({"notify", "push", "alice@local/w2", "answered", "--ref", kRef});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "coalesced " + id + "\n");
  RunOutcome other = Run({"notify", "push", "alice@local/w2", "answered", "--ref", "2025-03-01-login"});
  EXPECT_EQ(other.code, 0) << other.err;
  EXPECT_TRUE(std::regex_match(other.out, std::regex("queued [0-7][0-9A-HJKMNP-TV-Z]{25}\n"))) << other.out;
  EXPECT_NE(other.out, "queued " + id + "\n");
  const std::vector<std::string> posted = Payloads("notify.post");
  // The coalesced push counts too: the client sends every post, and the merging happens on the
  // daemon's side. The assertion also guards the index below.
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0], std::string(R"({"target_sid":")") + kW2SID + R"(","code":"answered","ref":")" + kRef + R"("})");
  EXPECT_EQ(json.err + again.err + other.err, "");
}

TEST_F(NotifyPushList, AnInvalidIdAnsweredFails) {
  Start(kW2, R"({"post_id":"not-a-notification-id"})");
  RunOutcome r = Run({"notify", "push", "alice@local/w2", "answered", "--ref", kRef});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, testing::Program() + " notify push: " + testing::Daemon() +
                       " answered with an invalid notification id\n");
}

// The three sent entries take the three recipient cases of SentState: null, an empty list and a
// list of two. The received entry has a via, which is added to its state.
TEST_F(NotifyPushList, TheListIsBothLogsAsATable) {
  Start(kW2, std::string(R"({"sent":{")") + kW2SID + R"(":[
      {"id":"01JAAAAAAAAAAAAAAAAAAAAAA1","code":"done","at":"2025-03-01T09:00:00Z","source":"osc","recipients":null},
      {"id":"01JBBBBBBBBBBBBBBBBBBBBBB2","code":"review","ref":"2025-03-01-login/02-tests","at":"2025-03-01T09:10:00Z",
       "source":"osc","recipients":[]},
      {"id":"01JCCCCCCCCCCCCCCCCCCCCCC3","code":"error","at":"2025-03-01T09:20:00Z","source":"osc",
       "recipients":[{"origin":"alice@local/5e55104a","delivered_at":"2025-03-01T09:20:01Z"},{"origin":"bob@lab/77777777"}]}]},
    "received":{")" + kW2SID + R"(":[
      {"id":"01JDDDDDDDDDDDDDDDDDDDDDD4","code":"answered","from":"carol@lab/12345678","ref":"2025-03-01-login/02-tests",
       "at":"2025-03-01T09:30:00Z","enqueued_at":"2025-03-01T09:30:01Z","state":"processed",
       "processed_at":"2025-03-01T09:31:00Z","via":"acp"}]}})");
  RunOutcome r = Run({"notify", "list", "alice@local/w2"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Columns two spaces apart, the widest cell setting the width; an empty
  // cell is an em dash, counted as one character.
  const std::string kEm = "\xE2\x80\x94";
  // The two joined origins are 37 characters, so FROM/TO is 39 wide with its gap, and an em dash
  // there is followed by 38 spaces. IDs are cut to 8 characters, as in 01JAAAAA.
  EXPECT_EQ(r.out,
            std::string("LOG       ID        CODE      FROM/TO                                REF                        AT                    STATE\n") +
                "sent      01JAAAAA  done      " + kEm + "                                      " + kEm + "                          2025-03-01T09:00:00Z  raised\n" +
                "sent      01JBBBBB  review    " + kEm + "                                      2025-03-01-login/02-tests  2025-03-01T09:10:00Z  no recipients\n" +
                "sent      01JCCCCC  error     alice@local/5e55104a,bob@lab/77777777  " + kEm + "                          2025-03-01T09:20:00Z  delivered to 2\n" +
                "received  01JDDDDD  answered  carol@lab/12345678                     2025-03-01-login/02-tests  2025-03-01T09:30:00Z  processed via acp\n");
  EXPECT_EQ(r.err, "");
  // Without --sent or --received there is one request per log, sent first.
  EXPECT_EQ(Payloads("notify.list"),
            (std::vector<std::string>{std::string(R"({"sid":")") + kW2SID + R"(","log":"sent"})",
                                      std::string(R"({"sid":")") + kW2SID + R"(","log":"received"})"}));
}

// Runs both verbs against a daemon of the newer generation, where push has to publish and list has
// to read notices. The third seeded notice is about another session and is there to be left out.
TEST_F(NotifyPushList, ANewerDaemonTakesTheNoticeForms) {
  Start(kW2, std::string(R"({"generation":"newer","notices":[
      {"v":1,"id":"01JEEEEEEEEEEEEEEEEEEEEEE5","from":{"address":"b:box"},"class":"","topic":"session.state",
       "subject":"s:)") + kW2SID + R"(","fields":{"state":"running"},"at":"2025-03-01T09:00:00Z"},
      {"v":1,"id":"01JFFFFFFFFFFFFFFFFFFFFFF6","from":{"address":"b:box"},"class":"","topic":"session.conn",
       "subject":"s:)" + kW2SID + R"(","fields":{"event":"attach","by":"laptop"},"at":"2025-03-01T09:01:00Z"},
      {"v":1,"id":"01JGGGGGGGGGGGGGGGGGGGGGG7","from":{"address":"b:box"},"class":"","topic":"session.state",
       "subject":"s:other","fields":{"state":"exited"},"at":"2025-03-01T09:02:00Z"}]})");
  RunOutcome push = Run({"notify", "push", "alice@local/w2", "answered", "--ref", kRef});
  EXPECT_EQ(push.code, 0) << push.err;
  EXPECT_TRUE(std::regex_match(push.out, std::regex("published [0-7][0-9A-HJKMNP-TV-Z]{25}\n"))) << push.out;
  // Feature stands before state in the payload, although AnsweredNotice sets state first.
  EXPECT_EQ(Payloads("notify.publish"),
            std::vector<std::string>{
                R"({"topic":"project.state","subject":"2025-03-01-login","fields":{"feature":"02-tests","state":"answered"}})"});
  RunOutcome list = Run({"notify", "list", "alice@local/w2"});
  EXPECT_EQ(list.code, 0) << list.err;
  // Two lines, not three: the notice about s:other is missing. Fields print in name order, so by
  // precedes event although the seed has them the other way round.
  EXPECT_EQ(list.out, std::string("2025-03-01T09:00:00Z session.state s:") + kW2SID + " state=running from=b:box\n" +
                          "2025-03-01T09:01:00Z session.conn s:" + kW2SID + " by=laptop event=attach from=b:box\n");
  EXPECT_EQ(push.err + list.err, "");
}

}  // namespace
}  // namespace notify_push_list_process_test
}  // namespace vantel::verbs::notify
