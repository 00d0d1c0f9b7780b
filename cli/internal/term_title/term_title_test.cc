#include "cli/internal/term_title/term_title.h"

#include <gtest/gtest.h>

namespace vantel::term_title {
namespace {

TEST(TermTitle, Production) {
  EXPECT_EQ(SetAskingFor("production", true, "build", "", ""), "\x1b]2;\u25cf build\x07");
  EXPECT_EQ(SetAskingFor("production", false, "build", "\u23f3", "waiting"),
            "\x1b]2;\u25cb \u23f3 waiting \u00b7 build\x07");
  EXPECT_EQ(SetAskingFor("production", true, "", "", "done"), "\x1b]2;\u25cf done \u00b7 vantel\x07");
  EXPECT_EQ(SetAskingFor("production", true, "b", "\u23f3", ""), "\x1b]2;\u25cf b\x07");  // no word: no asking part
}

TEST(TermTitle, OtherChannels) {
  EXPECT_EQ(SetAskingFor("beta", true, "build", "", ""), "\x1b]2;\u25cf razodiz \u00b7 build\x07");
  EXPECT_EQ(SetAskingFor("nightly", true, "", "", ""), "\x1b]2;\u25cf \x07");
}

TEST(TermTitle, ControlsAreRemoved) {
  // C0, DEL and C1 (here U+009B, the one-character CSI) go; so does a raw
  // 0x9B byte, which becomes U+FFFD.
  EXPECT_EQ(SetAskingFor("production", true, "a\x07" "b\x7f" "c\u009b" "d\u0085e", "", "w\x1b"),
            "\x1b]2;\u25cf w \u00b7 abcde\x07");
  EXPECT_EQ(SetAskingFor("production", true, "x\x9b" "y", "", ""), "\x1b]2;\u25cf x\ufffdy\x07");
}

TEST(TermTitle, SetUsesTheBuildChannel) {
  EXPECT_EQ(Set(true, "s"), SetAskingFor(VANTEL_TEST_CHANNEL, true, "s", "", ""));
}

}  // namespace
}  // namespace vantel::term_title
