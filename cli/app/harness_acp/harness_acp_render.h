// The drawing of an ACP harness's live view: the model's turns, agent text,
// tool rows, permission cards, queued prompts and the running and
// reconnecting lines, as finished lines with their escape sequences, the last
// rows of them kept, each cut to the width. A pure function of the model, the
// size, the keys flag, the time and the style.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/timefmt.h"
#include "cli/app/harness_acp/harness_acp_colour.h"
#include "cli/app/harness_acp/harness_acp_model.h"
#include "cli/internal/screen_text/glyph/glyph.h"

namespace vantel::app::harness_acp {

// The drawing style: the emoji one, or the text one of the plain-text glyph
// set (no escape sequences but the selected row's reverse video, no blank
// separators, no running line or key hint, cards as one line).
struct Glyphs {
  std::string mark, sep, folded, unfolded, bar;
  bool text_only = false;
  glyph::Set set;  // Step, OK, Warn and Fail come from it
};
// The emoji style over the glyph set in use.
Glyphs EmojiStyle(const glyph::Set& in_use);
// The text style over the plain-text set.
Glyphs TextStyle();
// TextStyle when the plain-text set is in use, else EmojiStyle of it.
Glyphs StyleFor(const glyph::Set& in_use);

// At most `rows` lines (all of them for rows of 0 or less), the end of the
// drawing; keys: the view takes keys (the selected row is marked, the hint
// shown). Only the rows kept are built, turn by turn from the newest.
std::vector<std::string> Render(const Model& m, int width, int rows, bool keys, base::Time now,
                                const Glyphs& style);

// Pieces of at most width cells, broken at the last blank (dropped) that
// leaves a non-empty piece, else hard; every piece holds at least one
// character, so a wide character in a narrow width still advances.
std::vector<std::string> AcpWrap(std::string_view text, int width);
// The byte index of the first character whose running width exceeds width;
// the text's length when none does.
std::size_t CutAt(std::string_view text, int width);
// The text when it fits (or width <= 0), else cut to leave room for "…" and it.
std::string ClipCells(std::string_view text, int width);
// "HH:MM:SS" in the local zone, "--:--:--" for the zero time.
std::string Clock(base::Time t);
// "MM:SS", minutes unbounded; negative counts as zero.
std::string ElapsedClock(base::Duration d);
// "12.4s"; negative counts as zero.
std::string Seconds(base::Duration d);
// "59s", "1m 01s"; whole seconds cut toward zero, negative as zero.
std::string LeftText(base::Duration d);
// The prompts ahead of a sent prompt and the turn after which it is delivered.
std::pair<int64_t, int64_t> QueuePosition(const Model& m, const Sent& s);

// One rendering pass; Render makes one. Each part appends its lines.
class Pass {
 public:
  Pass(const Model& m, const Glyphs& style, int width, base::Time now, bool keys)
      : m_(m), style_(style), width_(width), now_(now), keys_(keys) {}
  std::vector<std::string> Run(int rows);

  // Turns and text (harness_acp_render.cc).
  void TurnLines(const Turn& t);
  void Entries(const Turn& t);
  void TurnLine(const Turn& t);
  void Said(base::Time at, std::string_view who, std::string_view text);
  Cell WhoCell(std::string_view who) const;
  void WrappedCell(const Cell& prefix, std::string_view text);
  void DimLine(std::string_view text);
  // Rows (harness_acp_render_rows.cc).
  void ToolRow(const Tool& t);
  std::string ToolTail(const Tool& t) const;
  void ExpandedTool(const Tool& t, bool selected, std::string_view tail);
  void Receipt(std::string_view msg);
  std::string ReceiptText(const Sent& s) const;
  Cell ReceiptCell(std::string_view text) const;
  void Queued();
  void Spinner();
  // Cards (harness_acp_render_card.cc).
  void CardLines(const Card& c);
  void Box(std::string_view colour, std::string_view head, const std::vector<Cell>& rows, std::string_view foot);
  std::string Edge(std::string_view text, int inner) const;
  Cell ToolLine(const Card& c) const;
  std::string CardCommand(const Card& c) const;
  std::string DeadlineLine(const Card& c) const;
  Cell ClosedLine(const Card& c, std::string_view state) const;
  std::string CardLine(const Card& c) const;

 private:
  Cell C(std::string_view colour, std::string_view text) const { return Coloured(colour, text, style_.text_only); }
  Cell Indent() const { return IndentCell(style_.text_only); }
  bool AnyOpenCard(const Turn& t) const;
  void Blank() {
    if (!style_.text_only) lines_.emplace_back();
  }

  const Model& m_;
  const Glyphs& style_;
  int width_;
  base::Time now_;
  bool keys_;
  std::vector<std::string> lines_;
  int64_t tool_index_ = 0;
  // Of the turn being built, only its last rows_left_ rows can be kept (0:
  // every row is).
  std::size_t rows_left_ = 0;
};

}  // namespace vantel::app::harness_acp
