#include "cli/app/harness_view/harness_view_swap.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/select.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_repaint.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach/composer_status.h"
#include "cli/app/carrier/attach_carrier.h"
#include "cli/app/harness_acp_view/harness_acp_prompt.h"
#include "cli/app/harness_acp_view/harness_acp_view.h"
#include "cli/app/harness_view/harness_view.h"
#include "cli/app/session/attach_rows.h"
#include "cli/app/view_mode/view_draft_attach.h"
#include "cli/app/view_mode/view_pane.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/harnesses/harness_client/harness_client.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/init_line.h"

namespace vantel::app::harness_view {

namespace {

constexpr std::string_view kNotConnected = "not connected";
constexpr std::string_view kAlreadyOnSession = "already on this session";
// How long the view's first picture waits for the screen model to take
// the output already drawn.
constexpr base::Duration kSeedWait = 500 * base::kMillisecond;

// The harness steers the gate with its own role frames once its stream
// runs. A view-only stream is a viewer's from its first frame: its replay,
// which comes before the role frame, is then the view's picture rather
// than a screen the view paints over.
void GateFor(AttachSession& s, const ShownHarness& h) {
  s.wgate.Grant();
  if (h.view.load()) (void)s.wgate.Demote(writer(h));
}

route::AuthState StreamAuthOf(AttachSession& s) {
  const std::shared_ptr<const client_auth::AuthState> a = attach::CurrentAuth(s);
  const client_auth::AuthState& auth = a ? *a : s.args.auth;
  return route::AuthState{.user = auth.user, .signers = auth.signers, .origin = auth.origin};
}

void SetDropCause(AttachSession& s) {
  s.stream.drop_cause.store(std::make_shared<const std::string>(conn_events::kDropViewHarness));
}

// The stream on screen now closed for a swap, its drop event taken here so
// that nothing reconnects it.
carrier::SwitchedDrop CloseForSwap(AttachSession& s) {
  SetDropCause(s);
  carrier::SwitchedDrop old = carrier::CloseSwitchedStream(s);
  (void)attach::TakeDropCause(s);
  return old;
}

// The terminal made ready for another stream's screen: the primary screen,
// cleared, and the screen models that followed the old stream forgotten, so
// nothing of the old screen shows between or under the new one's.
void FreshScreen(AttachSession& s) {
  std::lock_guard lk(s.stdout_mu);
  std::string bytes = s.stream.wire.remote_alt.exchange(false) ? "\x1b[?1049l" : "";
  bytes += "\x1b[0m\x1b[H\x1b[2J";
  attach::WriteThrough(s, bytes);
  if (s.cursor_trk) s.cursor_trk->Reset();
  if (s.kept) s.kept->Reset();
}

// A view-only stream that resumes where the writing one stopped replays
// nothing: the view starts from the screen the harness had drawn, its newest
// rows kept where the view is shorter, as a terminal keeps them.
void SeedViewWithScreen(AttachSession& s) {
  if (!s.kept) return;
  const auto [cols, rows] = view_mode::ViewModelFallback(s);
  const int drawn = static_cast<int>(attach::CurrentWireSize(s).rows);
  const int first = std::max(drawn - rows, 0);
  std::optional<std::string> bytes = s.kept->PaintRows(first, std::min(drawn, rows), 1, kSeedWait);
  if (!bytes) return;
  std::lock_guard lk(s.stdout_mu);
  s.view.pane.Feed(true, "\x1b[H\x1b[2J" + *bytes, cols, rows);
}

// The attach goes on with a new stream from offset (the old one's output no
// longer counts): attached, its first output settled, then the local screen
// painted over what it drew. Unlike a carrier's switch, no repaint is asked
// of the new stream: its replay draws the screen afresh, and a harness
// stream need not answer one.
void Install(const std::shared_ptr<AttachSession>& s, std::shared_ptr<base::Conn> conn, std::int64_t offset) {
  s->stream.consumed.store(offset);
  s->stream.last_output_at.store(0);
  s->drop.drop_at.store(s->drop.clock->Now().UnixNano());
  attach::AttachStream(s, std::move(conn));
  attach::WaitBoxSettle(*s);
  attach::EmitTitle(*s, true);
  if (s->view.is_active.load()) {
    view_mode::ReprintView(*s);
  } else if (s->drop.hooks.paint_local_ui) {
    s->drop.hooks.paint_local_ui();
  }
}

}  // namespace

void postViewSwap(AttachSession& s, std::string ref, bool view, bool back, bool release) {
  const std::shared_ptr<AttachSession> self = s.dispatch.self.lock();
  if (!self) return;
  session::CarrierEventRecord rec;
  rec.swap = std::make_shared<const session::ViewSwap>(
      session::ViewSwap{.ref = std::move(ref), .view = view, .back = back, .release = release});
  attach::GoThread(self, "view swap", [self, rec = std::move(rec)] {
    base::Select sel;
    sel.OnSend(self->carrier.events, rec, [](bool) {});
    sel.OnRecv(self->run.done);
    sel.Wait();
  });
}

std::optional<base::Error> runViewSwap(const std::shared_ptr<AttachSession>& s, const session::ViewSwap& swap) {
  std::string status;
  if (swap.back) {
    SwapStep step = backToSession(s);
    if (step.stop) return std::move(step.err);
    if (step.err) status = step.err.Text();
  } else if (swap.release) {
    Released r = releaseHarness(s);
    if (r.step.stop) return std::move(r.step.err);
    status = std::move(r.text);
  } else if (base::Error err = showHarness(s, swap.ref, swap.view)) {
    status = harnessEntryFeedback(swap.ref, err);
  }
  if (!status.empty()) attach::showStatusOnce(*s, status);
  return std::nullopt;
}

base::Error showHarness(const std::shared_ptr<AttachSession>& s, const std::string& ref, bool view) {
  if (std::shared_ptr<ShownHarness> current = s->harness.shown.load()) return switchHarness(s, current, ref, view);
  if (!attach::IsConnected(*s)) return base::MakeError(std::string(kNotConnected));
  std::shared_ptr<ShownHarness> h = newShownHarness(ref, harnessClient(*s), view);
  if (base::Error err = detectACP(*h)) return err;
  base::Result<std::shared_ptr<base::Conn>> conn = openHarnessStream(*s, *h, 0);
  if (!conn.ok()) return conn.error();
  const bool panel_closed = closeChatForView(*s);
  swapToHarness(s, h, std::move(*conn));
  harness_acp_view::StartACPView(s, h->acp);
  // The panel held the remote at its own size until now.
  if (panel_closed) attach::BroadcastRemoteSize(*s);
  refreshInfo(*h);
  s->harness.last_shown.store(std::make_shared<const std::string>(ref));
  return {};
}

base::Error switchHarness(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<ShownHarness>& current,
                          const std::string& ref, bool view) {
  if (alreadyShowing(*current, ref, view, s->wgate.state() == write_gate::State::kWriting)) return {};
  // A harness that is gone left the attach without a stream, and may still
  // be switched away from.
  if (!current->ended.load() && !attach::IsConnected(*s)) return base::MakeError(std::string(kNotConnected));
  std::shared_ptr<ShownHarness> h = newShownHarness(ref, current->client, view);
  h->sess_offset = current->sess_offset;
  h->sess_state = current->sess_state;
  h->sess_writer = current->sess_writer;
  if (base::Error err = detectACP(*h)) return err;
  base::Result<std::shared_ptr<base::Conn>> conn = openHarnessStream(*s, *h, 0);
  if (!conn.ok()) return conn.error();
  harness_acp_view::CloseACPView(*s, *current);
  (void)CloseForSwap(*s);
  (void)view_mode::dropDraft(*s);
  view_mode::LeaveView(*s);
  GateFor(*s, *h);
  FreshScreen(*s);
  s->harness.shown.store(h);
  Install(s, std::move(*conn), 0);
  harness_acp_view::StartACPView(s, h->acp);
  refreshInfo(*h);
  s->harness.last_shown.store(std::make_shared<const std::string>(ref));
  return {};
}

SwapStep backToSession(const std::shared_ptr<AttachSession>& s) {
  std::shared_ptr<ShownHarness> current = s->harness.shown.load();
  if (!current) return {.err = base::MakeError(std::string(kAlreadyOnSession))};
  harness_acp_view::CloseACPView(*s, *current);
  (void)CloseForSwap(*s);
  (void)view_mode::dropDraft(*s);
  view_mode::LeaveView(*s);
  s->harness.shown.store(nullptr);
  s->stream.consumed.store(current->sess_offset);
  restoreSessionGate(*s, *current);
  FreshScreen(*s);
  // With nothing shown the dial's init line is the session's own, from the
  // restored offset.
  base::Result<std::shared_ptr<base::Conn>> conn = attach::DialStream(*s, attach::OpenOptions{});
  if (!conn.ok()) {
    std::optional<base::Error> end = attach::ActiveRunSteps().on_drop(s, attach::DropEvent{conn.error(), false, ""});
    if (end) return {.stop = true, .err = std::move(*end)};
    return {};
  }
  Install(s, std::move(*conn), current->sess_offset);
  // The terminal held the harness's screen: the session draws its own again.
  if (attach::CanRepaint(*s)) {
    if (std::shared_ptr<attach::WriteBoundConn> live = attach::CurrentConn(*s)) {
      (void)attach::RequestRepaintFrom(*s, *live, /*five_screens=*/false);
    }
  }
  return {};
}

Released releaseHarness(const std::shared_ptr<AttachSession>& s) {
  std::shared_ptr<ShownHarness> current = s->harness.shown.load();
  if (!current) return {.text = std::string(kAlreadyOnSession)};
  if (current->view.load() || s->wgate.state() != write_gate::State::kWriting) {
    return {.text = "this device does not hold " + name(current->ref) + "'s write mode"};
  }
  carrier::Mute(s->stream.live_stream.load());
  current->view.store(true);
  const std::int64_t offset = s->stream.consumed.load();
  base::Result<std::shared_ptr<base::Conn>> conn = openHarnessStream(*s, *current, offset);
  SetDropCause(*s);
  carrier::SwitchedDrop old = carrier::CloseSwitchedStream(*s);
  if (!conn.ok()) {
    current->view.store(false);
    attach::DropEvent ev = std::move(old.ev);
    ev.err = conn.error();
    Released out{.text = "release: " + display_text::Clean(conn.error().Text())};
    if (std::optional<base::Error> end = attach::ActiveRunSteps().on_drop(s, std::move(ev))) {
      out.step = {.stop = true, .err = std::move(*end)};
    }
    return out;
  }
  (void)attach::TakeDropCause(*s);
  s->status.released_view.store(true);
  SeedViewWithScreen(*s);
  Install(s, std::move(*conn), offset);
  return {.text = "write mode released — " + name(current->ref) + " keeps running; you are watching it · /back returns"};
}

base::Error detectACP(ShownHarness& h) {
  if (!h.client) return base::MakeError("harness: no client");
  base::Result<protocol::HarnessInfo> got = h.client->Status(h.ref);
  if (!got.ok()) return got.error();
  h.info.store(std::make_shared<const protocol::HarnessInfo>(std::move(*got)));
  h.acp = harness_acp_view::MakeView(h);
  return {};
}

base::Result<std::shared_ptr<base::Conn>> openHarnessStream(AttachSession& s, const ShownHarness& h,
                                                            std::int64_t from_offset) {
  const session::WireSize size = attach::CurrentWireSize(s);
  route::PhasedOpen opened = route::dialStream(s.args.socket, {}, kHarnessDialLimit, StreamAuthOf(s));
  if (opened.error) return opened.error;
  std::shared_ptr<base::Conn> conn = std::move(opened.stream);
  if (base::Error err = protocol::EncodeInitLine(*conn, initLine(h, size.cols, size.rows, from_offset))) {
    (void)conn->Close();
    return err;
  }
  VANTEL_ASSIGN_OR_RETURN(PrimedConn admitted, admitHarnessStream(std::move(conn)));
  session::NoteWireSize(s.stream.wire, size.cols, size.rows);
  s.stream.daemon.NoteHello(session::DaemonHello{.version = opened.hello.version,
                                                 .upload_root = opened.hello.uploadRoot,
                                                 .carrier_session = opened.hello.carrierSession,
                                                 .extensions = opened.hello.extensions,
                                                 .vudo_first = opened.hello.vudoFirst});
  session::StoreCarrierStream(s.carrier, admitted.conn, opened.hello.carrierSession);
  attach::StorePrimedHead(s, admitted.conn, std::move(admitted.head));
  return admitted.conn;
}

void swapToHarness(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<ShownHarness>& h,
                   std::shared_ptr<base::Conn> conn) {
  h->sess_offset = s->stream.consumed.load();
  h->sess_state = s->wgate.state();
  h->sess_writer = s->wgate.writer();
  suspendSessionView(*s);
  s->conn_ev.Drop(conn_events::kDropViewHarness,
                  attach::DropIdle(s->stream.last_inbound_at.load(), s->stream.stream_attached_at.load(),
                                   s->drop.clock->Now().UnixNano()));
  (void)CloseForSwap(*s);
  GateFor(*s, *h);
  FreshScreen(*s);
  s->harness.shown.store(h);
  Install(s, std::move(conn), 0);
}

void suspendSessionView(AttachSession& s) {
  // View mode's pane and sync go; so do its mouse reports, which would
  // otherwise reach the harness as typed input.
  view_mode::LeaveView(s);
}

bool closeChatForView(AttachSession& s) {
  bool open = false;
  {
    std::lock_guard lk(s.messages.mpanel.mu);
    open = s.messages.mpanel.open;
  }
  if (!open) return false;
  attach::ActiveAttachFeatures().closePanel(s);
  return true;
}

void restoreSessionGate(AttachSession& s, const ShownHarness& saved) {
  s.wgate.Grant();
  if (saved.sess_state != write_gate::State::kWriting) (void)s.wgate.Demote(saved.sess_writer);
}

bool onHarnessStreamDrop(const std::shared_ptr<AttachSession>& s, const attach::DropEvent& ev) {
  std::shared_ptr<ShownHarness> current = s->harness.shown.load();
  if (current && current->acp && !ev.closed) harness_acp_view::MarkReconnecting(*s);
  if (!current || !ev.closed) return false;
  attach::MarkDisconnected(*s);
  attach::CloseConn(*s);
  s->conn_ev.Closed(ev.reason);
  refreshInfo(*current);
  const std::string line = harnessGoneLine(current->ref, ev.reason, infoOrRef(*current));
  current->ended.store(std::make_shared<const std::string>(line));
  attach::EmitTitle(*s, false);
  attach::showStatusOnce(*s, line);
  return true;
}

std::optional<protocol::InitLine> streamInitLine(AttachSession& s, std::uint16_t cols, std::uint16_t rows) {
  const std::shared_ptr<ShownHarness> current = s.harness.shown.load();
  if (!current) return std::nullopt;
  session::NoteWireSize(s.stream.wire, cols, rows);
  // An ACP view goes on from the transcript line its model stopped at.
  const std::int64_t offset = current->acp ? current->acp->Offset() : s.stream.consumed.load();
  return initLine(*current, cols, rows, offset);
}

}  // namespace vantel::app::harness_view
