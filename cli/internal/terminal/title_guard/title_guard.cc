#include "cli/internal/terminal/title_guard/title_guard.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace vantel::title_guard {

namespace {

constexpr char kEsc = 0x1B;
constexpr char kBel = 0x07;
constexpr char kCan = 0x18;
constexpr char kSub = 0x1A;
constexpr std::string_view kST = "\x1b\\";
// A number this large already names no title and no clipboard.
constexpr std::uint32_t kNumberCap = 1000000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// BEL, CAN and SUB end a string at once.
bool EndsString(char c) { return c == kBel || c == kCan || c == kSub; }

// Whether ESC and b leave the guard in the ground state with both let out:
// b starts no title, clipboard query or string, and is no second ESC.
bool LetOutAfterEsc(char b) {
  switch (b) {
    case ']': case 'k': case '_': case '^': case 'X': case 'P': case kEsc:
      return false;
    default:
      return true;
  }
}

// The first byte at or after `at` that ends a string or may (ESC).
std::size_t NextStringEnd(std::string_view s, std::size_t at) {
  for (; at < s.size(); ++at) {
    const char c = s[at];
    if (c == kEsc || EndsString(c)) return at;
  }
  return s.size();
}

}  // namespace

// Lets the held bytes out: the terminal now sees the sequence they begin.
void Filter::Release(std::string& out) {
  out.append(held_);
  held_.clear();
  open_string_ = false;
}

// The held bytes begin a sequence that is removed: they go, and so does
// everything up to its terminator.
void Filter::StartDrop(std::string& out) {
  held_.clear();
  // The ESC that began this sequence was to end a string already let out;
  // it goes with the sequence, so the string is ended here instead.
  if (open_string_) out.append(kST);
  open_string_ = false;
  state_ = State::kDrop;
}

void Filter::Step(char b, std::string& out) {
  switch (state_) {
    case State::kGround:
      if (b == kEsc) {
        held_.assign(1, kEsc);
        state_ = State::kEsc;
      } else {
        out.push_back(b);
      }
      return;

    case State::kEsc:
      if (b == ']') {
        held_.push_back(b);
        number_ = 0;
        digits_ = false;
        state_ = State::kOscNumber;
      } else if (b == 'k' || b == '_' || b == '^' || b == 'X') {
        StartDrop(out);  // a screen title, APC, PM or SOS
      } else if (b == kEsc) {
        // ESC ESC: a terminal drops the first; so does the guard, so that
        // it never stands alone in front of a sequence removed next.
      } else {
        held_.push_back(b);
        Release(out);
        state_ = b == 'P' ? State::kPass : State::kGround;
      }
      return;

    case State::kOscNumber:
      if (IsDigit(b)) {
        held_.push_back(b);
        digits_ = true;
        number_ = std::min(kNumberCap, number_ * 10 + static_cast<std::uint32_t>(b - '0'));
        if (held_.size() > kHoldMax) StartDrop(out);
      } else if (b == ';' && number_ < 3) {
        StartDrop(out);  // OSC 0, 1, 2: a title
      } else if (!digits_ && (b == 'l' || b == 'L')) {
        StartDrop(out);  // dtterm's window title and icon label
      } else if (b == ';' && number_ == 52) {
        held_.push_back(b);
        state_ = State::kClipSel;
      } else if (b == kEsc) {
        Release(out);  // cut short: the ESC starts the next sequence
        open_string_ = true;
        held_.assign(1, kEsc);
        state_ = State::kEsc;
      } else {
        held_.push_back(b);
        Release(out);
        state_ = EndsString(b) ? State::kGround : State::kPass;
      }
      return;

    case State::kClipSel:
      if (b == ';') {
        held_.push_back(b);
        state_ = State::kClipData;
      } else if (b == kEsc) {
        Release(out);
        open_string_ = true;
        held_.assign(1, kEsc);
        state_ = State::kEsc;
      } else if (EndsString(b)) {
        held_.push_back(b);
        Release(out);
        state_ = State::kGround;
      } else {
        held_.push_back(b);
        if (held_.size() > kHoldMax) StartDrop(out);
      }
      return;

    case State::kClipData:
      if (b == '?') {
        held_.push_back(b);
        state_ = State::kClipQuery;
      } else if (b == kEsc) {
        Release(out);
        open_string_ = true;
        held_.assign(1, kEsc);
        state_ = State::kEsc;
      } else {
        held_.push_back(b);
        Release(out);  // a clipboard write
        state_ = EndsString(b) ? State::kGround : State::kPass;
      }
      return;

    case State::kClipQuery:
      if (b == kEsc) {
        StartDrop(out);  // the query, whether ST or a cut ends it
        state_ = State::kDropEsc;
      } else if (EndsString(b)) {
        StartDrop(out);
        state_ = State::kGround;
      } else {
        held_.push_back(b);
        Release(out);  // data that merely begins with ?: a write
        state_ = State::kPass;
      }
      return;

    case State::kPass:
      if (b == kEsc) {
        held_.assign(1, kEsc);
        state_ = State::kPassEsc;
      } else {
        out.push_back(b);
        if (EndsString(b)) state_ = State::kGround;
      }
      return;

    case State::kPassEsc:
      if (b == '\\') {
        held_.push_back(b);
        Release(out);
        state_ = State::kGround;
      } else {
        // The string was cut short; the terminal ends it at this ESC.
        held_.clear();
        open_string_ = true;
        held_.assign(1, kEsc);
        state_ = State::kEsc;
        Step(b, out);
      }
      return;

    case State::kDrop:
      if (b == kEsc) {
        state_ = State::kDropEsc;
      } else if (EndsString(b)) {
        state_ = State::kGround;
      }
      return;

    case State::kDropEsc:
      if (b == '\\') {
        state_ = State::kGround;
      } else {
        // The removed string ends just before this ESC, which begins the
        // next sequence.
        held_.assign(1, kEsc);
        state_ = State::kEsc;
        Step(b, out);
      }
      return;
  }
}

std::string Filter::Strip(std::string_view chunk) {
  std::string out;
  out.reserve(chunk.size() + held_.size());
  std::size_t i = 0;
  const std::size_t n = chunk.size();
  while (i < n) {
    // Runs that cannot change the state are copied (or skipped) whole.
    if (state_ == State::kGround) {
      // An ESC whose next byte is here and begins no string goes out with
      // that byte as Step would let them out (a colour, a cursor move, a
      // charset), without holding the ESC first: colourful output is mostly
      // these, and the whole run around them is copied at once.
      const std::size_t run = i;
      bool passed = false;
      for (;;) {
        const void* hit = std::memchr(chunk.data() + i, kEsc, n - i);
        i = hit == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data());
        if (i + 1 >= n || !LetOutAfterEsc(chunk[i + 1])) break;
        i += 2;
        passed = true;
      }
      out.append(chunk.substr(run, i - run));
      if (passed) open_string_ = false;
      if (i == n) break;
    } else if (state_ == State::kPass || state_ == State::kDrop) {
      const std::size_t at = NextStringEnd(chunk, i);
      if (state_ == State::kPass) out.append(chunk.substr(i, at - i));
      i = at;
      if (i == n) break;
    }
    Step(chunk[i], out);
    ++i;
  }
  DropC1(out);
  return out;
}

namespace {

// Whether s holds an ESC or a 0xC2, the only bytes that can start what the
// guard takes out: 16 bytes a step.
bool HoldsEscOrC2(std::string_view s) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i esc = _mm_set1_epi8(static_cast<char>(kEsc));
  const __m128i c2 = _mm_set1_epi8(static_cast<char>(0xC2));
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, esc), _mm_cmpeq_epi8(v, c2))) != 0) return true;
  }
#endif
  for (; i < s.size(); ++i) {
    if (s[i] == kEsc || s[i] == '\xC2') return true;
  }
  return false;
}

}  // namespace

std::string_view Filter::Pass(std::string_view chunk, std::string& out) {
  // Strip of such a chunk copies it whole and leaves every state as it was.
  if (state_ == State::kGround && !after_c2_ && !HoldsEscOrC2(chunk)) return chunk;
  out = Strip(chunk);
  return out;
}

// Takes the second byte out of every UTF-8 C1 control in what is let out,
// also where the 0xC2 ended the previous call's bytes.
void Filter::DropC1(std::string& out) {
  if (out.empty()) return;
  const std::size_t at = after_c2_ ? 0 : out.find('\xC2');
  if (at != std::string::npos) {
    bool prev_c2 = after_c2_ && at == 0;
    std::size_t keep = at;
    for (std::size_t i = at; i < out.size(); ++i) {
      const auto c = static_cast<unsigned char>(out[i]);
      if (prev_c2 && c >= 0x80 && c <= 0x9F) continue;
      out[keep++] = out[i];
      prev_c2 = c == 0xC2;
    }
    out.resize(keep);
  }
  after_c2_ = !out.empty() ? static_cast<unsigned char>(out.back()) == 0xC2 : after_c2_;
}

void Filter::Reset() {
  state_ = State::kGround;
  after_c2_ = false;
  held_.clear();
  number_ = 0;
  digits_ = false;
  open_string_ = false;
}

bool Filter::HoldsLoneEscape() const { return state_ == State::kEsc || state_ == State::kPassEsc; }

std::string Strip(std::string_view bytes) {
  Filter f;
  std::string out = f.Strip(bytes);
  if (f.HoldsLoneEscape()) out.push_back(kEsc);
  return out;
}

}  // namespace vantel::title_guard
