#include "cli/internal/history/history_search/history_search.h"

#include <cstring>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/format.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/gap_divider/gap_divider.h"
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"

namespace vantel::history_search {
namespace {

struct FoldPair {
  char32_t from;
  char32_t to;
};

// kFoldPairs, sorted by code point, and kCaseFoldingVersion.
#include "case_fold_table.inc"

constexpr char kEsc = '\x1b';
constexpr std::size_t kNone = std::string_view::npos;

// The first q in text at or after from by the prefix table: linear in the
// text whatever q is.
std::size_t TableFind(std::string_view text, std::size_t from, std::string_view q,
                      const std::vector<std::uint32_t>& border) {
  const std::size_t m = q.size();
  std::size_t k = 0;  // bytes of q matched before text[j]
  for (std::size_t j = from; j < text.size(); ++j) {
    while (k > 0 && text[j] != q[k]) k = border[k - 1];
    if (text[j] == q[k]) ++k;
    if (k == m) return j + 1 - m;
  }
  return kNone;
}

// The first q in text at or after from; npos when none. Sixteen places at a
// time are tested on q's first and last byte before comparing the rest: a
// line read for a word seldom has both at the right distance. When the
// compares of places that pass the test cost more than a few passes over
// the bytes read (a query that nearly matches everywhere), the rest is read
// by the prefix table instead, so no query costs its length times the
// line's.
std::size_t Find(std::string_view text, std::size_t from, std::string_view q, const std::vector<std::uint32_t>& border) {
  const std::size_t m = q.size();
  std::size_t i = from;
#if defined(__SSE2__)
  if (m > 1) {
    const __m128i first = _mm_set1_epi8(q.front());
    const __m128i last = _mm_set1_epi8(q.back());
    std::size_t spent = 0;
    for (; i + m - 1 + 16 <= text.size(); i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + m - 1));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
      while (mask != 0) {
        const std::size_t at = i + static_cast<unsigned>(__builtin_ctz(mask));
        if (std::memcmp(text.data() + at, q.data(), m) == 0) return at;
        spent += m;
        mask &= mask - 1;
      }
      if (spent > 4 * (i + 16 - from) + 2 * m) return TableFind(text, i + 16, q, border);
    }
  }
#endif
  if (m > 1 && i + m <= text.size() && text.size() - i > 64) return TableFind(text, i, q, border);
  return text.find(q, i);
}

// For each prefix of q, the length of its longest proper prefix that is
// also its suffix.
std::vector<std::uint32_t> Borders(std::string_view q) {
  std::vector<std::uint32_t> out(q.size(), 0);
  std::uint32_t k = 0;
  for (std::size_t i = 1; i < q.size(); ++i) {
    while (k > 0 && q[i] != q[k]) k = out[k - 1];
    if (q[i] == q[k]) ++k;
    out[i] = k;
  }
  return out;
}

// The character's representative under simple case folding: two characters
// fold equal exactly when their representatives are the same.
char32_t Fold(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + ('a' - 'A') : r;
  const auto* end = std::end(kFoldPairs);
  const auto* it = std::lower_bound(std::begin(kFoldPairs), end, r,
                                    [](const FoldPair& p, char32_t want) { return p.from < want; });
  return it != end && it->from == r ? it->to : r;
}

base::utf8::Decoded Decode(std::string_view s, std::size_t at) { return base::utf8::DecodeRune(s.substr(at)); }

// The text with every character folded to its representative, in UTF-8.
// An undecodable byte, and U+FFFD, become the byte FF, which no character's
// UTF-8 holds: it matches any other undecodable byte (and U+FFFD itself),
// as one character. Where a character's folded form is not
// as long as the character, at maps each folded byte to where its character
// begins in the text (and the end to the text's end); otherwise it is empty
// and the offsets are the same.
struct FoldedText {
  std::string text;
  std::vector<std::size_t> at;
};

// Into out, which is reused: a search folds every line it reads.
void FoldText(std::string_view s, FoldedText& out) {
  out.text.clear();
  out.at.clear();
  out.text.reserve(s.size());
  bool mapped = false;
  for (std::size_t i = 0; i < s.size();) {
#if defined(__SSE2__)
    // Sixteen ASCII bytes at a time while the offsets are the same.
    if (!mapped && i + 16 <= s.size()) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      if (_mm_movemask_epi8(v) == 0) {
        const __m128i upper =
            _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
        char folded[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(folded),
                         _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8('a' - 'A'))));
        out.text.append(folded, sizeof folded);
        i += 16;
        continue;
      }
    }
#endif
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.text.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b));
      if (mapped) out.at.push_back(i);
      ++i;
      continue;
    }
    const base::utf8::Decoded d = Decode(s, i);
    const std::size_t before = out.text.size();
    if (const char32_t r = Fold(d.rune); r == base::utf8::kRuneError) {
      out.text.push_back('\xff');
    } else {
      base::utf8::AppendRune(out.text, r);
    }
    const std::size_t n = out.text.size() - before;
    if (!mapped && n != d.size) {
      // Offsets were the same so far.
      mapped = true;
      out.at.reserve(s.size() + 16);
      for (std::size_t k = 0; k < before; ++k) out.at.push_back(k);
    }
    if (mapped) out.at.insert(out.at.end(), n, i);
    i += d.size;
  }
  if (mapped) out.at.push_back(s.size());
}

FoldedText FoldText(std::string_view s) {
  FoldedText out;
  FoldText(s, out);
  return out;
}

// One past the escape sequence at i (s[i] is ESC).
std::size_t EscapeEnd(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return s.size();
  if (s[i + 1] != '[') return i + 2;
  for (std::size_t j = i + 2; j < s.size(); ++j) {
    const auto b = static_cast<unsigned char>(s[j]);
    if (b >= 0x40 && b <= 0x7E) return j + 1;
  }
  return s.size();
}

bool IsSGR(std::string_view seq) { return seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm'; }

std::vector<std::vector<std::int64_t>> Wire(const std::vector<Span>& spans) {
  std::vector<std::vector<std::int64_t>> out;
  out.reserve(spans.size());
  for (const Span& s : spans) out.push_back({s.start, s.end});
  return out;
}

// A row of the list: the prefix and the line as text, tabs as blanks and
// control characters dropped, cut to the width.
std::string ClipText(std::string_view prefix, std::string_view bytes, int width) {
  std::string text(prefix);
  for (std::size_t i = 0; i < bytes.size();) {
    const base::utf8::Decoded d = Decode(bytes, i);
    const char32_t r = d.rune;
    if (r == '\t') {
      text += ' ';
    } else if (!(r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0x9F))) {
      text.append(bytes.data() + i, d.size);
    }
    i += d.size;
  }
  return reconnect_box::Clip(text, width);
}

}  // namespace

bool FoldEqual(char32_t a, char32_t b) { return a == b || Fold(a) == Fold(b); }

std::string_view CaseFoldingVersion() { return kCaseFoldingVersion; }

Matcher::Matcher(std::string_view query) : query_(query) {
  for (std::size_t i = 0; i < query.size();) {
    const base::utf8::Decoded d = Decode(query, i);
    if (base::unicode::IsUpper(d.rune)) case_sensitive_ = true;
    i += d.size;
  }
  needle_ = case_sensitive_ ? query_ : FoldText(query_).text;
  border_ = Borders(needle_);
}

std::vector<Span> Matcher::Spans(std::string_view text) const {
  if (needle_.empty()) return {};
  if (case_sensitive_) return SpansIn(text);
  // Folded once, the text is searched as an exact query is; a folded query
  // begins with an ASCII byte, a UTF-8 lead byte or FF, each only ever the
  // first byte of a folded character, so every hit begins and ends where a
  // character does.
  thread_local FoldedText folded;
  FoldText(text, folded);
  std::vector<Span> out = SpansIn(folded.text);
  if (!folded.at.empty()) {
    for (Span& sp : out) {
      sp.start = static_cast<std::int64_t>(folded.at[static_cast<std::size_t>(sp.start)]);
      sp.end = static_cast<std::int64_t>(folded.at[static_cast<std::size_t>(sp.end)]);
    }
  }
  // A long line's buffers are not kept for the thread's life.
  if (folded.text.capacity() > (1u << 20)) folded = FoldedText{};
  return out;
}

std::vector<Span> Matcher::SpansIn(std::string_view text) const {
  std::vector<Span> out;
  std::size_t p = 0;
  while (p + needle_.size() <= text.size()) {
    const std::size_t at = Find(text, p, needle_, border_);
    if (at == kNone) break;
    out.push_back(Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(at + needle_.size())});
    p = at + needle_.size();
  }
  return out;
}

std::string StripEscapes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const void* esc = std::memchr(bytes.data() + i, kEsc, bytes.size() - i);
    const std::size_t at = esc == nullptr ? bytes.size() : static_cast<const char*>(esc) - bytes.data();
    out.append(bytes.data() + i, at - i);
    if (at >= bytes.size()) break;
    i = EscapeEnd(bytes, at);
  }
  return out;
}

std::string Highlight(std::string_view record, const std::vector<Span>& spans) {
  if (spans.empty()) return std::string(record);
  std::string out;
  out.reserve(record.size() + 10 * spans.size());
  std::int64_t v = 0;  // visible bytes so far
  std::size_t si = 0;
  bool on = false;
  std::size_t i = 0;
  while (i < record.size()) {
    while (si < spans.size() && v >= spans[si].end) ++si;
    const bool inside = si < spans.size() && v >= spans[si].start;
    if (record[i] == kEsc) {
      const std::size_t end = EscapeEnd(record, i);
      const std::string_view seq = record.substr(i, end - i);
      if (on && !inside) {
        out += "\x1b[27m";
        on = false;
      }
      out += seq;
      if (on && IsSGR(seq)) out += "\x1b[7m";
      i = end;
      continue;
    }
    if (inside && !on) out += "\x1b[7m";
    if (!inside && on) out += "\x1b[27m";
    out += record[i];
    ++v;
    on = inside;
    ++i;
  }
  if (on) out += "\x1b[27m";
  return out;
}

std::vector<Line> Dedupe(std::vector<Line> lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.abs < b.abs; });
  lines.erase(std::unique(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.abs == b.abs; }),
              lines.end());
  return lines;
}

std::vector<Line> LinesFrom(const std::vector<std::string>& records, std::int64_t first) {
  std::vector<Line> out;
  out.reserve(records.size());
  for (std::size_t j = 0; j < records.size(); ++j) out.push_back(Line{first + static_cast<std::int64_t>(j), records[j]});
  return out;
}

std::vector<protocol::SessionSearchMatch> Local(const std::vector<Line>& lines, std::string_view query,
                                                const std::atomic<bool>* stop) {
  // The lines by number, the first of each number, without copying them.
  std::vector<const Line*> held;
  held.reserve(lines.size());
  for (const Line& l : lines) held.push_back(&l);
  const auto by_number = [](const Line* a, const Line* b) { return a->abs < b->abs; };
  // Lines mostly come in order already.
  if (!std::is_sorted(held.begin(), held.end(), by_number)) std::stable_sort(held.begin(), held.end(), by_number);
  held.erase(std::unique(held.begin(), held.end(), [](const Line* a, const Line* b) { return a->abs == b->abs; }),
             held.end());
  const Matcher m(query);
  // The text of line abs, when it is held and not a discontinuity record;
  // k is where to look for it first.
  const auto context = [&](std::ptrdiff_t k, std::int64_t abs, std::vector<base::json::Bytes>& into) {
    if (k < 0 || k >= static_cast<std::ptrdiff_t>(held.size()) || held[k]->abs != abs) return false;
    if (protocol::IsDiscontinuityLine(held[k]->raw)) return false;
    into.emplace_back(StripEscapes(held[k]->raw));
    return true;
  };
  std::vector<protocol::SessionSearchMatch> out;
  std::string stripped;
  for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(held.size()) - 1; k >= 0; --k) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return {};
    const Line& line = *held[k];
    if (protocol::IsDiscontinuityLine(line.raw)) continue;
    std::string_view text = line.raw;
    if (text.find(kEsc) != std::string_view::npos) {
      stripped = StripEscapes(text);
      text = stripped;
    }
    std::vector<Span> spans = m.Spans(text);
    if (spans.empty()) continue;
    protocol::SessionSearchMatch match;
    match.line = line.abs;
    match.text = base::json::Bytes(std::string(text));
    match.spans = Wire(spans);
    for (std::int64_t d = 1; d <= 2 && context(k - d, line.abs - d, match.before); ++d) {
    }
    for (std::int64_t d = 1; d <= 2 && context(k + d, line.abs + d, match.after); ++d) {
    }
    out.push_back(std::move(match));
  }
  return out;
}

void Results::Add(protocol::SessionSearchMatch m) {
  lines_[m.line] = std::string(m.text);
  for (std::size_t i = 0; i < m.before.size(); ++i) lines_[m.line - 1 - static_cast<std::int64_t>(i)] = std::string(m.before[i]);
  for (std::size_t i = 0; i < m.after.size(); ++i) lines_[m.line + 1 + static_cast<std::int64_t>(i)] = std::string(m.after[i]);
  matches.push_back(std::move(m));
}

protocol::SessionSearchMatch Results::Entry(std::size_t i) const {
  protocol::SessionSearchMatch e = matches[i];
  e.before.clear();
  e.after.clear();
  for (std::int64_t d = 1; d <= 2; ++d) {
    const auto it = lines_.find(e.line - d);
    if (it == lines_.end()) break;
    e.before.insert(e.before.begin(), base::json::Bytes(it->second));
  }
  for (std::int64_t d = 1; d <= 2; ++d) {
    const auto it = lines_.find(e.line + d);
    if (it == lines_.end()) break;
    e.after.emplace_back(it->second);
  }
  return e;
}

std::vector<Row> Results::Rows(int width, int selected, base::Time now) const {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const int entry = static_cast<int>(i);
    const protocol::SessionSearchMatch e = Entry(i);
    rows.push_back(Row{reconnect_box::Clip(Header(entry == selected, now, e), width), entry});
    for (const auto& l : e.before) rows.push_back(Row{ClipText("    ", std::string_view(l), width), entry});
    rows.push_back(Row{ClipText("  > ", std::string_view(e.text), width), entry});
    for (const auto& l : e.after) rows.push_back(Row{ClipText("    ", std::string_view(l), width), entry});
  }
  return rows;
}

int FirstRow(const std::vector<Row>& rows, int match) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].entry == match) return static_cast<int>(i);
  }
  return 0;
}

std::string Header(bool selected, base::Time now, const protocol::SessionSearchMatch& entry) {
  std::string out = std::string(selected ? "▸ " : "  ") + "line " + gap_divider::Thousands(entry.line + 1);
  if (const std::string ago = Ago(entry.at, now); !ago.empty()) out += " · " + ago;
  return out;
}

std::string Ago(std::int64_t at, base::Time now) {
  if (at < 1) return {};
  const base::Time then = base::Time::FromUnix(at);
  const base::Duration d = now.Sub(then);
  if (d < base::kHour) return base::Sprintf("%d min ago", std::max<std::int64_t>(0, d / base::kMinute));
  if (d >= 24 * base::kHour) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const base::Time local = then.Local();
    std::string out = base::Sprintf("%d %s", local.Day(), kMonths[local.Month() - 1]);
    if (local.Year() != now.Local().Year()) out += base::Sprintf(" %d", local.Year());
    return out;
  }
  return base::Sprintf("%d h ago", d / base::kHour);
}

}  // namespace vantel::history_search
