#include "cli/internal/title_guard/title_guard.h"

#include <cstring>

namespace vantel::title_guard {

namespace {

constexpr std::size_t kHoldMax = 4096;
constexpr char kEsc = 0x1B;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

enum class Title { kNone, kComplete, kUnfinished };

// Whether a title sequence starts at s[c] (ESC ]); *end is set past it.
Title TitleAt(std::string_view s, std::size_t c, std::size_t* end) {
  const std::size_t n = s.size();
  std::size_t j = c + 2;
  int num = 0;
  while (j < n && IsDigit(s[j])) {
    num = num * 10 + (s[j] - '0');
    if (num >= 3) return Title::kNone;
    ++j;
  }
  if (j >= n || s[j] != ';') return Title::kNone;
  for (std::size_t k = j + 1; k < n; ++k) {
    const char b = s[k];
    if (b == 0x07 || b == 0x18 || b == 0x1A) {
      *end = k + 1;
      return Title::kComplete;
    }
    if (b == kEsc) {
      if (k + 1 >= n) return Title::kUnfinished;  // may still be ESC '\'
      *end = s[k + 1] == '\\' ? k + 2 : k;
      return Title::kComplete;
    }
  }
  return Title::kUnfinished;
}

// The next candidate at or after pos: ESC ] (found through the rarer ']'),
// or an ESC that is the last byte. n when there is none.
std::size_t NextCandidate(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  const char* p = s.data();
  std::size_t at = pos + 1;
  while (at < n) {
    const void* hit = std::memchr(p + at, ']', n - at);
    if (hit == nullptr) break;
    const std::size_t q = static_cast<const char*>(hit) - p;
    if (p[q - 1] == kEsc) return q - 1;
    at = q + 1;
  }
  if (n > pos && p[n - 1] == kEsc) return n - 1;
  return n;
}

// Scans s into out; returns where an unfinished candidate begins (s.size()
// when there is none).
std::size_t Scan(std::string_view s, std::string& out) {
  const std::size_t n = s.size();
  const char* p = s.data();
  std::size_t pos = 0;
  for (;;) {
    const std::size_t c = NextCandidate(s, pos);
    if (c == n) {
      out.append(s.substr(pos));
      return n;
    }
    out.append(s.substr(pos, c - pos));
    std::size_t end = 0;
    switch (TitleAt(s, c, &end)) {
      case Title::kComplete:
        pos = end;
        continue;
      case Title::kUnfinished:
        return c;
      case Title::kNone:
        break;
    }
    bool digitsToEnd = true;
    for (std::size_t k = c + 2; k < n && digitsToEnd; ++k) digitsToEnd = IsDigit(p[k]);
    if (n - c < 3 || digitsToEnd) return c;  // the next chunk decides
    out.append(s.substr(c, 2));  // another OSC: it passes unchanged
    pos = c + 2;
  }
}

}  // namespace

std::string Filter::Strip(std::string_view chunk) {
  std::string joined;
  std::string_view in = chunk;
  if (!pend_.empty()) {
    joined = std::move(pend_);
    pend_.clear();
    joined.append(chunk);
    in = joined;
  }
  std::string out;
  out.reserve(in.size());
  const std::size_t tail = Scan(in, out);
  if (tail < in.size()) {
    if (in.size() - tail <= kHoldMax) {
      pend_.assign(in.substr(tail));
    } else {
      out.append(in.substr(tail));
    }
  }
  return out;
}

std::string Strip(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t tail = Scan(bytes, out);
  out.append(bytes.substr(tail));
  return out;
}

}  // namespace vantel::title_guard
