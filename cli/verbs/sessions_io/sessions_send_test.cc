#include "cli/verbs/sessions_io/sessions_send.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io.h"
#include "cli/verbs/sessions_io/sessions_read.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"

namespace vantel::verbs::sessions_io {
namespace sessions_send_test {
namespace {

TEST(SendKeys, TailsAndParts) {
  EXPECT_EQ(*BuildTail(true, "up,up"), "\x1b[A\x1b[A\r");
  EXPECT_EQ(*BuildTail(false, " up , down "), "\x1b[A\x1b[B");
  EXPECT_EQ(*BuildTail(true, ""), "\r");
  base::Result<std::string> bad = BuildTail(false, "up,, down");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text().substr(0, 18), "unknown key \"\" (kn");
  EXPECT_EQ(BuildTail(false, "up, bogus ").error().Text().substr(0, 22), "unknown key \" bogus \" ");

  EXPECT_EQ(BuildInputParts({"a", "b", "c"}, false, "", nullptr, false)->body, "a b c");
  base::StringReader empty("");
  EXPECT_EQ(BuildInputParts({}, false, "", &empty, true).error().Text(), "nothing to send: stdin was empty");
  base::StringReader none("");
  base::Result<InputParts> enter_only = BuildInputParts({}, true, "", &none, true);
  ASSERT_TRUE(enter_only.ok());
  EXPECT_EQ(enter_only->body, "");
  EXPECT_EQ(enter_only->tail, "\r");
  base::StringReader verbatim("line\n\x01 more");
  EXPECT_EQ(BuildInputParts({}, false, "tab", &verbatim, true)->body, "line\n\x01 more");
}

TEST(SendExplain, LinesAndCodes) {
  const base::Error writer = base::Error::New("read-only: writer is laptop (tui)");
  auto partial = [](base::Error err, bool enter, bool keys) {
    return base::Error::Make(PartialDeliveryError{.err = err, .has_enter = enter, .has_keys = keys}, err.Text(), {err});
  };
  struct Case {
    base::Error err;
    std::string line;
    int code;
  };
  const std::vector<Case> cases = {
      {writer, "view mode, write taken by laptop (tui)", 3},
      {base::Error::New("read-only device"), "view mode device: this key is enrolled viewer-only", 3},
      {base::Error::New("holder too old for session.input"),
       "the session's holder predates session.input; restart the session (or re-establish its holder)", 1},
      {partial(writer, true, true),
       "the text was delivered but the Enter was not (nor the --key keys sent with it): view mode, write taken by "
       "laptop (tui)",
       3},
      {partial(writer, true, false), "the text was delivered but the Enter was not: view mode, write taken by laptop (tui)",
       3},
      {partial(base::Error::New("holder too old for session.input"), false, true),
       "the text was delivered but the --key keys were not: the session's holder predates session.input; restart the "
       "session (or re-establish its holder)",
       1},
  };
  for (const Case& c : cases) {
    auto [line, code] = ExplainSendError(c.err);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(code, c.code) << c.line;
  }
}

TEST(ReadTail, Counts) {
  EXPECT_EQ(*ParseTail("all"), -1);
  EXPECT_EQ(*ParseTail("0"), 0);
  EXPECT_EQ(*ParseTail("40"), 40);
  for (std::string bad : {"-1", "ten", "", "ALL", "1e3", " 2"}) {
    base::Result<std::int64_t> r = ParseTail(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Text(), "-n takes a line count or \"all\", got \"" + bad + "\"");
  }
  EXPECT_EQ(RawReadRefusal("a@b/c", "live"), "");
  EXPECT_EQ(RawReadRefusal("a@b/c", "closed"), "");
  EXPECT_NE(RawReadRefusal("a@b/c", "").find("that is unknown by forking"), std::string::npos);
  EXPECT_NE(RawReadRefusal("a@b/c", "interrupted").find("--raw would restart a@b/c: "), std::string::npos);
}

}  // namespace
}  // namespace sessions_send_test
}  // namespace vantel::verbs::sessions_io
