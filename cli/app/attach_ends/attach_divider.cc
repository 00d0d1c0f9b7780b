#include "cli/app/attach_ends/attach_divider.h"

#include <algorithm>
#include <cstdlib>

#include "base/format.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach_ends/exit_summary.h"
#include "cli/app/attach_ends/first_open.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"

namespace vantel::app::attach_ends {

std::string DividerBlockSeq(int row, std::string_view text) {
  return base::Sprintf("\x1b[%d;1H\x1b[2K", row) + std::string(text) + base::Sprintf("\x1b[%d;1H", row + 1);
}

std::pair<std::string, std::string> DividerRoute(attach::AttachSession& s) {
  const ExitRoute r = ExitRouteFor(s.cfg);
  if (r.kind == ExitRouteKind::kNone || r.label.empty()) return {};
  const std::string user = s.auth.authNow().user;
  std::string route = user.empty() ? r.label : user + "@" + r.label;
  if (r.kind == ExitRouteKind::kRelay) return {std::move(route), "quillane"};
  return {std::move(route), r.kind == ExitRouteKind::kSsh ? "ssh" : "local"};
}

std::string DividerRow(attach::AttachSession& s, remote_divider::Kind kind, int width) {
  remote_divider::Input in;
  in.kind = kind;
  // A name set on another device reaches this terminal only cleaned.
  in.name = display_text::Clean(composerNameTags(s).first);
  in.id = display_text::Clean(std::string_view(s.args.sid).substr(0, 8));
  std::tie(in.route, in.via) = DividerRoute(s);
  const char* no_color = std::getenv("NO_COLOR");
  const remote_divider::Mode mode = remote_divider::ModeFor(glyph::TextInForce(), no_color ? no_color : "");
  return remote_divider::Render(width, s.stream.clock->Now().Local(), in, mode);
}

DividerPlacement ArmRemoteDivider(attach::AttachSession& s, int cursor_row, remote_divider::Kind kind) {
  if (cursor_row <= 0) return {};
  const session::WireSize term = LocalTerminalSize(s);
  const int cols = term.cols;
  const int rows = term.rows;
  // A cursor on or below the last row lifts the screen so one row is left
  // below the divider.
  int lift = std::max(cursor_row - rows + 1, 0);
  lift = std::min(lift, cursor_row - 1);
  const int row = cursor_row - lift;
  if (rows < row + 1) return {};
  return DividerPlacement{ScrollOffSeq(rows, lift) + DividerBlockSeq(row, DividerRow(s, kind, cols)), row};
}

}  // namespace vantel::app::attach_ends
