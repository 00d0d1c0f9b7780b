// Word wrap of plain text and of styled header segments.
#include <algorithm>

#include "base/utf8.h"
#include "cli/internal/msg_panel/msg_panel_internal.h"
#include "cli/internal/text_width/text_width.h"

namespace vantel::msg_panel {
namespace internal {

std::pair<std::string_view, std::string_view> SplitAt(std::string_view text, int n) {
  int w = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto d = base::utf8::DecodeRune(text.substr(i));
    w += text_width::Rune(d.rune);
    // A character wider than the whole row still goes first, so a split
    // always makes progress.
    if (w > n && i > 0) return {text.substr(0, i), text.substr(i)};
    i += d.size;
    if (w > n) return {text.substr(0, i), text.substr(i)};
  }
  return {text, {}};
}

namespace {

// The rows being built: the last one is open.
class SegWrap {
 public:
  SegWrap(int first, int rest) : first_(std::max(first, 1)), rest_(std::max(rest, 1)) { rows_.emplace_back(); }

  void Add(std::string_view text, std::string_view style) {
    if (text.front() == ' ') {
      if (rows_.back().empty()) return;  // no row begins with spaces
      waiting_.push_back({std::string(text), style});
      waiting_width_ += static_cast<int>(text.size());
      return;
    }
    int w = WidthOf(text);
    while (w > Room()) {
      if (!rows_.back().empty()) NewRow();
      auto [piece, rest] = SplitAt(text, Room());
      Put(piece, style);
      NewRow();
      text = rest;
      w = WidthOf(text);
      if (text.empty()) return;
    }
    if (!rows_.back().empty() && waiting_width_ + width_ + w > Room()) NewRow();
    if (!rows_.back().empty()) {
      for (auto& s : waiting_) {
        width_ += static_cast<int>(s.text.size());
        rows_.back().push_back(std::move(s));
      }
    }
    waiting_.clear();
    waiting_width_ = 0;
    Put(text, style);
  }

  std::vector<Segs> Take() {
    if (rows_.size() > 1 && rows_.back().empty()) rows_.pop_back();
    return std::move(rows_);
  }

 private:
  int Room() const { return rows_.size() == 1 ? first_ : rest_; }
  void NewRow() {
    rows_.emplace_back();
    width_ = 0;
    waiting_.clear();
    waiting_width_ = 0;
  }
  void Put(std::string_view text, std::string_view style) {
    rows_.back().push_back({std::string(text), style});
    width_ += WidthOf(text);
  }

  int first_, rest_;
  std::vector<Segs> rows_;
  int width_ = 0;
  Segs waiting_;
  int waiting_width_ = 0;
};

}  // namespace

std::vector<Segs> WrapSegs(const Segs& segs, int first, int rest) {
  SegWrap wrap(first, rest);
  for (const auto& s : segs) {
    // Runs of spaces (U+0020 only) and runs of other characters.
    std::string_view t = s.text;
    size_t i = 0;
    while (i < t.size()) {
      const bool space = t[i] == ' ';
      size_t j = i;
      while (j < t.size() && (t[j] == ' ') == space) ++j;
      wrap.Add(t.substr(i, j - i), s.style);
      i = j;
    }
  }
  return wrap.Take();
}

}  // namespace internal

std::vector<std::string> Wrap(std::string_view text, int width) {
  std::vector<std::string> lines;
  if (width <= 0) return lines;
  std::string line;
  int line_w = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !is_space(text[j])) ++j;
    if (j == i) break;
    std::string_view word = text.substr(i, j - i);
    i = j;
    int w = internal::WidthOf(word);
    while (w > width) {
      if (!line.empty()) {
        lines.push_back(std::move(line));
        line.clear();
        line_w = 0;
      }
      auto [piece, rest] = internal::SplitAt(word, width);
      lines.emplace_back(piece);
      word = rest;
      w = internal::WidthOf(word);
    }
    if (word.empty()) continue;
    if (!line.empty() && line_w + 1 + w > width) {
      lines.push_back(std::move(line));
      line.clear();
      line_w = 0;
    }
    if (!line.empty()) {
      line += ' ';
      ++line_w;
    }
    line += word;
    line_w += w;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace vantel::msg_panel
