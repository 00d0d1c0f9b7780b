/*
 * Runs the splicing functions on short literal texts and compares whole results, so a lost or
 * added byte anywhere shows. TopMembers supplies the spans for most tests, and nested containers
 * are reached by passing a member's val_start back in with the same full text. The WithLF test
 * uses an edit that records what it was given, which shows both the text going in and the line
 * ends coming out.
 */
#include "cli/internal/config/json_splice/json_splice.h"

#include <gtest/gtest.h>

#include <string>

namespace vantel::json_splice {
namespace json_splice_test {
namespace {

// The top object's members, found after leading white space.
Container TopMembers(std::string_view text) {
  std::size_t open = text.find_first_not_of(" \t\r\n");
  // A failed read is reported without ending the test, and the empty container returned then makes
  // the caller's own checks fail or skip.
  base::Result<Container> c = Members(text, open);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().Text());
  return c.ok() ? *c : Container{};
}

TEST(JsonSplice, MembersGiveKeysAndValueSpans) {
  // Has white space around the colon, before the comma and after the last value, plus an escape in
  // a key, so both the trimming and the decoding are put to work.
  const std::string text = "{ \"a\" : [1, 2] ,\n\t\"b\\u0063\": {\"x\": null}\n}\n";
  Container c = TopMembers(text);
  ASSERT_EQ(c.spans.size(), 2u);
  EXPECT_EQ(c.spans[0].key, "a");
  EXPECT_EQ(text.substr(c.spans[0].start, c.spans[0].end - c.spans[0].start), "\"a\" : [1, 2]");
  EXPECT_EQ(text.substr(c.spans[0].val_start, c.spans[0].end - c.spans[0].val_start), "[1, 2]");
  EXPECT_EQ(c.spans[1].key, "bc");
  EXPECT_EQ(text.substr(c.spans[1].val_start, c.spans[1].end - c.spans[1].val_start), "{\"x\": null}");
  EXPECT_EQ(text[c.close], '}');
  // The text ends in a brace and an LF, so the brace is the second byte from the end.
  EXPECT_EQ(c.close, text.size() - 2);

  // Offsets count from the start of the full text, so the list is read in place and not from a
  // substring.
  base::Result<Container> list = Elements(text, c.spans[0].val_start);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->spans.size(), 2u);
  EXPECT_EQ(text.substr(list->spans[1].start, list->spans[1].end - list->spans[1].start), "2");
  EXPECT_EQ(list->spans[1].key, "");
}

TEST(JsonSplice, WrongShapesAreRefused) {
  struct Case {
    std::string text;
    std::size_t pos;
  };
  // The pair {"{}", 2} puts pos just past the end; the others start with the wrong bracket, lack a
  // colon, comma, quoted key or value, or stop before the closing brace.
  const Case cases[] = {{"[1]", 0}, {"\"s\"", 0}, {"{}", 2}, {"{\"a\" 1}", 0}, {"{\"a\":1 \"b\":2}", 0},
                        {"{1:2}", 0}, {"{\"a\":1", 0}, {"{\"a\":}", 0}};
  for (const Case& c : cases) {
    base::Result<Container> r = Members(c.text, c.pos);
    EXPECT_FALSE(r.ok()) << c.text;
  }
  base::Result<Container> list = Members("[1]", 0);
  ASSERT_FALSE(list.ok());
  // The sentinel is checked where Walk's first test refuses the text; the loop above asks only for
  // a failure, since an error may also come from the JSON reader.
  EXPECT_TRUE(base::Is(list.error(), kErrShape));
  EXPECT_FALSE(Elements("{}", 0).ok());
}

TEST(JsonSplice, IndentUnitIsTheFirstKeysIndentation) {
  struct Case {
    std::string text, unit;
  };
  // The fourth text has its key on a line of its own but at column 0, so the empty indentation is
  // passed over for two spaces.
  const Case cases[] = {{"{\n\t\"a\": 1\n}\n", "\t"},
                        {"{\n    \"a\": 1\n}", "    "},
                        {"{\"a\": 1}", "  "},
                        {"{\n\"a\": 1\n}", "  "},
                        {"{}", "  "},
                        {"not json", "  "}};
  for (const Case& c : cases) EXPECT_EQ(IndentUnit(c.text), c.unit) << c.text;
}

TEST(JsonSplice, InsertKeepsEveryOtherByte) {
  struct Case {
    std::string name, text, want;
  };
  // In the first case the line has no indentation, so the new member starts at column 0. The last
  // two differ only in the white space between the inner brackets and must give the same result.
  const Case cases[] = {
      {"one line", "{\"a\": 1}", "{\"a\": 1,\n\"z\": 2}"},
      {"indented members", "{\n  \"a\": 1\n}\n", "{\n  \"a\": 1,\n  \"z\": 2\n}\n"},
      {"empty object", "{\n  \"o\": {}\n}", "{\n  \"o\": {\n    \"z\": 2\n  }\n}"},
      {"white space inside empty", "{\n  \"o\": {  \n  }\n}", "{\n  \"o\": {\n    \"z\": 2\n  }\n}"},
  };
  for (const Case& c : cases) {
    Container top = TopMembers(c.text);
    Container target = top;
    // Texts whose last member is "o" are edited inside that object; the rest are edited at the
    // top.
    if (!top.spans.empty() && top.spans.back().key == "o") {
      base::Result<Container> inner = Members(c.text, top.spans.back().val_start);
      ASSERT_TRUE(inner.ok()) << c.name;
      target = *inner;
    }
    EXPECT_EQ(SpliceInsert(c.text, target.spans, target.close, "  ", "\"z\": 2"), c.want) << c.name;
  }
  // The prefix of a value inserted into an empty container lines up under it.
  const std::string empty = "{\n  \"o\": {}\n}";
  Container top = TopMembers(empty);
  base::Result<Container> inner = Members(empty, top.spans[0].val_start);
  ASSERT_TRUE(inner.ok());
  // The closing brace's line is indented by two spaces and the unit adds two more. The top object
  // has a member, so below its two spaces are used and the unit is not.
  EXPECT_EQ(MemberIndent(empty, inner->spans, inner->close, "  "), "    ");
  EXPECT_EQ(MemberIndent(empty, top.spans, top.close, "  "), "  ");
}

TEST(JsonSplice, CutRemovesTheMemberAndItsComma) {
  struct Case {
    std::string name, text;
    std::size_t index;
    std::string want;
  };
  // Each neighbour keeps its own layout: cutting the first of two leaves the LF and indentation
  // after the brace, and cutting the last leaves the LF before the closing one.
  const Case cases[] = {
      {"last of three", "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}\n", 2, "{\n  \"a\": 1,\n  \"b\": 2\n}\n"},
      {"first of two", "{\n  \"a\": 1,\n  \"b\": 2\n}", 0, "{\n  \"b\": 2\n}"},
      {"middle", "{\"a\": 1, \"b\": 2, \"c\": 3}", 1, "{\"a\": 1, \"c\": 3}"},
      {"only member", "{\n  \"a\": 1\n}\n", 0, "{}\n"},
  };
  for (const Case& c : cases) {
    Container top = TopMembers(c.text);
    EXPECT_EQ(SpliceCut(c.text, top.spans, c.index, c.text.find('{'), top.close), c.want) << c.name;
  }
  // Elements yields the same spans, so a list is cut by the same function, here with its opening
  // bracket at 0.
  const std::string list = "[\n  {\"x\": 1}\n]";
  base::Result<Container> els = Elements(list, 0);
  ASSERT_TRUE(els.ok());
  EXPECT_EQ(SpliceCut(list, els->spans, 0, 0, els->close), "[]");
}

TEST(JsonSplice, WithLFConvertsOnlyWhenEveryLineEndsInCRLF) {
  int calls = 0;
  std::string seen;
  const Edit edit = [&](std::string_view t) -> base::Result<std::string> {
    ++calls;
    seen = std::string(t);
    // The added line shows that an LF written by the edit also gets its CR.
    return std::string(t) + "x\n";
  };
  base::Result<std::string> crlf = WithLF("{\r\n}\r\n", edit);
  ASSERT_TRUE(crlf.ok());
  EXPECT_EQ(seen, "{\n}\n");
  EXPECT_EQ(*crlf, "{\r\n}\r\nx\r\n");

  base::Result<std::string> mixed = WithLF("{\r\n}\n", edit);
  ASSERT_TRUE(mixed.ok());
  // The one bare LF keeps the text unconverted, so the edit sees the CR of the first line and its
  // own LF stays bare.
  EXPECT_EQ(seen, "{\r\n}\n");
  EXPECT_EQ(*mixed, "{\r\n}\nx\n");

  const base::Error boom = base::MakeError("boom");
  // Every line here ends in CR LF, so the error has to come back through the converting path.
  base::Result<std::string> failed = WithLF("{\r\n}\r\n", [&](std::string_view) -> base::Result<std::string> {
    return boom;
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(base::Is(failed.error(), boom));
  // The failing edit is a separate lambda that does not count, which leaves one call for each of
  // the first two runs.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace json_splice_test
}  // namespace vantel::json_splice
