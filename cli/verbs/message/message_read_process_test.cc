// The message group's reading and watching verbs as whole processes against
// the daemon stand-in: the inbox table, one-id verbs, a daemon too old for a
// verb, and the watch stream to each of its ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/wait_testutil.h"
#include "cli/verbs/message/message_testutil.h"

namespace vantel::verbs::message {
namespace message_read_process_test {
namespace {

using verb_kit::testing::RunOutcome;
using testing::Daemon;
using testing::Golden;
using testing::Lines;
using testing::Page;
using testing::Prog;


// Adds nothing to the shared process fixture. It gives these tests their own suite name and is the
// base of the watch fixture below.
class MessageRead : public testing::MessageProcess {};

TEST_F(MessageRead, TheInboxTableMatchesItsGolden) {
  StartMessages(testing::kThreeMessages);
  RunOutcome r = Run({"message", "inbox"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Golden("inbox.golden"));
  // Without a ref anywhere the ref column is two spaces: the body begins
  // four spaces after the widest sender.
  EXPECT_NE(r.out.find("h:2025-01-01-x/agent    bell"), std::string::npos) << r.out;
}

TEST_F(MessageRead, TheInboxAsJSONIsOneLine) {
  StartMessages(testing::kThreeMessages);
  RunOutcome r = Run({"message", "inbox", "--pending", "--limit", "2", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // rfind with position 0 tests for a prefix. Only the start of the object is fixed here, and the
  // newline count below shows that it is all on one line.
  EXPECT_EQ(r.out.rfind(R"({"messages":[{"message":{"v":1,"id":"01J00000000000000000000001")", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  // The comparison with a list of one also shows that the inbox was requested exactly once, with
  // both flags passed on.
  EXPECT_EQ(Payloads("message.inbox"), std::vector<std::string>{R"({"pending":true,"limit":2})"});
}

TEST_F(MessageRead, AnInboxThatCannotBeWrittenFails) {
  StartMessages(testing::kThreeMessages);
  // The inbox runs in both forms because the table and the JSON line are written by different
  // functions. Status and history cover the other text writers.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"message", "inbox"}, std::vector<std::string>{"message", "inbox", "--json"},
        std::vector<std::string>{"message", "status", "01J00000000000000000000001"},
        std::vector<std::string>{"message", "history"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // Standard output is a device that takes no data. A lost answer must give exit code 1 and a
    // single error line that names the verb, held in args[1], not a silent success.
    auto [code, err] = RunToFullDevice(args);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err.rfind(Prog() + " message " + args[1] + ": ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST_F(MessageRead, UsageFailuresDialNothing) {
  StartMessages(testing::kThreeMessages);
  const std::string inbox = Page({"message", "inbox"});
  // Each row pairs the words with the whole error output: the message, an empty line, then the
  // help page of the verb. The last row gives no --until, so its default has to pass
  // CheckWaitState for the timeout to be the thing refused.
  ExpectUsageFailures({
      {{"message", "ack"}, Prog() + ": message ack: takes <id>\n\n" + Page({"message", "ack"})},
      {{"message", "ack", "a", "b"}, Prog() + ": message ack: takes <id>\n\n" + Page({"message", "ack"})},
      {{"message", "inbox", "--json", "--format", "prompt"},
       Prog() + ": message inbox: --json and --format prompt disagree\n\n" + inbox},
      {{"message", "inbox", "--format", "yaml"},
       Prog() + ": message inbox: --format \"yaml\" is not text, json or prompt\n\n" + inbox},
      {{"message", "wait", "--until", "queued", "x"},
       Prog() + ": message wait: --until: state \"queued\" is not delivered, read or acked\n\n" +
           Page({"message", "wait"})},
      {{"message", "wait", "--timeout", "0s", "x"},
       Prog() + ": message wait: --timeout must be above 0 and at most 1h\n\n" + Page({"message", "wait"})},
  });
  // Counted after all the rows, so no usage failure may have opened a connection, although a
  // daemon was there to answer.
  EXPECT_EQ(Connections(), 0);
}

// The prompt inbox itself is the mcp family's (cli/verbs/mcp): outside any
// terminal of this account it refuses before reading the inbox.
TEST_F(MessageRead, ThePromptFormatNeedsATerminal) {
  StartMessages(testing::kThreeMessages);
  RunOutcome r = Run({"message", "inbox", "--format", "prompt"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Prog() + " message inbox: not inside a " + Prog() + " session or harness (VANTEL_SID names none on "
                       "this account's " + Daemon() + ")\n");
  EXPECT_TRUE(Requests("message.inbox").empty());
}

TEST_F(MessageRead, AckStatusAndWait) {
  StartMessages(testing::kThreeMessages);
  RunOutcome r = Run({"message", "ack", "01J00000000000000000000001"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "acked 01J00000000000000000000001\n");
  // The last word is the via of the receipt, which the status and wait lines below have to show.
  ASSERT_FALSE(daemon_->Command("set-state 01J00000000000000000000002 acked pty"));
  r = Run({"message", "status", "01J00000000000000000000002"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  // One heading and one receipt line.
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], "01J00000000000000000000002 acked");
  // The receipt's time isn't fixed by the test, so the line is checked by its indent and by its
  // end.
  EXPECT_EQ(lines[1].rfind("  ", 0), 0u);
  EXPECT_NE(lines[1].find(" acked via pty"), std::string::npos) << lines[1];
  // Acked already meets a wait for read at once.
  r = Run({"message", "wait", "01J00000000000000000000002"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "acked 01J00000000000000000000002 via pty\n");
  ASSERT_FALSE(daemon_->Command("set-state 01J00000000000000000000003 expired"));
  // Expired has rank 0 and can't reach acked, so the wait fails with the "will not become" wording
  // instead of a timeout.
  r = Run({"message", "wait", "--until", "acked", "01J00000000000000000000003"});
  EXPECT_EQ(r.code, 1);
  // The state reached goes to standard output even though the command fails, because WaitAndReport
  // prints before it judges the result.
  EXPECT_EQ(r.out, "expired 01J00000000000000000000003\n");
  EXPECT_EQ(r.err, Prog() + " message wait: wait: the message is expired and will not become what was waited for\n");
  // No message has this id. The error is printed after the verb's path, without the usage page.
  r = Run({"message", "status", "01J0000000000000000000000X"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, Prog() + " message status: message not found\n");
}

TEST_F(MessageRead, ClaimTakesOnlyALoop) {
  StartMessages();
  RunOutcome r = Run({"message", "claim", "l:2025-01-01-x"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "claimed l:2025-01-01-x\n");
  EXPECT_TRUE(WaitForNote("claimed l:2025-01-01-x"));
  // Taken after the first claim, so the comparison at the end concerns the second command alone.
  const int dialled = Connections();
  r = Run({"message", "claim", "s:abc"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(Prog() + " message claim: ", 0), 0u) << r.err;
  EXPECT_EQ(Connections(), dialled) << "refused before dialling";
}

TEST_F(MessageRead, ADaemonThatDoesNotKnowTheVerbIsTooOld) {
  StartMessages(R"({"refuse":{"message.claim":"unknown verb: message.claim"}})", "v0.3.0");
  RunOutcome r = Run({"message", "claim", "l:2025-01-01-x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Prog() + " message claim: daemon too old: " + Daemon() +
                       " v0.3.0 answers unknown verb: message.claim\n");
}

TEST_F(MessageRead, HistoryLinesOldestFirst) {
  // The message has a body of two lines and the refusal has an empty reason, to show the shortened
  // body and the bare colon in the output.
  StartMessages(R"({"history":[
    {"type":"message","at":"2025-01-01T00:00:00Z","message":{"v":1,"id":"01J00000000000000000000001","kind":"text",
      "from":{"address":"s:w1"},"to":{"address":"d:laptop"},"body":"hi\nmore","at":"2025-01-01T00:00:00Z"}},
    {"type":"refusal","at":"2025-01-01T00:00:01Z","refusal":{"from":{"address":"s:w1"},"to":"h:p/x","kind":"text","reason":""}}]})");
  RunOutcome r = Run({"message", "history", "--since", "24h", "--project", "2025-01-01-x"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Each line starts with the entry's time and type, and HistoryDetail supplies the rest. The
  // refusal therefore ends in a colon and a blank.
  EXPECT_EQ(r.out,
            "2025-01-01T00:00:00Z message 01J00000000000000000000001 s:w1 -> d:laptop hi\n"
            "2025-01-01T00:00:01Z refusal s:w1 -> h:p/x text: \n");
  // The endpoint and the limit weren't given, and they are absent from the request rather than
  // sent as empty values.
  EXPECT_EQ(Payloads("message.history"), std::vector<std::string>{R"({"project":"2025-01-01-x","since":"24h"})"});
}

// message watch in the background, its stream open.
class MessageWatch : public MessageRead {
 protected:
  Background Watch(const std::vector<std::string>& flags = {}) {
    std::vector<std::string> args = {"message", "watch"};
    args.insert(args.end(), flags.begin(), flags.end());
    Background b = RunInBackground("watch", args);
    // This has to be EXPECT, since ASSERT returns without a value and can't be used in a function
    // that returns one.
    EXPECT_TRUE(WaitForNote("stream message.watch"));
    return b;
  }
  bool WaitForOutput(const Background& b, int lines) {
    return vantel::testing::Eventually([&] {
      // Counting newlines means that a line still being written doesn't count as printed.
      const std::string out = vantel::testing::ReadFileOrEmpty(b.out);
      return std::count(out.begin(), out.end(), '\n') >= lines;
    });
  }
};

// In a raw string the \n of the body stays a backslash and an n, so the command is one line and
// the break appears only once the JSON is decoded. The text form must then print "ping" alone.
constexpr const char* kPushed =
    R"(push-message {"v":1,"id":"01J00000000000000000000007","kind":"text","from":{"address":"s:w1"},)"
    R"("to":{"address":"d:laptop"},"body":"ping\nmore","at":"2025-01-01T00:00:05Z"})";
constexpr const char* kReceipt =
    R"(push-receipt {"id":"01J00000000000000000000007","state":"read","at":"2025-01-01T00:00:06Z","by":{"address":"d:laptop"}})";

TEST_F(MessageWatch, PrintsEachEventUntilInterrupted) {
  StartMessages();
  Background b = Watch();
  ASSERT_FALSE(daemon_->Command(kPushed));
  // Waiting for each line before the next step fixes the order of the output and makes sure that
  // both events are printed before the interrupt.
  ASSERT_TRUE(WaitForOutput(b, 1));
  ASSERT_FALSE(daemon_->Command(kReceipt));
  ASSERT_TRUE(WaitForOutput(b, 2));
  ASSERT_FALSE(b.p->Kill(SIGINT));
  // An interrupt is the normal way to end a watch and gives 0, whereas an interrupted message wait
  // is a failure.
  EXPECT_EQ(Finish(b), 0) << vantel::testing::ReadFileOrEmpty(b.err);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.out),
            "message 2025-01-01T00:00:05Z 01J00000000000000000000007 s:w1 -> d:laptop ping\n"
            "receipt 01J00000000000000000000007 2025-01-01T00:00:06Z read by d:laptop\n");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.err), "");
}

TEST_F(MessageWatch, JSONEventsUntilTheStreamEnds) {
  StartMessages();
  Background b = Watch({"--json"});
  ASSERT_FALSE(daemon_->Command(kPushed));
  ASSERT_TRUE(WaitForOutput(b, 1));
  // The daemon closing the stream in good order also counts as success, like the interrupt above.
  ASSERT_FALSE(daemon_->Command("stream-end"));
  EXPECT_EQ(Finish(b), 0) << vantel::testing::ReadFileOrEmpty(b.err);
  const std::string out = vantel::testing::ReadFileOrEmpty(b.out);
  EXPECT_EQ(out.rfind(R"({"kind":"message","message":{"v":1,"id":"01J00000000000000000000007")", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST_F(MessageWatch, ARefusalOrAStrayFrameEndsItWithOne) {
  struct Case {
    std::string command, err;
  };
  // The first row is a refusal by the daemon, printed in its own words. The second is a frame that
  // doesn't belong on this stream, which the client itself reports.
  const Case cases[] = {
      {"stream-refuse endpoint d:laptop is gone", Prog() + " message watch: endpoint d:laptop is gone\n"},
      {"stream-stray notice", Prog() + " message watch: message_client: message.watch stream carried \"notice\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    StartMessages();
    Background b = Watch();
    ASSERT_FALSE(daemon_->Command(c.command));
    EXPECT_EQ(Finish(b), 1);
    EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.out), "");
    EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.err), c.err);
  }
}

}  // namespace
}  // namespace message_read_process_test
}  // namespace vantel::verbs::message
