// Golden screens of the bottom-row boxes: the bytes a renderer gives are fed
// to the emulator at the terminal's size and the screen is written out as
// text rows with the caret, so a golden file reads as the user sees the box.
// Header only: shared by the compose box and prompt panel tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.h"
#include "base/testing.h"
#include "headless-term/terminal.h"

namespace vantel::compose_box::testutil {

// The rows [from, to] (1-based; to 0 means the last row) as "NN|text" with
// trailing blanks dropped, then the caret as "caret R,C" (1-based) and
// whether it is shown.
inline std::string Screen(const std::string& bytes, int rows, int cols, int from = 1, int to = 0) {
  auto t = term::Terminal::New({term::WithSize(rows, cols)});
  (void)t->Write(bytes);
  if (to <= 0) to = rows;
  std::string out;
  char num[64];
  for (int r = from; r <= to; ++r) {
    std::snprintf(num, sizeof num, "%02d|", r);
    out += num;
    out += t->LineContent(r - 1);
    out += '\n';
  }
  const auto [crow, ccol] = t->CursorPos();
  std::snprintf(num, sizeof num, "caret %d,%d %s\n", crow + 1, ccol + 1, t->CursorVisible() ? "shown" : "hidden");
  out += num;
  return out;
}

// Compares with <dir>/testdata/<golden> below the source tree;
// VANTEL_UPDATE_GOLDENS=1 rewrites the file instead.
inline void ExpectGolden(const std::string& dir, const std::string& golden, const std::string& got) {
  const std::string path = testing::SourceDir() + "/" + dir + "/testdata/" + golden;
  const char* update = std::getenv("VANTEL_UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(base::WriteFile(path, got, 0644).ok()) << path;
    return;
  }
  EXPECT_EQ(testing::ReadFileOrEmpty(path), got) << "golden " << path << " (rewrite with VANTEL_UPDATE_GOLDENS=1)";
}

}  // namespace vantel::compose_box::testutil
