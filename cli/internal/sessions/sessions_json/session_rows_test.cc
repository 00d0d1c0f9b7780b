/*
 * Checks the listing's exact output in both forms, then the way it is written. The text cases run
 * through one table with a fixed header; the writing test uses a counting writer and one that
 * fails.
 */
#include "cli/internal/sessions/sessions_json/session_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::sessions_json {
namespace session_rows_test {
namespace {

TEST(SessionRows, TextAndJSON) {
  // The second row ends in an empty line, so its text form closes with three newlines: after the
  // first line, after the empty one, and for the blank line behind the row.
  const std::vector<SessionRow> two = {{"abc123", {"  w1  live", "    ed"}}, {"def456", {"  —  closed", ""}}};
  struct Case {
    const char* name;
    bool json;
    std::vector<SessionRow> rows;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"empty text", false, {}, "SESSIONS\n"},
      {"empty json", true, {}, R"({"header":"SESSIONS","rows":[]})" "\n"},
      {"text", false, two, "SESSIONS\n  w1  live\n    ed\n\n  —  closed\n\n\n"},
      {"json keeps the bytes", true, two,
       R"({"header":"SESSIONS","rows":[{"sid":"abc123","lines":["  w1  live","    ed"]},)"
       R"({"sid":"def456","lines":["  —  closed",""]}]})"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = SessionRowsText(c.json, "SESSIONS", c.rows);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.want);
  }
}

TEST(SessionRows, OneWriteOrItsError) {
  base::StringWriter out;
  ASSERT_TRUE(WriteSessionRows(out, false, "H", {{"s", {"a", "b"}}}).ok());
  EXPECT_EQ(out.data(), "H\na\nb\n\n");
  EXPECT_EQ(out.writes(), 1);
  struct Failing : base::Writer {
    base::Error Write(std::string_view) override { return base::Error::New("write: no space"); }
  } bad;
  // The encoding succeeds here, so the error can only be the writer's, and its text must come back
  // unchanged.
  EXPECT_EQ(WriteSessionRows(bad, true, "H", {}).Text(), "write: no space");
}

}  // namespace
}  // namespace session_rows_test
}  // namespace vantel::sessions_json
