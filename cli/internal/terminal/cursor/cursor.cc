#include "cli/internal/terminal/cursor/cursor.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/utf8.h"
#include "cli/internal/terminal/csi/csi.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::cursor {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr std::size_t kTailMax = 64;
constexpr int kNumberCap = 1 << 30;

// Whether s begins with a whole UTF-8 sequence or with bytes that can never
// become one (false: a valid beginning that needs more bytes).
bool FullRune(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return true;  // ASCII or a byte that starts nothing
  }
  if (s.size() >= need) return true;
  if (s.size() > 1) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 < lo || b1 > hi) return true;
  }
  if (s.size() > 2) {
    const auto b2 = static_cast<unsigned char>(s[2]);
    if (b2 < 0x80 || b2 > 0xBF) return true;
  }
  return false;
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// The index of the lowest byte of a word loaded from memory whose high bit
// is set in mask (which is not 0): on a little-endian machine, the first
// such byte in memory.
std::size_t FirstFlagged(uint64_t mask) { return static_cast<std::size_t>(std::countr_zero(mask)) >> 3; }

// The end of the run of printable ASCII bytes (0x20 to 0x7F) from i,
// eight bytes at a time where it can.
std::size_t PrintableEnd(const unsigned char* s, std::size_t i, std::size_t n) {
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    // A byte below 0x20 or with its high bit set stops the run. A borrow
    // only flags bytes after one that is flagged already, so the first
    // flagged byte is the true end.
    const uint64_t stop = (((w - kOnes * 0x20) & ~w) | w) & kHigh;
    if (stop != 0) {
      if constexpr (kLittleEndian) return i + FirstFlagged(stop);
      break;
    }
    i += 8;
  }
  while (i < n && s[i] >= 0x20 && s[i] < 0x80) ++i;
  return i;
}

// The first byte from q on that is not a parameter or intermediate byte of
// a control sequence (0x20 to 0x3F), or end.
const unsigned char* ParamsEnd(const unsigned char* q, const unsigned char* end) {
  if constexpr (kLittleEndian) {
    while (end - q >= 8) {
      uint64_t w;
      std::memcpy(&w, q, 8);
      // Zero exactly in the bytes whose top three bits are 001.
      const uint64_t y = (w & (kOnes * 0xE0)) ^ (kOnes * 0x20);
      const uint64_t outside = (((y & kLow7) + kLow7) | y) & kHigh;
      if (outside != 0) return q + FirstFlagged(outside);
      q += 8;
    }
  }
  while (q < end && csi::IsParamOrIntermediate(*q)) ++q;
  return q;
}

int Clamp(int v, int n) { return v < 0 ? 0 : std::min(v, n - 1); }

// The leading decimal digits of s (capped), and whether there were any.
int LeadingNumber(std::string_view s, bool* any) {
  int64_t v = 0;
  *any = false;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = std::min<int64_t>(kNumberCap, v * 10 + (c - '0'));
    *any = true;
  }
  return static_cast<int>(v);
}

int ParseN(std::string_view params) {
  bool any = false;
  const int v = LeadingNumber(params, &any);
  return (!any || v == 0) ? 1 : v;
}

std::pair<int, int> ParsePair(std::string_view params) {
  const std::size_t semi = params.find(';');
  bool any = false;
  int a = LeadingNumber(params.substr(0, semi), &any);
  if (!any) a = 1;
  int b = 1;
  if (semi != std::string_view::npos) {
    b = LeadingNumber(params.substr(semi + 1), &any);
    if (!any) b = 1;
  }
  return {a, b};
}

bool HasParam(std::string_view params, int n) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t semi = params.find(';', start);
    bool any = false;
    const int v = LeadingNumber(params.substr(start, semi == std::string_view::npos ? semi : semi - start), &any);
    if (any && v == n) return true;
    if (semi == std::string_view::npos) return false;
    start = semi + 1;
  }
}

}  // namespace

Tracker::Tracker(int rows, int cols) : rows_(rows <= 0 ? 24 : rows), cols_(cols <= 0 ? 80 : cols) {}

// Ahead of their callers, which run for every printed run and so want them
// inlined.
inline void Tracker::WrapLine() {
  col_ = 0;
  if (row_ < rows_ - 1) ++row_;
}

inline void Tracker::InkRow() {
  if (trackMax_ && !altScreen_) maxRowSeen_ = std::max(maxRowSeen_, row_);
}

// `count` printable ASCII bytes (DEL included), one column each.
inline void Tracker::ApplyPrintable(std::size_t count) {
  printed_ += static_cast<int64_t>(count);
  while (count > 0) {
    if (col_ >= cols_) WrapLine();
    InkRow();
    const std::size_t take = std::min(count, static_cast<std::size_t>(cols_ - col_));
    col_ += static_cast<int>(take);
    count -= take;
    if (col_ >= cols_) WrapLine();
  }
}

void Tracker::Feed(std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard lk(mu_);
  fed_ = true;
  std::string joined;
  const std::string_view data = csi::TakePending(pending_, bytes, joined);
  const std::size_t n = data.size();
  const auto* s = reinterpret_cast<const unsigned char*>(data.data());
  auto hold = [&](std::size_t from) {
    if (n - from <= kTailMax) pending_.assign(data.substr(from));
  };
  std::size_t i = 0;
  while (i < n) {
    if (inString_) {
      std::size_t k = i;
      bool ended = false;
      while (k < n) {
        if (s[k] == csi::kBel) {
          k += 1;
          ended = true;
          break;
        }
        if (s[k] == kEsc && k + 1 < n && s[k + 1] == '\\') {
          k += 2;
          ended = true;
          break;
        }
        ++k;
      }
      if (!ended) {
        if (s[n - 1] == kEsc) pending_.assign(1, static_cast<char>(kEsc));
        return;
      }
      inString_ = false;
      i = k;
      continue;
    }
    const unsigned char b = s[i];
    if (b == kEsc) {
      if (i + 1 < n && s[i + 1] == '[') {
        // A control sequence, the commonest by far; colours (final 'm')
        // neither move the cursor nor change a mode, so they are passed
        // over without a look at their parameters.
        const unsigned char* const end = s + n;
        const unsigned char* q = ParamsEnd(s + i + 2, end);
        if (q == end) return hold(i);
        const std::size_t j = static_cast<std::size_t>(q - s);
        if (*q != 'm') ApplyEscape(data.substr(i, j + 1 - i), *q);
        i = j + 1;
        continue;
      }
      if (i + 1 < n && csi::IsStringIntroducer(s[i + 1])) {
        inString_ = true;
        i += 2;
        continue;
      }
      if (i + 1 < n && csi::IsIntermediateByte(s[i + 1])) {
        // ESC, intermediates and a final byte are one sequence (character-set
        // designations such as ESC ( B print nothing).
        std::size_t j = i + 1;
        while (j < n && csi::IsIntermediateByte(s[j])) ++j;
        if (j == n) return hold(i);
        if (s[j] >= 0x30 && s[j] <= 0x7E) ++j;
        i = j;
        continue;
      }
      const csi::Sequence q = csi::ScanSequence(data.substr(i));
      if (!q.complete) return hold(i);
      ApplyEscape(data.substr(i, q.length), q.final);
      i += q.length;
      continue;
    }
    if (b >= 0x80) {
      if (!FullRune(data.substr(i))) {
        pending_.assign(data.substr(i));
        return;
      }
      const base::utf8::Decoded d = base::utf8::DecodeRune(data.substr(i));
      ApplyRune(d.rune);
      i += d.size;
      continue;
    }
    if (b >= 0x20) {
      const std::size_t j = PrintableEnd(s, i + 1, n);
      ApplyPrintable(j - i);
      i = j;
      continue;
    }
    ApplyByte(b);
    ++i;
  }
}


void Tracker::ClampCursor() {
  row_ = Clamp(row_, rows_);
  col_ = Clamp(col_, cols_);
}

void Tracker::ApplyByte(unsigned char b) {
  switch (b) {
    case 0x08:
      if (col_ > 0) --col_;
      return;
    case 0x09:
      col_ = (col_ / 8 + 1) * 8;
      if (col_ >= cols_) col_ = cols_ - 1;
      return;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      if (row_ < rows_ - 1) ++row_;
      return;
    case 0x0D:
      col_ = 0;
      return;
    default:
      return;
  }
}


void Tracker::ApplyRune(char32_t r) {
  const int w = text_width::Rune(r);
  ++printed_;
  if (col_ + w > cols_) WrapLine();
  InkRow();
  col_ += w;
  if (col_ >= cols_) WrapLine();
}

void Tracker::ApplyEscape(std::string_view seq, unsigned char final) {
  if (seq.size() < 2) return;
  if (seq[1] != '[') {
    switch (seq[1]) {
      case '7':
        savedRow_ = row_;
        savedCol_ = col_;
        saved_ = true;
        return;
      case '8':
        if (saved_) {
          row_ = savedRow_;
          col_ = savedCol_;
          ClampCursor();
        }
        return;
      case 'c':
        row_ = col_ = 0;
        saved_ = false;
        altScreen_ = false;
        maxRowSeen_ = mainMaxRowSeen_ = 0;
        return;
      default:
        return;
    }
  }
  switch (final) {  // only these finals move the cursor or change a mode
    case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G': case '`':
    case 'a': case 'd': case 'e': case 'H': case 'f': case 'J': case 'h': case 'l':
    case 's': case 'u':
      break;
    default:
      return;
  }
  std::string_view params = seq.substr(2, seq.size() - 3);
  // Parameters opening with <, = or > belong to other protocols (kitty
  // keyboard push and pop, device attributes): not moves, not modes.
  if (!params.empty() && (params[0] == '<' || params[0] == '=' || params[0] == '>')) return;
  const bool priv = !params.empty() && params[0] == '?';
  if (priv) params.remove_prefix(1);
  bool moved = false;
  ApplyCSIMove(final, params, &moved);
  if (!moved) ApplyCSIMode(final, params, priv);
}

void Tracker::ApplyCSIMove(unsigned char final, std::string_view params, bool* moved) {
  *moved = true;
  const int n = ParseN(params);
  switch (final) {
    case 'A':
      row_ = Clamp(row_ - n, rows_);
      return;
    case 'B':
    case 'e':
      row_ = Clamp(row_ + n, rows_);
      return;
    case 'C':
    case 'a':
      col_ = Clamp(col_ + n, cols_);
      return;
    case 'D':
      col_ = Clamp(col_ - n, cols_);
      return;
    case 'E':
      row_ = Clamp(row_ + n, rows_);
      col_ = 0;
      return;
    case 'F':
      row_ = Clamp(row_ - n, rows_);
      col_ = 0;
      return;
    case 'G':
    case '`':
      col_ = Clamp(n - 1, cols_);
      return;
    case 'd':
      row_ = Clamp(n - 1, rows_);
      return;
    case 'H':
    case 'f': {
      const auto [r, c] = ParsePair(params);
      row_ = Clamp(r - 1, rows_);
      col_ = Clamp(c - 1, cols_);
      return;
    }
    default:
      *moved = false;
      return;
  }
}

void Tracker::ApplyCSIMode(unsigned char final, std::string_view params, bool priv) {
  switch (final) {
    case 'J': {
      if (priv) return;
      const int first = ParseN(params);
      if (first == 2 || first == 3) maxRowSeen_ = 0;
      return;
    }
    case 'h':
      if (priv && HasParam(params, 1049) && !altScreen_) EnterAltScreen();
      return;
    case 'l':
      if (priv && HasParam(params, 1049) && altScreen_) ExitAltScreen();
      return;
    case 's':
      if (!priv) {
        savedRow_ = row_;
        savedCol_ = col_;
        saved_ = true;
      }
      return;
    case 'u':
      if (!priv && saved_) {
        row_ = savedRow_;
        col_ = savedCol_;
        ClampCursor();
      }
      return;
    default:
      return;
  }
}

void Tracker::EnterAltScreen() {
  altScreen_ = true;
  mainRow_ = row_;
  mainCol_ = col_;
  mainMaxRowSeen_ = maxRowSeen_;
  row_ = col_ = maxRowSeen_ = 0;
}

void Tracker::ExitAltScreen() {
  altScreen_ = false;
  row_ = mainRow_;
  col_ = mainCol_;
  maxRowSeen_ = mainMaxRowSeen_;
  ClampCursor();
}

std::pair<int, int> Tracker::Cursor() const {
  std::lock_guard lk(mu_);
  return {row_, col_};
}

std::pair<int, int> Tracker::Position() const {
  std::lock_guard lk(mu_);
  if (altScreen_) return {mainRow_, mainCol_};
  return {row_, col_};
}

bool Tracker::Fed() const {
  std::lock_guard lk(mu_);
  return fed_;
}

int Tracker::MaxRowSeen() const {
  std::lock_guard lk(mu_);
  return maxRowSeen_;
}

int64_t Tracker::Printed() const {
  std::lock_guard lk(mu_);
  return printed_;
}

void Tracker::SetTrackMax(bool on) {
  std::lock_guard lk(mu_);
  trackMax_ = on;
}

void Tracker::ResumeTrackMax() {
  std::lock_guard lk(mu_);
  trackMax_ = true;
  if (!altScreen_) maxRowSeen_ = std::max(maxRowSeen_, row_);
}

void Tracker::ScrollUpLocked(int n) {
  if (n <= 0) return;
  maxRowSeen_ = std::max(0, maxRowSeen_ - n);
  mainMaxRowSeen_ = std::max(0, mainMaxRowSeen_ - n);
}

void Tracker::ScrollUp(int n) {
  std::lock_guard lk(mu_);
  ScrollUpLocked(n);
}

void Tracker::FollowScroll(int n) {
  if (n < 1) return;
  std::lock_guard lk(mu_);
  ScrollUpLocked(n);
  if (altScreen_) {
    mainRow_ = std::max(0, mainRow_ - n);
  } else {
    row_ = std::max(0, row_ - n);
  }
}

void Tracker::Reset() {
  std::lock_guard lk(mu_);
  row_ = col_ = 0;
  savedRow_ = savedCol_ = 0;
  saved_ = false;
  altScreen_ = false;
  mainRow_ = mainCol_ = 0;
  pending_.clear();
  inString_ = false;
  fed_ = false;
  maxRowSeen_ = mainMaxRowSeen_ = 0;
}

void Tracker::Resize(int rows, int cols) {
  std::lock_guard lk(mu_);
  if (rows > 0) rows_ = rows;
  if (cols > 0) cols_ = cols;
  ClampCursor();
}

}  // namespace vantel::cursor
