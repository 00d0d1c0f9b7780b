#include "cli/app/session/attach_rows.h"

#include "base/format.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/terminal/screen_grid/grid.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::session {

int BoxReserve() {
  static const int reserve = [] {
    compose_box::Model m;
    m.Width = 80;
    m.Rows = 1024;
    return compose_box::Reserved(m);
  }();
  return reserve;
}

int WireRows(int rows, bool alternate, const RowsLayout& layout) {
  if (layout.trell) return rows;
  if (layout.dock_enabled) {
    if (rows < 20) return rows;
    return rows - (std::max(layout.dock_input_rows, 1) + 4);
  }
  if (alternate && !layout.nested && rows >= layout.box_reserve + 10) return rows - layout.box_reserve;
  return rows;
}

std::uint16_t WireReserved(int rows, bool alternate, const RowsLayout& layout) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(rows) -
                                    static_cast<std::uint16_t>(WireRows(rows, alternate, layout)));
}

WireSize WireSizeFor(int cols, int rows, const RowsLayout& layout, const WireState& wire) {
  WireSize size{static_cast<std::uint16_t>(cols),
                static_cast<std::uint16_t>(WireRows(rows, wire.remote_alt.load(), layout))};
  const std::uint32_t kept = wire.keep_rows.load();
  if (wire.keep_on.load() && kept != 0) size.rows = static_cast<std::uint16_t>(kept);
  return size;
}

ScreenMove FollowRemoteScreen(WireState& wire, bool now, int terminal_rows, const RowsLayout& layout) {
  const bool was = wire.remote_alt.exchange(now);
  if (was == now) return {};
  const int before = WireRows(terminal_rows, was, layout);
  const int after = WireRows(terminal_rows, now, layout);
  if (before == after) return {};
  if (now && after < terminal_rows) return {true, after + 1, terminal_rows};
  return {true, 0, 0};
}

std::string WithClear(const ScreenMove& move, std::string bytes, const cursor::Tracker* tracker) {
  if (move.first == 0 || tracker == nullptr) return bytes;
  for (int row = move.first; row <= move.last; ++row) bytes += base::Sprintf("\x1b[%d;1H\x1b[2K", row);
  const auto [row, col] = tracker->Cursor();
  bytes += base::Sprintf("\x1b[%d;%dH", row + 1, col + 1);
  return bytes;
}

void NoteWireSize(WireState& wire, std::uint16_t cols, std::uint16_t rows) {
  // The drawn-row log's size mark joins here once the log exists.
  (void)rows;
  wire.cols.store(cols);
}

std::uint32_t WireWidth(bool writing, const WireState& wire) { return writing ? wire.cols.load() : 0; }

std::string RepaintPayload(bool replay, std::string_view bytes, std::uint32_t wire_width, int local_cols) {
  if (!replay || wire_width == 0 || static_cast<int>(wire_width) == local_cols) return std::string(bytes);
  return screen_grid::BreakWraps(bytes, static_cast<int>(wire_width));
}

base::Error WriteOwedSize(base::Writer& w, bool writing, WireSize size, int owed, WireState& wire) {
  if (!writing) return {};
  if (owed < 0) owed = 0;
  const std::uint16_t rows = owed < size.rows ? static_cast<std::uint16_t>(size.rows - owed) : 1;
  NoteWireSize(wire, size.cols, rows);
  return protocol::WriteResize(w, size.cols, rows);
}

KeepCrop KeepCropFor(const WireState& wire, WireSize remote) {
  const int kept = wire.keep_on.load() ? static_cast<int>(wire.keep_rows.load()) : 0;
  if (remote.rows >= kept || kept > 1000 || remote.cols > 1000) return {};
  return {remote.cols, kept, true, true};
}

}  // namespace vantel::app::session
