#include "cli/internal/terminal/term_title/term_title.h"

#include <gtest/gtest.h>

#include "cli/internal/screen_text/glyph/glyph.h"

namespace vantel::term_title {
namespace term_title_test {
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

// The attention state's title: the icon of the glyph set in use for the
// three asking words, none for another word, no asking part when empty.
TEST(TermTitle, TitleSeq) {
  struct Case {
    glyph::Mode mode;
    bool connected;
    std::string state;
    std::string glyph, word;  // what SetAsking is given
  };
  const Case cases[] = {
      {glyph::ModeEmoji, true, "question", "\u2753", "question"},
      {glyph::ModeEmoji, true, "permission", "\u2757", "permission"},
      {glyph::ModeEmoji, false, "waiting", "\u23f3", "waiting"},
      {glyph::ModeEmoji, true, "done", "", "done"},
      {glyph::ModeEmoji, true, "", "", ""},
      {glyph::ModeText, true, "question", "?", "question"},
      {glyph::ModeText, true, "permission", "!", "permission"},
      {glyph::ModeText, true, "waiting", ".", "waiting"},
  };
  const glyph::Set saved = glyph::Now();
  for (const Case& c : cases) {
    glyph::Use(glyph::For(c.mode));
    EXPECT_EQ(TitleSeq(c.connected, "build", c.state), SetAsking(c.connected, "build", c.glyph, c.word)) << c.state;
  }
  glyph::Use(glyph::For(glyph::ModeEmoji));
  if (std::string_view(VANTEL_TEST_CHANNEL) == "production") {
    EXPECT_EQ(TitleSeq(true, "build", "question"), "\x1b]2;\u25cf \u2753 question \u00b7 build\x07");
    EXPECT_EQ(TitleSeq(true, "build", ""), "\x1b]2;\u25cf build\x07");
  }
  glyph::Use(saved);
}

}  // namespace
}  // namespace term_title_test
}  // namespace vantel::term_title
