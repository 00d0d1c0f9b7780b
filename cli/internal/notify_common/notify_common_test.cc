#include "cli/internal/notify_common/notify_common.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "base/json.h"

namespace vantel::notify_common {
namespace {

TEST(NotifyStopContext, ASignalEndsTheContextNotTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    NotifyStopContext stop;
    EXPECT_FALSE(stop.ctx().Err());
    ASSERT_EQ(::kill(::getpid(), sig), 0);
    stop.ctx().Done().RecvFor(std::chrono::seconds(20));  // a closed Done wakes at once
    EXPECT_TRUE(base::Is(stop.ctx().Err(), base::kCanceled)) << sig;
  }
}

TEST(NotifyStopContext, StopEndsTheContextAndTheWatch) {
  NotifyStopContext stop;
  stop.Stop();
  EXPECT_TRUE(base::Is(stop.ctx().Err(), base::kCanceled));
  stop.Stop();  // again: nothing
  // No subscriber is left: a second context is fed on its own.
  NotifyStopContext next;
  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
  next.ctx().Done().RecvFor(std::chrono::seconds(20));
  EXPECT_TRUE(next.ctx().Err());
}

protocol::Notice NoticeOf(const std::string& json) {
  protocol::Notice n;
  EXPECT_FALSE(base::json::Unmarshal(json, n)) << json;
  return n;
}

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

}  // namespace
}  // namespace vantel::notify_common
