#include "cli/app/attach/attach_refresh.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/fd.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/sessions/run_record/run_record.h"
#include "cli/app/attach/attach_repaint.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach {

namespace {

constexpr auto kRefreshJiggleHold = std::chrono::milliseconds(150);

void RefreshWriteScreen(AttachSession& s, std::string_view bytes) {
  if (s.keys.wire.writeScreen) {
    s.keys.wire.writeScreen(bytes);
    return;
  }
  std::lock_guard lk(s.stdout_mu);
  WriteThrough(s, bytes);
}

std::string NotConnectedLine(std::string_view what) {
  return "\r\n" + std::string(build_channel::Names().Client) + ": " + std::string(what) + ": not connected\r\n";
}

// A remote program in the alternate screen redraws on a size change: one
// row less for a moment, then the wire size again.
void StartRefreshJiggle(AttachSession& s, session::WireSize size) {
  AttachSession* raw = &s;
  auto jiggle = [raw, size] {
    SendResize(*raw, size.cols, static_cast<std::uint16_t>(size.rows - 1));
    std::this_thread::sleep_for(kRefreshJiggleHold);
    SendResize(*raw, size.cols, size.rows);
  };
  if (s.stream.hooks.go) {
    s.stream.hooks.go(std::move(jiggle));
  } else {
    jiggle();
  }
}

// Whether the reconnect box is up (it then holds the keys).
bool ReconnectBoxUp(AttachSession& s) { return s.rbox.state.isUp(); }

}  // namespace

RefreshSteps DefaultRefreshSteps() {
  return RefreshSteps{
      .refresh = [](AttachSession& s) { rerenderScreen(s, /*five_screens=*/true); },
      .rerender = [](AttachSession& s) { rerenderScreen(s, /*five_screens=*/false); },
  };
}

RefreshSteps& ActiveRefreshSteps() {
  static RefreshSteps steps = DefaultRefreshSteps();
  return steps;
}

ScopedRefreshSteps::ScopedRefreshSteps(RefreshSteps steps) : saved_(ActiveRefreshSteps()) {
  RefreshSteps& active = ActiveRefreshSteps();
  if (steps.refresh) active.refresh = std::move(steps.refresh);
  if (steps.rerender) active.rerender = std::move(steps.rerender);
}

ScopedRefreshSteps::~ScopedRefreshSteps() { ActiveRefreshSteps() = std::move(saved_); }

void RefreshViewFromKey(AttachSession& s) { ActiveRefreshSteps().refresh(s); }

void handleRefreshPulse(AttachSession& s) {
  const BoxPaintState box = boxPaintState(s);
  const bool composer_open = composerState(s).open;
  const bool connected = s.keys.wire.isConnected ? s.keys.wire.isConnected() : IsConnected(s);
  const bool nested = s.keys.wire.nest != nullptr && s.keys.wire.nest->Active();
  // Whatever covers the screen, or a nested client's screen, keeps it as it
  // is: owing the repaint to a view comes with view mode.
  if (!connected || s.suppress.load() || s.pager_open.load() || (box.shown && !composer_open) || nested) return;
  ActiveRefreshSteps().refresh(s);
  // The composer comes back as it draws itself, status and all: a recall, a
  // transfer's progress or the role must not vanish with each settle.
  if (composer_open) (void)repaintOpenComposer(s);
}

base::Error WriteRerenderNudge(base::Writer& w, std::uint16_t cols, std::uint16_t rows) {
  if (base::Error err = protocol::WriteResize(w, cols, rows)) return err;
  return protocol::WritePTYFrame(w, protocol::pty::kInput, "\x0c");
}

void rerenderScreen(AttachSession& s, bool five_screens) {
  // An ACP harness's view draws its own rows; its stream repaints nothing.
  if (const auto& acp = ActiveAttachFeatures().paintACP; acp && s.harness.shown.load() && acp(s)) return;
  const std::shared_ptr<WriteBoundConn> conn = CurrentConn(s);
  if (!conn) {
    RefreshWriteScreen(s, NotConnectedLine("rerender"));
    return;
  }
  const bool can_repaint = CanRepaint(s);
  RefreshWriteScreen(s, s.stream.wire.remote_alt.load() ? "\x1b[?1049h\x1b[2J\x1b[H" : "\x1b[2J\x1b[H");
  {
    std::lock_guard lk(s.stdout_mu);
    if (s.cursor_trk) s.cursor_trk->Reset();
    if (s.kept) s.kept->Reset();
  }
  if (!can_repaint) {
    const session::WireSize size = CurrentWireSize(s);
    if (s.stream.wire.remote_alt.load() && size.rows > 1) {
      StartRefreshJiggle(s, size);
      return;
    }
    NoteWireSize(s.stream.wire, size.cols, size.rows);
    s.stream.sent_size.store(std::uint32_t{size.cols} << 16 | size.rows);
    if (WriteRerenderNudge(*conn, size.cols, size.rows)) (void)conn->Close();
    return;
  }
  if (RequestRepaintFrom(s, *conn, five_screens)) (void)conn->Close();
}

void ReattachPTY(AttachSession& s) {
  std::shared_ptr<WriteBoundConn> conn;
  bool connected = false;
  {
    std::lock_guard lk(s.stream.connMu);
    conn = s.stream.pty_conn;
    connected = s.stream.connected;
  }
  if (!connected || !conn) {
    RefreshWriteScreen(s, NotConnectedLine("refresh"));
    return;
  }
  // What is typed from here on belongs to the new stream: the old one is
  // gone though it still reads as connected until its end is noticed.
  BeginReattachHold(s);
  s.stream.drop_cause.store(std::make_shared<const std::string>(kManualRefreshCause));
  (void)conn->Close();
}

void ForceComposer(AttachSession& s) {
  std::lock_guard lk(s.keys.filterMu);
  if (!s.keys.filter.InComposer()) s.keys.filter.ForceComposer();
}

void ShowConnectingBox(AttachSession& s, bool measure) {
  s.spin_state.store(kSpinConnect);
  // Before an attach in trell no box was drawn, so no row is clean for one.
  if (measure && !s.trell_mode) {
    const int reserved = compose_box::Reserved(composeModel(s, "", 0, kConnectingStatus, ""));
    std::lock_guard lk(s.composer.composerMu);
    s.composer.box_clean = reserved;
  }
  {
    std::lock_guard lk(s.keys.filterMu);
    if (!s.keys.filter.InComposer()) s.keys.filter.ForceComposer();
    s.keys.filter.SetLockReason(key_filter::LockConnecting);
  }
  const bool repainted = paintOpenComposer(s, [&s](std::string_view line, int caret) {
    paintBoxFeedback(s, line, caret, kConnectingStatus, "");
  });
  if (!repainted) {
    setComposer(s, true, "", 0);
    drawBoxFeedback(s, "", 0, kConnectingStatus, "");
  }
}

void ReconcileConnecting(AttachSession& s) {
  ActiveAttachFeatures().hideReconnectBox(s, /*discard=*/false);
  ActiveAttachFeatures().endReconnectKeys(s);
  s.spin_state.store(0);
  std::string line;
  int caret = 0;
  {
    std::lock_guard lk(s.keys.filterMu);
    (void)s.keys.filter.TakeHeldSend();
    s.keys.filter.SetLockReason(key_filter::LockNone);
    if (s.keys.filter.InComposer()) {
      line = s.keys.filter.line();
      caret = static_cast<int>(s.keys.filter.cur());
    }
  }
  if (line.empty()) {
    CloseComposerBoxDiscard(s, /*discard=*/false);
    return;
  }
  // What was typed while connecting stays, and the box loses its status.
  setComposer(s, true, line, caret);
  drawBoxFeedback(s, line, caret, "", "");
}

void CloseConnectingBox(AttachSession& s) {
  s.spin_state.store(0);
  CloseComposerBoxDiscard(s, /*discard=*/false);
}

void CloseComposerBoxDiscard(AttachSession& s, bool discard) {
  {
    std::lock_guard lk(s.keys.filterMu);
    // Closing resets the line, the hold and the lock; a docked composer
    // stays in composer mode.
    s.keys.filter.CloseComposer();
    if (ReconnectBoxUp(s)) s.keys.filter.SetCaptive(true);
  }
  setComposer(s, false, "", 0);
  closeBoxDiscard(s, /*repaint=*/false, discard);
}

void PaintConnectingBoxBeforeAttach(const local_session::Meta& meta, const run_record::RunRecord& record) {
  // Inside a trell block the block shows the connecting state; the session
  // comes onto the terminal as it is.
  if (TrellModeNow()) return;
  auto [cols, rows] = ActiveAttachSteps().term_size();
  if (cols <= 0 || rows <= 0) {
    cols = 80;
    rows = 24;
  }
  const std::string_view sid = meta.PtySid;
  const client_config::Config cfg = record.cfg ? *record.cfg : client_config::Config{};
  const compose_box::Model model =
      connectingBoxModel(cols, rows, sid.substr(0, 8), meta.Name, record.auth.user, /*spin_frame=*/0, cfg);
  const std::string box = compose_box::Render(model);
  // The cursor goes back where the remote screen will begin: the attach
  // draws its first output there and counts its rows from there, and its
  // own box saves that place.
  if (!box.empty()) (void)term_out::WriteStdout("\x1b" "7" + box + "\x1b" "8");
}

}  // namespace vantel::app::attach
