#include "cli/app/attach/composer_draw.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_refresh.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/composing/compose_suggest/compose_suggest.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/keys/key_filter/key_filter.h"
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/config/update_notes/update_notes.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach {
namespace {

constexpr std::string_view kViewModeStatus = "◉ view mode";
constexpr std::string_view kViewModeSGR = "\x1b[38;2;255;215;70m";
constexpr std::int64_t kHistoryLarge = 67'108'864;      // 64 MiB
constexpr std::int64_t kHistoryVeryLarge = 134'217'728;  // 128 MiB

int CPULevel(double percent) {
  if (percent <= 50) return percent < 0 ? 0 : 1;
  if (percent <= 70) return 2;
  if (percent <= 85) return 3;
  if (percent <= 95) return 4;
  return 5;
}

// "12-15 18:00:00 UTC": month-day, 24-hour time and the zone abbreviation,
// in the daemon's zone when its clock is known, else in the local one.
std::string ClockText(const session::ZonedTime& z) {
  if (!z.zone.empty()) {
    const base::Time t = z.time;
    return base::Sprintf("%02d-%02d %02d:%02d:%02d %s", t.Month(), t.Day(), t.Hour(), t.Minute(), t.Second(), z.zone);
  }
  const time_t secs = static_cast<time_t>(z.time.Unix());
  struct tm tm {};
  if (::localtime_r(&secs, &tm) == nullptr) return {};
  char buf[64];
  const std::size_t n = ::strftime(buf, sizeof buf, "%m-%d %H:%M:%S %Z", &tm);
  return std::string(buf, n);
}


int CodePoints(std::string_view s) { return static_cast<int>(base::utf8::RuneCount(s)); }

// The last n code points of s.
std::string LastCodePoints(std::string_view s, int n) {
  std::size_t at = s.size();
  for (int i = 0; i < n && at > 0; ++i) at -= base::utf8::DecodeLastRune(s.substr(0, at)).size;
  return std::string(s.substr(at));
}

bool AllHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::shared_ptr<cursor::Tracker> TrackerOf(AttachSession& s) { return s.cursor_trk; }

session::RowsLayout LayoutOf(AttachSession& s) {
  session::RowsLayout layout;
  layout.trell = s.trell_mode;
  layout.dock_enabled = s.composer.dock.enabled.load();
  layout.dock_input_rows = s.composer.dock.input_rows.load();
  layout.nested = s.nested_active.load();
  return layout;
}

}  // namespace

std::string RouteIdentity(const route::Route& r, std::string_view user, const client_config::Config& cfg) {
  std::string name;
  switch (r.kind()) {
    case route::Kind::kLocal:
      name = box_select::LocalRouteName(cfg);
      break;
    case route::Kind::kSSH:
      name = cfg.GatewayName(r.Name());
      if (name.empty()) name = r.Name();
      break;
    default:
      name = r.Name();
  }
  if (user.empty()) return name;
  return std::string(user) + "@" + name;
}

// --- the composer state -------------------------------------------------------

ComposerState composerState(AttachSession& s) {
  std::lock_guard lk(s.composer.composerMu);
  return {s.composer.open, s.composer.line, s.composer.caret};
}

void setComposer(AttachSession& s, bool open, std::string line, int caret) {
  std::lock_guard lk(s.composer.composerMu);
  s.composer.open = open;
  s.composer.line = std::move(line);
  s.composer.caret = caret;
}

// --- the composer in the key loop ----------------------------------------------

void openComposerFromKey(AttachSession& s) {
  {
    // A key typed into the reconnect box opens the composer too: the filter
    // may not be in composer mode yet.
    std::lock_guard lk(s.keys.filterMu);
    if (!s.keys.filter.InComposer()) s.keys.filter.ForceComposer();
  }
  // Recall starts afresh; the saved draft is the line to go on with.
  std::string draft = ActiveAttachFeatures().enterComposer(s);
  const int caret = static_cast<int>(draft.size());
  const std::string shown = draft;
  setComposer(s, true, std::move(draft), caret);
  drawComposerLine(s, shown);
}

void typeIntoReconnectComposer(AttachSession& s, std::string_view bytes) {
  openComposerFromKey(s);
  for (const key_filter::Event& e : feedKeys(s, bytes)) (void)applyFilterEvent(s, e);
}

void applyComposerEdit(AttachSession& s, std::string line, int caret) {
  if (composerState(s).line != line) {
    // An edit ends a recall: the edited line is the one in progress now.
    s.history.hist_idx = -1;
    s.history.hist_in_progress = line;
    ActiveAttachFeatures().saveDraft(s, line);
  }
  if (s.upload.ctl.State() != 0) ActiveAttachFeatures().relocatePlaceholder(s, line);
  caret = std::clamp(caret, 0, static_cast<int>(line.size()));
  const std::string shown = line;
  setComposer(s, true, std::move(line), caret);
  drawComposerLine(s, shown);
}

void closeComposerFromKey(AttachSession& s) {
  setComposer(s, false, {}, 0);
  closeBoxDiscard(s, /*repaint=*/true, /*discard=*/false);
}

void setComposerNotice(AttachSession& s, std::string text) {
  s.composer.pending_notice.store(std::make_shared<const std::string>(std::move(text)));
}

bool applyComposerEvent(AttachSession& s, const key_filter::Event& e, bool* end) {
  *end = false;
  switch (e.Kind) {
    case key_filter::KindOpenComposer:
      if (!ActiveAttachFeatures().spawnTrellComposer(s)) openComposerFromKey(s);
      return true;
    case key_filter::KindLine:
      applyComposerEdit(s, e.Line, static_cast<int>(e.Cur));
      return true;
    case key_filter::KindPaste:
      ActiveAttachFeatures().handlePasteComplete(s, e);
      return true;
    case key_filter::KindCloseComposer:
      closeComposerFromKey(s);
      return true;
    case key_filter::KindSubmit:
      // A line that ends the attach posts its verdict; the key loop ends
      // when the attach does.
      ActiveAttachFeatures().runCommandLine(s, e.Line);
      return true;
    case key_filter::KindHistoryOlder:
      ActiveAttachFeatures().recallHistory(s, +1);
      return true;
    case key_filter::KindHistoryNewer:
      ActiveAttachFeatures().recallHistory(s, -1);
      return true;
    case key_filter::KindComplete:
      (void)ActiveAttachFeatures().completeComposerLine(s, e.Line);
      return true;
    case key_filter::KindOpenNotice:
      (void)ActiveAttachFeatures().openNoticeEvent(s);
      return true;
    case key_filter::KindDismissNotice:
      ActiveAttachFeatures().dismissChainNotice(s);
      return true;
    default:
      return false;
  }
}

// --- models -------------------------------------------------------------------

int LoadLevel(const protocol::HostStats& stats) {
  return std::clamp(std::max(stats.thermal, CPULevel(stats.cpu_percent)), 0, 5);
}

int SteadyCursorStyle(int style, bool reconnecting) {
  if (!reconnecting) return style;
  switch (style) {
    case 0:
    case 3:
      return 4;
    case 1:
      return 2;
    case 5:
      return 6;
    default:
      return style;
  }
}

std::pair<std::string, std::string> composerNameTags(AttachSession& s) {
  std::string name;
  {
    std::lock_guard lk(s.name_sync.mu);
    name = s.name_sync.compose_name;
  }
  if (name.empty() && s.args.ls) name = s.args.ls->meta().Name;
  return {name, s.args.sid.substr(0, std::min<std::size_t>(s.args.sid.size(), 8))};
}

std::string fitRouteTag(std::string_view kind, std::string_view identity, bool prefer_kind, int budget) {
  if (budget <= 0) return {};
  if (!kind.empty() && !identity.empty()) {
    std::string both = std::string(kind) + " → " + std::string(identity);
    if (CodePoints(both) <= budget) return both;
  }
  const std::string_view text = prefer_kind && !kind.empty() ? kind : identity;
  if (CodePoints(text) <= budget) return std::string(text);
  if (budget == 1) return "…";
  return "…" + LastCodePoints(text, budget - 1);
}

std::string gatewayLabel(std::string_view key, std::string_view name, std::string_view user) {
  std::string label(name);
  if (label.empty()) label = key.size() > 8 && AllHex(key) ? std::string(key.substr(0, 8)) : std::string(key);
  if (user.empty()) return label;
  return std::string(user) + "@" + label;
}

std::string buildRouteTag(bool connected, int cols, std::string_view dock_hint, int chip_width,
                          std::string_view user, const client_config::Config& cfg) {
  (void)connected;  // the relay selector's tag for the connected state joins here
  const int budget = cols - (dock_hint.empty() ? 0 : CodePoints(dock_hint) + 4) - chip_width - 3;
  const std::shared_ptr<route::Route> direct = route::relayFreeRoute();
  if (!direct) return {};
  std::string kind;
  if (direct->kind() == route::Kind::kLocal) {
    kind = "local";
  } else if (direct->kind() == route::Kind::kSSH) {
    kind = "ssh://" + direct->Name();
  }
  return fitRouteTag(kind, RouteIdentity(*direct, user, cfg), /*prefer_kind=*/false, budget);
}

compose_box::Model composeModel(AttachSession& s, std::string_view line, int caret, std::string_view status,
                                std::string_view feedback) {
  compose_box::Model m;
  const WireSize term = LocalTerminalSize(s);
  m.Width = term.cols;
  m.Rows = term.rows;
  m.Line = line;
  m.Cur = caret;
  m.Status = status;
  if (status.starts_with(kViewModeStatus)) m.StatusSGR = kViewModeSGR;
  const std::int32_t spin = s.spin_state.load();
  if (spin >= 1 && spin <= 7) m.Spinner = std::string(reconnect_box::SpinnerFrame(s.spin_frame.load()));
  // Names, ids and versions come from the daemon or another device: none
  // may write escapes to this terminal.
  const auto [name, short_id] = composerNameTags(s);
  m.Name = display_text::Clean(name);
  if (s.name_sync.rename_gen.load() != 0 && !s.name_sync.synced.load()) {
    m.Name = (s.name_sync.sync_failed.load() ? "!  " : "⟳  ") + m.Name;
  }
  m.ShortID = display_text::Clean(short_id);
  if (const auto stats = s.stream.daemon.HostStats()) m.Load = LoadLevel(*stats);
  const std::int64_t hist = s.out.hist_bytes.load();
  m.History = compose_suggest::FormatHistorySize(hist);
  m.HistoryLevel = hist > kHistoryVeryLarge ? 2 : hist > kHistoryLarge ? 1 : 0;
  const base::Time now = s.stream.clock->Now();
  m.Live = ActiveAttachFeatures().LiveTag(s.stream.stream_attached_at.load(), s.stream.stream_detached_at.load(), now);
  m.Uptime = ActiveAttachFeatures().UptimeTag(s.pty_created_at.load(), now);
  m.Clock = ClockText(s.stream.daemon.DisplayClockAt(now));
  if (s.args.ls) m.User = display_text::Clean(s.args.ls->meta().User);
  m.ClientVersion = build_version::Short(build_version::Version());
  const std::string daemon = s.stream.daemon.Version();
  std::string holder;
  if (const auto info = s.pty_info.Snapshot()) holder = info->holder_version;
  m.PtyVersion = display_text::Clean(build_version::Short(holder.empty() ? daemon : holder));
  m.PtyOutdated = !holder.empty() && !daemon.empty() && build_version::Older(holder, daemon);
  // The background update checks' notes: the chips turn yellow once they know.
  m.ClientUpdate = update_notes::LatestClient();
  m.DaemonUpdate = update_notes::LatestDaemon();
  for (const compose_suggest::Command& c : compose_suggest::Match(line)) m.Hints.push_back({c.Name, c.Hint});
  m.Feedback = feedback.empty() ? feedbackFallback(s) : std::string(feedback);
  // A spawned session that finished, failed or waits for its user.
  if (const std::shared_ptr<chain_alert::Watch> chain = s.chain.load()) {
    chain_alert::Notice n;
    if (chain->Current(&n)) m.NoticeRows = chain_alert::Rows(n, m.Width, glyph::Now().Permission);
  }
  // The local terminal's own cursor shape, as probed at start.
  m.CursorStyle = SteadyCursorStyle(s.args.cursor_style.style, s.drop.reconnect_attempt.load() != 0);
  const bool connected = IsConnected(s);
  m.Offline = !connected;
  m.Tip = composeTip(s);
  // A harness shown in place of the session is the box's target; the route
  // tag then fits beside the hint it may bring.
  if (s.harness.shown.load()) m = ActiveAttachFeatures().withShownTarget(s, std::move(m));
  m.Route =
      display_text::Clean(buildRouteTag(connected, m.Width, m.DockHint, compose_box::DaemonChipWidth(m), m.User, s.cfg));
  return m;
}

compose_box::Model connectingBoxModel(int cols, int rows, std::string_view short_id, std::string_view name,
                                      std::string_view user, std::int64_t spin_frame,
                                      const client_config::Config& cfg) {
  compose_box::Model m;
  m.Width = cols;
  m.Rows = rows;
  m.Status = "connecting…";
  m.Offline = true;
  m.Name = display_text::Clean(name);
  m.ShortID = display_text::Clean(short_id);
  m.Spinner = std::string(reconnect_box::SpinnerFrame(spin_frame));
  m.ClientVersion = build_version::Short(build_version::Version());
  m.Route = display_text::Clean(buildRouteTag(/*connected=*/false, cols, {}, 0, display_text::Clean(user), cfg));
  return m;
}

std::string transferOrRoleStatus(AttachSession& s) {
  if (!IsConnected(s)) {
    // The first stream is still opening: no reconnect has begun.
    if (s.spin_state.load() == kSpinConnect) return std::string(kConnectingStatus);
    return CurrentReconnectStatus(s);
  }
  // A transfer shows its progress in place of the role.
  if (std::shared_ptr<const session::TransferShow> t = s.upload.transfer.load()) {
    if (!t->text.empty()) return t->text;
    return t->dir == session::kTransferDownload ? "downloading…" : "uploading…";
  }
  return roleStatus(s);
}

// --- painting -----------------------------------------------------------------

void drawComposerLine(AttachSession& s, std::string_view line) {
  std::lock_guard paint(s.composer.boxPaintMu);
  s.composer.shown_recall.store(nullptr);
  const int caret = composerState(s).caret;
  const std::shared_ptr<const std::string> notice = s.composer.pending_notice.exchange(nullptr);
  drawBoxFeedback(s, line, caret, transferOrRoleStatus(s), notice ? *notice : std::string());
}

void drawComposerLineRecall(AttachSession& s, std::string_view line, int index, int count) {
  std::lock_guard paint(s.composer.boxPaintMu);
  const int caret = composerState(s).caret;
  std::string status;
  if (!IsConnected(s)) {
    status = CurrentReconnectStatus(s);
  } else if (index >= 0 && count > 0) {
    status = base::Sprintf("(%d/%d) History", index + 1, count);
  }
  s.composer.shown_recall.store(index >= 0 && count > 0
                                    ? std::make_shared<const std::string>(base::Sprintf("(%d/%d) History", index + 1, count))
                                    : nullptr);
  drawBox(s, line, caret, status);
}

namespace {

// A repaint for the clock or the name: the line as it stands, keeping the
// recall status while an entry is shown.
void repaintComposerLine(AttachSession& s, std::string_view line) {
  std::lock_guard paint(s.composer.boxPaintMu);
  const std::shared_ptr<const std::string> recall = s.composer.shown_recall.load();
  if (recall == nullptr || !IsConnected(s)) {
    drawComposerLine(s, line);
    return;
  }
  const std::shared_ptr<const std::string> notice = s.composer.pending_notice.exchange(nullptr);
  drawBoxFeedback(s, line, composerState(s).caret, *recall, notice ? *notice : std::string());
}

}  // namespace

void drawBox(AttachSession& s, std::string_view line, int caret, std::string_view status) {
  drawBoxFeedback(s, line, caret, status, "");
}

bool repaintOpenComposer(AttachSession& s) {
  return paintOpenComposer(s, [&s](std::string_view line, int) { repaintComposerLine(s, line); });
}

void redrawNameSync(AttachSession& s) {
  if (s.suppress.load()) return;
  (void)repaintOpenComposer(s);
}

void redrawClock(AttachSession& s) {
  if (s.suppress.load()) {
    // The lock screen keeps a clock of its own.
    (void)s.run.lock_tick.TrySend(session::Pulse{});
    return;
  }
  if (s.pager_open.load()) return;
  // A box taken down at a resize opens over the repaint, not before it.
  if (s.composer.reopen_after_repaint.load()) return;
  (void)repaintOpenComposer(s);
}

void drawBoxFeedback(AttachSession& s, std::string_view line, int caret, std::string_view status,
                     std::string_view feedback) {
  std::lock_guard paint(s.composer.boxPaintMu);
  s.composer.shown_feedback.store(std::make_shared<const std::string>(feedback));
  // An answer in the box outlives this paint: the clock repaints the box
  // every second, and without it would put the tip back at once.
  if (!feedback.empty()) holdStatusOnce(s, feedback);
  paintBoxFeedback(s, line, caret, status, feedback);
}

void paintBoxFeedback(AttachSession& s, std::string_view line, int caret, std::string_view status,
                      std::string_view feedback) {
  std::lock_guard paint(s.composer.boxPaintMu);
  // In trell the connecting box is the host terminal's own.
  if (s.trell_mode && !s.rbox.state.isUp() && s.spin_state.load() == 1) return;
  if (s.composer.dock.strip.load()) {
    (void)ActiveAttachFeatures().drawDockedBox(s, composeModel(s, line, caret, ActiveAttachFeatures().routeStatus(s, status).value_or(std::string()), feedback));
    return;
  }
  paintUndockedStrip(s, stripFor(s, line, caret, status, feedback));
}

void paintUndockedStrip(AttachSession& s, const StripModel& strip) {
  std::lock_guard paint(s.composer.boxPaintMu);
  const int reserved = strip.reserved();
  const int rows = strip.compose.Rows;
  const bool alt = s.stream.wire.remote_alt.load();
  auto [opening, known] = adaptiveOpening(s, rows, reserved);
  if (alt) opening = 0;
  const StripPaint p = recordStripPaint(s, reserved, opening, known || alt, alt);
  std::string bytes;
  if (p.first) bytes += "\x1b" "7";
  if (p.scroll_open) {
    bytes += compose_box::ReserveScroll(rows, 0, opening, reserved);
  } else if (!alt && p.clean < reserved) {
    // Growing: the rows above scroll by what their text needs, not by the
    // rows gained (below a prompt on a cleared screen, by none).
    bytes += compose_box::ReserveScroll(rows, p.clean, p.scrolled, reserved);
  } else {
    bytes += boxReservePrefix(rows, p.previous, p.clean, reserved, alt);
  }
  bytes += strip.render();
  // An arrival bar up while the box is open lies over its top row.
  if (const auto& f = ActiveAttachFeatures().glowOverBox) bytes += f(s, strip);
  if (p.first) bytes += "\x1b[>0u";
  const std::shared_ptr<cursor::Tracker> trk = TrackerOf(s);
  std::lock_guard lk(s.stdout_mu);
  // The rows above the box scroll: the whole screen when the room is opened,
  // above the rows already free when it grows.
  FollowScreenScroll(s, p.scroll_open ? rows : rows - p.clean, p.scrolled);
  if (trk && p.first) trk->SetTrackMax(false);
  s.out.box_active.store(true);
  WriteThrough(s, bytes);
}

bool paintOpenComposer(AttachSession& s, const BoxPaint& paint) {
  std::lock_guard lk(s.composer.boxPaintMu);
  const ComposerState st = composerState(s);
  if (!st.open) return false;
  paint(st.line, st.caret);
  return true;
}

bool paintShownBox(AttachSession& s, const BoxPaint& paint) {
  std::lock_guard lk(s.composer.boxPaintMu);
  const BoxPaintState st = boxPaintState(s);
  if (!st.shown) return false;
  paint(st.line, st.caret);
  return true;
}

BoxPaintState boxPaintState(AttachSession& s) {
  const bool docked = s.composer.dock.strip.load();
  std::lock_guard lk(s.composer.composerMu);
  return {s.composer.box_shown || docked, s.composer.line, s.composer.caret};
}

// --- the box record -----------------------------------------------------------

StripPaint recordStripPaint(AttachSession& s, int reserved, int opening, bool known, bool alternate) {
  ComposerFields& c = s.composer;
  std::lock_guard lk(c.composerMu);
  StripPaint p;
  p.first = !c.box_shown;
  p.previous = c.box_reserved;
  const int scroll_before = p.first ? 0 : c.box_scroll;
  if (p.first) {
    c.box_scroll = 0;
    p.clean = std::min(reserved, c.box_clean);
    c.box_clean = 0;
  } else {
    p.clean = c.box_reserved;
  }
  p.scroll_open = p.first && known;
  if (p.scroll_open) {
    c.box_scroll = opening;
  } else if (!alternate && p.clean < reserved) {
    // Where the rows in use are known, only as many as they need to clear
    // the taller box.
    c.box_scroll += known ? std::clamp(opening, 0, reserved - p.clean) : reserved - p.clean;
  }
  c.box_shown = true;
  c.box_reserved = reserved;
  p.scrolled = c.box_scroll - scroll_before;
  return p;
}

ShownBox takeBoxShown(AttachSession& s) {
  ComposerFields& c = s.composer;
  ShownBox b;
  {
    std::lock_guard lk(c.composerMu);
    b = {c.box_shown, c.box_reserved, c.box_scroll};
    c.box_shown = false;
    c.box_reserved = 0;
    c.box_scroll = 0;
    if (b.shown) c.box_clean = b.reserved;
  }
  if (const auto trk = TrackerOf(s)) trk->ResumeTrackMax();
  return b;
}

void invalidateBoxClean(AttachSession& s) {
  std::lock_guard lk(s.composer.composerMu);
  s.composer.box_clean = 0;
}

int usedBottomRow(AttachSession& s) {
  const auto trk = TrackerOf(s);
  if (!trk) return 0;
  // The tracker follows the remote's own rows; the first-open margin shifts
  // them down on the screen.
  return std::max(trk->Cursor().first, trk->MaxRowSeen()) + std::max(s.first_open.rows.load(), 0);
}

std::pair<int, bool> adaptiveOpening(AttachSession& s, int rows, int reserved) {
  const auto trk = TrackerOf(s);
  if (!trk || !trk->Fed()) return {0, false};
  const int free = std::max(rows - usedBottomRow(s) - 1, 0);
  return {std::max(reserved - free, 0), true};
}

std::string boxReservePrefix(int rows, int previous, int clean, int reserved, bool alternate) {
  const std::string region = reserved <= 0 ? std::string("\x1b[r") : base::Sprintf("\x1b[1;%dr", rows - reserved);
  if (clean < reserved) {
    if (alternate) return region;
    return compose_box::Reserve(rows, clean, reserved);
  }
  if (reserved < previous) return compose_box::ClearHidden(rows, previous) + region;
  if (reserved <= 0) return {};
  return region;
}

std::string boxReleaseBlob(int rows, int reserved, int scroll, std::string_view under) {
  std::string out = compose_box::ClearHidden(rows, reserved);
  if (reserved > 0) out += "\x1b[r";
  out += under;
  out += "\x1b" "8";
  if (scroll > 0) out += base::Sprintf("\x1b[%dA", std::min(rows, scroll));
  out += "\x1b[<u\x1b[?25h";
  return out;
}

// --- closing ------------------------------------------------------------------

void closeBoxDiscard(AttachSession& s, bool repaint, bool discard) {
  ShownBox box;
  bool covered = false;
  bool wrote = false;
  bool mark = false;
  int rows = 0;
  {
    std::lock_guard paint(s.composer.boxPaintMu);
    setComposer(s, false, {}, 0);
    s.composer.reopen_after_repaint.store(false);
    // The docked box stays on screen with the dock; it closes with it, and
    // opens again empty for the next line.
    if (s.composer.dock.strip.load()) {
      ActiveAttachFeatures().armDockedComposer(s);
      return;
    }
    if (s.rbox.state.isUp()) {
      ActiveAttachFeatures().paintReconnectStrip(s);
      return;
    }
    box = takeBoxShown(s);
    covered = s.composer.box_covered.exchange(false);
    rows = LocalTerminalSize(s).rows;
    std::lock_guard lk(s.stdout_mu);
    if (box.shown) {
      // What the box covered goes back at once, from the kept screen, before
      // the output it held is written over it.
      std::string under;
      if (box.reserved > 0 && !s.composer.dock.strip.load()) {
        under = CoveredRows(s, std::max(rows - box.reserved + 1, 1), rows).value_or(std::string());
      }
      // Below a full-screen remote program the rows stay kept for the box
      // when it closes: the terminal scrolls within the program's again.
      WriteThrough(s, boxReleaseBlob(rows, box.reserved, box.scroll, under) + AltReserveRegion(s));
    }
    s.out.box_active.store(false);
    const HeldFlush held = FlushBoxBufLocked(s, discard);
    wrote = held.written;
    mark = held.mark;
  }
  if (wrote) invalidateBoxClean(s);
  // A prompt went by under the box: the block hears of it with both locks let go.
  if (mark && ActiveAttachFeatures().trellPromptMark) ActiveAttachFeatures().trellPromptMark(s);
  // A panel that rode above the box moves to rows of its own.
  ActiveAttachFeatures().reholdPromptAfterClose(s);
  if (!repaint || !box.shown || discard) return;
  const bool alt = s.stream.wire.remote_alt.load();
  if (covered || (!wrote && alt && session::WireReserved(rows, alt, LayoutOf(s)) < box.reserved))
    repaintOrNudge(s);
}

bool holdBoxForRepaint(AttachSession& s) {
  std::lock_guard paint(s.composer.boxPaintMu);
  // The dock keeps its own rows, and the reconnect box is painted with
  // the strip.
  if (s.composer.dock.strip.load() || s.rbox.state.isUp() || !composerState(s).open) return false;
  const ShownBox box = takeBoxShown(s);
  invalidateBoxClean(s);
  s.composer.box_covered.store(false);
  if (box.shown) {
    std::lock_guard lk(s.stdout_mu);
    // The first paint of the box pushes the keyboard mode again.
    WriteThrough(s, "\x1b[r\x1b[<u");
    s.out.box_active.store(false);
    // The repaint shows what the box held, at the new size.
    (void)FlushBoxBufLocked(s, /*discard=*/true);
  }
  s.composer.reopen_after_repaint.store(CurrentConn(s) && CanRepaint(s));
  return true;
}

void refitBoxAfterResize(AttachSession& s) {
  {
    std::lock_guard paint(s.composer.boxPaintMu);
    if (s.suppress.load() || s.pager_open.load()) return;
    {
      std::lock_guard lk(s.composer.composerMu);
      if (!s.composer.box_shown) return;
    }
    if (!holdBoxForRepaint(s)) return;
  }
  ActiveRefreshSteps().rerender(s);
  // No repaint comes: the remote redraws itself behind the box.
  if (!s.composer.reopen_after_repaint.load()) (void)repaintOpenComposer(s);
}

void reopenBoxAfterRepaint(AttachSession& s) {
  if (!s.composer.reopen_after_repaint.exchange(false)) return;
  (void)repaintOpenComposer(s);
}

std::string composeBoxLockTransition(int rows, int reserved, int scroll, bool shown) {
  if (!shown) return {};
  std::string out = boxReleaseBlob(rows, reserved, scroll);
  constexpr std::string_view kShowCursor = "\x1b[?25h";
  out.resize(out.size() - kShowCursor.size());
  return out;
}

void closeBoxAndLock(AttachSession& s, const std::function<void()>& draw_lock) {
  {
    std::lock_guard paint(s.composer.boxPaintMu);
    setComposer(s, false, {}, 0);
    ShownBox box;
    {
      ComposerFields& c = s.composer;
      std::lock_guard lk(c.composerMu);
      box = {c.box_shown, c.box_reserved, c.box_scroll};
      c.box_shown = false;
      c.box_reserved = 0;
      c.box_scroll = 0;
      c.box_clean = 0;  // the lock screen draws over every row
    }
    if (const auto trk = TrackerOf(s)) trk->ResumeTrackMax();
    s.composer.box_covered.store(false);
    const int rows = LocalTerminalSize(s).rows;
    const std::string bytes = composeBoxLockTransition(rows, box.reserved, box.scroll, box.shown);
    std::lock_guard lk(s.stdout_mu);
    if (!bytes.empty()) WriteThrough(s, bytes);
    s.out.box_active.store(false);
    MoveBoxBufToLockLocked(s);
  }
  if (draw_lock) draw_lock();
}

void repaintOrNudge(AttachSession& s) {
  const std::shared_ptr<WriteBoundConn> conn = CurrentConn(s);
  // The daemon draws the screen as it stands, a full-screen program's too; a
  // nudge makes the program redraw itself at a size changed and changed
  // back, and a pager then moves its place.
  if (conn && CanRepaint(s)) {
    if (RequestRepaintFrom(s, *conn, /*five_screens=*/false)) (void)conn->Close();
    return;
  }
  nudgeRemoteRedraw(s);
}

}  // namespace vantel::app::attach
