// A read checks the text as it goes: every malformed text must still fail
// with the syntax check's own error (kind, words and offset), whatever
// target it is read into and wherever the fault sits (a member read, one
// skipped, one kept raw or as a tree), and leave the target as it was.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/json_test_records.h"

namespace vantel::base::json {

// Reads the first element of a list and leaves the rest unread, as a
// careless custom reader might: the text is then checked apart.
struct FirstOnly {
  int first = 0;
  friend bool operator==(const FirstOnly&, const FirstOnly&) = default;
};
// Writes a bare number although JsonDecode takes an array, so the two do not mirror each other:
// {4} is written as 4, which JsonDecode answers with a mismatch.
void JsonEncode(Encoder& e, const FirstOnly& v) { e.Int(v.first); }
// Any token but an array is reported through Mismatch and v stays as it was. For [4,5,6] it takes
// the 4 and returns with the 5, the 6 and the closing bracket unread; the tests below depend on
// that, so do not make it read to the end.
void JsonDecode(Decoder& d, FirstOnly& v) {
  if (d.Peek() != Decoder::Token::kArray) {
    d.Mismatch("first");
    return;
  }
  // When BeginArray returns false no element is decoded, and v.first keeps the value it had.
  if (d.BeginArray()) detail::Decode(d, v.first);
}

namespace json_malformed_test {
namespace {

using testrec::Conf;
using testrec::Line;

// Puts an ordinary member behind the custom one, so that a read has to deal with what FirstOnly
// left unread before it reaches `after`.
struct Holder {
  FirstOnly f;
  std::string after;
  friend bool operator==(const Holder&, const Holder&) = default;
};
VANTEL_JSON(Holder, (f, "f"), (after, "after"))

Line Filled() {
  // The fields set here hold values a fresh Line would not all have, so the comparison with a
  // second Filled() shows a reset to defaults as well as a stray write.
  Line l;
  l.kind = "before";
  l.cols = 7;
  l.args = {"kept"};
  l.m = {{"k", 1}};
  l.any = Value("tree");
  return l;
}

// The error the read gives equals the check's, and the targets stay as
// they were.
void ExpectFailsAsTheCheck(const std::string& doc, const std::string& where) {
  // The expected error is taken from Valid itself, so doc must be malformed: for a well-formed
  // text the next assertion ends the helper before any target is tried. A fatal assertion leaves
  // only this function, and the caller's loop goes on.
  const Error want = Valid(doc);
  ASSERT_FALSE(want.ok()) << where << ": " << doc;
  const SyntaxError* want_se = As<SyntaxError>(want);
  ASSERT_NE(want_se, nullptr) << where;
  // Returns nothing because ASSERT_NE needs a void function. When it fails it leaves only the
  // lambda, so the targets after this one are still tried.
  auto same = [&](const Error& got, const char* target) {
    EXPECT_EQ(got.Text(), want.Text()) << where << " into " << target << ": " << doc;
    const SyntaxError* se = As<SyntaxError>(got);
    ASSERT_NE(se, nullptr) << where << " into " << target << ": " << got.Text();
    // The offset counts the faulty byte from 1, or is the text's size when the input ends too
    // early. For {"cols":01} the '1' stands at index 9, so the offset is 10.
    EXPECT_EQ(se->offset, want_se->offset) << where << " into " << target;
    EXPECT_EQ(se->msg, want_se->msg) << where << " into " << target;
  };
  Line l = Filled();
  same(Unmarshal(doc, l), "a record");
  EXPECT_EQ(l, Filled()) << where;
  Value v("untouched");
  same(Unmarshal(doc, v), "a tree");
  EXPECT_EQ(v, Value("untouched")) << where;
  // The members set before a fault must not show, and neither may unknown ones gathered on the
  // way, hence the check that c.unknown is still empty.
  Conf c;
  c.user = "u";
  same(Unmarshal(doc, c), "a record keeping unknown members");
  EXPECT_EQ(c.user, "u") << where;
  EXPECT_TRUE(c.unknown.empty()) << where;
  // An object text is the wrong kind for this target, yet the syntax error has to win over the
  // type mismatch, and the one element must survive.
  std::vector<std::string> list = {"x"};
  same(Unmarshal(doc, list), "a list");
  EXPECT_EQ(list, std::vector<std::string>{"x"}) << where;
  Holder h;
  h.after = "kept";
  same(Unmarshal(doc, h), "a record with a custom member");
  EXPECT_EQ(h.after, "kept") << where;
}

TEST(JsonMalformed, FaultsAnywhereFailAsTheCheckSaysAndTouchNothing) {
  struct Case {
    std::string json;
    std::string err;  // the check's words, as they always were
  };
  // Exactly as many brackets as kMaxDepth allows. Alone it is within the limit; behind a record's
  // own brace the last bracket is level 10,001 and fails.
  const std::string deep_open(10000, '[');
  // The words follow from where the scanner stops. In 01 the number ends after the '0', so the '1'
  // is blamed as a byte after the pair, not as part of a number. In "-0." the input ends where a
  // digit is due, and the message names a blank that is not in the text.
  const std::vector<Case> cases = {
      // Escapes, in values, names, skipped and kept members.
      {R"({"kind":"a\x"})", "invalid character 'x' in string escape code"},
      {R"({"kind":"a\u12g4"})", "invalid character 'g' in \\u hexadecimal character escape"},
      {R"({"kind":"\u12"})", "invalid character '\"' in \\u hexadecimal character escape"},
      {R"({"ki\qnd":"a"})", "invalid character 'q' in string escape code"},
      {R"({"unknown":"\a"})", "invalid character 'a' in string escape code"},
      {R"({"payload":{"\x":1}})", "invalid character 'x' in string escape code"},
      {R"({"any":["\z"]})", "invalid character 'z' in string escape code"},
      {R"({"args":["ok","\'"]})", "invalid character '\\'' in string escape code"},
      {"{\"kind\":\"a\x01\"}", "invalid character '\\x01' in string literal"},
      {"{\"k\tind\":1}", "invalid character '\\t' in string literal"},
      {"{\"zz\":[\"\n\"]}", "invalid character '\\n' in string literal"},
      {"{\"data\":\"QQ==\x1f\"}", "invalid character '\\x1f' in string literal"},
      // Numbers, into integers, floats, skipped and as trees.
      {R"({"cols":01})", "invalid character '1' after object key:value pair"},
      {R"({"cols":-})", "invalid character '}' in numeric literal"},
      {R"({"cols":+1})", "invalid character '+' looking for beginning of value"},
      {R"({"cols":1-2})", "invalid character '-' after object key:value pair"},
      {R"({"ratio":1.})", "invalid character '}' after decimal point in numeric literal"},
      {R"({"ratio":1.5e})", "invalid character '}' in exponent of numeric literal"},
      {R"({"ratio":1.5e+})", "invalid character '}' in exponent of numeric literal"},
      {R"({"small":.5})", "invalid character '.' looking for beginning of value"},
      {R"({"sizes":[1,2,03]})", "invalid character '3' after array element"},
      {R"({"zz":[1,-x]})", "invalid character 'x' in numeric literal"},
      {R"({"any":{"n":1e5.0}})", "invalid character '.' after object key:value pair"},
      {R"({"m":{"a":1ee}})", "invalid character 'e' in exponent of numeric literal"},
      {"[1,2", "unexpected end of JSON input"},
      {"-0.", "invalid character ' ' after decimal point in numeric literal"},
      // Literals.
      {R"({"flag":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {R"({"x":falsy})", "invalid character 'y' in literal false (expecting 'e')"},
      {R"({"sizes":nul})", "invalid character '}' in literal null (expecting 'l')"},
      {R"({"any":[nulll]})", "invalid character 'l' after array element"},
      {R"({"kind":True})", "invalid character 'T' looking for beginning of value"},
      // Structure.
      {R"({"kind" "a"})", "invalid character '\"' after object key"},
      {R"({"kind":"a",})", "invalid character '}' looking for beginning of object key string"},
      {R"({"kind":"a" "sid":"b"})", "invalid character '\"' after object key:value pair"},
      {R"({"args":["a",]})", "invalid character ']' looking for beginning of value"},
      {R"({"args":["a" "b"]})", "invalid character '\"' after array element"},
      {R"({"args":["a"}})", "invalid character '}' after array element"},
      {R"({"inner":{"name":"x"]})", "invalid character ']' after object key:value pair"},
      {R"({"m":{"a":1,}})", "invalid character '}' looking for beginning of object key string"},
      {R"({"m":{1:2}})", "invalid character '1' looking for beginning of object key string"},
      {R"({"any":{"a":[}})", "invalid character '}' looking for beginning of value"},
      {R"({"payload":[1,,2]})", "invalid character ',' looking for beginning of value"},
      {R"({"unknown":{"a" 1}})", "invalid character '1' after object key"},
      {R"({,"kind":"a"})", "invalid character ',' looking for beginning of object key string"},
      {R"({"kind":})", "invalid character '}' looking for beginning of value"},
      {R"({"kind":"a"}})", "invalid character '}' after top-level value"},
      {R"({"kind":"a"} x)", "invalid character 'x' after top-level value"},
      {R"({"kind":"a"}{})", "invalid character '{' after top-level value"},
      {"[1}", "invalid character '}' after array element"},
      {"{]", "invalid character ']' looking for beginning of object key string"},
      {R"({"f":[1,2,x],"after":"new"})", "invalid character 'x' looking for beginning of value"},
      {R"({"f":[1,2],"after":"new",})", "invalid character '}' looking for beginning of object key string"},
      {"", "unexpected end of JSON input"},
      {" \n", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"kind":"a")", "unexpected end of JSON input"},
      // A type mismatch read first does not hide a later fault.
      {R"({"cols":"x","kind":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {R"({"args":{"a":1},"zz":[1 2]})", "invalid character '2' after array element"},
      // Nesting past the limit, wherever it is: the record counts as one level.
      {R"({"any":)" + std::string(10000, '[') + std::string(10000, ']') + "}",
       "invalid character '[' exceeded max depth"},
      {R"({"payload":)" + deep_open, "invalid character '[' exceeded max depth"},
      {R"({"zz":)" + deep_open, "invalid character '[' exceeded max depth"},
      {R"({"list":[{"name":)" + std::string(9998, '[') + std::string(9998, ']') + "}]}",
       "invalid character '[' exceeded max depth"},
      {deep_open + "[", "invalid character '[' exceeded max depth"},
      {std::string(1000000, '['), "invalid character '[' exceeded max depth"},
  };
  for (const Case& c : cases) {
    // Only the first 60 bytes serve as the label, since one case is a million brackets long.
    const std::string head = c.json.substr(0, 60);
    // Pins the check to fixed words first. The helper only compares reads with the check, so
    // without this line a change of wording in both would pass unseen.
    EXPECT_EQ(Valid(c.json).Text(), c.err) << head;
    ExpectFailsAsTheCheck(c.json, head);
  }
  // The limit itself reads: 10,000 levels with the record's own.
  Line l;
  // The record is level 1 and the 9,999 arrays bring the total to 10,000, which the scanner still
  // takes: it refuses a bracket only when the stack already holds the maximum.
  ASSERT_TRUE(Unmarshal(R"({"any":)" + std::string(9999, '[') + std::string(9999, ']') + "}", l).ok());
  ASSERT_TRUE(Unmarshal(R"({"zz":)" + std::string(9999, '[') + std::string(9999, ']') + "}", l).ok());
  // Record, list and element make 3 levels, and 9,997 arrays fill the limit exactly. The text is
  // therefore well formed and the error is about the type; with 9,998, as in the table above, it
  // is about depth.
  const Error mismatch =
      Unmarshal(R"({"list":[{"name":)" + std::string(9997, '[') + std::string(9997, ']') + "}]}", l);
  EXPECT_EQ(mismatch.Text(), "json: cannot unmarshal array into Go struct field Inner.list.name of type string");
}

// A document with every kind of value, member kept, skipped, nested and
// escaped; every prefix of it is malformed.
std::string RichDocument() {
  return R"({"kind":"pty\n\u00e9\ud83d\ude00","cols":80,"from_offset":-12,"flag":true,"args":["a","b\"c"],)"
         R"("sizes":[1,2,3],"x":false,"y":null,"data":"aGVsbG8=","m":{"a":1,"b":-2},)"
         R"("inner":{"name":"in","n":3},"opt_inner":null,"payload":{"r":[1.5e3,{"s":"\/"}]},)"
         R"("ratio":-1.25e-9,"small":0.5,"any":{"t":[true,false,null,{},[]],"n":0},)"
         R"("list":[{"name":"x"},{"name":"y","n":-1}],"zz":{"skipped":[1,{"a":"b"}]},"user":"u",)"
         R"("boxes":{"b":{"name":"n","extra":[0]}},"f":[4,5],"after":"done"})";
}

// A well-formed text is read in the one pass: the check does not run again.
TEST(JsonMalformed, WellFormedTextsNeedNoSecondPass) {
  // Several of these do not fit the targets below, such as 0 read into a list. That is intended: a
  // type mismatch must not make Finish() report failure. The last text stays one level under the
  // depth limit.
  const std::vector<std::string> docs = {
      RichDocument(), "[]", "{}", "0", "-1.5e+3", "\"a\\u00e9\"", "null", " [ [ ] , { } ] ",
      R"({"any":[[1],{"a":{"b":[]}}],"zz":[[{}]],"payload":[{"x":[]}]})",
      R"({"m":{},"sizes":[],"list":[],"args":null})",
      std::string(9999, '[') + std::string(9999, ']')};
  for (const std::string& doc : docs) {
    ASSERT_TRUE(Valid(doc).ok()) << doc;
    // Takes the target by value, so each call decodes into an object of its own and nothing
    // carries over between texts.
    auto one_pass = [&doc](auto target, const char* what) {
      // Drives the checking Decoder directly, because Unmarshal hands back only an Error and that
      // would not tell whether a second pass was needed.
      Decoder d(doc, Decoder::Checking{});
      detail::Decode(d, target);
      EXPECT_TRUE(d.Finish()) << what << ": " << doc.substr(0, 80);
    };
    one_pass(Line{}, "a record");
    one_pass(Value{}, "a tree");
    one_pass(Conf{}, "a record keeping unknown members");
    one_pass(std::vector<Value>{}, "a list of trees");
  }
}

TEST(JsonMalformed, EveryTruncationFailsAsTheCheckSays) {
  const std::string doc = RichDocument();
  // Without this, a fault inside the document itself could make the prefixes fail, and the cuts
  // would prove nothing.
  ASSERT_TRUE(Valid(doc).ok());
  // Runs from the empty text to the one lacking only the last brace. The full length is left out
  // because the helper accepts malformed texts only.
  for (std::size_t n = 0; n < doc.size(); ++n) {
    ExpectFailsAsTheCheck(doc.substr(0, n), "cut at " + std::to_string(n));
  }
}

// What a read gives (the error text and the target) equals what the plain
// reader gives on a text checked first, for any text: the one-pass read
// neither accepts more nor reads differently.
template <class T>
void ExpectReadsAsCheckThenRead(const std::string& doc, const T& start) {
  // Both reads begin from equal copies of start, so whatever a read leaves alone compares equal
  // and only real differences show.
  T got = start;
  const Error err = Unmarshal(doc, got);
  T want = start;
  Error want_err = Valid(doc);
  // When the check fails, want is never decoded into and still equals start. The comparison at the
  // end then demands that Unmarshal left its target untouched. After a type mismatch want holds
  // what the plain reader stored, and got must match that as well.
  if (want_err.ok()) {
    Decoder d(doc);
    detail::Decode(d, want);
    want_err = d.error();
  }
  EXPECT_EQ(err.Text(), want_err.Text()) << doc;
  // Compares the kind of error apart from its text: either both are syntax errors or neither is.
  EXPECT_EQ(As<SyntaxError>(err) != nullptr, As<SyntaxError>(want_err) != nullptr) << doc;
  EXPECT_TRUE(got == want) << doc;
}

TEST(JsonMalformed, MutatedTextsReadAsCheckThenRead) {
  const std::string seed_doc = RichDocument();
  // The seed is fixed so that a failing round comes up again on the next run.
  std::mt19937 rng(11);
  // Mixes structural bytes, pieces of numbers, literals and escapes with a control byte and bytes
  // above 0x7f. Add new characters before the hex escapes: a digit or a letter from a to f placed
  // right after \x01 would be read as part of that escape.
  const std::string alphabet = "{}[]\":,\\u0123456789.eE+-tfnrl \x80\xff\n\x01";
  for (int round = 0; round < 4000; ++round) {
    const std::string doc = testrec::Mutated(seed_doc, rng, alphabet, 3);
    // Starts from a filled record, so members the text does not set are compared too, not just
    // those it does.
    ExpectReadsAsCheckThenRead(doc, Filled());
    ExpectReadsAsCheckThenRead(doc, Value());
    ExpectReadsAsCheckThenRead(doc, Conf{});
    ExpectReadsAsCheckThenRead(doc, Holder{});
  }
}

TEST(JsonMalformed, WrongKindsForMembersNameTheMemberAndReadOn) {
  struct Case {
    std::string json;
    std::string err;
  };
  // The limits come from the target types: 70000 is above the uint16 maximum of 65535, and 1e39 is
  // above the largest float, about 3.4e38. 1e3 is a whole number but is refused for int64 in this
  // spelling. A nested fault names the innermost struct, then the path from the outer record, as
  // in Inner.inner.n.
  const std::vector<Case> cases = {
      {R"({"cols":"80"})", "json: cannot unmarshal string into Go struct field Line.cols of type uint16"},
      {R"({"cols":70000})", "json: cannot unmarshal number 70000 into Go struct field Line.cols of type uint16"},
      {R"({"cols":-1})", "json: cannot unmarshal number -1 into Go struct field Line.cols of type uint16"},
      {R"({"cols":1.5})", "json: cannot unmarshal number 1.5 into Go struct field Line.cols of type uint16"},
      {R"({"from_offset":1e3})",
       "json: cannot unmarshal number 1e3 into Go struct field Line.from_offset of type int64"},
      {R"({"kind":7})", "json: cannot unmarshal number into Go struct field Line.kind of type string"},
      {R"({"kind":["a"]})", "json: cannot unmarshal array into Go struct field Line.kind of type string"},
      {R"({"flag":"true"})", "json: cannot unmarshal string into Go struct field Line.flag of type bool"},
      {R"({"args":{"a":1}})", "json: cannot unmarshal object into Go struct field Line.args of type []string"},
      {R"({"args":["a",2]})", "json: cannot unmarshal number into Go struct field Line.args of type string"},
      {R"({"m":[1]})", "json: cannot unmarshal array into Go struct field Line.m of type map[string]int32"},
      {R"({"m":{"a":"b"}})", "json: cannot unmarshal string into Go struct field Line.m of type int32"},
      {R"({"inner":[1]})", "json: cannot unmarshal array into Go struct field Line.inner of type Inner"},
      {R"({"inner":{"n":true}})", "json: cannot unmarshal bool into Go struct field Inner.inner.n of type int32"},
      {R"({"list":[{"name":1}]})", "json: cannot unmarshal number into Go struct field Inner.list.name of type string"},
      {R"({"ratio":"x"})", "json: cannot unmarshal string into Go struct field Line.ratio of type float64"},
      {R"({"small":1e39})", "json: cannot unmarshal number 1e39 into Go struct field Line.small of type float32"},
      {R"({"sizes":{}})", "json: cannot unmarshal object into Go struct field Line.sizes of type []int32"},
      {R"({"data":5})", "json: cannot unmarshal number into Go struct field Line.data of type []uint8"},
  };
  for (const Case& c : cases) {
    Line l;
    // What follows the mismatch is still read.
    const std::string doc = c.json.substr(0, c.json.size() - 1) + R"(,"sid":"after"})";
    const Error err = Unmarshal(doc, l);
    EXPECT_EQ(err.Text(), c.err) << doc;
    EXPECT_NE(As<UnmarshalTypeError>(err), nullptr) << doc;
    EXPECT_EQ(l.sid, "after") << doc;
    // Goes beyond the error and sid: the whole record must equal what the plain reader makes of
    // the same text.
    ExpectReadsAsCheckThenRead(doc, Line{});
  }
}

TEST(JsonMalformed, ACustomReaderThatStopsShortIsReadAsBefore) {
  Holder h;
  ASSERT_TRUE(Unmarshal(R"({"f":[4,5,6],"after":"x"})", h).ok());
  // The custom reader stopped after the 4, and the read still counts as a success. What `after`
  // receives is not spelled out here but compared with the plain reader's result below.
  EXPECT_EQ(h.f.first, 4);
  // The plain reader then walks on from where the custom one stopped.
  ExpectReadsAsCheckThenRead(R"({"f":[4,5,6],"after":"x"})", Holder{});
  // Here the custom type is the whole target, so the unread rest is followed by the end of the
  // text and not by another member.
  ExpectReadsAsCheckThenRead(R"([7,8])", FirstOnly{});
  // The unread element is a string, which would not fit an int. Whatever the plain reader makes of
  // it, the one-pass read must give the same error and value.
  ExpectReadsAsCheckThenRead(R"([7,"x"])", FirstOnly{});
}

}  // namespace
}  // namespace json_malformed_test
}  // namespace vantel::base::json
