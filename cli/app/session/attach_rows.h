// The size an attach tells the daemon for the remote pty (the wire size),
// which is not simply the local terminal's: the dock strip keeps its rows,
// a full-screen remote program leaves room for the composer box below it,
// and with keep-rows on a writer keeps the pty's own height and the local
// screen shows a crop of it. Also the resize that leaves rows owed to a box.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/io.h"

namespace vantel::cursor {
class Tracker;
}

namespace vantel::app::session {

// The rows the compose box reserves for an empty composer (its Reserved on
// an 80-column, 1024-row screen), computed once.
int BoxReserve();

// What the wire rows depend on besides the terminal's height, each owned by
// its own part of the attach (pane mode, dock, nest markers, compose box).
struct RowsLayout {
  bool trell = false;
  bool dock_enabled = false;
  int dock_input_rows = 0;
  bool nested = false;
  int box_reserve = BoxReserve();
};

// The rows given to the remote pty for a terminal of `rows` rows, with the
// remote program in the alternate screen or not.
int WireRows(int rows, bool alternate, const RowsLayout& layout);

// The terminal rows less WireRows, in 16-bit arithmetic.
std::uint16_t WireReserved(int rows, bool alternate, const RowsLayout& layout);

struct WireSize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool operator==(const WireSize&) const = default;
};

// The wire state of one attach: the columns last told to the daemon, the
// remote screen followed, and the keep-rows setting with the pty's rows.
struct WireState {
  std::atomic<std::uint32_t> cols{0};
  std::atomic<bool> remote_alt{false};
  std::atomic<bool> keep_on{false};       // as loaded at attach
  std::atomic<std::uint32_t> keep_rows{0};  // 0 until known
};

// The size to send for a terminal of cols × rows: its columns and WireRows,
// the rows replaced by the kept rows when keep-rows is on and they are known.
WireSize WireSizeFor(int cols, int rows, const RowsLayout& layout, const WireState& wire);

// The move of the remote screen's bottom edge when the remote program enters
// or leaves the alternate screen: the rows first..last (1-based) below the
// new remote region that must be cleared, 0..0 when none must.
struct ScreenMove {
  bool moved = false;
  int first = 0;
  int last = 0;
  bool operator==(const ScreenMove&) const = default;
};
// Stores now as the remote screen state and tells how the edge moved.
ScreenMove FollowRemoteScreen(WireState& wire, bool now, int terminal_rows, const RowsLayout& layout);

// bytes, then each row of the move erased and the cursor put back where the
// tracker has it; bytes alone when nothing is to be cleared or there is no
// tracker.
std::string WithClear(const ScreenMove& move, std::string bytes, const cursor::Tracker* tracker);

// Records a size being sent: the columns this client draws for.
void NoteWireSize(WireState& wire, std::uint16_t cols, std::uint16_t rows);

// The columns the daemon draws this client's frames for: 0 for a viewer
// (the width is the writer's), else the columns last sent.
std::uint32_t WireWidth(bool writing, const WireState& wire);

// What a repaint or replay frame draws locally: a replay drawn for another
// width (wire_width, 0 when unknown) than the terminal's has its soft wraps
// broken at that width, so it shows line by line; anything else unchanged.
std::string RepaintPayload(bool replay, std::string_view bytes, std::uint32_t wire_width, int local_cols);

// A resize that leaves `owed` rows to a box: size's rows less owed (1 when
// owed takes them all), noted and written as one resize frame. A viewer
// (not writing) sends nothing.
base::Error WriteOwedSize(base::Writer& w, bool writing, WireSize size, int owed, WireState& wire);

// The keep-rows crop of a writer: with kept rows K (0 when keep-rows is off)
// above the remote rows R, both sides at most 1000, frames are painted on a
// model of the remote columns × K and shown cropped around the cursor.
struct KeepCrop {
  int cols = 0;
  int rows = 0;
  bool applies = false;
  bool differs = false;
  bool operator==(const KeepCrop&) const = default;
};
KeepCrop KeepCropFor(const WireState& wire, WireSize remote);

}  // namespace vantel::app::session
