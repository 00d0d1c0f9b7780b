#include "cli/internal/terminal/title_guard/title_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/feed_testutil.h"
#include "base/format.h"

namespace vantel::title_guard {
namespace title_guard_test {
namespace {

namespace tu = base::testutil;

// The input fed in pieces of the given sizes, the outputs joined; through
// Pass instead of Strip when asked.
std::string StripPieces(std::string_view in, const std::vector<std::size_t>& sizes, bool pass = false) {
  Filter f;
  std::string out, scratch;
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    out += pass ? std::string(f.Pass(in.substr(at, n), scratch)) : f.Strip(in.substr(at, n));
    at += n;
  }
  return out;
}

// The ways of cutting the input this test walks: whole, in two at every
// point (of a long input, at its first and last bytes and every 97th),
// byte by byte and in seeded random pieces.
std::vector<std::pair<std::string, std::vector<std::size_t>>> Chunkings(std::size_t total) {
  std::vector<std::pair<std::string, std::vector<std::size_t>>> all{{"whole", tu::Whole(total)}};
  for (std::size_t k = 1; k < total; ++k) {
    if (total > 256 && k > 64 && total - k > 64 && k % 97 != 0) continue;
    all.emplace_back("cut at " + std::to_string(k), std::vector{k, total - k});
  }
  for (auto& cut : tu::Cuts(total, 10)) all.push_back(std::move(cut));
  all.emplace_back("pieces of 3", tu::Alternating(total, 3, 3));
  return all;
}

TEST(TitleGuard, TableAtEveryChunking) {
  const std::string kLong(5000, 't');
  struct Case {
    std::string name;
    std::string in;
    std::string want;
  } cases[] = {
      {"title", "a\x1b]0;title\x07" "b", "ab"},
      {"title ended by ST", "\x1b]2;x\x1b\\", ""},
      {"title cut short by a CSI", "\x1b]2;x\x1b[1m", "\x1b[1m"},
      {"titles ended by CAN and SUB", "\x1b]1;x\x18y\x1b]0;z\x1a", "y"},
      {"empty number is 0", "\x1b]; x\x07", ""},
      {"leading zeros", "\x1b]002;x\x07", ""},
      {"dtterm title", "\x1b]lwindow\x1b\\", ""},
      {"dtterm icon label", "\x1b]Llabel\x07" "z", "z"},
      {"screen title", "\x1bkname\x1b\\after", "after"},
      {"APC image", "\x1b_Gf=100;AAAA\x1b\\x", "x"},
      {"APC cut short", "\x1b_Gf=1\x1b[0m", "\x1b[0m"},
      // PM and SOS strings are no more the remote program's to send the
      // terminal than APC ones are.
      {"PM", "a\x1b^private message\x1b\\b", "ab"},
      {"SOS", "a\x1bXstart of string\x07" "b", "ab"},
      {"PM ended by CAN, SOS by SUB", "\x1b^p\x18x\x1bXs\x1ay", "xy"},
      {"PM cut short by a CSI", "\x1b^p\x1b[1m", "\x1b[1m"},
      {"SOS cut short ends a passed DCS", "\x1bPq\x1bXs\x1b\\z", "\x1bPq\x1b\\z"},
      {"a title cutting a PM short goes too", "\x1b^p\x1b]0;T\x07" "q\x1b\\", "q\x1b\\"},
      {"UTF-8 C1 PM and SOS", "\xC2\x9E" "p\xC2\x98" "s", "\xC2" "p\xC2" "s"},
      {"long PM", "\x1b^" + kLong + "\x1b\\y", "y"},
      {"colour query passes", "\x1b]10;?\x07", "\x1b]10;?\x07"},
      {"OSC 3 passes", "\x1b]3;x\x07", "\x1b]3;x\x07"},
      {"OSC 7 passes", "\x1b]7;file:///tmp\x1b\\", "\x1b]7;file:///tmp\x1b\\"},
      {"clipboard write passes", "\x1b]52;c;aGk=\x07", "\x1b]52;c;aGk=\x07"},
      {"clipboard write of data starting with ?", "\x1b]52;c;?QQ==\x07", "\x1b]52;c;?QQ==\x07"},
      {"clipboard query", "a\x1b]52;c;?\x07" "b", "ab"},
      {"clipboard query ended by ST", "\x1b]52;c;?\x1b\\", ""},
      {"clipboard query, default selection", "\x1b]52;;?\x07", ""},
      {"clipboard query, many selections", "\x1b]52;pqs01;?\x1b\\", ""},
      {"clipboard query, leading zero", "\x1b]052;c;?\x07", ""},
      {"clipboard query cut short", "\x1b]52;c;?\x1b[m", "\x1b[m"},
      {"DCS passes", "\x1bPq#0;2;0;0;0~-\x1b\\", "\x1bPq#0;2;0;0;0~-\x1b\\"},
      {"SGR passes", "\x1b[1mred\x1b[0m", "\x1b[1mred\x1b[0m"},
      // Sequences that pass as they are, run into ones that do not.
      {"colours and charsets around a title and a DCS",
       "\x1b[31ma\x1b(Bb\x1b]0;T\x07" "c\x1b[0m\x1b=\x1bPq\x1b[1m\x1b\\d\x1b[m",
       "\x1b[31ma\x1b(Bbc\x1b[0m\x1b=\x1bPq\x1b[1m\x1b\\d\x1b[m"},
      {"colours then ESC ESC before a title", "\x1b[1mx\x1b[2m\x1b\x1b]0;x\x07y\x1b\x1b[3m", "\x1b[1mx\x1b[2my\x1b[3m"},
      {"ESC at the very end of a complete input stays held", "a\x1b", "a"},
      // Removing the inner title never makes the outer bytes one.
      {"title inside a cut-short OSC", "\x1b]\x1b]0;x\x07" "0;T\x07", "\x1b]\x1b\\0;T\x07"},
      {"title behind ESC ESC", "\x1b\x1b]0;x\x07]0;T\x07", "]0;T\x07"},
      {"clipboard query inside a cut-short OSC", "\x1b]5\x1b]52;c;?\x07" "2;c;?\x07", "\x1b]5\x1b\\2;c;?\x07"},
      // C1 controls written in UTF-8 (OSC, APC, ST) lose their second byte.
      {"UTF-8 C1 title", "\xC2\x9D" "0;T\x07", "\xC2" "0;T\x07"},
      {"UTF-8 C1 APC", "\xC2\x9F" "G\xC2\x9C", "\xC2" "G\xC2"},
      {"UTF-8 C1 joined around a removed title", "\xC2\x1b]0;x\x07\x9D" "0;T\x07", "\xC2" "0;T\x07"},
      {"two UTF-8 C1 controls in a row", "\xC2\x9D\x9D" "0;T\x07", "\xC2" "0;T\x07"},
      {"two-byte characters pass", "caf\xC3\xA9 \xC2\xB0 \xC2\xA0", "caf\xC3\xA9 \xC2\xB0 \xC2\xA0"},
      // Past the bound the sequence is thrown away to its terminator.
      {"long title", "\x1b]0;" + kLong + "\x07x", "x"},
      {"long number", "\x1b]" + std::string(5000, '0') + ";" + kLong + "\x1b\\y", "y"},
      {"long clipboard selection", "\x1b]52;" + std::string(5000, 'c') + ";?\x07z", "z"},
      {"long clipboard write passes", "\x1b]52;c;" + kLong + "\x07", "\x1b]52;c;" + kLong + "\x07"},
  };
  for (const Case& c : cases) {
    for (const auto& [how, sizes] : Chunkings(c.in.size())) {
      ASSERT_EQ(StripPieces(c.in, sizes), c.want) << c.name << ", " << how << ": " << base::Quote(c.in);
      ASSERT_EQ(StripPieces(c.in, sizes, /*pass=*/true), c.want)
          << "Pass: " << c.name << ", " << how << ": " << base::Quote(c.in);
    }
  }
}

// Pass hands back the chunk itself where nothing in it can be taken out,
// and Strip's result wherever a byte could begin something or is pending.
TEST(TitleGuard, PassCopiesNothingOfPlainText) {
  Filter f;
  std::string scratch;
  const std::string plain = std::string(100, 'x') + "\r\n\xC3\xA9";
  EXPECT_EQ(f.Pass(plain, scratch).data(), plain.data());
  const std::string sgr = "\x1b[1mx";
  EXPECT_EQ(f.Pass(sgr, scratch), sgr);
  EXPECT_NE(f.Pass(sgr, scratch).data(), sgr.data());
  // A held ESC decides with the next chunk, however plain that one is.
  EXPECT_EQ(f.Pass("a\x1b", scratch), "a");
  EXPECT_EQ(f.Pass("]0;T\x07" "b", scratch), "b");
  // So does a 0xC2 at a chunk's end: the next byte may be a C1 control's.
  EXPECT_EQ(f.Pass("\xC2", scratch), "\xC2");
  EXPECT_EQ(f.Pass("\x9D" "0;T\x07", scratch), "0;T\x07");
}

TEST(TitleGuard, HeldUntilTheNextChunkDecides) {
  Filter f;
  EXPECT_EQ(f.Strip("a\x1b]0;ti"), "a");
  EXPECT_EQ(f.Strip("tle\x07" "b"), "b");
  EXPECT_EQ(f.Strip("c\x1b]1"), "c");
  EXPECT_EQ(f.Strip("0;?\x07"), "\x1b]10;?\x07");
  EXPECT_EQ(f.Strip("\x1b"), "");
  EXPECT_EQ(f.Strip("[A"), "\x1b[A");
  // A title far past the bound is never passed, however long it runs.
  EXPECT_EQ(f.Strip("\x1b]2;" + std::string(70000, 'x')), "");
  EXPECT_EQ(f.Strip(std::string(70000, 'y')), "");
  EXPECT_EQ(f.Strip("\x07" "after"), "after");
}

TEST(TitleGuard, ResetForgetsAHalfReadSequence) {
  Filter f;
  EXPECT_EQ(f.Strip("a\x1b]0;half"), "a");
  f.Reset();
  EXPECT_EQ(f.Strip("rest\x07"), "rest\x07");
}

TEST(TitleGuard, StatelessStrip) {
  EXPECT_EQ(Strip("a\x1b]0;t\x07" "b"), "ab");
  EXPECT_EQ(Strip("a\x1b]0;unfinished"), "a");
  EXPECT_EQ(Strip("a\x1b]2"), "a");
  EXPECT_EQ(Strip("a\x1b"), "a\x1b");
}

}  // namespace
}  // namespace title_guard_test
}  // namespace vantel::title_guard
