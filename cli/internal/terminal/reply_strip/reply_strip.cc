// Two single-pass scanners, one a list of rules. Each tries, at every place
// a reply can begin (an ESC for the raw rules; "^[" or a '[' before '[', 'P'
// or ']' for the caret rules), the rules in their order and removes the
// first match, then goes on after it; this is the leftmost-first removal of
// the rules' alternation (reply_strip_re2.cc), which the fuzzer compares.
//
// Raw rules (all begin with ESC):
//   1 ESC [ [0-9;?<>=]* [Rc]        8  ESC [ c          (within 1)
//   2 ESC [ ? [0-9;]* u             9  ESC [ [0-9;]* n
//   3 ESC [ [IO]                    10 ESC [ ? u        (within 2)
//   4 ESC [ [0-9;?<>=]* $ [yp]      11 ESC [ ? [0-9;]+ $ p (within 4)
//   5 ESC [ [0-9]* SP q             12 ESC [ > 0? q
//   6 ESC ] digits ; (rgb|rgba|hsl|gray) [^BEL ESC]* (BEL | ST)
//   13 ESC ] digits ; ? [^BEL ESC]* (BEL | ST)
//   7 ESC P [01>] [^ESC]* ST         14 ESC P + q [^ESC]* ST
// (ST is ESC and a backslash.)
// Caret rules:
//   1-5 as raw 1-5 with "^[" for ESC; 9 "^[[" [IO] at the end (within 3)
//   6 "^[]" up to the nearest echoed ST on its line; 7 "^[P" likewise; 8 "^[P"
//     to the end of the bytes when no line feed follows
//   10 "[[" digits ; digits R; 11 "[[?" [0-9;]+ c; 12 "[[?" [0-9;]+ $ [yp]
//   13 "[P" up to the nearest "[" and backslash with no byte below 0x20
//     before it; 14 "[]" likewise
// At any one place the ESC [ rules end on different bytes, so at most one
// of them matches and their order never matters; the same holds for 6/13,
// 7/14, 10/11/12 and 13/14, and 7 goes before 8.
#include "cli/internal/terminal/reply_strip/reply_strip.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/strings_scan.h"

namespace vantel::reply_strip {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::size_t kNone = std::string_view::npos;

enum Class : unsigned char {
  kDigit = 1,      // 0-9
  kSemi = 2,       // ;
  kPrivate = 4,    // ? < > =
};

constexpr std::array<unsigned char, 256> kClasses = [] {
  std::array<unsigned char, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  t[';'] = kSemi;
  for (char c : {'?', '<', '>', '='}) t[static_cast<unsigned char>(c)] = kPrivate;
  return t;
}();

// One past the run of bytes of the classes in mask from i.
std::size_t Run(std::string_view s, std::size_t i, unsigned char mask) {
  while (i < s.size() && (kClasses[static_cast<unsigned char>(s[i])] & mask) != 0) ++i;
  return i;
}

bool At(std::string_view s, std::size_t i, char c) { return i < s.size() && s[i] == c; }

// The rules that follow a CSI opener ("ESC [" or "^[["), q being the byte
// after it: one run over the parameter bytes, then its final byte says
// which rule can hold. The raw rules 9 and 12 have no caret form. The
// length from q, or 0.
// One past the run of parameter bytes ([0-9;?<>=], which is 0x30 to 0x3F
// but ':') from q; sixteen at a time, the length of nearly every run.
std::size_t ParamsEnd(std::string_view s, std::size_t q) {
#if defined(__SSE2__)
  while (s.size() - std::min(q, s.size()) >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + q));
    const __m128i high = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xF0))), _mm_set1_epi8(0x30));
    const __m128i colon = _mm_cmpeq_epi8(v, _mm_set1_epi8(':'));
    const unsigned params = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(colon, high)));
    if (params != 0xFFFF) return q + static_cast<std::size_t>(__builtin_ctz(~params));
    q += 16;
  }
#endif
  while (q < s.size() && kClasses[static_cast<unsigned char>(s[q])] != 0) ++q;
  return q;
}

std::size_t CsiReply(std::string_view s, std::size_t q, bool raw) {
  const std::size_t a = ParamsEnd(s, q);
  // The classes of the run (and of the run past its first byte), asked
  // only by the final bytes that care.
  const auto classes = [&](std::size_t from) {
    unsigned seen = 0;
    for (std::size_t i = from; i < a; ++i) seen |= kClasses[static_cast<unsigned char>(s[i])];
    return seen;
  };
  if (a >= s.size()) return 0;
  switch (s[a]) {
    case 'R':
    case 'c':  // 1
      return a + 1 - q;
    case '$':  // 4
      return At(s, a + 1, 'y') || At(s, a + 1, 'p') ? a + 2 - q : 0;
    case 'u':  // 2: ? [0-9;]* u
      return s[q] == '?' && (classes(q + 1) & kPrivate) == 0 ? a + 1 - q : 0;
    case 'I':
    case 'O':  // 3
      return a == q ? 1 : 0;
    case ' ':  // 5: [0-9]* SP q
      return (classes(q) & ~kDigit) == 0 && At(s, a + 1, 'q') ? a + 2 - q : 0;
    case 'n':  // 9: [0-9;]* n
      return raw && (classes(q) & kPrivate) == 0 ? a + 1 - q : 0;
    case 'q':  // 12: > 0? q
      return raw && s[q] == '>' && (a == q + 1 || (a == q + 2 && s[q + 1] == '0')) ? a + 1 - q : 0;
    default:
      return 0;
  }
}

// From i: the run of bytes other than BEL and ESC, then BEL or ESC \. One
// past the end, or kNone.
std::size_t StringToBelOrSt(std::string_view s, std::size_t i) {
  while (i < s.size() && s[i] != '\x07' && s[i] != kEsc) ++i;
  if (At(s, i, '\x07')) return i + 1;
  if (At(s, i, kEsc) && At(s, i + 1, '\\')) return i + 2;
  return kNone;
}

// From i: the run of bytes other than ESC, then ESC \.
std::size_t StringToSt(std::string_view s, std::size_t i) {
  const void* esc = i < s.size() ? std::memchr(s.data() + i, kEsc, s.size() - i) : nullptr;
  if (esc == nullptr) return kNone;
  const std::size_t at = static_cast<const char*>(esc) - s.data();
  return At(s, at + 1, '\\') ? at + 2 : kNone;
}

bool StartsWith(std::string_view s, std::size_t i, std::string_view word) {
  return s.size() - std::min(i, s.size()) >= word.size() && s.compare(i, word.size(), word) == 0;
}

// The length of the raw reply at p (s[p] is ESC), or 0.
std::size_t RawReplyAt(std::string_view s, std::size_t p) {
  if (p + 1 >= s.size()) return 0;
  const std::size_t q = p + 2;
  switch (s[p + 1]) {
    case '[': {
      const std::size_t n = CsiReply(s, q, /*raw=*/true);
      return n == 0 ? 0 : 2 + n;
    }
    case ']': {
      const std::size_t d = Run(s, q, kDigit);
      if (d == q || !At(s, d, ';')) return 0;
      std::size_t body = kNone;
      for (std::string_view word : {"rgb", "hsl", "gray"}) {
        if (StartsWith(s, d + 1, word)) body = d + 1 + word.size();
      }
      if (At(s, d + 1, '?')) body = d + 2;
      if (body == kNone) return 0;
      const std::size_t end = StringToBelOrSt(s, body);
      return end == kNone ? 0 : end - p;
    }
    case 'P': {
      std::size_t body = kNone;
      if (At(s, q, '0') || At(s, q, '1') || At(s, q, '>')) body = q + 1;
      if (At(s, q, '+') && At(s, q + 1, 'q')) body = q + 2;
      if (body == kNone) return 0;
      const std::size_t end = StringToSt(s, body);
      return end == kNone ? 0 : end - p;
    }
    default:
      return 0;
  }
}

// The next place of a byte string or a kind of byte, remembered: the
// scanners ask from places that only grow, so each stretch of the bytes is
// searched once however many openers share it.
class NextFinder {
 public:
  using Search = std::size_t (*)(std::string_view s, std::size_t from);
  explicit NextFinder(Search search) : search_(search) {}
  std::size_t From(std::string_view s, std::size_t q) {
    if (!known_ || q < from_ || (at_ != kNone && q > at_)) {
      at_ = search_(s, q);
      from_ = q;
      known_ = true;
    }
    return at_;
  }

 private:
  Search search_;
  bool known_ = false;
  std::size_t from_ = 0;
  std::size_t at_ = kNone;
};

// "^[" and a backslash; "[" and a backslash. A pair search, not find: such
// text holds a '[' every few bytes.
std::size_t FindCaretSt(std::string_view s, std::size_t from) {
  for (;;) {
    const std::size_t i = base::strings::IndexPair(s, from, '^', "[");
    if (i == kNone || i + 2 >= s.size()) return kNone;
    if (s[i + 2] == '\\') return i;
    from = i + 1;
  }
}
std::size_t FindBracketSt(std::string_view s, std::size_t from) {
  const std::size_t i = base::strings::IndexPair(s, from, '[', "\\");
  return i == kNone || i + 1 >= s.size() ? kNone : i;
}
std::size_t FindLineFeed(std::string_view s, std::size_t from) { return s.find('\n', from); }
std::size_t FindControl(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) < 0x20) return i;
  }
  return kNone;
}

class CaretScanner {
 public:
  explicit CaretScanner(std::string_view s) : s_(s) {}

  // The length of the caret echo at p (s[p] is '^', s[p + 1] is '['), or 0.
  std::size_t CaretAt(std::size_t p) {
    const std::size_t q = p + 3;
    if (p + 2 >= s_.size()) return 0;
    switch (s_[p + 2]) {
      case '[': {
        const std::size_t n = CsiReply(s_, q, /*raw=*/false);
        return n == 0 ? 0 : 3 + n;
      }
      case ']':
      case 'P': {
        const std::size_t st = caret_st_.From(s_, q);
        const std::size_t nl = line_feed_.From(s_, q);
        if (st != kNone && (nl == kNone || nl > st)) return st + 3 - p;
        if (s_[p + 2] == 'P' && nl == kNone) return s_.size() - p;
        return 0;
      }
      default:
        return 0;
    }
  }

  // The length of the caret-less echo at b (s[b] is '['), or 0.
  std::size_t BracketAt(std::size_t b) {
    if (b + 1 >= s_.size()) return 0;
    const std::size_t q = b + 2;
    switch (s_[b + 1]) {
      case '[': {
        const std::size_t d = Run(s_, q, kDigit);
        if (d > q && At(s_, d, ';')) {
          const std::size_t e = Run(s_, d + 1, kDigit);
          if (e > d + 1 && At(s_, e, 'R')) return e + 1 - b;
        }
        if (At(s_, q, '?')) {
          const std::size_t f = Run(s_, q + 1, kDigit | kSemi);
          if (f > q + 1) {
            if (At(s_, f, 'c')) return f + 1 - b;
            if (At(s_, f, '$') && (At(s_, f + 1, 'y') || At(s_, f + 1, 'p'))) return f + 2 - b;
          }
        }
        return 0;
      }
      case 'P':
      case ']': {
        const std::size_t st = bracket_st_.From(s_, q);
        if (st == kNone) return 0;
        const std::size_t ctl = control_.From(s_, q);
        return ctl == kNone || ctl > st ? st + 2 - b : 0;
      }
      default:
        return 0;
    }
  }

 private:
  std::string_view s_;
  NextFinder caret_st_{FindCaretSt};
  NextFinder line_feed_{FindLineFeed};
  NextFinder bracket_st_{FindBracketSt};
  NextFinder control_{FindControl};
};

// Collects the bytes between removed matches; nothing is copied twice and
// bytes without a match come back as they are.
class Cutter {
 public:
  explicit Cutter(std::string_view s) : s_(s) {}
  void Cut(std::size_t at, std::size_t len) {
    if (!cut_) out_.reserve(s_.size());
    out_.append(s_.data() + kept_, at - kept_);
    kept_ = at + len;
    cut_ = true;
  }
  std::string Finish() && {
    if (!cut_) return std::string(s_);
    out_.append(s_.data() + kept_, s_.size() - kept_);
    return std::move(out_);
  }

 private:
  std::string_view s_;
  std::string out_;
  std::size_t kept_ = 0;
  bool cut_ = false;
};

// The same within the string being scanned: what is kept moves down over
// what was cut. The scan only reads at or past the last cut's end, which
// nothing written ever reaches.
class CutInPlace {
 public:
  explicit CutInPlace(std::string& s) : s_(s) {}
  void Cut(std::size_t at, std::size_t len) {
    Keep(at);
    kept_ = at + len;
  }
  void Finish() {
    Keep(s_.size());
    s_.resize(w_);
  }

 private:
  void Keep(std::size_t to) {
    if (w_ != kept_) std::memmove(s_.data() + w_, s_.data() + kept_, to - kept_);
    w_ += to - kept_;
  }
  std::string& s_;
  std::size_t w_ = 0;
  std::size_t kept_ = 0;
};

// Colour output has an ESC every few bytes, too many for a call each: the
// ESCs of sixteen bytes at a time are found at once and tried in turn.
std::string StripRaw(std::string_view s) {
  Cutter cut(s);
  const std::size_t n = s.size();
  std::size_t pos = 0;  // no reply starts before it: the end of the last one
  for (std::size_t base = 0; base < n;) {
    std::uint32_t mask = 0;
#if defined(__SSE2__)
    if (n - base >= 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + base));
      mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, _mm_set1_epi8(kEsc))));
    } else
#endif
    {
      for (std::size_t j = 0; j < 16 && base + j < n; ++j) mask |= (s[base + j] == kEsc ? 1u : 0u) << j;
    }
    while (mask != 0) {
      const std::size_t p = base + static_cast<std::size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      if (p < pos) continue;
      if (const std::size_t len = RawReplyAt(s, p)) {
        cut.Cut(p, len);
        pos = p + len;
      }
    }
    base = std::max(base + 16, pos);
  }
  return std::move(cut).Finish();
}

std::string StripCarets(std::string s) {
  CutInPlace cut(s);
  const std::string_view v(s);
  CaretScanner scan(v);
  std::size_t pos = 0;
  while (pos < v.size()) {
    // Every opener has a '[' before '[', 'P' or ']': the caret's is the one
    // right after it.
    const std::size_t b = base::strings::IndexPair(v, pos, '[', "[P]");
    if (b == kNone || b + 1 >= v.size()) break;
    if (b > pos && v[b - 1] == '^') {
      if (const std::size_t n = scan.CaretAt(b - 1)) {
        cut.Cut(b - 1, n);
        pos = b - 1 + n;
        continue;
      }
    }
    if (const std::size_t n = scan.BracketAt(b)) {
      cut.Cut(b, n);
      pos = b + n;
      continue;
    }
    pos = b + 1;
  }
  cut.Finish();
  return s;
}

}  // namespace

std::string StripScrollback(std::string_view bytes) { return StripCarets(StripRaw(bytes)); }

std::string StripCaretReplies(std::string_view bytes) { return StripCarets(std::string(bytes)); }

}  // namespace vantel::reply_strip
