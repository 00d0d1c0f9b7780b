#include "cli/app/view_mode/view_keys_attach.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "cli/app/attach/attach_session.h"
#include "cli/app/view_mode/view_draft_attach.h"
#include "cli/app/view_mode/view_pane.h"
#include "cli/app/view_mode/write_role_attach.h"
#include "core/protocol/pty_frame.h"
#include "core/screen/screen.h"

namespace vantel::app::view_mode {
using attach::AttachSession;

namespace {

bool Writing(AttachSession& s) { return s.wgate.state() == write_gate::State::kWriting; }

bool NestedRuns(AttachSession& s) {
  return s.nested_active.load() || (s.keys.wire.nest != nullptr && s.keys.wire.nest->Active());
}

// Paints the moved viewport, unless the take box or the waiting band holds
// the view still (the next paint after it shows the move).
void PaintMovedLocked(AttachSession& s) {
  if (!s.view.is_active.load() || Writing(s) || NestedRuns(s) || ViewFrozenLocked(s)) return;
  PaintViewLocked(s, protocol::pty::kLiveOutput);
}

}  // namespace

bool ViewOwnsMouse(AttachSession& s) { return s.view.is_active.load() && !Writing(s) && !NestedRuns(s); }

ViewMouseRest DropViewMouse(AttachSession& s, std::string_view chunk) {
  // The hold gesture has had its reports already (the key path offers it
  // each chunk first); a writer's mouse is the remote program's.
  if (NestedRuns(s) || Writing(s)) return {std::string(), false, false};
  view_core::MouseSplit split = view_core::splitMouseReports(chunk);
  if (!split.found) return {std::string(), false, false};
  if (!split.wheelKeys.empty()) (void)ViewKey(s, split.wheelKeys);
  for (const view_core::TapPoint& tap : split.taps) ViewTap(s, tap);
  const bool consumed = split.rest.empty();
  return {std::move(split.rest), consumed, true};
}

bool ViewKey(AttachSession& s, std::string_view chunk) {
  if (!s.view.is_active.load()) return false;
  std::lock_guard lk(s.stdout_mu);
  view_core::ViewPane& p = s.view.pane;
  const view_core::ViewKeysParse parsed = view_core::parseViewKeys(chunk, p.is_scrolled);
  if (!parsed.ok) return false;
  for (const view_core::ViewAct& a : parsed.acts) {
    if (a.isFollow) {
      p.is_scrolled = false;
      continue;
    }
    // The paint clamps the viewport to the writer's screen.
    p.is_scrolled = true;
    p.top += a.dr;
    p.left += a.dc;
  }
  if (!parsed.acts.empty()) PaintMovedLocked(s);
  return true;
}

void ViewTap(AttachSession& s, view_core::TapPoint tap) {
  if (!s.view.is_active.load()) return;
  if (tap.row == 1) {
    RunBarKey(s, BarKeyAt(s, tap.col));
    return;
  }
  PanViewTap(s, tap);
}

std::optional<view_core::BarKey> BarKeyAt(AttachSession& s, int col) {
  std::lock_guard lk(s.stdout_mu);
  const view_core::ViewPane& p = s.view.pane;
  if (!p.vt) return std::nullopt;
  // A band too narrow for its key texts still takes write on a tap.
  if (p.bar.empty()) return view_core::BarKey::kTake;
  for (const view_core::BarItem& item : p.bar) {
    if (col >= item.from && col <= item.to) return item.key;
  }
  return std::nullopt;
}

void RunBarKey(AttachSession& s, std::optional<view_core::BarKey> key) {
  if (!key) return;
  switch (*key) {
    case view_core::BarKey::kTake:
      // As Ctrl+] would: a view draft is asked with, else the take box or
      // the instant take, with no key staged for the composer.
      if (draftChord(s)) return;
      if (s.take.role) (void)s.take.role->admitInput(std::string_view());
      return;
    case view_core::BarKey::kFollow:
      FollowView(s);
      return;
    case view_core::BarKey::kOpenChat:
      // The side panel's chat tab is not in this build.
      return;
  }
}

void FollowView(AttachSession& s) {
  std::lock_guard lk(s.stdout_mu);
  s.view.pane.is_scrolled = false;
  PaintMovedLocked(s);
}

void PanViewTap(AttachSession& s, view_core::TapPoint tap) {
  std::lock_guard lk(s.stdout_mu);
  const auto [cols, rows] = ViewArea(s);
  view_core::ViewPane& p = s.view.pane;
  if (!p.vt) return;
  const view_core::PanGeometry g{.cols = cols, .rows = rows, .modelCols = p.vt->Size().first, .left = p.left};
  const int left = view_core::panLeftForTap(g, tap);
  if (left < 0) return;
  p.is_scrolled = true;
  p.left = left;
  PaintMovedLocked(s);
}

bool ViewInputChunk(AttachSession& s, std::string_view chunk, std::string* left) {
  if (chunk.empty()) return false;
  // Any key takes the lost band down first, so the view paints without it.
  if (s.take.role && s.take.role->clearLostBand()) ReprintView(s);
  ViewMouseRest mouse = DropViewMouse(s, chunk);
  if (mouse.consumed) return true;
  std::string_view rest = chunk;
  if (mouse.changed) {
    *left = std::move(mouse.rest);
    rest = *left;
  }
  if (Writing(s) || NestedRuns(s)) return false;
  if (!ViewKey(s, rest)) return false;
  left->clear();
  return true;
}

}  // namespace vantel::app::view_mode
