#include "headless-term/parser.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace vantel::term {

// --- Sequence -------------------------------------------------------------

int Sequence::GroupStart(int g) const {
  if (g < 0) return -1;
  int n = -1;
  for (int i = 0; i < n_values; ++i) {
    if (!sub[i] && ++n == g) return i;
  }
  return -1;
}

int Sequence::GroupSize(int g) const {
  int s = GroupStart(g);
  if (s < 0) return 0;
  int e = s + 1;
  while (e < n_values && sub[e]) ++e;
  return e - s;
}

// --- Parser ----------------------------------------------------------------

namespace {
constexpr unsigned char kESC = 0x1B;
constexpr unsigned char kCAN = 0x18;
constexpr unsigned char kSUB = 0x1A;
constexpr unsigned char kBEL = 0x07;
constexpr unsigned char kDEL = 0x7F;

bool IsPrintableAscii(unsigned char b) { return static_cast<unsigned char>(b - 0x20) < 0x5F; }

// The end of the run of printable ASCII bytes from data[i], read 16 bytes at
// a time: plain text is most of what a terminal is sent.
std::size_t PrintableRunEnd(std::string_view data, std::size_t i) {
  const std::size_t n = data.size();
#if defined(__SSE2__)
  // b + 0x60 maps 0x20..0x7E onto 0x80..0xDE, the signed bytes below -33.
  const __m128i shift = _mm_set1_epi8(0x60);
  const __m128i limit = _mm_set1_epi8(-33);
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + i));
    unsigned bad = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(_mm_add_epi8(v, shift), limit))) & 0xFFFFu;
    if (bad != 0) return i + static_cast<std::size_t>(__builtin_ctz(bad));
    i += 16;
  }
#endif
  while (i < n && IsPrintableAscii(static_cast<unsigned char>(data[i]))) ++i;
  return i;
}
}  // namespace

// The value of the decimal digits that start the four bytes at p (at least
// one is a digit) and, in len, how many there are (1 to 4).
inline std::uint32_t LeadingDigits(const unsigned char* p, int& len) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  // A byte is a digit when its high nibble is 3 both as it is and with 6
  // added (0x3A-0x3F become 0x40-0x45). A carry out of a byte of 0xFA or
  // above only reaches bytes after a non-digit, which are not read.
  const std::uint32_t x = ((w & 0xF0F0F0F0u) ^ 0x30303030u) | (((w + 0x06060606u) & 0xF0F0F0F0u) ^ 0x30303030u);
  // The high bit of each byte that is not a digit.
  const std::uint32_t bad = (x | ((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu)) & 0x80808080u;
  len = bad == 0 ? 4 : __builtin_ctz(bad) / 8;
  if (len == 0) return 0;
  // The digits' values moved up so that the last is in the top byte, with
  // zeros below the first (subtracting borrows only into bytes past them).
  std::uint32_t d = (w - 0x30303030u) << (8 * (4 - len));
  d = d * 10 + (d >> 8);  // bytes 0 and 2: 10 * one digit + the next
  return ((d & 0xFF) * 100) + ((d >> 16) & 0xFF);
}

// A complete CSI sequence at data[i] (ESC, '[', an optional private marker,
// parameters, final byte) parsed in one pass and dispatched; returns the
// index after it. Anything else (an intermediate, a control inside, the end
// of the data) returns i untouched and the state machine takes the bytes one
// by one; what this wrote into seq_ is reset by that path's Clear.
std::size_t Parser::CompleteCsi(std::string_view data, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  std::size_t j = i + 2;
  if (j >= n) return i;
  char marker = 0;
  if (p[j] >= 0x3C && p[j] <= 0x3F) {
    marker = static_cast<char>(p[j]);
    ++j;
  }
  int n_values = 0, n_groups = 0;
  bool has_sub = false, sub = false, open = false, seen = false;
  auto dispatch = [&](std::size_t f) {
    if (f >= n || p[f] < 0x40 || p[f] > 0x7E) return i;
    seq_.private_marker = marker;
    seq_.n_intermediates = 0;
    seq_.intermediates[0] = seq_.intermediates[1] = 0;
    seq_.final_byte = static_cast<char>(p[f]);
    seq_.n_values = n_values;
    seq_.n_groups = n_groups;
    seq_.has_sub = has_sub;
    if (n_runes_ != 0) FlushRunes();
    handler_.CsiDispatch(seq_);
    return f + 1;
  };
#if defined(__SSE2__)
  // The block reads 32 bytes, and a value's word up to 3 past them.
  if (j + 36 <= n) {
    std::size_t end;
    if (CsiParamsBlock(p + j, end, n_values, n_groups, has_sub)) return dispatch(j + end);
  }
#endif
  std::int32_t cur = 0;
  auto finish = [&] {
    if (n_values < static_cast<int>(kMaxParams)) {
      seq_.values[n_values] = open ? cur : Sequence::kAbsent;
      seq_.sub[n_values] = sub;
      ++n_values;
      if (sub) {
        has_sub = true;
      } else {
        ++n_groups;
      }
    }
    cur = 0;
    open = false;
  };
  while (j < n) {
    const unsigned char b = p[j];
    if (static_cast<unsigned char>(b - '0') <= 9) {
      // A whole number at once (at most 65535 * 10 + 9: no overflow). Up to
      // four digits are read from one word, without a branch on the length.
      std::int32_t v = cur;
      if (j + 4 <= n) {
        int len;
        const std::int32_t w = static_cast<std::int32_t>(LeadingDigits(p + j, len));
        v = v * (len == 4 ? 10000 : len == 3 ? 1000 : len == 2 ? 100 : 10) + w;
        j += static_cast<std::size_t>(len);
      } else {
        v = v * 10 + (b - '0');
        ++j;
      }
      for (; j < n && static_cast<unsigned char>(p[j] - '0') <= 9; ++j) {
        v = std::min(v, kMaxParamValue) * 10 + (p[j] - '0');
      }
      cur = std::min(v, kMaxParamValue);
      open = true;
    } else if (b == ';' || b == ':') {
      finish();
      sub = (b == ':');
      ++j;
    } else {
      break;
    }
    seen = true;
  }
  if (j >= n || p[j] < 0x40 || p[j] > 0x7E) return i;
  if (seen) finish();
  return dispatch(j);
}

#if defined(__SSE2__)
// The parameters of a CSI sequence from the 32 bytes at p (35 readable),
// when they end inside them: the digits and separators are found for all 32 bytes at once,
// and each value is read from its own word, so that no value waits for the
// one before it. Writes the values into seq_ as the byte loop does, and in
// end the index of the first byte after them; false when they fill all 32.
bool Parser::CsiParamsBlock(const unsigned char* p, std::size_t& end, int& n_values, int& n_groups, bool& has_sub) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
  const __m128i semi = _mm_set1_epi8(';'), colon = _mm_set1_epi8(':');
  auto mask = [](__m128i a, __m128i b) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(a)) | (static_cast<std::uint32_t>(_mm_movemask_epi8(b)) << 16);
  };
  auto digit = [&](__m128i v) {
    __m128i x = _mm_sub_epi8(v, zero);
    return _mm_cmpeq_epi8(_mm_max_epu8(x, nine), nine);
  };
  const std::uint32_t digits = mask(digit(lo), digit(hi));
  const std::uint32_t colons = mask(_mm_cmpeq_epi8(lo, colon), _mm_cmpeq_epi8(hi, colon));
  const std::uint32_t seps = mask(_mm_cmpeq_epi8(lo, semi), _mm_cmpeq_epi8(hi, semi)) | colons;
  const std::uint32_t other = ~(digits | seps);
  if (other == 0) return false;
  end = static_cast<std::size_t>(__builtin_ctz(other));
  if (end == 0) return true;
  const std::uint32_t keep = (1u << end) - 1;
  std::uint32_t left = seps & keep;
  std::size_t start = 0;
  bool sub = false;
  // The counts stay in registers until the end: kept in the caller's
  // variables, each value's store would have to land before the next
  // value's index could be read back.
  int nv = n_values, ng = n_groups;
  bool hs = has_sub;
  while (true) {
    const std::size_t stop = left != 0 ? static_cast<std::size_t>(__builtin_ctz(left)) : end;
    if (nv < static_cast<int>(kMaxParams)) {
      const std::size_t len = stop - start;
      std::int32_t v;
      if (len == 0) {
        v = Sequence::kAbsent;
      } else if (len <= 4) {
        // As LeadingDigits, with the length known.
        std::uint32_t w;
        std::memcpy(&w, p + start, 4);
        std::uint32_t d = (w - 0x30303030u) << (8 * (4 - len));
        d = d * 10 + (d >> 8);
        v = static_cast<std::int32_t>(((d & 0xFF) * 100) + ((d >> 16) & 0xFF));
      } else {
        v = 0;
        for (std::size_t k = start; k < stop; ++k) v = std::min(v, kMaxParamValue) * 10 + (p[k] - '0');
        v = std::min(v, kMaxParamValue);
      }
      seq_.values[nv] = v;
      seq_.sub[nv] = sub;
      ++nv;
      hs = hs || sub;
      ng += sub ? 0 : 1;
    }
    if (left == 0) {
      n_values = nv;
      n_groups = ng;
      has_sub = hs;
      return true;
    }
    sub = ((colons >> stop) & 1) != 0;
    start = stop + 1;
    left &= left - 1;
  }
}
#endif

// The complete, valid UTF-8 characters from data[i] on, decoded in one pass
// and emitted; returns the index of the first byte it left (an ASCII byte, an
// invalid sequence, or one cut off by the end of the data), which the state
// machine then takes byte by byte with the same result.
std::size_t Parser::DecodeRunes(std::string_view data, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char b0 = p[i];
    char32_t r;
    if (b0 < 0xC2 || b0 > 0xF4) break;
    if (b0 < 0xE0) {
      if (i + 1 >= n || !cont(p[i + 1])) break;
      r = (static_cast<char32_t>(b0 & 0x1F) << 6) | (p[i + 1] & 0x3F);
      i += 2;
    } else if (b0 < 0xF0) {
      if (i + 2 >= n) break;
      const unsigned char b1 = p[i + 1];
      const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
      if (b1 < lo || b1 > hi || !cont(p[i + 2])) break;
      r = (static_cast<char32_t>(b0 & 0x0F) << 12) | (static_cast<char32_t>(b1 & 0x3F) << 6) | (p[i + 2] & 0x3F);
      i += 3;
    } else {
      if (i + 3 >= n) break;
      const unsigned char b1 = p[i + 1];
      const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
      if (b1 < lo || b1 > hi || !cont(p[i + 2]) || !cont(p[i + 3])) break;
      r = (static_cast<char32_t>(b0 & 0x07) << 18) | (static_cast<char32_t>(b1 & 0x3F) << 12) |
          (static_cast<char32_t>(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
      i += 4;
    }
    EmitRune(r);
  }
  return i;
}

void Parser::Feed(std::string_view data) {
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n) {
    if (state_ == State::kGround && utf8_len_ == 0) {
      // Fast path: a run of printable ASCII goes out in one call.
      std::size_t j = PrintableRunEnd(data, i);
      if (j > i) {
        if (n_runes_ != 0) FlushRunes();
        handler_.PrintAscii(data.substr(i, j - i));
        i = j;
        if (i == n) break;
      }
      if (data[i] == static_cast<char>(kESC) && i + 1 < n && data[i + 1] == '[') {
        std::size_t next = CompleteCsi(data, i);
        if (next != i) {
          i = next;
          continue;
        }
      } else if (static_cast<unsigned char>(data[i]) >= 0xC2) {
        std::size_t next = DecodeRunes(data, i);
        if (next != i) {
          i = next;
          continue;
        }
      } else if (data[i] == '\r' || data[i] == '\n') {
        // Line ends, as GroundByte takes them, without its dispatch.
        if (n_runes_ != 0) FlushRunes();
        if (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n') {
          handler_.CarriageReturnLineFeed();
          i += 2;
          continue;
        }
        handler_.Execute(static_cast<unsigned char>(data[i]));
        ++i;
        continue;
      }
    }
    if (state_ == State::kCsiParam) {
      // Parameters: digits and separators without the general dispatch.
      std::size_t j = i;
      while (j < n) {
        auto b = static_cast<unsigned char>(data[j]);
        if (b >= '0' && b <= '9') {
          std::int32_t v = cur_ * 10 + (b - '0');
          cur_ = v > kMaxParamValue ? kMaxParamValue : v;
          param_open_ = true;
        } else if (b == ';' || b == ':') {
          FinishParam();
          next_is_sub_ = (b == ':');
        } else {
          break;
        }
        ++j;
      }
      if (j > i) params_seen_ = true;
      if (j == n) break;
      i = j;
      Byte(static_cast<unsigned char>(data[i]));
      ++i;
      continue;
    }
    if (InString() && !string_esc_) {
      // Strings: copy plain bytes in bulk up to the next control.
      std::size_t j = i;
      while (j < n) {
        auto b = static_cast<unsigned char>(data[j]);
        if (b < 0x20 || b == kDEL) break;
        ++j;
      }
      if (j > i) {
        if (!string_overflow_) {
          if (string_.size() + (j - i) > string_cap_) {
            string_overflow_ = true;
            string_.clear();
            string_.shrink_to_fit();
          } else {
            string_.append(data.data() + i, j - i);
          }
        }
        i = j;
        continue;
      }
    }
    Byte(static_cast<unsigned char>(data[i]));
    ++i;
  }
  FlushRunes();
}

void Parser::Clear() {
  seq_.private_marker = 0;
  seq_.n_intermediates = 0;
  seq_.intermediates[0] = seq_.intermediates[1] = 0;
  seq_.final_byte = 0;
  seq_.n_values = 0;
  seq_.n_groups = 0;
  seq_.has_sub = false;
  cur_ = 0;
  param_open_ = false;
  next_is_sub_ = false;
  params_seen_ = false;
}

void Parser::Collect(unsigned char b) {
  if (seq_.n_intermediates < 2) {
    seq_.intermediates[seq_.n_intermediates] = static_cast<char>(b);
  }
  // A third intermediate makes the count 3, which no dispatcher accepts.
  if (seq_.n_intermediates < 3) ++seq_.n_intermediates;
}

void Parser::ParamByte(unsigned char b) {
  if (b >= '0' && b <= '9') {
    std::int32_t v = cur_ * 10 + (b - '0');
    cur_ = v > kMaxParamValue ? kMaxParamValue : v;
    param_open_ = true;
    return;
  }
  // ';' or ':' closes the current value (an empty one is absent).
  FinishParam();
  next_is_sub_ = (b == ':');
}

// Parameters beyond kMaxParams are read and dropped.
void Parser::FinishParam() {
  if (seq_.n_values < static_cast<int>(kMaxParams)) {
    seq_.values[seq_.n_values] = param_open_ ? cur_ : Sequence::kAbsent;
    seq_.sub[seq_.n_values] = next_is_sub_;
    ++seq_.n_values;
    if (next_is_sub_) {
      seq_.has_sub = true;
    } else {
      ++seq_.n_groups;
    }
  }
  cur_ = 0;
  param_open_ = false;
}

void Parser::StartString(State s, std::size_t cap) {
  state_ = s;
  string_.clear();
  string_cap_ = cap;
  string_overflow_ = false;
  string_esc_ = false;
}

void Parser::StringByte(unsigned char b) {
  if (string_overflow_) return;
  if (string_.size() >= string_cap_) {
    string_overflow_ = true;
    string_.clear();
    string_.shrink_to_fit();
    return;
  }
  string_.push_back(static_cast<char>(b));
}

void Parser::EndString(bool bel) {
  State s = state_;
  state_ = State::kGround;
  string_esc_ = false;
  if (string_overflow_) {
    string_overflow_ = false;
    return;
  }
  switch (s) {
    case State::kOscString:
      handler_.OscDispatch(string_, bel);
      break;
    case State::kDcsPassthrough:
      handler_.DcsDispatch(seq_, string_);
      break;
    case State::kApcString:
      handler_.StringDispatch(StringKind::kAPC, string_);
      break;
    case State::kPmString:
      handler_.StringDispatch(StringKind::kPM, string_);
      break;
    case State::kSosString:
      handler_.StringDispatch(StringKind::kSOS, string_);
      break;
    default:
      break;
  }
  // Do not keep a large image string's storage around.
  if (string_.capacity() > 64 * 1024) {
    std::string().swap(string_);
  } else {
    string_.clear();
  }
}

void Parser::EmitRune(char32_t r) {
  if (n_runes_ == kRuneBuffer) FlushRunes();
  runes_[n_runes_++] = r;
}

void Parser::FlushRunes() {
  if (n_runes_ == 0) return;
  std::size_t n = n_runes_;
  n_runes_ = 0;
  handler_.PrintRunes(runes_, n);
}

void Parser::Utf8Byte(unsigned char b) {
  if (utf8_len_ > 0) {
    bool ok;
    if (utf8_len_ == 1) {
      switch (utf8_[0]) {
        case 0xE0: ok = b >= 0xA0 && b <= 0xBF; break;
        case 0xED: ok = b >= 0x80 && b <= 0x9F; break;
        case 0xF0: ok = b >= 0x90 && b <= 0xBF; break;
        case 0xF4: ok = b >= 0x80 && b <= 0x8F; break;
        default: ok = b >= 0x80 && b <= 0xBF; break;
      }
    } else {
      ok = b >= 0x80 && b <= 0xBF;
    }
    if (ok) {
      utf8_[utf8_len_++] = b;
      if (utf8_len_ == utf8_need_) {
        base::utf8::Decoded d = base::utf8::DecodeRune(
            std::string_view(reinterpret_cast<const char*>(utf8_), static_cast<std::size_t>(utf8_len_)));
        utf8_len_ = 0;
        EmitRune(d.rune);
      }
      return;
    }
    // The sequence broke off: each byte taken so far is invalid on its own.
    for (int k = 0; k < utf8_len_; ++k) EmitRune(base::utf8::kRuneError);
    utf8_len_ = 0;
    if (b < 0x80) {
      FlushRunes();
      GroundByte(b);
      return;
    }
  }
  if (b >= 0xC2 && b <= 0xDF) {
    utf8_need_ = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8_need_ = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8_need_ = 4;
  } else {
    EmitRune(base::utf8::kRuneError);
    return;
  }
  utf8_[0] = b;
  utf8_len_ = 1;
}

void Parser::GroundByte(unsigned char b) {
  if (b >= 0x80 || utf8_len_ > 0) {
    Utf8Byte(b);
    return;
  }
  if (IsPrintableAscii(b)) {
    FlushRunes();
    char c = static_cast<char>(b);
    handler_.PrintAscii(std::string_view(&c, 1));
    return;
  }
  FlushRunes();
  if (b == kESC) {
    Clear();
    state_ = State::kEscape;
  } else if (b == kDEL || b == kCAN) {
    // ignored
  } else {
    handler_.Execute(b);
  }
}

void Parser::Byte(unsigned char b) {
  if (state_ == State::kGround) {
    GroundByte(b);
    return;
  }

  if (InString()) {
    if (string_esc_) {
      // ESC ended the string; a following '\' completes the ST.
      string_esc_ = false;
      EndString(false);
      if (b == '\\') return;
      Clear();
      state_ = State::kEscape;
      Byte(b);
      return;
    }
    if (b == kBEL) {
      EndString(true);
    } else if (b == kESC) {
      string_esc_ = true;
    } else if (b == kCAN || b == kSUB) {
      string_overflow_ = true;  // cancelled: drop it
      EndString(false);
      if (b == kSUB) handler_.Execute(b);
    } else if (b >= 0x20 && b != kDEL) {
      StringByte(b);
    }
    return;
  }

  // Controls that act in every escape and CSI state.
  if (b == kCAN || b == kSUB) {
    state_ = State::kGround;
    if (b == kSUB) handler_.Execute(b);
    return;
  }
  if (b == kESC) {
    Clear();
    state_ = State::kEscape;
    return;
  }
  if (b < 0x20) {
    handler_.Execute(b);
    return;
  }
  if (b == kDEL || b >= 0x80) return;

  switch (state_) {
    case State::kEscape:
      if (b <= 0x2F) {
        Collect(b);
        state_ = State::kEscapeIntermediate;
      } else if (b == '[') {
        state_ = State::kCsiEntry;
      } else if (b == ']') {
        StartString(State::kOscString, kMaxOscBytes);
      } else if (b == 'P') {
        state_ = State::kDcsEntry;
      } else if (b == 'X') {
        StartString(State::kSosString, kMaxOtherStringBytes);
      } else if (b == '^') {
        StartString(State::kPmString, kMaxOtherStringBytes);
      } else if (b == '_') {
        StartString(State::kApcString, kMaxDataStringBytes);
      } else {
        seq_.final_byte = static_cast<char>(b);
        state_ = State::kGround;
        handler_.EscDispatch(seq_);
      }
      return;

    case State::kEscapeIntermediate:
      if (b <= 0x2F) {
        Collect(b);
      } else {
        seq_.final_byte = static_cast<char>(b);
        state_ = State::kGround;
        handler_.EscDispatch(seq_);
      }
      return;

    case State::kCsiEntry:
    case State::kDcsEntry: {
      bool dcs = state_ == State::kDcsEntry;
      if (b >= 0x3C && b <= 0x3F) {
        seq_.private_marker = static_cast<char>(b);
        state_ = dcs ? State::kDcsParam : State::kCsiParam;
        return;
      }
      state_ = dcs ? State::kDcsParam : State::kCsiParam;
      Byte(b);
      return;
    }

    case State::kCsiParam:
    case State::kDcsParam: {
      bool dcs = state_ == State::kDcsParam;
      if ((b >= '0' && b <= '9') || b == ';' || b == ':') {
        params_seen_ = true;
        ParamByte(b);
      } else if (b >= 0x3C && b <= 0x3F) {
        state_ = dcs ? State::kDcsIgnore : State::kCsiIgnore;
        if (dcs) StartString(State::kDcsIgnore, 0);
      } else if (b <= 0x2F) {
        if (params_seen_) FinishParam();
        Collect(b);
        state_ = dcs ? State::kDcsIntermediate : State::kCsiIntermediate;
      } else {
        if (params_seen_) FinishParam();
        seq_.final_byte = static_cast<char>(b);
        if (dcs) {
          StartString(State::kDcsPassthrough, kMaxDataStringBytes);
        } else {
          state_ = State::kGround;
          handler_.CsiDispatch(seq_);
        }
      }
      return;
    }

    case State::kCsiIntermediate:
    case State::kDcsIntermediate: {
      bool dcs = state_ == State::kDcsIntermediate;
      if (b <= 0x2F) {
        Collect(b);
      } else if (b <= 0x3F) {
        state_ = dcs ? State::kDcsIgnore : State::kCsiIgnore;
        if (dcs) StartString(State::kDcsIgnore, 0);
      } else {
        seq_.final_byte = static_cast<char>(b);
        if (dcs) {
          StartString(State::kDcsPassthrough, kMaxDataStringBytes);
        } else {
          state_ = State::kGround;
          handler_.CsiDispatch(seq_);
        }
      }
      return;
    }

    case State::kCsiIgnore:
      if (b >= 0x40) state_ = State::kGround;
      return;

    default:
      return;
  }
}

}  // namespace vantel::term
