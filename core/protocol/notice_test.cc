/*
 * Tests the notice rules for publishes, the kinds of scalar values, selections, the schema table
 * and the JSON form of the records. Expected errors are compared as whole texts, with an empty
 * text for success, so the tables also fix which rule speaks first and how sizes and values are
 * printed. Many cases turn on one distinction: a number made by the program is judged by its
 * value, while one given as JSON text is judged by that text.
 */
#include "core/protocol/notice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/protocol/notice_schema.h"
#include "core/protocol/notice_verbs.h"

namespace vantel::protocol {

namespace json = base::json;

namespace notice_test {
namespace {

// ttl_s stands last and defaults to 0, so the positional cases can leave it off.
struct NoticeCase {
  std::string topic;
  std::string subject;
  NoticeFields fields;
  std::string want;  // "" for ok
  int64_t ttl_s = 0;
};

// Fields whose JSON encoding, {"s":"..."}, is exactly `n` bytes.
NoticeFields FieldsOfSize(std::size_t n) { return {{"s", json::Value(std::string(n - 8, 'a'))}}; }

TEST(NoticePublish, RulesInOrder) {
  const std::string k = "protocol: invalid notice: ";
  // Limits are tried at both edges: a topic suffix of 64 characters passes and 65 fails, a key of
  // 32 passes and 33 fails, fields of 2048 bytes pass and 2049 fail. The x. topics have no schema,
  // so up = yes passes there and fails under site.shop. The int field mem_free_mb takes the value
  // 3.0 but not the text 1e3, which counts as a number; load, a number field, takes that same
  // text.
  const std::vector<NoticeCase> cases = {
      {"site.shop", "s:x", {{"up", true}, {"status", 200}}, ""},
      {"site.shop", "s:x", {{"up", "yes"}}, k + "field up = yes is not bool"},
      {"x.anything", "s:x", {{"up", "yes"}}, ""},
      {"site.*", "s:x", {}, k + R"(topic "site.*")"},
      {"site.", "s:x", {}, k + R"(topic "site.")"},
      {"x.Build", "s:x", {}, k + R"(topic "x.Build")"},
      {"x." + std::string(64, 'a'), "s:x", {}, ""},
      {"x." + std::string(65, 'a'), "s:x", {}, k + R"(topic "x.)" + std::string(65, 'a') + "\""},
      {"session.state", "no such/thing/here", {},
       k + R"(subject "no such/thing/here" is neither an address nor a project ref)"},
      {"harness.turn", "s:x", {}, k + R"(harness.turn subject "s:x" is not a h address)"},
      {"harness.turn", "h:2026-01-02-site/w", {}, ""},
      {"session.wake", "h:2026-01-02-site/w", {}, ""},
      {"session.wake", "d:laptop", {}, k + R"(session.wake subject "d:laptop" is not a s or h address)"},
      {"session.wake", "2026-01-02-site", {}, k + R"(session.wake subject "2026-01-02-site" is not a s or h address)"},
      {"box.health", "q:weekly", {}, k + R"(box.health subject "q:weekly": q: is only a harness.quota subject)"},
      {"harness.quota", "q:weekly", {}, ""},
      {"project.state", "2026-01-02-site", {{"state", "review"}}, ""},
      {"project.state", "2026-01-02-site/07-setup", {}, ""},
      {"box.health", "s:x", {{"load", 0.5}}, ""},
      {"box.health", "s:x", {{"load", 2}}, ""},
      {"box.health", "s:x", {{"mem_free_mb", 1.5}}, k + "field mem_free_mb = 1.5 is not int"},
      {"box.health", "s:x", {{"mem_free_mb", 3.0}}, ""},
      {"box.health", "s:x", {{"mem_free_mb", std::numeric_limits<std::uint64_t>::max()}}, ""},
      {"box.health", "s:x", {{"mem_free_mb", 1e20}}, ""},
      {"box.health", "s:x", {{"mem_free_mb", json::Value::Number("1e3")}}, k + "field mem_free_mb = 1e3 is not int"},
      {"box.health", "s:x", {{"mem_free_mb", json::Value::Number("-7")}}, ""},
      {"box.health", "s:x", {{"load", json::Value::Number("1e3")}}, ""},
      {"box.health", "s:x", {{"load", "high"}}, k + "field load = high is not number"},
      {"session.state", "s:x", {{"state", "asleep"}}, k + "field state = asleep is not enum"},
      {"session.state", "s:x", {{"state", 1}}, k + "field state = 1 is not enum"},
      {"session.state", "s:x", {{"state", "running"}, {"exit_code", 0}}, ""},
      {"session.state", "s:x", {{"Load", 1}}, k + R"(field key "Load")"},
      {"session.state", "s:x", {{std::string(33, 'k'), 1}}, k + "field key \"" + std::string(33, 'k') + "\""},
      {"session.state", "s:x", {{std::string(32, 'k'), 1}}, ""},
      {"session.state", "s:x", {{"note", "anything at all"}}, ""},
      {"session.state", "s:x", {{"list", json::Value::EmptyArray()}}, k + "field list is not a scalar"},
      {"session.state", "s:x", {{"map", json::Value::EmptyObject()}}, k + "field map is not a scalar"},
      {"session.state", "s:x", {{"none", nullptr}}, k + "field none is not a scalar"},
      {"session.state", "s:x", {{"note", "two\nlines"}}, k + "field note holds a control byte or invalid UTF-8"},
      {"x.t", "s:x", {{"n", std::nan("")}}, k + "fields: json: unsupported value: NaN"},
      {"x.big", "s:x", FieldsOfSize(2048), ""},
      {"x.big", "s:x", FieldsOfSize(2049), k + "fields over 2048 bytes (2049 bytes)"},
      {"x.t", "s:x", {}, "", 604800},
      {"x.t", "s:x", {}, k + "ttl_s 604801 outside 0..604800", 604801},
      {"x.t", "s:x", {}, k + "ttl_s -1 outside 0..604800", -1},
  };
  for (const NoticeCase& c : cases) {
    // Marshal fails for the NaN case, so value_or supplies a stand-by text for the trace.
    SCOPED_TRACE(c.topic + " " + c.subject + " " + json::Marshal(c.fields).value_or("?"));
    base::Error err = validateNoticeBody(c.topic, c.subject, c.fields, c.ttl_s);
    EXPECT_EQ(err.Text(), c.want);
    // Whatever rule failed, the error must still match the general sentinel.
    if (err) {
      EXPECT_TRUE(base::Is(err, kErrInvalidNotice));
    }
  }
  // The table proves the general sentinel for an oversized notice; this proves the narrower one
  // for the same error.
  EXPECT_TRUE(base::Is(validateNoticeBody("x.big", "s:x", FieldsOfSize(2049), 0), kErrNoticeFieldsTooLarge));
}

TEST(NoticePublish, FieldsSizeCountsTheEscapedEncoding) {
  // "<" is written as \u003c: six bytes on the wire for one in memory.
  NoticeFields fields = {{"s", json::Value(std::string(340, '<'))}};  // 8 + 6 * 340 = 2048
  // 2048 is the limit itself and passes, though the string has just 340 bytes in memory.
  EXPECT_TRUE(ValidateNoticeFields("x.t", fields).ok());
  // One plain letter adds one byte, which makes 2049 and is enough to fail.
  fields["s"] = json::Value(std::string(340, '<') + "a");
  EXPECT_EQ(ValidateNoticeFields("x.t", fields).Text(),
            "protocol: invalid notice: fields over 2048 bytes (2049 bytes)");
}

TEST(NoticeScalar, KindsFollowTheNumberText) {
  // The text -9223372036854775808 is the least signed 64-bit integer and counts as an int;
  // 9223372036854775808 is one past the greatest and falls to number. The text 3.0 is a number
  // while the value 3.0 is an int. Infinity is not finite, so it is a number too. Null and an
  // array are not scalars and give an empty kind.
  const std::vector<std::pair<json::Value, std::string>> cases = {
      {true, "bool"},
      {"x", "string"},
      {json::Value::Number("42"), "int"},
      {json::Value::Number("-9223372036854775808"), "int"},
      {json::Value::Number("9223372036854775808"), "number"},
      {json::Value::Number("3.0"), "number"},
      {json::Value::Number("2.5"), "number"},
      {json::Value(3.0), "int"},
      // What the program makes counts by its value: any integer width, and a
      // float without a fraction however large.
      {json::Value(std::numeric_limits<std::uint64_t>::max()), "int"},
      {json::Value(std::numeric_limits<std::int64_t>::min()), "int"},
      {json::Value(1e20), "int"},
      {json::Value(-1e300), "int"},
      {json::Value(2.5), "number"},
      {json::Value(std::numeric_limits<double>::infinity()), "number"},
      // The same texts given as JSON are judged by the text.
      {json::Value::Number("18446744073709551615"), "number"},
      {json::Value::Number("1e20"), "number"},
      {nullptr, ""},
      {json::Value::EmptyArray(), ""},
  };
  for (const auto& [v, want] : cases) {
    SCOPED_TRACE(v.text());
    EXPECT_EQ(NoticeScalarKind(v), want);
  }
}

TEST(NoticeSelection, NeedsATopicAndValidSubjects) {
  const std::string k = "protocol: invalid notice: ";
  // Both lists are empty, yet just the topic is missed: subjects are optional.
  EXPECT_EQ(validateNoticeSelection({}, {}).Text(), k + "no topic");
  EXPECT_TRUE(validateNoticeSelection({"site.*", "x.*", "session.state"}, {"s:x", "2026-01-02-site"}).ok());
  // The check accepts x.* and goes on to y.*, which is neither a known wildcard nor a valid topic.
  EXPECT_EQ(validateNoticeSelection({"x.*", "y.*"}, {}).Text(), k + R"(topic "y.*")");
  EXPECT_EQ(validateNoticeSelection({"x.*"}, {"bad subject"}).Text(),
            k + R"(subject "bad subject" is neither an address nor a project ref)");
  // A subscribe request without topics must give the same text as the selection check.
  EXPECT_EQ(NotifySubscribeRequest{.topics = {}}.Validate().Text(), k + "no topic");
}

TEST(NoticeSchemaTable, LookupAndOrder) {
  std::vector<NoticeSchema> all = NoticeSchemas();
  // ASSERT, because all[0] is written to below and needs a filled table.
  ASSERT_EQ(all.size(), 9u);
  std::vector<std::string> topics;
  for (const NoticeSchema& s : all) topics.push_back(s.topic);
  // Compared as a list, so the order of the table is fixed too: a new schema must be added here in
  // its place.
  EXPECT_EQ(topics, (std::vector<std::string>{"session.state", "session.conn", "harness.state", "harness.turn",
                                              "session.wake", "project.state", "site.*", "harness.quota",
                                              "box.health"}));
  EXPECT_EQ(NoticeSchemaFor("site.shop")->topic, "site.*");
  // The schema lookup is looser than the topic rule: "site." finds a schema though a publish under
  // it is refused.
  EXPECT_EQ(NoticeSchemaFor("site.")->topic, "site.*");
  // Without the dot the name is not in the family, so no schema is found.
  EXPECT_FALSE(NoticeSchemaFor("site"));
  EXPECT_FALSE(NoticeSchemaFor("x.build"));
  // Find points into a temporary schema, which lives until this expression ends; a pointer kept
  // beyond it would dangle.
  EXPECT_EQ(NoticeSchemaFor("harness.quota")->Find("worst_percent")->type, "number");
  // Each call builds a fresh table: a caller's change is its own.
  all[0].topic = "changed";
  EXPECT_EQ(NoticeSchemas()[0].topic, "session.state");
}

TEST(NoticeRecords, NumbersKeepTheirTextThroughARoundTrip) {
  Notice n;
  // The fields arrive as b then a, and b ends in a zero, so the checks below can tell what a round
  // trip keeps and what it reorders.
  ASSERT_TRUE(json::Unmarshal(R"({"v":1,"id":"N","from":{"address":"s:a"},"class":"c","topic":"x.t",)"
                              R"("subject":"s:x","fields":{"b":1.50,"a":12345678901234567890},"at":"T"})",
                              n)
                  .ok());
  // A conversion to double would lose the trailing zero.
  EXPECT_EQ(n.fields.at("b").text(), "1.50");
  // The value lies beyond 9223372036854775807, so its text counts as a number although it has no
  // fraction.
  EXPECT_EQ(NoticeScalarKind(n.fields.at("a")), "number");
  // Keys come out sorted because the fields are a std::map, while the digits come out just as they
  // went in.
  EXPECT_EQ(*json::Marshal(n.fields), R"({"a":12345678901234567890,"b":1.50})");
  // Fields built in the program are sorted in the same way: b is given first and written last.
  NotifyPublishRequest req{.topic = "x.build", .subject = "s:x", .fields = {{"b", "ok"}, {"a", 1}}};
  EXPECT_EQ(*json::Marshal(req), R"({"topic":"x.build","subject":"s:x","fields":{"a":1,"b":"ok"}})");
  // The absent notice and the empty error are left out, so an end frame is its kind alone.
  EXPECT_EQ(*json::Marshal(NoticeFrame{.kind = "end"}), R"({"kind":"end"})");
}

}  // namespace
}  // namespace notice_test
}  // namespace vantel::protocol
