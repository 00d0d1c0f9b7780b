/*
 * Checks the texts of the relay dial errors and which sentinels they match. The two wrappers must
 * keep their cause reachable and must not match each other's sentinel, since the selector treats
 * the two kinds differently.
 */
#include "cli/internal/routes/relay_select/relay_errors.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fd.h"
#include "base/format.h"

namespace vantel::relay_select {
namespace relay_errors_test {
namespace {

TEST(RelayErrors, Texts) {
  // Holds two wrapped errors, the dial error and the system's errno, with the path between them.
  const base::Error cause = base::Errorf("%w /tmp/q.sock: %w", base::Error::New("quillane_transport: dial"),
                                         base::ErrnoError(ECONNREFUSED));
  struct Case {
    base::Error err;
    std::string text;
  } cases[] = {
      {kErrRelayWalkAborted, "relay walk aborted"},
      {kErrNoRelayLive, "no relay live or online"},
      {kErrNoRelayListed, "no relay live or online: no relay listed for this gateway"},
      {relayOpenError("r1", cause),
       "no relay live or online: relay r1: quillane_transport: dial /tmp/q.sock: connection refused"},
      {walkAbort(cause), "quillane_transport: dial /tmp/q.sock: connection refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.err.Text(), c.text);
}

TEST(RelayErrors, Identities) {
  const base::Error dial = base::Error::New("quillane_transport: dial");
  const base::Error cause = base::Errorf("%w /tmp/q.sock: boom", dial);

  base::Error open = relayOpenError("r7", cause);
  EXPECT_TRUE(base::Is(open, kErrNoRelayLive));
  EXPECT_TRUE(base::Is(open, dial)) << "the cause stays testable";
  EXPECT_FALSE(base::Is(open, kErrRelayWalkAborted));
  EXPECT_FALSE(base::Is(open, kErrNoRelayListed));
  ASSERT_NE(base::As<RelayOpen>(open), nullptr);
  EXPECT_EQ(base::As<RelayOpen>(open)->relay, "r7");
  // SameAs asks for the very cause that was passed in, not for one with an equal text.
  EXPECT_TRUE(open.Unwrap().SameAs(cause));

  base::Error aborted = walkAbort(cause);
  EXPECT_TRUE(base::Is(aborted, kErrRelayWalkAborted));
  EXPECT_TRUE(base::Is(aborted, dial));
  // An abort must not match here, or it would pass for a failure of the relay.
  EXPECT_FALSE(base::Is(aborted, kErrNoRelayLive));
  EXPECT_TRUE(aborted.Unwrap().SameAs(cause));

  EXPECT_TRUE(base::Is(kErrNoRelayListed, kErrNoRelayLive));
  // The match runs one way: an empty list is a case of no live relay, but not the reverse.
  EXPECT_FALSE(base::Is(kErrNoRelayLive, kErrNoRelayListed));
  // A walk abort wrapped again is still one; a booked failure found inside
  // another error still counts as no live relay.
  EXPECT_TRUE(base::Is(base::Errorf("retry: %w", aborted), kErrRelayWalkAborted));
  EXPECT_TRUE(base::Is(base::Errorf("attach: %w", open), kErrNoRelayLive));
}

}  // namespace
}  // namespace relay_errors_test
}  // namespace vantel::relay_select
