#include "cli/internal/routes/relay_select/carrier.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/format.h"
#include "base/io.h"
#include "cli/internal/routes/relay_select/relay_errors.h"
#include "standin/quillane_harness.h"

namespace vantel::relay_select {
namespace carrier_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(CarrierAsk, WaitAndDeadline) {
  struct Case {
    nanoseconds wait;
    nanoseconds login;
    std::int64_t wait_ms;
    nanoseconds deadline;
  } cases[] = {
      {milliseconds(1500), seconds(5), 1500, milliseconds(6500)},
      {nanoseconds(1), seconds(5), 1, seconds(5) + nanoseconds(1)},
      {nanoseconds(0), seconds(5), 0, seconds(5)},
      {milliseconds(1) + nanoseconds(1), seconds(1), 2, milliseconds(1001) + nanoseconds(1)},
      {milliseconds(1500), nanoseconds(0), 1500, nanoseconds(0)},
      {milliseconds(1500), seconds(-1), 1500, nanoseconds(0)},
  };
  for (const Case& c : cases) {
    CarrierAsk ask{.fresh = true, .wait = c.wait};
    EXPECT_EQ(ask.waitMillis(), c.wait_ms) << c.wait.count();
    EXPECT_EQ(ask.openDeadline(c.login), c.deadline) << c.wait.count() << " " << c.login.count();
  }
}

TEST(IsCarrierWaitRefusal, Table) {
  const base::Error& refused = quillane_transport::ErrDaemonRefused;
  struct Case {
    base::Error err;
    bool want;
  } cases[] = {
      {base::Errorf("%w: no live carrier after 1.5s", refused), true},
      {relayOpenError("r1", base::Errorf("%w: no live carrier after 1.5s", refused)), true},
      {base::Errorf("%w: stream refused: gateway busy", refused), false},
      {base::Errorf("%w: ", refused), false},
      // The words without the refusal are something else (a dial, a login).
      {base::Errorf("%w /s: no live carrier after 1.5s", quillane_transport::ErrDial), false},
      {base::MakeError("quillane_transport: daemon refused: no live carrier after 1.5s"), false},
      {base::Error{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isCarrierWaitRefusal(c.err), c.want) << c.err.Text();
}

}  // namespace
}  // namespace carrier_test
}  // namespace vantel::relay_select

namespace vantel::relay_select {
namespace carrier_test {
namespace {

// The relay session id is asked for only when the selected route goes
// through relays and the daemon can watch carriers (an old one cannot).
TEST(OpenCarrierStream, AsksForTheSessionIdOnlyWhenItCanBeWatched) {
  struct Case {
    bool old_daemon;
    bool route_has_relay;
    std::string session_id;
    bool asked;
  } cases[] = {
      {false, true, "rs-7", true},
      {false, false, "", false},
      {true, true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "old " << c.old_daemon << " relay " << c.route_has_relay);
    auto q = standin::QuillaneStandin::Start(
        {.scenario_json = std::string(R"({"session_id":"rs-7","old_daemon":)") + (c.old_daemon ? "true" : "false") +
                          "}"});
    ASSERT_TRUE(q.ok()) << q.error().Text();
    quillane_transport::StreamOptions opts;
    opts.socket = (*q)->socket_path();
    opts.name = "svc";
    opts.gateway = "gw1";
    opts.relay = "r1";
    auto opened = openCarrierStream(opts, c.route_has_relay);
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    EXPECT_EQ(opened->session_id, c.session_id);
    // The handed-over stream works: the stand-in's far end echoes.
    ASSERT_NE(opened->conn, nullptr);
    ASSERT_TRUE(opened->conn->Write("ping").ok());
    char buf[4];
    EXPECT_TRUE(base::ReadFull(*opened->conn, buf, sizeof buf).ok());
    EXPECT_EQ(std::string(buf, 4), "ping");
    (void)opened->conn->Close();

    auto log = (*q)->Requests();
    ASSERT_TRUE(log.ok());
    int opens = 0;
    for (const auto& line : *log) {
      if (line.raw.find(R"("op":"open_stream")") == std::string::npos) continue;
      ++opens;
      EXPECT_EQ(line.raw.find("want_session_id") != std::string::npos, c.asked) << line.raw;
    }
    EXPECT_EQ(opens, 1);
  }
}

}  // namespace
}  // namespace carrier_test
}  // namespace vantel::relay_select
