// message send and message reply as whole processes against the daemon
// stand-in: what is sent, what is printed, the wait, and what is refused
// before anything is dialled.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/verbs/message/message_testutil.h"

namespace vantel::verbs::message {
namespace message_send_process_test {
namespace {

using verb_kit::testing::RunOutcome;
using testing::Daemon;
using testing::Page;
using testing::Prog;


// The id of a "<state> <id>" line.
std::string IDOf(const std::string& line) {
  // For "queued 01J...\n" the space is at 6, so the id starts at 7 and runs up to the first
  // newline; a second line in the output is left out. Text without a space gives an empty id.
  const std::size_t sp = line.find(' ');
  return sp == std::string::npos ? "" : line.substr(sp + 1, line.find('\n') - sp - 1);
}

class MessageSend : public testing::MessageProcess {};

TEST_F(MessageSend, QueuedWithTheWordsJoinedBySpaces) {
  StartMessages();
  // The first text word holds two spaces. They must come through as typed, so the verb may put one
  // space between words but not split or squeeze inside one.
  RunOutcome r = Run({"message", "send", "s:w1", "hi  there", "again"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.rfind("queued ", 0), 0u) << r.out;
  // The length is checked first because the next comparison builds its expectation from the id
  // itself: an output of "queued \n" would give an empty id and still match.
  EXPECT_EQ(IDOf(r.out).size(), 26u) << r.out;
  EXPECT_EQ(r.out, "queued " + IDOf(r.out) + "\n");
  EXPECT_EQ(Payloads("message.send"), std::vector<std::string>{R"({"to":"s:w1","body":"hi  there again"})"});
}

TEST_F(MessageSend, AWaitMetPrintsTwoJSONLines) {
  StartMessages();
  // The run goes to the background because the test has to change the message's state while the
  // verb is still waiting.
  Background b = RunInBackground("send", {"message", "send", "--wait", "read", "--json", "s:w1", "hi"});
  // Output is read right after this, so the test also holds the verb to printing its first line
  // before it asks for the wait.
  ASSERT_TRUE(WaitForRequest("message.wait"));
  const std::string first = vantel::testing::ReadFileOrEmpty(b.out);
  // The lead {"id":" is 7 characters long, so the id is cut from offset 7. The assertion below
  // then rebuilds the whole line around it.
  const std::string id = first.substr(7, 26);  // {"id":"<26>",...
  ASSERT_EQ(first, R"({"id":")" + id + R"(","state":"queued"})" "\n");
  ASSERT_FALSE(daemon_->Command("set-state " + id + " read"));
  EXPECT_EQ(Finish(b), 0) << vantel::testing::ReadFileOrEmpty(b.err);
  const std::string out = vantel::testing::ReadFileOrEmpty(b.out);
  // first.size() skips the line already checked, and rfind(..., 0) == 0 is a prefix test. The
  // comparison stops at "at":" because the time of the receipt differs from run to run.
  EXPECT_EQ(out.substr(first.size()).rfind(R"({"id":")" + id + R"(","state":"read","receipts":[{"id":")" + id +
                                                R"(","state":"read","at":")",
                                            0),
            0u)
      << out;
  // The prefix test above says nothing about what follows, so the newline count proves that there
  // is one line for queued, one for read and no third.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  // No --timeout was given, so 60000 is the verb's default wait of one minute, sent in
  // milliseconds.
  EXPECT_EQ(Payloads("message.wait"),
            std::vector<std::string>{R"({"id":")" + id + R"(","until":"read","timeout_ms":60000})"});
}

TEST_F(MessageSend, AWaitThatTimesOutNamesTheStateReached) {
  StartMessages();
  Background b = RunInBackground("send", {"message", "send", "--wait", "read", "--timeout", "2s", "s:w1", "hi"});
  ASSERT_TRUE(WaitForRequest("message.wait"));
  const std::string id = IDOf(vantel::testing::ReadFileOrEmpty(b.out));
  // delivered ranks below the awaited read, so this change does not end the wait; it only gives
  // the timeout a newer state than queued to report.
  ASSERT_FALSE(daemon_->Command("set-state " + id + " delivered"));
  // A missed wait exits with 1, though the message was sent; 2 is kept for words the verb refuses.
  EXPECT_EQ(Finish(b), 1);
  // The state reached is printed before the wait is called missed.
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.out), "queued " + id + "\ndelivered " + id + "\n");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.err),
            Prog() + " message send: wait: timed out after 2s (state delivered)\n");
}

TEST_F(MessageSend, UsageFailuresDialNothing) {
  StartMessages();
  const std::string send = Page({"message", "send"});
  // The values sit just past the limits: 168h0m1s is 7 * 24 hours plus one second, and 0s is the
  // first timeout that is not above 0. A negative --ttl shares the message of one that is too
  // long. Each error is compared whole, with the help page of the verb that was run, so reply and
  // inbox need their own page.
  ExpectUsageFailures({
      {{"message", "send", "s:x"}, Prog() + ": message send: takes <to> <text ...>\n\n" + send},
      {{"message", "send", "--ttl", "168h0m1s", "s:x", "hi"}, Prog() + ": message send: --ttl must be at most 7 days\n\n" + send},
      {{"message", "send", "--ttl", "-1s", "s:x", "hi"}, Prog() + ": message send: --ttl must be at most 7 days\n\n" + send},
      {{"message", "send", "--timeout", "0s", "s:x", "hi"},
       Prog() + ": message send: --timeout must be above 0 and at most 1h\n\n" + send},
      {{"message", "send", "--wait", "sent", "s:x", "hi"},
       Prog() + ": message send: --wait: state \"sent\" is not delivered, read or acked\n\n" + send},
      {{"message", "send", "--kind", "html", "s:x", "hi"},
       Prog() + ": message send: --kind must be text or notify, got \"html\"\n\n" + send},
      {{"message", "reply", "--timeout", "2h", "x", "hi"},
       Prog() + ": message reply: --timeout must be above 0 and at most 1h\n\n" + Page({"message", "reply"})},
      {{"message", "inbox", "--format", "prompt", "--box", "b"},
       Prog() + ": message inbox: --format prompt reads this terminal's own inbox: no --box, --ssh or --quillane\n\n" +
           Page({"message", "inbox"})},
  });
  EXPECT_EQ(Connections(), 0);
}

TEST_F(MessageSend, ATTLUnderASecondIsOneSecond) {
  StartMessages();
  // ttl_s counts whole seconds. Cutting 500ms down would send 0, so a period under a second must
  // go out as 1, while 90s goes out as 90.
  RunOutcome r = Run({"message", "send", "--ttl", "500ms", "s:w1", "hi"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run({"message", "send", "--ttl", "90s", "s:w1", "hi"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Payloads gathers the requests of both runs in the order they were sent, so a run added above
  // would lengthen this list too.
  EXPECT_EQ(Payloads("message.send"), (std::vector<std::string>{R"({"to":"s:w1","body":"hi","ttl_s":1})",
                                                                R"({"to":"s:w1","body":"hi","ttl_s":90})"}));
}

TEST_F(MessageSend, KindNotifyNeedsANewEnoughDaemon) {
  // One patch version below the v0.4.21 that the flag needs; the next test takes v0.4.21 itself,
  // so together they pin both sides of the limit.
  StartMessages("{}", "v0.4.20");
  RunOutcome r = Run({"message", "send", "--kind", "notify", "s:w1", "hi"});
  // The words are valid and only this daemon cannot serve them, so the exit code is 1 and no help
  // page is printed.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Prog() + " message send: " + Daemon() +
                       " v0.4.20 is too old for --kind notify (needs v0.4.21+); send without --kind to deliver as text\n");
  EXPECT_TRUE(Requests("message.send").empty());
}

TEST_F(MessageSend, KindNotifyGoesToANewerDaemon) {
  StartMessages("{}", "v0.4.21");
  RunOutcome r = Run({"message", "send", "--kind", "notify", "s:w1", "hi"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The kind is in the payload because it was asked for; the sends without --kind in the other
  // tests carry no "kind" member at all.
  EXPECT_EQ(Payloads("message.send"), std::vector<std::string>{R"({"to":"s:w1","body":"hi","kind":"notify"})"});
}

TEST_F(MessageSend, ADeviceLabelOfTwoKeysListsBoth) {
  // fp1 is enrolled first but sorts after fp2 (b after a). The error below lists fp2 first, so the
  // candidates must come out sorted, not in the order of enrolment.
  const std::string fp1 = "SHA256:" + std::string(43, 'b'), fp2 = "SHA256:" + std::string(43, 'a');
  StartMessages("{}", "v0.5.0",
                R"("devices":{"enrolled":[{"fp":")" + fp1 + R"(","label":"lap"},{"fp":")" + fp2 +
                    R"(","label":"lap"}]})");
  RunOutcome r = Run({"message", "send", "d:lap", "hi"});
  // An ambiguous label counts as a usage failure, although it takes a request to the daemon to
  // find out.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, Prog() + " message send: device \"d:lap\" is ambiguous:\n  d:lap~" + fp2 + "\n  d:lap~" + fp1 + "\n");
  EXPECT_EQ(Requests("devices.list").size(), 1u);
  EXPECT_TRUE(Requests("message.send").empty());
  // A prefix that names one key sends its whole fingerprint.
  r = Run({"message", "send", "d:lap~bbbbbbbb", "hi"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Payloads("message.send"), std::vector<std::string>{R"({"to":"d:lap~)" + fp1 + R"(","body":"hi"})"});
  EXPECT_EQ(Requests("devices.list").size(), 2u) << "one a run";
}

TEST_F(MessageSend, AReplyGoesToTheSenderOnTheThreadOfTheMessage) {
  // The first message has neither ref nor thread, the second has both, so the two replies cover a
  // thread that starts and one that goes on.
  StartMessages(R"({"inbox":[
    {"message":{"v":1,"id":"01J00000000000000000000001","kind":"text","from":{"address":"h:2025-01-01-x/agent"},
                "to":{"address":"d:laptop"},"body":"done?","at":"2025-01-01T00:00:00Z"},"state":"delivered"},
    {"message":{"v":1,"id":"01J00000000000000000000002","kind":"text","from":{"address":"s:peer"},
                "to":{"address":"d:laptop"},"ref":"2025-01-01-x","thread":"01J0000000000000000000000T",
                "body":"and?","at":"2025-01-01T00:00:01Z"},"state":"delivered"}]})");
  // The id ending in Z must not reach the payload: the expected thread is the one the answered
  // message gives, here its own id ending in 1, as it belongs to no thread yet.
  RunOutcome r = Run({"message", "reply", "--thread", "01J0000000000000000000000Z", "01J00000000000000000000001", "thanks"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The second message already has a thread, so the reply keeps that one instead of the message's
  // id, and takes over the ref as well.
  r = Run({"message", "reply", "01J00000000000000000000002", "ok"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Payloads("message.send"),
            (std::vector<std::string>{
                R"({"to":"h:2025-01-01-x/agent","body":"thanks","thread":"01J00000000000000000000001"})",
                R"({"to":"s:peer","body":"ok","ref":"2025-01-01-x","thread":"01J0000000000000000000000T"})"}));
  // No message in the inbox has this id, so there is no sender to answer. The count of two sends
  // below shows that the failed reply sent nothing.
  r = Run({"message", "reply", "01J00000000000000000000009", "hm"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, Prog() + " message reply: message 01J00000000000000000000009 is not in this endpoint's history\n");
  EXPECT_EQ(Requests("message.send").size(), 2u);
}

TEST_F(MessageSend, ADaemonRefusalIsPrintedAndNothingWaitedFor) {
  StartMessages(R"({"refuse":{"message.send":"inbox full for s:w1"}})");
  RunOutcome r = Run({"message", "send", "--wait", "read", "s:w1", "hi"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Prog() + " message send: inbox full for s:w1\n");
  // Exactly one send: a refusal is an answer, so the verb must not try again, and without a queued
  // message there is nothing to wait for.
  EXPECT_EQ(Requests("message.send").size(), 1u);
  EXPECT_TRUE(Requests("message.wait").empty());
}

}  // namespace
}  // namespace message_send_process_test
}  // namespace vantel::verbs::message
