// Helpers shared by the emulator's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "headless-term/terminal.h"

namespace vantel::term::testutil {

struct Fixture {
  std::shared_ptr<MemoryScrollback> scrollback = std::make_shared<MemoryScrollback>(2000);
  base::StringWriter replies;
  std::unique_ptr<Terminal> t;

  explicit Fixture(int rows = 24, int cols = 80, std::vector<Option> extra = {}) {
    std::vector<Option> opts{WithSize(rows, cols), WithScrollback(scrollback), WithPtyWriter(&replies)};
    for (Option& o : extra) opts.push_back(std::move(o));
    t = Terminal::New(opts);
  }
  Terminal& operator*() { return *t; }
  Terminal* operator->() { return t.get(); }
  void Feed(std::string_view bytes) { (void)t->Write(bytes); }
  std::string Row(int r) const { return t->LineContent(r); }
  std::pair<int, int> Cursor() const { return t->CursorPos(); }
  std::string TakeReplies() {
    std::string s = replies.data();
    replies = base::StringWriter();
    return s;
  }
};

// Bytes fed to a fresh terminal and the screen they leave: every row's text
// (trailing blanks trimmed, as tmux's capture-pane shows it) and the cursor.
struct ScreenCase {
  const char* name;
  int cols, rows;
  std::string input;
  std::vector<std::string> screen;
  int row, col;
};

// Feeds the case to a fresh terminal, checks its screen and cursor, and
// hands the terminal back for further checks.
inline std::unique_ptr<Fixture> ExpectScreen(const ScreenCase& tc, std::vector<Option> extra = {}) {
  auto f = std::make_unique<Fixture>(tc.rows, tc.cols, std::move(extra));
  f->Feed(tc.input);
  EXPECT_EQ(static_cast<int>(tc.screen.size()), tc.rows) << tc.name << ": the case lists every row";
  for (int r = 0; r < tc.rows && r < static_cast<int>(tc.screen.size()); ++r) {
    EXPECT_EQ(f->Row(r), tc.screen[static_cast<std::size_t>(r)]) << tc.name << " row " << r;
  }
  EXPECT_EQ(f->Cursor(), std::make_pair(tc.row, tc.col)) << tc.name << ": cursor";
  return f;
}

}  // namespace vantel::term::testutil
