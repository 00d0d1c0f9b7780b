/*
 * Feeds hand-built transcript lines to a Model and checks what comes out: turns and tool rows, the
 * line offset, the states of sent prompts, and the view's texts and keys. The record builders each
 * return one newline-terminated JSON line, and Shape flattens the folded turns into a string, so a
 * table case is frames in and text out. The tests after the table drive one model through a
 * sequence, where an expectation can depend on the calls before it.
 */
#include "cli/app/harness_acp/harness_acp_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::app::harness_acp {
namespace harness_acp_model_test {
namespace {

base::Time At(const char* text) { return *base::ParseRFC3339(text); }

// The prompt is pasted into the JSON unescaped, so a raw string holding \n gives a JSON escape
// that decodes to a line break. With turn 0 the model numbers the turn itself, counting on from
// its last numbered one.
std::string Start(const std::string& msg, int turn, const std::string& prompt = "hi") {
  return R"({"at":"2025-01-01T10:00:00Z","kind":"turn-start","message":")" + msg + R"(","turn":)" +
         std::to_string(turn) + R"(,"prompt":")" + prompt + "\"}\n";
}
std::string End(const std::string& msg, int turn, const std::string& state = "done") {
  return R"({"at":"2025-01-01T10:00:09Z","kind":"turn-end","message":")" + msg + R"(","turn":)" +
         std::to_string(turn) + R"(,"state":")" + state + R"(","reason":"why"})" + "\n";
}
// The body sits two levels deep: the record's update member holds a notification with an update
// member of its own. An empty stamp can be passed to get a record without a time.
std::string Upd(const std::string& body, const char* at = "2025-01-01T10:00:01Z") {
  return std::string(R"({"at":")") + at + R"(","kind":"update","update":{"update":)" + body + "}}\n";
}
std::string Chunk(const std::string& text) {
  return Upd(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")" + text + "\"}}");
}
// The extra text goes in right after the title, so it must begin with a comma:
// ,"status":"completed" adds a member to the update object.
std::string Call(const std::string& id, const std::string& extra = "") {
  return Upd(R"({"sessionUpdate":"tool_call","toolCallId":")" + id + R"(","title":"T )" + id + "\"" + extra + "}");
}

// A summary of the fold: per turn "n msg who|prompt [ended] entries", an
// entry "t:<text>" or "tool:<id>:<command>:<output>:<exit>".
std::string Shape(const Model& m) {
  std::string out;
  for (const Turn& t : m.turns) {
    // An empty msg and who still leave their separators, so an ended placeholder prints as "0  |
    // ended;".
    out += std::to_string(t.n) + " " + t.msg + " " + t.who + "|" + t.prompt + (t.ended ? " ended" : "");
    for (const Entry& e : t.entries) {
      if (e.tool) {
        // A missing exit shows as -, which keeps it apart from exit code 0. The :end mark appears
        // only when the finish time is set, so a completed update with an empty stamp leaves it
        // out.
        out += " tool:" + e.tool->id + ":" + e.tool->command + ":" + e.tool->output + ":" +
               (e.tool->exit ? std::to_string(*e.tool->exit) : "-") + (e.tool->end.IsZero() ? "" : ":end");
      } else {
        out += " t:" + e.text;
      }
    }
    out += ";";
  }
  return out;
}

TEST(ACPModel, Fold) {
  const std::string gap = std::string(acp_transcript::kTranscriptGapPrefix) + " 3 lines\n";
  const struct {
    const char* name;
    // The split case cuts one record at byte 20 and swaps the newline that ends its second part
    // for CR CR LF. Only then is the line whole, so two frames give an offset of 1.
    std::vector<std::string> frames;
    std::string want;
    int64_t offset;
  } cases[] = {
      {"text before a turn lands in a placeholder", {Chunk("a"), Chunk("b")}, "0  | ended t:ab;", 2},
      {"numbering on from the last numbered turn", {Start("m1", 1), Start("m2", 2), Start("m3", 0)},
       "1 m1 you|hi;2 m2 you|hi;3 m3 you|hi;", 3},
      {"after placeholders a turn is 1", {Chunk("x"), Start("m1", 0)}, "0  | ended t:x;1 m1 you|hi;", 2},
      {"turn-end renumbers and ends its turn", {Start("m1", 0), Start("m2", 0), End("m1", 5)},
       "5 m1 you|hi ended;2 m2 you|hi;", 3},
      {"turn-end of no known message ends the last turn", {Start("m1", 1), End("zz", 0)}, "1 m1 you|hi ended;", 2},
      {"turn-end with no turns ends a placeholder", {End("", 0)}, "0  | ended;", 1},
      {"a tool call between chunks splits the text",
       {Start("m1", 1), Chunk("a"), Call("t1"), Chunk("b")}, "1 m1 you|hi t:a tool:t1:::- t:b;", 4},
      {"command words, output and exit",
       {Start("m1", 1), Call("t1", R"(,"rawInput":{"cmd":["make","test"]})"),
        Upd(R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"completed","rawOutput":{"stdout":"ok","exitCode":2}})")},
       "1 m1 you|hi tool:t1:make test:ok:2:end;", 3},
      {"a bare string output has no exit; unknown update ids drop",
       {Start("m1", 1), Call("t1", R"(,"status":"completed","rawOutput":"done")"),
        Upd(R"({"sessionUpdate":"tool_call_update","toolCallId":"nope","status":"failed"})")},
       "1 m1 you|hi tool:t1::done:-:end;", 3},
      {"a second tool_call of an id adds a row; the first no longer changes",
       {Start("m1", 1), Call("t1"), Call("t1"),
        Upd(R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","rawInput":{"command":"ls"}})")},
       "1 m1 you|hi tool:t1:::- tool:t1:ls::-;", 4},
      {"a record split over two frames applies once, CR CR LF trimmed",
       {Start("m1", 1).substr(0, 20), Start("m1", 1).substr(20, Start("m1", 1).size() - 21) + "\r\r\n"},
       "1 m1 you|hi;", 1},
      {"gap, empty, undecodable and unknown lines count but do nothing",
       {gap, "\n", "{not json\n", R"({"kind":"restored","replayed":4})" "\n", R"({"kind":"plan"})" "\n"}, "", 5},
      {"a message from another endpoint names it and its class",
       {Start("m9", 1, R"(vantel message m9 from s:0123456789abcdef (agent, x)\n\n\nbody)")},
       "1 m9 01234567 (agent)|body;", 1},
      {"a human on a device is you",
       {Start("m9", 1, R"(vantel message m9 from d:laptop (human, x)\nbody)")}, "1 m9 you|body;", 1},
      {"any other prompt is shown whole", {Start("m9", 1, R"(vantel mess\nbody)")}, "1 m9 you|vantel mess\nbody;", 1},
      {"an update with a member of the wrong type drops whole",
       {Start("m1", 1),
        R"({"kind":"update","turn":"x","update":{"update":{"sessionUpdate":"agent_message_chunk","content":{"text":"a"}}}})"
        "\n",
        Chunk("b")},
       "1 m1 you|hi t:b;", 3},
      {"an update member that is no notification: the record still counts, the update does nothing",
       {R"({"kind":"turn-start","message":"m1","turn":1,"prompt":"hi","update":"x"})" "\n",
        R"({"kind":"update","update":[1]})" "\n", Upd(R"({"sessionUpdate":"agent_message_chunk","content":7})"),
        Chunk("a")},
       "1 m1 you|hi t:a;", 4},
      {"each line has its own time: after a stamped one, an empty stamp is no time",
       {Start("m1", 1), Call("t1"), Upd(R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"completed"})", "")},
       "1 m1 you|hi tool:t1:::-;", 3},
  };
  for (const auto& c : cases) {
    Model m("x");
    // Frames go in one by one, since bytes without a newline must wait in the model until a later
    // frame completes the line.
    for (const std::string& f : c.frames) m.Feed(f);
    EXPECT_EQ(Shape(m), c.want) << c.name;
    EXPECT_EQ(m.offset, c.offset) << c.name;
  }
}

TEST(ACPModel, ReplayTakesTheLineNumberAndClearsReconnecting) {
  Model m("x");
  m.Feed("partial");
  m.reconnecting = true;
  m.Replay(std::string("\0\0\0\0\0\0\0\x07", 8) + Start("m1", 1));
  EXPECT_EQ(m.offset, 8);
  EXPECT_FALSE(m.reconnecting);
  EXPECT_EQ(m.pending, "");
  ASSERT_EQ(m.turns.size(), 1u);
  m.Replay("abc");  // shorter than 8 bytes: fed whole, offset kept
  EXPECT_EQ(m.offset, 8);
  EXPECT_EQ(m.pending, "abc");
}

TEST(ACPModel, SentPromptStates) {
  Model m("x");
  m.AddSent("m1", "go", "delivered", At("2025-01-01T09:59:00Z"));  // no open turn: queued
  m.AddSent("m2", "two", "", At("2025-01-01T09:59:00Z"));
  EXPECT_EQ(m.sent[0].state, "queued");
  EXPECT_EQ(m.sent[1].state, "queued");
  EXPECT_EQ(m.Chips(At("2025-01-01T10:00:00Z")), "idle · queued 2 · wakeable");
  m.Feed(Start("m1", 1));
  EXPECT_EQ(m.sent[0].state, "delivered");
  // The turn started at 10:00:00, so 10:01:05 is 65 seconds in, shown as 01:05. Only m2 still
  // counts as queued, as m1's own turn has begun.
  EXPECT_EQ(m.Chips(At("2025-01-01T10:01:05Z")), "running 01:05 · queued 1 · wakeable");
  m.Feed(End("m1", 1, "failed"));
  EXPECT_EQ(m.sent[0].state, "refused");
  EXPECT_EQ(m.sent[0].reason, "why");
  m.Feed(End("m1", 1, "done"));  // refused is final
  EXPECT_EQ(m.sent[0].state, "refused");

  protocol::Notice n;
  n.topic = "harness.turn";
  n.at = "2025-01-01T10:05:00Z";
  // m2 has no turn in the transcript, so the notice alone must move its prompt from queued to
  // acked.
  n.fields["state"] = base::json::Value("done");
  n.fields["message"] = base::json::Value("m2");
  m.Notice(n);
  EXPECT_EQ(m.sent[1].state, "acked");
  EXPECT_EQ(m.notice_state, "done");
  n.fields["state"] = base::json::Value("paused");  // outside the four: only the notice state
  n.fields["message"] = base::json::Value("m2");
  m.Notice(n);
  EXPECT_EQ(m.notice_state, "paused");
  EXPECT_EQ(m.sent[1].state, "acked");
}

TEST(ACPModel, FocusText) {
  Model m("x");
  const base::Time now = At("2025-01-01T10:00:00Z");
  EXPECT_EQ(m.FocusText("agent", now, false), "enter sends a message to agent · ctrl+] → harness");
  EXPECT_EQ(m.FocusText("agent", now, true), "enter sends a message to agent");
  m.Feed(Start("m1", 1));
  EXPECT_EQ(m.FocusText("agent", now, true), "enter queues a message to agent");
}

TEST(ACPModel, ToolRowSelection) {
  Model m("x");
  EXPECT_FALSE(m.ToggleSelected());
  EXPECT_FALSE(m.NavKey("\x1b[A"));
  m.Feed(Start("m1", 1) + Call("a") + Call("b") + Call("c"));
  EXPECT_TRUE(m.ToggleSelected());  // no selection: the last row
  // Rows are numbered from 0, so the last of three is 2, while the expanded map is keyed by tool
  // id.
  EXPECT_EQ(m.sel, 2);
  EXPECT_TRUE(m.expanded["c"]);
  // The steps share one model, each starting from the row the last one left: up from 2 goes to 1,
  // then 0, and stays there; down stops at 2. A key that is not taken must leave the selection
  // alone.
  const struct {
    const char* key;
    bool taken;
    int64_t sel;
  } keys[] = {{"\x1b[A", true, 1}, {"\x1b[A", true, 0}, {"\x1b[A", true, 0}, {"\x1b[B", true, 1},
              {"\x1b[B", true, 2}, {"\x1b[B", true, 2},
              // In application cursor mode the terminal sends them as SS3.
              {"\x1bOA", true, 1}, {"\x1bOB", true, 2}, {"\x1bOC", false, 2}, {"x", false, 2}};
  for (const auto& k : keys) {
    EXPECT_EQ(m.NavKey(k.key), k.taken) << k.key;
    EXPECT_EQ(m.sel, k.sel) << k.key;
  }
  // Ctrl+O arrives as the byte 0x0f. Row 2 is selected again by now, so this second flip closes c.
  EXPECT_TRUE(m.NavKey("\x0f"));
  EXPECT_FALSE(m.expanded["c"]);
}

}  // namespace
}  // namespace harness_acp_model_test
}  // namespace vantel::app::harness_acp
