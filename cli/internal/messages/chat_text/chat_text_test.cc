// The texts of a failed chat exchange.
#include "cli/internal/messages/chat_text/chat_text.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/control_exchange.h"

namespace vantel::chat_text {
namespace chat_text_test {
namespace {

// The row with a plain error beside the refusals shows that the text alone decides, not how the
// error was made.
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
    // A substring is enough, so words that the chain's classification might put around the refusal
    // do not fail the row.
    EXPECT_NE(line.find(c.want), std::string::npos) << line;
    // The escape byte starts terminal control sequences, so no line may carry it.
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
  }
}

}  // namespace
}  // namespace chat_text_test
}  // namespace vantel::chat_text
