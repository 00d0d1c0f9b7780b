// The keys and mouse of view mode, read without side effects: arrows, End
// and g move or follow the local copy of the writer's screen, the wheel
// scrolls three rows a notch, and mouse reports are split out of a
// passthrough chunk so that none reaches the remote program while this
// client views.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::app::view_core {

// One view action: rows and columns to move the viewport by (negative up and
// left), or a return to following the writer's cursor.
struct ViewAct {
  int dr = 0;
  int dc = 0;
  bool isFollow = false;
  bool operator==(const ViewAct&) const = default;
};

// A 1-based terminal cell of a mouse press.
struct TapPoint {
  int col = 0;
  int row = 0;
  bool operator==(const TapPoint&) const = default;
};

struct ViewKeyRead {
  ViewAct act;  // empty for a report that does nothing
  std::size_t len = 0;
  bool ok = false;
};

// The view key at the start of b; g follows only while scrolled.
ViewKeyRead nextViewKey(std::string_view b, bool scrolled);
// An SGR mouse report at the start of b as a view key.
ViewKeyRead sgrMouseAct(std::string_view b);

struct ViewKeysParse {
  std::vector<ViewAct> acts;
  bool ok = false;
};

// Every view key of chunk, or not ok when any part of it is not one.
ViewKeysParse parseViewKeys(std::string_view chunk, bool scrolled);

struct MouseReport {
  std::size_t len = 0;
  int button = 0;
  bool ok = false;
};

// An SGR ("ESC[<b;c;rM") or legacy ("ESC[M" and three bytes) report at the
// start of b.
MouseReport mouseReportAt(std::string_view b);

struct SgrPressAt {
  int col = 0;
  int row = 0;
  bool ok = false;
};

// The column and row of one SGR press report (ending in M).
SgrPressAt sgrPress(std::string_view report);

struct MouseSplit {
  std::string rest;        // the bytes that are no report, in order
  std::string wheelKeys;   // each wheel report as "ESC[<code;1;1M"
  std::vector<TapPoint> taps;
  bool found = false;
};

// Takes every mouse report out of chunk: wheel reports become normalised
// wheel keys, first-button presses become taps, the rest are dropped.
MouseSplit splitMouseReports(std::string_view chunk);

// The view area a tap pans: the pane's width and height in cells and the
// writer's screen width.
struct PanGeometry {
  int cols = 0;       // terminal columns
  int rows = 0;       // terminal rows (the band row included)
  int modelCols = 0;  // the writer's screen width
  int left = 0;       // the first writer column shown
};

// The new left column after a tap, or -1 when the tap pans nothing.
int panLeftForTap(const PanGeometry& g, TapPoint tap);

}  // namespace vantel::app::view_core
