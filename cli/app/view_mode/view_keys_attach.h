// The view keys and the mouse inside a running attach: while this client
// views, arrows, End and g move the local copy of the writer's screen, the
// wheel scrolls it, a tap on row 1 runs the band action under it and a tap
// near an edge pans a writer wider than this terminal. Mouse reports never
// reach the remote program while this client views.
//
// Everything here runs on the attach's key loop; every change of the pane
// holds stdout_mu, as every other writer of the pane does.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cli/app/view_core/view_band.h"
#include "cli/app/view_core/view_keys.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::view_mode {

// What the mouse handling left of a chunk.
struct ViewMouseRest {
  std::string rest;       // the bytes that were no report, in order
  bool consumed = false;  // nothing is left
  bool changed = false;   // rest differs from the chunk
};

// View mode is on, the pane does not write and no nested client runs.
bool ViewOwnsMouse(attach::AttachSession& s);

// Takes every mouse report out of a passthrough chunk and acts on it (the
// wheel as view keys, taps on the band or the pane); the rest goes on.
ViewMouseRest DropViewMouse(attach::AttachSession& s, std::string_view chunk);

// Applies a chunk made wholly of view keys in one paint; false (nothing
// done) when view mode is off or any part of the chunk is no view key.
bool ViewKey(attach::AttachSession& s, std::string_view chunk);

// A tap: row 1 runs the band action under its column, any other row pans.
void ViewTap(attach::AttachSession& s, view_core::TapPoint tap);
// The band action under a column: none without a model, take on a band
// without tappable texts.
std::optional<view_core::BarKey> BarKeyAt(attach::AttachSession& s, int col);
void RunBarKey(attach::AttachSession& s, std::optional<view_core::BarKey> key);
// Back to following the writer's cursor, painted.
void FollowView(attach::AttachSession& s);
// Pans a writer wider than the pane by a tap near its left or right edge.
void PanViewTap(attach::AttachSession& s, view_core::TapPoint tap);

// The key path's view step for one chunk, ahead of the take ask: every mouse
// report out, then for a viewer the view keys. True: the chunk is used up.
// Else, when mouse reports were taken out, *left holds the bytes that go on
// (never empty then); when nothing was taken it stays empty and the chunk
// goes on whole.
bool ViewInputChunk(attach::AttachSession& s, std::string_view chunk, std::string* left);

}  // namespace vantel::app::view_mode
