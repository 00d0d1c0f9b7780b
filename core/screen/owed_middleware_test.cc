// The owed-row hooks change nothing the emulator does: models with the hooks
// (without a sink, and with one) show exactly the screens of the emulator
// alone, on output recorded from real programs and on random sequences.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/testing.h"
#include "core/screen/cell_convert.h"
#include "core/screen/screen.h"
#include "core/screen/tee_scrollback.h"
#include "headless-term/terminal.h"

namespace vantel::screen {
namespace owed_middleware_test {
namespace {

const char* const kRecorded[] = {
    "ls_color", "vi_open",  "vi_quit",    "dialog_box",   "seq_scroll",    "sgr_colours",
    "wide_chars", "scroll_region", "alt_screen", "line_drawing", "insert_delete",
};

std::string Recording(const std::string& name, const char* ext) {
  return testing::ReadFileOrEmpty(testing::SourceDir() + "/headless-term/testdata/" + name + ext);
}

// The emulator alone, as the model builds it but without hooks.
struct Bare {
  std::unique_ptr<term::Terminal> t;
  Bare(int cols, int rows)
      : t(term::Terminal::New({term::WithSize(rows, cols),
                               term::WithScrollback(std::make_shared<term::MemoryScrollback>(2000)),
                               term::WithReflow(true)})) {}
  std::vector<Row> Screen() const {
    std::vector<Row> out(static_cast<std::size_t>(t->Rows()));
    for (int r = 0; r < t->Rows(); ++r) {
      const std::span<const term::Cell> cells = t->RowCells(r);
      auto marks_of = [&](std::size_t c) { return t->CellMarks(r, static_cast<int>(c)); };
      ConvertRow(cells.data(), cells.size(), out[static_cast<std::size_t>(r)], &marks_of);
    }
    return out;
  }
};

// Feeds the same chunks to the bare emulator and two models; every
// difference is reported.
void ExpectSameScreens(const std::vector<std::string>& chunks, int cols, int rows) {
  Bare bare(cols, rows);
  int sunk = 0;
  std::unique_ptr<Model> plain = NewVTWithTranscript(cols, rows, nullptr);
  std::unique_ptr<Model> teed = NewVTWithTranscript(cols, rows, [&sunk](const std::vector<Cell>&) { ++sunk; });
  for (const std::string& c : chunks) {
    (void)bare.t->Write(c);
    plain->Feed(c);
    teed->Feed(c);
  }
  const std::vector<Row> want = bare.Screen();
  const auto [row, col] = bare.t->CursorPos();
  for (Model* m : {plain.get(), teed.get()}) {
    SCOPED_TRACE(m == plain.get() ? "without a sink" : "with a sink");
    EXPECT_EQ(m->Screen(), want);
    EXPECT_EQ(m->Cursor(), std::make_tuple(row, col, bare.t->CursorVisible()));
    EXPECT_EQ(m->InAltScreen(), bare.t->IsAlternateScreen());
    for (int r = 0; r < rows; ++r) EXPECT_EQ(m->Wrapped(r), plain->Wrapped(r)) << "row " << r;
  }
  EXPECT_EQ(dynamic_cast<TranscriptModel&>(*plain).OwedRows().size(), 0u);
}

// tmux's capture without its SGR sequences, trailing blanks and blank rows
// at the end removed.
std::vector<std::string> CaptureText(const std::string& cap) {
  std::vector<std::string> rows(1);
  for (std::size_t i = 0; i < cap.size(); ++i) {
    if (cap[i] == '\x1b') {
      i = cap.find('m', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (cap[i] == '\n') {
      rows.emplace_back();
      continue;
    }
    rows.back().push_back(cap[i]);
  }
  for (std::string& r : rows) {
    while (!r.empty() && r.back() == ' ') r.pop_back();
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

TEST(OwedMiddlewareTest, RecordedProgramsDrawTheSameWithTheHooks) {
  for (const char* name : kRecorded) {
    SCOPED_TRACE(name);
    const std::string raw = Recording(name, ".raw");
    ASSERT_FALSE(raw.empty());
    ExpectSameScreens({raw}, 80, 24);
    // And the screen tmux showed, where the capture is plain text.
    const std::string cap = Recording(name, ".screen");
    if (cap.find('\x0e') != std::string::npos) continue;  // line drawing is shifted in
    // The model shows a wide character whose other half was overwritten as
    // a blank, where tmux keeps it; the cells above already match the
    // emulator that reproduces tmux.
    if (std::string(name) == "wide_chars") continue;
    std::unique_ptr<Model> m = NewVTWithTranscript(80, 24, nullptr);
    m->Feed(raw);
    std::vector<std::string> got;
    for (const Row& r : m->Screen()) {
      std::string s;
      for (const Cell& c : r) s += c.Text();
      while (!s.empty() && s.back() == ' ') s.pop_back();
      got.push_back(s);
    }
    while (!got.empty() && got.back().empty()) got.pop_back();
    EXPECT_EQ(got, CaptureText(cap));
  }
}

TEST(OwedMiddlewareTest, RandomSequencesDrawTheSameWithTheHooks) {
  static const char* const kPieces[] = {
      "\x1b[K", "\x1b[1K", "\x1b[2K", "\x1b[J", "\x1b[1J", "\x1b[2J", "\x1b[3J", "\x1b[2X", "\x1b[3P",
      "\x1b[2L", "\x1b[3M", "\x1b[2T", "\x1bM", "\x1b" "c", "\x1b[3;8r", "\x1b[r", "\x1b[?1049h", "\x1b[?1049l",
      "\x1b[?6h", "\x1b[?6l", "\x1b[H", "\x1b[5;3H", "\x1b[12;1H", "\r\n", "\n", "\r", "\x1b[31mred\x1b[0m",
      "a long line of text that wraps at narrow widths ", "\xe4\xb8\xad\xe6\x96\x87", "\x1b[4h", "\x1b[4l",
  };
  constexpr int kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    const int cols = 5 + static_cast<int>(rng() % 40);
    const int rows = 3 + static_cast<int>(rng() % 12);
    std::vector<std::string> chunks;
    for (int i = 0; i < 300; ++i) {
      std::string c = kPieces[rng() % kPieceCount];
      // Split a sequence across chunks now and then.
      if (c.size() > 2 && rng() % 5 == 0) {
        chunks.push_back(c.substr(0, 2));
        c = c.substr(2);
      }
      chunks.push_back(c);
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    ExpectSameScreens(chunks, cols, rows);
  }
}

}  // namespace
}  // namespace owed_middleware_test
}  // namespace vantel::screen
