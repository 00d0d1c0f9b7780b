// The transcript tee: the scrollback between the emulator and its memory
// scrollback that hands every logical line leaving the screen to a sink,
// once. Every scrollback operation reaches the inner scrollback unchanged;
// on the side the tee joins soft-wrapped rows into one line, holds back rows
// the emulator may still pull onto the screen again (a taller window), and
// after a reflow emits only the characters it had not emitted yet. The owed
// rows complete that bookkeeping for characters a wider reflow moved back
// onto the visible screen before they reached the sink.
//
// One thread drives the tee: the emulator calls the scrollback operations
// under its write lock, the model's owed-row hooks and Reset call the rest
// without it. The sink may run under the emulator's lock, so it must not
// call back into the model or the emulator.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/screen/screen.h"
#include "headless-term/scrollback.h"

namespace vantel::screen {

// One logical line in the emulator's cells.
using TeeSink = std::function<void(std::span<const term::Cell>)>;
// Asks the sink's owner to discard the last line it was given.
using TeeWithdraw = std::function<void()>;

// A contiguous part [Begin, End) of a row's cells.
struct teePiece {
  int Begin = 0;
  int End = 0;
  bool operator==(const teePiece&) const = default;
};

// A row's characters that count for the transcript, each with the cell it
// stands in (-1 for the line feed that stands for an empty row).
struct rowElems {
  std::u32string Runes;
  std::vector<int> Cells;
};

// Characters and whether each has reached the sink.
struct teeStream {
  std::u32string Runes;
  std::vector<bool> Rec;
};

// A visible row still holding characters the sink is owed.
struct owedRow {
  int Row = 0;
  std::u32string Text;
  std::vector<bool> Rec;
  std::vector<bool> Carry;  // held back by a reflow, not yet in the sink
  std::optional<term::Line> Cells;  // kept while some Carry is set
  bool Wrapped = false;
};

// What a pushed row owes after meeting the first owed row.
struct owedTake {
  std::vector<teePiece> Runs;
  bool Recorded = false;
  bool Matched = false;
};

// Element helpers shared by the tee and its owed rows.
rowElems rowElements(std::span<const term::Cell> row, bool wrapped);
std::vector<teePiece> unrecordedRuns(std::span<const term::Cell> row, const std::vector<int>& cells,
                                     const std::vector<bool>& flags);
bool sameLine(std::span<const term::Cell> a, std::span<const term::Cell> b);

class TeeScrollback final : public term::WrapScrollbackProvider {
 public:
  // A null sink makes a tee that only passes calls on.
  TeeScrollback(std::shared_ptr<term::ScrollbackProvider> inner, TeeSink sink, TeeWithdraw withdraw = nullptr);

  void Push(std::span<const term::Cell> line) override;
  void PushWrapped(std::span<const term::Cell> line, bool wrapped) override;
  std::optional<term::Line> Pop() override;
  std::optional<std::pair<term::Line, bool>> PopWrapped() override;
  int Len() const override { return inner_->Len(); }
  const term::Line* Line(int i) const override { return inner_->Line(i); }
  bool LineWrapped(int i) const override { return wrap_ != nullptr && wrap_->LineWrapped(i); }
  void Clear() override;
  std::int64_t MaxLines() const override { return inner_->MaxLines(); }
  // Passed on; the masks follow the inner scrollback's length lazily.
  void SetMaxLines(std::int64_t n) override { inner_->SetMaxLines(n); }
  void ReplaceWrapped(std::vector<term::Line> lines, std::vector<bool> flags) override;

  // Every pending row goes into the run; a line whose last row is wrapped
  // stays open.
  void FlushDurable();
  // Everything held reaches the sink: pending rows, owed characters and the
  // open run.
  void Flush();

  // --- owed rows (tee_owed_rows.cc) ---
  using GridRow = std::function<std::pair<term::Line, bool>(int)>;
  void settleOwed(int rows, bool on_primary, const GridRow& grid_row);
  owedTake takeOwed(std::span<const term::Cell> row, bool wrapped);
  void recordOwed(const std::function<bool(const owedRow&)>& selects);
  void dropOwedWhere(const std::function<bool(const owedRow&)>& selects);
  void dropOwedFrom(int r);
  void dropOwedThrough(int r);
  void dropOwedRow(int r);
  void dropAllOwed();
  int leadingOwedRows() const;
  void deleteOwedLines(int at, int n, int bottom);
  void insertOwedLines(int at, int n, int bottom);
  void setRegion(int top, int bottom, bool on_primary);
  const std::vector<owedRow>& OwedRows() const { return owed_; }

 private:
  struct pendingLine {
    term::Line Cells;
    std::vector<teePiece> Sinks;
    bool Recorded = false;
    bool Wrapped = false;
  };
  struct emittedLine {
    int Rows = 0;
    bool Whole = false;
  };
  using rowMask = std::optional<std::vector<bool>>;

  // tee_wrapped.cc
  void record(std::span<const term::Cell> row, bool wrapped);
  void settlePop(const term::Line* line);
  void reclaim(term::Line row);

  // tee_logical.cc
  void accept(std::span<const term::Cell> cells, const std::vector<teePiece>& sinks, bool wrapped);
  void hold(std::span<const term::Cell> row, bool whole);
  void recordRun(bool trim);
  void dropNewestHeld();

  // tee_mask.cc
  void alignMasks();
  teeStream scrollbackStream();
  void sinkUnrecorded();
  void carryRun();
  void armOwed(const std::vector<term::Line>& lines, const std::vector<bool>& flags);
  bool maskFlag(const std::vector<bool>& mask, int cell) const;

  std::shared_ptr<term::ScrollbackProvider> inner_;
  term::WrapScrollbackProvider* wrap_ = nullptr;
  TeeSink sink_;
  TeeWithdraw withdraw_;
  std::deque<pendingLine> pending_;
  std::vector<term::Line> run_;
  std::int64_t run_bytes_ = 0;
  bool run_whole_ = true;
  std::deque<emittedLine> emitted_;
  std::deque<term::Line> reclaimed_;
  std::vector<owedRow> owed_;
  std::deque<rowMask> mask_;
  bool has_unrecorded_ = false;
  bool carried_ = false;
  std::vector<bool> carry_flags_;
  std::vector<bool> taken_carry_;
  teeStream taken_;
  bool armed_ = false;
  int region_end_ = 0;
};

// Aligns flags to the end of a stream of length n: cut at the front when
// longer, padded with false at the front when shorter.
std::vector<bool> alignToEnd(const std::vector<bool>& flags, std::size_t n);

// A model like NewVTWithTranscript's whose tee also asks the sink's owner to
// take back a line that the emulator pulled onto the screen again.
std::unique_ptr<Model> NewVTWithWithdraw(int cols, int rows, TranscriptSink sink, TeeWithdraw withdraw);

// What a model built with a sink offers besides Model: flushing its tee and
// reading its owed rows. Models without a sink flush nothing and owe nothing.
class TranscriptModel {
 public:
  virtual ~TranscriptModel() = default;
  virtual void FlushTranscript() = 0;
  virtual void FlushTranscriptDurable() = 0;
  virtual std::vector<owedRow> OwedRows() const = 0;
};

}  // namespace vantel::screen
