#include "cli/internal/relay_select/carrier.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/format.h"
#include "cli/internal/relay_select/relay_errors.h"

namespace vantel::relay_select {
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
}  // namespace vantel::relay_select
