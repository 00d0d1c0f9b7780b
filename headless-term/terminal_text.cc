// Text input, cursor motion, tab stops, erasing, insert/delete, scrolling,
// the scrolling region, saved cursors, character sets and the full reset.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "headless-term/terminal.h"
#include "headless-term/width.h"

namespace vantel::term {

namespace {

// The DEC special graphics set: the 31 characters from the grave accent to
// the tilde become their glyphs; everything else passes unchanged.
constexpr char32_t kDecSpecial[31] = {
    U'\u25C6', U'\u2592', U'\u2409', U'\u240C', U'\u240D', U'\u240A', U'\u00B0', U'\u00B1',  // `abcdefg
    U'\u2424', U'\u240B', U'\u2518', U'\u2510', U'\u250C', U'\u2514', U'\u253C', U'\u23BA',  // hijklmno
    U'\u23BB', U'\u2500', U'\u23BC', U'\u23BD', U'\u251C', U'\u2524', U'\u2534', U'\u252C',  // pqrstuvw
    U'\u2502', U'\u2264', U'\u2265', U'\u03C0', U'\u2260', U'\u00A3', U'\u00B7',             // xyz{|}~
};

char32_t DecSpecial(char32_t r) {
  if (r >= U'`' && r <= U'~') return kDecSpecial[r - U'`'];
  return r;
}

// The bit of a cell's wrapPad in the 4 bytes after its hyperlink.
std::uint32_t WrapPadBit() {
  term::Cell a, b;
  b.wrapPad = true;
  std::uint32_t x, y;
  std::memcpy(&x, reinterpret_cast<const unsigned char*>(&a) + 20, 4);
  std::memcpy(&y, reinterpret_cast<const unsigned char*>(&b) + 20, 4);
  return x ^ y;
}

// Writes k cells of text one by one: the cell's three words (w, character
// 0), the first with the character in its low byte.
inline void WriteAsciiCells(unsigned char* out, const unsigned char* src, std::size_t k, const std::uint64_t w[3]) {
  for (std::size_t j = 0; j < k; ++j) {
    const std::uint64_t w0 = w[0] | src[j];
    std::memcpy(out + 24 * j, &w0, 8);
    std::memcpy(out + 24 * j + 8, &w[1], 8);
    std::memcpy(out + 24 * j + 16, &w[2], 8);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Byte g of eight cells: the character byte of cell g / 24 where g % 24 is
// 0, else the cell's own byte.
constexpr std::array<unsigned char, 192> kWideCellOf = [] {
  std::array<unsigned char, 192> a{};
  for (int g = 0; g < 192; ++g) a[static_cast<std::size_t>(g)] = static_cast<unsigned char>(g / 24);
  return a;
}();
constexpr std::array<std::uint64_t, 3> kWideCharBytes = [] {
  std::array<std::uint64_t, 3> m{};
  for (int g = 0; g < 192; g += 24) m[static_cast<std::size_t>(g / 64)] |= std::uint64_t{1} << (g % 64);
  return m;
}();

// Writes k cells of text with 64-byte stores where the processor has them:
// eight cells are three stores, each the cell's bytes (w, character 0) with
// the eight characters put in place by one byte permutation. Every byte is
// what the row copy and character stores below leave.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void WriteAsciiCellsWide(unsigned char* out, const unsigned char* src,
                                                                       std::size_t k, const std::uint64_t w[3]) {
  // The three stores' template words: word i of the eight cells is w[i % 3].
  const __m512i words = _mm512_maskz_loadu_epi64(0x7, w);
  __m512i t[3], idx[3];
  for (int q = 0; q < 3; ++q) {
    const __m512i which = _mm512_set_epi64((8 * q + 7) % 3, (8 * q + 6) % 3, (8 * q + 5) % 3, (8 * q + 4) % 3,
                                           (8 * q + 3) % 3, (8 * q + 2) % 3, (8 * q + 1) % 3, (8 * q) % 3);
    t[q] = _mm512_maskz_permutexvar_epi64(static_cast<__mmask8>(0xFF), which, words);
    idx[q] = _mm512_loadu_si512(kWideCellOf.data() + 64 * q);
  }
  const __mmask64 mask[3] = {kWideCharBytes[0], kWideCharBytes[1], kWideCharBytes[2]};
  std::size_t j = 0;
  for (; j + 8 <= k; j += 8) {
    const __m512i chars = _mm512_zextsi128_si512(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + j)));
    unsigned char* o = out + 24 * j;
    for (int q = 0; q < 3; ++q) {
      _mm512_storeu_si512(o + 64 * q, _mm512_mask_permutexvar_epi8(t[q], mask[q], idx[q], chars));
    }
  }
  WriteAsciiCells(out + 24 * j, src + j, k - j, w);
}

// The same with 32-byte stores: four cells are three stores of the cell's
// words, each with the characters that fall in it shuffled into place from
// the four characters in every lane (a shuffle stays within its 16-byte
// lane). A row is built in registers rather than copied and then patched:
// the patch was a 4-byte store per cell on top of the copy's stores.
[[gnu::target("avx2")]] void WriteAsciiCellsAvx2(unsigned char* out, const unsigned char* src, std::size_t k,
                                                 const std::uint64_t w[3]) {
  // Bytes 0-95 of four cells: words 0-3, 4-7 and 8-11 of w0 w1 w2 repeated.
  const auto a = static_cast<long long>(w[0]), b = static_cast<long long>(w[1]), c = static_cast<long long>(w[2]);
  const __m256i t0 = _mm256_setr_epi64x(a, b, c, a), t1 = _mm256_setr_epi64x(b, c, a, b);
  const __m256i t2 = _mm256_setr_epi64x(c, a, b, c);
  // The characters sit at bytes 0, 24, 48 and 72: bytes 0 and 24 of the
  // first store, 16 of the second, 8 of the third. -1 leaves a byte zero.
  const __m256i s0 = _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                      -1, -1, -1, -1, -1, -1, -1, -1, 1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i s1 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                      2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i s2 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 3, -1, -1, -1, -1, -1, -1, -1,  //
                                      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  std::size_t j = 0;
  for (; j + 4 <= k; j += 4) {
    std::int32_t four;
    std::memcpy(&four, src + j, 4);
    const __m256i chars = _mm256_set1_epi32(four);
    auto* o = reinterpret_cast<__m256i*>(out + 24 * j);
    _mm256_storeu_si256(o, _mm256_or_si256(t0, _mm256_shuffle_epi8(chars, s0)));
    _mm256_storeu_si256(o + 1, _mm256_or_si256(t1, _mm256_shuffle_epi8(chars, s1)));
    _mm256_storeu_si256(o + 2, _mm256_or_si256(t2, _mm256_shuffle_epi8(chars, s2)));
  }
  WriteAsciiCells(out + 24 * j, src + j, k - j, w);
}

std::atomic<bool> wide_text_stores{true};

// The widest stores the processor has for runs of text, 0 for none (or
// when the tests turn them off).
int WideAsciiCells() {
  static const int have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vbmi")
                              ? 64
                          : __builtin_cpu_supports("avx2") ? 32
                                                           : 0;
  return wide_text_stores.load(std::memory_order_relaxed) ? have : 0;
}
#else
void WriteAsciiCellsWide(unsigned char*, const unsigned char*, std::size_t, const std::uint64_t*) {}
void WriteAsciiCellsAvx2(unsigned char*, const unsigned char*, std::size_t, const std::uint64_t*) {}
int WideAsciiCells() { return 0; }
#endif

int Clamp(long long v, int lo, int hi) {
  if (hi < lo) return lo;
  return static_cast<int>(std::clamp<long long>(v, lo, hi));
}

}  // namespace

// --- text input --------------------------------------------------------------

void Terminal::InputInternal(char32_t r) {
  std::unique_lock lock(mu_);
  InputLocked(r);
}

void Terminal::WrapLocked(int width) {
  const int col = cursor_.Col;
  cursor_.Col = 0;
  // On the last row below the region there is nowhere to go: the text goes
  // on over the start of the same row, which continues nothing.
  if (cursor_.Row != scroll_bottom_ - 1 && cursor_.Row >= rows_ - 1) return;
  if (reflow_ && width == 2 && col < cols_) {
    if (term::Cell* c = active_->At(cursor_.Row, col)) {
      c->wrapPad = true;
      c->Flags |= CellFlagDirty;
    }
  }
  active_->SetWrapped(cursor_.Row, true);
  LineDownLocked();
}

void Terminal::LineDownLocked() {
  // The region scrolls only when the cursor leaves its bottom row; outside
  // the region the cursor just moves down, and stops at the last row.
  if (cursor_.Row == scroll_bottom_ - 1) {
    ScrollActiveRegionUp(1);
  } else if (cursor_.Row < rows_ - 1) {
    ++cursor_.Row;
  }
}

void Terminal::InputLocked(char32_t r) {
  if (active_charset_ >= 0 && active_charset_ < 4 && charsets_[static_cast<std::size_t>(active_charset_)] == kCharsetDECSpecial) {
    r = DecSpecial(r);
  }
  const int w = RuneWidth(r);
  if (w == 0) {
    AttachMarkLocked(r);
    return;
  }
  if (cursor_.Col + w > cols_) {
    if (modes_ & ModeAutoWrap) {
      WrapLocked(w);
    } else {
      if (w == 2) return;
      cursor_.Col = cols_ - 1;
    }
  }
  if (modes_ & ModeInsert) active_->InsertBlanks(cursor_.Row, cursor_.Col, w);
  if (cursor_.Row < 0 || cursor_.Row >= rows_ || cursor_.Col < 0) return;
  if (cursor_.Col < cols_) {
    term::Cell& c = active_->RowCells(cursor_.Row)[static_cast<std::size_t>(cursor_.Col)];
    ImageRef image = c.Image;
    c = template_.Cell;
    c.Char = r;
    c.Hyperlink = current_hyperlink_;
    c.wrapPad = false;
    c.Image = image;
    if (w == 2) {
      c.Flags |= CellFlagWide;
    } else {
      c.Flags &= static_cast<CellFlags>(~(CellFlagWide | CellFlagWideSpacer));
    }
    c.Flags |= CellFlagDirty;
    active_->MarkChanged();
  }
  ++cursor_.Col;
  if (w == 2 && cursor_.Col < cols_) {
    term::Cell& s = active_->RowCells(cursor_.Row)[static_cast<std::size_t>(cursor_.Col)];
    s = term::Cell();
    s.Fg = template_.Cell.Fg;
    s.Bg = template_.Cell.Bg;
    s.Flags = CellFlagWideSpacer | CellFlagDirty;
    ++cursor_.Col;
  }
  if (cursor_.Col >= cols_ && !(modes_ & ModeAutoWrap)) cursor_.Col = cols_ - 1;
}

void Terminal::AttachMarkLocked(char32_t r) {
  // Controls are never drawn, and the bidirectional embeddings, overrides
  // and isolates belong to no glyph (written back out they would reorder
  // the rest of the viewer's row); everything else of width 0 (combining
  // marks, joiners, variation selectors) belongs to the character before
  // the cursor, the left half of a wide one included. With nothing before
  // the cursor on its row it is dropped.
  if (r < 0x20 || (r >= 0x7F && r < 0xA0) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069)) return;
  if (cursor_.Row < 0 || cursor_.Row >= rows_) return;
  int col = std::min(cursor_.Col, cols_) - 1;
  const term::Cell* c = active_->At(cursor_.Row, col);
  if (c != nullptr && (c->Flags & CellFlagWideSpacer) && col > 0) {
    const term::Cell* left = active_->At(cursor_.Row, col - 1);
    if (left->Flags & CellFlagWide) --col;
  }
  if (col < 0) return;
  active_->AddMark(cursor_.Row, col, r);
}

void Terminal::InputAsciiRun(std::string_view run) {
  const bool dec = active_charset_ >= 0 && active_charset_ < 4 &&
                   charsets_[static_cast<std::size_t>(active_charset_)] == kCharsetDECSpecial;
  if (dec || (modes_ & ModeInsert)) {
    for (char ch : run) InputLocked(static_cast<char32_t>(static_cast<unsigned char>(ch)));
    return;
  }
  // Every character is one column wide: write row by row. The cell is put
  // together as three 8-byte words from the template's fields, each read at
  // its own width: an attribute change has just stored them one by one, and
  // a wider load across those stores would wait for them to drain.
  static_assert(sizeof(term::Cell) == 24 && offsetof(term::Cell, Char) == 0 && offsetof(term::Cell, Fg) == 4 &&
                offsetof(term::Cell, Bg) == 8 && offsetof(term::Cell, UnderlineColor) == 12 &&
                offsetof(term::Cell, Flags) == 16 && offsetof(term::Cell, Hyperlink) == 18 && sizeof(Color) == 4);
  static_assert(std::endian::native == std::endian::little);
  const term::Cell& tc = template_.Cell;
  std::uint32_t fg, bg, ul, tail;
  std::uint16_t flags;
  std::memcpy(&fg, &tc.Fg, 4);
  std::memcpy(&bg, &tc.Bg, 4);
  std::memcpy(&ul, &tc.UnderlineColor, 4);
  std::memcpy(&flags, &tc.Flags, 2);
  std::memcpy(&tail, reinterpret_cast<const unsigned char*>(&tc) + 20, 4);  // image, wrapPad, hasMarks
  tail &= ~WrapPadBit();
  flags = static_cast<std::uint16_t>((flags & ~(CellFlagWide | CellFlagWideSpacer)) | CellFlagDirty);
  const std::uint64_t w[3] = {static_cast<std::uint64_t>(fg) << 32, bg | (static_cast<std::uint64_t>(ul) << 32),
                              flags | (static_cast<std::uint64_t>(current_hyperlink_) << 16) |
                                  (static_cast<std::uint64_t>(tail) << 32)};
  term::Cell proto;
  std::memcpy(static_cast<void*>(&proto), w, sizeof w);
  const bool autowrap = (modes_ & ModeAutoWrap) != 0;
  // How the rows are written, chosen once: nothing below places an image.
  const bool images = active_->MayHaveImages();
  const int wide = images ? 0 : WideAsciiCells();
  std::size_t i = 0;
  const std::size_t n = run.size();
  while (i < n) {
    if (cursor_.Col >= cols_) {
      if (autowrap) {
        WrapLocked(1);
      } else {
        cursor_.Col = cols_ - 1;
      }
    }
    if (cursor_.Row < 0 || cursor_.Row >= rows_ || cursor_.Col < 0) return;
    const int col = cursor_.Col;
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(cols_ - col), n - i);
    // A whole row of text needs no blank before it.
    term::Cell* dst = col == 0 && k == static_cast<std::size_t>(cols_) && !images
                          ? active_->RowToOverwrite(cursor_.Row)
                          : active_->CellsToWrite(cursor_.Row, col, static_cast<int>(k));
    const unsigned char* src = reinterpret_cast<const unsigned char*>(run.data()) + i;
    if (!images && k < 16) {
      // Only the first word (character and foreground) differs from cell
      // to cell.
      WriteAsciiCells(reinterpret_cast<unsigned char*>(dst), src, k, w);
    } else if (wide == 64) {
      WriteAsciiCellsWide(reinterpret_cast<unsigned char*>(dst), src, k, w);
    } else if (wide == 32) {
      WriteAsciiCellsAvx2(reinterpret_cast<unsigned char*>(dst), src, k, w);
    } else if (!images) {
      // A long run: copy a row of the cell (one memcpy), then store each
      // character (4 bytes a cell).
      if (ascii_row_.size() < static_cast<std::size_t>(cols_) || ascii_words_[0] != w[0] || ascii_words_[1] != w[1] ||
          ascii_words_[2] != w[2]) {
        ascii_row_.assign(static_cast<std::size_t>(cols_), proto);
        std::memcpy(ascii_words_, w, sizeof w);
      }
      std::memcpy(static_cast<void*>(dst), ascii_row_.data(), k * sizeof(term::Cell));
      auto* out = reinterpret_cast<unsigned char*>(dst);
      for (std::size_t j = 0; j < k; ++j) {
        const char32_t ch = src[j];
        std::memcpy(out + 24 * j, &ch, sizeof ch);
      }
    } else {
      for (std::size_t j = 0; j < k; ++j) {
        ImageRef image = dst[j].Image;
        dst[j] = proto;
        dst[j].Char = src[j];
        dst[j].Image = image;
      }
    }
    active_->MarkChanged();
    cursor_.Col += static_cast<int>(k);
    i += k;
    if (cursor_.Col >= cols_ && !autowrap) cursor_.Col = cols_ - 1;
  }
}

void Terminal::InputRuneRun(const char32_t* runes, std::size_t n) {
  const bool dec = active_charset_ >= 0 && active_charset_ < 4 &&
                   charsets_[static_cast<std::size_t>(active_charset_)] == kCharsetDECSpecial;
  if (dec || (modes_ & ModeInsert) || active_->MayHaveImages()) {
    for (std::size_t i = 0; i < n; ++i) InputLocked(runes[i]);
    return;
  }
  // InputLocked's steps with the cell built once: without images there is
  // no image reference to keep in each cell.
  term::Cell narrow = template_.Cell;
  narrow.Hyperlink = current_hyperlink_;
  narrow.wrapPad = false;
  narrow.Image = 0;
  narrow.Flags = static_cast<CellFlags>((narrow.Flags & ~(CellFlagWide | CellFlagWideSpacer)) | CellFlagDirty);
  term::Cell wide = narrow;
  wide.Flags = static_cast<CellFlags>(wide.Flags | CellFlagWide);
  term::Cell spacer;
  spacer.Fg = template_.Cell.Fg;
  spacer.Bg = template_.Cell.Bg;
  spacer.Flags = CellFlagWideSpacer | CellFlagDirty;
  const bool autowrap = (modes_ & ModeAutoWrap) != 0;
  bool wrote = false;
  // The cursor's row, fetched once per row: only a wrap (which may scroll)
  // changes which cells a row index names here.
  int row_at = -1;
  term::Cell* row = nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t r = runes[i];
    const int w = RuneWidth(r);
    if (w == 0) {
      AttachMarkLocked(r);
      continue;
    }
    if (cursor_.Col + w > cols_) {
      if (autowrap) {
        WrapLocked(w);
        row_at = -1;
      } else {
        if (w == 2) continue;
        cursor_.Col = cols_ - 1;
      }
    }
    if (cursor_.Row < 0 || cursor_.Row >= rows_ || cursor_.Col < 0) continue;
    if (cursor_.Row != row_at) {
      row = active_->RowCells(cursor_.Row).data();
      row_at = cursor_.Row;
    }
    if (cursor_.Col < cols_) {
      term::Cell& c = row[cursor_.Col];
      c = w == 2 ? wide : narrow;
      c.Char = r;
      wrote = true;
    }
    ++cursor_.Col;
    if (w == 2 && cursor_.Col < cols_) {
      row[cursor_.Col] = spacer;
      ++cursor_.Col;
    }
    if (cursor_.Col >= cols_ && !autowrap) cursor_.Col = cols_ - 1;
  }
  if (wrote) active_->MarkChanged();
}

// --- simple cursor motion ----------------------------------------------------

void Terminal::BackspaceInternal() {
  std::unique_lock lock(mu_);
  BackspaceLocked();
}

void Terminal::BackspaceLocked() {
  if (cursor_.Col > 0) cursor_.Col = std::min(cursor_.Col, cols_) - 1;
}

void Terminal::CarriageReturnInternal() {
  std::unique_lock lock(mu_);
  CarriageReturnLocked();
}

void Terminal::LineFeedInternal() {
  std::unique_lock lock(mu_);
  LineFeedLocked();
}

void Terminal::LineFeedLocked() {
  // An explicit line feed ends a soft-wrapped line.
  if (cursor_.Row >= 0 && cursor_.Row < active_->Rows()) active_->SetWrapped(cursor_.Row, false);
  if (modes_ & ModeNewLine) cursor_.Col = 0;
  LineDownLocked();
}

void Terminal::ReverseIndexInternal() {
  std::unique_lock lock(mu_);
  if (cursor_.Row == scroll_top_) {
    active_->ScrollDown(scroll_top_, scroll_bottom_, 1);
  } else if (cursor_.Row > 0) {
    --cursor_.Row;
  }
}

// --- tabs ------------------------------------------------------------------------

void Terminal::TabInternal(int n) { MoveForwardTabsInternal(n); }

void Terminal::MoveForwardTabsInternal(int n) {
  std::unique_lock lock(mu_);
  // A wrap that is pending stays pending: the next character still goes to
  // the next row. After cols steps the cursor is on the last column for good.
  if (cursor_.Col >= cols_) return;
  const int steps = std::min(n, cols_ + 1);
  for (int i = 0; i < steps; ++i) {
    int c = cursor_.Col + 1;
    while (c < cols_ && !active_->TabStop(c)) ++c;
    cursor_.Col = c < cols_ ? c : cols_ - 1;
  }
}

void Terminal::MoveBackwardTabsInternal(int n) {
  std::unique_lock lock(mu_);
  const int steps = std::min(n, cols_ + 1);
  for (int i = 0; i < steps; ++i) {
    int c = std::min(cursor_.Col, cols_) - 1;
    while (c >= 0 && !active_->TabStop(c)) --c;
    cursor_.Col = c >= 0 ? c : 0;
  }
}

void Terminal::HorizontalTabSetInternal() {
  std::unique_lock lock(mu_);
  if (cursor_.Col >= 0 && cursor_.Col < cols_) active_->SetTabStop(cursor_.Col, true);
}

void Terminal::ClearTabsInternal(int mode) {
  std::unique_lock lock(mu_);
  if (mode == 0) {
    if (cursor_.Col >= 0 && cursor_.Col < cols_) active_->SetTabStop(cursor_.Col, false);
  } else if (mode == 1) {
    active_->ClearTabStops();
  }
}

// --- absolute and relative motion ---------------------------------------------

int Terminal::RowFromOriginLocked(int row) const {
  // In origin mode rows count from the region's top and stay inside it.
  if (modes_ & ModeOrigin) return Clamp(static_cast<long long>(row) + scroll_top_, scroll_top_, scroll_bottom_ - 1);
  return Clamp(row, 0, rows_ - 1);
}

void Terminal::GotoInternal(int row, int col) {
  std::unique_lock lock(mu_);
  GotoLocked(row, col);
}

void Terminal::GotoLocked(int row, int col) {
  cursor_.Row = RowFromOriginLocked(row);
  cursor_.Col = Clamp(col, 0, cols_ - 1);
}

void Terminal::GotoLineInternal(int row) {
  std::unique_lock lock(mu_);
  cursor_.Row = RowFromOriginLocked(row);
}

void Terminal::GotoColInternal(int col) {
  std::unique_lock lock(mu_);
  cursor_.Col = Clamp(col, 0, cols_ - 1);
}

void Terminal::MoveUpInternal(int n) {
  std::unique_lock lock(mu_);
  cursor_.Row = Clamp(static_cast<long long>(cursor_.Row) - n, 0, rows_ - 1);
}

void Terminal::MoveDownInternal(int n) {
  std::unique_lock lock(mu_);
  cursor_.Row = Clamp(static_cast<long long>(cursor_.Row) + n, 0, rows_ - 1);
}

void Terminal::MoveForwardInternal(int n) {
  std::unique_lock lock(mu_);
  cursor_.Col = Clamp(static_cast<long long>(cursor_.Col) + n, 0, cols_ - 1);
}

void Terminal::MoveBackwardInternal(int n) {
  std::unique_lock lock(mu_);
  cursor_.Col = Clamp(static_cast<long long>(cursor_.Col) - n, 0, cols_ - 1);
}

void Terminal::MoveUpCrInternal(int n) {
  std::unique_lock lock(mu_);
  cursor_.Row = Clamp(static_cast<long long>(cursor_.Row) - n, 0, rows_ - 1);
  cursor_.Col = 0;
}

void Terminal::MoveDownCrInternal(int n) {
  std::unique_lock lock(mu_);
  cursor_.Row = Clamp(static_cast<long long>(cursor_.Row) + n, 0, rows_ - 1);
  cursor_.Col = 0;
}

// --- erasing -------------------------------------------------------------------

void Terminal::ClearLineInternal(int mode) {
  std::unique_lock lock(mu_);
  ClearLineLocked(mode);
}

void Terminal::ClearLineLocked(int mode) {
  switch (mode) {
    case 0:
      active_->ClearRowRange(cursor_.Row, cursor_.Col, cols_);
      break;
    case 1:
      active_->ClearRowRange(cursor_.Row, 0, cursor_.Col + 1);
      break;
    case 2:
      active_->ClearRow(cursor_.Row);
      break;
    default:
      break;
  }
}

void Terminal::ClearScreenInternal(int mode) {
  std::unique_lock lock(mu_);
  switch (mode) {
    case 0:
      active_->ClearRowRange(cursor_.Row, cursor_.Col, cols_);
      for (int r = cursor_.Row + 1; r < active_->Rows(); ++r) active_->ClearRow(r);
      images_.DeletePlacementsBelow(cursor_.Row);
      break;
    case 1:
      for (int r = 0; r < cursor_.Row && r < active_->Rows(); ++r) active_->ClearRow(r);
      active_->ClearRowRange(cursor_.Row, 0, cursor_.Col + 1);
      break;
    case 2:
      for (int r = 0; r < active_->Rows(); ++r) active_->ClearRow(r);
      images_.ClearPlacements();
      break;
    case 3:
      // The saved lines go; what the screen shows stays.
      if (term::ScrollbackProvider* sb = primary_->Scrollback()) sb->Clear();
      images_.ClearPlacements();
      break;
    default:
      break;
  }
}

void Terminal::EraseCharsInternal(int n) {
  std::unique_lock lock(mu_);
  if (n <= 0 || cursor_.Col >= cols_) return;
  active_->ClearRowRange(cursor_.Row, cursor_.Col, cursor_.Col + std::min(n, cols_ - cursor_.Col));
}

// --- insert and delete -----------------------------------------------------------

void Terminal::InsertBlankInternal(int n) {
  std::unique_lock lock(mu_);
  active_->InsertBlanks(cursor_.Row, cursor_.Col, n);
}

void Terminal::DeleteCharsInternal(int n) {
  std::unique_lock lock(mu_);
  active_->DeleteChars(cursor_.Row, cursor_.Col, n);
}

void Terminal::InsertBlankLinesInternal(int n) {
  std::unique_lock lock(mu_);
  if (n <= 0 || cursor_.Row < scroll_top_ || cursor_.Row >= scroll_bottom_) return;
  active_->ScrollDown(cursor_.Row, scroll_bottom_, n);
}

void Terminal::DeleteLinesInternal(int n) {
  std::unique_lock lock(mu_);
  if (n <= 0 || cursor_.Row < scroll_top_ || cursor_.Row >= scroll_bottom_) return;
  // On row 0 the deleted lines go to the scrollback (Buffer.ScrollUp).
  active_->ScrollUp(cursor_.Row, scroll_bottom_, n);
}

void Terminal::ScrollUpInternal(int n) {
  std::unique_lock lock(mu_);
  if (n <= 0) return;
  active_->ScrollUp(scroll_top_, scroll_bottom_, n);
}

void Terminal::ScrollDownInternal(int n) {
  std::unique_lock lock(mu_);
  if (n <= 0) return;
  active_->ScrollDown(scroll_top_, scroll_bottom_, n);
}

void Terminal::SetScrollingRegionInternal(int top, int bottom) {
  std::unique_lock lock(mu_);
  int t = std::max(top - 1, 0);
  int end;
  bool honoured;
  if (bottom <= 1 || bottom > rows_) {
    end = rows_;
    honoured = t < rows_;
  } else {
    end = bottom;
    honoured = t < bottom - 1;
  }
  if (!honoured) return;
  scroll_top_ = t;
  scroll_bottom_ = end;
  cursor_.Row = (modes_ & ModeOrigin) ? t : 0;
  cursor_.Col = 0;
}

void Terminal::DecalnInternal() {
  std::unique_lock lock(mu_);
  active_->FillWithE();
}

void Terminal::SubstituteInternal() {
  std::unique_lock lock(mu_);
  if (term::Cell* c = active_->At(cursor_.Row, cursor_.Col)) {
    c->Char = U'?';
    c->hasMarks = false;
    c->Flags |= CellFlagDirty;
    active_->MarkChanged();
  }
}

// --- saved cursor and character sets -------------------------------------------

void Terminal::SaveCursorLocked() {
  term::SavedCursor s;
  s.Row = cursor_.Row;
  s.Col = cursor_.Col;
  s.Attrs = template_;
  s.OriginMode = (modes_ & ModeOrigin) != 0;
  s.CharsetIndex = active_charset_;
  s.Charsets = charsets_;
  saved_cursor_ = s;
}

void Terminal::RestoreCursorLocked() {
  if (!saved_cursor_) return;
  const term::SavedCursor& s = *saved_cursor_;
  // A position saved before the screen shrank is brought back inside it;
  // a cursor left outside would silently drop the text written next.
  cursor_.Row = std::clamp(s.Row, 0, rows_ - 1);
  cursor_.Col = std::clamp(s.Col, 0, cols_);
  template_ = s.Attrs;
  if (s.OriginMode) {
    modes_ |= ModeOrigin;
  } else {
    modes_ &= ~ModeOrigin;
  }
  active_charset_ = s.CharsetIndex;
  charsets_ = s.Charsets;
}

void Terminal::SaveCursorPositionInternal() {
  std::unique_lock lock(mu_);
  SaveCursorLocked();
}

void Terminal::RestoreCursorPositionInternal() {
  std::unique_lock lock(mu_);
  RestoreCursorLocked();
}

void Terminal::ConfigureCharsetInternal(int slot, Charset charset) {
  std::unique_lock lock(mu_);
  if (slot >= 0 && slot < 4) charsets_[static_cast<std::size_t>(slot)] = charset;
}

void Terminal::SetActiveCharsetInternal(int slot) {
  std::unique_lock lock(mu_);
  if (slot >= 0 && slot < 4) active_charset_ = slot;
}

// --- full reset ------------------------------------------------------------------

void Terminal::ResetStateInternal() {
  std::unique_lock lock(mu_);
  for (int r = 0; r < active_->Rows(); ++r) active_->ClearRow(r);
  cursor_ = term::Cursor{};
  template_ = CellTemplate{};
  scroll_top_ = 0;
  scroll_bottom_ = rows_;
  modes_ = ModeAutoWrap | ModeCursorVisible;
  charsets_.fill(kCharsetASCII);
  active_charset_ = 0;
  colors_ = {};
  keyboard_modes_.clear();
  current_hyperlink_ = 0;
  images_.Clear();
}

void UseWideTextStores(bool on) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  wide_text_stores.store(on, std::memory_order_relaxed);
#else
  (void)on;
#endif
}

}  // namespace vantel::term
