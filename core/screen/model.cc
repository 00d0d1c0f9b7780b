// The model over the headless emulator: it owns the emulator and the
// counting scrollback, and converts the emulator's cells into the model's
// own small cells on every read.
//
// The emulator keeps a space (not 0) in every cell nothing was written to,
// and erasing writes the same blank space, so cells read back from it carry
// rune 32 whether they were never written, erased or written with a space.
// Every reader of a model treats rune 0 and a space alike.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "core/screen/counting_scrollback.h"
#include "core/screen/screen.h"
#include "headless-term/cell.h"
#include "headless-term/color.h"
#include "headless-term/scrollback.h"
#include "headless-term/terminal.h"

namespace vantel::screen {
namespace {

constexpr std::int64_t kScrollbackLines = 2000;

inline Color ConvertColor(const term::Color& c) {
  Color out;
  const int v = c.Index();  // a named colour's name is the same field
  switch (c.kind()) {
    case term::Color::kNamed:
      if (v < 16) out = Color{kColorNamed, static_cast<std::uint8_t>(v), 0, 0, 0};
      break;
    case term::Color::kIndexed:
      if (v < 256) out = Color{v < 16 ? kColorNamed : kColorIndexed, static_cast<std::uint8_t>(v), 0, 0, 0};
      break;
    case term::Color::kRGB:
      // The emulator keeps 8-bit channels: the upper halves of the 16-bit
      // channels its RGBA query widens them to.
      out = Color{kColorRGB, 0, c.R(), c.G(), c.B()};
      break;
    case term::Color::kNone:
      break;
  }
  return out;
}

// Writes into the destination field by field: building a Cell and copying
// it whole makes the compiler stage it on the stack and read it back wider
// than it was written, a stall on every cell.
inline void ConvertCell(const term::Cell& c, Cell& out) {
  out.Rune = static_cast<std::int32_t>(c.Char);
  out.FG = ConvertColor(c.Fg);
  out.BG = ConvertColor(c.Bg);
  const term::CellFlags f = c.Flags;
  out.Attrs.Bold = (f & term::CellFlagBold) != 0;
  out.Attrs.Faint = (f & term::CellFlagDim) != 0;
  out.Attrs.Italic = (f & term::CellFlagItalic) != 0;
  // The model has one underline: the single style; the other four give none.
  out.Attrs.Underline = (f & term::CellFlagUnderline) != 0;
  out.Attrs.Blink = (f & (term::CellFlagBlinkSlow | term::CellFlagBlinkFast)) != 0;
  out.Attrs.Reverse = (f & term::CellFlagReverse) != 0;
  out.Attrs.Strike = (f & term::CellFlagStrike) != 0;
  out.WideSpacer = (f & term::CellFlagWideSpacer) != 0;
}

// One row of converted cells. The emulator leaves the other half of a
// double-width character in place when one half is overwritten or erased; a
// terminal shows such an orphaned half as a blank, and so does the model, or
// a redraw of the row would put everything after it one column off.
// marks_of(i) gives the marks of a cell whose hasMarks bit is set; null
// for rows whose marks were not kept (the scrollback's).
template <class MarksOf>
inline void ConvertRow(const term::Cell* cells, std::size_t n, Row& row, const MarksOf* marks_of) {
  row.resize(n);
  bool marks = false;
  for (std::size_t i = 0; i < n; ++i) {
    ConvertCell(cells[i], row[i]);
    marks |= cells[i].hasMarks;
    const term::CellFlags f = cells[i].Flags;
    if ((f & term::CellFlagWideSpacer) != 0) {
      if (i == 0 || (cells[i - 1].Flags & term::CellFlagWide) == 0) {
        row[i].WideSpacer = false;
        row[i].Rune = U' ';
      }
    } else if ((f & term::CellFlagWide) != 0 && i + 1 < n && (cells[i + 1].Flags & term::CellFlagWideSpacer) == 0) {
      row[i].Rune = U' ';
    }
  }
  if (!marks || marks_of == nullptr) return;
  for (std::size_t i = 0; i < n; ++i) {
    // A wide character blanked above loses its marks with its rune.
    if (cells[i].hasMarks && row[i].Rune == static_cast<std::int32_t>(cells[i].Char)) {
      row[i].Marks = InternMarks((*marks_of)(i));
    }
  }
}

// The scrollback keeps no marks.
using NoMarks = std::u32string (*)(std::size_t);

// Whether a row's last cell holds something, so that a soft wrap after it
// really continues the text on the next row.
inline bool EndsInContent(const term::Cell& last) {
  return (last.Flags & term::CellFlagWideSpacer) != 0 || (last.Char != 0 && last.Char != U' ');
}

class vtModel final : public Model, public WrappedScrollback {
 public:
  vtModel(int cols, int rows) { Build(cols, rows); }

  std::tuple<int, int, bool> Cursor() const override {
    auto [row, col] = t_->CursorPos();
    return {row, col, t_->CursorVisible()};
  }

  void Feed(std::string_view bytes) override { (void)t_->Write(bytes); }

  bool InAltScreen() const override { return t_->IsAlternateScreen(); }

  void Reset() override { Build(t_->Cols(), t_->Rows()); }

  void Resize(int cols, int rows) override {
    const int old_cols = t_->Cols();
    t_->Resize(rows, cols);
    // The alternate screen is not reflowed: its rows no longer continue one
    // another at the new width.
    if (cols != old_cols && t_->IsAlternateScreen()) {
      const int n = t_->Rows();
      for (int r = 0; r < n; ++r) t_->SetWrapped(r, false);
    }
  }

  std::vector<Row> Screen() const override {
    const int rows = t_->Rows();
    std::vector<Row> out(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      Row& row = out[static_cast<std::size_t>(r)];
      // One look-up per row: each takes the emulator's lock.
      const std::span<const term::Cell> cells = t_->RowCells(r);
      auto marks_of = [&](std::size_t c) { return t_->CellMarks(r, static_cast<int>(c)); };
      ConvertRow(cells.data(), cells.size(), row, &marks_of);
    }
    return out;
  }

  std::vector<Row> Scrollback(int n) const override { return ScrollbackWrapped(n).Rows; }

  WrappedLines ScrollbackWrapped(int n) const override {
    WrappedLines out;
    if (t_->IsAlternateScreen() || n <= 0) return out;
    const int len = counter_->Len();
    const int start = len > n ? len - n : 0;
    out.Rows.reserve(static_cast<std::size_t>(len - start));
    out.Flags.reserve(static_cast<std::size_t>(len - start));
    for (int i = start; i < len; ++i) {
      const term::Line* line = counter_->Line(i);
      if (line == nullptr) continue;
      Row& row = out.Rows.emplace_back();
      ConvertRow(line->data(), line->size(), row, static_cast<const NoMarks*>(nullptr));
      out.Flags.push_back(counter_->LineWrapped(i) && !line->empty() && EndsInContent(line->back()));
    }
    return out;
  }

  std::uint64_t ScrolledRows() const override { return counter_->Rows(); }

  std::pair<int, int> Size() const override { return {t_->Cols(), t_->Rows()}; }

  bool Wrapped(int row) const override {
    const int rows = t_->Rows();
    const int cols = t_->Cols();
    if (row < 0 || row >= rows || cols < 1 || !t_->IsWrapped(row)) return false;
    const term::Cell* last = t_->Cell(row, cols - 1);
    return last != nullptr && EndsInContent(*last);
  }

 private:
  void Build(int cols, int rows) {
    if (rows < 1) rows = 24;
    if (cols < 1) cols = 80;
    auto memory = std::make_shared<term::MemoryScrollback>(kScrollbackLines);
    auto counter = std::make_shared<countingScrollback>(std::move(memory));
    // The new emulator is built before the old one goes, so a model always
    // has one.
    std::unique_ptr<term::Terminal> t = term::Terminal::New({
        term::WithSize(rows, cols),
        term::WithScrollback(counter),
        term::WithReflow(true),
    });
    t_ = std::move(t);
    counter_ = std::move(counter);
  }

  std::unique_ptr<term::Terminal> t_;
  std::shared_ptr<countingScrollback> counter_;
};

}  // namespace

std::string Cell::Text() const {
  std::string out;
  if (WideSpacer) return out;
  base::utf8::AppendRune(out, Rune == 0 ? U' ' : static_cast<char32_t>(Rune));
  for (char32_t m : MarksText()) base::utf8::AppendRune(out, m);
  return out;
}

std::unique_ptr<Model> NewVTWithTranscript(int cols, int rows, std::nullptr_t) {
  return std::make_unique<vtModel>(cols, rows);
}

}  // namespace vantel::screen
