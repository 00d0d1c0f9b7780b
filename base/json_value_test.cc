// The tree type, unknown-member keeping and hostile inputs.
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/json_test_records.h"

namespace vantel::base::json {
namespace json_value_test {
namespace {

using testrec::Box;
using testrec::Conf;
using testrec::Line;

TEST(JsonValue, KeepsInputOrderNumberTextAndLastDuplicate) {
  Value v;
  ASSERT_TRUE(Unmarshal(R"({"b":1,"a":{"x":[1.50,-0,1e3]},"b":"second","c":null,"n":12345678901234567890})", v).ok());
  ASSERT_TRUE(v.is_object());
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v.object()[0].name, "b");
  EXPECT_EQ(v.object()[0].value, Value("second"));
  EXPECT_EQ(v.object()[1].name, "a");
  EXPECT_EQ(v.object()[2].name, "c");
  EXPECT_TRUE(v["c"].is_null());
  EXPECT_TRUE(v["missing"].is_null());
  const Value& x = v["a"]["x"];
  ASSERT_EQ(x.size(), 3u);
  EXPECT_EQ(x[0].text(), "1.50");
  EXPECT_EQ(x[1].text(), "-0");
  EXPECT_EQ(*x[2].Double(), 1000.0);
  EXPECT_TRUE(x[5].is_null());
  EXPECT_EQ(x[0].Int64().error().Text(), "json: cannot unmarshal number 1.50 into Go value of type int64");
  EXPECT_EQ(*v["n"].Uint64(), 12345678901234567890u);
  EXPECT_FALSE(v["n"].Int64().ok());
  EXPECT_EQ(v["b"].Int64().error().Text(), "json: cannot unmarshal string into Go value of type int64");
}

TEST(JsonValue, DuplicatesInBigObjects) {
  std::string doc = "{";
  for (int i = 0; i < 100; ++i) doc += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  doc += "\"k3\":\"last\",\"k99\":true}";
  Value v;
  ASSERT_TRUE(Unmarshal(doc, v).ok());
  ASSERT_EQ(v.size(), 100u);
  EXPECT_EQ(v.object()[3].name, "k3");
  EXPECT_EQ(v["k3"], Value("last"));
  EXPECT_EQ(v["k99"], Value(true));
}

// Containers side by side and inside each other, at the same depth in
// different branches, empty ones and repeated names holding containers: the
// tree writes back as the text, with a repeated name in its first place
// holding the last value.
TEST(JsonValue, NestedContainersReadAsWritten) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"a":[1,{"b":[2,3]}],"c":[4],"a":{"d":[5,[6]]},"e":[[7],[8,9]]})",
       R"({"a":{"d":[5,[6]]},"c":[4],"e":[[7],[8,9]]})"},
      {R"([[],{},[[]],{"x":{}},[{"y":[]}],[[[1]],[[2,3]]]])", R"([[],{},[[]],{"x":{}},[{"y":[]}],[[[1]],[[2,3]]]])"},
      {R"([{"k":1,"k":[2],"k":{"z":3}},{"k":{"z":[4]},"k":5}])", R"([{"k":{"z":3}},{"k":5}])"},
      {R"({"o":{"p":{"q":[true,false,null,"s",-1.5e3]}},"r":{"p":{"q":[]}}})",
       R"({"o":{"p":{"q":[true,false,null,"s",-1.5e3]}},"r":{"p":{"q":[]}}})"},
  };
  for (const Case& c : cases) {
    Value v("what was there before");
    ASSERT_TRUE(Unmarshal(c.in, v).ok()) << c.in;
    EXPECT_EQ(Marshal(v).value_or("?"), c.out) << c.in;
  }
}

// A value holds only what its kind needs; assigning it a part of itself,
// copied or moved, or turning it into another kind, leaves the right value
// and nothing of the old one.
TEST(JsonValue, TakesAPartOfItselfAndChangesKind) {
  Value v;
  ASSERT_TRUE(Unmarshal(R"({"a":[{"b":"long enough to live outside the value itself"},2],"c":"x"})", v).ok());
  v = v["a"][0];
  EXPECT_EQ(Marshal(v).value_or("?"), R"({"b":"long enough to live outside the value itself"})");
  v = std::move(v.object()[0].value);
  EXPECT_EQ(v, Value("long enough to live outside the value itself"));
  const Value copy = v;
  v.Append(Value(1));
  EXPECT_EQ(Marshal(v).value_or("?"), "[1]");
  EXPECT_EQ(v.text(), "");
  v.Set("k", copy);
  EXPECT_EQ(Marshal(v).value_or("?"), R"({"k":"long enough to live outside the value itself"})");
  EXPECT_TRUE(std::as_const(v).array().empty());
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_TRUE(copy.object().empty());
  v = Value(2.5);
  EXPECT_EQ(v.text(), "2.5");
  EXPECT_TRUE(std::as_const(v).object().empty());
  const Value& same = v;
  v = same;
  EXPECT_EQ(v.text(), "2.5");
}

TEST(JsonValue, BuildAndEdit) {
  Value v;
  v.Set("z", Value(1));
  v.Set("a", Value::EmptyArray());
  v.Find("a")->Append(Value("x"));
  v.Find("a")->Append(Value(nullptr));
  v.Set("z", Value(false));
  EXPECT_EQ(*Marshal(v), R"({"a":["x",null],"z":false})");
  EXPECT_TRUE(v.Erase("z"));
  EXPECT_FALSE(v.Erase("z"));
  EXPECT_EQ(*Marshal(v), R"({"a":["x",null]})");
  EXPECT_EQ(*Marshal(Value::EmptyObject()), "{}");
  EXPECT_EQ(*Marshal(Value()), "null");
}

TEST(JsonExtra, KeepsUnknownMembersAndWritesAllSorted) {
  Conf c;
  const std::string doc =
      R"({"transport":"beta","future_key":[1, 2],"user":"ann","Transport":"auto","zz":{ "q" : "<" },"future_key":[3]})";
  ASSERT_TRUE(Unmarshal(doc, c).ok());
  EXPECT_EQ(c.transport, "auto");  // a known name in another case is not unknown
  EXPECT_EQ(c.user, "ann");
  ASSERT_EQ(c.unknown.size(), 2u);
  EXPECT_EQ(*c.unknown.Find("future_key"), "[3]");
  EXPECT_EQ(*c.unknown.Find("zz"), R"({"q":"\u003c"})");
  EXPECT_EQ(c.unknown.Text(), R"({"future_key":[3],"zz":{"q":"\u003c"}})");
  EXPECT_EQ(*Marshal(c), R"({"future_key":[3],"transport":"auto","user":"ann","zz":{"q":"\u003c"}})");

  // Without unknown members the declared order holds.
  c.unknown.clear();
  EXPECT_EQ(*Marshal(c), R"({"user":"ann","transport":"auto"})");

  // Decoding again replaces what was kept.
  c.unknown.Set("stale", Raw("1"));
  ASSERT_TRUE(Unmarshal(R"({"USER":"bob"})", c).ok());
  EXPECT_TRUE(c.unknown.empty());
  EXPECT_EQ(c.user, "bob");
}

TEST(JsonExtra, NestedRecordsKeepTheirOwn) {
  Conf c;
  ASSERT_TRUE(Unmarshal(R"({"boxes":{"b1":{"zeta":1,"name":"x","alpha":"<","Users":["u"]}},)"
                        R"("list":[{"name":"l","k":{}}]})",
                        c)
                  .ok());
  EXPECT_TRUE(c.unknown.empty());
  const Box& b = c.boxes.at("b1");
  EXPECT_EQ(b.users, (std::vector<std::string>{"u"}));
  EXPECT_EQ(b.unknown.Text(), R"({"alpha":"\u003c","zeta":1})");
  EXPECT_EQ(*Marshal(c),
            R"({"boxes":{"b1":{"alpha":"\u003c","name":"x","users":["u"],"zeta":1}},"list":[{"k":{},"name":"l"}]})");
  Conf back;
  ASSERT_TRUE(Unmarshal(*Marshal(c), back).ok());
  EXPECT_EQ(back, c);
}

TEST(JsonExtra, KeptMemberNamedLikeAnOmittedOneIsStillWritten) {
  // An unknown member whose exact name the record did not write is added.
  Box b;
  b.unknown.Set("Name", Raw("\"kept\""));
  b.unknown.Set("b", Raw(" [ ] "));
  EXPECT_EQ(*Marshal(b), R"({"Name":"kept","b":[]})");
  b.name = "n";
  EXPECT_EQ(*Marshal(b), R"({"Name":"kept","b":[],"name":"n"})");
  b.unknown.Set("bad", Raw("{"));
  EXPECT_FALSE(Marshal(b).ok());
}

TEST(JsonHostile, DeepNesting) {
  const std::string ok_doc = std::string(10000, '[') + std::string(10000, ']');
  Value v;
  ASSERT_TRUE(Unmarshal(ok_doc, v).ok());
  EXPECT_EQ(*Marshal(v), ok_doc);

  const Value copy = v;  // deep copies and comparisons stay within the stack
  EXPECT_EQ(copy, v);

  const std::string deep = std::string(10001, '[') + std::string(10001, ']');
  EXPECT_EQ(Unmarshal(deep, v).Text(), "invalid character '[' exceeded max depth");
  std::string objs;
  for (int i = 0; i < 10001; ++i) objs += "{\"a\":";
  EXPECT_EQ(Valid(objs).Text(), "invalid character '{' exceeded max depth");

  // Deep values inside records: a raw member and an ignored member.
  Line l;
  const std::string nested = std::string(9000, '[') + std::string(9000, ']');
  ASSERT_TRUE(Unmarshal(R"({"payload":)" + nested + R"(,"other":)" + nested + R"(,"kind":"k"})", l).ok());
  EXPECT_EQ(l.payload, nested);
  EXPECT_EQ(l.kind, "k");
  // A million unclosed brackets fail fast, without recursion.
  EXPECT_FALSE(Unmarshal(std::string(1000000, '['), v).ok());
}

TEST(JsonHostile, EveryTruncationFails) {
  Line l;
  l.kind = "pty";
  l.args = {"a", "\u00e9\\"};
  l.payload = Raw(R"({"x":[1,2,{"y":"z"}]})");
  l.ratio = -1.25e-9;
  ASSERT_TRUE(Unmarshal(R"({"s":"\ud83d\ude00","n":[true,false,null]})", l.any).ok());
  const std::string doc = *Marshal(l);
  for (std::size_t n = 0; n < doc.size(); ++n) {
    Line t;
    Value v;
    EXPECT_FALSE(Unmarshal(doc.substr(0, n), t).ok()) << n;
    EXPECT_FALSE(Unmarshal(doc.substr(0, n), v).ok()) << n;
  }
}

TEST(JsonHostile, RandomMutationsNeverBreakTheReader) {
  const std::string seed_doc =
      R"({"kind":"pty","cols":80,"args":["a","b"],"m":{"k":1},"inner":{"name":"x","n":2},)"
      R"("payload":{"a":[1,2.5e3,"\u00e9\ud800"]},"any":[{},[],null,true],"data":"aGk="})";
  std::mt19937 rng(7);
  const std::string alphabet = "{}[]\":,\\u0123456789.eE+-tfnrl \x80\xff\n";
  for (int round = 0; round < 3000; ++round) {
    const std::string doc = testrec::Mutated(seed_doc, rng, alphabet, 4);
    Line l;
    Value v;
    const Error e1 = Unmarshal(doc, l);
    const Error e2 = Unmarshal(doc, v);
    EXPECT_EQ(Valid(doc).ok(), e2.ok()) << doc;
    if (e2.ok()) {
      // Whatever was read writes out again and reads back the same.
      Result<std::string> again = Marshal(v);
      ASSERT_TRUE(again.ok()) << doc;
      Value w;
      ASSERT_TRUE(Unmarshal(*again, w).ok()) << *again;
      EXPECT_EQ(*Marshal(w), *again);
    }
    (void)e1;
  }
}

}  // namespace
}  // namespace json_value_test
}  // namespace vantel::base::json
