// Word wrap of plain text and of styled header segments. Each wrap runs
// either building its rows or only counting them, so that the body can be
// measured without building the rows it will not show.
#include <algorithm>

#include "base/utf8.h"
#include "cli/internal/messages/msg_panel/msg_panel_internal.h"
#include "cli/internal/screen_text/text_width/text_width.h"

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

// The rows being built: the last one is open. Without `out` only counts.
class SegWrap {
 public:
  SegWrap(int first, int rest, std::vector<Segs>* out)
      : first_(std::max(first, 1)), rest_(std::max(rest, 1)), out_(out) {
    if (out_ != nullptr) out_->emplace_back();
  }

  void Add(std::string_view text, std::string_view style) {
    if (text.front() == ' ') {
      if (width_ == 0 && !open_used_) return;  // no row begins with spaces
      if (out_ != nullptr) waiting_.push_back({text, style});
      waiting_width_ += static_cast<int>(text.size());
      return;
    }
    int w = WidthOf(text);
    while (w > Room()) {
      if (open_used_) NewRow();
      auto [piece, rest] = SplitAt(text, Room());
      Put(piece, style, WidthOf(piece));
      NewRow();
      text = rest;
      w = WidthOf(text);
      if (text.empty()) return;
    }
    if (open_used_ && waiting_width_ + width_ + w > Room()) NewRow();
    if (open_used_) {
      if (out_ != nullptr) out_->back().insert(out_->back().end(), waiting_.begin(), waiting_.end());
      width_ += waiting_width_;
    }
    waiting_.clear();
    waiting_width_ = 0;
    Put(text, style, w);
  }

  // The number of rows; the rows themselves are in `out`.
  int Finish() {
    if (rows_ > 1 && !open_used_) {
      --rows_;
      if (out_ != nullptr) out_->pop_back();
    }
    return rows_;
  }

 private:
  int Room() const { return rows_ == 1 ? first_ : rest_; }
  void NewRow() {
    ++rows_;
    if (out_ != nullptr) out_->emplace_back();
    width_ = 0;
    open_used_ = false;
    waiting_.clear();
    waiting_width_ = 0;
  }
  void Put(std::string_view text, std::string_view style, int w) {
    if (out_ != nullptr) out_->back().push_back({text, style});
    width_ += w;
    open_used_ = true;
  }

  int first_, rest_;
  std::vector<Segs>* out_;
  int rows_ = 1;
  int width_ = 0;
  bool open_used_ = false;
  Segs waiting_;
  int waiting_width_ = 0;
};

int RunSegWrap(const Segs& segs, int first, int rest, std::vector<Segs>* out) {
  SegWrap wrap(first, rest, out);
  for (const auto& s : segs) {
    // Runs of spaces (U+0020 only) and runs of other characters.
    const std::string_view t = s.text;
    size_t i = 0;
    while (i < t.size()) {
      const bool space = t[i] == ' ';
      size_t j = i;
      while (j < t.size() && (t[j] == ' ') == space) ++j;
      wrap.Add(t.substr(i, j - i), s.style);
      i = j;
    }
  }
  return wrap.Finish();
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The word wrap; without `out` only counts the lines.
int RunWrap(std::string_view text, int width, std::vector<std::string>* out) {
  if (width <= 0) return 0;
  int lines = 0;
  std::string line;
  int line_w = 0;
  bool open = false;
  auto close = [&] {
    ++lines;
    if (out != nullptr) out->push_back(std::move(line));
    line.clear();
    line_w = 0;
    open = false;
  };
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !IsSpace(text[j])) ++j;
    if (j == i) break;
    std::string_view word = text.substr(i, j - i);
    i = j;
    int w = WidthOf(word);
    while (w > width) {
      if (open) close();
      auto [piece, rest] = SplitAt(word, width);
      if (out != nullptr) line.assign(piece);
      close();
      word = rest;
      w = WidthOf(word);
    }
    if (word.empty()) continue;
    if (open && line_w + 1 + w > width) close();
    if (open) {
      if (out != nullptr) line += ' ';
      ++line_w;
    }
    if (out != nullptr) line += word;
    line_w += w;
    open = true;
  }
  if (open) close();
  return lines;
}

}  // namespace

std::vector<Segs> WrapSegs(const Segs& segs, int first, int rest) {
  std::vector<Segs> rows;
  RunSegWrap(segs, first, rest, &rows);
  return rows;
}

int WrapSegsCount(const Segs& segs, int first, int rest) { return RunSegWrap(segs, first, rest, nullptr); }

int WrapCount(std::string_view text, int width) { return RunWrap(text, width, nullptr); }

}  // namespace internal

std::vector<std::string> Wrap(std::string_view text, int width) {
  std::vector<std::string> lines;
  internal::RunWrap(text, width, &lines);
  return lines;
}

}  // namespace vantel::msg_panel
