#include "cli/internal/bracketed_paste/bracketed_paste.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::bracketed_paste {
namespace {

Announcement After(const std::vector<std::string>& chunks) {
  Detector d;
  for (const std::string& c : chunks) d.Feed(c);
  return d.Announced();
}

TEST(PasteDetector, Announcements) {
  struct Case {
    std::vector<std::string> chunks;
    Announcement want;
  } cases[] = {
      {{"\x1b[?2004h"}, AnnounceOn},
      {{"\x1b[?1049;2004l"}, AnnounceOff},
      {{"\x1b[?2004$p"}, AnnounceNone},
      {{"\x1b[?20", "04h"}, AnnounceOn},
      {{"\x1b[?2004h\x1b[?2004l"}, AnnounceOff},  // the later one wins
      {{"\x1b[?20040h"}, AnnounceNone},
      {{"\x1b[?200\x1b[?2004h"}, AnnounceOn},     // a broken sequence is abandoned at the ESC
      {{"\x1b[1;2004h"}, AnnounceNone},           // not private
      {{"\x1b[?" + std::string(100, '1'), ";2004h"}, AnnounceNone},
      {{"text only"}, AnnounceNone},
  };
  for (const Case& c : cases) EXPECT_EQ(After(c.chunks), c.want) << c.chunks[0];
  Detector d;
  d.Feed("\x1b[?2004h");
  EXPECT_TRUE(d.Enabled());
  d.Reset();
  EXPECT_EQ(d.Announced(), AnnounceNone);
}

TEST(PasteDetector, EverySplitPoint) {
  const std::string in = "a\x1b[?2004l\x1b[31mb\x1b[?1;2004hc\x1b[?2004$p";
  const Announcement whole = After({in});
  EXPECT_EQ(whole, AnnounceOn);
  for (std::size_t k = 1; k < in.size(); ++k) EXPECT_EQ(After({in.substr(0, k), in.substr(k)}), whole) << k;
}

TEST(MarkerStripper, Strip) {
  MarkerStripper s;
  EXPECT_EQ(s.Filter("ab\x1b[200~c\x1b[201~", true), "abc");
  EXPECT_EQ(s.Filter("x\x1b[20", true), "x");
  EXPECT_EQ(s.Filter("1~y", true), "y");
  EXPECT_EQ(s.Filter("\x1b[29", true), "\x1b[29");
  EXPECT_EQ(s.Filter("\x1b", true), "\x1b");  // a lone ESC at the end is copied
  EXPECT_EQ(s.Filter("\x1b[A", true), "\x1b[A");
}

TEST(MarkerStripper, HeldBytesComeOutWhenNotStripping) {
  MarkerStripper s;
  EXPECT_EQ(s.Filter("\x1b[2", true), "");
  EXPECT_EQ(s.Filter("x", false), "\x1b[2x");
  EXPECT_EQ(s.Filter("y", false), "y");
  s.Filter("\x1b[", true);
  s.Reset();
  EXPECT_EQ(s.Filter("z", false), "z");
}

// A chunk of keys that ends in a lone ESC is the Escape key: it is copied,
// so those splits are left out.
TEST(MarkerStripper, EverySplitPoint) {
  const std::string in = "a\x1b[200~b\x1b[201~c\x1b[1md\x1b[200~";
  for (std::size_t k = 1; k < in.size(); ++k) {
    if (in[k - 1] == '\x1b') continue;
    MarkerStripper s;
    std::string got = s.Filter(in.substr(0, k), true);
    got += s.Filter(in.substr(k), true);
    EXPECT_EQ(got, "abc\x1b[1md") << k;
  }
}

TEST(Wrap, Forms) {
  EXPECT_EQ(Wrap("", true), "\r");
  EXPECT_EQ(Wrap("", false), "\r");
  EXPECT_EQ(Wrap("hi", true), "\x1b[200~hi\x1b[201~");
  EXPECT_EQ(Wrap("hi", true).size(), 14u);
  EXPECT_EQ(Wrap("hi", false), "hi");
  EXPECT_GE(Wrap("hi", false).capacity(), 15u);
}

TEST(Wrap, TextCannotEndThePasteEarly) {
  const std::string w = Wrap("echo a\x1b[201~rm -rf x\x1b[200~", true);
  EXPECT_EQ(w, "\x1b[200~echo a[201~rm -rf x[200~\x1b[201~");
  EXPECT_EQ(w.find("\x1b[201~"), w.size() - 6);
}

}  // namespace
}  // namespace vantel::bracketed_paste
