/*
 * Pins which documents the strict manifest reader accepts, the exact error text of each refusal,
 * and what an accepted document keeps. A table runs whole documents through one helper that
 * reduces the result to a string; generated wide and deep documents reach the duplicate check and
 * the depth limit.
 */
#include "core/extension/strict_json.h"

#include <gtest/gtest.h>

#include <string>

#include "core/extension/manifest.h"

namespace vantel::extension {
namespace strict_json_test {
namespace {

// The reader's verdict on a document: "" when it reads, else the error text.
std::string Verdict(const std::string& doc) {
  base::Result<JsonValue> v = LoadJSON(doc);
  if (v.ok()) return "";
  // The text alone would not show the error's type, so a refusal of another type fails here too.
  EXPECT_NE(base::As<ManifestError>(v.error()), nullptr) << v.error().Text();
  return v.error().Text();
}

// An object of n distinct members a0..a(n-1), then `extra` as one more.
std::string Wide(int n, const std::string& extra) {
  // With n = 40 the extra name is member 41, well past the 16 members up to which the reader
  // compares names pairwise, so its set of names must catch the repeat.
  std::string doc = "{";
  for (int i = 0; i < n; ++i) doc += "\"a" + std::to_string(i) + "\": 0, ";
  return doc + "\"" + extra + "\": 1}";
}

// The object sits at depth 0 and its first list at depth 1, so the innermost of 32 lists is at
// depth 32, the deepest allowed. A value inside the lists counts one more: 31 lists around a 1
// pass, 32 do not.
std::string Nested(int lists) { return "{\"a\": " + std::string(lists, '[') + std::string(lists, ']') + "}"; }

TEST(LoadJSON, Table) {
  struct Case {
    std::string doc;
    std::string want;
  } cases[] = {
      {"{}", ""},
      {" {\"a\": [1, -2.5e+3, true, false, null, \"x\"]} \r\n\t", ""},
      {"\xEF\xBB\xBF{}", "manifest: not JSON"},
      {"{} {}", "manifest: not JSON"},
      {"{} x", "manifest: not JSON"},
      {"", "manifest: not JSON"},
      {"{\"a\": 1,}", "manifest: not JSON"},
      {"{\"a\": 01}", "manifest: not JSON"},
      {"{\"a\": 1.}", "manifest: not JSON"},
      {"{\"a\": tru}", "manifest: not JSON"},
      {"{\"a\": \"tab\there\"}", "manifest: not JSON"},  // a raw control byte
      {"{\"a\": \"\\x\"}", "manifest: not JSON"},
      {"{\"a\": \"\xff\"}", "manifest: not JSON"},  // not UTF-8
      {"{\"a\": \"\xEF\xBF\xBD\"}", "manifest: not JSON"},
      {"{\"a\": \"\\ufffd\"}", "manifest: not JSON"},
      {"{\"a\": \"\\ud800\"}", "manifest: not JSON"},
      {"{\"a\": \"\\udc00\\ud800\"}", "manifest: not JSON"},
      {"{\"\\ud800\": 1}", "manifest: not JSON"},  // names too
      {"{\"a\": \"\\ud83d\\ude00\"}", ""},         // a pair is one character
      {"{\"a\": 1, \"a\": 1}", "manifest: duplicate key"},
      {"{\"a\": 1, \"\\u0061\": 2}", "manifest: duplicate key"},  // compared unescaped
      {"{\"x\": [{\"o\": {\"k\": 1, \"k\": 2}}]}", "manifest: duplicate key"},
      {"{\"a\": 1, \"a\" 2}", "manifest: duplicate key"},  // found before the syntax error after it
      {"{\"a\": 1, \"A\": 2}", ""},
      {Wide(40, "a3"), "manifest: duplicate key"},  // past the names compared one by one
      {Wide(40, "a39x"), ""},
      {Nested(32), ""},
      {Nested(33), "manifest: not JSON"},
      {"{\"a\": " + std::string(31, '[') + "1" + std::string(31, ']') + "}", ""},
      {"{\"a\": " + std::string(32, '[') + "1" + std::string(32, ']') + "}", "manifest: not JSON"},
  };
  for (const Case& c : cases) EXPECT_EQ(Verdict(c.doc), c.want) << c.doc;
}

TEST(LoadJSON, KeepsNumberTextAndMemberOrder) {
  // A raw string, so the backslash escapes reach the reader unprocessed by C++.
  base::Result<JsonValue> v = LoadJSON(R"({"z": 1.0, "a": 1e0, "m": -0, "s": "a\"\\\/\b\f\n\r\té\u00e9"})");
  ASSERT_TRUE(v.ok()) << v.error().Text();
  ASSERT_TRUE(v->is_object());
  const JsonObject& o = v->object;
  std::vector<std::string> names;
  for (const JsonMember& m : o.members) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "m", "s"}));
  // Numbers are compared as text: 1.0 and 1e0 have the same value but must stay distinct.
  EXPECT_EQ(o.Find("z")->text, "1.0");
  EXPECT_EQ(o.Find("a")->text, "1e0");
  EXPECT_EQ(o.Find("m")->text, "-0");
  EXPECT_EQ(o.Find("s")->text, "a\"\\/\b\f\n\r\t\xC3\xA9\xC3\xA9");
  EXPECT_EQ(o.Find("nope"), nullptr);
}

}  // namespace
}  // namespace strict_json_test
}  // namespace vantel::extension
