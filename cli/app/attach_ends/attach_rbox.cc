#include "cli/app/attach_ends/attach_rbox.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "cli/app/session/attach_daemon.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/routes/pairing/pairing.h"
#include "cli/internal/sessions/picker_cause/picker_cause.h"

namespace vantel::app::attach_ends {

using attach::AttachSession;

// The record.

std::optional<std::string> routeStatus(AttachSession& s, std::string_view text) {
  const bool route = std::any_of(std::begin(kRouteStatusPrefixes), std::end(kRouteStatusPrefixes),
                                 [&](std::string_view p) { return text.starts_with(p); });
  if (!route || !s.rbox.state.isUp()) return std::string(text);
  s.rbox.state.setStatus(std::string(text));
  return std::nullopt;
}

namespace {

// The refusal text of the last login refusal, empty for none.
std::string_view RefusalText(std::int32_t refusal) {
  switch (refusal) {
    case 0:
      return "";
    case session::kAuthRefusalPending:
      return "waiting for approval";
    case session::kAuthRefusalTenant:
      return "user refused";
    default:
      return "not paired";
  }
}

bool OffersTransport(AttachSession& s) {
  session::ReconnectBoxState& st = s.rbox.state;
  switch (st.routeOffer()) {
    case session::RouteOffer::kYes:
      return true;
    case session::RouteOffer::kNo:
      return false;
    case session::RouteOffer::kUnasked:
      break;
  }
  const bool yes = s.rbox.wire.offersTransport && s.rbox.wire.offersTransport(s);
  // The answer is kept only while the box is up; the next showing asks again.
  if (st.isUp()) st.noteRouteOffer(yes);
  return yes;
}

// Caller holds boxPaintMu. The whole bottom strip, the box included, is
// drawn by the compose box's painter with the composer's line and caret.
void PaintStripNow(AttachSession& s) {
  if (!s.rbox.state.isUp() || s.pager_open.load() || s.suppress.load()) return;
  const attach::ComposerState c = composerState(s);
  drawBoxFeedback(s, c.line, c.caret, "", "");
}

// The "connecting…" box forced the composer open; an empty one goes away
// with it.
void DropEmptyConnectingComposer(AttachSession& s) {
  if (!composerState(s).line.empty()) return;
  {
    std::lock_guard lk(s.keys.filterMu);
    s.keys.filter.CloseComposer();
  }
  setComposer(s, false, "", 0);
}

void OpenReconnectBox(AttachSession& s) {
  if (!s.pager_open.load()) {
    paintReconnectStrip(s);
    return;
  }
  if (boxPaintState(s).shown) return;
  // A full-screen view covers the attach: the paint is owed to whoever
  // closes it, unless it closed meanwhile and the tail is still ours.
  auto tail = std::make_shared<attach::SwapTail>();
  tail->reconnect_box = true;
  {
    std::lock_guard lk(s.drop.mu);
    s.drop.owed_tail = tail;
  }
  if (s.pager_open.load()) return;
  bool mine = false;
  {
    std::lock_guard lk(s.drop.mu);
    if (s.drop.owed_tail == tail) {
      s.drop.owed_tail.reset();
      mine = true;
    }
  }
  if (mine) payReconnectBox(s);
}

void PostVerdict(AttachSession& s, int action) {
  ShowVerdictBox(s, action);
  const base::Chan<int>& verdict = s.keys.wire.verdict.IsNil() ? s.run.verdict : s.keys.wire.verdict;
  (void)verdict.TrySend(action);  // full: a verdict is already pending
}

}  // namespace

std::vector<reconnect_box::Option> reconnectOptions(AttachSession& s) {
  std::vector<reconnect_box::Option> out;
  if (OffersTransport(s)) out.push_back({U't', "transport"});
  out.push_back({U'd', "detach"});
  out.push_back({U'q', "quit"});
  const std::int32_t refusal = s.auth.authRefusal();
  if (refusal == session::kAuthRefusalPending || refusal == session::kAuthRefusalStep) out.push_back({U'p', "re-pair"});
  return out;
}

reconnect_box::Model reconnectBoxModel(AttachSession& s, int width, int height) {
  reconnect_box::Model m;
  m.Options = reconnectOptions(s);
  auto [status, selected] = s.rbox.state.snapshot(static_cast<int>(m.Options.size()));
  const std::string_view refusal = RefusalText(s.auth.authRefusal());
  if (!refusal.empty()) {
    const std::string suffix = " — " + std::string(refusal);
    if (status.ends_with(suffix)) {
      status.resize(status.size() - suffix.size());
      m.Detail = std::string(refusal);
    }
  }
  // The status may carry a relay's note: nothing from outside reaches the
  // terminal uncleaned.
  m.Status = display_text::Clean(status);
  m.Selected = selected;
  {
    std::lock_guard lk(s.keys.filterMu);
    m.Drafting = s.keys.filter.InComposer();
  }
  const std::int32_t spin = s.spin_state.load();
  if (spin >= 1 && spin <= 7) m.Spinner = std::string(reconnect_box::SpinnerFrame(s.spin_frame.load()));
  m.Width = width;
  m.Height = height;
  return m;
}

reconnect_box::Model questionBoxModel(std::string status, std::vector<reconnect_box::Option> options, int width,
                                      int height, std::string hint, std::string short_hint) {
  reconnect_box::Model m;
  m.Status = std::move(status);
  m.Options = std::move(options);
  m.Width = width;
  m.Height = height;
  m.Hint = std::move(hint);
  m.ShortHint = std::move(short_hint);
  return m;
}

void showReconnectBox(AttachSession& s) { showReconnectBoxWith(s, CurrentReconnectStatus(s)); }

void showReconnectBoxWith(AttachSession& s, std::string status) {
  // A question open on the bottom rows gives way to the reconnect box.
  attach::ActiveAttachFeatures().dismissPrompt(s);
  s.spin_state.store(attach::kSpinReconnect);
  s.rbox.state.show(std::move(status));
  key_filter::LockReason was = key_filter::LockNone;
  {
    std::lock_guard lk(s.keys.filterMu);
    was = s.keys.filter.LockReason();
    s.keys.filter.SetLockReason(key_filter::LockNone);  // also drops a held send
  }
  if (was == key_filter::LockConnecting && !s.composer.dock.strip.load()) DropEmptyConnectingComposer(s);
  // A reattach by hand keeps the keys for the new stream until its first
  // dial has failed.
  if (!attach::ReattachHoldsKeys(s)) {
    std::lock_guard lk(s.keys.filterMu);
    s.keys.filter.SetCaptive(true);  // keys now arrive as reconnect events
  }
  OpenReconnectBox(s);
}

void paintReconnectStrip(AttachSession& s) {
  std::lock_guard lk(s.composer.boxPaintMu);
  PaintStripNow(s);
}

bool paintReconnectOnly(AttachSession& s) {
  std::lock_guard lk(s.composer.boxPaintMu);
  if (!s.rbox.state.isUp() || s.pager_open.load() || s.suppress.load()) return false;
  PaintStripNow(s);
  return true;
}

void payReconnectBox(AttachSession& s) {
  std::lock_guard lk(s.composer.boxPaintMu);
  bool captive = false;
  {
    std::lock_guard flk(s.keys.filterMu);
    captive = s.keys.filter.IsCaptive();
  }
  if (captive && !IsConnected(s)) PaintStripNow(s);
}

bool payOwedReconnectBox(AttachSession& s) {
  {
    std::lock_guard lk(s.drop.mu);
    if (!s.drop.owed_tail || !s.drop.owed_tail->reconnect_box) return false;
    s.drop.owed_tail = nullptr;
  }
  payReconnectBox(s);
  return true;
}

void endReconnectKeys(AttachSession& s) {
  s.spin_state.store(0);
  std::lock_guard lk(s.keys.filterMu);
  s.keys.filter.SetCaptive(false);
}

void retireReconnectBox(AttachSession& s) {
  (void)s.rbox.state.take();
  setDockReconnectRows(s, 0);
  endReconnectKeys(s);
}

void hideReconnectBox(AttachSession& s, bool discard) {
  if (!s.rbox.state.take()) return;
  if (s.composer.dock.strip.load() || s.composer.dock.reconnect_rows.load() > 0) {
    setDockReconnectRows(s, 0);
  } else if (!composerState(s).open) {
    closeBoxDiscard(s, /*repaint=*/false, discard);
  }
}

bool applyReconnectEvent(AttachSession& s, const key_filter::Event& e) {
  switch (e.Kind) {
    case key_filter::KindReconnectMove: {
      const int n = static_cast<int>(reconnectOptions(s).size());
      s.rbox.state.move(e.N, n);
      paintReconnectStrip(s);
      return true;
    }
    case key_filter::KindReconnectChoose: {
      const std::vector<reconnect_box::Option> opts = reconnectOptions(s);
      const int selected = s.rbox.state.snapshot(static_cast<int>(opts.size())).second;
      if (selected >= 0) runReconnectOption(s, opts[static_cast<size_t>(selected)].Key);
      return true;
    }
    case key_filter::KindReconnectOption:
      runReconnectOption(s, e.Key);
      return true;
    case key_filter::KindReconnectType:
      typeIntoReconnectComposer(s, e.Bytes);
      return true;
    default:
      return false;
  }
}

void runReconnectOption(AttachSession& s, char32_t key) {
  if (key >= U'A' && key <= U'Z') key = key - U'A' + U'a';
  const std::vector<reconnect_box::Option> opts = reconnectOptions(s);
  const bool offered = std::any_of(opts.begin(), opts.end(), [&](const auto& o) { return o.Key == key; });
  if (!offered) return;
  switch (key) {
    case U'd':
      PostVerdict(s, picker_cause::kVerdictDetach);
      break;
    case U'q':
      PostVerdict(s, picker_cause::kVerdictQuit);
      break;
    case U'p':
      repairFromBox(s);
      break;
    case U't':
      if (s.rbox.wire.transportFromBox) s.rbox.wire.transportFromBox(s);
      break;
    default:
      break;
  }
}

void enterBoxModal(AttachSession& s) {
  s.pager_open.store(true);
  std::lock_guard lk(s.stdout_mu);
  WriteThrough(s, "\x1b[?1049h\x1b[?25l");
}

base::Result<bool> RepairPairing(const std::string& socket, std::string_view gateway,
                                 const client_auth::AuthState& auth) {
  client_config::Config cfg;
  (void)client_config::Load(cfg);  // an unreadable file is used as loaded
  (void)pairing::ClearPairedCache(cfg, pairing::PairCacheGwFP(gateway), auth.user);
  base::Result<bool> paired = pairing::Gate(socket, gateway, auth, cfg);
  if (paired) return *paired;
  if (base::As<flow_errors::BoxReturn>(paired.error()) != nullptr) return paired;
  return false;
}

void repairFromBox(AttachSession& s) {
  enterBoxModal(s);
  const client_auth::AuthState auth = s.auth.authNow();
  const std::string gateway = s.args.ls ? s.args.ls->meta().Gateway : std::string();
  const session::RepairStep& step = s.rbox.wire.repair;
  base::Result<bool> paired = step ? step(s.args.socket, gateway, auth) : RepairPairing(s.args.socket, gateway, auth);
  LeaveModalScreen(s, "\x1b[?25h\x1b[?1049l", /*restore=*/true);
  if (paired && *paired) (void)s.run.force_redial.TrySend(session::Pulse{});
}

void WireReconnectBox(AttachSession& s) {
  AttachSession* raw = &s;  // the hooks live in the record: no owning pointer
  attach::DropHooks& h = s.drop.hooks;
  h.show_reconnect_box = [raw] { showReconnectBox(*raw); };
  h.show_reconnect_box_with = [raw](std::string status) { showReconnectBoxWith(*raw, std::move(status)); };
  h.reconnect_box_up = [raw] { return raw->rbox.state.isUp(); };
  h.hide_reconnect_box = [raw](bool discard) { hideReconnectBox(*raw, discard); };
  h.end_reconnect_keys = [raw] { endReconnectKeys(*raw); };
  h.retire_reconnect_box = [raw] { retireReconnectBox(*raw); };
  h.paint_reconnect_strip = [raw] { paintReconnectStrip(*raw); };
  h.route_status = [raw](std::string status) { return routeStatus(*raw, status); };
}

}  // namespace vantel::app::attach_ends
