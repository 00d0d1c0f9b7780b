#include "cli/app/view_core/view_draft.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/view_mode/view_draft_attach.h"

namespace vantel::app::view_mode {
namespace view_draft_test {
namespace {

std::string Utf8(const std::u32string& line) {
  std::string out;
  for (char32_t r : line) base::utf8::AppendRune(out, r);
  return out;
}

std::u32string Runes(std::string_view s) {
  std::u32string out;
  base::utf8::ForEachRune(s, [&](char32_t r, std::size_t, std::size_t) { out.push_back(r); });
  return out;
}

TEST(ViewDraft, KeyEdits) {
  struct Case {
    std::string name;
    std::string line;
    std::size_t cur;
    std::string keys;
    std::string want_line;
    std::size_t want_cur;
    bool want_enter;
  };
  const Case cases[] = {
      {"typing", "", 0, "ls", "ls", 2, false},
      {"insert mid", "ac", 1, "b", "abc", 2, false},
      {"backspace at 0", "ab", 0, "\x7f", "ab", 0, false},
      {"backspace", "ab", 2, "\x08", "a", 1, false},
      {"left at 0", "ab", 0, "\x1b[D", "ab", 0, false},
      {"right at end", "ab", 2, "\x1b[C", "ab", 2, false},
      {"right ss3", "ab", 0, "\x1bOC", "ab", 1, false},
      {"delete at end", "ab", 2, "\x1b[3~", "ab", 2, false},
      {"delete under cursor", "abc", 1, "\x1b[3~", "ac", 1, false},
      {"ctrl u", "hello", 3, "\x15", "", 0, false},
      {"ctrl a then type", "bc", 2, "\x01" "a", "abc", 1, false},
      {"ctrl e", "abc", 0, "\x05", "abc", 3, false},
      {"home and end forms", "abc", 1, "\x1b[H\x1b[F\x1b[1~", "abc", 0, false},
      {"end tilde", "abc", 0, "\x1b[4~", "abc", 3, false},
      {"two-byte character", "", 0, "\xc3\xa9", "\xc3\xa9", 1, false},
      {"bad byte is one replacement", "", 0, "\xff", "\xef\xbf\xbd", 1, false},
      {"up arrow consumed whole", "ab", 1, "\x1b[A", "ab", 1, false},
      {"function key consumed whole", "ab", 1, "\x1b[15~x", "axb", 2, false},
      {"mouse report consumed whole", "", 0, "\x1b[<0;3;4M", "", 0, false},
      {"alt key skips two bytes", "", 0, "\x1bxy", "y", 1, false},
      {"lone esc", "ab", 2, "\x1b", "ab", 2, false},
      {"other control ignored", "ab", 2, "\x02\x07", "ab", 2, false},
      {"enter keeps line and later keys apply", "", 0, "ab\rcd", "abcd", 4, true},
      {"line feed is enter", "x", 1, "\n", "x", 1, true},
  };
  for (const Case& c : cases) {
    std::u32string line = Runes(c.line);
    std::size_t cur = c.cur;
    const bool enter = view_core::applyDraftKeys(line, cur, c.keys);
    EXPECT_EQ(Utf8(line), c.want_line) << c.name;
    EXPECT_EQ(cur, c.want_cur) << c.name;
    EXPECT_EQ(enter, c.want_enter) << c.name;
  }
}

TEST(ViewDraft, SequenceLengths) {
  struct Case {
    std::string keys;
    std::size_t want;
  };
  const Case cases[] = {
      {"\x1b", 1}, {"\x1bO", 2}, {"\x1bOPxyz", 3}, {"\x1bx", 2}, {"\x1b[", 2}, {"\x1b[12", 4}, {"\x1b[12;5Azz", 7},
  };
  for (const Case& c : cases) {
    std::u32string line;
    std::size_t cur = 0;
    EXPECT_EQ(view_core::applyDraftSeq(line, cur, c.keys), c.want) << c.keys.substr(1);
  }
}

TEST(ViewDraft, NeedsWriteNamesFirstWord) {
  EXPECT_EQ(view_core::draftNeedsWrite("/upload x"), "view mode: /upload needs write mode · ^] take");
  EXPECT_EQ(view_core::draftNeedsWrite("  /frob  a b"), "view mode: /frob needs write mode · ^] take");
}

TEST(ViewDraft, CommandsAViewerMayRun) {
  struct Case {
    std::string line;
    DraftAction want;
  };
  const Case cases[] = {
      {"/chat hi", {session::kActionChat, true}},
      {"/chat", {session::kActionChat, true}},
      {"/history", {session::kActionHistory, true}},
      {"/cmds", {session::kActionCommands, true}},
      {"/commands", {session::kActionCommands, true}},
      {"/version", {session::kActionVersion, true}},
      {"/inbox", {session::kActionInbox, true}},
      {"/message bob hi", {session::kActionMessage, true}},
      {"/back", {session::kActionBack, true}},
      {"/h x", {session::kActionHarness, true}},
      {"/harness", {session::kActionHarness, true}},
      {"/detach", {session::kActionDetach, true}},
      {"/q", {session::kActionQuit, true}},
      {"/quit", {session::kActionQuit, true}},
      // Whatever needs write, or is no command at all, is not run.
      {"/upload x", {session::kActionUpload, false}},
      {"/name n", {session::kActionRename, false}},
      {"/release", {session::kActionRelease, false}},
      {"/take", {session::kActionTake, false}},
      {"/frobnicate", {0, false}},
      {"ls", {0, false}},
      {"", {0, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(viewDraftAction(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace view_draft_test
}  // namespace vantel::app::view_mode
