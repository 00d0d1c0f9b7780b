/*
 * Runs byte strings through Parser and compares the callbacks it makes, written as lines of text,
 * with expected lists. A logging handler gathers printed text until another element arrives, so
 * the result shows the order of elements but not how the text was divided among calls. The same
 * input is fed whole, byte by byte and in random pieces, which checks that the state kept between
 * Feed calls is complete. The last tests use handlers that record counts or lengths, where the log
 * would hide what matters.
 */
#include "headless-term/parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace vantel::term {
namespace parser_test {
namespace {

// Writes every element as one line of text.
class Log : public ParserHandler {
 public:
  // Text only accumulates here: bytewise feeding may report "ab" as two runs, and a line for each
  // would make equal input look different.
  void PrintAscii(std::string_view run) override { text += run; }
  void PrintRunes(const char32_t* r, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) base::utf8::AppendRune(text, r[i]);
  }
  // CarriageReturnLineFeed is not overridden, so its default calls this twice and "\r\n" gives
  // "exec 13", "exec 10" however the pair was split between feeds.
  void Execute(unsigned char c) override {
    Flush();
    out.push_back("exec " + std::to_string(c));
  }
  void EscDispatch(const Sequence& s) override {
    Flush();
    out.push_back("esc " + Describe(s));
  }
  void CsiDispatch(const Sequence& s) override {
    Flush();
    out.push_back("csi " + Describe(s));
  }
  void OscDispatch(std::string_view d, bool bel) override {
    Flush();
    out.push_back("osc " + std::string(d) + (bel ? " BEL" : " ST"));
  }
  void DcsDispatch(const Sequence& s, std::string_view d) override {
    Flush();
    out.push_back("dcs " + Describe(s) + " " + std::string(d));
  }
  void StringDispatch(StringKind k, std::string_view d) override {
    Flush();
    // Indexed by the value of StringKind, so the order must follow its enumerators.
    const char* names[] = {"apc", "pm", "sos"};
    // Only the first 40 bytes of the payload are logged; a difference beyond them does not show.
    out.push_back(std::string(names[static_cast<int>(k)]) + " " + std::string(d).substr(0, 40));
  }
  std::vector<std::string> Result() {
    // Text at the end of the input has no later element to flush it.
    Flush();
    return out;
  }

 private:
  // Writes the marker, the values, each intermediate after a quote, then a space and the final
  // byte. An absent value is "_", and the separator before a value comes from its own sub flag.
  // ESC [ 2 SP q becomes "2'  q": the first space is the intermediate, the second the separator.
  static std::string Describe(const Sequence& s) {
    std::string d;
    if (s.private_marker) d += s.private_marker;
    for (int i = 0; i < s.n_values; ++i) {
      if (i > 0) d += s.sub[i] ? ":" : ";";
      d += s.values[i] == Sequence::kAbsent ? "_" : std::to_string(s.values[i]);
    }
    for (int i = 0; i < s.n_intermediates && i < 2; ++i) d += std::string("'") + s.intermediates[i];
    d += std::string(" ") + s.final_byte;
    return d;
  }
  void Flush() {
    if (!text.empty()) out.push_back("text " + text);
    text.clear();
  }
  std::string text;
  std::vector<std::string> out;
};

std::vector<std::string> Parse(const std::string& in) {
  Log log;
  Parser p(log);
  p.Feed(in);
  return log.Result();
}

// Each view points at the loop variable and is good for one Feed call only, so whatever the parser
// needs later it must have stored itself.
std::vector<std::string> ParseBytewise(const std::string& in) {
  Log log;
  Parser p(log);
  for (char c : in) p.Feed(std::string_view(&c, 1));
  return log.Result();
}

// Literals such as "\x18" "A" are split because a hex escape would otherwise take in the following
// A. In the invalid UTF-8 case every bad byte yields its own U+FFFD: two before the z, seven after
// it.
TEST(ParserTest, Elements) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {"text and controls", "ab\r\ncd\x07", {"text ab", "exec 13", "exec 10", "text cd", "exec 7"}},
      {"utf8", "h\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", {"text hé中😀"}},
      {"invalid utf8", "\xe2\x82z\x80\xc0\xaf\xed\xa0\x80\xf5", {"text \uFFFD\uFFFDz\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}},
      {"utf8 cut by ESC", "\xe4\xb8\x1b[A", {"text \uFFFD\uFFFD", "csi  A"}},
      {"csi params", "\x1b[1;22;333m", {"csi 1;22;333 m"}},
      {"csi empty params", "\x1b[;5;H", {"csi _;5;_ H"}},
      {"csi no params", "\x1b[H", {"csi  H"}},
      {"csi private", "\x1b[?1049h", {"csi ?1049 h"}},
      {"csi intermediate", "\x1b[2 q", {"csi 2'  q"}},
      {"csi colon", "\x1b[38:2::1:2:3m", {"csi 38:2:_:1:2:3 m"}},
      {"csi saturates", "\x1b[99999999999A", {"csi 65535 A"}},
      {"csi marker after params ignored", "\x1b[1?h\x1b[2A", {"csi 2 A"}},
      {"control inside csi", "\x1b[1\r2H", {"exec 13", "csi 12 H"}},
      {"CAN cancels", "\x1b[12\x18" "A", {"text A"}},
      {"SUB cancels and substitutes", "\x1b[12\x1a" "A", {"exec 26", "text A"}},
      {"esc", "\x1b" "7\x1b(0\x1b#8", {"esc  7", "esc '( 0", "esc '# 8"}},
      {"esc restarts esc", "\x1b\x1b[A", {"csi  A"}},
      {"DEL ignored", "a\x7f" "b\x1b[\x7f" "A", {"text ab", "csi  A"}},
      {"osc BEL", "\x1b]0;t\xc3\xa9\x07", {"osc 0;té BEL"}},
      {"osc ST", "\x1b]2;x\x1b\\", {"osc 2;x ST"}},
      {"osc ended by another sequence", "\x1b]2;x\x1b[A", {"osc 2;x ST", "csi  A"}},
      {"osc cancelled", "\x1b]2;x\x18y", {"text y"}},
      {"osc controls dropped", "\x1b]2;a\nb\x07", {"osc 2;ab BEL"}},
      {"dcs", "\x1bP1;2$qdata\x1b\\", {"dcs 1;2'$ q data"}},
      {"dcs private", "\x1bP>|x\x1b\\", {"dcs > | x"}},
      {"apc", "\x1b_Gi=1;AAAA\x1b\\", {"apc Gi=1;AAAA"}},
      {"pm", "\x1b^p\x07", {"pm p"}},
      {"sos", "\x1bXs\x1b\\", {"sos s"}},
      {"empty apc", "\x1b_\x1b\\", {"apc "}},
      {"c1 bytes are text", "\xc2\x9b" "A", {"text \u009bA"}},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(Parse(tc.in), tc.want) << tc.name;
    EXPECT_EQ(ParseBytewise(tc.in), tc.want) << tc.name << " (one byte at a time)";
  }
}

// Seeded streams dense in control sequences, with the odd byte that breaks
// a sequence (intermediates, markers in the wrong place, controls, DEL, C1
// and UTF-8 bytes, cut-offs): fed whole, one byte at a time and in random
// pieces, they must give the same elements, so that the one-pass reading of
// complete sequences and the byte-by-byte state machine never disagree.
TEST(ParserTest, WholeAndPiecewiseFeedsAgree) {
  // The seed is fixed, so a failing round can be repeated.
  std::uint32_t x = 20261215;
  auto next = [&x](std::uint32_t n) {
    x = x * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so the lowest eight are dropped
    // before the remainder is taken. n must not be 0.
    return (x >> 8) % n;
  };
  // Repeated entries are drawn more often. Atoms are joined without separators, so "12" and "255"
  // can also form the number 12255.
  const std::vector<std::string> atoms = {
      "\x1b[", "\x1b[", "\x1b[", "\x1b[?", "\x1b[>", "\x1b", "0", "7", "12", "255", "65535", "99999999",
      ";", ";", ":", "m", "m", "H", "A", "q", "h", "@", "~", " ", "$", "?", "<", "\r", "\n", "\x07",
      "\x18", "\x1a", "\x7f", "\xc2\x9b", "\xe4\xb8\xad", "\xe4", "\x80", "ab", "\x1b]0;t\x07",
      "\x1bP1$qx\x1b\\", "\x1b(0", "\x1b" "7",
      // Numbers of every length around the four digits read at once, and
      // the limit.
      "1234", "6553", "65536", "123456", "0009",
      // Characters of every length, and sequences the UTF-8 rules reject:
      // a surrogate, an overlong form, one past U+10FFFF, a cut-off one.
      "\xc3\xa9", "\xf0\x9f\x98\x80", "\xed\xa0\x80", "\xe0\x80\xaf", "\xf4\x90\x80\x80", "\xf0\x9f\x98",
      "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf", "\xc1\xbf",
  };
  for (int round = 0; round < 600; ++round) {
    std::string in;
    const int n_atoms = 1 + static_cast<int>(next(60));
    for (int k = 0; k < n_atoms; ++k) in += atoms[next(static_cast<std::uint32_t>(atoms.size()))];
    if (round % 10 == 0) {
      // Past the parameter limit.
      in += "\x1b[";
      for (int k = 0; k < 40; ++k) in += std::to_string(next(300)) + (next(4) == 0 ? ":" : ";");
      in += "m";
    }
    // The bytewise result is the reference for both other ways of feeding.
    const std::vector<std::string> want = ParseBytewise(in);
    EXPECT_EQ(Parse(in), want) << ::testing::PrintToString(in);
    Log log;
    Parser p(log);
    for (std::size_t off = 0; off < in.size();) {
      std::size_t len = 1 + next(12);
      // substr shortens the last piece to what is left; off may then pass the end, which stops the
      // loop.
      p.Feed(std::string_view(in).substr(off, len));
      off += len;
    }
    EXPECT_EQ(log.Result(), want) << ::testing::PrintToString(in) << " (in pieces)";
  }
}

TEST(ParserTest, ManyParametersAreDroppedBeyondTheLimit) {
  std::string in = "\x1b[";
  for (int i = 0; i < 100; ++i) in += std::to_string(i) + ";";
  in += "m";
  Log log;
  Parser p(log);
  struct Count : Log {
    // Replaces the logging, so n stays -1 if no CSI sequence is dispatched at all.
    void CsiDispatch(const Sequence& s) override { n = s.n_values; }
    int n = -1;
  } count;
  Parser q(count);
  q.Feed(in);
  // The sequence must still be dispatched, with the first 32 values kept.
  EXPECT_EQ(count.n, static_cast<int>(kMaxParams));
}

TEST(ParserTest, OverlongStringsAreDropped) {
  // The "2;" counts towards the cap as well, so this payload is three bytes over it.
  std::string body(kMaxOscBytes + 1, 'x');
  EXPECT_EQ(Parse("\x1b]2;" + body + "\x07" "ok"), (std::vector<std::string>{"text ok"}));
  // Together with "2;" this is exactly kMaxOscBytes, the longest payload still delivered.
  std::string fits(kMaxOscBytes - 2, 'y');
  std::vector<std::string> got = Parse("\x1b]2;" + fits + "\x07");
  ASSERT_EQ(got.size(), 1u);
  // The 4 is the length of " BEL".
  EXPECT_EQ(got[0].size(), std::string("osc 2;").size() + fits.size() + 4);
}

TEST(ParserTest, LongPrintableRunsArriveWhole) {
  struct Runs : Log {
    // Records the length of each call, since the joined text in Log could not tell one run of 5000
    // from many short ones.
    void PrintAscii(std::string_view run) override { runs.push_back(run.size()); }
    std::vector<std::size_t> runs;
  } runs;
  Parser p(runs);
  p.Feed(std::string(5000, 'a') + "\n" + std::string(10, 'b'));
  EXPECT_EQ(runs.runs, (std::vector<std::size_t>{5000, 10}));
}

}  // namespace
}  // namespace parser_test
}  // namespace vantel::term
