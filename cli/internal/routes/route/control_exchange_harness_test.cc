// Harness requests sent the way the verbs send them, read back from the
// stand-in's frame log: what leaves the client is exactly the record's bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/wait_testutil.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"
#include "core/protocol/harness.h"
#include "core/protocol/session_harness.h"
#include "standin/harness.h"

namespace vantel::route {
namespace control_exchange_harness_test {
namespace {

class HarnessSend : public testutil::LoggedInStandin {
 protected:
  void SetUp() override {
    LoggedInStandin::SetUp();
    Start(R"("control":{})");
  }

  // The payload of the first logged request of `verb`. controlSend does not
  // wait for the daemon, so this waits for the line itself; the bound only
  // ends a run whose frame never arrives.
  std::string LoggedPayload(std::string_view verb) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    vantel::testing::PollPause pause;
    while (std::chrono::steady_clock::now() < give_up) {
      auto log = standin_->FrameLog();
      if (log.ok()) {
        for (const standin::FrameLogLine& line : *log) {
          if (line.dir == "in" && line.kind == "control" && line.verb == verb) {
            return line.payload();
          }
        }
      }
      pause();
    }
    ADD_FAILURE() << "no " << verb << " request in the frame log";
    return "";
  }
};

TEST_F(HarnessSend, PtyStartTravelsAsItsRecord) {
  const protocol::HarnessStartRequest start{.harness = "2026-01-02-site/w", .cols = 80, .rows = 24};
  ASSERT_TRUE(protocol::Validate(start).ok());
  auto payload = base::json::Marshal(start);
  ASSERT_TRUE(payload.ok());
  ASSERT_FALSE(controlSend("", protocol::kVerbHarnessStart, base::json::Raw(*payload), State()));
  EXPECT_EQ(LoggedPayload(protocol::kVerbHarnessStart),
            R"({"verb":"harness.start","id":1,"payload":{"harness":"2026-01-02-site/w","cols":80,"rows":24}})");
}

TEST_F(HarnessSend, SessionHarnessClearTravelsAsItsRecord) {
  const protocol::SessionHarnessRequest clear{.sid = "s1", .harness = "alpha", .clear = true};
  ASSERT_TRUE(protocol::Validate(clear).ok());
  auto payload = base::json::Marshal(clear);
  ASSERT_TRUE(payload.ok());
  ASSERT_FALSE(controlSend("", protocol::kVerbSessionHarness, base::json::Raw(*payload), State()));
  EXPECT_EQ(LoggedPayload(protocol::kVerbSessionHarness),
            R"({"verb":"session.harness","id":1,"payload":{"sid":"s1","harness":"alpha","clear":true}})");
}

}  // namespace
}  // namespace control_exchange_harness_test
}  // namespace vantel::route
