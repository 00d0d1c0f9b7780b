#include "cli/internal/messages/notify_common/notify_common.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>

#include "base/json.h"
#include "core/protocol/notice_verbs.h"
#include "base/io.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"

namespace vantel::notify_common {
namespace notify_common_test {
namespace {

// The default action of all three signals would kill the test process, so reaching the checks
// already shows that they were taken over. Each round needs a new context, as a cancelled one
// stays cancelled.
TEST(NotifyStopContext, ASignalEndsTheContextNotTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    NotifyStopContext stop;
    EXPECT_FALSE(stop.ctx().Err());
    ASSERT_EQ(::kill(::getpid(), sig), 0);
    stop.ctx().Done().RecvFor(std::chrono::seconds(20));  // a closed Done wakes at once
    EXPECT_TRUE(base::Is(stop.ctx().Err(), base::kCanceled)) << sig;
  }
}

// Stop runs three times on the first context: twice here and once more from the destructor.
TEST(NotifyStopContext, StopEndsTheContextAndTheWatch) {
  NotifyStopContext stop;
  stop.Stop();
  EXPECT_TRUE(base::Is(stop.ctx().Err(), base::kCanceled));
  stop.Stop();  // again: nothing
  // No subscriber is left: a second context is fed on its own.
  NotifyStopContext next;
  // Sent after the first context gave up its subscription, so the second one has to receive the
  // signal for the process to survive.
  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
  next.ctx().Done().RecvFor(std::chrono::seconds(20));
  EXPECT_TRUE(next.ctx().Err());
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void; a bad JSON text is
// reported and the partly filled notice is returned.
protocol::Notice NoticeOf(const std::string& json) {
  protocol::Notice n;
  EXPECT_FALSE(base::json::Unmarshal(json, n)) << json;
  return n;
}

// The first case lists state before alive in its JSON but expects alive first, which pins the
// sorting by key. The others cover dashes for missing parts, the switch to exponent form (123456
// stays, 1000000 becomes 1e+06), and control or direction-changing characters drawn as a question
// mark.
TEST(NoticeLine, Cases) {
  struct Case {
    std::string json;
    std::string want;
  };
  const Case cases[] = {
      {R"({"at":"2025-03-01T09:30:00Z","topic":"t","subject":"s1","fields":{"state":"idle","alive":true},)"
       R"("from":{"address":"b1"}})",
       "2025-03-01T09:30:00Z t s1 alive=true state=idle from=b1"},
      {R"({"topic":"t"})", "\xE2\x80\x94 t \xE2\x80\x94 from=\xE2\x80\x94"},
      {R"({"at":"a","topic":"t","subject":"s","fields":{"b":1,"a":"x"}})", "a t s a=x b=1 from=\xE2\x80\x94"},
      {R"({"at":"a","topic":"t","subject":"s","fields":{"n":1000000,"m":123456,"f":2.5e-05,"g":0.5}})",
       "a t s f=2.5e-05 g=0.5 m=123456 n=1e+06 from=\xE2\x80\x94"},
      {R"({"at":"a","topic":"t\u001b","subject":"s","fields":{"k\u202e":"v\u0007"},"from":{"address":"x\ty"}})",
       "a t? s k?=v? from=x?y"},
  };
  for (const Case& c : cases) EXPECT_EQ(NoticeLine(NoticeOf(c.json)), c.want) << c.json;
}

// Unlike a notice's fields, those of a schema keep their given order: state stays ahead of
// exit_code. A field without values gets no equals sign, and a topic without fields stands alone.
TEST(TopicLine, Cases) {
  struct Case {
    std::string json;
    std::string want;
  };
  const Case cases[] = {
      {R"({"topic":"t","fields":[{"key":"state","type":"enum","values":["starting","running","exited","interrupted"]},)"
       R"({"key":"exit_code","type":"int"}]})",
       "t state:enum=starting|running|exited|interrupted exit_code:int"},
      {R"({"topic":"x.build","fields":[]})", "x.build"},
      {R"({"topic":"t\u001b","fields":[{"key":"k\u202e","type":"enum","values":["a","b\u0007"]}]})", "t? k?:enum=a|b?"},
  };
  for (const Case& c : cases) {
    protocol::NoticeSchema schema;
    ASSERT_FALSE(base::json::Unmarshal(c.json, schema)) << c.json;
    EXPECT_EQ(TopicLine(schema), c.want) << c.json;
  }
}

// The accepted id is 32 lowercase hex digits. The same digits in upper case, one digit fewer, and
// an unset variable are each refused.
TEST(RequireNotifySession, ASessionIdOrOneLine) {
  const std::string sid = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::optional<std::string> env;
    bool ok;
  };
  const Case cases[] = {{sid, true}, {"0123456789ABCDEF0123456789ABCDEF", false}, {sid.substr(1), false},
                        {std::nullopt, false}};
  for (const Case& c : cases) {
    vantel::testing::ScopedEnv env("VANTEL_SID", c.env);
    base::StringWriter out, err;
    // Captures standard error, so that a refusal can be compared word for word and a success can
    // be shown to print nothing.
    verb_kit::ScopedStdio stdio(&out, &err);
    std::optional<std::string> got = RequireNotifySession("watch");
    EXPECT_EQ(got.has_value(), c.ok) << c.env.value_or("(unset)");
    if (c.ok) {
      EXPECT_EQ(*got, sid);
      EXPECT_EQ(err.data(), "");
    } else {
      const std::string prog(build_channel::Names().Client);
      EXPECT_EQ(err.data(), prog + " notify watch: not inside a " + prog + " session\n");
    }
  }
}

// The second wait is 600 seconds long, so it can finish quickly only through the cancel. The
// result is false whether the cancel comes before the wait starts or during it.
TEST(WaitNotifyBackoff, TheDelayOrTheContextsEnd) {
  EXPECT_TRUE(WaitNotifyBackoff(base::Background(), 10 * base::kMillisecond));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The init capture copies cancel out of the structured binding, which a plain capture could not
  // do before C++20.
  std::thread later([cancel = cancel] { cancel(); });
  EXPECT_FALSE(WaitNotifyBackoff(ctx, 600 * base::kSecond));
  later.join();
}

// This machine's daemon: the stand-in on the per-user socket of a private
// HOME, the key enrolled for the operating-system user.
class LocalTarget : public route::testutil::LoggedInStandin {
 protected:
  // The members argument is raw JSON spliced in after the shared settings, so it must be one or
  // more complete members without a trailing comma.
  void StartLocal(const std::string& members) {
    const std::string user = agent_target::LocalTenantUser();
    standin_ = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{")" + user + R"(":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) + R"("]}}},)" + members + "}");
    ASSERT_TRUE(standin_);
    std::string sock;
    ASSERT_TRUE(local_transport::userSocket(sock));
    ASSERT_FALSE(base::MkdirAll(sock.substr(0, sock.rfind('/')), 0700));
    ASSERT_EQ(::symlink(standin_->socket_path().c_str(), sock.c_str()), 0);
  }
  agent_target::Target Target() { return LocalNotifyTarget(State(), nullptr); }

  // The order of these members matters: HOME is set from home_, which must exist before env_ and
  // be destroyed after it.
  vantel::testing::TempDir home_;
  vantel::testing::ScopedEnv env_{"HOME", home_.path()};
  // Moves the system socket to a path inside the temporary home where the fixture creates nothing,
  // which keeps a daemon on the test machine out of the way.
  local_transport::ScopedSystemSocket no_system_{[this] { return home_.Join("no-system.sock"); }};
};

TEST_F(LocalTarget, IsTheLocalSocketAsThisUser) {
  StartLocal(R"("control":{"session.list":{"reply":{"sessions":[]}}})");
  agent_target::Target t = Target();
  EXPECT_EQ(t.auth.user, agent_target::LocalTenantUser());
  ASSERT_TRUE(t.override.route);
  EXPECT_EQ(t.override.route->kind(), route::Kind::kLocal);
  base::Result<std::vector<protocol::SessionInfo>> listed = t.ListSessions();
  ASSERT_TRUE(listed.ok()) << listed.error().Text();
}

// The cases tell apart a missing ok, which still gives the entries, from a non-empty error or an
// explicit false, which are refusals. A list missing from the reply counts as empty: the second
// case expects 0 sent and 2 received.
TEST_F(LocalTarget, NotifyListOnReadsRefusalsAndEntries) {
  const struct Case {
    std::string reply;
    std::size_t sent, received;
    std::string refusal;  // empty: no error
  } cases[] = {
      {R"({"sent":[{"at":"a","source":"s","recipients":[]}],"received":[{"id":"i","state":"queued"}]})", 1, 1, ""},
      {R"({"ok":true,"received":[{"id":"i"},{"id":"j"}]})", 0, 2, ""},
      {R"({"error":"no such session"})", 0, 0, "no such session"},
      {R"({"ok":false})", 0, 0, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    StartLocal(R"("control":{"notify.list":{"reply":)" + c.reply + "}}");
    base::Result<NotifyLists> got = NotifyListOn("s1", protocol::kNotifyLogReceived, 0, Target());
    if (c.refusal.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(got->sent.size(), c.sent);
      EXPECT_EQ(got->received.size(), c.received);
    } else {
      ASSERT_FALSE(got.ok());
      const route::Refusal* r = base::As<route::Refusal>(got.error());
      ASSERT_NE(r, nullptr) << got.error().Text();
      EXPECT_EQ(r->verb, "notify.list");
      // A dash in the table stands for a refusal with an empty reason, because an empty string
      // there already means success.
      EXPECT_EQ(r->reason, c.refusal == "-" ? "" : c.refusal);
    }
    standin_.reset();
    std::string sock;
    ASSERT_TRUE(local_transport::userSocket(sock));
    ::unlink(sock.c_str());
  }
}

TEST_F(LocalTarget, BoundedControlResultEndsAtItsBoundOrWithItsContext) {
  StartLocal(R"("faults":{"silent_verbs":["notify.post"]},"control":{"notify.publish":{"reply":{"ok":true,"id":"n1"}}})");
  protocol::NotifyPostResponse post;
  base::Error err = BoundedControlResult(base::Background(), "notify.post", base::json::Raw("{}"), post,
                                         200 * base::kMillisecond, Target());
  EXPECT_TRUE(base::Is(err, base::kTimeout)) << err.Text();

  // A cancelled context cuts a long bound short: the cancel waits for this
  // call's own request (told apart by its payload, since the first call's
  // short bound may have ended before its request went out at all).
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelling from a second thread is needed because the call under test blocks this one.
  std::thread stop([&, cancel = cancel] {
    (void)vantel::testing::Eventually([&] {
      base::Result<std::vector<standin::FrameLogLine>> log = standin_->FrameLog();
      return log.ok() && std::any_of(log->begin(), log->end(), [](const standin::FrameLogLine& l) {
               return l.dir == "in" && l.verb == "notify.post" && l.raw.find("long-bound") != std::string::npos;
             });
    });
    // Runs even if the request never showed up in the log, so that the call is not left waiting
    // for its 600-second bound.
    cancel();
  });
  err = BoundedControlResult(ctx, "notify.post", base::json::Raw(R"({"title":"long-bound"})"), post,
                             600 * base::kSecond, Target());
  stop.join();
  // The error is a timeout and not a cancellation: the context's end reaches the open stream as a
  // deadline in the past, which fails the pending read.
  EXPECT_TRUE(base::Is(err, base::kTimeout)) << err.Text();
  // A call begun after its context ended dials nothing.
  auto connections = [&] {
    // The highest connection number in the log stands for how many were opened; a new connection
    // that sent a frame would raise it.
    std::int64_t most = 0;
    base::Result<std::vector<standin::FrameLogLine>> log = standin_->FrameLog();
    for (const standin::FrameLogLine& l : log.ok() ? *log : std::vector<standin::FrameLogLine>{}) {
      most = std::max(most, l.conn);
    }
    return most;
  };
  const std::int64_t before = connections();
  err = BoundedControlResult(ctx, "notify.post", base::json::Raw("{}"), post, 600 * base::kSecond, Target());
  // Here the context is checked before dialling, so its own error comes back instead of the
  // stream's timeout.
  EXPECT_TRUE(base::Is(err, base::kCanceled)) << err.Text();
  EXPECT_EQ(connections(), before);

  protocol::NotifyPublishResponse published;
  // An error that tests false means success. The id is decoded from the same payload that carried
  // the acknowledgement.
  ASSERT_FALSE(BoundedControlResult(base::Background(), "notify.publish", base::json::Raw("{}"), published,
                                    5 * base::kSecond, Target()));
  EXPECT_EQ(published.id, "n1");
}

}  // namespace
}  // namespace notify_common_test
}  // namespace vantel::notify_common
