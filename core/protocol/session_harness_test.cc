/*
 * Runs Validate over a table of requests, comparing the full error text of each, and pins the
 * exact JSON of a clear. Because the texts are compared whole, rewording a message or changing a
 * limit in the checks means changing the rows here as well.
 */
#include "core/protocol/session_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace vantel::protocol {
namespace session_harness_test {
namespace {

TEST(SessionHarnessRequest, Validate) {
  const std::string S = "proto: session.harness: ";
  // At 128 bytes this id is exactly at the size limit, so the length check passes and the byte
  // loop gets to report the blank at index 5.
  std::string spaced(128, 'a');
  spaced[5] = ' ';
  struct Case {
    SessionHarnessRequest req;
    std::string want;  // "" passes
  };
  // The first failing rule decides the text, so each failing row must satisfy the rules checked
  // before its own: the transcript rows carry a valid session_id and start_dir. Several rows sit
  // on a boundary: 128 bytes of '~' (0x7e, the highest byte allowed) pass and 129 bytes fail,
  // while "/" plus 4096 letters gives the 4097 in the message.
  const Case cases[] = {
      {{.sid = "s", .harness = "alpha", .session_id = "abc", .start_dir = "/w"}, ""},
      {{.sid = "s", .harness = "alpha", .session_id = "abc", .start_dir = "/w", .transcript = "/w/t.jsonl"}, ""},
      {{.sid = "s", .harness = "alpha", .clear = true}, ""},
      {{.sid = "s", .harness = "alpha", .session_id = std::string(128, '~'), .start_dir = "/"}, ""},
      {{.harness = "alpha", .clear = true}, S + "sid is required"},
      {{.sid = "s", .harness = "Alpha", .clear = true},
       S + "harness \"Alpha\" is not a canonical name matching ^[a-z0-9][a-z0-9._-]{0,31}$"},
      {{.sid = "s", .harness = "", .clear = true},
       S + "harness \"\" is not a canonical name matching ^[a-z0-9][a-z0-9._-]{0,31}$"},
      {{.sid = "s", .harness = "alpha", .start_dir = "/w", .clear = true},
       S + "clear takes no session_id, start_dir or transcript"},
      {{.sid = "s", .harness = "alpha", .session_id = "abc"}, S + "a report needs session_id and start_dir, or clear"},
      {{.sid = "s", .harness = "alpha", .transcript = "/t"}, S + "a report needs session_id and start_dir, or clear"},
      {{.sid = "s", .harness = "alpha", .session_id = std::string(129, 'a'), .start_dir = "/w"},
       S + "session_id exceeds 128 bytes (129)"},
      {{.sid = "s", .harness = "alpha", .session_id = "-x", .start_dir = "/w"}, S + "session_id starts with -"},
      {{.sid = "s", .harness = "alpha", .session_id = spaced, .start_dir = "/w"},
       S + "session_id byte 0x20 at index 5 is not printable ASCII"},
      {{.sid = "s", .harness = "alpha", .session_id = "a\x80", .start_dir = "/w"},
       S + "session_id byte 0x80 at index 1 is not printable ASCII"},
      {{.sid = "s", .harness = "alpha", .session_id = "a", .start_dir = "w/x"}, S + "start_dir \"w/x\" is not absolute"},
      {{.sid = "s", .harness = "alpha", .session_id = "a", .start_dir = "/" + std::string(4096, 'd')},
       S + "start_dir exceeds 4096 bytes (4097)"},
      {{.sid = "s", .harness = "alpha", .session_id = "a", .start_dir = "/w\xff"}, S + "start_dir is not valid UTF-8"},
      {{.sid = "s", .harness = "alpha", .session_id = "a", .start_dir = "/w\tx"},
       S + "start_dir holds control byte 0x09 at index 2"},
      {{.sid = "s", .harness = "alpha", .session_id = "a", .start_dir = "/w", .transcript = "t"},
       S + "transcript \"t\" is not absolute"},
      {{.sid = "s", .harness = "alpha", .session_id = "a", .start_dir = "/w", .transcript = "/t\x7f"},
       S + "transcript holds control byte 0x7f at index 2"},
  };
  for (const Case& c : cases) {
    auto json = base::json::Marshal(c.req);
    // A passing request yields an empty text, which matches a want of "". The request's JSON is
    // printed on a mismatch to show which row failed, and EXPECT lets the remaining rows run.
    EXPECT_EQ(Validate(c.req).Text(), c.want) << (json.ok() ? *json : "");
  }
}

// The empty session_id, start_dir and transcript must vanish from the output through omitempty,
// while sid and harness have no such option. The ASSERT stops the test before a failed result is
// dereferenced.
TEST(SessionHarnessRequest, Encoding) {
  auto clear = base::json::Marshal(SessionHarnessRequest{.sid = "s", .harness = "alpha", .clear = true});
  ASSERT_TRUE(clear.ok());
  EXPECT_EQ(*clear, R"({"sid":"s","harness":"alpha","clear":true})");
}

}  // namespace
}  // namespace session_harness_test
}  // namespace vantel::protocol
