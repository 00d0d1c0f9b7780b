// The model over the headless emulator: it owns the emulator and the
// counting scrollback, and converts the emulator's cells into the model's
// own small cells on every read.
//
// The emulator keeps a space (not 0) in every cell nothing was written to,
// and erasing writes the same blank space, so cells read back from it carry
// rune 32 whether they were never written, erased or written with a space.
// Every reader of a model treats rune 0 and a space alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "core/screen/cell_convert.h"
#include "core/screen/counting_scrollback.h"
#include "core/screen/owed_middleware.h"
#include "core/screen/screen.h"
#include "core/screen/tee_scrollback.h"
#include "headless-term/cell.h"
#include "headless-term/color.h"
#include "headless-term/scrollback.h"
#include "headless-term/terminal.h"

namespace vantel::screen {
namespace {

constexpr std::int64_t kScrollbackLines = 2000;

// The scrollback keeps no marks.
using NoMarks = std::u32string (*)(std::size_t);

// Whether a row's last cell holds something, so that a soft wrap after it
// really continues the text on the next row.
inline bool EndsInContent(const term::Cell& last) {
  return (last.Flags & term::CellFlagWideSpacer) != 0 || (last.Char != 0 && last.Char != U' ');
}

class vtModel final : public Model, public WrappedScrollback, public TranscriptModel {
 public:
  vtModel(int cols, int rows, TranscriptSink sink, TeeWithdraw withdraw, std::int64_t lines = kScrollbackLines)
      : sink_(std::move(sink)), withdraw_(std::move(withdraw)), lines_(std::max<std::int64_t>(lines, 1)) {
    Build(cols, rows);
  }

  std::tuple<int, int, bool> Cursor() const override {
    auto [row, col] = t_->CursorPos();
    return {row, col, t_->CursorVisible()};
  }

  void Feed(std::string_view bytes) override { (void)t_->Write(bytes); }

  bool InAltScreen() const override { return t_->IsAlternateScreen(); }

  void Reset() override {
    if (tee_) tee_->Flush();
    Build(t_->Cols(), t_->Rows());
  }

  void Resize(int cols, int rows) override {
    const int old_cols = t_->Cols();
    t_->Resize(rows, cols);
    settleOwed(*host_);
    // The alternate screen is not reflowed: its rows no longer continue one
    // another at the new width.
    if (cols != old_cols && t_->IsAlternateScreen()) {
      const int n = t_->Rows();
      for (int r = 0; r < n; ++r) t_->SetWrapped(r, false);
    }
  }

  std::vector<Row> Screen() const override {
    std::vector<Row> out(static_cast<std::size_t>(t_->Rows()));
    for (std::size_t r = 0; r < out.size(); ++r) ScreenRow(static_cast<int>(r), out[r]);
    return out;
  }

  void EachScreenRow(const std::function<void(const Row&)>& each) const override {
    // One row's room, reused for every row.
    Row row;
    const int rows = t_->Rows();
    for (int r = 0; r < rows; ++r) {
      ScreenRow(r, row);
      each(row);
    }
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

  void FlushTranscript() override {
    if (tee_) tee_->Flush();
  }
  void FlushTranscriptDurable() override {
    if (tee_) tee_->FlushDurable();
  }
  std::vector<owedRow> OwedRows() const override { return tee_ ? tee_->OwedRows() : std::vector<owedRow>{}; }

  std::pair<int, int> Size() const override { return {t_->Cols(), t_->Rows()}; }

  bool Wrapped(int row) const override {
    const int rows = t_->Rows();
    const int cols = t_->Cols();
    if (row < 0 || row >= rows || cols < 1 || !t_->IsWrapped(row)) return false;
    const term::Cell* last = t_->Cell(row, cols - 1);
    return last != nullptr && EndsInContent(*last);
  }

 private:
  // Screen row r converted into row. One look-up per row: each takes the
  // emulator's lock.
  void ScreenRow(int r, Row& row) const {
    const std::span<const term::Cell> cells = t_->RowCells(r);
    auto marks_of = [&](std::size_t c) { return t_->CellMarks(r, static_cast<int>(c)); };
    ConvertRow(cells.data(), cells.size(), row, &marks_of);
  }

  void Build(int cols, int rows) {
    if (rows < 1) rows = 24;
    if (cols < 1) cols = 80;
    std::shared_ptr<term::WrapScrollbackProvider> recording =
        std::make_shared<term::MemoryScrollback>(lines_);
    std::shared_ptr<TeeScrollback> tee;
    if (sink_) {
      // The scrollback keeps no marks, so neither do the lines it hands on.
      TeeSink to_model = [sink = sink_](std::span<const term::Cell> cells) {
        Row row;
        ConvertRow(cells.data(), cells.size(), row, static_cast<const NoMarks*>(nullptr));
        sink(row);
      };
      tee = std::make_shared<TeeScrollback>(std::move(recording), std::move(to_model), withdraw_);
      recording = tee;
    }
    auto counter = std::make_shared<countingScrollback>(std::move(recording));
    auto host = std::make_shared<owedHost>();
    host->tee = tee.get();
    // The new emulator is built before the old one goes, so a model always
    // has one.
    std::unique_ptr<term::Terminal> t = term::Terminal::New({
        term::WithSize(rows, cols),
        term::WithScrollback(counter),
        term::WithReflow(true),
        term::WithMiddleware(owedMiddleware(host)),
    });
    host->t = t.get();
    t_ = std::move(t);
    counter_ = std::move(counter);
    tee_ = std::move(tee);
    host_ = std::move(host);
  }

  TranscriptSink sink_;
  TeeWithdraw withdraw_;
  const std::int64_t lines_;  // the scrollback's length
  std::unique_ptr<term::Terminal> t_;
  std::shared_ptr<countingScrollback> counter_;
  std::shared_ptr<TeeScrollback> tee_;
  std::shared_ptr<owedHost> host_;
};

}  // namespace

std::string Cell::Text() const {
  std::string out;
  if (WideSpacer) return out;
  base::utf8::AppendRune(out, Rune == 0 ? U' ' : static_cast<char32_t>(Rune));
  for (char32_t m : MarksText()) base::utf8::AppendRune(out, m);
  return out;
}

std::unique_ptr<Model> NewVTWithTranscript(int cols, int rows, TranscriptSink sink) {
  return std::make_unique<vtModel>(cols, rows, std::move(sink), nullptr);
}

std::unique_ptr<Model> NewVTWithScrollback(int cols, int rows, std::int64_t lines) {
  return std::make_unique<vtModel>(cols, rows, nullptr, nullptr, lines);
}

std::unique_ptr<Model> NewVTWithWithdraw(int cols, int rows, TranscriptSink sink, TeeWithdraw withdraw) {
  return std::make_unique<vtModel>(cols, rows, std::move(sink), std::move(withdraw));
}

}  // namespace vantel::screen
