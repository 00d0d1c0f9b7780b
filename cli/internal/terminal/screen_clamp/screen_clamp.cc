#include "cli/internal/terminal/screen_clamp/screen_clamp.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cli/internal/terminal/csi/csi.h"

namespace vantel::screen_clamp {

namespace {

constexpr std::size_t kHoldMax = 4096;
constexpr int kNumberCap = 1 << 30;

int Atoi(std::string_view s) {
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = std::min<int64_t>(kNumberCap, v * 10 + (c - '0'));
  }
  return static_cast<int>(v);
}

std::string Itoa(int v) { return v < 1 ? "0" : std::to_string(v); }

bool PlainParams(std::string_view p) {
  return std::all_of(p.begin(), p.end(), [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
}

// (before the first semicolon, after it, whether there was one)
struct Split {
  std::string_view first, rest;
  bool semi = false;
};

Split SplitParam(std::string_view p) {
  const std::size_t at = p.find(';');
  if (at == std::string_view::npos) return {p, {}, false};
  return {p.substr(0, at), p.substr(at + 1), true};
}

void ClampRow(std::string& out, std::string_view seq, std::string_view params, char final, int n) {
  const Split s = SplitParam(params);
  if (Atoi(s.first) <= n) {
    out.append(seq);
    return;
  }
  out.append("\x1b[");
  out.append(Itoa(n));
  if (s.semi) {
    out.push_back(';');
    out.append(s.rest);
  }
  out.push_back(final);
}

void ClampRegion(std::string& out, std::string_view seq, std::string_view params, int n) {
  const Split s = SplitParam(params);
  const int bottom = Atoi(s.rest);
  if (bottom >= 1 && bottom <= n) {
    out.append(seq);
    return;
  }
  out.append("\x1b[");
  out.append(s.first.empty() ? std::string_view("1") : s.first);
  out.push_back(';');
  out.append(Itoa(n));
  out.push_back('r');
}

Event AltEvent(std::string_view params, char final) {
  if (final != 'h' && final != 'l') return None;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = params.find(';', start);
    const int v = Atoi(params.substr(start, at == std::string_view::npos ? at : at - start));
    if (v == 47 || v == 1047 || v == 1049) return final == 'h' ? AltEnter : AltLeave;
    if (at == std::string_view::npos) return None;
    start = at + 1;
  }
}

// Whether the sequence may need rewriting or reports an event; everything
// else passes as it came.
bool MayRewrite(std::string_view seq, char final) {
  if (seq.size() == 2) return final == 'c';
  switch (final) {
    case 'H':
    case 'f':
    case 'd':
    case 'J':
    case 'r':
    case 'h':
    case 'l':
      return true;
    default:
      return false;
  }
}

void Rewrite(std::string& out, std::vector<Event>& events, std::string_view seq, char final, int n) {
  if (seq.size() == 2) {
    out.append(seq);
    if (final == 'c') events.push_back(FullReset);
    return;
  }
  std::string_view params = seq.substr(2, seq.size() - 3);
  if (!params.empty() && params[0] == '?') {
    out.append(seq);
    if (Event e = AltEvent(params.substr(1), final); e != None) events.push_back(e);
    return;
  }
  if (!PlainParams(params)) {
    out.append(seq);
    return;
  }
  switch (final) {
    case 'H':
    case 'f':  // HVP positions like CUP
    case 'd':
      ClampRow(out, seq, params, final, n);
      return;
    case 'J':
      if (params == "2") {
        out.append(EraseRegion(n));
      } else if (params != "3") {
        out.append(seq);
      }
      return;
    case 'r':
      ClampRegion(out, seq, params, n);
      return;
    default:
      out.append(seq);
      return;
  }
}

}  // namespace

std::string EraseRegion(int rows) {
  std::string out = "\x1b" "7\x1b[1;1H";
  for (int i = 0; i < rows; ++i) out.append("\x1b[2K\x1b[1B");
  out.append("\x1b" "8");
  return out;
}

namespace {

// A final byte the filter acts on: CUP, HVP, VPA, ED, DECSTBM, SM/RM, and
// the 'c' of a full reset.
bool ActedFinal(unsigned char b) {
  return b == 'H' || b == 'f' || b == 'd' || b == 'J' || b == 'r' || b == 'h' || b == 'l' || b == 'c';
}
// A byte that may stand right before such a final inside a sequence: ESC
// (of ESC c), '[' or a parameter or intermediate byte.
bool BeforeFinal(unsigned char b) { return b == csi::kEsc || b == '[' || (b >= 0x20 && b <= 0x3F); }

using Lanes = unsigned char __attribute__((vector_size(16)));

// The first k in [from, len) (from >= 1) where s[k] is an acted-on final and
// s[k-1] may precede one; len when none. Colour-heavy output has an escape
// every few bytes, nearly all of them SGR: searching for the rare pair
// instead of every ESC keeps the scan at a fraction of a copy's cost.
std::size_t NextCandidatePlain(const unsigned char* s, std::size_t from, std::size_t len) {
  std::size_t k = from;
  for (; k + sizeof(Lanes) <= len; k += sizeof(Lanes)) {
    Lanes v, p;
    std::memcpy(&v, s + k, sizeof v);
    std::memcpy(&p, s + k - 1, sizeof p);
    const auto fin = (v == 'H') | (v == 'f') | (v == 'd') | (v == 'J') | (v == 'r') | (v == 'h') | (v == 'l') |
                     (v == 'c');
    const auto before = (static_cast<Lanes>(p - 0x20) < 0x20) | (p == csi::kEsc) | (p == '[');
    const auto both = fin & before;
    std::uint64_t half[2];
    std::memcpy(half, &both, sizeof half);
    if ((half[0] | half[1]) != 0) break;
  }
  for (; k < len; ++k) {
    if (ActedFinal(s[k]) && BeforeFinal(s[k - 1])) return k;
  }
  return len;
}

std::atomic<bool> wide_scan{true};

#if defined(__x86_64__)
// Byte classes by nibble lookups, 32 bytes at a time: a byte is in a class
// when the bits its low nibble picks and those its high nibble picks meet.
__attribute__((target("avx2"))) __m256i ClassLanes(__m256i v, __m256i lo_bits, __m256i hi_bits, __m256i nib) {
  const __m256i lo = _mm256_shuffle_epi8(lo_bits, _mm256_and_si256(v, nib));
  const __m256i hi = _mm256_shuffle_epi8(hi_bits, _mm256_and_si256(_mm256_srli_epi16(v, 4), nib));
  return _mm256_and_si256(lo, hi);
}
// The finals: H J (0x4_), c d f h l (0x6_), r (0x7_).
__attribute__((target("avx2"))) __m256i FinalLanes(__m256i v, __m256i nib) {
  const __m256i lo_bits = _mm256_setr_epi8(0, 0, 4, 2, 2, 0, 2, 0, 3, 0, 1, 0, 2, 0, 0, 0,  //
                                           0, 0, 4, 2, 2, 0, 2, 0, 3, 0, 1, 0, 2, 0, 0, 0);
  const __m256i hi_bits = _mm256_setr_epi8(0, 0, 0, 0, 1, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           0, 0, 0, 0, 1, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0);
  return ClassLanes(v, lo_bits, hi_bits, nib);
}
// What may stand before a final: 0x20..0x3F (any low nibble), ESC (0x1B)
// and '[' (0x5B).
__attribute__((target("avx2"))) __m256i BeforeLanes(__m256i p, __m256i nib) {
  const __m256i lo_bits = _mm256_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1, 1, 1, 1,  //
                                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1, 1, 1, 1);
  const __m256i hi_bits = _mm256_setr_epi8(0, 2, 1, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           0, 2, 1, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  return ClassLanes(p, lo_bits, hi_bits, nib);
}

// All ones in the lanes of [at, at + 32) that hold no candidate.
__attribute__((target("avx2"))) __m256i NoCandidateLanes(const unsigned char* at, __m256i nib) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i fin = FinalLanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), nib);
  const __m256i before = BeforeLanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1)), nib);
  return _mm256_or_si256(_mm256_cmpeq_epi8(fin, zero), _mm256_cmpeq_epi8(before, zero));
}

// NextCandidatePlain, 64 bytes a step.
__attribute__((target("avx2"))) std::size_t NextCandidateWide(const unsigned char* s, std::size_t from,
                                                              std::size_t len) {
  const __m256i nib = _mm256_set1_epi8(0x0F);
  const __m256i ones = _mm256_set1_epi8(-1);
  std::size_t k = from;
  for (; k + 64 <= len; k += 64) {
    const __m256i none = _mm256_and_si256(NoCandidateLanes(s + k, nib), NoCandidateLanes(s + k + 32, nib));
    if (!_mm256_testc_si256(none, ones)) break;
  }
  return NextCandidatePlain(s, k, len);
}

bool HaveWideScan() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have && wide_scan.load(std::memory_order_relaxed);
}
#else
std::size_t NextCandidateWide(const unsigned char* s, std::size_t from, std::size_t len) {
  return NextCandidatePlain(s, from, len);
}
bool HaveWideScan() { return false; }
#endif

std::size_t NextCandidate(const unsigned char* s, std::size_t from, std::size_t len) {
  return HaveWideScan() ? NextCandidateWide(s, from, len) : NextCandidatePlain(s, from, len);
}

// Whether the ESC at e opens a sequence, when `text` (<= e) is a point
// where no sequence is open. An ESC is instead the second byte of a
// two-byte escape or the final byte of a CSI only when the byte before it
// is ESC, '[' or a parameter byte; then the sequences from an ESC that
// surely opens one are followed forward.
bool OpensSequence(std::string_view in, std::size_t text, std::size_t e) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t from = e;
  while (from > text && BeforeFinal(s[from - 1])) {
    const void* prev = ::memrchr(s + text, csi::kEsc, from - text);
    if (prev == nullptr) {
      from = text;
      break;
    }
    from = static_cast<const unsigned char*>(prev) - s;
  }
  std::size_t j = from;
  while (j < e) {
    const void* esc = std::memchr(s + j, csi::kEsc, e - j);
    if (esc == nullptr) return true;
    const std::size_t p = static_cast<const unsigned char*>(esc) - s;
    j = p + csi::ScanSequence(in.substr(p)).length;
  }
  return j == e;
}

}  // namespace

Output Filter::Feed(std::string_view bytes) {
  // A join buffer grown by an unusually large feed is not kept.
  constexpr std::size_t kKeepJoin = std::size_t{1} << 20;
  if (join_.capacity() > kKeepJoin) std::string().swap(join_);
  std::string_view in = bytes;
  if (!pend_.empty()) {
    join_.assign(pend_);
    join_.append(bytes);
    pend_.clear();
    in = join_;
  }
  Output o;
  if (RemoteRows <= 0) {
    o.bytes.assign(in);
    return o;
  }
  const int n = RemoteRows;
  const std::size_t len = in.size();
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  o.bytes.reserve(len);
  // Only a sequence ending in an acted-on final can change anything, so the
  // scan goes from one such final to the next and looks back for its ESC.
  // Bytes from `copied` on are appended in one piece at the next rewrite or
  // at the end. From `text` on no sequence is open (the input starts at
  // one: a held tail begins with its ESC).
  std::size_t copied = 0;
  std::size_t text = 0;
  for (std::size_t k = NextCandidate(s, 1, len); k < len; k = NextCandidate(s, text, len)) {
    const void* esc = ::memrchr(s + text, csi::kEsc, k - text);
    if (esc != nullptr) {
      const std::size_t e = static_cast<const unsigned char*>(esc) - s;
      const csi::Sequence q = csi::ScanSequence(in.substr(e));
      // Sequences end at their first byte past the parameters: the one from
      // the last ESC before k ends by k, and at k only when k is its final.
      if (q.complete && e + q.length == k + 1 && MayRewrite(in.substr(e, q.length), static_cast<char>(q.final)) &&
          OpensSequence(in, text, e)) {
        o.bytes.append(in.substr(copied, e - copied));
        Rewrite(o.bytes, o.events, in.substr(e, q.length), static_cast<char>(q.final), n);
        copied = k + 1;
      }
    }
    text = std::max<std::size_t>(k + 1, 1);
  }
  // A sequence cut at the end opens at the last ESC.
  if (const void* esc = ::memrchr(s + text, csi::kEsc, len - text); esc != nullptr) {
    const std::size_t e = static_cast<const unsigned char*>(esc) - s;
    if (!csi::ScanSequence(in.substr(e)).complete && OpensSequence(in, text, e)) {
      o.bytes.append(in.substr(copied, e - copied));
      const std::string_view tail = in.substr(e);
      if (tail.size() <= kHoldMax) {
        pend_.assign(tail);
      } else {
        o.bytes.append(tail);
      }
      return o;
    }
  }
  o.bytes.append(in.substr(copied));
  return o;
}

void UseWideScan(bool on) { wide_scan.store(on, std::memory_order_relaxed); }

}  // namespace vantel::screen_clamp
