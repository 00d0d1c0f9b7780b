// The prompt launcher of `sessions new --like` on a fake clock that each
// read moves by one poll: the mark, the quiet shell, the give-up.
#include "cli/verbs/sessions/sessions_new_like.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"

namespace vantel::verbs::sessions {
namespace sessions_new_like_test {
namespace {

struct Script {
  base::FakeClock clock;
  base::Time start = clock.Now();
  int reads = 0;
  std::vector<std::string> sent;
  base::Duration sent_at{-1};
};

// A launcher whose k-th read (from 0) answers output(k) and then moves the
// clock one poll on.
PromptLauncher Launcher(Script& s, std::function<base::Result<std::string>(int)> output,
                        base::Error send_err = {}) {
  PromptLauncher l;
  l.clock = &s.clock;
  l.read_output = [&s, output]() {
    base::Result<std::string> r = output(s.reads++);
    s.clock.Advance(250 * base::kMillisecond);
    return r;
  };
  l.send_input = [&s, send_err](std::string_view b) {
    s.sent.emplace_back(b);
    s.sent_at = s.clock.Now().Sub(s.start);
    return send_err;
  };
  return l;
}

TEST(PromptLauncher, TypesAtTheMarkOrOnceTheShellIsQuiet) {
  struct Case {
    const char* name;
    std::function<base::Result<std::string>(int)> output;
    base::Duration sent_at;
  };
  const std::vector<Case> cases = {
      {"the mark", [](int) { return std::string("motd\r\n\x1b]133;A\x07$ "); }, 250 * base::kMillisecond},
      {"the mark after two reads that failed",
       [](int k) -> base::Result<std::string> {
         if (k < 2) return base::MakeError("stream refused");
         return std::string("\x1b]133;A;cl=m\x07$ ");
       },
       750 * base::kMillisecond},
      {"a quiet shell waits for the first 5s", [](int) { return std::string("$ "); }, 5 * base::kSecond},
      {"a shell that settles at 6s", [](int k) { return "out " + std::to_string(std::min(k, 23)); },
       6500 * base::kMillisecond},
  };
  for (const Case& c : cases) {
    Script s;
    PromptLauncher l = Launcher(s, c.output);
    EXPECT_FALSE(l.Run(base::Background(), "tool -r")) << c.name;
    EXPECT_EQ(s.sent, std::vector<std::string>{"tool -r\r"}) << c.name;
    EXPECT_EQ(s.sent_at, c.sent_at) << c.name;
  }
}

TEST(PromptLauncher, GivesUpAfter30sOfChangingOutputAndTypesNothing) {
  Script s;
  PromptLauncher l = Launcher(s, [](int k) { return "spinner " + std::to_string(k); });
  base::Error err = l.Run(base::Background(), "tool");
  EXPECT_EQ(err.Text(), "the shell never showed a prompt or went quiet within 30s");
  EXPECT_TRUE(s.sent.empty());
  EXPECT_GE(s.clock.Now().Sub(s.start), 30 * base::kSecond);
}

TEST(PromptLauncher, TheSendsErrorIsTheRunsError) {
  Script s;
  PromptLauncher l =
      Launcher(s, [](int) { return std::string("\x1b]133;A\x07"); }, base::MakeError("read-only device"));
  EXPECT_EQ(l.Run(base::Background(), "tool").Text(), "read-only device");
}

TEST(PresetLike, IsPhoneOnlyForExactly80By30) {
  EXPECT_EQ(PresetLike(80, 30), "phone");
  EXPECT_EQ(PresetLike(80, 24), "default");
  EXPECT_EQ(PresetLike(120, 40), "default");
}

}  // namespace
}  // namespace sessions_new_like_test
}  // namespace vantel::verbs::sessions
