#include "cli/cmd/vantel/attach_refresh.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/fd.h"
#include "cli/cmd/vantel/attach_repaint.h"
#include "cli/cmd/vantel/attach_session.h"
#include "cli/internal/build_channel/build_channel.h"
#include "cli/internal/cursor/cursor.h"
#include "core/protocol/pty_frame.h"

namespace vantel::cmd {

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
void StartRefreshJiggle(AttachSession& s, WireSize size) {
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

}  // namespace

RefreshSteps DefaultRefreshSteps() {
  return RefreshSteps{
      .refresh = [](AttachSession& s) { rerenderScreen(s, /*five_screens=*/true); },
      .rerender = [](AttachSession& s) { rerenderScreen(s, /*five_screens=*/false); },
      .dock_paint = [](AttachSession& s) { rerenderScreen(s, /*five_screens=*/false); },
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
  if (steps.dock_paint) active.dock_paint = std::move(steps.dock_paint);
}

ScopedRefreshSteps::~ScopedRefreshSteps() { ActiveRefreshSteps() = std::move(saved_); }

void RefreshViewFromKey(AttachSession& s) { ActiveRefreshSteps().refresh(s); }

base::Error WriteRerenderNudge(base::Writer& w, std::uint16_t cols, std::uint16_t rows) {
  if (base::Error err = protocol::WriteResize(w, cols, rows)) return err;
  return protocol::WritePTYFrame(w, protocol::pty::kInput, "\x0c");
}

void rerenderScreen(AttachSession& s, bool five_screens) {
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
  }
  if (!can_repaint) {
    const WireSize size = CurrentWireSize(s);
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
  s.stream.drop_cause.store(std::make_shared<const std::string>(kManualRefreshCause));
  (void)conn->Close();
}

void ForceComposer(AttachSession& s) {
  std::lock_guard lk(s.keys.filterMu);
  if (!s.keys.filter.InComposer()) s.keys.filter.ForceComposer();
}

void ShowConnectingBox(AttachSession& s, bool measure) {
  (void)measure;
  s.spin_state.store(kSpinConnecting);
  std::lock_guard lk(s.keys.filterMu);
  if (!s.keys.filter.InComposer()) s.keys.filter.ForceComposer();
  s.keys.filter.SetLockReason(key_filter::LockConnecting);
}

void ReconcileConnecting(AttachSession& s) {
  s.spin_state.store(0);
  bool keep = false;
  {
    std::lock_guard lk(s.keys.filterMu);
    (void)s.keys.filter.TakeHeldSend();
    s.keys.filter.SetLockReason(key_filter::LockNone);
    keep = s.keys.filter.InComposer() && !s.keys.filter.line().empty();
  }
  if (!keep) CloseComposerBoxDiscard(s, /*discard=*/false);
}

void CloseConnectingBox(AttachSession& s) {
  s.spin_state.store(0);
  CloseComposerBoxDiscard(s, /*discard=*/false);
}

void CloseComposerBoxDiscard(AttachSession& s, bool discard) {
  (void)discard;
  std::lock_guard lk(s.keys.filterMu);
  // Closing resets the line, the hold and the lock; a docked composer stays.
  s.keys.filter.CloseComposer();
}

void PaintConnectingBoxBeforeAttach(const local_session::Meta& meta, const run_record::RunRecord& record) {
  (void)meta;
  (void)record;
}

}  // namespace vantel::cmd
