// The redraw of a model as terminal bytes, and the SGR run encoding of one
// row. Every change of style resets the pen first and sets the new style from
// scratch, so the output never depends on the state the terminal was in.
//
// A redraw runs on every repaint of a full screen, so the encoder writes
// through a raw pointer into one growing buffer, checking the room left once
// per cell.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "core/screen/screen.h"

namespace vantel::screen {
namespace {

// The most one cell can add: a reset, the longest SGR sequence
// ("\x1b[1;2;3;4;5;7;9;38;2;255;255;255;48;2;255;255;255m") and a rune.
constexpr std::size_t kMaxCellBytes = 64;

// Appends to the end of a string through a raw pointer; Finish cuts the
// string to what was written.
class byteWriter {
 public:
  explicit byteWriter(std::string& s) : s_(s), n_(s.size()) {}
  // A pointer with at least k bytes of room after it.
  char* Room(std::size_t k) {
    if (s_.size() - n_ < k) s_.resize(std::max({s_.capacity(), s_.size() * 2, n_ + k + 1024}));
    return s_.data() + n_;
  }
  void Commit(char* p) { n_ = static_cast<std::size_t>(p - s_.data()); }
  void Put(std::string_view b) {
    char* p = Room(b.size());
    std::memcpy(p, b.data(), b.size());
    Commit(p + b.size());
  }
  void Finish() { s_.resize(n_); }

 private:
  std::string& s_;
  std::size_t n_;
};

char* Put(char* p, std::string_view b) {
  std::memcpy(p, b.data(), b.size());
  return p + b.size();
}

char* PutReset(char* p) { return Put(p, "\x1b[0m"); }

char* PutU8(char* p, unsigned v) {
  if (v >= 100) {
    *p++ = static_cast<char>('0' + v / 100);
    v %= 100;
    *p++ = static_cast<char>('0' + v / 10);
  } else if (v >= 10) {
    *p++ = static_cast<char>('0' + v / 10);
  }
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

// Only for the cursor position: any int.
char* PutInt(char* p, long long v) {
  if (v < 0) {
    *p++ = '-';
    v = -v;
  }
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

char* PutColor(char* p, bool& first, const Color& c, bool foreground) {
  if (c.Kind != kColorNamed && c.Kind != kColorIndexed && c.Kind != kColorRGB) return p;
  if (!first) *p++ = ';';
  first = false;
  switch (c.Kind) {
    case kColorNamed: {
      const unsigned i = c.Index;
      const unsigned base = i < 8 ? (foreground ? 30u : 40u) : (foreground ? 90u : 100u);
      return PutU8(p, base + (i < 8 ? i : i - 8));
    }
    case kColorIndexed:
      p = Put(p, foreground ? "38;5;" : "48;5;");
      return PutU8(p, c.Index);
    default:
      p = Put(p, foreground ? "38;2;" : "48;2;");
      p = PutU8(p, c.R);
      *p++ = ';';
      p = PutU8(p, c.G);
      *p++ = ';';
      return PutU8(p, c.B);
  }
}

// The SGR sequence of a style; nothing for plain text in default colours.
char* PutSGR(char* p, const Cell& c) {
  char* const start = p;
  p = Put(p, "\x1b[");
  bool first = true;
  auto param = [&](bool on, char digit) {
    if (!on) return;
    if (!first) *p++ = ';';
    first = false;
    *p++ = digit;
  };
  const Attrs& a = c.Attrs;
  param(a.Bold, '1');
  param(a.Faint, '2');
  param(a.Italic, '3');
  param(a.Underline, '4');
  param(a.Blink, '5');
  param(a.Reverse, '7');
  param(a.Strike, '9');
  p = PutColor(p, first, c.FG, true);
  p = PutColor(p, first, c.BG, false);
  if (first) return start;
  *p++ = 'm';
  return p;
}

char* PutRune(char* p, std::int32_t r) {
  if (r > 0 && r < 0x80) {
    *p++ = static_cast<char>(r);
    return p;
  }
  if (r == 0) {
    *p++ = ' ';
    return p;
  }
  char32_t u = static_cast<char32_t>(r);
  if (r < 0 || !base::utf8::ValidRune(u)) u = base::utf8::kRuneError;
  if (u < 0x800) {
    *p++ = static_cast<char>(0xC0 | (u >> 6));
  } else if (u < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (u >> 12));
    *p++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (u >> 18));
    *p++ = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
  }
  *p++ = static_cast<char>(0x80 | (u & 0x3F));
  return p;
}

// The style of a cell (colours and attributes) is the 17 bytes from its
// foreground to its last attribute; comparing them whole keeps the per-cell
// test cheap.
constexpr std::size_t kPenOffset = offsetof(Cell, FG);
constexpr std::size_t kPenBytes = offsetof(Cell, Attrs) + sizeof(Attrs) - kPenOffset;
static_assert(offsetof(Cell, BG) > kPenOffset && offsetof(Cell, BG) < kPenOffset + kPenBytes);
static_assert(kPenBytes == sizeof(Color) * 2 + sizeof(Attrs), "the style fields must be packed together");

bool SamePen(const Cell& a, const Cell& b) {
  return std::memcmp(reinterpret_cast<const unsigned char*>(&a) + kPenOffset,
                     reinterpret_cast<const unsigned char*>(&b) + kPenOffset, kPenBytes) == 0;
}

bool Blank(const Cell& c) {
  if (c.WideSpacer) return true;
  return (c.Rune == 0 || c.Rune == ' ') && c.FG.Kind == kColorDefault && c.BG.Kind == kColorDefault &&
         c.Attrs == screen::Attrs{} && c.Marks == kNoMarks;
}

void PutMarks(byteWriter& w, MarksID id) {
  const std::u32string_view marks = MarksOf(id);
  char* p = w.Room(4 * marks.size());
  for (char32_t m : marks) p = PutRune(p, static_cast<std::int32_t>(m));
  w.Commit(p);
}

// Cells 0 to last with their styles, between two resets.
void PutRun(byteWriter& w, const std::vector<Cell>& cells, std::size_t last) {
  // Room for the whole run at once (every cell at its most, both resets):
  // the cells are then written without a check each.
  char* p = w.Room((last + 1) * kMaxCellBytes + 8);
  p = PutReset(p);
  Cell pen;
  for (std::size_t i = 0; i <= last; ++i) {
    const Cell& c = cells[i];
    if (c.WideSpacer) continue;
    if (!SamePen(c, pen)) {
      p = PutReset(p);
      p = PutSGR(p, c);
      pen = c;
    }
    p = PutRune(p, c.Rune);
    // The marks follow their rune, so the terminal draws them in its cell;
    // they may need more room than was set aside.
    if (c.Marks != kNoMarks) [[unlikely]] {
      w.Commit(p);
      PutMarks(w, c.Marks);
      p = w.Room((last - i + 1) * kMaxCellBytes + 8);
    }
  }
  w.Commit(PutReset(p));
}

// The number of cells EncodeLine writes: up to the last one that is not blank.
std::size_t Trimmed(const std::vector<Cell>& cells) {
  std::size_t n = cells.size();
  while (n > 0 && Blank(cells[n - 1])) --n;
  return n;
}

// Writes rows one after another, the i-th with the i-th flag (whether it
// continues on the next row).
class rowWriter {
 public:
  rowWriter(byteWriter& w, const std::vector<bool>* flags) : w_(w), flags_(flags) {}

  void Put(const Row& row) {
    const std::size_t i = i_++;
    // A row that continues on the next one is written to its last cell, any
    // other up to its last cell that is not blank.
    const std::size_t n = Flag(i) ? row.size() : Trimmed(row);
    // The terminal's own wrap carries a soft-wrapped row on only when the
    // next row writes something: a blank next row still needs the line
    // break, or every row after it would land one row too high.
    if (i > 0 && (!Flag(i - 1) || n == 0)) w_.Put("\r\n");
    if (n > 0) PutRun(w_, row, n - 1);
  }

 private:
  bool Flag(std::size_t i) const { return flags_ != nullptr && i < flags_->size() && (*flags_)[i]; }

  byteWriter& w_;
  const std::vector<bool>* flags_;
  std::size_t i_ = 0;
};

// A first guess at the output size: a byte per cell and a few per row.
std::size_t EstimateSize(const std::vector<Row>& rows, std::size_t screen_rows, std::size_t cols) {
  std::size_t n = 64 + screen_rows * (cols + 16);
  for (const Row& r : rows) n += r.size() + 16;
  return n;
}

}  // namespace

std::string EncodeLine(const std::vector<Cell>& cells) {
  std::string out;
  const std::size_t n = Trimmed(cells);
  if (n == 0) return out;
  byteWriter w(out);
  PutRun(w, cells, n - 1);
  w.Finish();
  return out;
}

std::string serialize(const Model& model, int lines, bool joinWraps) {
  // The scrollback's rows; the screen's are read one at a time below.
  std::vector<Row> rows;
  std::vector<bool> flags;
  const bool alt = model.InAltScreen();
  if (!alt) {
    const auto* wrapped = dynamic_cast<const WrappedScrollback*>(&model);
    if (joinWraps && wrapped != nullptr) {
      WrappedLines sb = wrapped->ScrollbackWrapped(lines);
      rows = std::move(sb.Rows);
      flags = std::move(sb.Flags);
    } else {
      rows = model.Scrollback(lines);
    }
  }
  const std::size_t scrollback_rows = rows.size();
  const auto [cols, height] = model.Size();
  const auto screen_rows = static_cast<std::size_t>(std::max(height, 0));
  if (joinWraps) {
    // The scrollback's own flags first, then the screen's; the last row never
    // continues.
    flags.resize(scrollback_rows + screen_rows, false);
    for (std::size_t i = 0; i + 1 < screen_rows; ++i) {
      flags[scrollback_rows + i] = model.Wrapped(static_cast<int>(i));
    }
    if (screen_rows > 0) flags.back() = false;
  }

  std::string out;
  out.reserve(EstimateSize(rows, screen_rows, static_cast<std::size_t>(std::max(cols, 0))));
  byteWriter w(out);
  w.Put(alt ? "\x1b[?1049h\x1b[H" : "\x1b[?1049l\x1b[2J\x1b[H");
  rowWriter put(w, joinWraps ? &flags : nullptr);
  for (const Row& r : rows) put.Put(r);
  model.EachScreenRow([&put](const Row& r) { put.Put(r); });
  auto [row, col, visible] = model.Cursor();
  char* p = w.Room(64);
  p = Put(p, "\x1b[");
  p = PutInt(p, static_cast<long long>(row) + 1);
  *p++ = ';';
  p = PutInt(p, static_cast<long long>(col) + 1);
  p = Put(p, visible ? "H\x1b[?25h" : "H\x1b[?25l");
  w.Commit(p);
  w.Finish();
  return out;
}

}  // namespace vantel::screen
