#include "cli/internal/lock/lock_input/lock_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::lock_input {
namespace lock_input_test {
namespace {

using A = Action;

TEST(LockInput, StepTable) {
  struct Case {
    std::string in;
    StepResult want;
  } cases[] = {
      {"abc", {1, A::kType, 'a'}},
      {" ", {1, A::kType, ' '}},
      {"\xC3\xA4", {1, A::kType, 0xC3}},  // a character of two bytes, one at a time
      {"\xFF", {1, A::kType, 0xFF}},
      {"\x7F", {1, A::kBackspace}},
      {"\x08", {1, A::kClear}},
      {"\x15", {1, A::kReveal}},
      {"\r", {1, A::kSubmit}},
      {"\n", {1, A::kSubmit}},
      {"\x03", {1, A::kNone}},
      {"\x1B", {1, A::kNone}},
      {"\x1Bx", {1, A::kNone}},                  // Alt+x: the x comes next
      {"\x1B[A", {3, A::kNone}},                  // cursor up
      {"\x1BOP", {3, A::kNone}},                  // F1, SS3 form
      {"\x1BO", {2, A::kNone}},
      {"\x1B[M abcd", {6, A::kNone}},             // X10 mouse report
      {"\x1B[M a", {5, A::kNone}},
      {"\x1B[12", {4, A::kNone}},                 // no final byte yet
      {"\x1B[", {2, A::kNone}},
      {"\x1B[127;5u", {8, A::kClear}},            // kitty Ctrl+Backspace
      {"\x1B[8;5u", {6, A::kClear}},
      {"\x1B[27;5;127~", {11, A::kClear}},        // modifyOtherKeys Ctrl+Backspace
      {"\x1B[127u", {6, A::kNone}},               // without Ctrl
      {"\x1B[127;1u", {8, A::kNone}},
      {"\x1B[127;3u", {8, A::kNone}},             // Alt only
      {"\x1B[27;1;127~", {11, A::kNone}},
      {"\x1B[27;2;127~", {11, A::kNone}},
      {"\x1B[97;5u", {7, A::kNone}},              // Ctrl+a
      {"\x1B[200~", {6, A::kNone}},               // paste start
  };
  for (const Case& c : cases) EXPECT_EQ(Step(c.in), c.want) << ::testing::PrintToString(c.in);
}

// The line a sequence of chunks leaves, applied as both consumers do; each
// submit records the line then and empties it.
struct Applied {
  std::string line;
  std::vector<std::string> submitted;
  bool reveal = false;
};
Applied Apply(std::string_view in) {
  Applied a;
  while (!in.empty()) {
    const StepResult r = Step(in);
    in.remove_prefix(r.consumed);
    switch (r.action) {
      case A::kType:
        a.line.push_back(static_cast<char>(r.byte));
        break;
      case A::kSubmit:
        a.submitted.push_back(a.line);
        a.line.clear();
        break;
      case A::kBackspace:
        if (!a.line.empty()) a.line.pop_back();
        break;
      case A::kClear:
        a.line.clear();
        break;
      case A::kReveal:
        a.reveal = !a.reveal;
        break;
      case A::kNone:
        break;
    }
  }
  return a;
}

TEST(LockInput, StepsOverWholeInputs) {
  // A bracketed paste: its markers do nothing, its bytes are typed, and a
  // line break inside it submits there.
  Applied a = Apply("\x1B[200~ab\ncd\x1B[201~");
  EXPECT_EQ(a.submitted, std::vector<std::string>{"ab"});
  EXPECT_EQ(a.line, "cd");
  // One backspace after a two-byte character leaves one byte; a second
  // empties the line.
  EXPECT_EQ(Apply("\xC3\xA4\x7F").line, "\xC3");
  EXPECT_EQ(Apply("\xC3\xA4\x7F\x7F").line, "");
  EXPECT_EQ(Apply("\x7F").line, "");
  // Alt+letter types the letter; arrows type nothing; Ctrl+U twice is back
  // to masked.
  EXPECT_EQ(Apply("\x1Bq\x1B[Dz").line, "qz");
  EXPECT_TRUE(Apply("\x15").reveal);
  EXPECT_FALSE(Apply("\x15\x15").reveal);
  EXPECT_EQ(Apply("abc\x1B[127;5ud").line, "d");
}

}  // namespace
}  // namespace lock_input_test
}  // namespace vantel::lock_input
