#include "cli/internal/screen_text/box_prompter/box_prompter.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cli/internal/screen_text/box_prompter/prompt_testutil.h"
#include "cli/internal/screen_text/view_style/view_style.h"
#include "headless-term/terminal.h"

namespace vantel::box_prompter {
namespace box_prompter_test {
namespace {

using prompt_testutil::Typed;

// A prompter over typed keys that draws into an emulator.
struct PromptScreen {
  explicit PromptScreen(const std::string& typed, int width = 80, int min_height = 0)
      : typed(typed), term(term::Terminal::New({term::WithSize(24, width)})) {
    prompter.out = [this](std::string_view s) {
      drawn += s;
      (void)term->Write(s);
    };
    prompter.keys = &this->typed.keys();
    prompter.width = width;
    prompter.min_height = min_height;
  }
  std::string Row(int row1) const { return term->LineContent(row1 - 1); }
  std::pair<int, int> Cursor() const {
    auto [r, c] = term->CursorPos();
    return {r + 1, c + 1};
  }

  Typed typed;
  std::unique_ptr<term::Terminal> term;
  BoxPrompter prompter;
  std::string drawn;
};

list_frame::FrameBox PromptBox(std::vector<std::string> lines) {
  list_frame::FrameBox box;
  box.title_text = "rename";
  box.panel_lines = std::move(lines);
  return box;
}

TEST(BoxPrompter, ConfirmTakesOnlyYAndDropsTheKeysAfterIt) {
  struct Case {
    std::string typed;
    bool yes;
  } cases[] = {{"Yabc", true}, {"y", true}, {"n", false}, {"\r", false}, {"", false}};
  for (const Case& c : cases) {
    PromptScreen s(c.typed);
    EXPECT_EQ(s.prompter.promptConfirm(PromptBox({"stop it?"})), c.yes) << c.typed;
    EXPECT_EQ(s.typed.keys().next(), std::nullopt) << c.typed;
    EXPECT_NE(s.Row(3).find("rename"), std::string::npos);
  }
}

TEST(BoxPrompter, TheInputFieldFollowsTheWidth) {
  struct Case {
    int width;
    int field;
  } cases[] = {{30, 25}, {200, 40}, {5, 2}, {0, 40}};
  for (const Case& c : cases) {
    EXPECT_EQ(promptFieldWidth(c.width), c.field) << c.width;
    if (c.width < 6) continue;
    PromptScreen s(std::string(60, 'x') + "\r", c.width);
    const PromptText t = s.prompter.promptInput("", nullptr, PromptBox({}));
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.text, std::string(static_cast<std::size_t>(c.field - 1), 'x')) << c.width;
  }
}

TEST(BoxPrompter, TheInputFieldTakesTheFirstBodyLineAndKeepsItAsAHint) {
  PromptScreen s("ab", 80);
  const PromptText t = s.prompter.promptInput("", nullptr, PromptBox({"letters only", "second"}));
  EXPECT_FALSE(t.ok) << "the input ended";
  EXPECT_TRUE(s.Row(4).starts_with("│ ab" + std::string(38, ' ') + "   letters only")) << s.Row(4);
  EXPECT_NE(s.Row(5).find("second"), std::string::npos);
  EXPECT_NE(s.drawn.find(std::string(view_style::kDim) + "letters only"), std::string::npos);
  // The caret after the text, the cursor hidden on the way out.
  EXPECT_EQ(s.Cursor(), (std::pair<int, int>{4, 5}));
  EXPECT_FALSE(s.term->CursorVisible());
}

TEST(BoxPrompter, AnAcceptanceTestKeepsTheInputOpen) {
  PromptScreen s("a\rb\r");
  const PromptText t = s.prompter.promptInput("", [](std::string_view v) { return v.size() > 1; }, PromptBox({"x"}));
  EXPECT_TRUE(t.ok);
  EXPECT_EQ(t.text, "ab");
}

TEST(BoxPrompter, InputBelowFiltersAndValidatesEveryEdit) {
  const auto letters = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
  const auto not_empty = [](std::string_view v) { return !v.empty(); };
  {
    PromptScreen s("a1b\r");
    const PromptText t = s.prompter.promptInputBelow("label ", nullptr, {PromptBox({"hint"}), "", letters});
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.text, "ab");
  }
  {
    PromptScreen s("\x15\r");
    const PromptText t = s.prompter.promptInputBelow("label ", not_empty, {PromptBox({"hint"}), "dev", nullptr});
    EXPECT_TRUE(t.ok) << "Ctrl+U was refused, so Enter takes the text";
    EXPECT_EQ(t.text, "dev");
  }
  {
    PromptScreen s("\r\rz\r");
    const PromptText t = s.prompter.promptInputBelow("label ", not_empty, {PromptBox({"hint"}), "", nullptr});
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.text, "z");
  }
  {
    PromptScreen s("ab");
    (void)s.prompter.promptInputBelow("label ", nullptr, {PromptBox({"first", "hint"}), "", nullptr});
    EXPECT_NE(s.Row(5).find("label ab"), std::string::npos) << s.Row(5);
    EXPECT_NE(s.Row(5).find("   hint"), std::string::npos) << s.Row(5);
    EXPECT_EQ(s.Cursor(), (std::pair<int, int>{5, 3 + 6 + 2}));
  }
}

TEST(BoxPrompter, ChoiceKeysWrapBothWays) {
  const std::vector<std::string> three = {"viewer", "writer", "owner"};
  struct Case {
    std::string name;
    int index;
    std::string typed;
    PromptChoice want;
  } cases[] = {
      {"right from the last", 2, "\x1b[C\r", {0, true}},
      {"left from the first", 0, "\x1b[D\r", {2, true}},
      {"tab", 0, "\t\r", {1, true}},
      {"esc alone", 1, "\x1b", {0, false}},
      {"other keys", 1, "x\x1b[A\r", {1, true}},
      {"index clamped", 9, "\r", {2, true}},
      {"end of input", 1, "", {0, false}},
  };
  for (const Case& c : cases) {
    PromptScreen s(c.typed);
    const PromptChoice got = s.prompter.promptChoiceBelow("role  ", c.index, {PromptBox({"hint"}), three, 0});
    EXPECT_EQ(got.index, c.want.index) << c.name;
    EXPECT_EQ(got.ok, c.want.ok) << c.name;
  }
  PromptScreen none("\r");
  EXPECT_FALSE(none.prompter.promptChoiceBelow("role  ", 0, {PromptBox({"hint"}), {}, 0}).ok);
  EXPECT_EQ(none.drawn, "") << "no choices draw nothing";
}

TEST(BoxPrompter, ChipsMarkTheSelectedChoice) {
  EXPECT_EQ(choiceChips({"a", "b"}, 1), view_style::Tab("a", false) + " " + view_style::Tab("b", true));
  PromptScreen s("");
  (void)s.prompter.promptChoiceBelow("role  ", 1, {PromptBox({"hint"}), {"viewer", "writer"}, 0});
  EXPECT_NE(s.Row(4).find("role   viewer   writer    hint"), std::string::npos) << s.Row(4);
}

TEST(BoxPrompter, TheSheetKeepsTheCaretAtTheEndWhileArrowsChangeTheChip) {
  const std::vector<std::string> two = {"viewer", "writer"};
  struct Accepted {
    std::string keys;
    int start;  // the chip chosen at first
    std::string text;
    int index;
  } accepted[] = {
      {"ab\r", 5, "ab", 1},
      {"ab\x1b[D\x1b[127u\x1b[200~cd\x1b[201~\r", 0, "acd", 1},
  };
  for (const Accepted& c : accepted) {
    PromptScreen s(c.keys);
    const PromptSheet got = s.prompter.promptInputChoice("", nullptr, {PromptBox({"hint"}), two, c.start});
    EXPECT_TRUE(got.ok) << c.keys;
    EXPECT_EQ(got.text, c.text) << c.keys;
    EXPECT_EQ(got.index, c.index) << c.keys;
  }
  {
    PromptScreen s("ab\x1b[C\x01");
    const PromptSheet got = s.prompter.promptInputChoice("", nullptr, {PromptBox({"hint"}), two, 5});
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(s.Cursor(), (std::pair<int, int>{4, 9 + 2})) << "the caret stays after the text";
    EXPECT_NE(s.Row(4).find("label ab"), std::string::npos) << s.Row(4);
  }
  {
    PromptScreen s("\x1b[27u");
    EXPECT_FALSE(s.prompter.promptInputChoice("x", nullptr, {PromptBox({"hint"}), two, 0}).ok);
  }
}

}  // namespace
}  // namespace box_prompter_test
}  // namespace vantel::box_prompter
