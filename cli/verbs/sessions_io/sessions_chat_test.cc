// The chat log's lines and the texts of a failed chat exchange.
#include "cli/verbs/sessions_io/sessions_chat.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/control_exchange.h"

namespace vantel::verbs::sessions_io {
namespace sessions_chat_test {
namespace {

TEST(ChatHistoryLines, OneLineAMessageInLocalTimeMadeSafe) {
  base::StringWriter out;
  {
    vantel::testing::ScopedEnv tz("TZ", "UTC");
    tzset();
    ASSERT_FALSE(FormatChatHistory(
        out, {{.seq = 1, .at = 1700000000, .device = "laptop", .text = "hi", .paste = true},
              {.seq = 12, .at = 1700000061, .device = "ph\x1b]0;x\x07one", .text = "a\nb\rc", .paste = false}}));
  }
  tzset();
  EXPECT_EQ(out.data(), "1 22:13:20 laptop [paste] hi\n12 22:14:21 ph?]0;x?one a?b?c\n");
  base::StringWriter none;
  ASSERT_FALSE(FormatChatHistory(none, {}));
  EXPECT_EQ(none.data(), "");
}

TEST(ChatErrors, TheLineOfAFailedExchange) {
  const std::string daemon(build_channel::Names().Daemon);
  struct Case {
    base::Error err;
    std::string want;
  } cases[] = {
      {route::refusalError("session.chat.send", "unknown verb session.chat.send"),
       "the gateway's " + daemon + " predates session chat; update it"},
      {base::MakeError("unknown verb"), "the gateway's " + daemon + " predates session chat; update it"},
      {route::refusalError("session.chat.history", "join refused"), "the session refused this device's join"},
      {route::refusalError("session.chat.send", "session not found"), "session.chat.send: session not found"},
  };
  for (const Case& c : cases) {
    const std::string line = ExplainChatError(c.err);
    EXPECT_NE(line.find(c.want), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
  }
}

}  // namespace
}  // namespace sessions_chat_test
}  // namespace vantel::verbs::sessions_io
