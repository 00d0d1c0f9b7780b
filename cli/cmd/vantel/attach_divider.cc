/*
 * Builds the divider's row text and the escape sequence that places it on the screen. DividerRow
 * gathers name, id, route and display mode into one Input and leaves the drawing to
 * remote_divider::Render.
 */
#include "cli/cmd/vantel/attach_divider.h"

#include <cstdlib>

#include "base/format.h"
#include "cli/cmd/vantel/attach_session.h"
#include "cli/internal/display_text/display_text.h"
#include "cli/internal/glyph/glyph.h"
#include "cli/internal/route/route.h"
#include "cli/internal/route/stream.h"

namespace vantel::cmd {

// Clears the row before writing, so a shorter text leaves no old cells behind, and parks the
// cursor at column 1 of the next row: row 5 ends with the cursor on row 6.
std::string DividerBlockSeq(int row, std::string_view text) {
  return base::Sprintf("\x1b[%d;1H\x1b[2K", row) + std::string(text) + base::Sprintf("\x1b[%d;1H", row + 1);
}

std::pair<std::string, std::string> DividerRoute(AttachSession& s) {
  (void)s;
  return {};
}

std::string DividerRow(AttachSession& s, remote_divider::Kind kind, int width) {
  remote_divider::Input in;
  in.kind = kind;
  // A name set on another device reaches this terminal only cleaned.
  in.name = display_text::Clean(s.compose_name);
  in.id = display_text::Clean(std::string_view(s.args.sid).substr(0, 8));
  std::tie(in.route, in.via) = DividerRoute(s);
  // getenv gives null for an unset variable, so an empty string stands in for it.
  const char* no_color = std::getenv("NO_COLOR");
  const remote_divider::Mode mode = remote_divider::ModeFor(glyph::TextInForce(), no_color ? no_color : "");
  return remote_divider::Render(width, s.stream.clock->Now().Local(), in, mode);
}

DividerPlacement ArmRemoteDivider(AttachSession& s, int cursor_row, remote_divider::Kind kind) {
  (void)s;
  (void)cursor_row;
  (void)kind;
  return {};
}

}  // namespace vantel::cmd
