/*
 * Takes a line submitted in the composer and either runs it as a command or types it into the
 * remote program. runCommandLine settles the composer and its box, has the line recorded, then
 * hands it to runComposedWith, whose result carries an action that ends the attach or a feedback
 * text to show. Actions without a case here go to a handler found by HookFor. Renames are pushed
 * from threads of their own, which compare a generation counter in s.name_sync to notice that a
 * newer rename has replaced them. WireComposerDispatch has to come first: a name push and the
 * resize after a clear take their owning pointer from s.dispatch.self and are skipped when it is
 * empty.
 */
#include "cli/app/composer/composer_dispatch.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_refresh.h"
#include "cli/app/attach/attach_repaint.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/composer/composer_history.h"
#include "cli/app/attach/composer_status.h"
#include "cli/app/attach_ends/stopped_start.h"
#include "cli/internal/keys/bracketed_paste/bracketed_paste.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/composing/cmd_parse/cmd_parse.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "core/protocol/pty_frame.h"
#include "core/protocol/session.h"
#include "core/shell/profile.h"
#include "cli/app/host_terminal/host_terminal_host.h"

namespace vantel::app::composer {
using session::Composed;
using session::kActionNone;
using attach::AttachSession;

namespace {

namespace pty = protocol::pty;

// Ten failed attempts have nine pauses between them: 0.5, 1, 1.5, 2 and 2.5 s, then 3 s four
// times. A push thus gives up after 19.5 s plus the time of the calls themselves.
constexpr int kRenameAttempts = 10;
// How long the one-row-shorter size stands before clearScrollback's resize puts the real one back.
constexpr auto kClearJiggleHold = std::chrono::milliseconds(150);

// A line the submit path runs as a command; anything else is text.
std::optional<cmd_parse::Parsed> CommandOf(const std::string& line) {
  // A parse error and KindNone end the same way, so a line that does not parse is typed as text
  // and not refused.
  base::Result<cmd_parse::Parsed> p = cmd_parse::Parse(line);
  if (!p.ok() || p->kind == cmd_parse::KindNone) return std::nullopt;
  return std::move(*p);
}

bool IsLockLine(const std::string& line) {
  const std::optional<cmd_parse::Parsed> p = CommandOf(line);
  return p && p->kind == cmd_parse::KindLock;
}

// --- the attach's joints ----------------------------------------------------

std::string ClientName() { return std::string(build_channel::Names().Client); }

// A line written straight over the remote screen ("\r\n<program>: …\r\n").
void WriteTerminalLine(AttachSession& s, std::string_view text) {
  const std::string bytes = "\r\n" + ClientName() + ": " + std::string(text) + "\r\n";
  // A wired writeScreen replaces the direct write. Only the direct path takes stdout_mu here, the
  // lock clearScrollback also holds around its own WriteThrough.
  if (s.keys.wire.writeScreen) {
    s.keys.wire.writeScreen(bytes);
    return;
  }
  std::lock_guard lk(s.stdout_mu);
  WriteThrough(s, bytes);
}

void PtyWrite(AttachSession& s, std::uint8_t type, std::string_view payload) {
  if (s.keys.wire.writePTY) {
    (void)s.keys.wire.writePTY(type, payload);
  } else {
    WritePTY(s, type, payload);
  }
}

bool Connected(AttachSession& s) { return s.keys.wire.isConnected ? s.keys.wire.isConnected() : IsConnected(s); }

// Cuts only trailing '\n': "ls\n\n" becomes "ls", while a newline inside the line, or a '\r'
// before the end, stays.
std::string TrimNewlines(std::string_view line) {
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return std::string(line);
}

bool AttachEnded(AttachSession& s) { return s.run.done.Closed(); }

// Feedback where the user looks: the open composer's hint row, else a
// one-shot status.
void ShowFeedback(AttachSession& s, const std::string& feedback) {
  if (feedback.empty()) return;
  const bool painted = paintOpenComposer(s, [&](std::string_view line, int caret) {
    drawBoxFeedback(s, line, caret, transferOrRoleStatus(s), feedback);
  });
  if (!painted) showStatusOnce(s, feedback);
}

// The composer stays open after a command: empty (or holding the line the
// command put back), recall afresh.
void KeepComposerOpen(AttachSession& s, const std::string& feedback, const std::string& line) {
  // The filter holds the text being edited and setComposer the state that is drawn, so both must
  // get the same line. The caret goes to the line's end and is counted in bytes. filterMu covers
  // the filter call alone and is free again before the drawing.
  ForceComposer(s);
  {
    std::lock_guard lk(s.keys.filterMu);
    s.keys.filter.SetLine(line);
  }
  const int caret = static_cast<int>(line.size());
  setComposer(s, true, line, caret);
  resetRecall(s);
  drawBoxFeedback(s, line, caret, transferOrRoleStatus(s), feedback);
}

// A viewer's line is not sent: it goes back into the composer.
void KeepComposerLine(AttachSession& s, const std::string& line) {
  // Unlike KeepComposerOpen, this leaves the recall position alone and draws no feedback.
  ForceComposer(s);
  {
    std::lock_guard lk(s.keys.filterMu);
    s.keys.filter.SetLine(line);
  }
  setComposer(s, true, line, static_cast<int>(line.size()));
  drawComposerLine(s, line);
}

bool KeepsOpen(AttachSession& s, const std::string& line) {
  // A wired view hook decides alone; the parser's rule is asked only when there is none.
  if (const auto& now = ActiveViewDispatchHooks().keeps_open_now) return now(s, line);
  return cmd_parse::KeepsComposerOpen(line);
}

// The actions the submit path answers itself, before any hook.
bool CoreAction(int action) {
  // Has to match the cases of runComposedWith's switch. An action listed here but not handled
  // there would reach the hook lookup, and could abort, without UnwiredActions having reported it.
  switch (action) {
    case session::kActionRestart:
    case session::kActionRename:
    case session::kActionLock:
    case session::kActionDetach:
    case session::kActionQuit:
    case session::kActionReconnect:
    case session::kActionRedraw:
    case session::kActionClear:
      return true;
    default:
      return false;
  }
}

// The handler of an action: the record's own, else the process's; null when
// the wiring left it out.
const session::ComposedHook* HookFor(const AttachSession& s, int action) {
  // An entry holding an empty function counts as no entry, so the lookup goes on to the process's
  // table. The pointer returned points into the map and stays good while that entry is neither
  // erased nor replaced; std::map does not move entries on insertion.
  if (const auto hook = s.dispatch.hooks.find(action); hook != s.dispatch.hooks.end() && hook->second) {
    return &hook->second;
  }
  const auto& process = ProcessComposedHooks();
  if (const auto hook = process.find(action); hook != process.end() && hook->second) return &hook->second;
  return nullptr;
}

}  // namespace

// --- wiring -------------------------------------------------------------------

void WireComposerDispatch(const std::shared_ptr<AttachSession>& s) {
  s->dispatch.self = s;
  // The hook is stored in the record itself, so it captures a plain pointer: a shared_ptr here
  // would be a cycle that keeps the record alive.
  AttachSession* raw = s.get();
  s->out.hooks.cmd_history = [raw](std::vector<std::string> lines) { setCmdHistory(*raw, std::move(lines)); };
  // Enter in the reconnect box's composer runs a command rather than the
  // highlighted reconnect option.
  std::lock_guard lk(s->keys.filterMu);
  // The probe uses CommandOf, as runComposedWith does, so the box and the submit path agree on
  // what a command is.
  s->keys.filter.SetCommandProbe([](std::string_view line) { return CommandOf(std::string(line)).has_value(); });
}

std::map<int, session::ComposedHook>& ProcessComposedHooks() {
  // Built on the first call, so it does not depend on the order of static initialisation. No lock
  // guards it: filling must be over before another thread reads it.
  static std::map<int, session::ComposedHook> hooks;
  return hooks;
}

std::vector<int> UnwiredActions(const AttachSession& s) {
  std::vector<int> out;
  // Past the last command word too, so a word added later is counted.
  for (int kind = 1; kind < 64; ++kind) {
    const int action = cmd_parse::ActionOf(static_cast<cmd_parse::Kind>(kind));
    // Kinds without an action are passed over. Two kinds that share an unwired action would list
    // it twice.
    if (action == kActionNone || CoreAction(action)) continue;
    // /back and /harness are the view dispatch's before any hook.
    const bool viewed = action == session::kActionBack || action == session::kActionHarness;
    // With composed_view set these two count as wired; without it they still pass if a hook exists
    // for them.
    if (viewed && ActiveViewDispatchHooks().composed_view) continue;
    if (HookFor(s, action) == nullptr) out.push_back(action);
  }
  return out;
}

Composed RunProcessHook(AttachSession& s, int action, const std::string& arg) {
  // Going straight to the process's table lets a record's own hook call the general handler
  // without reaching itself again.
  const auto& process = ProcessComposedHooks();
  const auto hook = process.find(action);
  // The program's wiring fills every action (UnwiredActions is empty): one
  // missing is a fault of the build.
  if (hook == process.end() || !hook->second) std::abort();
  return hook->second(s, arg);
}

ViewDispatchHooks& ActiveViewDispatchHooks() {
  static ViewDispatchHooks hooks;
  return hooks;
}

void keepComposerAfterCommand(AttachSession& s, const std::string& feedback) {
  // The exchange empties kept_line as it reads it, so a line put back by a command is shown by one
  // redraw and not by the next.
  KeepComposerOpen(s, feedback, std::exchange(s.dispatch.kept_line, std::string()));
}

void keepComposerLine(AttachSession& s, const std::string& line) {
  // Stored as well as drawn: if runCommandLine then calls keepComposerAfterCommand, its redraw
  // would otherwise empty the composer again.
  s.dispatch.kept_line = line;
  KeepComposerLine(s, line);
}

// --- the submit path ----------------------------------------------------------

void runCommandLine(AttachSession& s, std::string line) {
  // A line kept by an earlier command that did not go through keepComposerAfterCommand would
  // otherwise turn up after this one.
  s.dispatch.kept_line.clear();
  // Both answers are taken before the line runs, since the command may change the state they are
  // judged by. With keep_open the box stays, with deferred its closing waits until after the run,
  // and otherwise it is closed below, save for a lock line.
  const bool keep_open = KeepsOpen(s, line);
  const bool deferred = !keep_open && cmd_parse::DefersBoxClose(line);
  if (!keep_open) {
    setComposer(s, false, "", 0);
    // The lock closes the box itself; a screen that follows replaces it.
    if (!IsLockLine(line) && !deferred) closeBoxDiscard(s, /*repaint=*/true, /*discard=*/false);
  }
  if (const cmd_parse::VerdictArm v = cmd_parse::ArmsVerdictBoxAtSubmit(line); v.arm)
    attach_ends::ShowVerdictBox(s, v.action);
  // Recorded before it runs, because a command may take away the stream the daemon is told on:
  // /reconnect closes it.
  onComposerSubmit(s, line);
  const Composed r = runComposedWith(s, line);
  // For /quit, runComposedWith returns kActionQuit and the line ends here: the action goes on the
  // verdict queue and no feedback is drawn.
  if (r.action != kActionNone) {
    // The attach ends: no status expiry may come after its record.
    clearStatusOnce(s);
    (void)s.run.verdict.TrySend(r.action);
    return;
  }
  // No screen came to replace the box it left up (a picker that ended at
  // once), nor did the command keep the composer open itself.
  if (deferred && !composerState(s).open) closeBoxDiscard(s, /*repaint=*/true, /*discard=*/false);
  if (keep_open) {
    keepComposerAfterCommand(s, r.feedback);
    return;
  }
  // The flag is copied out under the lock so that the composer calls below run without it.
  bool captive = false;
  {
    std::lock_guard lk(s.keys.filterMu);
    captive = s.keys.filter.IsCaptive();
  }
  if (captive) {
    // The reconnect box keeps its composer for the next line.
    ForceComposer(s);
    setComposer(s, true, "", 0);
    // With no feedback the captive box is repainted as it is. With feedback the code falls through
    // to ShowFeedback, which comes after the composer has been opened again.
    if (r.feedback.empty()) {
      RepaintCaptiveFeedback(s);
      return;
    }
  }
  ShowFeedback(s, r.feedback);
}

Composed runComposedWith(AttachSession& s, const std::string& line) {
  const std::optional<cmd_parse::Parsed> p = CommandOf(line);
  const ViewDispatchHooks& view = ActiveViewDispatchHooks();
  // Text is offered in turn to the before-submit hook, to the shown harness, and last to
  // submitText. An answer that is an empty string still counts as taken: the line is not typed,
  // and there is nothing to show.
  if (!p) {
    if (const auto& before = BeforeSubmitTextHook()) {
      if (std::optional<std::string> kept = before(s, line)) return {kActionNone, std::move(*kept)};
    }
    if (view.send_text) {
      if (std::optional<std::string> sent = view.send_text(s, line)) return {kActionNone, std::move(*sent)};
    }
    // Unknown slash words too: they are the remote program's text.
    submitText(s, line);
    return {};
  }
  const int action = cmd_parse::ActionOf(p->kind);
  // Asked ahead of the switch, so a view can also answer the core actions, /clear or /quit among
  // them. No answer lets the switch go on.
  if (view.composed_view) {
    if (std::optional<Composed> handled = view.composed_view(s, action, p->arg)) return std::move(*handled);
  }
  switch (action) {
    case session::kActionRestart:
      return composedRestart(s);
    case session::kActionRename:
      return composedRename(s, p->arg);
    case session::kActionLock:
      return composedLock(s, p->arg);
    case session::kActionDetach:
    case session::kActionQuit:
      // Nothing is done here for either: the action returned tells them apart, and runCommandLine
      // posts it.
      return {action, ""};
    case session::kActionReconnect:
      return {kActionNone, reconnectNow(s)};
    case session::kActionRedraw:
      rerenderScreen(s, /*five_screens=*/false);
      return {kActionNone, "redrawing…"};
    case session::kActionClear:
      return {kActionNone, clearScrollback(s)};
    default:
      break;
  }
  const session::ComposedHook* hook = HookFor(s, action);
  // The program's wiring fills every action (UnwiredActions is empty): one
  // missing is a fault of the build.
  if (hook == nullptr) std::abort();
  return (*hook)(s, p->arg);
}

void onComposerSubmit(AttachSession& s, const std::string& line) {
  // A harness shown in place of the session is no part of its history.
  if (!cmd_parse::CarriesPassphrase(line) && !s.harness.shown.load()) {
    // Trimmed once so that the daemon, the attach's history and the local record get the same
    // text: "/name build\n" is kept as "/name build" in all three.
    const std::string cmd = TrimNewlines(line);
    PtyWrite(s, pty::kComposerLine, cmd);
    recordCmd(s, cmd);
    if (s.args.ls) (void)s.args.ls->AppendHistory(cmd);
  }
  // Outside the condition on purpose: a passphrase line or a harness message has been submitted
  // too, and its draft must not come back.
  if (s.args.ls) (void)s.args.ls->SaveDraft("");
}

base::Error saveDraft(AttachSession& s, const std::string& line) {
  // Without a local record this returns an empty error, which callers read as success.
  if (!s.args.ls) return {};
  // Saving an empty draft, not skipping the save, also wipes what was stored while the line was
  // still being typed.
  return s.args.ls->SaveDraft(cmd_parse::CarriesPassphrase(line) ? std::string() : line);
}

// --- typing a line into the remote program ------------------------------------

SubmitPlan submitPlan(AttachSession& s) {
  // The loaded shared_ptr keeps this identity alive even if another is stored meanwhile. With none
  // yet, a default identity is used.
  const std::shared_ptr<const shell::Identity> id = s.out.shell_id.load();
  const shell::Identity identity = id ? *id : shell::Identity{};
  const auto announced = static_cast<shell::Announcement>(s.out.bp_detect.Announced());
  const shell::Submission sub = shell::Submit(identity, announced);
  // Filled by position: markers, enter, enter_apart, identity_known. All four are bools, so
  // reordering SubmitPlan's fields would swap them without a compile error.
  return {sub.wrap, sub.enter, sub.enter_apart, !identity.kind.empty()};
}

bool remoteUnderstandsPasteMarkers(AttachSession& s) {
  const SubmitPlan plan = submitPlan(s);
  // For an unknown shell the plan's markers are not consulted: only AnnounceOn gives yes, and any
  // other announcement gives no.
  if (plan.identity_known) return plan.markers;
  return s.out.bp_detect.Announced() == bracketed_paste::AnnounceOn;
}

std::vector<std::string> SubmitFrames(const SubmitPlan& plan, std::string_view line) {
  // An empty line sends its CR even when plan.enter is false. For "ls" without markers, Enter with
  // the line gives one frame "ls\r", Enter apart gives "ls" and then "\r", and no Enter gives "ls"
  // alone.
  if (line.empty()) return {"\r"};
  std::string bytes = bracketed_paste::Wrap(line, plan.markers);
  if (plan.enter && !plan.enter_apart) bytes += '\r';
  std::vector<std::string> frames{std::move(bytes)};
  if (plan.enter && plan.enter_apart) frames.emplace_back("\r");
  return frames;
}

std::function<std::optional<std::string>(AttachSession& s, const std::string& line)>& BeforeSubmitTextHook() {
  static std::function<std::optional<std::string>(AttachSession& s, const std::string& line)> hook;
  return hook;
}

void submitText(AttachSession& s, const std::string& line) {
  // Checked before the write gate, so while disconnected the line is neither put back into the
  // composer nor queued for the next connection.
  if (!Connected(s)) {
    WriteTerminalLine(s, "send: not connected");
    return;
  }
  if (s.wgate.state() != write_gate::State::kWriting) {
    KeepComposerLine(s, line);
    return;
  }
  // Each frame is a write of its own; joining them would undo enter_apart.
  for (const std::string& frame : SubmitFrames(submitPlan(s), line)) PtyWrite(s, pty::kInput, frame);
}

// --- the commands ---------------------------------------------------------------

Composed composedRestart(AttachSession& s) {
  if (!Connected(s)) {
    WriteTerminalLine(s, "restart: not connected");
    return {};
  }
  // Armed before the request goes out, because the stream may drop while SendRestart is still
  // running. A failed request sets restart_at back to 0, so that a later drop is not taken for
  // this restart.
  ArmRestart(s);
  const std::shared_ptr<const client_auth::AuthState> auth = CurrentAuth(s);
  const client_auth::AuthState creds = auth ? *auth : client_auth::AuthState{};
  if (base::Error err = attach_ends::SendRestart(s.args.socket, s.args.sid, creds)) {
    s.repaint.restart_at.store(0);
    WriteTerminalLine(s, "restart: " + err.Text());
  }
  return {};
}

Composed composedRename(AttachSession& s, const std::string& name) {
  std::uint64_t gen = 0;
  {
    // The name, the generation and the two flags change under one lock, so settleNameSync cannot
    // see a mix of old and new. With rename_gen at 4, fetch_add returns 4 and this rename becomes
    // generation 5, which makes a push of generation 4 stale.
    std::lock_guard lk(s.name_sync.mu);
    s.name_sync.compose_name = name;
    gen = s.name_sync.rename_gen.fetch_add(1) + 1;
    s.name_sync.synced.store(false);
    s.name_sync.sync_failed.store(false);
    if (s.args.ls) (void)s.args.ls->SetName(name, "");
  }
  // Read after SetName, so that an empty name shows what the local record now holds. Without a
  // record the empty name itself is shown.
  const std::string shown = name.empty() && s.args.ls ? s.args.ls->meta().Name : name;
  ShowSessionName(s, shown, Connected(s));
  // The name is already on screen by now. The push's outcome arrives later through settleNameSync,
  // and a failed push does not take the new name back.
  spawnNameSync(s, gen, s.args.sid, name);
  host_terminal::Rename(name);
  return {};
}

Composed composedLock(AttachSession& s, const std::string& arg) {
  session::LockHooks& lock = s.dispatch.lock;
  // The hook is called even when there is no record or the draft cannot be read; it then gets an
  // empty string.
  if (lock.keep_draft) {
    std::string draft;
    if (s.args.ls) {
      base::Result<std::string> d = s.args.ls->Draft();
      if (d.ok()) draft = std::move(*d);
    }
    lock.keep_draft(s, draft);
  }
  if (!arg.empty()) {
    if (lock.lock_with) lock.lock_with(s, arg);
  } else if (lock.lock_ordinary) {
    lock.lock_ordinary(s);
  }
  // This hook takes over the closing of the box, which is why runCommandLine leaves the box up for
  // a lock line. Without the hook the box is closed here.
  if (lock.close_box_and_lock) {
    lock.close_box_and_lock(s);
  } else {
    closeBoxDiscard(s, /*repaint=*/true, /*discard=*/false);
  }
  return {};
}

std::string reconnectNow(AttachSession& s) {
  if (Connected(s)) {
    // The drop that follows is this request, not a network failure.
    s.stream.drop_cause.store(std::make_shared<const std::string>());
    (void)CloseLiveConn(s);
    return "reconnecting…";
  }
  (void)s.run.force_redial.TrySend(session::Pulse{});
  return "reconnecting now…";
}

std::string clearScrollback(AttachSession& s) {
  // Holding the shared_ptr keeps this connection object alive to the end of the function, even if
  // a reconnect installs another. A missing connection gives the same answer as a disconnected
  // state.
  const std::shared_ptr<attach::WriteBoundConn> conn = Connected(s) ? CurrentConn(s) : nullptr;
  if (!conn) return "clear: not connected";
  // A known holder version decides alone: v0.1.46 is refused whatever the daemon runs, and v0.1.47
  // passes without the daemon being asked. The daemon's version counts only when the holder's is
  // unknown.
  if (const auto [holder, known] = holderVersion(s); known) {
    if (!ravudidSupportsClearScroll(holder)) {
      return base::Sprintf("clear: this session's holder is %s — /restart to pick up %s",
                           display_text::Clean(holder), kClearScrollSince);
    }
  } else if (const std::string daemon = s.stream.daemon.Version(); !ravudidSupportsClearScroll(daemon)) {
    return base::Sprintf("clear: %s %s is too old (needs %s)", build_channel::Names().Daemon,
                         daemon.empty() ? std::string("unknown") : display_text::Clean(daemon), kClearScrollSince);
  }
  // The remote side is asked first, so a failed write leaves the local screen and scrollback as
  // they were. The error tests true on failure, and the connection is then closed.
  if (protocol::WritePTYFrame(*conn, pty::kClearScrollback, "")) {
    (void)conn->Close();
    return "clear: stream is down";
  }
  const bool alt = s.stream.wire.remote_alt.load();
  {
    std::lock_guard lk(s.stdout_mu);
    // ESC[2J erases the screen, ESC[H moves the cursor home and ESC[3J drops the terminal's
    // scrollback. ESC[?1049h comes first if the remote is on the alternate screen, so that the
    // erase applies there. The cursor tracker and the kept state are reset under the same lock, so
    // no other holder of it finds them describing the erased screen.
    WriteThrough(s, std::string(alt ? "\x1b[?1049h\x1b[2J\x1b[H" : "\x1b[2J\x1b[H") + "\x1b[3J");
    if (s.cursor_trk) s.cursor_trk->Reset();
    if (s.kept) s.kept->Reset();
  }
  const session::WireSize size = CurrentWireSize(s);
  // One row must be left after the subtraction: 80x24 goes out as 80x23 and then 80x24 again, but
  // one row would become 0, and 0 would wrap to 65535 in 16 bits.
  if (alt && size.rows > 1) {
    // A program on the alternate screen redraws on a size change.
    if (const std::shared_ptr<AttachSession> self = s.dispatch.self.lock()) {
      attach::GoJiggle(self, [raw = self.get(), size] {
        attach::SendResize(*raw, size.cols, static_cast<std::uint16_t>(size.rows - 1));
        std::this_thread::sleep_for(kClearJiggleHold);
        SendResize(*raw, size.cols, size.rows);
      });
    }
  } else if (s.wgate.state() == write_gate::State::kWriting) {
    // Reached only in the writing state, so a viewer sends no nudge. A failure closes the
    // connection but "cleared" is still returned, as the clear frame was written before.
    if (attach::WriteRerenderNudge(*conn, size.cols, size.rows)) (void)conn->Close();
  }
  return "cleared";
}

// --- the name sync ------------------------------------------------------------

base::Duration RenameRetryDelay(int attempt) {
  // Attempt 1 waits 500 ms, attempt 3 waits 1.5 s, attempt 6 reaches 3 s, and attempt 7's 3.5 s is
  // cut to 3 s.
  return std::min<base::Duration>(attempt * 500 * base::kMillisecond, 3 * base::kSecond);
}

NameSyncSteps DefaultNameSyncSteps() {
  NameSyncSteps st;
  st.rename = [](const std::string& socket, const std::string& sid, const std::string& name,
                 const client_auth::AuthState& auth) -> base::Error {
    const route::AuthState who{.user = auth.user, .signers = auth.signers, .origin = auth.origin};
    return route::controlCmd(socket, protocol::kVerbSessionRename,
                             protocol::SessionRenameRequest{.sid = sid, .name = name}, who);
  };
  st.sleep = [](base::Duration d) { std::this_thread::sleep_for(d); };
  return st;
}

NameSyncSteps& ActiveNameSyncSteps() {
  static NameSyncSteps steps = DefaultNameSyncSteps();
  return steps;
}

// Saves the steps in force before replacing them. Nested scopes must end in reverse order, as each
// one puts back what it found.
ScopedNameSyncSteps::ScopedNameSyncSteps(NameSyncSteps steps) : saved_(ActiveNameSyncSteps()) {
  ActiveNameSyncSteps() = std::move(steps);
}
ScopedNameSyncSteps::~ScopedNameSyncSteps() { ActiveNameSyncSteps() = std::move(saved_); }

bool retryRemoteName(const std::string& socket, const std::string& sid, const std::string& name,
                     const std::function<bool()>& wanted, const std::function<void()>& on_success,
                     const client_auth::AuthState& auth) {
  // A copy, so one push keeps the same steps through all its attempts even if the active ones are
  // replaced meanwhile.
  const NameSyncSteps steps = ActiveNameSyncSteps();
  for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
    if (wanted && !wanted()) return false;
    if (!steps.rename(socket, sid, name, auth)) {
      // Asked again because a newer rename or the attach's end may have come during the call;
      // on_success must not report for an overtaken push.
      if (wanted && !wanted()) return false;
      if (on_success) on_success();
      return true;
    }
    // No pause after the last attempt, as nothing follows it.
    if (attempt < kRenameAttempts) steps.sleep(RenameRetryDelay(attempt));
  }
  return false;
}

void spawnNameSync(AttachSession& s, std::uint64_t gen, std::string sid, std::string name) {
  const std::shared_ptr<AttachSession> self = s.dispatch.self.lock();
  if (!self) return;
  // Raised before the thread starts, so the count already includes a push whose thread has not
  // begun to run. Leave lowers it on every way out of the thread's function.
  s.dispatch.name_syncs.fetch_add(1);
  attach::GoThread(self, "name sync", [self, gen, sid = std::move(sid), name = std::move(name)] {
    struct Leave {
      AttachSession& s;
      ~Leave() { s.dispatch.name_syncs.fetch_sub(1); }
    } leave{*self};
    AttachSession& a = *self;
    const std::shared_ptr<const client_auth::AuthState> auth = attach::CurrentAuth(a);
    const client_auth::AuthState creds = auth ? *auth : client_auth::AuthState{};
    // Runs on the push's thread and takes no lock: it loads the generation and looks at the done
    // channel.
    const auto wanted = [&a, gen] { return a.name_sync.rename_gen.load() == gen && !AttachEnded(a); };
    const bool ok = retryRemoteName(a.args.socket, sid, name, wanted, [&] { settleNameSync(a, gen, name, true); },
                                    creds);
    // A false result may also mean that the push was overtaken. settleNameSync sorts that out by
    // its generation check, so a stale push does not set sync_failed.
    if (!ok && !AttachEnded(a)) settleNameSync(a, gen, name, false);
  });
}

void spawnReconcilePush(AttachSession& s, std::string name) {
  std::uint64_t gen = 0;
  {
    // Raising the generation makes pushes already under way stale, just as a typed rename does.
    std::lock_guard lk(s.name_sync.mu);
    gen = s.name_sync.rename_gen.fetch_add(1) + 1;
    s.name_sync.synced.store(false);
    s.name_sync.sync_failed.store(false);
  }
  spawnNameSync(s, gen, s.args.sid, std::move(name));
}

void settleNameSync(AttachSession& s, std::uint64_t gen, const std::string& name, bool ok) {
  {
    std::lock_guard lk(s.name_sync.mu);
    // Compared under the lock that renames hold when they raise the counter, so none can slip in
    // between this check and the writes below. If push 5 ends once generation 6 exists, it returns
    // here without even a redraw.
    if (gen != s.name_sync.rename_gen.load()) return;
    if (ok) {
      // The local record is marked only while it still holds the pushed name; the synced flag is
      // set either way.
      if (s.args.ls && s.args.ls->meta().Name == name) (void)s.args.ls->SetSyncedPtyName(name);
      s.name_sync.synced.store(true);
    } else {
      s.name_sync.sync_failed.store(true);
    }
  }
  redrawNameSync(s);
}

// --- /clear's version gate ----------------------------------------------------

bool ravudidSupportsClearScroll(std::string_view version) { return daemon_version::RavudidAtLeast(version, kClearScrollSince); }

std::pair<std::string, bool> holderVersion(AttachSession& s) {
  const std::optional<protocol::SessionInfo> info = s.pty_info.Snapshot();
  // A missing record and an empty version both give false, which sends clearScrollback to the
  // daemon's version instead.
  if (!info || info->holder_version.empty()) return {{}, false};
  return {info->holder_version, true};
}

}  // namespace vantel::app::composer
