#include "cli/internal/routes/route/control_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"
#include "core/protocol/control.h"
#include "core/protocol/message_verbs.h"
#include "core/protocol/notice_verbs.h"
#include "standin/harness.h"

namespace vantel::route {
namespace control_exchange_test {
namespace {

// The program's name as its messages begin: "vantel: " ("razodiz: " on beta).
std::string Prog() { return std::string(build_channel::Names().Client) + ": "; }

class Exchanges : public testutil::LoggedInStandin {
 protected:
  // A logged-in stand-in whose control verbs come from `control` (JSON
  // members), with `extra` members after them.
  void Start(const std::string& control, const std::string& extra = "") {
    LoggedInStandin::Start(R"("control":{)" + control + "}" + extra);
  }
};

TEST_F(Exchanges, SessionLifecycleAgainstTheStandin) {
  Start(R"("session.*":{"reply":{"history_lines":5}},)"
        R"("session.watch":{"reply":{"ok":true},"events":[)"
        R"({"verb":"session.history","payload":{"raw":""}},)"
        R"({"verb":"session.event","payload":{"sid":"sess-1","event":"renamed","text":"work"}}]})");
  const AuthState st = State();

  auto before = listSessions("", st);
  ASSERT_TRUE(before.ok()) << before.error().Text();
  EXPECT_TRUE(before->empty());

  // Create, then rename on the same stream with request id 2.
  auto opened = openPreferredStreamV("", st);
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  auto sid = newSession(*opened->stream, 100, 30, false);
  ASSERT_TRUE(sid.ok()) << sid.error().Text();
  std::cout << "created session " << *sid << "\n";
  ASSERT_TRUE(protocol::WriteControl(*opened->stream, protocol::kVerbSessionRename, 2,
                                     protocol::SessionRenameRequest{.sid = *sid, .name = "work"})
                  .ok());
  auto rename_reply = protocol::ReadControl(*opened->stream);
  ASSERT_TRUE(rename_reply.ok());
  EXPECT_EQ(rename_reply->id, 2u);
  EXPECT_EQ(std::string(rename_reply->payload), R"({"ok":true})");
  (void)opened->stream->Close();

  auto listed = listSessions("", st);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "work");
  EXPECT_EQ((*listed)[0].cols, 100);

  // A paged history across two pages, on one stream.
  auto walk = historyWalk("", *sid, st);
  ASSERT_TRUE(walk.ok()) << walk.error().Text();
  auto p1 = walk->page(0, 3);
  auto p2 = walk->page(3, 3);
  walk->close();
  ASSERT_TRUE(p1.ok()) << p1.error().Text();
  ASSERT_TRUE(p2.ok()) << p2.error().Text();
  ASSERT_EQ(p1->lines.size(), 3u);
  ASSERT_EQ(p2->lines.size(), 2u);
  EXPECT_EQ(std::string(p1->lines[0]), *sid + " line 0");
  EXPECT_EQ(std::string(p2->lines[1]), *sid + " line 4");
  EXPECT_EQ(p2->first_line, 3);
  EXPECT_EQ(p2->total_lines, 5);
  auto raw = historyRaw("", *sid, st);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw->substr(0, sid->size() + 8), *sid + " line 0\n");

  // A watch skips frames of other verbs.
  auto watch = watchSessions("", st);
  ASSERT_TRUE(watch.ok()) << watch.error().Text();
  auto ev = (*watch)->Next();
  ASSERT_TRUE(ev.ok()) << ev.error().Text();
  EXPECT_EQ(ev->event, "renamed");
  EXPECT_EQ(ev->text, "work");
  (*watch)->Close();

  protocol::SidRequest target{.sid = *sid};
  EXPECT_TRUE(controlCmd("", protocol::kVerbSessionRestart, target, st).ok());
  EXPECT_TRUE(controlCmd("", protocol::kVerbSessionClose, target, st).ok());
  EXPECT_TRUE(controlCmd("", protocol::kVerbSessionPurge, target, st).ok());
  base::Error gone = controlCmd("", protocol::kVerbSessionClose, target, st);
  EXPECT_EQ(gone.Text(), Prog() + "session.close: session not found");
  EXPECT_TRUE(base::Is(gone, kErrInternal));
  auto after = listSessions("", st);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->empty());

  // The request frame of the list is verb, id 1 and no payload member.
  auto log = standin_->FrameLog();
  ASSERT_TRUE(log.ok());
  bool saw_list = false;
  for (const auto& line : *log) {
    if (line.dir == "in" && line.verb == "session.list") {
      EXPECT_EQ(line.raw, R"({"verb":"session.list","id":1})");
      saw_list = true;
    }
  }
  EXPECT_TRUE(saw_list);
}

TEST_F(Exchanges, RefusalsAndVersionSkew) {
  struct Case {
    std::string reply;
    std::string want;
    std::string reason;  // the refusal's payload: the reason as sent
  };
  const std::string daemon(build_channel::Names().Daemon);
  const Case cases[] = {
      {R"({"sid":"","error":"too many sessions"})", "internal error: " + daemon + " refused session.new: too many sessions",
       "too many sessions"},
      // A screen clear, a C1 control (CSI) and a right-to-left override never
      // reach the terminal.
      {R"({"sid":"","error":"full\u001b[2J \u009b31m \u202eevil"})",
       "internal error: " + daemon + " refused session.new: full?[2J ?31m ?evil",
       "full\x1b[2J \xc2\x9b" "31m \xe2\x80\xae" "evil"},
      {"{}", "internal error: " + daemon + " answered session.new without a sid (daemon refusal or version skew?)"},
      {R"({"sid":"../evil"})", R"(internal error: unsafe session id "../evil")"},
  };
  for (const Case& c : cases) {
    Start(R"("session.new":{"reply_raw":)" + base::Quote(c.reply) +
          R"(},"session.list":{"reply":{"error":"not allowed"}},"session.history":{"reply":{"error":"gone"}})");
    auto opened = openPreferredStreamV("", State());
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    auto sid = newSession(*opened->stream, 80, 24, false);
    (void)opened->stream->Close();
    ASSERT_FALSE(sid.ok());
    EXPECT_EQ(sid.error().Text(), c.want);
    EXPECT_TRUE(base::Is(sid.error(), kErrInternal));
    const SessionRefused* refused = base::As<SessionRefused>(sid.error());
    EXPECT_EQ(refused ? refused->reason : "", c.reason);
  }
  // An error-only list or raw history is a refusal, not an empty answer.
  auto list = listSessions("", State());
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().Text(), Prog() + "session.list: not allowed");
  auto raw = historyRaw("", "s", State());
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error().Text(), Prog() + "session.history: gone");
  // A verb the daemon does not know.
  base::Error unknown = controlCmd("", protocol::kVerbSessionSignal, base::json::Raw(), State());
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(protocol::IsUnknownVerb(base::As<Refusal>(unknown)->reason));
}

TEST_F(Exchanges, AckRules) {
  Start(R"("a":{"reply":{"ok":false}},"b":{"reply":{"ok":false,"error":"bad\u001b[2Jthing"}},)"
        R"("c":{"reply":{"ok":true,"error":"ignored"}})");
  EXPECT_EQ(controlCmd("", "a", base::json::Raw(), State()).Text(), Prog() + "a not acknowledged");
  EXPECT_EQ(controlCmd("", "b", base::json::Raw(), State()).Text(), Prog() + "b: bad?[2Jthing");
  EXPECT_TRUE(controlCmd("", "c", base::json::Raw(), State()).ok());
  EXPECT_TRUE(controlSend("", "d", base::json::Raw(), State()).ok());
}

TEST_F(Exchanges, UnacknowledgedWatchNamesTheProgram) {
  for (const char* reply : {R"({"reply":{"ok":false}})", R"({"events":[{"verb":"session.event","payload":{}}]})"}) {
    SCOPED_TRACE(reply);
    Start(std::string(R"("session.watch":)") + reply);
    auto watch = watchSessions("", State());
    ASSERT_FALSE(watch.ok());
    EXPECT_EQ(watch.error().Text(), Prog() + "session.watch not acknowledged");
    EXPECT_TRUE(base::Is(watch.error(), protocol::kErrWatchNotAcknowledged));
  }
}

TEST_F(Exchanges, SilentDaemonHitsTheDeadline) {
  Start("", R"(,"faults":{"silent":true})");
  ControlSteps steps = DefaultControlSteps();
  steps.deadline = std::chrono::milliseconds(300);
  ScopedControlSteps scoped(steps);
  auto list = listSessions("", State());
  ASSERT_FALSE(list.ok());
  EXPECT_TRUE(base::Is(list.error(), base::kTimeout)) << list.error().Text();
  base::Error cmd = controlCmd("", protocol::kVerbSessionClose, protocol::SidRequest{.sid = "x"}, State());
  EXPECT_TRUE(base::Is(cmd, base::kTimeout)) << cmd.Text();
}

// The raw request frame of `verb` once the stand-in has logged it; a verb
// sent without a reply may still be in flight when the sender returns.
std::string LoggedRequest(const standin::DaemonStandin& s, std::string_view verb) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    auto log = s.FrameLog();
    if (log.ok())
      for (const auto& line : *log)
        if (line.dir == "in" && line.verb == verb) return line.raw;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

TEST_F(Exchanges, MessageAndNoticeRequestsTravelAsWritten) {
  Start(R"("message.send":{"reply":{"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV"}},"notify.publish":{"reply":{"id":"N"}})");
  const AuthState st = State();

  protocol::MessageSendRequest send{.to = "s:x", .body = "hi", .ttl_s = 0, .kind = ""};
  ASSERT_TRUE(send.Validate().ok());
  auto send_raw = base::json::Marshal(send);
  ASSERT_TRUE(send_raw.ok());
  ASSERT_TRUE(controlSend("", protocol::kVerbMessageSend, base::json::Raw(*send_raw), st).ok());

  // The fields are given b first; the wire sorts them.
  protocol::NotifyPublishRequest publish{.topic = "x.build", .subject = "s:x"};
  publish.fields.emplace("b", "ok");
  publish.fields.emplace("a", 1);
  ASSERT_TRUE(publish.Validate().ok());
  auto publish_raw = base::json::Marshal(publish);
  ASSERT_TRUE(publish_raw.ok());
  ASSERT_TRUE(controlSend("", protocol::kVerbNotifyPublish, base::json::Raw(*publish_raw), st).ok());

  base::json::Value envelope;
  std::string logged = LoggedRequest(*standin_, protocol::kVerbMessageSend);
  ASSERT_TRUE(base::json::Unmarshal(logged, envelope).ok()) << logged;
  EXPECT_NE(logged.find(R"("payload":{"to":"s:x","body":"hi"})"), std::string::npos) << logged;

  logged = LoggedRequest(*standin_, protocol::kVerbNotifyPublish);
  EXPECT_NE(logged.find(R"("payload":{"topic":"x.build","subject":"s:x","fields":{"a":1,"b":"ok"}})"),
            std::string::npos)
      << logged;
}

}  // namespace
}  // namespace control_exchange_test
}  // namespace vantel::route
