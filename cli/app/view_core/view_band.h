// Row 1 of the terminal in view mode: the violet band that says who writes
// the session and in which mode, whether the writer is typing, what else is
// going on (a shown harness, messages, unread chat) and which key does what.
// The band doubles as a tap bar: the stretches of it that name an action
// are measured so that a tap on row 1 maps to that action.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/timefmt.h"
#include "cli/internal/sessions/write_gate/write_gate.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::view_core {

// What the band shows of the writer.
struct ViewBandInfo {
  std::string device;  // the writer's label
  std::string mode;    // "write mode", "auto write" or empty
  bool typing = false; // the writer typed in the last 3 seconds
  bool nobody = false; // no device holds write
  bool hop = false;    // the hop view runs: a take is a press and hold
  bool operator==(const ViewBandInfo&) const = default;
};

// The chat and message counters shown in the band, filled before each paint.
struct ViewChat {
  bool is_open = false;  // the side panel is open on its chat tab
  int unread = 0;
  int messages = 0;
};

enum class BarKey : int { kTake = 1, kFollow = 2, kOpenChat = 3 };

// A tappable stretch of row 1: columns from..to, 1-based, both inclusive.
struct BarItem {
  int from = 0;
  int to = 0;
  BarKey key = BarKey::kTake;
  bool operator==(const BarItem&) const = default;
};

inline constexpr base::Duration kTypingWindow = std::chrono::seconds(3);

// The tappable stretches of a plain (escape-free) band row starting at
// column first_col, cut at width; the first item containing a column wins.
std::vector<BarItem> BarItems(std::string_view plain, int first_col, int width);

// Whether the record's writer_input_at (RFC 3339, fraction optional) lies at
// most window before now; a time in the future counts, one that does not
// parse never does.
bool WriterTypedWithin(const protocol::ModeFrame& record, base::Duration window, base::Time now);

// The writer facts from the daemon's last pane mode record when there is one,
// else from the write gate's writer (older daemons).
ViewBandInfo ViewBandFrom(const protocol::ModeFrame* record, const write_gate::Writer& gate_writer, bool hop,
                          base::Time now);

// Text with every SGR sequence (ESC [ digits and semicolons m) taken out.
std::string StripSGR(std::string_view s);

}  // namespace vantel::app::view_core
