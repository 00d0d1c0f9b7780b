#include "cli/internal/history/history_pager/history_pager.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/strings.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "core/protocol/session_output.h"

namespace vantel::history_pager {
namespace {

constexpr char kEsc = '\x1b';

// One past the escape sequence that starts at i: CSI to its final byte, OSC
// to BEL or ST, anything else two bytes; an unended one runs to the end.
std::size_t EscapeEnd(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return s.size();
  const char kind = s[i + 1];
  if (kind == '[') {
    for (std::size_t j = i + 2; j < s.size(); ++j) {
      const auto b = static_cast<unsigned char>(s[j]);
      if (b >= 0x40 && b <= 0x7E) return j + 1;
    }
    return s.size();
  }
  if (kind == ']') {
    for (std::size_t j = i + 2; j < s.size(); ++j) {
      if (s[j] == '\x07') return j + 1;
      if (s[j] == kEsc && j + 1 < s.size() && s[j + 1] == '\\') return j + 2;
    }
    return s.size();
  }
  return i + 2;
}

bool IsSGR(std::string_view seq) { return seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm'; }

// Takes the style sequences of bytes (whole escape sequences and text) into
// style: a reset empties it, any other style change adds to it.
void AddStyle(std::string& style, std::string_view bytes) {
  std::size_t i = bytes.find(kEsc);
  while (i != std::string_view::npos) {
    const std::size_t end = EscapeEnd(bytes, i);
    const std::string_view seq = bytes.substr(i, end - i);
    if (seq == "\x1b[m" || seq == "\x1b[0m") {
      style.clear();
    } else if (IsSGR(seq)) {
      style += seq;
    }
    i = bytes.find(kEsc, end);
  }
}

// Bytes that take one column each and need no decoding.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 0x80; ++b) t[b] = b != kEsc && b != '\t';
  return t;
}();

// The first byte in [i, limit) of s that is not plain; limit when none.
std::size_t PlainEnd(std::string_view s, std::size_t i, std::size_t limit) {
#if defined(__SSE2__)
  const __m128i esc = _mm_set1_epi8(kEsc);
  const __m128i tab = _mm_set1_epi8('\t');
  while (i + 16 <= limit) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i odd = _mm_or_si128(_mm_cmpeq_epi8(v, esc), _mm_cmpeq_epi8(v, tab));
    // The high bit marks a byte of 0x80 and above.
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(odd, v)));
    if (mask != 0) return i + static_cast<unsigned>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < limit && kPlain[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

// Wraps rec into rows written one after another at the end of out, calling
// row(start) as each row ends with its first byte's offset (the row runs to
// the end of out). style is scratch space for the style in force. The bytes
// are copied a row at a time, and the style is read only where a row is cut.
template <class RowEnd>
void WrapInto(std::string_view rec, int width, std::string& out, std::string& style, RowEnd&& row) {
  style.clear();
  std::size_t start = out.size();  // the row's first byte in out
  std::size_t copied = 0;          // rec before this is in out
  std::size_t reset = 0;           // one past the last reset seen
  int cols = 0;
  const auto close = [&](std::size_t at) {
    out.append(rec.data() + copied, at - copied);
    row(start);
    if (reset > copied) style.clear();
    const std::size_t from = std::max(reset, copied);
    AddStyle(style, rec.substr(from, at - from));
    copied = at;
    start = out.size();
    out += style;
    cols = 0;
  };
  const std::size_t n = rec.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(rec[i]);
    if (b == kEsc) {
      const std::size_t end = EscapeEnd(rec, i);
      const std::size_t size = end - i;
      // "\x1b[m" or "\x1b[0m"
      const bool is_reset = size >= 3 && rec[i + 1] == '[' &&
                            ((size == 3 && rec[i + 2] == 'm') || (size == 4 && rec[i + 2] == '0' && rec[i + 3] == 'm'));
      if (is_reset) reset = end;
      i = end;
      continue;
    }
    if (kPlain[b]) {
      // A run of one-column bytes, cut at the width.
      const std::size_t j = PlainEnd(rec, i + 1, n);
      while (i < j) {
        if (cols >= width) close(i);
        const std::size_t take = std::min<std::size_t>(j - i, static_cast<std::size_t>(width - cols));
        cols += static_cast<int>(take);
        i += take;
      }
      continue;
    }
    std::size_t size = 1;
    int w = 0;
    const auto cols_at = [&](int col) {
      if (b == '\t') return std::max(1, std::min((col / 8 + 1) * 8, width) - col);
      return w;
    };
    if (b != '\t') {
      const base::utf8::Decoded d = base::utf8::DecodeRune(rec.substr(i));
      size = d.size;
      w = text_width::Rune(d.rune);
    }
    if (cols > 0 && cols + cols_at(cols) > width) close(i);
    cols += cols_at(cols);
    i += size;
  }
  out.append(rec.data() + copied, n - copied);
  row(start);
}

int Cols(std::string_view s) { return text_width::String(s); }

void TrimLastRune(std::string& s) {
  if (s.empty()) return;
  s.resize(s.size() - base::utf8::DecodeLastRune(s).size);
}

}  // namespace

std::vector<std::string> Wrap(std::string_view record, int width) {
  std::vector<std::string> out;
  std::string bytes;
  std::string style;
  WrapInto(record, std::max(width, 2), bytes, style, [&](std::size_t start) { out.push_back(bytes.substr(start)); });
  return out;
}

std::string Rule(std::string_view record, int width) {
  constexpr std::string_view kLead = "── ";
  std::string label = base::strings::TrimSpace(record.substr(std::min(record.size(), protocol::kDiscontinuityMarker.size())));
  std::string head;
  while (!label.empty()) {
    std::string attempt = std::string(kLead) + label + " ";
    if (Cols(attempt) <= width) {
      head = std::move(attempt);
      break;
    }
    TrimLastRune(label);
  }
  if (head.empty()) head = kLead;
  while (!head.empty() && Cols(head) > width) TrimLastRune(head);
  std::string row = "\x1b[2m" + head;
  for (int c = Cols(head); c < width; ++c) row += "─";
  return row + "\x1b[0m";
}

Pager Pager::New(std::vector<std::string> records, int width, int height) {
  Pager p;
  p.lines_ = std::move(records);
  p.SetGeometry(width, height);
  p.Rewrap();
  return p;
}

Pager Pager::NewFromRaw(std::string_view raw, int width, int height) {
  std::vector<std::string> records;
  while (!raw.empty()) {
    const std::size_t nl = raw.find('\n');
    std::string_view rec = raw.substr(0, nl);
    if (rec.ends_with('\r')) rec.remove_suffix(1);
    records.emplace_back(rec);
    if (nl == std::string_view::npos) break;
    raw.remove_prefix(nl + 1);
  }
  return New(std::move(records), width, height);
}

void Pager::SetGeometry(int width, int height) {
  width_ = std::max(width, 2);
  height_ = height <= 0 ? 1 : height;
}

void Pager::Rewrap() {
  rows_.clear();
  rows_.reserve(lines_.size() + lines_.size() / 2);
  bytes_.clear();
  std::size_t total = 0;
  for (const std::string& l : lines_) total += l.size();
  bytes_.reserve(total + total / 4);
  std::string style;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const int line = static_cast<int>(i);
    const auto row = [&](std::size_t start) { rows_.push_back(Row{line, start, bytes_.size() - start}); };
    if (protocol::IsDiscontinuityLine(lines_[i])) {
      const std::size_t start = bytes_.size();
      bytes_ += Rule(lines_[i], width_);
      row(start);
      continue;
    }
    WrapInto(lines_[i], width_, bytes_, style, row);
  }
  Clamp();
}

int Pager::MaxTop() const { return std::max(static_cast<int>(rows_.size()) - height_, 0); }

void Pager::Clamp() { top_ = std::clamp(top_, 0, MaxTop()); }

int Pager::FirstRowOf(int record) const {
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), record,
                                   [](const Row& r, int want) { return r.line < want; });
  return static_cast<int>(it - rows_.begin());
}

void Pager::Resize(int width, int height) {
  const bool anchored = top_ < static_cast<int>(rows_.size());
  const int record = anchored ? rows_[top_].line : 0;
  SetGeometry(width, height);
  Rewrap();
  if (anchored) top_ = FirstRowOf(record);
  Clamp();
}

void Pager::Replace(std::vector<std::string> records, int shift) {
  const bool anchored = top_ < static_cast<int>(rows_.size());
  const int anchor = anchored ? rows_[top_].line : 0;
  const int offset = anchored ? top_ - FirstRowOf(anchor) : 0;
  lines_ = std::move(records);
  Rewrap();
  if (!anchored) return;
  const long target = static_cast<long>(anchor) + shift;
  if (target < 0) {
    top_ = 0;
  } else if (target >= static_cast<long>(lines_.size())) {
    top_ = MaxTop();
  } else {
    const int first = FirstRowOf(static_cast<int>(target));
    const int n = FirstRowOf(static_cast<int>(target) + 1) - first;
    top_ = n == 0 ? first : first + std::min(offset, n - 1);
  }
  Clamp();
}

std::vector<std::string_view> Pager::View() const {
  std::vector<std::string_view> out;
  const int end = std::min(top_ + height_, static_cast<int>(rows_.size()));
  for (int r = top_; r < end; ++r) out.emplace_back(bytes_.data() + rows_[r].start, rows_[r].size);
  return out;
}

int Pager::TopLine() const { return top_ < static_cast<int>(rows_.size()) ? rows_[top_].line : -1; }

int Pager::BottomLine() const {
  const int last = std::min(top_ + height_, static_cast<int>(rows_.size())) - 1;
  return last < 0 ? -1 : rows_[last].line;
}

void Pager::Top0() { top_ = 0; }
void Pager::Bottom() { top_ = MaxTop(); }

void Pager::SetTopLine(int record) {
  top_ = FirstRowOf(record);
  Clamp();
}

bool Pager::ShowsLast() const { return top_ + height_ >= static_cast<int>(rows_.size()); }

void Pager::Up() {
  --top_;
  Clamp();
}
void Pager::Down() {
  ++top_;
  Clamp();
}
void Pager::PageUp() {
  top_ -= height_;
  Clamp();
}
void Pager::PageDown() {
  top_ += height_;
  Clamp();
}

}  // namespace vantel::history_pager
