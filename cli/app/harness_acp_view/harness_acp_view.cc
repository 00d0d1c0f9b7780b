#include "cli/app/harness_acp_view/harness_acp_view.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/attach/composer_status.h"
#include "cli/app/harness_acp_view/harness_acp_prompt.h"
#include "cli/app/session/harness_view_fields.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/keys/key_parse/key_parse.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "core/protocol/harness_ref.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::harness_acp_view {

namespace {

constexpr std::uint8_t kReplay = 16;
constexpr std::uint8_t kLive = 17;
constexpr std::uint8_t kRepaintOut = 25;
constexpr std::uint8_t kRole = 28;
constexpr std::uint8_t kRelease = 7;
constexpr std::uint8_t kKeepAlive = 21;
// The rows an empty compose box reserves: the view never reaches below them.
constexpr int kMinReserved = 6;
constexpr std::string_view kAmber = "\x1b[38;2;255;215;70m";

// The name part of a ref, else the whole ref; cleaned.
std::string ShownName(std::string_view ref) {
  base::Result<protocol::HarnessRef> parsed = protocol::ParseHarnessRef(ref);
  return display_text::Clean(parsed.ok() ? std::string_view(parsed->name) : ref);
}

}  // namespace

void View::Close() {
  std::call_once(stop_once_, [this] { stop_.Close(); });
}

std::int64_t View::Offset() {
  return With([](harness_acp::Model& m) { return m.offset; });
}

std::shared_ptr<View> ShownView(AttachSession& s) {
  const std::shared_ptr<ShownHarness> shown = s.harness.shown.load();
  return shown ? shown->acp : nullptr;
}

std::shared_ptr<View> MakeView(const ShownHarness& h) {
  const std::shared_ptr<const protocol::HarnessInfo> info = h.info.load();
  if (!info || info->transport != "acp") return nullptr;
  return std::make_shared<View>(h.ref, info->agent);
}

void StartACPView(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<View>& view) {
  if (!view) return;
  ReofferHeld(*s, view);
  view->running().fetch_add(2);
  attach::GoThread(s, "acp notices", [s, view] {
    FollowACPTurns(s, view);
    view->running().fetch_sub(1);
  });
  attach::GoThread(s, "acp tick", [s, view] {
    TickACP(s, view);
    view->running().fetch_sub(1);
  });
  (void)PaintACP(*s);
}

bool ACPFrame(AttachSession& s, std::uint8_t type, std::string_view payload, bool later) {
  const std::shared_ptr<View> view = ShownView(s);
  if (!view) return false;
  if (type == kRepaintOut || type == kRole) return true;
  if (type != kReplay && type != kLive) return false;
  // Only the first replay frame after each (re)attach leads with the line
  // it starts at; the others are transcript bytes like live ones.
  const bool first = type == kReplay && view->replay_due().exchange(false);
  view->With([&](harness_acp::Model& m) {
    if (first) {
      m.Replay(payload);
    } else {
      (void)m.Feed(payload);
    }
    return 0;
  });
  // Transcript output counts as activity for the idle lock; a full queue
  // drops the pulse rather than hold up the reader.
  if (s.idle_lock_active) (void)s.run.activity.TrySend(session::Pulse{});
  // A stream at full speed brings many frames to a read: only the newest
  // is painted, or the reader would draw faster than anyone can see.
  if (later) {
    view->paint_owed().store(true);
  } else {
    (void)PaintACP(s);
  }
  return true;
}

void PayOwedACPPaint(AttachSession& s, const std::function<bool()>& more_at_hand) {
  const std::shared_ptr<View> view = ShownView(s);
  if (!view || !view->paint_owed().load()) return;
  if (more_at_hand && !view->PaintDue() && more_at_hand()) return;
  if (view->paint_owed().exchange(false)) (void)PaintACP(s);
}

std::pair<int, int> ACPRows(AttachSession& s) {
  const session::WireSize remote = attach::CurrentWireSize(s);
  const session::WireSize local = attach::LocalTerminalSize(s);
  int reserved = kMinReserved;
  const attach::ComposerState st = attach::composerState(s);
  if (st.open) reserved = std::max(reserved, compose_box::Reserved(attach::composeModel(s, st.line, st.caret, "", "")));
  const int term_rows = local.rows > 0 ? static_cast<int>(local.rows) : 24;
  int rows = term_rows - reserved;
  if (remote.rows > 0) rows = std::min(rows, static_cast<int>(remote.rows));
  const int cols = remote.cols > 0 ? static_cast<int>(remote.cols) : (local.cols > 0 ? local.cols : 80);
  return {cols, std::max(rows, 1)};
}

harness_acp::Glyphs StyleNow() { return harness_acp::StyleFor(glyph::Now()); }

bool PaintACP(AttachSession& s, bool whole) {
  const std::shared_ptr<View> view = ShownView(s);
  if (!view) return false;
  std::lock_guard paint(view->paint_mu());
  // This paint renders the model as it is now: whatever a frame owed is in it.
  view->paint_owed().store(false);
  view->Painted();
  const auto [cols, rows] = ACPRows(s);
  const bool keys = !attach::composerState(s).open;
  const harness_acp::Glyphs style = StyleNow();
  const base::Time now = s.stream.clock->Now();
  const std::vector<std::string> lines = view->With(
      [&](harness_acp::Model& m) { return harness_acp::Render(m, cols, rows, keys, now, style); });
  std::string bytes = ACPFrameBytes(lines, rows);
  // A whole repaint with nothing drawn at the bottom (no composer, box or
  // strip) erases the rows under the view too: a box that just went leaves
  // nothing there, as a remote repaint would have drawn over it.
  if (whole && keys && !s.out.box_active.load() && !s.composer.dock.strip.load()) {
    const int term_rows = static_cast<int>(attach::LocalTerminalSize(s).rows);
    std::string under;
    for (int r = rows + 1; r <= term_rows; ++r) under += base::Sprintf("\x1b[%d;1H\x1b[2K", r);
    bytes.insert(bytes.size() - 2, under);
  }
  std::lock_guard out(s.stdout_mu);
  // The rows written are those above the compose box: an open box does not
  // hold them back as it holds remote output, which would scroll under it.
  // The lock screen and a full-screen view do.
  const bool covered = s.suppress.load() || s.pager_open.load();
  if (!covered || !attach::GateFrame(s, kLive, bytes)) attach::WriteThrough(s, bytes);
  return true;
}

bool RepaintACP(AttachSession& s) { return PaintACP(s, /*whole=*/true); }

std::string ACPFrameBytes(const std::vector<std::string>& lines, int rows) {
  std::string out = "\x1b" "7";
  for (int r = 1; r <= rows; ++r) {
    out += base::Sprintf("\x1b[%d;1H\x1b[2K", r);
    if (static_cast<std::size_t>(r) <= lines.size()) out += lines[static_cast<std::size_t>(r - 1)];
  }
  out += "\x1b" "8";
  return out;
}

std::vector<std::string_view> SplitACPKeys(std::string_view chunk) {
  std::vector<std::string_view> keys;
  std::size_t at = 0;
  while (at < chunk.size()) {
    std::size_t len = 1;
    const std::string_view rest = chunk.substr(at);
    if (rest[0] == '\x1b' && rest.size() > 1) {
      // A cursor key, whole; an ESC before anything else is a key of its own
      // (the view has no Alt keys), so ESC r stays two keys.
      if (const std::size_t csi = key_parse::ScanCSILen(rest.substr(1)); csi != 0) {
        len = 1 + csi;
      } else if (key_parse::IsSS3Sequence(rest.substr(1))) {
        len = 3;
      }
    } else if (const auto lead = static_cast<unsigned char>(rest[0]); lead >= 0xC0) {
      const std::size_t whole = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      const auto follows = [&](std::size_t i) { return (static_cast<unsigned char>(rest[i]) & 0xC0) == 0x80; };
      bool complete = whole <= rest.size();
      for (std::size_t i = 1; complete && i < whole; ++i) complete = follows(i);
      if (complete) len = whole;
    }
    keys.push_back(rest.substr(0, len));
    at += len;
  }
  return keys;
}

bool ACPKey(AttachSession& s, std::string_view chunk) {
  const std::shared_ptr<View> view = ShownView(s);
  if (!view) return false;
  const base::Time now = s.stream.clock->Now();
  // The filter hands over what arrived together as one chunk (an ESC and
  // the key after it, keys typed fast): each key is answered in turn.
  bool untaken = false;
  for (const std::string_view key : SplitACPKeys(chunk)) {
    const auto [result, handled] = view->With([&](harness_acp::Model& m) {
      harness_acp::KeyResult r = m.CardKey(key, now);
      const bool taken = r.handled || m.NavKey(key);
      return std::pair{std::move(r), taken};
    });
    if (result.send) {
      SendPermissionReply(s, view, result.reply);
    } else if (!handled) {
      untaken = true;
    }
  }
  if (untaken) {
    attach::showStatusOnce(s, glyph::Now().Fail + " acp harness is view only — send with: " +
                                  std::string(verb_kit::ProgramName()) + " message send h:" +
                                  display_text::Clean(view->ref()));
  }
  (void)PaintACP(s);
  return true;
}

compose_box::Model ACPTarget(AttachSession& s, const ShownHarness& h, compose_box::Model m) {
  const std::shared_ptr<View> view = h.acp;
  if (!view) return m;
  const base::Time now = s.stream.clock->Now();
  const harness_acp::Glyphs style = StyleNow();
  const std::string name = ShownName(h.ref);
  m.Target.View = false;
  view->With([&](harness_acp::Model& model) {
    m.Target.State = model.Chips(now);
    if (m.DockHint.empty()) m.DockHint = model.FocusText(name, now, style.text_only);
    if (m.Status.empty()) {
      m.Status = "acp " + display_text::Clean(model.agent);
      if (model.Running() && !style.text_only) m.StatusSGR = std::string(kAmber);
    }
    return 0;
  });
  m.TextGlyphs = style.text_only;
  return m;
}

void MarkReconnecting(AttachSession& s) {
  const std::shared_ptr<View> view = ShownView(s);
  if (!view) return;
  view->With([](harness_acp::Model& m) { return m.reconnecting = true; });
  (void)PaintACP(s);
}

base::Error GuardWriter::Write(std::string_view data) {
  std::lock_guard lk(mu_);
  pending_.append(data);
  std::size_t at = 0;
  while (pending_.size() - at >= 5) {
    std::uint32_t len = 0;
    for (int i = 1; i <= 4; ++i) len = (len << 8) | static_cast<unsigned char>(pending_[at + i]);
    if (pending_.size() - at < 5 + static_cast<std::size_t>(len)) break;
    const auto type = static_cast<std::uint8_t>(pending_[at]);
    const std::size_t whole = 5 + static_cast<std::size_t>(len);
    if (type == kRelease || type == kKeepAlive) {
      if (base::Error err = inner_->Write(std::string_view(pending_).substr(at, whole))) {
        pending_.clear();
        return err;
      }
    }
    at += whole;
  }
  pending_ = pending_.substr(at);
  return {};
}

std::shared_ptr<base::Writer> ACPGuardWriter(AttachSession& s, const std::shared_ptr<base::Conn>& conn) {
  const std::shared_ptr<View> view = ShownView(s);
  if (!view) return nullptr;
  view->replay_due().store(true);
  return std::make_shared<GuardWriter>(conn);
}

}  // namespace vantel::app::harness_acp_view
