#include "cli/internal/screen_text/text_width/text_width.h"

#include "base/utf8.h"

namespace vantel::text_width {

int Rune(char32_t r) {
  // Joiners, the emoji presentation selector and the common combining marks
  // take no column.
  if (r == 0x200B || r == 0x200D || r == 0xFE0F || (r >= 0x300 && r <= 0x36F)) return 0;
  // Emoji the screens draw that sit inside otherwise narrow blocks.
  switch (r) {
    case 0x23F3:
    case 0x2705:
    case 0x270B:
    case 0x274C:
    case 0x2753:
    case 0x2757:
      return 2;
    default:
      break;
  }
  if (r >= 0x1F7E0 && r <= 0x1F7EB) return 2;
  // East Asian wide blocks and the emoji planes, all bounds inclusive.
  if (r < 0x1100) return 1;
  if (r <= 0x115F) return 2;
  if (r >= 0x2E80 && r <= 0x303E) return 2;
  if (r >= 0x3041 && r <= 0x33FF) return 2;
  if (r >= 0x3400 && r <= 0x4DBF) return 2;
  if (r >= 0x4E00 && r <= 0x9FFF) return 2;
  if (r >= 0xA000 && r <= 0xA4CF) return 2;
  if (r >= 0xAC00 && r <= 0xD7A3) return 2;
  if (r >= 0xF900 && r <= 0xFAFF) return 2;
  if (r >= 0xFE30 && r <= 0xFE4F) return 2;
  if (r >= 0xFF00 && r <= 0xFF60) return 2;
  if (r >= 0xFFE0 && r <= 0xFFE6) return 2;
  if (r >= 0x1F300 && r <= 0x1F64F) return 2;
  if (r >= 0x1F680 && r <= 0x1F6FF) return 2;
  if (r >= 0x1F900 && r <= 0x1F9FF) return 2;
  if (r >= 0x20000 && r <= 0x3FFFD) return 2;
  return 1;
}

int String(std::string_view s) {
  int n = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    // Every ASCII byte is one column; only the rest is decoded. An invalid
    // byte decodes as U+FFFD, width 1.
    const std::size_t ascii = base::utf8::AsciiPrefix(s.substr(i));
    n += static_cast<int>(ascii);
    i += ascii;
    if (i == s.size()) break;
    const base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(i));
    n += Rune(d.rune);
    i += d.size;
  }
  return n;
}

}  // namespace vantel::text_width
