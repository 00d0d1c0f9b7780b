// The scan looks for ESC [ ? through its rare third byte instead of visiting
// every ESC: the sequences it reads hold no ESC, so it finds exactly the ones
// the byte-by-byte walk would, in the same order.
#include "cli/internal/keys/mouse_mode/mouse_mode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cli/internal/terminal/csi/csi.h"

namespace vantel::mouse_mode {

namespace {
constexpr std::size_t kTailMax = 64;
constexpr int64_t kNumberCap = 1 << 20;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsParam(char c) { return IsDigit(c) || c == ';'; }

// Where the walk would stop at an unfinished sequence (see kitty_kbd).
std::size_t TailStart(std::string_view s) {
  const std::size_t n = s.size();
  const void* last = ::memrchr(s.data(), csi::kEsc, n);
  if (last == nullptr) return n;
  const std::size_t q = static_cast<const char*>(last) - s.data();
  if (n >= 2 && static_cast<unsigned char>(s[n - 2]) == csi::kEsc) return n - 2;
  if (q + 3 > n) return q;
  if (s[q + 1] != '[' || s[q + 2] != '?') return n;
  for (std::size_t j = q + 3; j < n; ++j) {
    if (!IsParam(s[j])) return n;
  }
  return q;
}
}  // namespace

void Detector::Apply(std::string_view params, bool set) {
  int64_t v = 0;
  bool have = false;
  auto number = [&] {
    if (!have) return;
    unknown_ = false;
    switch (v) {
      case 9: m9_ = set; break;
      case 1000: m1000_ = set; break;
      case 1002: m1002_ = set; break;
      case 1003: m1003_ = set; break;
      default: break;
    }
    v = 0;
    have = false;
  };
  for (char c : params) {
    if (c == ';') {
      number();
    } else if (IsDigit(c)) {
      v = std::min(kNumberCap, v * 10 + (c - '0'));
      have = true;
    }
  }
  number();
}

void Detector::Feed(std::string_view chunk) {
  std::lock_guard lk(mu_);
  std::string joined;
  const std::string_view data = csi::TakePending(pending_, chunk, joined);
  const std::size_t tail = TailStart(data);
  const std::string_view body = data.substr(0, tail);
  for (std::size_t p = csi::FindIntro(body, 0, '[', '?'); p != std::string_view::npos;) {
    std::size_t j = p + 3;
    while (IsParam(data[j])) ++j;  // complete before the tail: ends inside data
    std::size_t next = j;
    if (data[j] == 'h' || data[j] == 'l') {
      Apply(data.substr(p + 3, j - p - 3), data[j] == 'h');
      next = j + 1;
    }
    p = csi::FindIntro(body, next, '[', '?');
  }
  if (tail < data.size() && data.size() - tail <= kTailMax) pending_.assign(data.substr(tail));
}

bool Detector::On() const {
  std::lock_guard lk(mu_);
  return m9_ || m1000_ || m1002_ || m1003_;
}

bool Detector::Unknown() const {
  std::lock_guard lk(mu_);
  return unknown_;
}

void Detector::MarkUnknown() {
  std::lock_guard lk(mu_);
  m9_ = m1000_ = m1002_ = m1003_ = false;
  pending_.clear();
  unknown_ = true;
}

void Detector::Reset() {
  std::lock_guard lk(mu_);
  m9_ = m1000_ = m1002_ = m1003_ = false;
  unknown_ = false;
  pending_.clear();
}

void Detector::DropPending() {
  std::lock_guard lk(mu_);
  pending_.clear();
}

}  // namespace vantel::mouse_mode
