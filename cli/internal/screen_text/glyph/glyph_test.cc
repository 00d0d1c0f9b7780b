#include "cli/internal/screen_text/glyph/glyph.h"

#include <gtest/gtest.h>

#include <string>

namespace vantel::glyph {
namespace glyph_test {
namespace {

// Every field of Set, in order; the static_assert catches a field added
// without being listed here.
constexpr std::string Set::*kFields[] = {
    &Set::Pinned,      &Set::Local,         &Set::Remote,         &Set::Idle,        &Set::Live,
    &Set::Stopped,     &Set::Self,          &Set::Cursor,         &Set::Rule,        &Set::Dash,
    &Set::Sep,         &Set::Question,      &Set::Permission,     &Set::Waiting,     &Set::Done,
    &Set::Rest,        &Set::Working,       &Set::Error,          &Set::TUI,         &Set::Agent,
    &Set::App,         &Set::AllSessions,   &Set::NoRecord,       &Set::HolderOlder, &Set::Watched,
    &Set::Handoff,     &Set::Notify,        &Set::Write,          &Set::OK,          &Set::Step,
    &Set::Warn,        &Set::Fail,          &Set::LinkDown,       &Set::BoxTopLeft,  &Set::BoxTopRight,
    &Set::BoxBottomLeft, &Set::BoxBottomRight, &Set::BoxSide,     &Set::BoxEdge,
};
static_assert(std::size(kFields) == 39);
static_assert(sizeof(Set) == 39 * sizeof(std::string));

// Restores the current set when a test that changes it ends.
struct KeepCurrent {
  Set saved = Now();
  ~KeepCurrent() { Use(saved); }
};

TEST(Glyph, TextSetIsPlainASCIIAndEmojiSetIsFull) {
  const Set text = For(ModeText);
  const Set emoji = For(ModeEmoji);
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    for (unsigned char b : text.*kFields[i]) EXPECT_LT(b, 0x80) << "field " << i;
    EXPECT_FALSE((emoji.*kFields[i]).empty()) << "field " << i;
    // Only the arrow and the warning mark are the same in both sets.
    if (kFields[i] != &Set::Step && kFields[i] != &Set::Warn) {
      EXPECT_NE(text.*kFields[i], emoji.*kFields[i]) << "field " << i;
    }
  }
  EXPECT_NE(text, emoji);
}

TEST(Glyph, SpotValues) {
  const Set text = For(ModeText);
  const Set emoji = For(ModeEmoji);
  EXPECT_EQ(emoji.Pinned, "\xf0\x9f\x93\x8c");
  EXPECT_EQ(emoji.Live, "\xf0\x9f\x9f\xa2");
  EXPECT_EQ(emoji.Cursor, "\xe2\x96\xb8");
  EXPECT_EQ(emoji.Sep, "\xc2\xb7");
  EXPECT_EQ(emoji.Idle, emoji.Rest);
  EXPECT_EQ(emoji.Rule, emoji.BoxEdge);
  EXPECT_EQ(emoji.BoxTopLeft, "\xe2\x95\xad");
  EXPECT_EQ(emoji.Step, "->");
  EXPECT_EQ(text.Local, "@");
  EXPECT_EQ(text.Sep, "|");
  EXPECT_EQ(text.BoxSide, "|");
  EXPECT_EQ(text.AllSessions, "");
  EXPECT_EQ(text.OK, "ok");
  EXPECT_EQ(text.Fail, "!!");
  EXPECT_EQ(For(static_cast<Mode>(7)), emoji);  // any mode but text is emoji
}

TEST(Glyph, UseNowAndTextInForce) {
  KeepCurrent keep;
  Use(For(ModeEmoji));
  EXPECT_FALSE(TextInForce());
  Use(For(ModeText));
  EXPECT_TRUE(TextInForce());
  EXPECT_EQ(Now().Cursor, ">");
  Set custom = For(ModeText);
  custom.Cursor = "*";
  Use(custom);
  EXPECT_FALSE(TextInForce());  // compared as a whole record
  custom.Cursor = "#";
  EXPECT_EQ(Now().Cursor, "*");  // Use took a copy
}

TEST(Glyph, ModeFor) {
  struct Case {
    const char* icons;
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    const char* term;
    Mode want;
  } cases[] = {
      {" TEXT\t", "", "", "en_US.UTF-8", "xterm-256color", ModeText},
      {"text", "", "", "", "", ModeText},
      {"Emoji", "", "", "", "dumb", ModeEmoji},
      {" emoji ", "C", "", "", "", ModeEmoji},
      {"", "", "C", "en_US.UTF-8", "xterm", ModeText},  // LC_CTYPE comes before LANG
      {"", "", "", "de_DE.utf8", "xterm-256color", ModeEmoji},
      {"", "", "", "de_DE.utf8", "Linux", ModeText},
      {"", "", "", "de_DE.utf8", "LINUX", ModeText},
      {"", "", "", "de_DE.utf8", "", ModeText},
      {"", "", "", "de_DE.utf8", " vt100", ModeEmoji},  // no trimming of TERM
      {"", "", "", "de_DE.utf8", "vt100", ModeText},
      {"", "", "", "de_DE.utf8", "vt102", ModeText},
      {"", "", "", "de_DE.utf8", "VT220", ModeText},
      {"", "", "", "de_DE.utf8", "dumb", ModeText},
      {"", "", "", "", "xterm", ModeText},  // no locale at all
      {"", "POSIX", "en_US.UTF-8", "en_US.UTF-8", "xterm", ModeText},
      {"", "C.UTF-8", "", "", "xterm", ModeEmoji},
      {"", "", "", "EN_us.Utf-8", "screen", ModeEmoji},
      {"other", "", "", "en_US.UTF-8", "xterm", ModeEmoji},  // an unknown setting falls through
      {"other", "", "", "", "xterm", ModeText},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModeFor(c.icons, c.lcAll, c.lcCtype, c.lang, c.term), c.want)
        << "icons=" << c.icons << " LC_ALL=" << c.lcAll << " LC_CTYPE=" << c.lcCtype << " LANG=" << c.lang
        << " TERM=" << c.term;
  }
}

}  // namespace
}  // namespace glyph_test
}  // namespace vantel::glyph
