#include "cli/internal/keys/bracketed_paste/bracketed_paste.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::bracketed_paste {
namespace bracketed_paste_test {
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

// The keys fed in pieces of the given sizes, the outputs joined.
std::string StripPieces(std::string_view in, const std::vector<std::size_t>& sizes) {
  MarkerStripper s;
  std::string out;
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    out += s.Filter(in.substr(at, n), true);
    at += n;
  }
  return out;
}

TEST(MarkerStripper, TableAtEveryChunking) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"ab\x1b[200~c\x1b[201~", "abc"},
      {"a\x1b[200~b\x1b[201~c\x1b[1md\x1b[200~", "abc\x1b[1md"},
      {"x\x1b[201~y", "xy"},
      {"\x1b[29", "\x1b[29"},
      {"\x1b[A\x1bOP", "\x1b[A\x1bOP"},
      {"\x1b\x1b[201~", "\x1b"},
      {"\x1b[2\x1b[200~", "\x1b[2"},
      // A marker joined from the pieces around a removed one is not let out
      // whole: its last byte goes.
      {"\x1b[20\x1b[200~1~", "\x1b[201"},
      {"\x1b[2\x1b[201~01~z", "\x1b[201z"},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::size_t>> cuts{{c.in.size()}, std::vector<std::size_t>(c.in.size(), 1)};
    for (std::size_t k = 1; k < c.in.size(); ++k) cuts.push_back({k, c.in.size() - k});
    for (const std::vector<std::size_t>& sizes : cuts) {
      EXPECT_EQ(StripPieces(c.in, sizes), c.want) << testing::PrintToString(c.in) << " in " << sizes.size();
    }
  }
}

// Every beginning of a marker at a chunk's end is held, one ESC included.
TEST(MarkerStripper, HoldsAMarkerCutAfterItsEscape) {
  MarkerStripper s;
  EXPECT_EQ(s.Filter("paste\x1b", true), "paste");
  EXPECT_EQ(s.Filter("[201~rm -rf x", true), "rm -rf x");
  EXPECT_EQ(s.Filter("x\x1b[20", true), "x");
  EXPECT_EQ(s.Filter("1~y", true), "y");
  EXPECT_EQ(s.Filter("\x1b", true), "");
  EXPECT_EQ(s.Filter("[A", true), "\x1b[A");
}

// The Escape key alone is let out at once; the bytes that would make a
// marker with it later are not.
TEST(MarkerStripper, FlushLetsTheEscapeKeyOut) {
  MarkerStripper s;
  EXPECT_EQ(s.Filter("\x1b", true), "");
  EXPECT_EQ(s.Flush(), "\x1b");
  EXPECT_EQ(s.Flush(), "");
  EXPECT_EQ(s.Filter("[A", true), "[A");
  EXPECT_EQ(s.Filter("\x1b", true), "");
  EXPECT_EQ(s.Flush(), "\x1b");
  EXPECT_EQ(s.Filter("[201~b", true), "[201b");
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
}  // namespace bracketed_paste_test
}  // namespace vantel::bracketed_paste
