#include "cli/app/attach/attach_strip.h"

#include <algorithm>

#include "base/format.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"

namespace vantel::app::attach {
namespace {

// The reconnect box laid out for a screen of width × height.
RboxSlice LayRbox(AttachSession& s, int width, int height) {
  const reconnect_box::Model m = ActiveAttachFeatures().reconnectBoxModel(s, width, height);
  const int rows = reconnect_box::Reserved(m);
  return {rows, rows > 0 ? reconnect_box::Render(m) : std::string()};
}

}  // namespace

int StripModel::rboxRows() const {
  if (!rbox_up) return 0;
  if (compose_shown && compose_box::Reserved(compose) == 0) return 0;
  return rbox.rows;
}

int StripModel::reserved() const {
  return (compose_shown ? compose_box::Reserved(compose) : 0) + rboxRows() +
         (prompt_shown ? prompt_panel::Rows(prompt) : 0);
}

std::string StripModel::render() const {
  std::string out;
  if (prompt_shown) out += prompt_panel::Paint(prompt);
  if (rboxRows() > 0) out += rbox.bytes;
  if (compose_shown) out += compose_box::Render(compose);
  return out;
}

StripModel stripFor(AttachSession& s, std::string_view line, int caret, std::string_view status,
                    std::string_view feedback) {
  StripModel strip;
  // A reconnect status moves into the reconnect box's title while it is up.
  const std::string routed = ActiveAttachFeatures().routeStatus(s, status).value_or(std::string());
  strip.compose = composeModel(s, line, caret, routed, feedback);
  strip.rbox_up = s.rbox.state.isUp();
  const bool open = composerState(s).open;
  strip.compose_shown = !strip.rbox_up || (open && !s.trell_mode);
  if (strip.rbox_up) {
    const int below = strip.compose_shown ? compose_box::Reserved(strip.compose) : 0;
    strip.rbox = LayRbox(s, strip.compose.Width, strip.compose.Rows - below);
  }
  // A prompt panel rides above the open compose box; its rows are the
  // strip's, not held ones.
  const session::promptPanelState::Snapshot panel = s.prompt.prompt.snapshot();
  if (panel.up && open && !s.composer.dock.strip.load()) {
    s.prompt.prompt.held.store(0);
    if (panel.hidesCompose) strip.compose_shown = false;
    strip.prompt = panel.model;
    strip.prompt.Width = strip.compose.Width;
    strip.prompt.Bottom = strip.compose.Rows -
                          (strip.compose_shown ? compose_box::Reserved(strip.compose) : 0) - strip.rboxRows();
    strip.prompt_shown = prompt_panel::Rows(strip.prompt) > 0;
  }
  return strip;
}

int dockReconnectRowsFor(AttachSession& s) {
  if (!s.rbox.state.isUp()) return 0;
  const WireSize term = LocalTerminalSize(s);
  const int box = std::max<int>(s.composer.dock.input_rows.load(), 1) + 4;
  return reconnect_box::Reserved(ActiveAttachFeatures().reconnectBoxModel(s, term.cols, term.rows - box));
}

void setDockReconnectRows(AttachSession& s, int n) {
  DockRecord& dock = s.composer.dock;
  const int old = dock.reconnect_rows.exchange(n);
  if (old == n || !dock.strip.load()) return;
  const int box = dock.compose_hidden.load() ? 0 : std::max<int>(dock.input_rows.load(), 1) + 4;
  const int total = box + n + dock.prompt_rows.load();
  {
    std::lock_guard lk(s.stdout_mu);
    if (!s.suppress.load() && !s.pager_open.load()) {
      WriteThrough(s, session::DockResizeSeq(static_cast<int>(dock.rows.load()), total + old - n, total));
    }
  }
  std::lock_guard lk(s.composer.composerMu);
  if (s.composer.box_shown) s.composer.box_reserved = total;
}

}  // namespace vantel::app::attach
