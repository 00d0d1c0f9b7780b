// The chat log's lines.
#include "cli/verbs/sessions_io/sessions_chat.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/testing.h"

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

}  // namespace
}  // namespace sessions_chat_test
}  // namespace vantel::verbs::sessions_io
