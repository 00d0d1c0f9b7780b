#include "cli/internal/screen_text/status_bar/status_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "core/screen/screen.h"

namespace vantel::status_bar {
namespace status_bar_test {
namespace {

// The text of one row of a model, trailing blanks cut (ASCII rows only).
std::string RowText(const screen::Model& m, int row) {
  std::string out;
  const std::vector<screen::Row> rows = m.Screen();
  for (const screen::Cell& c : rows[static_cast<std::size_t>(row)]) {
    out.push_back(c.Rune == 0 ? ' ' : static_cast<char>(c.Rune));
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST(StatusBar, Bytes) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string head = "\x1b[?25l\x1b" "7\x1b[1;1H\x1b[2K\r\x1b[48;2;120;100;30m\x1b[38;2;245;235;200m ";
  const std::string tail = " \x1b[0m\x1b" "8\x1b[?25h";
  const Case cases[] = {
      {"draft saved", head + "draft saved" + tail},
      {"", head + tail},
      // Outside text cannot move the cursor or recolour the row.
      {"evil\x1b[2J\r\nline", head + "evil?[2J??line" + tail},
      // Neither padded nor clipped.
      {std::string(200, 'x'), head + std::string(200, 'x') + tail},
  };
  for (const Case& c : cases) EXPECT_EQ(Bytes(c.text), c.want) << c.text;
}

// Drawn over a screen, the bar replaces row 1 only and leaves the cursor
// where it was.
TEST(StatusBar, DrawnOverAScreenKeepsTheCursor) {
  auto m = screen::NewVTWithTranscript(40, 5, nullptr);
  m->Feed("first row text\r\nsecond\r\nthird\x1b[3;4H");
  base::StringWriter w;
  Render(w, "chat: 2 unread");
  EXPECT_EQ(w.writes(), 1);
  m->Feed(w.data());
  EXPECT_EQ(RowText(*m, 0), " chat: 2 unread");
  EXPECT_EQ(RowText(*m, 1), "second");
  EXPECT_EQ(RowText(*m, 2), "third");
  const auto [row, col, shown] = m->Cursor();
  EXPECT_EQ(row, 2);
  EXPECT_EQ(col, 3);
  EXPECT_TRUE(shown);
  const screen::Cell lit = m->Screen()[0][1];  // a copy of the cell
  EXPECT_EQ(lit.BG, (screen::Color{screen::kColorRGB, 0, 120, 100, 30}));
}

class FailingWriter : public base::Writer {
 public:
  base::Error Write(std::string_view) override { return base::MakeError("broken pipe"); }
};

TEST(StatusBar, WriteErrorsAreIgnored) {
  FailingWriter w;
  Render(w, "x");  // returns; nothing to report
}

}  // namespace
}  // namespace status_bar_test
}  // namespace vantel::status_bar
