#include "cli/internal/screen_text/status_bar/status_bar.h"

#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::status_bar {

std::string Bytes(std::string_view text) {
  std::string out = "\x1b[?25l\x1b" "7\x1b[1;1H\x1b[2K\r\x1b[48;2;120;100;30m\x1b[38;2;245;235;200m ";
  out += display_text::Clean(text);
  out += " \x1b[0m\x1b" "8\x1b[?25h";
  return out;
}

void Render(base::Writer& w, std::string_view text) { (void)w.Write(Bytes(text)); }

}  // namespace vantel::status_bar
