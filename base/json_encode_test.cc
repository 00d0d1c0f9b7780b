/*
 * Marshals records, scalars, containers and value trees and compares the exact text or the error
 * text. MustMarshal serves the cases that should succeed; calls meant to fail, or that need
 * options, use Marshal directly. Line from the shared test records covers the omitempty and null
 * rules, and tables cover escapes and floats. One float table comes from an included data file and
 * gives its inputs as bit patterns. The last tests cover indenting, sorted value trees and the
 * helpers that reformat existing text.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/json_test_records.h"

namespace vantel::base::json {
namespace json_encode_test {
namespace {

using namespace std::string_view_literals;

using testrec::Inner;
using testrec::Line;

// ASSERT macros return void and cannot be used in a function with a result. A failure is therefore
// recorded without stopping, and the empty string returned makes the caller's comparison fail as
// well.
template <class T>
std::string MustMarshal(const T& v) {
  Result<std::string> r = Marshal(v);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : std::string();
}

TEST(JsonEncode, EmptyRecordOmitsAndWritesNilsAsNull) {
  Line l;
  l.kind = "pty";
  // Lists, maps and optionals that are not omitempty write null; the nested
  // record is never dropped.
  EXPECT_EQ(MustMarshal(l), R"({"kind":"pty","args":null,"sizes":null,"y":null,"m":null,"inner":{"name":""}})");
}

TEST(JsonEncode, FullRecordGolden) {
  Line l;
  l.kind = "pty";
  l.sid = "s<1>&";
  l.cols = 80;
  l.from_offset = -5;
  l.flag = true;
  l.args = {"a", "b"};
  l.env = {"X=1"};
  l.sizes = std::vector<int>{};  // present and empty: []
  l.x = false;                   // present false is written
  l.y = true;
  // The length is passed because the bytes include a zero. 68 69 00 ff gives aGkA/w==, which shows
  // the '/' of the standard alphabet and the padding.
  l.data = Bytes(std::string("hi\x00\xff", 4));
  // Keys are ordered by byte value, so "B" (0x42) comes before "a" (0x61), whatever the order
  // here.
  l.m = {{"b", 2}, {"a", 1}, {"B", 3}};
  l.inner = Inner{"in", 7};
  // A present optional is written even when the record inside holds defaults; what leaves it out
  // in the test above is having no value.
  l.opt_inner = Inner{};
  // The raw text loses its outer and inner spaces and gets the HTML escapes, but "z" stays ahead
  // of "h": raw members are not sorted as those of a value tree are.
  l.payload = Raw(R"( { "z" : [1, 2], "h":"<b>" } )");
  l.ratio = 0.5;
  // Written with the digits a float needs. Widened to double first, the same value would come out
  // as 0.10000000149011612.
  l.small = 0.1f;
  l.any = Value(Value::Object{{"k", Value(true)}});
  l.list = {Inner{"e", 0}};
  EXPECT_EQ(MustMarshal(l),
            R"({"kind":"pty","sid":"s\u003c1\u003e\u0026","cols":80,"from_offset":-5,"flag":true,)"
            R"("args":["a","b"],"env":["X=1"],"sizes":[],"x":false,"y":true,"data":"aGkA/w==",)"
            R"("m":{"B":3,"a":1,"b":2},"inner":{"name":"in","n":7},"opt_inner":{"name":""},)"
            R"("payload":{"z":[1,2],"h":"\u003cb\u003e"},"ratio":0.5,"small":0.1,"any":{"k":true},)"
            R"("list":[{"name":"e"}]})");
}

TEST(JsonEncode, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<&>", R"("\u003c\u0026\u003e")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"\u00e9\u4e16\U0001F600", "\"\u00e9\u4e16\U0001F600\""},
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is three bad bytes
      {"\xe2\x80", R"("\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MustMarshal(c.in), c.want) << c.in;
  }
}

// Without the HTML escapes `<` `>` `&` go out as they are, in strings, map
// keys and raw values alike; everything else is escaped as before, the line
// separators included, so one value is still one line.
TEST(JsonEncode, WithoutHTMLEscapes) {
  // Marshal escapes these characters by default, so the tests without options double as the check
  // of the other mode.
  const EncodeOptions plain{.escape_html = false};
  const struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"<a & b>", R"("<a & b>")"},
      {"a\u2028b\u2029\n\"", R"("a\u2028b\u2029\n\"")"},
      {"\x01\xff", R"("\u0001\ufffd")"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = Marshal(c.in, plain);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want) << c.in;
  }
  EXPECT_EQ(MustMarshal(std::string("<a & b>")), R"("\u003ca \u0026 b\u003e")");  // the default still escapes
  Result<std::string> raw = Marshal(Raw("{ \"t\" : \"<x>\u2028\", \"u\":\"\\u003c\" }"), plain);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(*raw, R"({"t":"<x>\u2028","u":"\u003c"})");
  const std::map<std::string, std::string> m = {{"<k>", "&"}};
  Result<std::string> map = Marshal(m, plain);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(*map, R"({"<k>":"&"})");
}

TEST(JsonEncode, Floats) {
  struct Case {
    double v;
    std::string want;
  };
  // The plain form holds from 1e-6 up to just below 1e21, and the exponent form takes over
  // outside: 1e20 is written out in full and 1e21 is not. Negative zero keeps its sign, and a
  // one-digit exponent gets no leading zero.
  const std::vector<Case> cases = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {2.5e-10, "2.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MustMarshal(c.v), c.want) << c.v;
  }
  EXPECT_EQ(MustMarshal(0.1f), "0.1");
  EXPECT_EQ(MustMarshal(3.4e38f), "3.4e+38");
  EXPECT_EQ(MustMarshal(1e-7f), "1e-7");
  EXPECT_EQ(MustMarshal(16777216.0f), "16777216");
}

struct FloatRow {
  // A bit pattern fixes the input exactly, without relying on how a decimal literal is rounded.
  // Rows of size 32 use the low 32 bits.
  uint64_t bits;
  int size;  // 64 or 32
  std::string_view want;
};
// Hand-picked values (the edges of the plain form, integers past 2^53) and
// random bit patterns and magnitudes, as the reference writer gives them.
const FloatRow kFloatRows[] = {
#include "base/testdata/json_float.inc"
};

TEST(JsonEncode, FloatsMatchTheReference) {
  for (const FloatRow& r : kFloatRows) {
    if (r.size == 64) {
      EXPECT_EQ(MustMarshal(std::bit_cast<double>(r.bits)), r.want) << r.bits;
    } else {
      // bit_cast needs source and target of equal size, hence the narrowing to 32 bits first.
      EXPECT_EQ(MustMarshal(std::bit_cast<float>(static_cast<uint32_t>(r.bits))), r.want) << r.bits;
    }
  }
  EXPECT_EQ(MustMarshal(1.2345678901234567e19), "12345678901234567000");
  // The digits are the shortest that read back to the same float, padded with zeros. 1e11 rounds
  // to the float 99999997952, so the short form 100000000000 is written.
  EXPECT_EQ(MustMarshal(99999997952.0f), "100000000000");
}

TEST(JsonEncode, NonFiniteFloatsFail) {
  struct Case {
    double v;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{std::nan(""), "json: unsupported value: NaN"},
                                         {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
                                         {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"}}) {
    Line l;
    l.ratio = c.v;
    Result<std::string> r = Marshal(l);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.want);
    // The tree keeps numbers as text and reaches its error by another path than the record's
    // double; both have to give the same message.
    EXPECT_EQ(Marshal(Value(c.v)).error().Text(), c.want);
  }
}

TEST(JsonEncode, Integers) {
  EXPECT_EQ(MustMarshal(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(MustMarshal(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  // int8_t and uint8_t are character types in C++, so this guards against writing them as
  // characters instead of numbers.
  EXPECT_EQ(MustMarshal(static_cast<int8_t>(-128)), "-128");
  EXPECT_EQ(MustMarshal(static_cast<uint8_t>(255)), "255");
}

TEST(JsonEncode, RawValues) {
  Line l;
  // An opening brace alone is not a whole value. The error wraps the syntax message, so the cause
  // stays visible after the prefix.
  l.payload = Raw("{");
  Result<std::string> r = Marshal(l);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "json: error calling MarshalJSON for type json.RawMessage: unexpected end of JSON input");

  // Without omitempty an empty Raw is nil: null.
  std::vector<Raw> raws = {Raw(""), Raw(" [ 1 , \"\u2028\" ] ")};
  EXPECT_EQ(MustMarshal(raws), "[null,[1,\"\\u2028\"]]");
}

TEST(JsonEncode, ListsMapsAndOptionals) {
  // An empty plain list has no way to say present but empty and is written as null; wrapped in an
  // optional that holds it, the same list gives [].
  EXPECT_EQ(MustMarshal(std::vector<int>{}), "null");
  EXPECT_EQ(MustMarshal(std::optional<std::vector<int>>(std::vector<int>{})), "[]");
  EXPECT_EQ(MustMarshal(std::optional<std::vector<int>>()), "null");
  EXPECT_EQ(MustMarshal(std::map<std::string, int>{}), "null");
  EXPECT_EQ(MustMarshal(std::optional<std::map<std::string, int>>(std::map<std::string, int>{})), "{}");
  EXPECT_EQ(MustMarshal(Bytes()), "null");
  EXPECT_EQ(MustMarshal(std::optional<Bytes>(Bytes())), R"("")");
  // Keys sort by bytes: upper case before lower case, multi-byte runes last.
  std::map<std::string, std::vector<int>> m = {{"\u00e9", {1}}, {"a", {}}, {"Z", {2, 3}}, {"<", {}}};
  // The order is that of the raw keys, not of their escaped text: "<" (0x3c) sorts before "Z"
  // (0x5a), while the backslash of its escape (0x5c) would sort after it.
  EXPECT_EQ(MustMarshal(m), "{\"\\u003c\":null,\"Z\":[2,3],\"a\":null,\"\u00e9\":[1]}");
}

TEST(JsonEncode, MarshalIndent) {
  Value v;
  // The comma and colon inside "x,y:z" must not cause a break or a space, and the empty object and
  // list stay on one line.
  ASSERT_TRUE(Unmarshal(R"({"a":[1,"x,y:z"],"b":{},"c":[],"d":{"e":null}})", v).ok());
  Result<std::string> r = MarshalIndent(v, "", "  ");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "{\n  \"a\": [\n    1,\n    \"x,y:z\"\n  ],\n  \"b\": {},\n  \"c\": [],\n  \"d\": {\n    \"e\": null\n  }\n}");
  // The prefix starts each line after the first and is followed by one indent per level, so the
  // closing bracket has the prefix alone.
  r = MarshalIndent(std::vector<int>{1, 2}, ">", "\t");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "[\n>\t1,\n>\t2\n>]");
  // A scalar has no line break, so neither prefix nor indent appears.
  EXPECT_EQ(*MarshalIndent(7, ">", "\t"), "7");
}

TEST(JsonEncode, ValueTreeWritesSortedMembersAndNumberText) {
  Value v;
  // Sorting applies at both levels, and the number texts 1.50 and -0e5 come through unchanged
  // because they are not converted to doubles.
  ASSERT_TRUE(Unmarshal(R"({"b":1.50,"a":[true,null,"x"],"c":{"z":1,"y":-0e5}})", v).ok());
  EXPECT_EQ(MustMarshal(v), R"({"a":[true,null,"x"],"b":1.50,"c":{"y":-0e5,"z":1}})");
  EXPECT_EQ(Marshal(Value::Number("01")).error().Text(), R"(json: invalid number literal "01")");
  EXPECT_EQ(MustMarshal(Value::Number("")), "0");
  EXPECT_EQ(MustMarshal(Value(2.5)), "2.5");
  EXPECT_EQ(MustMarshal(Value(int64_t{-3})), "-3");
}

TEST(JsonEncode, CompactAndIndentHelpers) {
  // Spaces between tokens go while those inside the string stay. The second argument turns on the
  // HTML escapes, which are off by default here, unlike in Marshal.
  Result<std::string> c = Compact(" { \"a\" : [ 1 , 2 ] , \"b\" : \" < \" } ", true);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(*c, R"({"a":[1,2],"b":" \u003c "})");
  EXPECT_EQ(*Compact("[\"<\"]"), "[\"<\"]");
  // Unfinished text is refused, so the helper checks the syntax as it compacts.
  EXPECT_FALSE(Compact("[").ok());
  Result<std::string> i = Indent(" [ 1 ] ", "", " ");
  ASSERT_TRUE(i.ok());
  EXPECT_EQ(*i, "[\n 1\n]");
}

}  // namespace
}  // namespace json_encode_test
}  // namespace vantel::base::json
