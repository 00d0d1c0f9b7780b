#include "core/protocol/init_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io.h"
#include "core/protocol/frame.h"
#include "core/protocol/harness_ref.h"

namespace vantel::protocol {
namespace init_line_test {
namespace {

using Args = std::vector<std::string>;

struct RuleCase {
  const char* name;
  InitLine line;
  std::string want;  // "" when valid; else the whole error text
};

std::vector<RuleCase> RuleCases() {
  const std::string p = "protocol: invalid init-line: ";
  return {
      // Valid lines of every kind, as this client fills them.
      {"control alone", {.kind = "control"}, ""},
      {"upload alone", {.kind = "upload"}, ""},
      {"download alone", {.kind = "download"}, ""},
      {"pty attach",
       {.kind = "pty", .sid = "s1", .cols = 80, .rows = 24, .from_offset = 10, .reattach_screens = 5,
        .client_id = "abcdefgh", .auto_write = true, .away = true, .hop_view = "main-1"},
       ""},
      {"pty reattach 2", {.kind = "pty", .sid = "s1", .reattach_screens = 2}, ""},
      {"pty daemon-only flags", {.kind = "pty", .sid = "s1", .demote_in_place = true, .pane_role = true}, ""},
      {"pty client_id of 64", {.kind = "pty", .sid = "s1", .client_id = std::string(64, 'a')}, ""},
      {"pty hop_view of 64", {.kind = "pty", .sid = "s1", .hop_view = std::string(64, '-')}, ""},
      {"harness view",
       {.kind = "harness", .cols = 80, .rows = 24, .from_offset = 7, .harness = "2026-01-02-site/agent-1",
        .view = true},
       ""},
      {"ext stream", {.kind = "ext", .ext = "notes", .op = "stream"}, ""},
      {"ext call", {.kind = "ext", .ext = "notes", .op = "call", .action = "list", .args = Args{"a", ""}}, ""},
      {"ext call with 32 args", {.kind = "ext", .ext = "n", .op = "call", .action = "a", .args = Args(32, "x")}, ""},
      {"ext arg of 4096 bytes",
       {.kind = "ext", .ext = "n", .op = "call", .action = "a", .args = Args{std::string(4096, 'x')}}, ""},

      // Kind-level rules, in order.
      {"pty with view names pty before any pty rule", {.kind = "pty", .view = true}, p + "pty carries no harness fields"},
      {"unknown kind with harness field", {.kind = "tty", .harness = "x"}, p + "tty carries no harness fields"},
      {"upload with ext", {.kind = "upload", .ext = "notes"}, p + "upload carries no ext fields"},
      {"pty with empty args list", {.kind = "pty", .sid = "s1", .args = Args{}}, p + "pty carries no ext fields"},
      {"control with cols", {.kind = "control", .cols = 80}, p + "control carries no session fields"},
      {"upload with sid", {.kind = "upload", .sid = "s"}, p + "upload carries no session fields"},
      {"download with negative offset", {.kind = "download", .from_offset = -1}, p + "download carries no session fields"},
      {"download with away", {.kind = "download", .away = true}, p + "download carries no session fields"},
      {"empty kind", {}, p + "unknown kind \"\""},
      {"unknown kind", {.kind = "PTY"}, p + "unknown kind \"PTY\""},

      // Pty rules, in order.
      {"pty without sid", {.kind = "pty"}, p + "pty requires sid"},
      {"pty without sid and negative offset", {.kind = "pty", .from_offset = -1}, p + "pty requires sid"},
      {"pty negative offset", {.kind = "pty", .sid = "s", .from_offset = -1, .reattach_screens = 3},
       p + "negative from_offset"},
      {"pty reattach 3", {.kind = "pty", .sid = "s", .reattach_screens = 3}, p + "reattach_screens 3 is not 0, 2 or 5"},
      {"pty hop_view upper case", {.kind = "pty", .sid = "s", .hop_view = "Main"},
       p + "hop_view \"Main\" is not [0-9a-z-]{1,64}"},
      {"pty hop_view of 65", {.kind = "pty", .sid = "s", .hop_view = std::string(65, 'a')},
       p + "hop_view \"" + std::string(65, 'a') + "\" is not [0-9a-z-]{1,64}"},
      {"pty client_id of 7", {.kind = "pty", .sid = "s", .client_id = "abcdefg"}, p + "client_id \"abcdefg\""},
      {"pty client_id with newline", {.kind = "pty", .sid = "s", .client_id = "abcdefgh\n"},
       p + "client_id \"abcdefgh\\n\""},
      {"pty client_id of 65", {.kind = "pty", .sid = "s", .client_id = std::string(65, 'a')},
       p + "client_id \"" + std::string(65, 'a') + "\""},

      // Harness rules, in order.
      {"harness with ext field", {.kind = "harness", .sid = "s", .ext = "x", .harness = "bad"},
       p + "harness carries no ext fields"},
      {"harness with sid", {.kind = "harness", .sid = "s", .away = true}, p + "harness carries no sid, demote_in_place or pane_role"},
      {"harness with pane_role", {.kind = "harness", .pane_role = true}, p + "harness carries no sid, demote_in_place or pane_role"},
      {"harness with away", {.kind = "harness", .away = true, .hop_view = "v"},
       p + "harness carries no reattach_screens, away or hop_view"},
      {"harness with reattach", {.kind = "harness", .reattach_screens = 2},
       p + "harness carries no reattach_screens, away or hop_view"},
      {"harness with client_id", {.kind = "harness", .client_id = "abcdefgh"}, p + "harness carries no client_id or auto_write"},
      {"harness with auto_write", {.kind = "harness", .auto_write = true}, p + "harness carries no client_id or auto_write"},
      {"harness negative offset", {.kind = "harness", .from_offset = -5}, p + "negative from_offset"},
      {"harness without reference", {.kind = "harness"}, p + "protocol: harness reference has an empty part"},
      {"harness bad reference", {.kind = "harness", .harness = "2026-01-02-site/a/b"},
       p + "protocol: harness reference needs exactly one /: \"2026-01-02-site/a/b\""},

      // Ext rules, in order.
      {"ext with session field", {.kind = "ext", .cols = 1, .ext = "Bad"}, p + "ext carries no session fields"},
      {"ext name upper case", {.kind = "ext", .ext = "Notes", .op = "stream"}, p + "ext \"Notes\" is not an extension name"},
      {"ext name empty", {.kind = "ext", .op = "stream"}, p + "ext \"\" is not an extension name"},
      {"ext name of 65", {.kind = "ext", .ext = std::string(65, 'a'), .op = "stream"},
       p + "ext \"" + std::string(65, 'a') + "\" is not an extension name"},
      {"ext stream with action", {.kind = "ext", .ext = "n", .op = "stream", .action = "a"},
       p + "an ext stream carries no action or args"},
      {"ext stream with empty args", {.kind = "ext", .ext = "n", .op = "stream", .args = Args{}},
       p + "an ext stream carries no action or args"},
      {"ext call without action", {.kind = "ext", .ext = "n", .op = "call"}, p + "an ext call needs an action name, not \"\""},
      {"ext call bad action", {.kind = "ext", .ext = "n", .op = "call", .action = "9x"},
       p + "an ext call needs an action name, not \"9x\""},
      {"ext unknown op", {.kind = "ext", .ext = "n", .op = "Call"}, p + "ext op \"Call\" is not stream or call"},
      {"ext empty op", {.kind = "ext", .ext = "n"}, p + "ext op \"\" is not stream or call"},
      {"ext 33 args", {.kind = "ext", .ext = "n", .op = "call", .action = "a", .args = Args(33, std::string(5000, 'x'))},
       p + "33 ext args, at most 32"},
      {"ext arg with NUL", {.kind = "ext", .ext = "n", .op = "call", .action = "a", .args = Args{"ok", std::string("a\0b", 3)}},
       p + "ext arg 1 is over 4096 bytes, not UTF-8 or holds a NUL"},
      {"ext arg over 4096", {.kind = "ext", .ext = "n", .op = "call", .action = "a", .args = Args{std::string(4097, 'x')}},
       p + "ext arg 0 is over 4096 bytes, not UTF-8 or holds a NUL"},
      {"ext arg not UTF-8", {.kind = "ext", .ext = "n", .op = "call", .action = "a", .args = Args{"a", "b", "\xff"}},
       p + "ext arg 2 is over 4096 bytes, not UTF-8 or holds a NUL"},
  };
}

TEST(ValidateInitLine, RulesInOrder) {
  for (const RuleCase& c : RuleCases()) {
    SCOPED_TRACE(c.name);
    base::Error err = validateInitLine(c.line);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Text();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(base::Is(err, kErrInvalidInitLine));
    EXPECT_EQ(err.Text(), c.want);
  }
}

TEST(ValidateInitLine, HarnessParseErrorKeepsBothKinds) {
  base::Error err = validateInitLine({.kind = "harness", .harness = "2026-01-02-Site/a"});
  EXPECT_TRUE(base::Is(err, kErrInvalidInitLine));
  EXPECT_TRUE(base::Is(err, kErrHarnessProjectUpper));
  EXPECT_EQ(err.Text(), "protocol: invalid init-line: protocol: harness project id holds upper case: \"2026-01-02-Site\"");
}

TEST(ValidExtName, Table) {
  for (const char* ok : {"a", "notes", "my-ext-2", "a-"}) EXPECT_TRUE(ValidExtName(ok)) << ok;
  EXPECT_TRUE(ValidExtName(std::string(64, 'a')));
  for (const char* bad : {"", "1a", "-a", "a_b", "A", "a.b", "a b"}) EXPECT_FALSE(ValidExtName(bad)) << bad;
  EXPECT_FALSE(ValidExtName(std::string(65, 'a')));
}

TEST(EncodeInitLine, WritesOneFrameOfProtocolJson) {
  struct Case {
    const char* name;
    InitLine line;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"control", {.kind = "control"}, R"({"kind":"control"})"},
      {"pty in declared order",
       {.kind = "pty", .sid = "s<1>", .cols = 120, .rows = 40, .from_offset = 99, .reattach_screens = 2,
        .client_id = "abcdefgh", .auto_write = true, .away = true, .hop_view = "v"},
       R"({"kind":"pty","sid":"s\u003c1\u003e","cols":120,"rows":40,"from_offset":99,"reattach_screens":2,)"
       R"("client_id":"abcdefgh","auto_write":true,"away":true,"hop_view":"v"})"},
      {"harness",
       {.kind = "harness", .cols = 80, .rows = 24, .harness = "2026-01-02-site/agent-1", .view = true},
       R"({"kind":"harness","cols":80,"rows":24,"harness":"2026-01-02-site/agent-1","view":true})"},
      {"ext call", {.kind = "ext", .ext = "notes", .op = "call", .action = "add", .args = Args{"a&b", ""}},
       R"({"kind":"ext","ext":"notes","op":"call","action":"add","args":["a\u0026b",""]})"},
      {"ext call with no args leaves the list out",
       {.kind = "ext", .ext = "notes", .op = "call", .action = "list", .args = Args{}},
       R"({"kind":"ext","ext":"notes","op":"call","action":"list"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::StringWriter w;
    ASSERT_FALSE(EncodeInitLine(w, c.line));
    EXPECT_EQ(w.writes(), 1);
    base::StringReader r(w.data());
    auto payload = ReadFrameMax(r, MaxFrame);
    ASSERT_TRUE(payload.ok());
    EXPECT_EQ(*payload, c.want);

    // The reading side gets back what was written.
    auto back = DecodeInitLine(*payload);
    ASSERT_TRUE(back.ok()) << back.error().Text();
    EXPECT_EQ(back->kind, c.line.kind);
    EXPECT_EQ(back->sid, c.line.sid);
    EXPECT_EQ(back->harness, c.line.harness);
  }
}

TEST(EncodeInitLine, WritesNothingWhenInvalid) {
  base::StringWriter w;
  base::Error err = EncodeInitLine(w, {.kind = "pty"});
  EXPECT_TRUE(base::Is(err, kErrInvalidInitLine));
  EXPECT_EQ(err.Text(), "protocol: invalid init-line: pty requires sid");
  EXPECT_EQ(w.writes(), 0);
}

TEST(DecodeInitLine, Table) {
  struct Case {
    const char* json;
    const char* want;  // null: valid
  };
  const std::vector<Case> cases = {
      {R"({"kind":"pty"})", "protocol: invalid init-line: pty requires sid"},
      {R"({"kind":"control","cols":80})", "protocol: invalid init-line: control carries no session fields"},
      {R"({"kind":"pty","sid":"s","view":true})", "protocol: invalid init-line: pty carries no harness fields"},
      {R"({"kind":"upload","ext":"x"})", "protocol: invalid init-line: upload carries no ext fields"},
      {R"({"kind":"pty","sid":"s","args":[]})", "protocol: invalid init-line: pty carries no ext fields"},
      {R"({"kind":"pty","sid":"s","args":null})", nullptr},
      {R"({"kind":"pty","sid":"s","client_id":"abcdefgh\n"})",
       "protocol: invalid init-line: client_id \"abcdefgh\\n\""},
      {R"({"KIND":"control","Unknown":1})", nullptr},
      {R"({"kind":"pty","kind":"control"})", nullptr},
      {R"({"kind":"ext","ext":"n","op":"call","action":"a","args":["\u0000"]})",
       "protocol: invalid init-line: ext arg 0 is over 4096 bytes, not UTF-8 or holds a NUL"},
  };
  for (const Case& c : cases) {
    auto got = DecodeInitLine(c.json);
    if (!c.want) {
      EXPECT_TRUE(got.ok()) << c.json << ": " << got.error().Text();
    } else {
      ASSERT_FALSE(got.ok()) << c.json;
      EXPECT_TRUE(base::Is(got.error(), kErrInvalidInitLine)) << c.json;
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

TEST(DecodeInitLine, JsonErrorsPassThrough) {
  for (const char* json : {"", "{", R"({"kind":"pty","sid":"s","cols":70000})", R"({"kind":7})", "[]"}) {
    auto got = DecodeInitLine(json);
    ASSERT_FALSE(got.ok()) << json;
    EXPECT_FALSE(base::Is(got.error(), kErrInvalidInitLine)) << json << ": " << got.error().Text();
  }
  auto got = DecodeInitLine(R"({"kind":"pty","sid":"s","cols":70000})");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(base::As<base::json::UnmarshalTypeError>(got.error()), nullptr) << got.error().Text();
}

TEST(ReadInitLine, ReadsWhatEncodeWrote) {
  base::StringWriter w;
  ASSERT_FALSE(EncodeInitLine(w, {.kind = "pty", .sid = "abc", .cols = 120, .rows = 40}));
  base::StringReader r(w.data());
  auto got = ReadInitLine(r);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->sid, "abc");
  EXPECT_EQ(got->cols, 120);
  EXPECT_EQ(got->rows, 40);
}

}  // namespace
}  // namespace init_line_test
}  // namespace vantel::protocol
