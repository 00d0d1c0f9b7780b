/*
 * Lays records out as terminal rows and moves a window of height_ rows over them. Rewrap builds
 * rows_: a discontinuity line becomes one drawn rule, and other records are cut to the width by
 * WrapInto, each row keeping the index of its record. top_ counts rows, not records, so Resize and
 * Replace note the record at the top before the rows are rebuilt and look it up again afterwards.
 * Moves that could leave the valid range end in Clamp.
 */
#include "cli/internal/history_pager/history_pager.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "cli/internal/text_width/text_width.h"
#include "core/protocol/session_output.h"

namespace vantel::history_pager {
namespace {

constexpr char kEsc = '\x1b';

// One past the escape sequence that starts at i: CSI to its final byte, OSC
// to BEL or ST, anything else two bytes; an unended one runs to the end.
std::size_t EscapeEnd(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return s.size();
  const char kind = s[i + 1];
  if (kind == '[') {
    for (std::size_t j = i + 2; j < s.size(); ++j) {
      const auto b = static_cast<unsigned char>(s[j]);
      // In "\x1b[1;31m" the digits and the semicolon lie below 0x40, so the scan stops at 'm' and
      // returns 7, one past it.
      if (b >= 0x40 && b <= 0x7E) return j + 1;
    }
    return s.size();
  }
  if (kind == ']') {
    for (std::size_t j = i + 2; j < s.size(); ++j) {
      if (s[j] == '\x07') return j + 1;
      if (s[j] == kEsc && j + 1 < s.size() && s[j + 1] == '\\') return j + 2;
    }
    return s.size();
  }
  return i + 2;
}

bool IsSGR(std::string_view seq) { return seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm'; }

// A reset empties the style a continuation row starts with; any other style
// change adds to it.
void TrackSGR(std::string& style, std::string_view seq) {
  if (seq == "\x1b[m" || seq == "\x1b[0m") {
    style.clear();
  } else {
    // Styles are kept in the order they came, so replaying the string gives the same look. A
    // combined form such as "\x1b[0;1m" is added too, and resets by itself when replayed.
    style += seq;
  }
}

// Bytes that take one column each and need no decoding.
bool Plain(unsigned char b) { return b < 0x80 && b != kEsc && b != '\t'; }

// Needs a width of at least 2, which the callers ensure. Escape sequences are copied but take no
// columns. A row is closed only when the next character needs room, so at width 4 "abcdefgh" gives
// two rows and no empty third, and an empty record still gives one row.
template <class Emit>
void WrapInto(std::string_view rec, int width, Emit&& emit) {
  std::string seg;
  std::string style;
  int cols = 0;
  const auto close = [&] {
    emit(std::move(seg));
    seg = style;
    cols = 0;
  };
  std::size_t i = 0;
  while (i < rec.size()) {
    const auto b = static_cast<unsigned char>(rec[i]);
    if (b == kEsc) {
      const std::size_t end = EscapeEnd(rec, i);
      const std::string_view seq = rec.substr(i, end - i);
      seg += seq;
      if (IsSGR(seq)) TrackSGR(style, seq);
      i = end;
      continue;
    }
    if (Plain(b)) {
      // A run of one-column bytes, cut at the width.
      std::size_t j = i + 1;
      while (j < rec.size() && Plain(static_cast<unsigned char>(rec[j]))) ++j;
      while (i < j) {
        // Must come before the take: on a full row width - cols is 0, and the loop would never
        // advance.
        if (cols >= width) close();
        const std::size_t take = std::min<std::size_t>(j - i, static_cast<std::size_t>(width - cols));
        seg.append(rec.data() + i, take);
        cols += static_cast<int>(take);
        i += take;
      }
      continue;
    }
    std::size_t size = 1;
    int w = 0;
    // A tab's width depends on where it starts: 5 columns from column 3, but at width 10 only 2
    // from column 8. It is worked out again after a row is closed, since the tab then starts at
    // column 0.
    const auto cols_at = [&](int col) {
      if (b == '\t') return std::max(1, std::min((col / 8 + 1) * 8, width) - col);
      return w;
    };
    if (b != '\t') {
      const base::utf8::Decoded d = base::utf8::DecodeRune(rec.substr(i));
      size = d.size;
      w = text_width::Rune(d.rune);
    }
    // An empty row is never closed here, so a character is placed even if it is too wide. A
    // zero-width one stays on a full row with the character before it.
    if (cols > 0 && cols + cols_at(cols) > width) close();
    seg.append(rec.data() + i, size);
    cols += cols_at(cols);
    i += size;
  }
  emit(std::move(seg));
}

int Cols(std::string_view s) { return text_width::String(s); }

void TrimLastRune(std::string& s) {
  if (s.empty()) return;
  s.resize(s.size() - base::utf8::DecodeLastRune(s).size);
}

}  // namespace

std::vector<std::string> Wrap(std::string_view record, int width) {
  std::vector<std::string> out;
  WrapInto(record, std::max(width, 2), [&](std::string seg) { out.push_back(std::move(seg)); });
  return out;
}

std::string Rule(std::string_view record, int width) {
  constexpr std::string_view kLead = "── ";
  // substr throws when it starts past the end, so the start is held to the record's length.
  std::string label = base::strings::TrimSpace(record.substr(std::min(record.size(), protocol::kDiscontinuityMarker.size())));
  std::string head;
  while (!label.empty()) {
    std::string attempt = std::string(kLead) + label + " ";
    // The label loses one character at a time until it fits: at width 10, "50 lines of this
    // session" becomes "50 lin", since the lead takes 3 columns and the last space 1.
    if (Cols(attempt) <= width) {
      head = std::move(attempt);
      break;
    }
    TrimLastRune(label);
  }
  if (head.empty()) head = kLead;
  while (!head.empty() && Cols(head) > width) TrimLastRune(head);
  // The dim and reset codes are added around text already measured, so they don't count towards
  // the width.
  std::string row = "\x1b[2m" + head;
  for (int c = Cols(head); c < width; ++c) row += "─";
  return row + "\x1b[0m";
}

Pager Pager::New(std::vector<std::string> records, int width, int height) {
  Pager p;
  p.lines_ = std::move(records);
  p.SetGeometry(width, height);
  p.Rewrap();
  return p;
}

// A newline ends a record, so "a\r\nb\n" gives "a" and "b" with no empty record after them, while
// an empty line in the middle is kept.
Pager Pager::NewFromRaw(std::string_view raw, int width, int height) {
  std::vector<std::string> records;
  while (!raw.empty()) {
    const std::size_t nl = raw.find('\n');
    std::string_view piece = raw.substr(0, nl);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    records.emplace_back(piece);
    if (nl == std::string_view::npos) break;
    raw.remove_prefix(nl + 1);
  }
  return New(std::move(records), width, height);
}

// Changes the sizes only; rows_ and top_ are stale until Rewrap has run.
void Pager::SetGeometry(int width, int height) {
  width_ = std::max(width, 2);
  height_ = height <= 0 ? 1 : height;
}

// Each record yields at least one row and rows come in record order, which the binary search in
// FirstRowOf depends on.
void Pager::Rewrap() {
  rows_.clear();
  rows_.reserve(lines_.size() + lines_.size() / 2);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const int line = static_cast<int>(i);
    if (protocol::IsDiscontinuityLine(lines_[i])) {
      rows_.push_back(Row{line, Rule(lines_[i], width_)});
      continue;
    }
    WrapInto(lines_[i], width_, [&](std::string seg) { rows_.push_back(Row{line, std::move(seg)}); });
  }
  Clamp();
}

int Pager::MaxTop() const { return std::max(static_cast<int>(rows_.size()) - height_, 0); }

void Pager::Clamp() { top_ = std::clamp(top_, 0, MaxTop()); }

// A record past the last one gives rows_.size(), so Replace can ask for target + 1 to find where a
// record's rows end.
int Pager::FirstRowOf(int record) const {
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), record,
                                   [](const Row& r, int want) { return r.line < want; });
  return static_cast<int>(it - rows_.begin());
}

void Pager::Resize(int width, int height) {
  const bool anchored = top_ < static_cast<int>(rows_.size());
  const int record = anchored ? rows_[top_].line : 0;
  SetGeometry(width, height);
  Rewrap();
  // The view returns to the first row of the record, even if it stood further down in it, since
  // the old row breaks no longer apply.
  if (anchored) top_ = FirstRowOf(record);
  Clamp();
}

// shift is how far the top record's index moves in the new list. If 100 records are put in front,
// a view on the second row of record 3 goes to record 103 and keeps its offset of 1, or less if
// that record now has fewer rows.
void Pager::Replace(std::vector<std::string> records, int shift) {
  const bool anchored = top_ < static_cast<int>(rows_.size());
  const int anchor = anchored ? rows_[top_].line : 0;
  const int offset = anchored ? top_ - FirstRowOf(anchor) : 0;
  lines_ = std::move(records);
  Rewrap();
  if (!anchored) return;
  const long target = static_cast<long>(anchor) + shift;
  if (target < 0) {
    top_ = 0;
  } else if (target >= static_cast<long>(lines_.size())) {
    top_ = MaxTop();
  } else {
    const int first = FirstRowOf(static_cast<int>(target));
    const int n = FirstRowOf(static_cast<int>(target) + 1) - first;
    top_ = n == 0 ? first : first + std::min(offset, n - 1);
  }
  Clamp();
}

// The views point into rows_, so they must not be used after Resize or Replace.
std::vector<std::string_view> Pager::View() const {
  std::vector<std::string_view> out;
  const int end = std::min(top_ + height_, static_cast<int>(rows_.size()));
  for (int r = top_; r < end; ++r) out.emplace_back(rows_[r].seg);
  return out;
}

int Pager::TopLine() const { return top_ < static_cast<int>(rows_.size()) ? rows_[top_].line : -1; }

int Pager::BottomLine() const {
  const int last = std::min(top_ + height_, static_cast<int>(rows_.size())) - 1;
  return last < 0 ? -1 : rows_[last].line;
}

void Pager::Top0() { top_ = 0; }
void Pager::Bottom() { top_ = MaxTop(); }

void Pager::SetTopLine(int record) {
  top_ = FirstRowOf(record);
  Clamp();
}

bool Pager::ShowsLast() const { return top_ + height_ >= static_cast<int>(rows_.size()); }

void Pager::Up() {
  --top_;
  Clamp();
}
void Pager::Down() {
  ++top_;
  Clamp();
}
void Pager::PageUp() {
  top_ -= height_;
  Clamp();
}
void Pager::PageDown() {
  top_ += height_;
  Clamp();
}

}  // namespace vantel::history_pager
