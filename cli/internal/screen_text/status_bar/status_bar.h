// A one-row amber bar on row 1 of the terminal for a short status text. The
// cursor is saved and put back around it, so it can be drawn over whatever
// the screen shows; the bar is neither padded to the terminal's width nor
// clipped.
#pragma once

#include <string>
#include <string_view>

#include "base/io.h"

namespace vantel::status_bar {

// The bytes of the bar: the text is cleaned first, as it may come from
// outside.
std::string Bytes(std::string_view text);

// Writes the bar through w in one write; a write error is ignored (the bar is
// a courtesy, and the next paint redraws row 1 anyway).
void Render(base::Writer& w, std::string_view text);

}  // namespace vantel::status_bar
