// The checks every extension request passes before anything is dialled, and
// the refusal texts.
#include "cli/verbs/ext/extension_wire.h"

#include <gtest/gtest.h>

#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/verbs/ext/extension_call.h"

namespace vantel::verbs::ext {
namespace extension_wire_test {
namespace {

TEST(ExtAddress, WantsAUserAndABox) {
  EXPECT_FALSE(CheckExtAddress("me@local"));
  EXPECT_FALSE(CheckExtAddress("me@box#r1"));
  // A lone word parses, so the missing part is reported by CheckExtAddress itself, with the text
  // quoted.
  const base::Error bare = CheckExtAddress("local");
  EXPECT_TRUE(base::Is(bare, kErrWantUserAtBox));
  EXPECT_EQ(bare.Text(), "\"local\": want <user>@<box>");
  // These fail in the address parser instead, and its error passes through unchanged: a part after
  // a slash, an empty relay after #, and an empty box.
  for (const char* bad : {"me@box/s1", "me@box#", "me@"}) {
    EXPECT_TRUE(base::Is(CheckExtAddress(bad), addr::kErrBadAddress)) << bad;
  }
}

TEST(ExtRefusal, ReasonAloneOrWithItsDetail) {
  EXPECT_EQ(NewExtRefusal("no such action", "").Text(), "no such action");
  EXPECT_EQ(NewExtRefusal("no such action", "x").Text(), "no such action: x");
  const base::Error gate = ExtGateRefusal("me@local", "0.3.9");
  // The gate's refusal carries the same payload type as one from the daemon.
  ASSERT_NE(base::As<ExtRefusal>(gate), nullptr);
  EXPECT_EQ(gate.Text(), verb_kit::testing::InChannel(
                             "ravudid 0.3.9 on me@local does not serve extensions; it needs 0.4.0 or newer"));
}

TEST(ExtCallRequest, ArgumentRules) {
  ExtCallRequest r{.address = "me@local", .ext = "demo", .action = "greet", .args = {}};
  // Both limits are inclusive: 32 arguments of 4096 bytes each pass.
  r.args.assign(32, std::string(4096, 'a'));
  EXPECT_FALSE(r.Check());
  struct Case {
    ExtCallRequest req;
    std::string err;
  };
  // One argument past the limit, then a NUL, given with its length of 3 because a plain literal
  // would stop at the NUL, then names with a capital and a slash. Argument positions count from 1.
  const std::vector<Case> cases = {
      {{"me@local", "demo", "greet", std::vector<std::string>(33, "a")}, "33 arguments, at most 32"},
      {{"me@local", "demo", "greet", {"ok", std::string("a\0b", 3)}},
       "argument 2 is over 4096 bytes, not UTF-8 or holds a NUL"},
      {{"me@local", "demo", "Greet", {}}, "\"Greet\" is not an action name"},
      {{"me@local", "de/mo", "greet", {}}, "\"de/mo\" is not an extension name"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.req.Check().Text(), c.err);
}

}  // namespace
}  // namespace extension_wire_test
}  // namespace vantel::verbs::ext
