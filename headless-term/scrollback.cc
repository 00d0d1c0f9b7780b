#include "headless-term/scrollback.h"

namespace vantel::term {

void MemoryScrollback::PushWrapped(std::span<const Cell> line, bool wrapped) {
  // Reuse the storage of a line about to be trimmed away.
  if (max_lines_ > 0 && static_cast<std::int64_t>(lines_.size()) >= max_lines_ && !lines_.empty()) {
    term::Line reuse = std::move(lines_.front());
    lines_.pop_front();
    wrapped_.pop_front();
    reuse.assign(line.begin(), line.end());
    lines_.push_back(std::move(reuse));
  } else {
    lines_.emplace_back(line.begin(), line.end());
  }
  wrapped_.push_back(wrapped);
  Trim();
}

void MemoryScrollback::PushTake(term::Line& line, bool wrapped) {
  if (max_lines_ <= 0 || static_cast<std::int64_t>(lines_.size()) < max_lines_ || lines_.empty()) {
    PushWrapped(line, wrapped);
    return;
  }
  term::Line spare = std::move(lines_.front());
  lines_.pop_front();
  wrapped_.pop_front();
  lines_.push_back(std::move(line));
  wrapped_.push_back(wrapped);
  line = std::move(spare);
  Trim();
}

std::optional<Line> MemoryScrollback::Pop() {
  if (lines_.empty()) return std::nullopt;
  term::Line l = std::move(lines_.back());
  lines_.pop_back();
  wrapped_.pop_back();
  return l;
}

std::optional<std::pair<Line, bool>> MemoryScrollback::PopWrapped() {
  if (lines_.empty()) return std::nullopt;
  std::pair<term::Line, bool> out{std::move(lines_.back()), wrapped_.back()};
  lines_.pop_back();
  wrapped_.pop_back();
  return out;
}

const Line* MemoryScrollback::Line(int i) const {
  if (i < 0 || i >= Len()) return nullptr;
  return &lines_[static_cast<std::size_t>(i)];
}

bool MemoryScrollback::LineWrapped(int i) const {
  if (i < 0 || i >= Len()) return false;
  return wrapped_[static_cast<std::size_t>(i)];
}

void MemoryScrollback::Clear() {
  lines_.clear();
  wrapped_.clear();
}

void MemoryScrollback::SetMaxLines(std::int64_t n) {
  max_lines_ = n;
  Trim();
}

void MemoryScrollback::ReplaceWrapped(std::vector<term::Line> lines, std::vector<bool> flags) {
  lines_.clear();
  wrapped_.clear();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lines_.push_back(std::move(lines[i]));
    wrapped_.push_back(i < flags.size() && flags[i]);
  }
  Trim();
}

void MemoryScrollback::Trim() {
  if (max_lines_ <= 0) return;
  while (static_cast<std::int64_t>(lines_.size()) > max_lines_) {
    lines_.pop_front();
    wrapped_.pop_front();
  }
}

void ScrollbackProvider::PushTake(term::Line& line, bool wrapped) { PushScrollbackLine(*this, line, wrapped); }

void PushScrollbackLine(ScrollbackProvider& sb, std::span<const Cell> line, bool wrapped) {
  if (WrapScrollbackProvider* w = sb.AsWrap()) {
    w->PushWrapped(line, wrapped);
  } else {
    sb.Push(line);
  }
}

}  // namespace vantel::term
