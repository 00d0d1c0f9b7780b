#include "cli/internal/sessions/flow_errors/flow_errors.h"

#include <gtest/gtest.h>

#include "cli/internal/routes/route/control_exchange.h"

namespace vantel::flow_errors {
namespace flow_errors_test {
namespace {

TEST(FlowErrors, SentinelsAreKnownByIdentityNotText) {
  EXPECT_TRUE(base::Is(base::Error::Wrap("attach: x", {Quit()}), Quit()));
  EXPECT_FALSE(base::Is(base::MakeError(Quit().Text()), Quit()));
  EXPECT_EQ(AuthAbandoned().Text(), "auth abandoned");
  EXPECT_FALSE(Quit().SameAs(ReturnToPicker()));
}

TEST(FlowErrors, TextsAndPayloads) {
  struct Case {
    base::Error err;
    std::string text;
  };
  const Case cases[] = {
      {BoxReturnError({.gw_fp = "g", .user = "bob"}), "the gateway refused the user bob"},
      {BoxReturnError({.gw_fp = "g", .user = ""}), "no user set for this route"},
      {SelfAttachError("0123456789abcdef"), "this terminal is session 01234567 — attaching it to itself would loop"},
      {SelfAttachError("abc"), "this terminal is session abc — attaching it to itself would loop"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.err.Text(), c.text);
  base::Error view = ViewRequestError({.sid = "s1", .gw_fp = "gw", .banner = "b"});
  ASSERT_NE(base::As<ViewRequest>(view), nullptr);
  EXPECT_EQ(base::As<ViewRequest>(view)->gw_fp, "gw");
  EXPECT_TRUE(view.Text().ends_with(": view s1"));
  EXPECT_TRUE(base::Is(SelfAttachError("x"), route::kErrInternal));
  EXPECT_EQ(base::As<SelfAttach>(SelfAttachError("x"))->sid, "x");
}

}  // namespace
}  // namespace flow_errors_test
}  // namespace vantel::flow_errors
