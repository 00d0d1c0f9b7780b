/*
 * Checks the string helpers on literal inputs and their exact expected results, mostly through
 * tables whose rows each run in a loop. The tests share no state, so they can run in any order.
 * Much of the weight is on edge cases: empty arguments, limits, invalid UTF-8 and characters of
 * several bytes. Loop checks stream the input on failure where a bare mismatch would not tell
 * which row broke.
 */
#include "base/strings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantel::base::strings {
namespace strings_test {
namespace {

using List = std::vector<std::string>;

TEST(Strings, PrefixSuffixContains) {
  EXPECT_TRUE(HasPrefix("vantel", "van"));
  EXPECT_TRUE(HasPrefix("vantel", ""));
  EXPECT_FALSE(HasPrefix("va", "van"));
  EXPECT_TRUE(HasSuffix("vantel", "tel"));
  EXPECT_FALSE(HasSuffix("el", "tel"));
  EXPECT_EQ(TrimPrefix("vantel", "van"), "tel");
  EXPECT_EQ(TrimPrefix("vantel", "tel"), "vantel");
  EXPECT_EQ(TrimSuffix("vantel", "tel"), "van");
  EXPECT_TRUE(Contains("abc", "bc"));
  EXPECT_TRUE(Contains("abc", ""));
  EXPECT_FALSE(Contains("abc", "cd"));
  EXPECT_TRUE(ContainsAny("日本語", "xyz語"));
  // An empty set has no rune to match, so the answer is false, while the empty substring above is
  // found in any text.
  EXPECT_FALSE(ContainsAny("abc", ""));
  EXPECT_TRUE(ContainsRune("a☺b", U'☺'));
  EXPECT_EQ(Index("chicken", "ken"), 4);
  EXPECT_EQ(Index("chicken", "dmr"), -1);
  EXPECT_EQ(LastIndex("go gopher", "go"), 3);
  EXPECT_EQ(IndexAny("golang", "yn"), 4);
  // Position in the text decides, not order in the set: 日 starts at byte 1 and b comes only at
  // byte 4.
  EXPECT_EQ(IndexAny("a日b", "b日"), 1);
  EXPECT_EQ(IndexRune("chicken", 'k'), 4);
  // The literal is split because a hex escape takes all hex digits that follow, and b is one.
  EXPECT_EQ(IndexRune("a\xff" "b", 0xFFFD), 1);  // an invalid byte reads as U+FFFD
  // 0xD800 is a surrogate, which valid UTF-8 cannot encode.
  EXPECT_EQ(IndexRune("ab", 0xD800), -1);
  EXPECT_EQ(Count("cheese", "e"), 3);
  EXPECT_EQ(Count("five", ""), 5);
  // Matches start at 0 and 2; counting overlaps would give 3.
  EXPECT_EQ(Count("aaaa", "aa"), 2);
}

TEST(Strings, Trims) {
  struct R {
    std::string in, space, trim_ab, left_ab, right_ab;
  };
  // U+3000, U+00A0, U+2028 and U+0085 count as white space, but U+200B does not, so only the
  // blanks around it go.
  const std::vector<R> rows = {
      {"", "", "", "", ""},
      {"  a b \t\n", "a b", "  a b \t\n", "  a b \t\n", "  a b \t\n"},
      {"\u3000\u00a0x\u2028\u0085", "x", "\u3000\u00a0x\u2028\u0085", "\u3000\u00a0x\u2028\u0085",
       "\u3000\u00a0x\u2028\u0085"},
      {"abxba", "abxba", "x", "xba", "abx"},
      {"ababab", "ababab", "", "", ""},
      {" \u200b ", "\u200b", " \u200b ", " \u200b ", " \u200b "},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(TrimSpace(r.in), r.space) << r.in;
    EXPECT_EQ(Trim(r.in, "ab"), r.trim_ab) << r.in;
    EXPECT_EQ(TrimLeft(r.in, "ab"), r.left_ab) << r.in;
    EXPECT_EQ(TrimRight(r.in, "ab"), r.right_ab) << r.in;
  }
  EXPECT_EQ(Trim("☺☻x☻☺", "☺☻"), "x");
  EXPECT_EQ(Trim("\xff" "x\xff", "\xef\xbf\xbd"), "x");  // invalid bytes match U+FFFD
  // Trimming keeps the raw invalid byte; it is not rewritten as U+FFFD.
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  EXPECT_EQ(TrimFunc("123abc456", [](char32_t r) { return r >= '0' && r <= '9'; }), "abc");
}

TEST(Strings, FieldsAndSplits) {
  EXPECT_EQ(Fields("  foo bar  baz   "), (List{"foo", "bar", "baz"}));
  EXPECT_EQ(Fields("a\u3000b\u0085c\td"), (List{"a", "b", "c", "d"}));
  EXPECT_EQ(Fields(" \t\n"), List{});
  EXPECT_EQ(Fields(""), List{});
  EXPECT_EQ(Fields("\xff \xfe"), (List{"\xff", "\xfe"}));

  struct R {
    std::string s, sep;
    int n;
    List want;
  };
  // The limit counts pieces, not cuts: "a,b,c" with 2 is cut once and leaves "b,c" whole. An empty
  // text gives one empty piece with a real separator, but none with an empty one, as it has no
  // runes.
  const std::vector<R> rows = {
      {"a,b,c", ",", -1, {"a", "b", "c"}},
      {"a,b,c", ",", 2, {"a", "b,c"}},
      {"a,b,c", ",", 1, {"a,b,c"}},
      {"a,b,c", ",", 0, {}},
      {"a,b,c", ",", 10, {"a", "b", "c"}},
      {"", ",", -1, {""}},
      {",", ",", -1, {"", ""}},
      {"abc", "", -1, {"a", "b", "c"}},
      {"a日\xff", "", -1, {"a", "日", "\xff"}},
      {"abcd", "", 2, {"a", "bcd"}},
      {"", "", -1, {}},
      {"a--b--", "--", -1, {"a", "b", ""}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(SplitN(r.s, r.sep, r.n), r.want) << r.s << " " << r.sep << " " << r.n;
    // Split takes no limit, so only the unlimited rows apply to it.
    if (r.n < 0) {
      EXPECT_EQ(Split(r.s, r.sep), r.want);
    }
  }
  EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(Join({}, ","), "");
  EXPECT_EQ(Join(Split("x/y/z", "/"), "/"), "x/y/z");

  const CutResult c = Cut("key=value=x", "=");
  EXPECT_TRUE(c.found);
  EXPECT_EQ(c.before, "key");
  EXPECT_EQ(c.after, "value=x");
  const CutResult miss = Cut("key", "=");
  EXPECT_FALSE(miss.found);
  EXPECT_EQ(miss.before, "key");
  EXPECT_EQ(miss.after, "");
}

TEST(Strings, ReplaceRepeat) {
  struct R {
    std::string s, old, repl;
    int n;
    std::string want;
  };
  // An empty old matches at rune boundaries, so "abc" with limit 2 uses the slots before a and b
  // and gives "-a-bc". In "aaa" the match at 0 uses up two bytes, leaving one a.
  const std::vector<R> rows = {
      {"oink oink oink", "k", "ky", 2, "oinky oinky oink"},
      {"oink oink oink", "oink", "moo", -1, "moo moo moo"},
      {"banana", "a", "<>", 0, "banana"},
      {"banana", "x", "y", -1, "banana"},
      {"abc", "", "-", -1, "-a-b-c-"},
      {"日本", "", "|", -1, "|日|本|"},
      {"abc", "", "-", 2, "-a-bc"},
      {"aaa", "aa", "b", -1, "ba"},
  };
  for (const auto& r : rows) EXPECT_EQ(Replace(r.s, r.old, r.repl, r.n), r.want) << r.s;
  EXPECT_EQ(ReplaceAll("a.b.c", ".", ""), "abc");
  EXPECT_EQ(Repeat("ab", 3), "ababab");
  EXPECT_EQ(Repeat("ab", 0), "");
}

TEST(Strings, ShellQuote) {
  struct R {
    std::string in, want;
  };
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and reopens
  // it: it's becomes 'it'\''s'. The C++ literals double that backslash.
  const std::vector<R> rows = {
      {"/home/a/.ssh/id_ed25519", "/home/a/.ssh/id_ed25519"},
      {"key-1_@%+=:,.", "key-1_@%+=:,."},
      {"", "''"},
      {"my key", "'my key'"},
      {"$(rm -rf ~)", "'$(rm -rf ~)'"},
      {"`id`;x&y|z", "'`id`;x&y|z'"},
      {"it's", "'it'\\''s'"},
      {"'", "''\\'''"},
      {"a\nb", "'a\nb'"},
      {"~/k", "'~/k'"},
      {"*", "'*'"},
      {"ключ", "'ключ'"},
  };
  for (const auto& r : rows) EXPECT_EQ(ShellQuote(r.in), r.want) << r.in;
}

TEST(Strings, ShellQuoteWithChosenPunctuation) {
  struct R {
    std::string in, want;
  };
  // The percent sign and comma are bare by default but absent from the set passed below, so they
  // force quotes here.
  const std::vector<R> rows = {
      {"alice@box-1.example:22/x+y=z_w", "alice@box-1.example:22/x+y=z_w"},
      {"50%", "'50%'"},
      {"a,b", "'a,b'"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
  };
  for (const auto& r : rows) EXPECT_EQ(ShellQuote(r.in, "._:@/+=-"), r.want) << r.in;
}

TEST(Strings, Case) {
  struct R {
    std::string in, lower, upper;
  };
  // Mapping goes rune by rune: the last Σ becomes σ, not the word-final ς, and ß stays since it is
  // not expanded to SS.
  const std::vector<R> rows = {
      {"Hello, World!", "hello, world!", "HELLO, WORLD!"},
      {"ÀÉÎõü", "àéîõü", "ÀÉÎÕÜ"},
      {"ΣΑΣ", "σασ", "ΣΑΣ"},
      {"straße", "straße", "STRAßE"},
      {"", "", ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ToLower(r.in), r.lower);
    EXPECT_EQ(ToUpper(r.in), r.upper);
  }
  // A non-ASCII text is rebuilt rune by rune: invalid bytes become U+FFFD.
  EXPECT_EQ(ToLower("\xff" "Aé"), "\xef\xbf\xbd" "aé");
  EXPECT_EQ(ToUpper("x\x80"), "X\xef\xbf\xbd");

  struct F {
    std::string a, b;
    bool eq;
  };
  // Folding compares rune with rune, so ß equals the single rune U+1E9E but not the two letters
  // ss.
  const std::vector<F> folds = {
      {"Go", "GO", true},
      {"go", "gO", true},
      {"gopher", "go", false},
      {"", "", true},
      {"σΣς", "ΣσΣ", true},
      {"K", "\u212a", true},        // Kelvin sign
      {"s", "\u017f", true},        // long s
      {"ß", "\u1e9e", true},
      {"ß", "ss", false},           // simple folding only
      {"İ", "i", false},
      {"ı", "I", false},
      {"\xff", "\xfe", true},       // both read as U+FFFD
      {"abc\u00e9", "ABC\u00c9", true},
      {"abc", "abd", false},
  };
  for (const auto& f : folds) EXPECT_EQ(EqualFold(f.a, f.b), f.eq) << f.a << " vs " << f.b;
}

}  // namespace
}  // namespace strings_test
}  // namespace vantel::base::strings
