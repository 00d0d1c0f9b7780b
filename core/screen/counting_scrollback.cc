#include "core/screen/counting_scrollback.h"

#include <cstddef>

namespace vantel::screen {

void countingScrollback::Push(std::span<const term::Cell> line) {
  ++rows_;
  inner_->Push(line);
}

void countingScrollback::PushWrapped(std::span<const term::Cell> line, bool wrapped) {
  ++rows_;
  inner_->PushWrapped(line, wrapped);
}

std::optional<term::Line> countingScrollback::Pop() {
  std::optional<term::Line> l = inner_->Pop();
  if (l) Lower(1);
  return l;
}

std::optional<std::pair<term::Line, bool>> countingScrollback::PopWrapped() {
  std::optional<std::pair<term::Line, bool>> l = inner_->PopWrapped();
  if (l) Lower(1);
  return l;
}

void countingScrollback::ReplaceWrapped(std::vector<term::Line> lines, std::vector<bool> flags) {
  const std::uint64_t have = static_cast<std::uint64_t>(inner_->Len());
  const std::uint64_t want = lines.size();
  if (want > have) {
    rows_ += want - have;
  } else {
    Lower(have - want);
  }
  const std::int64_t m = inner_->MaxLines();
  // A limit of 0 or less means unlimited: passing nothing on would lose the
  // whole scrollback.
  if (m > 0 && static_cast<std::uint64_t>(m) < want) {
    const std::size_t cut = static_cast<std::size_t>(want - static_cast<std::uint64_t>(m));
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(cut));
    if (flags.size() > cut) {
      flags.erase(flags.begin(), flags.begin() + static_cast<std::ptrdiff_t>(cut));
    } else {
      flags.clear();
    }
  }
  inner_->ReplaceWrapped(std::move(lines), std::move(flags));
}

}  // namespace vantel::screen
