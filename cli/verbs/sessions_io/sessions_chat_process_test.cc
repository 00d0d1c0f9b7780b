// `sessions chat` as a whole process against the daemon stand-in: a message
// sent to the room and read back from its log, the usage checks that keep a
// bad line from being sent, and the texts of a refused or odd answer.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::verbs::sessions_io {
namespace sessions_chat_process_test {
namespace {

using verb_kit::testing::RunOutcome;

// One session w1; its room holds one message from 2023-11-14T22:13:20Z by
// a device whose name carries a control byte, on two lines.
constexpr const char* kChatSessions =
    R"({"sessions":[{"sid":"w1-0001","name":"w1","state":"live","alive":true,)"
    R"("writer":{"device":"laptop","kind":"tui","fp":"SHA256:other"}}],)"
    R"("chat":{"w1-0001":[{"seq":1,"at":1700000000,"device":"ph\u0007one","text":"two\nlines"}]}})";

class SessionsChatProcess : public verb_kit::testing::SessionsProcess {};

TEST_F(SessionsChatProcess, ASentMessageIsLoggedAndReadBack) {
  StartDaemon(kChatSessions);
  RunOutcome sent = Run({"sessions", "chat", "alice@local/w1", "hi", "--paste"});
  ASSERT_EQ(sent.code, 0) << sent.err;
  EXPECT_EQ(sent.out, "");
  EXPECT_EQ(sent.err, "");
  auto logged = Requests("session.chat.send");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].raw.find(R"("payload":{"sid":"w1-0001","text":"hi","paste":true})"), std::string::npos)
      << logged[0].raw;

  RunOutcome plain = Run({"sessions", "chat", "alice@local/w1", "and", "then", "some"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(Requests("session.chat.send").back().raw.find(R"({"sid":"w1-0001","text":"and then some"})"),
            std::string::npos);

  RunOutcome log = Run({"sessions", "chat", "alice@local/w1", "--history"});
  ASSERT_EQ(log.code, 0) << log.err;
  EXPECT_EQ(log.err, "");
  // The seeded line first, in UTC; then the two sent now, which carry the
  // stand-in's clock.
  EXPECT_TRUE(RE2::FullMatch(log.out,
                             "1 22:13:20 ph\\?one two\\?lines\n"
                             "2 \\d\\d:\\d\\d:\\d\\d laptop \\[paste\\] hi\n"
                             "3 \\d\\d:\\d\\d:\\d\\d laptop and then some\n"))
      << log.out;
  EXPECT_NE(Requests("session.chat.history").back().raw.find(R"("payload":{"sid":"w1-0001"})"), std::string::npos);

  struct Case {
    std::vector<std::string> flags;
    std::string payload;  // the request as sent
    std::string out;
  } cases[] = {
      {{"--from", "2"}, R"({"sid":"w1-0001","from_seq":2})", "3 "},
      {{"--max", "1"}, R"({"sid":"w1-0001","max":1})", "1 22:13:20 ph?one two?lines\n"},
      {{"--from", "0", "--max", "0"}, R"({"sid":"w1-0001"})", "1 "},
      {{"--from", "-3", "--max", "2"}, R"({"sid":"w1-0001","from_seq":-3,"max":2})", "1 "},
      {{"--from", "9"}, R"({"sid":"w1-0001","from_seq":9})", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"sessions", "chat", "alice@local/w1", "--history"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunOutcome r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_NE(Requests("session.chat.history").back().raw.find("\"payload\":" + c.payload), std::string::npos)
        << Requests("session.chat.history").back().raw;
  }
}

TEST_F(SessionsChatProcess, BadLinesAreUsageFailuresAndSendNothing) {
  StartDaemon(kChatSessions);
  const std::string most(8192, 'x');
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"alice@local/w1", most + "y"}, "sessions chat: proto: session.chat.send: text exceeds 8192 bytes (8193)"},
      {{"alice@local/w1", "--history", "--paste"}, "sessions chat: --history takes no text and no --paste"},
      {{"alice@local/w1", "--history", "--paste=false"}, "sessions chat: --history takes no text and no --paste"},
      {{"alice@local/w1", "hello", "--history"}, "sessions chat: --history takes no text and no --paste"},
      {{"alice@local/w1", "hi", "--max", "0"}, "sessions chat: --from/--max go with --history"},
      {{"alice@local/w1", "hi", "--from", "3"}, "sessions chat: --from/--max go with --history"},
      {{"alice@local/w1"}, "sessions chat: nothing to send: give text, or --history to read"},
      {{"alice@local/w1", "--paste"}, "sessions chat: nothing to send: give text, or --history to read"},
      {{}, "sessions chat: needs an <addr>"},
      {{"alice@local/w1", "hi", "--ssh", "h", "--quillane"}, "sessions chat: --ssh and --quillane are mutually exclusive"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"sessions", "chat"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOutcome r = Run(args);
    EXPECT_EQ(r.code, 2) << c.want;
    EXPECT_EQ(r.err.rfind(verb_kit::testing::Prog() + ": " + c.want + "\n", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(Requests("session.chat.send").empty());
  EXPECT_TRUE(Requests("session.chat.history").empty());
  // The largest text is sent.
  RunOutcome r = Run({"sessions", "chat", "alice@local/w1", most});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Requests("session.chat.send").size(), 1u);
}

TEST_F(SessionsChatProcess, RefusalsAndOddAnswersExitOneWithTheirLine) {
  StartDaemon(kChatSessions);
  const std::string too_old =
      verb_kit::testing::InChannel("vantel: the gateway's ravudid predates session chat; update it\n");
  struct Case {
    std::string mode;
    std::string send_err;     // "" : sent
    std::string history_err;  // a prefix of the line
  } cases[] = {
      {"join-refused", verb_kit::testing::InChannel("vantel: the session refused this device's join\n"),
       verb_kit::testing::InChannel("vantel: the session refused this device's join\n")},
      {"unknown-verb", too_old, too_old},
      // A history answer with neither messages nor an error.
      {"empty", "", verb_kit::testing::Prog() + ": "},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(daemon_->Command("chat-mode " + c.mode));
    RunOutcome send = Run({"sessions", "chat", "alice@local/w1", "hi"});
    EXPECT_EQ(send.code, c.send_err.empty() ? 0 : 1) << c.mode;
    EXPECT_EQ(send.err, c.send_err);
    RunOutcome history = Run({"sessions", "chat", "alice@local/w1", "--history"});
    EXPECT_EQ(history.code, 1) << c.mode;
    EXPECT_EQ(history.out, "");
    EXPECT_EQ(history.err.rfind(c.history_err, 0), 0u) << history.err;
    EXPECT_EQ(history.err.find('\n'), history.err.size() - 1) << history.err;
  }
}

}  // namespace
}  // namespace sessions_chat_process_test
}  // namespace vantel::verbs::sessions_io
