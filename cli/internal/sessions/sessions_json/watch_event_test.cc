/*
 * Checks the watch line against events decoded from wire JSON, with one fixed time so that the
 * clock column is constant. The table covers which fields each event type adds, which it ignores
 * and how unprintable text is shown; the tests after it take zero padding and SpaceFreeField on
 * their own.
 */
#include "cli/internal/sessions/sessions_json/watch_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace vantel::sessions_json {
namespace watch_event_test {
namespace {

struct WatchCase {
  const char* event;  // as the daemon sends it
  const char* line;
};

TEST(WatchEventLine, Table) {
  // 09:05:07 at an offset of two hours east: the line shows the time's own zone.
  const base::Time now = base::Time::Date(2026, 12, 15, 9, 5, 7, 0, 7200);
  // A device without a role adds nothing to a role event, and screen_dirty ignores both its role
  // and its device. A kind holding just U+202E prints as "?", not "-", because cleaning replaces
  // the character and so the field isn't empty.
  const std::vector<WatchCase> cases = {
      {R"({"sid":"s1","event":"role","role":"viewer","by_device":"my phone","by_kind":"app"})",
       "09:05:07 role s1 viewer app my phone\n"},
      {R"({"sid":"s1","event":"role","role":"viewer","by_device":"my phone"})", "09:05:07 role s1 viewer - my phone\n"},
      {R"({"sid":"s1","event":"role","role":"writer"})", "09:05:07 role s1 writer\n"},
      {R"({"sid":"s1","event":"role","by_device":"d","by_kind":"tui"})", "09:05:07 role s1\n"},
      {R"({"sid":"s1","event":"role","role":"free","by_device":"d","by_kind":"my\tkind x"})",
       "09:05:07 role s1 free my-kind-x d\n"},
      {R"({"sid":"s1","event":"take_pending","from_device":"desk top","by_kind":"tui"})",
       "09:05:07 take_pending s1 tui desk top\n"},
      {R"({"sid":"s1","event":"take_cancelled","from_device":"desk"})", "09:05:07 take_cancelled s1 - desk\n"},
      {R"({"sid":"s1","event":"take_pending","by_kind":"tui"})", "09:05:07 take_pending s1\n"},
      {R"({"sid":"s1","event":"screen_dirty","role":"viewer","from_device":"d"})", "09:05:07 screen_dirty s1\n"},
      {R"({"sid":"s\u001b[2J","event":"cl\u0007osed"})", "09:05:07 cl?osed s?[2J\n"},
      {R"({"sid":"s1","event":"role","role":"viewer","by_device":"\u001b]0;x\u0007","by_kind":"\u202e"})",
       "09:05:07 role s1 viewer ? ?]0;x?\n"},
  };
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(c.event);
    protocol::SessionEvent event;
    ASSERT_TRUE(base::json::Unmarshal(c.event, event).ok());
    EXPECT_EQ(WatchEventLine(now, event), c.line);
  }
}

TEST(WatchEventLine, MidnightIsZeroPadded) {
  // The fields left out stay empty, so the line ends after the sid. UTC() makes the hour
  // independent of the machine's zone.
  protocol::SessionEvent event{.sid = "a", .event = "opened"};
  EXPECT_EQ(WatchEventLine(base::Time::FromUnix(0).UTC(), event), "00:00:00 opened a\n");
}

TEST(SpaceFreeField, Table) {
  EXPECT_EQ(SpaceFreeField(""), "-");
  EXPECT_EQ(SpaceFreeField("agent"), "agent");
  EXPECT_EQ(SpaceFreeField("a b\tc\nd"), "a-b-c-d");
  // The literal is split because "b" is a hex digit and would be read as part of the escape.
  EXPECT_EQ(SpaceFreeField("a\xe2\x80\x83" "b"), "a-b");  // em space
  // ESC isn't white space, so it gets past the hyphen step and is replaced by Clean.
  EXPECT_EQ(SpaceFreeField("\x1b"), "?");
}

}  // namespace
}  // namespace watch_event_test
}  // namespace vantel::sessions_json
