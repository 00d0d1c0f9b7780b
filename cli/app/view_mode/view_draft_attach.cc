#include "cli/app/view_mode/view_draft_attach.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/composer/prompt_place.h"
#include "cli/app/view_core/view_draft.h"
#include "cli/app/view_mode/view_pane.h"
#include "cli/app/view_mode/write_role_attach.h"
#include "cli/internal/composing/cmd_parse/cmd_parse.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/screen_text/status_bar/status_bar.h"
#include "cli/internal/sessions/take_io/take_io.h"

namespace vantel::app::view_mode {
using view_core::viewDraft;
using attach::AttachSession;

namespace {

using compose_box::DraftAsking;
using compose_box::DraftIdle;
using compose_box::DraftPhase;
using compose_box::DraftRefused;
using write_gate::State;

constexpr unsigned char kEsc = 0x1b;

std::string ToUtf8(const std::u32string& line) {
  std::string out;
  for (const char32_t r : line) base::utf8::AppendRune(out, r);
  return out;
}

std::string_view TrimBlank(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

struct DraftSnap {
  std::u32string line;
  std::size_t cur = 0;
  DraftPhase phase = DraftIdle;
  bool operator==(const DraftSnap&) const = default;
};

DraftSnap SnapLocked(const viewDraft& d) { return {d.line, d.cur, d.phase}; }

// The box's bytes for a snapshot, built outside stdout_mu.
std::string DraftBytes(AttachSession& s, const DraftSnap& snap) {
  compose_box::DraftBox box;
  box.model = composeModel(s, "", 0, "", "");
  const session::WireSize term = LocalTerminalSize(s);
  box.model.Width = term.cols;
  box.model.Rows = term.rows;
  box.Draft = snap.line;
  box.DraftCur = static_cast<int>(snap.cur);
  box.Phase = snap.phase;
  box.Writer = s.wgate.writer().Label();
  return "\x1b" "7" + compose_box::RenderDraft(box) + "\x1b" "8";
}

bool Viewer(AttachSession& s) { return s.wgate.state() != State::kWriting && !s.nested_active.load(); }

void SetPhase(AttachSession& s, DraftPhase phase) {
  {
    std::lock_guard lk(s.take.vdraft.mu);
    s.take.vdraft.phase = phase;
  }
  paintDraft(s);
}

// An ask of the draft whose take is no longer under way was answered
// without a word: the draft shows it as refused.
void EndStaleDraftAsk(AttachSession& s) {
  const bool in_flight = s.take.role && s.take.role->takeInFlight();
  if (in_flight) return;
  bool changed = false;
  {
    std::lock_guard lk(s.take.vdraft.mu);
    if (s.take.vdraft.phase == DraftAsking) {
      s.take.vdraft.phase = DraftRefused;
      changed = true;
    }
  }
  if (changed) paintDraft(s);
}

void DraftAsk(AttachSession& s) {
  if (!s.take.role) return;
  s.take.ro_box.stage(s.take.vdraft.draftLine());
  SetPhase(s, DraftAsking);
  s.take.role->startTake();
  const State st = s.wgate.state();
  if (st != State::kTakePending && st != State::kWriting && !s.take.role->paneTakePending()) {
    s.take.ro_box.setKey("");
    SetPhase(s, DraftIdle);
  }
}

void RunDraftCommand(AttachSession& s) {
  const std::string line = s.take.vdraft.draftLine();
  const std::string_view trimmed = TrimBlank(line);
  const DraftAction a = viewDraftAction(trimmed);
  if (!a.allowed) {
    std::lock_guard lk(s.stdout_mu);
    WriteThrough(s, status_bar::Bytes(view_core::draftNeedsWrite(trimmed)));
    return;
  }
  (void)dropDraft(s);
  const session::Composed c = composer::runComposedWith(s, std::string(trimmed));
  if (c.action != session::kActionNone) (void)s.run.verdict.TrySend(c.action);
  if (!c.feedback.empty()) {
    std::lock_guard lk(s.stdout_mu);
    WriteThrough(s, status_bar::Bytes(c.feedback));
  }
}

void DraftEsc(AttachSession& s) {
  if (s.take.vdraft.phaseNow().first == DraftAsking) {
    if (s.take.role) s.take.role->cancelTake();
    return;
  }
  hideDraft(s);
}

void EditDraft(AttachSession& s, std::string_view chunk) {
  if (chunk.size() == 1 && static_cast<unsigned char>(chunk[0]) == kEsc) {
    DraftEsc(s);
    return;
  }
  bool enter = false;
  DraftPhase phase = DraftIdle;
  {
    std::lock_guard lk(s.take.vdraft.mu);
    enter = view_core::applyDraftKeys(s.take.vdraft.line, s.take.vdraft.cur, chunk);
    phase = s.take.vdraft.phase;
  }
  paintDraft(s);
  if (!enter || phase == DraftAsking) return;
  const std::string line = s.take.vdraft.draftLine();
  if (TrimBlank(line).starts_with('/')) {
    RunDraftCommand(s);
  } else {
    DraftAsk(s);
  }
}

// The rows under the view: the view pane leaves them free itself; without
// it the screen scrolls up over them and the scroll region ends above.
std::string HoldBoxRowsLocked(AttachSession& s, int& held, int n) {
  if (s.view.is_active.load()) {
    PaintViewLocked(s, protocol::pty::kLiveOutput);
    return {};
  }
  const session::WireSize term = LocalTerminalSize(s);
  if (held >= 1) return {};
  held = n;
  FollowScreenScroll(s, term.rows, n);
  std::string out = "\x1b" "7" + compose_box::ReserveScroll(term.rows, 0, n, n) + "\x1b" "8";
  if (n > 0) out += base::Sprintf("\x1b[%dA", std::min<int>(term.rows, n));
  return out;
}

void ReleaseBoxRowsLocked(AttachSession& s, int held, int n) {
  const session::WireSize term = LocalTerminalSize(s);
  std::string out = "\x1b" "7" + composer::clearRows(term.rows, std::max(held, n));
  if (held >= 1) out += "\x1b[r";
  out += "\x1b" "8";
  WriteThrough(s, out);
  if (s.view.is_active.load()) PaintViewLocked(s, protocol::pty::kLiveOutput);
}

}  // namespace

DraftAction viewDraftAction(std::string_view line) {
  base::Result<cmd_parse::Parsed> p = cmd_parse::Parse(line);
  if (!p.ok() || p->kind == cmd_parse::KindNone) return {};
  const int action = cmd_parse::ActionOf(p->kind);
  switch (action) {
    case session::kActionHistory:
    case session::kActionCommands:
    case session::kActionVersion:
    case session::kActionChat:
    case session::kActionInbox:
    case session::kActionMessage:
    case session::kActionBack:
    case session::kActionHarness:
    case session::kActionDetach:
    case session::kActionQuit:
      return {action, true};
    default:
      return {action, false};
  }
}

bool editOpenDraft(AttachSession& s, std::string_view chunk) {
  if (chunk.empty() || !Viewer(s) || !s.take.vdraft.isUp()) return false;
  // The composer chord asks for write with the draft, as its hint says.
  if (chunk == "\x1d") return draftChord(s);
  EndStaleDraftAsk(s);
  EditDraft(s, chunk);
  return true;
}

bool draftKey(AttachSession& s, std::string_view chunk) {
  if (chunk.empty() || !Viewer(s)) return false;
  // While a take waits on the writer its keys answer the wait (Esc
  // cancels it); a hidden draft stays hidden until then.
  if (s.wgate.state() == State::kTakePending) return false;
  if (s.take.vdraft.phaseNow().second) {
    showDraft(s);
    return true;
  }
  if (s.wgate.state() != State::kViewing) return false;
  const auto b = static_cast<unsigned char>(chunk[0]);
  if (b < 0x20 || b == 0x7f) return false;
  {
    std::lock_guard lk(s.take.vdraft.mu);
    s.take.vdraft.has = true;
    s.take.vdraft.phase = DraftIdle;
  }
  showDraft(s);
  EditDraft(s, chunk);
  return true;
}

bool draftChord(AttachSession& s) {
  if (s.wgate.state() == State::kWriting) return false;
  EndStaleDraftAsk(s);
  const auto [phase, has] = s.take.vdraft.phaseNow();
  if (!has) return false;
  if (phase == DraftAsking) return true;
  if (!s.take.vdraft.isUp()) {
    showDraft(s);
    return true;
  }
  hideDraft(s);
  if (s.take.role && s.wgate.Admit().second) {
    s.take.ro_box.setKey(s.take.vdraft.draftLine());
    composer::roomEvent ev;
    ev.kind = composer::kRoomTakeAsk;
    if (!s.take.role->tryPost(std::move(ev))) s.wgate.Decline();  // asking with no ask queued drops every key
  }
  return true;
}

void showDraft(AttachSession& s) {
  viewDraft& d = s.take.vdraft;
  DraftSnap snap;
  {
    std::lock_guard lk(d.mu);
    snap = SnapLocked(d);
  }
  const std::string box = DraftBytes(s, snap);
  const int n = compose_box::DraftBoxRows(LocalTerminalSize(s).rows);
  std::lock_guard lk(s.stdout_mu);
  int held = 0;
  {
    std::lock_guard dlk(d.mu);
    d.up = true;
    held = d.held;
  }
  const std::string reserve = HoldBoxRowsLocked(s, held, n);
  {
    std::lock_guard dlk(d.mu);
    d.held = held;
  }
  WriteThrough(s, reserve + box);
}

void paintDraft(AttachSession& s) {
  viewDraft& d = s.take.vdraft;
  DraftSnap snap;
  {
    std::lock_guard lk(d.mu);
    if (!d.up) return;
    snap = SnapLocked(d);
  }
  const std::string box = DraftBytes(s, snap);
  std::lock_guard lk(s.stdout_mu);
  {
    // A paint overtaken by a newer edit is skipped: the newer one draws.
    std::lock_guard dlk(d.mu);
    if (!d.up || !(SnapLocked(d) == snap)) return;
  }
  WriteThrough(s, box);
}

void hideDraft(AttachSession& s) {
  viewDraft& d = s.take.vdraft;
  std::lock_guard lk(s.stdout_mu);
  int held = 0;
  bool was_up = false;
  {
    std::lock_guard dlk(d.mu);
    held = std::exchange(d.held, 0);
    was_up = std::exchange(d.up, false);
  }
  if (was_up) ReleaseBoxRowsLocked(s, held, compose_box::DraftBoxRows(LocalTerminalSize(s).rows));
}

std::pair<std::string, bool> dropDraft(AttachSession& s) {
  hideDraft(s);
  viewDraft& d = s.take.vdraft;
  std::lock_guard lk(d.mu);
  std::pair<std::string, bool> out{ToUtf8(d.line), d.has};
  d.line.clear();
  d.cur = 0;
  d.has = false;
  d.phase = DraftIdle;
  return out;
}

bool draftTakeEnded(AttachSession& s, const base::Error& err) {
  const auto [phase, has] = s.take.vdraft.phaseNow();
  if (!has || phase != DraftAsking) return false;
  const bool cancelled = take_io::IsTakeCancelled(err) || err.Text().find("take cancelled") != std::string::npos;
  SetPhase(s, cancelled ? DraftIdle : DraftRefused);
  return true;
}

bool draftAsking(AttachSession& s) {
  const auto [phase, has] = s.take.vdraft.phaseNow();
  return has && phase == DraftAsking;
}

int draftShownRows(AttachSession& s) {
  return s.take.vdraft.isUp() ? compose_box::DraftBoxRows(LocalTerminalSize(s).rows) : 0;
}

}  // namespace vantel::app::view_mode
