/*
 * Checks the status of a single session as text and as JSON, decoding each listing entry from wire
 * JSON so that absent fields take their defaults. Each table entry goes through SessionStatusText
 * twice, once per format, and both results are compared byte for byte, closing newline included.
 * The other tests take the control replacement, the path to a writer and the time format on their
 * own.
 */
#include "cli/internal/sessions/sessions_json/session_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io.h"
#include "base/json.h"

namespace vantel::sessions_json {
namespace session_status_test {
namespace {

// EXPECT rather than ASSERT, because a fatal assertion returns without a value and can't be used
// in a function that returns one. A bad entry is printed and the test goes on.
protocol::SessionInfo Entry(std::string_view wire) {
  protocol::SessionInfo info;
  EXPECT_TRUE(base::json::Unmarshal(wire, info).ok()) << wire;
  return info;
}

struct StatusCase {
  const char* name;
  const char* entry;  // the listing entry as the daemon sends it
  const char* line;
  const char* json;
};

TEST(SessionStatus, LineAndJSON) {
  // The same control shows differently by field: in the last entry ESC in the kind prints as "?",
  // but ESC and BEL in the text become spaces, so two spaces stand before "]0;t". CR and LF are
  // replaced one for one, hence the two spaces in "a  b c". An opened_kind of "TUI" comes out
  // empty because kinds match in lower case only.
  const std::vector<StatusCase> cases = {
      {"question from a hook",
       R"({"sid":"w1","state":"live","opened_kind":"tui","wake":"pty",)"
       R"("attention":{"kind":"question","app":"ed","progress":0,"text":"pick\tone","since":1700000000}})",
       "question ed 0% 2023-11-14T22:13:20Z pick one wake=pty\n",
       R"({"kind":"question","source":"hook","app":"ed","progress":0,"text":"pick\tone",)"
       R"("since":"2023-11-14T22:13:20Z","state":"live","opened_kind":"tui","wake":"pty"})"
       "\n"},
      {"no attention",
       R"({"sid":"a","state":"closed"})",
       "none\n",
       R"({"kind":"none","source":"","app":"","progress":null,"text":"","since":"","state":"closed","opened_kind":""})"
       "\n"},
      {"kind none keeps the delivery tail",
       R"({"sid":"a","state":"live","wake":"pty","deliver":"on","attention":{"kind":"none","text":"x","since":5}})",
       "none wake=pty deliver=on\n",
       R"({"kind":"none","source":"","app":"","progress":null,"text":"","since":"","state":"live",)"
       R"("opened_kind":"","wake":"pty","deliver":"on"})"
       "\n"},
      {"empty kind counts as none",
       R"({"sid":"a","state":"live","attention":{"kind":"","text":"x"}})",
       "none\n",
       R"({"kind":"none","source":"","app":"","progress":null,"text":"","since":"","state":"live","opened_kind":""})"
       "\n"},
      {"waiting without a source is the heuristic; since 0 is a hyphen",
       R"({"sid":"a","state":"live","opened_kind":"TUI","attention":{"kind":"waiting"}})",
       "waiting -\n",
       R"({"kind":"waiting","source":"heuristic","app":"","progress":null,"text":"","since":"","state":"live","opened_kind":""})"
       "\n"},
      {"a reported source is kept; line breaks become spaces",
       R"({"sid":"a","state":"live","opened_kind":"agent",)"
       R"("attention":{"kind":"working","source":"program","progress":42,"text":"a\r\nb\u0085c","since":1}})",
       "working 42% 1970-01-01T00:00:01Z a  b c\n",
       R"({"kind":"working","source":"program","app":"","progress":42,"text":"a\r\nb)" "\xc2\x85" R"(c",)"
       R"("since":"1970-01-01T00:00:01Z","state":"live","opened_kind":"agent"})"
       "\n"},
      {"kind, app and tail are cleaned in the line, kept in JSON",
       R"({"sid":"a","state":"live","deliver":"o\u001bn",)"
       R"("attention":{"kind":"er\u001b[2Jr","app":"\u202eed","text":"\u001b]0;t\u0007","since":1}})",
       "er?[2Jr ?ed 1970-01-01T00:00:01Z  ]0;t  deliver=o?n\n",
       R"({"kind":"er\u001b[2Jr","source":"hook","app":")" "\xe2\x80\xae" R"(ed","progress":null,"text":"\u001b]0;t\u0007",)"
       R"("since":"1970-01-01T00:00:01Z","state":"live","opened_kind":"","deliver":"o\u001bn"})"
       "\n"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::SessionInfo info = Entry(c.entry);
    auto line = SessionStatusText(info, false);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(*line, c.line);
    auto json = SessionStatusText(info, true);
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(*json, c.json);
  }
}

TEST(SessionStatus, OneLineTextReplacesEveryControl) {
  // The literals are split where the next letter is a hex digit, or the escape would swallow it.
  // U+0080 and U+009F are the ends of the upper control range; U+00A0, one past it, must survive.
  EXPECT_EQ(OneLineText("a\tb\nc\x7f" "d\xc2\x80" "e\xc2\x9f" "f\xc2\xa0g"), "a b c d e f\xc2\xa0g");
  // The explicit length keeps the NUL, which would otherwise end the string after "x".
  EXPECT_EQ(OneLineText(std::string("x\0y", 3)), "x y");
  EXPECT_EQ(OneLineText("\xff"), "\xff");  // not a control: left for Clean
}

TEST(SessionStatus, WriteGoesToTheWriter) {
  base::StringWriter out;
  protocol::SessionInfo info = Entry(R"({"sid":"a","state":"live"})");
  ASSERT_TRUE(WriteSessionStatus(out, false, info).ok());
  EXPECT_EQ(out.data(), "none\n");
  // Text and newline must reach the writer in a single call.
  EXPECT_EQ(out.writes(), 1);
}

TEST(SessionStatus, Rfc3339OrEmpty) {
  EXPECT_EQ(Rfc3339OrEmpty(0), "");
  EXPECT_EQ(Rfc3339OrEmpty(1700000000), "2023-11-14T22:13:20Z");
  // Only zero stands for no time; a negative value is formatted as a time before 1970.
  EXPECT_EQ(Rfc3339OrEmpty(-1), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace session_status_test
}  // namespace vantel::sessions_json
