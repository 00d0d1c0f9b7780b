/*
 * Drives the editor with bytes typed through a pipe and checks the text, caret, step and echo that
 * result. The pipe is closed after its bytes, and TypeInto reports that end as kPromptCancel, so
 * many cases expect a cancel although their keys only edit. Most editors here get a null output;
 * the echo is checked byte for byte in one test and replayed on an emulated terminal in the random
 * one. The last two tests run the whole inline prompt.
 */
#include "cli/internal/screen_text/box_prompter/prompt_editor.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "cli/internal/screen_text/box_prompter/prompt_testutil.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/screen_text/view_style/view_style.h"
#include "headless-term/terminal.h"

namespace vantel::box_prompter {
namespace prompt_editor_test {
namespace {

using prompt_testutil::Typed;

// Feeds every typed byte to the editor until a key ends the prompt or the
// input ends (which cancels); the last step.
int TypeInto(PromptEditor& ed, const std::string& bytes) {
  Typed t(bytes);
  for (;;) {
    const std::optional<unsigned char> b = t.keys().next();
    if (!b) return kPromptCancel;
    // The editor gets the key source as well, because an ESC makes it read further bytes itself;
    // the next loop pass starts after the whole sequence.
    const int step = ed.key(t.keys(), *b);
    if (step != kPromptKeep) return step;
  }
}

TEST(PromptEditor, InitialTextKeepsPrintableBytesWithTheCaretAfterThem) {
  PromptEditor ed(nullptr, "", "a\tb", 20);
  EXPECT_EQ(ed.text(), "ab");
  EXPECT_EQ(ed.caret(), 2);
}

// The SGR codes take no cells: 20 - 6 - 1 = 13. Width 1 gives 0, which is raised to 1, and width 4
// gives 3, which is raised to the 8 bytes of the initial text.
TEST(PromptEditor, TheLimitCountsTheLabelsVisibleCells) {
  EXPECT_EQ(PromptEditor(nullptr, "\x1b[2mlabel:\x1b[0m", "", 20).limit(), 13);
  EXPECT_EQ(PromptEditor(nullptr, "", "", 1).limit(), 1);
  // An initial text longer than the width is never cut.
  EXPECT_EQ(PromptEditor(nullptr, "", "abcdefgh", 4).limit(), 8);
}

// The limit is 4 - 0 - 1 = 3, so "c" takes the last place and "d" is dropped. The paste then finds
// no room and leaves the caret alone.
TEST(PromptEditor, TheLimitDropsWhatDoesNotFit) {
  PromptEditor ed(nullptr, "", "ab", 4);
  ASSERT_EQ(ed.limit(), 3);
  TypeInto(ed, "cd");
  EXPECT_EQ(ed.text(), "abc");
  ed.paste("xyz");
  EXPECT_EQ(ed.text(), "abc");
  EXPECT_EQ(ed.caret(), 3);
}

TEST(PromptEditor, EditsEchoRelativeMoves) {
  std::string echo;
  PromptEditor ed([&](std::string_view s) { echo += s; }, "", "abcd", 40);
  TypeInto(ed, "\x1b[D\x1b[D");
  ASSERT_EQ(ed.caret(), 2);
  echo.clear();
  ed.backspace();
  EXPECT_EQ(ed.text(), "acd");
  EXPECT_EQ(ed.caret(), 1);
  // One step back, the tail "cd", a space over the old last cell, then 3 back to stand at caret 1.
  EXPECT_EQ(echo, "\bcd \x1b[3D");
  echo.clear();
  ed.insertText("XY");
  EXPECT_EQ(ed.text(), "aXYcd");
  EXPECT_EQ(echo, "XYcd\x1b[2D");
  echo.clear();
  // The caret is at 3 of 5 here, so the echo is 3 back, 5 forward, 5 back and an erase to the end
  // of the line.
  ed.home();
  ed.end();
  ed.clear();
  EXPECT_EQ(echo, "\x1b[3D\x1b[5C\x1b[5D\x1b[K");
  EXPECT_EQ(ed.text(), "");
}

TEST(PromptEditor, CtrlHFollowsTheTerminalsEraseKey) {
  PromptEditor del(nullptr, "", "abc", 20);
  // Set after construction, since the constructor fills it from the terminal probe and the result
  // would otherwise depend on where the test runs.
  del.erase_is_ctrl_h = false;
  TypeInto(del, "\x08");
  EXPECT_EQ(del.text(), "");
  PromptEditor ctrl_h(nullptr, "", "abc", 20);
  ctrl_h.erase_is_ctrl_h = true;
  TypeInto(ctrl_h, "\x08");
  EXPECT_EQ(ctrl_h.text(), "ab");
}

// Each row starts from "abc" with the caret at 3. In "\x1b[DX" the left arrow moves to 2 and X
// goes in there, giving "abXc" and caret 3. In "\x1b[97;2u" code 97 is "a" and modifier 2 is
// Shift, so "A" is appended.
TEST(PromptEditor, KeysAndReports) {
  struct Case {
    std::string name;
    std::string typed;
    int step;
    std::string text;
    int caret;
  } cases[] = {
      {"enter", "\r", kPromptAccept, "abc", 3},
      {"line feed", "\n", kPromptAccept, "abc", 3},
      {"kitty enter", "\x1b[13u", kPromptAccept, "abc", 3},
      {"kitty keypad enter", "\x1b[57414u", kPromptAccept, "abc", 3},
      {"kitty escape", "\x1b[27u", kPromptCancel, "abc", 3},
      {"kitty ctrl+u", "\x1b[117;5u", kPromptCancel, "", 0},  // cleared, then the input ends
      {"kitty shift+a", "\x1b[97;2u", kPromptCancel, "abcA", 4},
      {"kitty backspace", "\x1b[127u", kPromptCancel, "ab", 2},
      {"kitty alt+a", "\x1b[97;3u", kPromptCancel, "abc", 3},
      {"xterm ctrl+a", "\x1b[27;5;97~", kPromptCancel, "abc", 3},
      {"xterm shift+b", "\x1b[27;2;98~", kPromptCancel, "abcB", 4},
      {"ctrl+u", "\x15", kPromptCancel, "", 0},
      {"ctrl+a then type", "\x01z", kPromptCancel, "zabc", 1},
      {"ctrl+e", "\x01\x05", kPromptCancel, "abc", 3},
      {"delete", "\x7f", kPromptCancel, "ab", 2},
      {"a bare escape", "\x1b", kPromptCancel, "abc", 3},
      {"left in one chunk", "\x1b[DX", kPromptCancel, "abXc", 3},
      {"ss3 left", "\x1bODX", kPromptCancel, "abXc", 3},
      {"right at the end", "\x1b[C", kPromptCancel, "abc", 3},
      {"up and home do nothing", "\x1b[A\x1b[H\x1b[1~", kPromptCancel, "abc", 3},
      {"other controls", "\x02\x7\x1f", kPromptCancel, "abc", 3},
  };
  for (const Case& c : cases) {
    PromptEditor ed(nullptr, "", "abc", 40);
    EXPECT_EQ(TypeInto(ed, c.typed), c.step) << c.name;
    EXPECT_EQ(ed.text(), c.text) << c.name;
    EXPECT_EQ(ed.caret(), c.caret) << c.name;
  }
}

TEST(PromptEditor, ABracketedPasteIsCappedAndItsTailIsNeverTakenAsKeys) {
  std::string body;
  // Digits in a repeating pattern let the comparison notice a lost or shifted byte, not just a
  // wrong length.
  for (int i = 0; i < 5000; ++i) body.push_back(static_cast<char>('0' + i % 10));
  // Past the kept bytes: keys that would show if the tail were typed.
  body.replace(4500, 6, "\x15tail\r");
  const std::string paste = "\x1b[200~" + body + "\x1b[201~";
  {
    // The width allows 9999 bytes, so the paste cap is what cuts: 4096 kept bytes and the typed Z
    // make 4097. Had the tail been taken as keys, its Ctrl+U would have cleared the text and its
    // carriage return accepted it.
    PromptEditor ed(nullptr, "", "", 10000);
    EXPECT_EQ(TypeInto(ed, paste + "Z"), kPromptCancel);
    ASSERT_EQ(ed.text().size(), 4097u);
    EXPECT_EQ(ed.text().substr(0, 4096), body.substr(0, 4096));
    EXPECT_EQ(ed.text().back(), 'Z');
  }
  {
    // Here the line limit cuts instead: 25 - 0 - 1 = 24 bytes.
    PromptEditor ed(nullptr, "", "", 25);
    EXPECT_EQ(TypeInto(ed, paste + "\r"), kPromptAccept);
    EXPECT_EQ(ed.text(), body.substr(0, 24));
  }
}

TEST(PromptEditor, APasteKeepsOnlyPrintableBytesThroughTheFilter) {
  PromptEditor ed(nullptr, "", "", 40);
  ed.allow = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
  // The paste loses its tab to the printable check and its 1 to the filter. The typed "e9" passes
  // the same filter, which drops the 9.
  TypeInto(ed, "\x1b[200~ab\tc1d\x1b[201~e9");
  EXPECT_EQ(ed.text(), "abcde");
}

TEST(PromptEditor, AnEmptyPasteInsertsNothing) {
  PromptEditor ed(nullptr, "", "x", 40);
  // The Enter after the paste must still be read as a key of its own.
  EXPECT_EQ(TypeInto(ed, "\x1b[200~\x1b[201~\r"), kPromptAccept);
  EXPECT_EQ(ed.text(), "x");
}

TEST(PromptEditor, TheInputEndingInsideASequenceCancels) {
  PromptEditor ed(nullptr, "", "x", 40);
  // The input stops after the semicolon, before any final byte.
  Typed t("\x1b[1;");
  const std::optional<unsigned char> b = t.keys().next();
  ASSERT_EQ(b, 0x1b);
  EXPECT_EQ(ed.key(t.keys(), *b), kPromptCancel);
}

TEST(PromptEditor, ALongSequenceIsConsumedToItsEnd) {
  // The sequence is 43 bytes long: ESC, [, 40 digits and u. Only 32 are kept, yet the next byte
  // read is q, so the rest was consumed.
  Typed t(std::string("\x1b[") + std::string(40, '1') + "uq");
  ASSERT_EQ(t.keys().next(), 0x1b);
  const PromptEscape e = promptEscape(t.keys(), 0x1b);
  EXPECT_FALSE(e.bare);
  EXPECT_EQ(e.seq.size(), kPromptSeqMax);
  EXPECT_EQ(t.keys().next(), 'q');
}

TEST(PromptEditor, Moves) {
  EXPECT_EQ(promptMove(-3), "\x1b[3D");
  EXPECT_EQ(promptMove(12), "\x1b[12C");
  EXPECT_EQ(promptMove(0), "");
}

// Random keys, sequences and pastes: the text stays printable, within the
// limit and the filter, and the echo keeps the terminal's cursor on the
// caret with the line showing the label and the text.
TEST(PromptEditor, RandomKeysKeepTheTextAndTheEchoInStep) {
  // The loose "[", ";" and "u" are ordinary text when typed alone, although the same bytes also
  // occur inside the sequences.
  static const char* const kPieces[] = {
      "a", "b", "Z", "9", " ", "~", "\x01", "\x05", "\x08", "\x15", "\x7f", "\x02", "\x1b[D", "\x1b[C",
      "\x1b[A", "\x1bOD", "\x1b[117;5u", "\x1b[97;2u", "\x1b[127u", "\x1b[27;2;98~", "\x1b[200~xy\tz\x1b[201~",
      "\x1b[1;5D", "\x1b[3~", "[", ";", "u"};
  // A fixed seed makes each run type the same keys; a failure prints the typed bytes.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string typed;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) typed += kPieces[rng() % std::size(kPieces)];
    auto screen = term::Terminal::New({term::WithSize(4, 80)});
    const std::string label = "\x1b[2mname \x1b[0m";
    (void)screen->Write(label);
    PromptEditor ed([&](std::string_view e) { (void)screen->Write(e); }, label, "", 20);
    ed.erase_is_ctrl_h = (round % 2) == 0;
    if (round % 3 == 0) ed.allow = [](unsigned char c) { return c != 'b'; };
    Typed t(typed);
    for (;;) {
      const std::optional<unsigned char> b = t.keys().next();
      if (!b || ed.key(t.keys(), *b) != kPromptKeep) break;
    }
    for (const char c : ed.text()) {
      ASSERT_TRUE(c >= 32 && c <= 126) << typed;
      if (round % 3 == 0) {
        ASSERT_NE(c, 'b') << typed;
      }
    }
    ASSERT_LE(static_cast<int>(ed.text().size()), ed.limit()) << typed;
    // 20 columns less the 5 cells of "name " less 1.
    ASSERT_EQ(ed.limit(), 14);
    ASSERT_GE(ed.caret(), 0);
    ASSERT_LE(ed.caret(), static_cast<int>(ed.text().size()));
    std::string row = screen->LineContent(0);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    // Trailing spaces are trimmed on both sides, since a typed space at the end of the row looks
    // the same as a blank cell.
    std::string want = "name " + ed.text();
    while (!want.empty() && want.back() == ' ') want.pop_back();
    ASSERT_EQ(row, want) << typed;
    // The text starts in column 5 after the label, counted from 0.
    ASSERT_EQ(screen->CursorPos(), (std::pair<int, int>{0, 5 + ed.caret()})) << typed;
  }
}

TEST(InlinePrompt, EditsInPlaceAndSettlesTheLine) {
  std::string out;
  int asked = 0;
  // Ctrl+U removes "was", "ok" is typed and refused at the first Enter, then "!" is added to the
  // kept text and the second Enter is approved. That makes two calls of accept.
  Typed t("\x15ok\r!\r");
  const InlineAnswer a = readInlinePromptAccepting(
      [&](std::string_view s) { out += s; }, t.keys(), "\r\n", "name: ",
      [&](std::string_view text) {
        ++asked;
        return text.ends_with("!");
      },
      "was", 40);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "ok!");
  EXPECT_EQ(asked, 2);
  const std::string band = view_style::InputBand();
  EXPECT_TRUE(out.starts_with("\r\n" + band + "\x1b[Kname: " + band + "was\x1b[?25h")) << out;
  EXPECT_TRUE(out.ends_with("\x1b[0m\x1b[1G\x1b[Kname: ok!\x1b[?25l")) << out;
}

TEST(InlinePrompt, TheEndOfInputCancelsAndStillSettles) {
  std::string out;
  Typed t("abc");
  const InlineAnswer a =
      readInlinePromptAccepting([&](std::string_view s) { out += s; }, t.keys(), "", "", nullptr, "", 40);
  EXPECT_FALSE(a.ok);
  // The typed "abc" is not returned, yet the settled line below still shows it.
  EXPECT_EQ(a.text, "");
  EXPECT_TRUE(out.ends_with("\x1b[0m\x1b[1G\x1b[Kabc\x1b[?25l")) << out;
}

}  // namespace
}  // namespace prompt_editor_test
}  // namespace vantel::box_prompter
