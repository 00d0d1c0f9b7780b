/*
 * Joins the write role to a running attach. WireWriteRole turns the session's parts into the steps
 * the role calls, and the other entries hand keys, frames and room events to the role when there
 * is one. Through those steps the role asks in the take box, enters view mode on a demotion and
 * leaves it on a grant. While the box is up or a take waits for its answer, live frames are
 * counted instead of drawn, and a band on the last row shows the count. Terminal writes and that
 * count rely on stdout_mu, which callers of the Locked functions must already hold.
 */
#include "cli/app/view_mode/write_role_attach.h"

#include <optional>
#include <utility>

#include "base/utf8.h"
#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_take.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/app/attach/composer_status.h"
#include "cli/app/view_mode/readonly_paint.h"
#include "cli/app/composer/room_watch.h"
#include "cli/app/view_core/take_band.h"
#include "cli/app/view_core/view_band.h"
#include "cli/app/view_mode/touch_hold_run.h"
#include "cli/app/view_mode/view_pane.h"
#include "cli/app/view_core/write_role_band.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"

namespace vantel::app::view_mode {
using attach::AttachSession;

namespace {

using write_gate::State;

void ClosePanelForRole(AttachSession& s) {
  if (const auto& close = attach::ActiveAttachFeatures().closePanel) close(s);
}

// The gate decides first. When it answers false nothing else is touched, so a demotion that
// changes nothing neither closes a panel nor enters view mode again.
bool Demote(AttachSession& s, const write_gate::Writer& w) {
  if (!s.wgate.Demote(w)) return false;
  // The side panel's keys and replies were a writer's: the screen goes back
  // to the session first.
  ClosePanelForRole(s);
  // A widening still pending belongs to the write turn that just ended, so it is dropped before
  // the view is drawn.
  s.take.widen.dropWiden();
  EnterViewNow(s);
  return true;
}

// The composer opens holding what the viewer typed before the take.
bool OpenWriterBoxAfterGrant(AttachSession& s) {
  // takeGrant hands over the staged text and whether a box was to open. An empty text opens
  // nothing, even with the flag set.
  auto [text, open] = s.take.ro_box.takeGrant();
  if (!open || text.empty()) return false;
  // The caret counts runes, not bytes: "hé" is three bytes but gives 2, which is the end of the
  // line.
  const auto caret = static_cast<int>(base::utf8::RuneCount(text));
  {
    // Mode, line and cursor change under one hold of filterMu, so a thread that takes the lock
    // sees all three or none. The lock is released before the composer is drawn.
    std::lock_guard lk(s.keys.filterMu);
    if (!s.keys.filter.InComposer()) s.keys.filter.ForceComposer();
    s.keys.filter.SetLine(text);
    s.keys.filter.SetCursor(caret);
  }
  setComposer(s, true, text, caret);
  drawComposerLine(s, text);
  return true;
}

// The order carries the meaning here: the draft goes back into ro_box before opensWithDraft is
// asked, the widening is judged before the resize is sent, and the composer opens last, over a
// screen that has been wiped if a wipe was due.
void BecameWriter(AttachSession& s) {
  ClosePanelForRole(s);
  // Edits made to the draft while asking reach the composer.
  if (auto [text, had] = dropDraft(s); had) s.take.ro_box.restage(std::move(text));
  LeaveView(s);
  // The widening is judged against the pty's width before this client's
  // resize reaches it: the size when the take started, as a role sync
  // during the take may already have read the taker's.
  std::uint32_t geom = s.take.geom_at_take.exchange(0);
  // Zero means no size was noted for this take, so the current one stands in. The exchange has
  // also cleared the note, so a later grant cannot be judged by this take's width.
  if (geom == 0) geom = s.view.pty_geom.load();
  const std::optional<std::pair<int, int>> pty = ValidPtyGeom(geom);
  const session::WireSize mine = CurrentWireSize(s);
  // An invalid pty size is passed as width 0. With a pty of 80 columns and a terminal of 120 the
  // call gets 80 and 120.
  s.take.widen.noteWidening(pty ? pty->first : 0, mine.cols);
  SendResize(s, static_cast<std::uint16_t>(mine.cols), static_cast<std::uint16_t>(mine.rows));
  // The composer about to open holds rows at the bottom, below which the
  // wipe's line feed would not scroll its notice into the scrollback: the
  // wipe then comes at once, as without repaints, ahead of the box.
  const bool box_opens = s.take.ro_box.opensWithDraft();
  if (!CanRepaint(s) || box_opens) {
    if (std::optional<std::string> wipe =
            s.take.widen.takeWidenWipe(LocalTerminalSize(s).rows, s.stream.wire.remote_alt.load())) {
      std::lock_guard lk(s.stdout_mu);
      WriteThrough(s, *wipe);
    }
  }
  if (CanRepaint(s)) {
    // Stored before the request goes out, so the flag is already right when the answer to it
    // arrives.
    s.repaint.grant_repaint_under_box.store(box_opens);
    // Without a current connection no repaint is asked for, and the grant still goes on to open
    // the composer.
    if (std::shared_ptr<attach::WriteBoundConn> conn = CurrentConn(s)) (void)RequestRepaintFrom(s, *conn, false);
  }
  (void)OpenWriterBoxAfterGrant(s);
}

// Whether this device's own principal writes in another pane, so a pane
// take on this stream moves write without asking anyone.
bool PaneTakeFits(AttachSession& s) {
  // The local role is checked before the session info is fetched, so a pane role of 0 costs no
  // call. A failed fetch also answers false.
  if (s.take.role->paneRole() == 0) return false;
  base::Result<protocol::SessionInfo> info = AttachTakeIO(s).info();
  if (!info.ok()) return false;
  const std::shared_ptr<const client_auth::AuthState> a = CurrentAuth(s);
  // Both checks come before front(), which must not be called on an empty list of signers.
  const std::string fp =
      a && !a->signers.empty() ? client_auth::FingerprintSHA256(a->signers.front()->Public()) : std::string();
  const write_gate::Resolved r = write_gate::Resolve(fp, "tui", *info);
  // An unresolved writer counts as a fit, unlike a failed fetch above. A resolved one fits unless
  // it is marked as other.
  if (!r.ok) return true;
  return !r.other;
}

}  // namespace

void WireWriteRole(const std::shared_ptr<AttachSession>& s) {
  // The role that owns these steps is itself stored in the session, so capturing a shared_ptr
  // would make a cycle that keeps both alive. The raw pointer is valid only as long as the session
  // lives.
  AttachSession* raw = s.get();
  // For the steps that start threads: they lock it into a shared_ptr first, and start nothing when
  // the session is already gone.
  std::weak_ptr<AttachSession> weak = s;
  composer::WriteRoleSteps st;
  st.now = [raw] { return raw->keys.clock->Now(); };
  // Only kPanelYes grants the take. Detach and quit post their verdict and still count as a
  // refusal, for ro_box and for the role alike. The writer passed in is unused, since the band
  // reads the gate's writer itself.
  st.ask_take_box = [raw](const write_gate::Writer&) {
    const int answer = askReadOnlyBox(*raw);
    if (answer == panels::kPanelDetach) (void)raw->run.verdict.TrySend(session::kActionDetach);
    if (answer == panels::kPanelQuit) (void)raw->run.verdict.TrySend(session::kActionQuit);
    raw->take.ro_box.answered(answer == panels::kPanelYes);
    return answer == panels::kPanelYes;
  };
  st.pane_take_fits = [raw] { return PaneTakeFits(*raw); };
  st.hold_to_take = [raw] { return TakeOnAskSwap(*raw); };
  st.write_pane_take = [raw] { WritePTY(*raw, protocol::pty::kPaneTake, ""); };
  st.tio = AttachTakeIO(*s);
  // Notes the pty size before the take can change it. BecameWriter consumes the value and sets it
  // back to 0.
  st.take_starting = [raw] { raw->take.geom_at_take.store(raw->view.pty_geom.load()); };
  st.go = [weak](std::function<void()> fn) {
    if (std::shared_ptr<AttachSession> sp = weak.lock()) attach::GoThread(sp, "take", std::move(fn));
  };
  st.became_writer = [raw] { BecameWriter(*raw); };
  st.repaint_live = [raw] { ReprintView(*raw); };
  st.status_once = [raw](const std::string& text) { showStatusOnce(*raw, text); };
  st.verdict = [raw](int action) { (void)raw->run.verdict.TrySend(action); };
  st.close_waiting = [raw] {
    // The exchange lets one call do the work: a second one finds false and neither resets the
    // count nor repaints. The flag also has to fall before the paint, because it is what freezes
    // the view.
    if (raw->take.waiting.exchange(false)) {
      std::lock_guard lk(raw->stdout_mu);
      raw->take.held = 0;
      if (raw->view.is_active.load()) PaintViewLocked(*raw, protocol::pty::kLiveOutput);
    }
  };
  st.draft_take_ended = [raw](const base::Error& err) { return draftTakeEnded(*raw, err); };
  // While a harness is shown its writer is the one to name.
  st.pane_writer = [raw] {
    const auto& harness_writer = raw->harness.hooks.pane_writer;
    if (harness_writer && raw->harness.shown.load()) return harness_writer(*raw);
    return raw->wgate.writer();
  };
  st.show_waiting = [raw](const composer::roomEvent&) {
    // The draft shows its own asking state.
    if (draftAsking(*raw)) return;
    // Raised before the band is written, so live frames that follow are held and counted until
    // close_waiting lowers it.
    raw->take.waiting.store(true);
    std::lock_guard lk(raw->stdout_mu);
    WriteThrough(*raw, AskingBandSeqLocked(*raw));
  };
  st.demote = [raw](const write_gate::Writer& w) { return Demote(*raw, w); };
  st.repaint_view = [raw, weak] {
    ReprintView(*raw);
    // The band goes by itself once its time is over.
    if (std::shared_ptr<AttachSession> sp = weak.lock()) {
      // Waiting on done instead of sleeping lets the end of the attach wake the thread at once.
      // The 50 ms on top put the reprint after the band's time: a band of 2000 ms would be
      // repainted at 2050 ms. The captured sp keeps the session alive meanwhile.
      attach::GoThread(sp, "lost band", [sp] {
        base::ChanStatus st = base::ChanStatus::kOk;
        (void)sp->run.done.RecvFor(composer::LostBandLength() + 50 * base::kMillisecond, &st);
        // A closed done means the attach is over, so only a wait that ran out repaints.
        if (st != base::ChanStatus::kClosed) ReprintView(*sp);
      });
    }
  };
  // The composer's write-role commands.
  s->dispatch.hooks[session::kActionTake] = [](AttachSession& a, const std::string&) {
    // The hook does its work here and returns kActionNone with the text to show. Without a role
    // that text is empty.
    return session::Composed{session::kActionNone, a.take.role ? a.take.role->takeFromComposer() : std::string()};
  };
  s->dispatch.hooks[session::kActionChat] = [](AttachSession& a, const std::string& arg) {
    return session::Composed{session::kActionNone, composer::chatSendFromComposer(a, arg)};
  };
  s->dispatch.hooks[session::kActionRelease] = [](AttachSession& a, const std::string&) {
    return session::Composed{session::kActionNone, composer::releaseFromComposer(a)};
  };
  // Comes last because it moves st away. The hooks above read take.role when they run, not when
  // they are installed, and until this line the key and frame entries find no role and pass.
  s->take.role = std::make_shared<composer::WriteRole>(s->wgate, s->take.ro_box, s->run.done, std::move(st));
}

bool DemoteWriter(AttachSession& s, const write_gate::Writer& w) { return Demote(s, w); }

// Offers the chunk to the draft chord, then to the draft, then to the role, stopping at the first
// that takes it. False sends the chunk on towards the session, which happens while writing, for an
// empty chunk and without a role.
bool TakeKeyChunk(AttachSession& s, std::string_view chunk) {
  if (!s.take.role || chunk.empty()) return false;
  if (s.take.role->clearLostBand()) ReprintView(s);  // the first key takes the lost band down
  if (s.wgate.state() == State::kWriting) return false;
  // Matches only when the byte is the whole chunk. If draftChord declines it, the draft gets it
  // next.
  if (chunk == "\x1d" && draftChord(s)) return true;
  if (draftKey(s, chunk)) return true;
  (void)s.take.role->admitInput(chunk);
  // Taken whatever admitInput answered, so a viewer's typing does not leak into the session.
  return true;
}

void NotePaneRoleFrame(AttachSession& s, std::string_view payload) {
  if (s.take.role) s.take.role->notePaneRole(payload);
}

void NotePaneModeFrame(AttachSession& s, std::string_view payload) {
  if (s.take.role) s.take.role->notePaneMode(payload);
}

void ServeRoomEvent(AttachSession& s, const composer::roomEvent& ev) {
  if (s.take.role) (void)s.take.role->handleLocalRoomEvent(ev);
}

bool ViewFrozenLocked(AttachSession& s) { return s.take.ro_box.isUp() || s.take.waiting.load(); }

// Only live output is held; a frame of another type returns false even while the view is frozen.
bool HoldFrozenFrameLocked(AttachSession& s, std::uint8_t type) {
  if (type != protocol::pty::kLiveOutput || !ViewFrozenLocked(s)) return false;
  // Counted before the band is built, so the third held frame already shows as 3.
  ++s.take.held;
  if (s.take.ro_box.isUp()) {
    // The take box wins when a take is also waiting.
    WriteThrough(s, TakeBandSeqLocked(s));
  } else {
    WriteThrough(s, AskingBandSeqLocked(s));
  }
  return true;
}

// Only builds the sequence; the caller writes it. Size, writer, mode and held count are read
// afresh on each call, so a redraw also follows a terminal resize.
std::string TakeBandSeqLocked(AttachSession& s) {
  const session::WireSize size = LocalTerminalSize(s);
  const view_core::ViewBandInfo facts = ViewBandNow(s);
  const std::optional<protocol::ModeFrame> frame = s.take.role ? s.take.role->modeFrame() : std::nullopt;
  const mode_band::Band band =
      view_core::takeBandFor(s.wgate.writer().Label(), facts.nobody, frame, s.take.held, s.keys.clock->Now());
  return view_core::takeBandRow(band, size.cols, size.rows);
}

std::string AskingBandSeqLocked(AttachSession& s) {
  const session::WireSize size = LocalTerminalSize(s);
  const std::optional<protocol::ModeFrame> frame = s.take.role ? s.take.role->modeFrame() : std::nullopt;
  const mode_band::Band band =
      view_core::askingBandFor(s.wgate.writer().Label(), frame, s.take.held, s.keys.clock->Now());
  return view_core::takeBandRow(band, size.cols, size.rows);
}

// Blocks the calling thread until there is an answer. stdout_mu is held only to raise, redraw and
// lower the box, not while keys are read, so frames can still arrive and be counted.
int askReadOnlyBox(AttachSession& s) {
  {
    std::lock_guard lk(s.stdout_mu);
    {
      // The box's lock is taken inside stdout_mu, here and below. Taking them the other way round
      // anywhere could deadlock.
      std::lock_guard blk(s.take.ro_box.mu);
      s.take.ro_box.up = true;
      s.take.ro_box.selected = 0;
    }
    if (s.view.is_active.load()) PaintViewLocked(s, protocol::pty::kLiveOutput);
    WriteThrough(s, TakeBandSeqLocked(s));
  }
  std::optional<key_source::PumpKeySource> pump;
  // The two sources need different constructors, so the optional is filled in place once the
  // choice is known.
  if (s.args.keys != nullptr) {
    pump.emplace(*s.args.keys, *s.keys.clock);
  } else {
    pump.emplace();
  }
  const int answer = view_core::readOnlyBoxAnswer(
      *pump, *s.keys.clock, [&s] { return s.run.done.Closed(); },
      [&s](int sel) {
        std::lock_guard plk(s.take.ro_box.paintMu);
        std::lock_guard lk(s.stdout_mu);
        {
          std::lock_guard blk(s.take.ro_box.mu);
          s.take.ro_box.selected = sel;
          // A redraw that comes after the box was lowered must not bring its band back, so up is
          // checked under the lock that guards it.
          if (!s.take.ro_box.up) return;
        }
        WriteThrough(s, TakeBandSeqLocked(s));
      });
  {
    std::lock_guard lk(s.stdout_mu);
    {
      std::lock_guard blk(s.take.ro_box.mu);
      s.take.ro_box.up = false;
    }
    // The box is down and the count back at zero before the repaint, so the next take starts
    // counting from nothing.
    s.take.held = 0;
    if (s.view.is_active.load()) PaintViewLocked(s, protocol::pty::kLiveOutput);
  }
  return answer;
}

void AddRoleCases(AttachSession& s, base::Select& sel) {
  if (!s.take.role) return;
  // An empty event carries nothing to serve and is skipped.
  sel.OnRecv(s.take.role->events(), [&s](std::optional<composer::roomEvent> ev) {
    if (ev) ServeRoomEvent(s, *ev);
  });
}

std::string LossBanner(AttachSession& s) {
  return s.take.role ? s.take.role->lossBanner() : std::string(attach_ends::kLossBanner);
}

}  // namespace vantel::app::view_mode

// Declared in view_core's write_role_band.h, for the view painter; the write
// role it reads lives above view_core.
namespace vantel::app::view_core {

// Empty in two cases: there is no role, or the role has no loss to show at this moment.
std::optional<mode_band::Band> LostBandFor(attach::AttachSession& s) {
  if (!s.take.role) return std::nullopt;
  const std::optional<composer::LostNote> lost = s.take.role->lostBandNow();
  if (!lost) return std::nullopt;
  return mode_band::LostBand(lost->device, lost->mode);
}

}  // namespace vantel::app::view_core
