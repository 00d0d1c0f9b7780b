/*
 * Feeds JSON texts to Unmarshal, UnmarshalFirst, FirstValueEnd and Valid, then checks what was
 * stored, the error text and, for some syntax errors, the byte offset. Most cases decode into the
 * shared Line record; the small records declared here cover names that differ in case, a custom
 * codec, byte strings, optional lists and case folding. Table-driven tests pair an input with its
 * expected result, and three tables take their rows from included data files. An expected error of
 * "" stands for success, because it is compared with the Text() of the returned Error. The tables
 * are const and the targets are locals, so the tests do not depend on the order they run in.
 */
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/json_test_records.h"

namespace vantel::base::json {
namespace json_decode_test {
namespace {

using namespace std::string_view_literals;

using testrec::Inner;
using testrec::Line;

// Two members whose names differ only in case: the exact match wins.
struct Cased {
  int lower = 0;
  int upper = 0;
};
// Under case folding "a" and "A" could both name either member, so the match on exact spelling has
// to be tried before the folded one.
VANTEL_JSON(Cased, (lower, "a"), (upper, "A"))

TEST(JsonDecode, NamesMatchWithoutCaseAndLastWins) {
  // KIND and kind both reach l.kind in text order, so "harness" replaces "pty"; in the same way
  // cols ends at 81, not 80.
  Line l;
  ASSERT_TRUE(Unmarshal(R"({"KIND":"pty","Cols":80,"kind":"harness","FROM_OFFSET":3,"cols":81})", l).ok());
  EXPECT_EQ(l.kind, "harness");
  EXPECT_EQ(l.cols, 81);
  EXPECT_EQ(l.from_offset, 3);

  // "A" comes first in the text while upper is declared second. A reader taking the first folded
  // match would store 1 and then 2 in lower and leave upper at 0.
  Cased c;
  ASSERT_TRUE(Unmarshal(R"({"A":1,"a":2})", c).ok());
  EXPECT_EQ(c.upper, 1);
  EXPECT_EQ(c.lower, 2);
}

TEST(JsonDecode, NullLeavesValuesAndClearsNillables) {
  Line l;
  // Members are filled before the read, so that a null that does nothing can be told from one that
  // resets its target.
  l.kind = "keep";
  l.cols = 5;
  l.inner.name = "in";
  l.args = {"a"};
  l.m = {{"k", 1}};
  l.x = true;
  l.data = Bytes("zz");
  ASSERT_TRUE(
      Unmarshal(R"({"kind":null,"cols":null,"inner":null,"args":null,"m":null,"x":null,"data":null,"payload":null})",
                l)
          .ok());
  // Strings, numbers and nested records ignore null. The list, map, optional and byte string
  // checked below are emptied by it, even though they held something.
  EXPECT_EQ(l.kind, "keep");
  EXPECT_EQ(l.cols, 5);
  EXPECT_EQ(l.inner.name, "in");
  EXPECT_TRUE(l.args.empty());
  EXPECT_TRUE(l.m.empty());
  EXPECT_FALSE(l.x.has_value());
  EXPECT_TRUE(l.data.empty());
  EXPECT_EQ(l.payload, "null");  // a raw value takes the literal as it is
}

TEST(JsonDecode, DecodesIntoExistingValues) {
  Line l;
  l.inner = Inner{"old", 4};
  l.m = {{"old", 1}};
  l.opt_inner = Inner{"o", 9};
  // The unknown member holds a "}" inside a string, so passing over it has to respect string
  // bounds; counting braces alone would end the object too early.
  ASSERT_TRUE(Unmarshal(R"({"inner":{"n":5},"m":{"new":2},"opt_inner":{"name":"p"},"unknown":{"x":[1,{"y":"}"}]}})", l).ok());
  // The text names just n, so n goes from 4 to 5 while name stays "old": a nested record is merged
  // member by member, not reset first.
  EXPECT_EQ(l.inner, (Inner{"old", 5}));
  // A map keeps the keys that the text does not mention, so "old" survives next to "new".
  EXPECT_EQ(l.m, (std::map<std::string, int>{{"old", 1}, {"new", 2}}));
  // An optional that already holds a record is decoded in place: name becomes "p" and n keeps its
  // 9.
  EXPECT_EQ(l.opt_inner, (Inner{"p", 9}));
}

TEST(JsonDecode, EachMapValueIsReadWholeAndReplacesTheOneBefore) {
  // A value read for a key is that value alone: a repeated key, or a key the
  // map held before the read, never keeps members of the value it replaces.
  using Boxes = std::map<std::string, testrec::Box>;
  // `before` is what the map holds ahead of the read, `want` what it holds afterwards. In the
  // third row the second "a" drops the users list of the first. In the sixth row null turns "a"
  // into an empty Box, whereas null for a record member leaves that member alone.
  const struct {
    std::string_view text;
    Boxes before, want;
  } cases[] = {
      {R"({"a":{"name":"1"},"b":{"name":"2"},"c":{"name":"3"}})", {}, {{"a", {"1"}}, {"b", {"2"}}, {"c", {"3"}}}},
      {R"({"c":{"name":"3"},"a":{"name":"1"},"b":{"name":"2"}})", {}, {{"a", {"1"}}, {"b", {"2"}}, {"c", {"3"}}}},
      {R"({"a":{"name":"x","users":["u"]},"b":{},"a":{"name":"y"}})", {}, {{"a", {"y"}}, {"b", {}}}},
      {R"({"b":{"users":["v"]},"a":{"name":"y"},"b":{"name":"z"}})", {}, {{"a", {"y"}}, {"b", {"z"}}}},
      {R"({"a":{"name":"new"}})", {{"a", {"old", {"o"}}}, {"z", {"kept"}}}, {{"a", {"new"}}, {"z", {"kept"}}}},
      {R"({"m":{"users":["w"]},"a":null})", {{"a", {"old"}}, {"z", {"kept"}}},
       {{"a", {}}, {"m", {"", {"w"}}}, {"z", {"kept"}}}},
      {R"({})", {{"a", {"old"}}}, {{"a", {"old"}}}},
  };
  for (const auto& c : cases) {
    // The read changes its target, so it works on a copy; comparing whole maps also catches a lost
    // or an extra key.
    Boxes got = c.before;
    ASSERT_TRUE(Unmarshal(c.text, got).ok()) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }

  // "k" is not in the text and keeps 7, the second "b" replaces 1 with 3, and "a" arriving after
  // "b" covers keys that come out of sorted order.
  std::map<std::string, int> ints = {{"k", 7}};
  ASSERT_TRUE(Unmarshal(R"({"b":1,"a":2,"b":3})", ints).ok());
  EXPECT_EQ(ints, (std::map<std::string, int>{{"a", 2}, {"b", 3}, {"k", 7}}));
}

TEST(JsonDecode, StringsAndInvalidUtf8) {
  struct Case {
    std::string json;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"("plain")", "plain"},
      {"\"a\xff" "b\"", "a\uFFFDb"},
      {"\"\xc3\"", "\uFFFD"},
      {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},
      {"\"\u00e9\U0001F600\"", "\u00e9\U0001F600"},
      {R"("\u00e9\ud83d\ude00")", "\u00e9\U0001F600"},
      {R"("\ud800x")", "\uFFFDx"},
      {R"("\udc00\ud800")", "\uFFFD\uFFFD"},
      {R"("\ud800\u0041")", "\uFFFDA"},
      {R"("\"\\\/\b\f\n\r\t\u0000")", std::string("\"\\/\b\f\n\r\t\0", 9)},
      {"\"<\x7f>\"", "<\x7f>"},
  };
  for (const Case& c : cases) {
    // Starting from "unset" shows that a successful read really stored something.
    std::string s = "unset";
    ASSERT_TRUE(Unmarshal(c.json, s).ok()) << c.json;
    EXPECT_EQ(s, c.want) << c.json;
    // Member names go through the same rules.
    std::map<std::string, int> m;
    // c.json carries its own quotes, so it can stand as a member name unchanged; the map is then
    // searched for the decoded name.
    ASSERT_TRUE(Unmarshal("{" + c.json + ":1}", m).ok());
    EXPECT_EQ(m.count(c.want), 1u) << c.json;
  }
}

TEST(JsonDecode, RawKeepsTheExactBytes) {
  Line l;
  // The value mixes inner spaces, the number text 2.50, an escape kept as six characters and a
  // byte that is not valid UTF-8. Parsing it and writing it again would lose some of these.
  const std::string doc = "{\"payload\": { \"a\" : [1, 2.50] , \"b\":\"\\u003c\xff\" } ,\"kind\":\"x\"}";
  ASSERT_TRUE(Unmarshal(doc, l).ok());
  // The kept text runs from the opening to the closing brace; the spaces after the colon and
  // before the comma lie outside the value and are dropped.
  EXPECT_EQ(l.payload, "{ \"a\" : [1, 2.50] , \"b\":\"\\u003c\xff\" }");
  EXPECT_EQ(l.kind, "x");
  std::vector<Raw> list;
  ASSERT_TRUE(Unmarshal(R"([ 1 , "s" ,true,{}])", list).ok());
  EXPECT_EQ(list, (std::vector<Raw>{Raw("1"), Raw("\"s\""), Raw("true"), Raw("{}")}));
}

TEST(JsonDecode, NumbersIntoIntegersAndFloats) {
  struct Case {
    std::string json;
    std::string err;  // "" for success
  };
  // cols is a uint16, so 65535 fits and 65536 does not; 1e2 is refused although it equals 100,
  // because of its exponent form. 1e400 overflows a double and fails, while 1e-400 underflows and
  // is accepted. A nested error names the innermost record but gives the field path from the
  // outermost one: Inner.inner.n. The text "aGk" lacks its base64 padding and fails.
  const std::vector<Case> cases = {
      {R"({"cols":65535})", ""},
      {R"({"cols":1.5})", "json: cannot unmarshal number 1.5 into Go struct field Line.cols of type uint16"},
      {R"({"cols":65536})", "json: cannot unmarshal number 65536 into Go struct field Line.cols of type uint16"},
      {R"({"cols":-1})", "json: cannot unmarshal number -1 into Go struct field Line.cols of type uint16"},
      {R"({"cols":1e2})", "json: cannot unmarshal number 1e2 into Go struct field Line.cols of type uint16"},
      {R"({"cols":"80"})", "json: cannot unmarshal string into Go struct field Line.cols of type uint16"},
      {R"({"from_offset":-9223372036854775808})", ""},
      {R"({"from_offset":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field Line.from_offset of type int64"},
      {R"({"ratio":1e400})", "json: cannot unmarshal number 1e400 into Go struct field Line.ratio of type float64"},
      {R"({"ratio":1e-400})", ""},
      {R"({"small":1e39})", "json: cannot unmarshal number 1e39 into Go struct field Line.small of type float32"},
      {R"({"kind":5})", "json: cannot unmarshal number into Go struct field Line.kind of type string"},
      {R"({"flag":1})", "json: cannot unmarshal number into Go struct field Line.flag of type bool"},
      {R"({"args":"x"})", "json: cannot unmarshal string into Go struct field Line.args of type []string"},
      {R"({"args":[true]})", "json: cannot unmarshal bool into Go struct field Line.args of type string"},
      {R"({"m":[]})", "json: cannot unmarshal array into Go struct field Line.m of type map[string]int32"},
      {R"({"inner":{"n":"x"}})", "json: cannot unmarshal string into Go struct field Inner.inner.n of type int32"},
      {R"({"list":[{"n":{}}]})", "json: cannot unmarshal object into Go struct field Inner.list.n of type int32"},
      {R"({"inner":[]})", "json: cannot unmarshal array into Go struct field Line.inner of type Inner"},
      {R"({"x":"yes"})", "json: cannot unmarshal string into Go struct field Line.x of type bool"},
      {R"({"data":"!!!!"})", "illegal base64 data at input byte 0"},
      {R"({"data":"aGk"})", "illegal base64 data at input byte 0"},
      {R"("x")", "json: cannot unmarshal string into Go value of type Line"},
  };
  for (const Case& c : cases) {
    // A new Line for each row keeps one row's leftovers from hiding another's failure.
    Line l;
    Error err = Unmarshal(c.json, l);
    EXPECT_EQ(err.Text(), c.err) << c.json;
    // Base64 failures are not type mismatches, so the typed error is looked up just for rows whose
    // text has this prefix.
    if (c.err.starts_with("json: cannot")) {
      EXPECT_NE(As<UnmarshalTypeError>(err), nullptr);
    }
  }
  int i = 0;
  // Outside a record there is no field path, so the wording changes to "Go value"; a C++ int is
  // named int32.
  EXPECT_EQ(Unmarshal(R"("x")", i).Text(), "json: cannot unmarshal string into Go value of type int32");
  double d = 0;
  ASSERT_TRUE(Unmarshal("-0.000001e-2", d).ok());
  // The exact comparison needs a correctly rounded conversion of the whole text, sign and exponent
  // included: -0.000001e-2 is -1e-8.
  EXPECT_EQ(d, -1e-8);
  Bytes b;
  // A byte string also reads from an array of numbers: 104 is 'h' and 105 is 'i'.
  ASSERT_TRUE(Unmarshal("[104,105]", b).ok());
  EXPECT_EQ(b, "hi");
}

TEST(JsonDecode, MismatchKeepsReadingAndReportsTheFirst) {
  Line l;
  // Three values have the wrong type: cols, sid and the second element of args. The first in text
  // order is reported, and the members around them are still stored.
  Error err = Unmarshal(R"({"cols":"x","kind":"pty","sid":5,"args":["a",1,"c"],"flag":true})", l);
  EXPECT_EQ(err.Text(), "json: cannot unmarshal string into Go struct field Line.cols of type uint16");
  const UnmarshalTypeError* te = As<UnmarshalTypeError>(err);
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->value, "string");
  EXPECT_EQ(te->type, "uint16");
  EXPECT_EQ(te->struct_name, "Line");
  EXPECT_EQ(te->field, "cols");
  EXPECT_EQ(l.kind, "pty");
  // The failed element keeps its place as an empty string, so "c" stays at index 2.
  EXPECT_EQ(l.args, (std::vector<std::string>{"a", "", "c"}));
  // flag comes after the last mismatch, so its being set shows that the read reached the end of
  // the object.
  EXPECT_TRUE(l.flag);
}

TEST(JsonDecode, SyntaxErrors) {
  struct Case {
    std::string json;
    std::string err;
  };
  // Text that stops inside a number, a literal or an escape is reported as if a space followed:
  // "tru" names ' ' where 'e' was expected. Text that stops between tokens or among plain string
  // characters gives the unexpected end message instead. A byte from 0x80 up is named as the code
  // point of the same value, so \xff shows as U+00FF. "01" fails after the value: 0 is complete by
  // itself, and the 1 is what follows it.
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {R"({"a":1)", "unexpected end of JSON input"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"01", "invalid character '1' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {R"({"a":1}})", "invalid character '}' after top-level value"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"-", "invalid character ' ' in numeric literal"},
      {"[-a]", "invalid character 'a' in numeric literal"},
      {"[1e]", "invalid character ']' in exponent of numeric literal"},
      {"1e+", "invalid character ' ' in exponent of numeric literal"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"nul", "invalid character ' ' in literal null (expecting 'l')"},
      {"fals", "invalid character ' ' in literal false (expecting 'e')"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\)", "invalid character ' ' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {R"("\u12)", "invalid character ' ' in \\u hexadecimal character escape"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"abc", "unexpected end of JSON input"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"\xff", "invalid character '\u00ff' looking for beginning of value"},
      {"\x80", "invalid character '\\u0080' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\\", "invalid character '\\\\' looking for beginning of value"},
      {"[\"a\",", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    // A tree can hold a value of any JSON type, so a failure here comes from the syntax and not
    // from a mismatch with the target.
    Value v;
    Error err = Unmarshal(c.json, v);
    EXPECT_EQ(err.Text(), c.err) << c.json;
    EXPECT_NE(As<SyntaxError>(err), nullptr) << c.json;
    // Valid stores nothing but has to give the same message as Unmarshal for the same text.
    EXPECT_EQ(Valid(c.json).Text(), c.err);
  }
  const Error bad = Valid("[1,x]");
  const SyntaxError* se = As<SyntaxError>(bad);
  ASSERT_NE(se, nullptr);
  // The offset counts the bytes up to and including the offending one: x stands at index 3, so the
  // offset is 4.
  EXPECT_EQ(se->offset, 4);
}

// The string scans go eight bytes at a time: a byte that stops them (a
// quote, an escape, a control byte, a non-ASCII one) at every place within
// and across those words is found where it stands.
TEST(JsonDecode, StringStopsAtEveryPlace) {
  // Places 0 to 25 cover three full eight-byte words and the start of a fourth. The tails leave
  // nothing, less than a word or more than a word after the stopping byte.
  for (std::size_t at = 0; at < 26; ++at) {
    for (std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{12}}) {
      const std::string head(at, 'a'), tail(after, 'b');
      const std::string where = "at " + std::to_string(at) + " then " + std::to_string(after);
      std::string s;
      // The quote ends the string, which turns the b's of the tail into text after the top-level
      // value; the read succeeds just when the tail is empty.
      EXPECT_EQ(Unmarshal("\"" + head + "\"" + tail, s).ok(), after == 0) << where;
      ASSERT_TRUE(Unmarshal("\"" + head + "\"", s).ok()) << where;
      EXPECT_EQ(s, head) << where;
      // From here on the tail lies inside the string, so the scan has to pick up again after the
      // stopping byte and still copy what follows it.
      ASSERT_TRUE(Unmarshal("\"" + head + "\\n" + tail + "\"", s).ok()) << where;
      EXPECT_EQ(s, head + "\n" + tail) << where;
      ASSERT_TRUE(Unmarshal("\"" + head + "\u00e9" + tail + "\"", s).ok()) << where;
      EXPECT_EQ(s, head + "\u00e9" + tail) << where;
      ASSERT_TRUE(Unmarshal("\"" + head + "\xff" + tail + "\"", s).ok()) << where;
      EXPECT_EQ(s, head + "\ufffd" + tail) << where;
      const Error bad = Valid("\"" + head + "\x01" + tail + "\"");
      EXPECT_EQ(bad.Text(), "invalid character '\\x01' in string literal") << where;
      const SyntaxError* se = As<SyntaxError>(bad);
      ASSERT_NE(se, nullptr) << where;
      // The opening quote and the a's put the control byte at index at + 1, and the offset counts
      // that byte too. With at = 0 the offset is 2.
      EXPECT_EQ(se->offset, static_cast<int64_t>(at + 2)) << where;
      // As a member name too, and with the tree reader.
      Value v;
      // The name stops the scan with a non-ASCII rune and the array element with an escaped quote,
      // so both scans meet a stopping byte at the chosen place.
      ASSERT_TRUE(Unmarshal("{\"" + head + "\u00e9\":[\"" + head + "\\\"" + tail + "\"]}", v).ok()) << where;
      ASSERT_EQ(v.size(), 1u) << where;
      EXPECT_EQ(v.object()[0].name, head + "\u00e9") << where;
      EXPECT_EQ(v.object()[0].value[0].text(), head + "\"" + tail) << where;
    }
  }
}

TEST(JsonDecode, SyntaxErrorLeavesTheTargetUntouched) {
  Line l;
  l.kind = "keep";
  // Both members are well formed and stand before the fault, yet neither reaches the record. A
  // type mismatch differs: it keeps what was read around it.
  EXPECT_FALSE(Unmarshal(R"({"kind":"new","cols":1,)", l).ok());
  EXPECT_EQ(l.kind, "keep");
  EXPECT_EQ(l.cols, 0);
}

TEST(JsonDecode, WhiteSpaceAroundTheValue) {
  Line l;
  // Space, tab, carriage return and line feed appear before, between and after the tokens; none of
  // them may end up in a value.
  ASSERT_TRUE(Unmarshal(" \t\r\n{ \"kind\" :\n\"a\" , \"args\" : [ \"x\" ] }\n ", l).ok());
  EXPECT_EQ(l.kind, "a");
  EXPECT_EQ(l.args, (std::vector<std::string>{"x"}));
}

TEST(JsonDecode, RoundTrip) {
  Line l;
  l.kind = "pty";
  // The line separator and the angle brackets are written as escapes and have to come back as the
  // original characters.
  l.sid = "s\u2028<\u00e9>";
  l.cols = 65535;
  l.from_offset = std::numeric_limits<int64_t>::min();
  l.args = {"", "a\"b", "\n"};
  // An optional list that is present but empty is written as [], not null; otherwise it would come
  // back absent and the records would differ.
  l.sizes = std::vector<int>{};
  l.y = false;
  l.data = Bytes(std::string("\0\1\2\3", 4));
  l.m = {{"", -1}, {"z", 2}};
  l.inner = Inner{"i", -7};
  l.opt_inner = Inner{"o", 1};
  l.payload = Raw(R"({"a":[1,2]})");
  // Neither 1.0 / 3 nor 1e-7f has an exact short decimal form, so equality after the trip needs a
  // text that reads back to the very same bits.
  l.ratio = 1.0 / 3;
  l.small = 1e-7f;
  // b stands before a on purpose, so the written text has the members in another order than the
  // tree being written.
  ASSERT_TRUE(Unmarshal(R"({"b":[1,"x",null],"a":{"c":true}})", l.any).ok());
  l.list = {Inner{"a", 1}, Inner{"b", 2}};
  Result<std::string> text = Marshal(l);
  ASSERT_TRUE(text.ok());
  Line back;
  ASSERT_TRUE(Unmarshal(*text, back).ok()) << *text;
  // Value members come back in written (sorted) order.
  Value sorted;
  ASSERT_TRUE(Unmarshal(R"({"a":{"c":true},"b":[1,"x",null]})", sorted).ok());
  l.any = sorted;
  EXPECT_EQ(back, l);
  EXPECT_EQ(*Marshal(back), *text);
}

// A type with its own codec: a color travels as its name.
enum class Color { kRed, kBlue };
// Whatever is not kRed goes out as "blue", so a further color needs its own name here and in
// JsonDecode.
void JsonEncode(Encoder& e, const Color& c) { e.String(c == Color::kRed ? "red" : "blue"); }
void JsonDecode(Decoder& d, Color& c) {
  // The token kind is checked before anything is read. On a wrong kind Mismatch records the error
  // with this type name, and the early return leaves c as it was.
  if (d.Peek() != Decoder::Token::kString) {
    d.Mismatch("Color");
    return;
  }
  std::string s;
  d.String(s);
  // A string that is neither name matches no branch and leaves c unchanged.
  if (s == "red") c = Color::kRed;
  if (s == "blue") c = Color::kBlue;
}
// With kRed counted as empty, an omitempty member holding it is left out, as bg is below.
bool JsonEmpty(const Color& c) { return c == Color::kRed; }

struct Paint {
  Color fg = Color::kRed;
  Color bg = Color::kRed;
};
VANTEL_JSON(Paint, (fg, "fg"), (bg, "bg", omitempty))

TEST(JsonDecode, CustomCodec) {
  Paint p;
  p.fg = Color::kBlue;
  EXPECT_EQ(*Marshal(p), R"({"fg":"blue"})");
  Paint q;
  ASSERT_TRUE(Unmarshal(R"({"fg":"blue","bg":"blue"})", q).ok());
  EXPECT_EQ(q.fg, Color::kBlue);
  EXPECT_EQ(q.bg, Color::kBlue);
  // The codec supplies just the type name "Color"; the record and field names in the message come
  // from the decoding around it.
  EXPECT_EQ(Unmarshal(R"({"fg":1})", q).Text(), "json: cannot unmarshal number into Go struct field Paint.fg of type Color");
}

// The reference reader's records, member for member.
struct BytesRec {
  Bytes b;
};
VANTEL_JSON(BytesRec, (b, "B"))

struct OptRec {
  // An empty optional is written as null and a present empty list as [], so writing the record
  // back shows which of the two a read left behind.
  std::optional<std::vector<int64_t>> l;
  std::optional<std::map<std::string, int64_t>> m;
  std::optional<Bytes> b;
};
VANTEL_JSON(OptRec, (l, "l"), (m, "m"), (b, "b"))

struct FoldRec {
  // The members start at 0 and the test stores 1, so the written record shows which member, if
  // any, took the key.
  int s = 0, k = 0, name = 0, dz = 0, sigma = 0, ae = 0, kelvin = 0;
};
// Some names have more than two case forms. U+01C6 folds together with U+01C4 and U+01C5, U+03C3
// with the capital and the final sigma, and the Kelvin sign U+212A with k and K.
VANTEL_JSON(FoldRec, (s, "s"), (k, "k"), (name, "name"), (dz, "\u01c6"), (sigma, "\u03c3"), (ae, "\u00e6"),
            (kelvin, "\u212aelvin"))

struct BytesRow {
  std::string_view value;
  std::string_view want;
  std::string_view err;
};
// The included file has to supply initializers in the member order of BytesRow: value, want, err.
const BytesRow kBytesRows[] = {
#include "base/testdata/json_bytes.inc"
};

TEST(JsonDecode, BytesReadAsTheReferenceReads) {
  for (const BytesRow& r : kBytesRows) {
    BytesRec rec;
    // r.value is JSON text and is spliced in as it stands, so a row for a string has to carry its
    // own quotes.
    Error err = Unmarshal(R"({"B":)" + std::string(r.value) + "}", rec);
    EXPECT_EQ(err.Text(), r.err) << r.value;
    // This is compared for failing rows too, so there `want` states what the failed read leaves in
    // the member.
    EXPECT_EQ(rec.b, r.want) << r.value;
  }
}

struct WrittenBackRow {
  std::string_view in;
  std::string_view out;
  std::string_view err;
};
const WrittenBackRow kOptionalRows[] = {
#include "base/testdata/json_optional.inc"
};

TEST(JsonDecode, WrongTypeLeavesOptionalListsAbsent) {
  for (const WrittenBackRow& r : kOptionalRows) {
    OptRec rec;
    Error err = Unmarshal(r.in, rec);
    EXPECT_EQ(err.Text(), r.err) << r.in;
    // The record is written even when the read failed: an optional left absent shows up as null in
    // the output.
    Result<std::string> out = Marshal(rec);
    ASSERT_TRUE(out.ok()) << r.in;
    EXPECT_EQ(*out, r.out) << r.in;
  }
  // An optional that already holds a value keeps it.
  OptRec rec;
  rec.l = std::vector<int64_t>{7};
  // The string does not fit the list, and the mismatch neither clears nor replaces the 7 already
  // held.
  EXPECT_FALSE(Unmarshal(R"({"l":"x"})", rec).ok());
  EXPECT_EQ(rec.l, std::vector<int64_t>{7});
}

struct FoldRow {
  std::string_view key;
  std::string_view out;
};
const FoldRow kFoldRows[] = {
#include "base/testdata/json_fold.inc"
};

TEST(JsonDecode, NamesMatchUnderSimpleCaseFolding) {
  for (const FoldRow& r : kFoldRows) {
    FoldRec rec;
    std::string in = "{";
    // r.key is the decoded name; quoting it here escapes whatever JSON requires, so rows can hold
    // the characters themselves.
    AppendQuoted(in, r.key);
    in += ":1}";
    // A key that matches no member is not an error without the strict option; such a row is told
    // by the output alone.
    ASSERT_TRUE(Unmarshal(in, rec).ok()) << r.key;
    Result<std::string> out = Marshal(rec);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, r.out) << r.key;
  }
}

TEST(JsonDecode, StrictReadRefusesUnknownMembersAndReadsOn) {
  Line l;
  Error err = Unmarshal(R"({"kind":"pty","bogus":1,"inner":{"name":"a","extra":2},"cols":80})", l,
                        DecodeOptions{.disallow_unknown = true});
  // An Error converts to true when it holds a failure, so EXPECT_FALSE on the calls below means
  // success, the opposite sense of ok().
  ASSERT_TRUE(err);
  // "extra" inside inner is unknown too, but "bogus" comes first in the text and is the one
  // reported.
  EXPECT_EQ(err.Text(), R"(json: unknown field "bogus")");
  EXPECT_EQ(l.kind, "pty");
  EXPECT_EQ(l.inner.name, "a");
  EXPECT_EQ(l.cols, 80);  // read on past both unknown members
  // A name that matches under case folding is known; a record keeping its
  // unknown members keeps them; a map takes any name.
  EXPECT_FALSE(Unmarshal(R"({"KIND":"x","m":{"anything":1}})", l, DecodeOptions{.disallow_unknown = true}));
  testrec::Box box;
  EXPECT_FALSE(Unmarshal(R"({"name":"b","other":true})", box, DecodeOptions{.disallow_unknown = true}));
  // The kept member is "other"; because the record has a place for it, the strict option does not
  // refuse it.
  EXPECT_EQ(box.unknown.size(), 1u);
  // The first failure wins, a mismatch before an unknown member too.
  err = Unmarshal(R"({"cols":"x","zzz":1})", l, DecodeOptions{.disallow_unknown = true});
  ASSERT_TRUE(err);
  EXPECT_NE(As<UnmarshalTypeError>(err), nullptr);
  // Without the option unknown members are passed over.
  EXPECT_FALSE(Unmarshal(R"({"bogus":1})", l));
}

TEST(JsonDecode, FirstValueIgnoresWhatFollows) {
  struct Case {
    std::string_view in;
    std::size_t end;
  };
  // The end is the offset just past the first value, leading white space included and trailing
  // white space not. In "  [1,2]x" that is 2 + 5 = 7, and "123abc" ends at 3, where the number can
  // go no further.
  for (const Case& c : {Case{R"({"kind":"a"} {"kind":"b"})", 12}, Case{"  [1,2]x", 7}, Case{"123abc", 3},
                        Case{"true false", 4}, Case{"\"s\"\n\n", 3}, Case{"{}\n", 2}}) {
    Result<std::size_t> end = FirstValueEnd(c.in);
    ASSERT_TRUE(end.ok()) << c.in << ": " << end.error().Text();
    EXPECT_EQ(*end, c.end) << c.in;
  }
  Line l;
  Result<std::size_t> end = UnmarshalFirst(R"( {"kind":"a","cols":3} trailing {)", l);
  ASSERT_TRUE(end.ok()) << end.error().Text();
  // One leading space and the 21 bytes of the object make 22. The unfinished "{" further on is not
  // part of the first value and does not matter.
  EXPECT_EQ(*end, 22u);
  EXPECT_EQ(l.kind, "a");
  EXPECT_EQ(l.cols, 3);
  // The first value's own faults are still faults; an empty text has none.
  for (std::string_view bad : {"", "  ", "{\"kind\":", "{\"kind\" 1}", "nul"}) {
    EXPECT_FALSE(FirstValueEnd(bad).ok()) << bad;
  }
  EXPECT_EQ(FirstValueEnd("").error().Text(), "unexpected end of JSON input");
  Result<std::size_t> strict = UnmarshalFirst(R"({"kind":"a","zz":1} x)", l, DecodeOptions{.disallow_unknown = true});
  // The syntax is fine up to the end of the first value, but a failed decode gives an error in
  // place of the end offset.
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().Text(), R"(json: unknown field "zz")");
}

}  // namespace
}  // namespace json_decode_test
}  // namespace vantel::base::json
