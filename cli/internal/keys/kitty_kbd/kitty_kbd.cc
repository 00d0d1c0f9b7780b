// The scan looks for the rare third bytes ('<', '>') instead of every ESC:
// the sequences it cares about never contain an ESC, so every occurrence
// of ESC [ < or ESC [ > outside the unfinished tail is one the byte-by-byte
// walk would reach, in the same order.
#include "cli/internal/keys/kitty_kbd/kitty_kbd.h"

#include <algorithm>
#include <cstring>

#include "cli/internal/terminal/csi/csi.h"

namespace vantel::kitty_kbd {

namespace {
constexpr std::size_t kTailMax = 64;
constexpr int64_t kCountCap = int64_t{1} << 30;
constexpr std::size_t npos = std::string_view::npos;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the walk would stop at an unfinished sequence: an ESC with fewer
// than 3 bytes after it, or ESC [ < or > whose digits run to the end. n when
// nothing is unfinished.
std::size_t TailStart(std::string_view s) {
  const std::size_t n = s.size();
  const void* last = ::memrchr(s.data(), csi::kEsc, n);
  if (last == nullptr) return n;
  const std::size_t q = static_cast<const char*>(last) - s.data();
  if (n >= 2 && static_cast<unsigned char>(s[n - 2]) == csi::kEsc) return n - 2;
  if (q + 3 > n) return q;
  if (s[q + 1] != '[' || (s[q + 2] != '<' && s[q + 2] != '>')) return n;
  for (std::size_t j = q + 3; j < n; ++j) {
    if (!IsDigit(s[j])) return n;
  }
  return q;
}
}  // namespace

void Detector::Feed(std::string_view chunk) {
  std::lock_guard lk(mu_);
  std::string joined;
  const std::string_view data = csi::TakePending(pending_, chunk, joined);
  const std::size_t tail = TailStart(data);
  const std::string_view body = data.substr(0, tail);
  std::size_t push = csi::FindIntro(body, 0, '[', '>');
  std::size_t pop = csi::FindIntro(body, 0, '[', '<');
  while (push != npos || pop != npos) {
    const std::size_t p = std::min(push, pop);
    const bool isPush = p == push;
    std::size_t j = p + 3;
    int64_t count = 0;
    bool digits = false;
    // A sequence before the tail is complete: its digits end inside data.
    while (IsDigit(data[j])) {
      count = std::min(kCountCap, count * 10 + (data[j] - '0'));
      digits = true;
      ++j;
    }
    std::size_t next = j;
    if (data[j] == 'u') {
      if (isPush) {
        ++depth_;
      } else {
        depth_ = std::max<int64_t>(0, depth_ - (digits ? count : 1));
      }
      next = j + 1;
    }
    if (push != npos && push < next) push = csi::FindIntro(body, next, '[', '>');
    if (pop != npos && pop < next) pop = csi::FindIntro(body, next, '[', '<');
  }
  if (tail < data.size() && data.size() - tail <= kTailMax) pending_.assign(data.substr(tail));
}

int64_t Detector::Depth() const {
  std::lock_guard lk(mu_);
  return depth_;
}

void Detector::Reset() {
  std::lock_guard lk(mu_);
  depth_ = 0;
  pending_.clear();
}

void Detector::DropPending() {
  std::lock_guard lk(mu_);
  pending_.clear();
}

}  // namespace vantel::kitty_kbd
