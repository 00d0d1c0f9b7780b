// The screen verb's read-and-print loop over real control frames, and its
// refusal lines.
#include "cli/verbs/sessions_io/sessions_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "base/io.h"
#include "base/json.h"
#include "core/protocol/control.h"

namespace vantel::verbs::sessions_io {
namespace sessions_screen_test {
namespace {

struct ScreenOutcome {
  int code;
  std::string out;
  std::string err;
};

std::string ScreenFrames(const std::vector<std::pair<std::string, std::string>>& frames) {
  base::StringWriter w;
  for (const auto& [verb, payload] : frames) {
    EXPECT_FALSE(protocol::WriteControl(w, verb, 1, base::json::Raw(payload)));
  }
  return w.data();
}

std::string ScreenChunkJSON(const std::string& bytes, const std::string& more = "") {
  return R"({"cols":80,"rows":24,"cursor_x":1,"cursor_y":2,"offset":7,"payload":")" + base::base64::Encode(bytes) +
         "\"" + more + "}";
}

ScreenOutcome RunPump(const std::string& wire, const std::string& format, bool follow, bool json) {
  base::StringReader in(wire);
  base::StringWriter out, err;
  int code = PumpScreen(in, {.out = &out, .diag = &err, .format = format, .follow = follow, .json = json,
                             .stopped = [] { return false; }});
  return {code, out.data(), err.data()};
}

TEST(ScreenPump, TextFollowPutsAFormFeedLineOnlyBetweenSnapshots) {
  const std::string wire = ScreenFrames({{"session.screen", ScreenChunkJSON("a\nb")},
                                   {"session.event", R"({"ok":true})"},
                                   {"session.screen", ScreenChunkJSON("c")},
                                   {"session.screen", R"({"end":true})"}});
  struct Case {
    std::string format;
    bool follow;
    std::string want;
  } cases[] = {
      {"text", true, "a\nb\n\f\nc\n"},
      {"text", false, "a\nb\nc\n"},
      {"ansi", true, "a\nbc"},
      {"", true, "a\nbc"},
  };
  for (const Case& c : cases) {
    ScreenOutcome o = RunPump(wire, c.format, c.follow, false);
    EXPECT_EQ(o.code, 0) << c.format;
    EXPECT_EQ(o.out, c.want) << c.format << " " << c.follow;
    EXPECT_EQ(o.err, "");
  }
}

TEST(ScreenPump, OneShotJsonPrintsOneObjectWithTheRowsAndTheirNewline) {
  const std::string wire = ScreenFrames({{"session.screen", ScreenChunkJSON("a\nb")}, {"session.screen", ScreenChunkJSON("c")}});
  ScreenOutcome o = RunPump(wire, "text", false, true);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, R"({"cols":80,"rows":24,"cursor_x":1,"cursor_y":2,"alt":false,"offset":7,"format":"text","payload":")" +
                       base::base64::Encode("a\nb\n") + "\"}\n");
  ScreenOutcome ansi = RunPump(wire, "ansi", true, true);
  EXPECT_EQ(ansi.out.find("\f"), std::string::npos);
  EXPECT_NE(ansi.out.find(base::base64::Encode("c") + "\"}\n"), std::string::npos) << ansi.out;
}

TEST(ScreenPump, RefusalsAndEmptyChunks) {
  struct Case {
    std::string wire;
    int code;
    std::string out;
    std::string err_part;
  } cases[] = {
      {ScreenFrames({{"session.screen", R"({"error":"unknown verb \"session.screen\""})"}}), 1, "",
       "predates session.screen; use `sessions read`/`attach` (text) until it is updated"},
      {ScreenFrames({{"session.screen", R"({"error":"holder too old for session.screen","end":true})"}}), 1, "",
       "the session's holder predates session.screen; restart the session (or re-establish its holder)"},
      {ScreenFrames({{"other", R"({"ok":false,"error":"nope\u001b[2J"})"}}), 1, "", "nope?[2J"},
      {ScreenFrames({{"session.screen", R"({"cursor_x":0,"cursor_y":0,"offset":0,"end":true})"}}), 0, "", ""},
      {ScreenFrames({{"session.screen", ScreenChunkJSON("x")}}), 0, "x", ""},  // the stream's end
      {ScreenFrames({{"session.screen", ScreenChunkJSON("x")}}).substr(0, 9), 1, "", ": "},
  };
  for (const Case& c : cases) {
    ScreenOutcome o = RunPump(c.wire, "ansi", false, false);
    EXPECT_EQ(o.code, c.code) << c.err_part;
    EXPECT_EQ(o.out, c.out);
    if (c.err_part.empty()) {
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_NE(o.err.find(c.err_part), std::string::npos) << o.err;
    }
  }
}

TEST(ScreenPump, AFailedReadAfterAStopIsQuiet) {
  base::StringReader in(ScreenFrames({{"session.screen", ScreenChunkJSON("x")}}).substr(0, 9));
  base::StringWriter out, err;
  EXPECT_EQ(PumpScreen(in, {.out = &out, .diag = &err, .format = "text", .follow = true,
                            .stopped = [] { return true; }}),
            0);
  EXPECT_EQ(err.data(), "");
}

}  // namespace
}  // namespace sessions_screen_test
}  // namespace vantel::verbs::sessions_io
