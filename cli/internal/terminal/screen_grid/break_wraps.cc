// BreakWraps: explicit line breaks for a terminal narrower than the one a
// stream was drawn for. Only CR and cursor positions move the tracked
// column; other cursor motions are not followed.
#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "cli/internal/terminal/screen_grid/grid.h"
#include "cli/internal/terminal/screen_grid/seq.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::screen_grid {

std::string BreakWraps(std::string_view data, int width) {
  if (width <= 0) return std::string(data);
  constexpr int kNoLimit = 1 << 30;
  std::string out;
  out.reserve(data.size() + data.size() / 16 + 16);
  const std::size_t n = data.size();
  // Wide enough that column + width of one character never overflows.
  std::int64_t col = 0;
  std::size_t i = 0;
  while (i < n) {
    auto b = static_cast<unsigned char>(data[i]);
    if (b == 0x1B) {
      std::size_t end;
      if (i + 1 < n && data[i + 1] == '[') {
        Control c = ScanControl(data, i);
        end = c.How == Control::kFinal ? c.At + 1 : c.At;
        if (c.How == Control::kFinal && (data[c.At] == 'H' || data[c.At] == 'f')) {
          col = CursorPosition(data.substr(i + 2, c.At - i - 2), kNoLimit, kNoLimit).Col;
        }
      } else {
        end = EscapeExtent(data, i).End;
      }
      out.append(data.substr(i, end - i));
      i = end;
      continue;
    }
    if (b < 0x20) {
      if (b == '\r') col = 0;
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t r = b;
    std::size_t size = 1;
    if (b >= 0x80) {
      base::utf8::Decoded d = base::utf8::DecodeRune(data.substr(i));
      r = d.rune;
      size = d.size;
    }
    int w = b < 0x7F ? 1 : CharWidth(r);
    // No break at the start of a line: a character wider than the whole
    // width would only gain an empty line before it.
    if (w > 0 && col + w > width && col > 0) {
      out.append("\r\n");
      col = 0;
    }
    out.append(data.substr(i, size));
    if (w > 0) col += w;
    i += size;
  }
  return out;
}

}  // namespace vantel::screen_grid
