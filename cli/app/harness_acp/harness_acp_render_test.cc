/*
 * Checks the drawing by feeding records to a Model and comparing the lines Render returns, escape
 * sequences included, with lines spelled out in full. The wrapping, cutting and clock helpers are
 * tested directly first; then come turns, receipts and tool rows, open and closed permission
 * cards, and finally limited drawings against the full one. Every call passes a fixed time, and
 * the fixture pins the time zone, so the expected clocks hold on any machine.
 */
#include "cli/app/harness_acp/harness_acp_render.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/internal/harnesses/harness_row/harness_row.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::app::harness_acp {
namespace harness_acp_render_test {
namespace {

// The result is dereferenced unchecked, so text must be a valid time; it is meant for literals
// only.
base::Time At(const char* text) { return *base::ParseRFC3339(text); }

// Short names for the escape sequences, so that an expected line shows where each colour starts
// and ends.
const std::string D(kDim), A(kAmber), G(kGreen), V(kViolet), B(kBold), R(kReset);

class ACPRender : public ::testing::Test {
 protected:
  // Clock prints local time; with UTC the expected clocks are the same as those in the records.
  void SetUp() override { setenv("TZ", "UTC", 1); }
  Glyphs emoji = EmojiStyle(glyph::For(glyph::ModeEmoji));
  Glyphs text = TextStyle();
};

// The wrap cases cover a break at a blank, hard cuts, a leading blank and characters of two cells.
// " abcdef" at 3 is cut hard, since breaking at its first byte would leave an empty piece.
TEST_F(ACPRender, WidthRules) {
  const struct {
    std::string in;
    int width;
    std::vector<std::string> want;
  } wraps[] = {
      {"abc def ghi", 7, {"abc", "def ghi"}},  // the last blank before the cut
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {" abcdef", 3, {" ab", "cde", "f"}},   // a blank at the start is no break
      {"界界", 1, {"界", "界"}},               // a wide character still advances
      {"a界", 2, {"a", "界"}},
      {"fits", 0, {"fits"}},
  };
  // The input and width are printed on failure, as all cases share this line.
  for (const auto& c : wraps) EXPECT_EQ(AcpWrap(c.in, c.width), c.want) << c.in << " " << c.width;
  // The running widths are 1, 2 and 4, so the first character past 3 starts at byte 2.
  EXPECT_EQ(CutAt("ab界c", 3), 2u);
  EXPECT_EQ(ClipCells("abcdef", 4), "abc…");
  // A width of 0 means no limit here, not an empty result.
  EXPECT_EQ(ClipCells("abcdef", 0), "abcdef");
  EXPECT_EQ(Clock({}), "--:--:--");
  EXPECT_EQ(Clock(At("2025-01-01T09:05:07.9Z")), "09:05:07");
  // 125 minutes stay minutes, as there is no hours field.
  EXPECT_EQ(ElapsedClock(std::chrono::seconds(125 * 60)), "125:00");
  EXPECT_EQ(ElapsedClock(std::chrono::seconds(-3)), "00:00");
  EXPECT_EQ(Seconds(std::chrono::milliseconds(12430)), "12.4s");
  EXPECT_EQ(Seconds({}), "0.0s");
  EXPECT_EQ(LeftText(std::chrono::seconds(59)), "59s");
  EXPECT_EQ(LeftText(std::chrono::seconds(61)), "1m 01s");
  EXPECT_EQ(LeftText(std::chrono::seconds(3725)), "62m 05s");
  // Less than a second is cut to zero, not rounded up.
  EXPECT_EQ(LeftText(std::chrono::milliseconds(900)), "0s");
}

TEST_F(ACPRender, EmptyAndReconnecting) {
  Model m("x");
  // Without turns, prompts or tools nothing is drawn, not even the key hint, although keys is on.
  EXPECT_TRUE(Render(m, 80, 10, true, At("2025-01-01T10:00:00Z"), emoji).empty());
  m.reconnecting = true;
  // Indent and text are coloured apart, so the line holds two dim spans, each with its own reset.
  EXPECT_EQ(Render(m, 80, 10, true, At("2025-01-01T10:00:00Z"), emoji),
            std::vector<std::string>{D + "          " + R + D + "-> reconnecting" + R});
}

TEST_F(ACPRender, Turns) {
  Model m("x");
  // Recorded as sent one second before the turn starts; the expected prompt line shows 09:59:59,
  // which proves the sending time wins over the turn's start.
  m.AddSent("m1", "go", "queued", At("2025-01-01T09:59:59Z"));
  // The agent text ends in two newlines, and no blank rows for them appear below. The tool call
  // has no end, so its row stays amber.
  m.Feed(R"({"at":"2025-01-01T10:00:00Z","kind":"turn-start","message":"m1","turn":3,"prompt":"go"})" "\n"
         R"({"at":"2025-01-01T10:00:01Z","kind":"update","update":{"update":{"sessionUpdate":"agent_message_chunk","content":{"text":"one\ntwo\n\n"}}}})" "\n"
         R"({"at":"2025-01-01T10:00:02Z","kind":"update","update":{"update":{"sessionUpdate":"tool_call","toolCallId":"t1","title":"Run tests","rawInput":{"command":"make"}}}})" "\n");
  // Sent while turn 3 is open, so it waits: one ahead of it, and delivery after turn 3.
  m.AddSent("m2", "next", "queued", At("2025-01-01T10:00:03Z"));
  // 67 seconds after the turn's start, hence "01:07" on the turn line.
  const base::Time now = At("2025-01-01T10:01:07Z");
  const std::string ind = D + "          " + R;
  // The queued prompt, the running line and the hint come after all turns, each with a blank line
  // before it.
  const std::vector<std::string> want = {
      D + "09:59:59 " + R + G + "you " + R + D + "› " + R + "go",
      ind + D + "receipt " + R + G + "delivered" + R + D + " 10:00:00" + R,
      "",
      D + "10:00:01 " + R + V + "agent " + R + D + "› " + R + "one",
      ind + "two",
      ind + A + "▸ Run tests · running" + R,
      D + "          turn 3 " + R + A + "running" + R + D + " · 01:07" + R,
      "",
      D + "10:00:03 " + R + G + "you " + R + D + "› " + R + "next",
      ind + D + "receipt " + R + A + "queued" + R + D + " · 1 ahead of it · delivered after turn 3 ends" + R,
      "",
      ind + D + "⠹ turn 3 running — new text queues, it never interrupts" + R,
      "",
      D + "tool rows: ctrl+o expand / collapse · ↑↓ select" + R,
  };
  EXPECT_EQ(Render(m, 80, 0, true, now, emoji), want);
  // The cut keeps the last rows; the selected row is reversed only with keys.
  m.sel = 0;
  // Of the 14 lines, the tail takes 7: the queued prompt, the running line and the hint with their
  // blanks. The two rows left hold the tool row and the turn line, so the tool row comes first.
  const std::vector<std::string> last = Render(m, 80, 9, true, now, emoji);
  ASSERT_EQ(last.size(), 9u);
  EXPECT_EQ(last[0], "\x1b[7m" + ind + A + "▸ Run tests · running" + R + R);
  // Without keys the hint and its blank are gone, so nine rows reach two lines further back, to
  // the agent's text.
  EXPECT_EQ(Render(m, 80, 9, false, now, emoji)[0], D + "10:00:01 " + R + V + "agent " + R + D + "› " + R + "one");
  // Expanded: the first word of the title in bold, then the command.
  m.expanded["t1"] = true;
  // Expanding replaces the row at index 5 and adds the command below it. The tool has no output,
  // so no output row follows.
  const std::vector<std::string> open = Render(m, 80, 0, false, now, emoji);
  EXPECT_EQ(open[5], ind + B + "▾ Run · running" + R);
  EXPECT_EQ(open[6], D + "          │ command: " + R + "make");
  // The text style: no escapes, no blank lines, no running line or hint.
  EXPECT_EQ(Render(m, 80, 0, true, now, text),
            (std::vector<std::string>{"09:59:59 you > go", "          receipt delivered 10:00:00",
                                      "10:00:01 agent > one", "          two", "\x1b[7m          v Run - running\x1b[0m",
                                      "          | command: make", "          turn 3 running - 01:07",
                                      "10:00:03 you > next", "          receipt queued"}));
}

TEST_F(ACPRender, EveryLineIsCutToTheWidth) {
  Model m("x");
  // The turn has neither prompt nor entries, only a number and a state, so its turn line is all
  // that is drawn. The long number and reason push it past 20 cells.
  m.Feed(R"({"at":"2025-01-01T10:00:00Z","kind":"turn-end","turn":12345678,"state":"failed","reason":"a very long reason that runs on"})" "\n");
  for (const std::string& l : Render(m, 20, 0, false, At("2025-01-01T10:00:00Z"), emoji)) {
    // Measured without the escape sequences, which take no cells.
    EXPECT_LE(text_width::String(harness_row::Plain(l)), 20) << l;
    // A cut must not lose the closing reset, or the colour would run on into the following rows.
    EXPECT_TRUE(l.ends_with(R)) << l;
  }
}

// Shared by the card tests: a running turn, a tool call and a request that points to it. The
// second option's name has four words, so it also exercises the shortening in the text style. The
// deadline lies 61 seconds after the request.
const char* kCard =
    R"({"at":"2025-01-01T10:00:00Z","kind":"turn-start","message":"m1","turn":1,"prompt":"go"})" "\n"
    R"({"at":"2025-01-01T10:00:01Z","kind":"update","update":{"update":{"sessionUpdate":"tool_call","toolCallId":"t1","title":"ls","rawInput":{"command":"ls"}}}})" "\n"
    R"({"at":"2025-01-01T10:00:01Z","kind":"permission-request","message":"m1","permission":"p1","tool":"Bash",)"
    R"("tool_call":"t1","title":"Allow?","options":[{"id":"o1","name":"Allow once"},{"id":"o2","name":"Always allow this tool"}],)"
    R"("deadline_at":"2025-01-01T10:01:02Z"})" "\n";

TEST_F(ACPRender, OpenLiveCard) {
  Model m("x");
  m.Feed(kCard);
  // Set by hand; it selects the numbered options, the answer keys in the foot and the note under
  // the box.
  m.cards.at("p1").live = true;
  const std::vector<std::string> lines = Render(m, 40, 0, false, At("2025-01-01T10:00:01Z"), emoji);
  // The card's 12 lines and the one before them, the turn line. Nothing follows the card, as keys
  // is off and an open card suppresses the running line.
  const std::vector<std::string> card(lines.end() - 13, lines.end());
  const std::string L = "  " + V + "│ " + R, Rt = V + " │" + R;
  // At width 40 the box has 32 inner cells. The heading is cut to 30, leaving a blank and one
  // dash. The deadline row is too long, so it is expected without its dim colour, being cut from
  // the plain text.
  const std::vector<std::string> want = {
      "",
      "  " + V + "╭─ permission request · x · 10:0… ─╮" + R,
      L + "Allow?                          " + Rt,
      L + D + "tool  " + R + B + "Bash" + R + "   ls                 " + Rt,
      L + "                                " + Rt,
      L + B + "[1] " + R + "Allow once                  " + Rt,
      L + B + "[2] " + R + "Always allow this tool      " + Rt,
      L + "                                " + Rt,
      L + "deadline 10:01:02 · 1m 01s left…" + Rt,
      "  " + V + "╰─ 1-2 answer · esc r refuse ──────╯" + R,
      "",
      D + "          " + R + D + "sent to you as a message · answering replies to it, threaded by request id" + R,
  };
  // The note is cut to the view's width like every line.
  std::vector<std::string> cut = want;
  cut.back() = harness_row::Clip(cut.back(), 40);
  EXPECT_EQ(std::vector<std::string>(card.begin() + 1, card.end()), cut);
  // Runs from the top border to the deadline row. Each must be 38 cells, 2 + 2 + 32 + 2, or the
  // right edge would not line up.
  for (size_t i = 2; i + 3 < card.size(); ++i) {
    EXPECT_EQ(text_width::String(harness_row::Plain(card[i])), 38) << card[i];
  }
  EXPECT_EQ(Render(m, 80, 0, false, At("2025-01-01T10:00:01Z"), text).back(),
            "          ! permission request - Bash ls - [1] Allow once [2] Always");
}

TEST_F(ACPRender, ClosedCards) {
  const base::Time now = At("2025-01-01T10:00:10Z");
  Model m("x");
  m.Feed(kCard);
  m.Feed(R"({"at":"2025-01-01T10:00:09Z","kind":"turn-end","message":"m1","state":"done"})" "\n");
  m.cards.at("p1").live = true;
  // The reply picks the second option before any answer is recorded, so the card already reads as
  // answered, at the time given here.
  m.ReplySent(Reply{"p1", {"permission_reply", "p1", "o2", false}}, now);
  std::vector<std::string> lines = Render(m, 80, 0, false, now, emoji);
  // The second line from the end is the last row inside the box; the bottom border follows it.
  EXPECT_EQ(lines[lines.size() - 2],
            "  " + G + "│ " + R + D + "you pressed " + R + B + "[2] " + R + G + "Always allow this tool" + R + D +
                " · 10:00:10 · reply sent (ref p1)" + R + " " + G + " │" + R);
  EXPECT_EQ(Render(m, 80, 0, false, now, text).back(), "          ok answered [2]");
  // The record says another option: the answer's form and author.
  m.Feed(R"({"at":"2025-01-01T10:00:11Z","kind":"permission-answer","permission":"p1","reason":"reply","option":"o1","by":"d:laptop"})" "\n");
  // The record names o1 while o2 was sent, so the "you pressed" form no longer applies and the
  // recorded author is shown.
  lines = Render(m, 80, 0, false, now, emoji);
  EXPECT_EQ(harness_row::Plain(lines[lines.size() - 2]),
            "  │ answered [1] Allow once by laptop · 10:00:11" + std::string(29, ' ') + "│");
  Model only("x");
  // An answer to a request the model never saw, which yields a card with nothing but that answer.
  only.Feed(R"({"at":"2025-01-01T10:00:11Z","kind":"permission-answer","permission":"p9","reason":"gone"})" "\n");
  lines = Render(only, 60, 0, false, now, emoji);
  // A blank line, the two borders and a single row; a tool row would make it five.
  ASSERT_EQ(lines.size(), 4u);
  // The border has the colour of the refused state.
  EXPECT_EQ(lines[1].substr(0, 2 + A.size()), "  " + A);
  EXPECT_EQ(harness_row::Plain(lines[2]), "  │ refused on arrival · gone" + std::string(28, ' ') + "│");
  EXPECT_EQ(Render(only, 60, 0, false, now, text).back(), "          !! refused");
}

// A long expanded output and a long agent text are built only as far as
// the view keeps them: every cut is the end of the whole drawing, whichever
// turn, output line or paragraph it starts in.
TEST_F(ACPRender, ACutOfALongExpandedOutputIsTheEndOfTheWholeDrawing) {
  Model m("x");
  std::string output;
  // The doubled backslash keeps the newline escaped within the JSON record. At width 30 the output
  // column is 30 - 21 = 9 cells, so every seventh line wraps into several rows.
  for (int i = 0; i < 40; ++i) output += "line " + std::to_string(i) + (i % 7 == 0 ? " wraps past the width here" : "") + "\\n";
  // Paragraphs that wrap, a CR before a line end, a tab and an empty one.
  std::string text;
  for (int i = 0; i < 30; ++i) {
    text += "paragraph " + std::to_string(i) + (i % 4 == 0 ? " runs on well past the thirty columns" : "") +
            (i % 5 == 0 ? "\\r\\n" : i % 6 == 0 ? "\\t\\n\\n" : "\\n");
  }
  // Adds the long text as one agent message at the given minute and second.
  const auto say = [&](const std::string& n, const std::string& at) {
    m.Apply(R"({"at":"2025-01-01T10:0)" + n + ":" + at + R"(Z","kind":"update","update":{"update":{"sessionUpdate":)"
            R"("agent_message_chunk","content":{"type":"text","text":")" + text + R"("}}}})");
  };
  // Each turn places its long part differently, so that a cut can start in agent text, in tool
  // output, or in output with text on either side of it.
  for (int t = 1; t <= 3; ++t) {
    const std::string n = std::to_string(t);
    m.Apply(R"({"at":"2025-01-01T10:0)" + n + R"(:00Z","kind":"turn-start","message":"m)" + n + R"(","turn":)" + n +
            R"(,"prompt":"vantel message m)" + n + R"( from d:laptop (human, 2025-01-01T10:00:00Z)\n\ngo"})");
    // The newest turn is its text alone; the one before has a text before its tool.
    if (t == 3) {
      say(n, "00.5");
      break;
    }
    if (t == 2) say(n, "00.5");
    m.Apply(R"({"at":"2025-01-01T10:0)" + n + R"(:01Z","kind":"update","update":{"update":{"sessionUpdate":"tool_call",)"
            R"("toolCallId":"t)" + n + R"(","title":"Run tests","status":"in_progress","rawInput":{"command":"make"}}}})");
    m.Apply(R"({"at":"2025-01-01T10:0)" + n + R"(:02Z","kind":"update","update":{"update":{"sessionUpdate":)"
            R"("tool_call_update","toolCallId":"t)" + n + R"(","status":"completed","rawOutput":{"output":")" + output +
            R"(","exit_code":0}}}})");
    // The second turn ends with its output, the first with a line after it.
    if (t == 1) {
      m.Apply(R"({"at":"2025-01-01T10:0)" + n + R"(:03Z","kind":"update","update":{"update":{"sessionUpdate":)"
              R"("agent_message_chunk","content":{"type":"text","text":"done"}}}})");
    }
    m.expanded["t" + n] = true;
  }
  const base::Time now = At("2025-01-01T10:05:00Z");
  // With rows at 0 no limit is set and everything is built; this is the reference for all the
  // cuts.
  const std::vector<std::string> all = Render(m, 30, 0, true, now, emoji);
  // Guards the test itself: with a short drawing the larger row counts would cut nothing.
  ASSERT_GT(all.size(), 250u);
  for (int rows : {1, 2, 5, 20, 45, 50, 60, 80, 120, 150, 200, 400}) {
    const std::vector<std::string> cut = Render(m, 30, rows, true, now, emoji);
    // When more rows are asked for than exist, the whole drawing is expected, without padding.
    const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(rows), all.size());
    // Fails if stopping early drops a row that should be kept, puts a prefix on the wrong row or
    // numbers the tool rows differently from the full drawing.
    EXPECT_EQ(cut, std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(keep), all.end())) << rows;
  }
}

}  // namespace
}  // namespace harness_acp_render_test
}  // namespace vantel::app::harness_acp
