// The plain-text form of ACP transcripts, line by line.
#include "cli/internal/harnesses/acp_transcript/acp_transcript_text.h"

#include <gtest/gtest.h>

namespace vantel::acp_transcript {
namespace acp_transcript_text_test {
namespace {

std::string Chunk(const std::string& text) {
  return R"({"kind":"update","update":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":)" +
         text + "}}}}";
}
std::string Tool(const std::string& members) {
  return R"({"kind":"update","update":{"update":{)" + members + "}}";
}
std::string Gap(const std::string& rest) { return std::string(kTranscriptGapPrefix) + rest; }

TEST(ACPTranscript, Cases) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string want;
  };
  const Case cases[] = {
      {"chunks run on as one sentence, the tool starts a line",
       {Chunk(R"("Let me ")"), Chunk(R"("look ")"), Chunk(R"("now.")"),
        Tool(R"("sessionUpdate":"tool_call","toolCallId":"c1","title":"ls"})")},
       "Let me look now.\ntool ls (pending)\n"},
      {"a chunk ending its line leaves none open",
       {Chunk(R"("done\n")"), R"({"kind":"turn-end","state":"done"})"},
       "done\n-- turn done\n"},
      {"an open message at the end gets one line feed", {Chunk(R"("half")")}, "half\n"},
      {"updates other than completed or failed say nothing; a failed one takes the remembered title",
       {Tool(R"("sessionUpdate":"tool_call","toolCallId":"c2","status":"in_progress"})"),
        Tool(R"("sessionUpdate":"tool_call_update","toolCallId":"c2","title":"rm b"})"),
        Tool(R"("sessionUpdate":"tool_call_update","toolCallId":"c2","status":"in_progress","title":"x"})"),
        Tool(R"("sessionUpdate":"tool_call_update","toolCallId":"c2","status":"failed"})"),
        Tool(R"("sessionUpdate":"tool_call_update","toolCallId":"c9","status":"completed"})")},
       "tool c2 (in_progress)\ntool c2 failed\ntool c9 completed\n"},
      {"a permission request lists its members by name, values compact",
       {R"({"at":"t","kind":"permission-request","message":"m1","title":"Run?","tool_call":"c1","tool":"shell",)"
        R"("permission":"p1","options":[ {"id": "a", "name":"Allow"} ],"deadline_at":"2025-01-01T10:05:03Z","n":1.50})"},
       "permission request: m1 deadline_at=2025-01-01T10:05:03Z n=1.50 options=[{\"id\":\"a\",\"name\":\"Allow\"}] "
       "permission=p1 title=Run? tool=shell tool_call=c1\n"},
      {"a record of another kind is its label and members", {R"({"kind":"mode","mode":"plan\u0007"})"},
       "mode: mode=plan?\n"},
      {"turns", {R"({"kind":"turn-start","turn":2,"prompt":"a\r\nb\tc\n\n"})", R"({"kind":"turn-start","message":"m7"})",
                 R"({"kind":"turn-end","turn":2,"state":"done","stop_reason":"end_turn","reason":"ok"})",
                 R"({"kind":"restored","replayed":12})"},
       "> a\n  b    c\n> (message m7)\n-- turn 2 done end_turn ok\n-- restored, 12 replayed\n"},
      {"a line that is no record is shown whole, cleaned",
       {std::string("not json \0 here", 15), R"({"kind":""})", R"({"kind":1})"},
       "not json ? here\n{\"kind\":\"\"}\n{\"kind\":1}\n"},
      {"a gap line, its trailing carriage return dropped, closes an open message",
       {Chunk(R"("mid")"), Gap("3 records lost\r"), ""}, "mid\n-- transcript gap: 3 records lost\n"},
      {"updates of no text and of unknown kinds",
       {Tool(R"("sessionUpdate":"plan"})"), Tool(R"("sessionUpdate":"agent_thought_chunk"})"),
        Tool(R"("sessionUpdate":"user_message_chunk"})"), Tool(R"("sessionUpdate":"current_mode_update"})"),
        Tool(R"("sessionUpdate":"available_commands_update"})"), Tool(R"("sessionUpdate":"weird\u001b"})"),
        Tool(R"("toolCallId":"x"})"), R"({"kind":"update","update":"flat"})",
        R"({"kind":"update","update":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"image"}}}})",
        Chunk(R"("")")},
       "[weird?]\n[]\n\"flat\"\n[image]\n"},
  };
  for (const Case& k : cases) EXPECT_EQ(RenderACPTranscript(k.lines), k.want) << k.what;
}

TEST(ACPTranscript, Pieces) {
  EXPECT_EQ(CleanMultiline("a\r\nb\tc\x01\rd"), "a\nb    c??d");
  EXPECT_EQ(FieldText(R"("x\ty")"), "x?y");
  EXPECT_EQ(FieldText("{ \"a\" : [ 1, 2 ] }"), R"({"a":[1,2]})");
  EXPECT_EQ(FieldText("1e3"), "1e3");
  EXPECT_EQ(ToolTitle("", "c\x01"), "c?");
  ACPRecord end;
  end.state = "done";
  EXPECT_EQ(TurnEndText(end), "-- turn done");
}

}  // namespace
}  // namespace acp_transcript_text_test
}  // namespace vantel::acp_transcript
