#include "cli/app/attach_ends/picker_returns.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/attach/composer_status.h"
#include "cli/app/attach_ends/first_open.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"

namespace vantel::app::attach_ends {

namespace {

std::atomic<std::int32_t> g_primary_rows_used{0};
std::atomic<std::int32_t> g_picked_history_due{0};

struct CreateNotes {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> notes;
};
CreateNotes& Notes() {
  static CreateNotes* n = new CreateNotes;
  return *n;
}

int TerminalHeight() {
  base::Result<terminal_io::WinSize> ws = terminal_io::Size(term_out::outputTerminalFd());
  return ws && ws->rows > 0 ? ws->rows : 24;
}

}  // namespace

std::atomic<std::int32_t>& PrimaryRowsUsed() { return g_primary_rows_used; }
std::atomic<std::int32_t>& PickedHistoryDue() { return g_picked_history_due; }

std::string LeavePickerBytes(int start_row, int used_rows, int height) {
  int rows = start_row > 0 ? start_row : std::max(used_rows, 1);
  if (height > 0) rows = std::min(rows, height);
  std::string out = "\x1b[?1049l";
  out += base::Sprintf("\x1b[%d;1H", std::max(height, 1));
  out.append(static_cast<size_t>(rows) + 1, '\n');
  out += "\x1b[1;1H";
  return out;
}

void LeavePickerFor(const std::function<void(std::string_view)>& write, int n) {
  LeavePickerForHeight(write, n, TerminalHeight());
}

void LeavePickerForHeight(const std::function<void(std::string_view)>& write, int n, int height) {
  g_picked_history_due.store(0);
  DividerArm().store(0);
  const int start = TakeCursorRowAtOpen();
  write(LeavePickerBytes(start, g_primary_rows_used.load(), height));
  SetCursorRowAtOpen(1);
  g_primary_rows_used.store(0);
  DividerArm().store(n + 1);
}

void LeavePickerClearing(const std::function<void(std::string_view)>& write) {
  SetCursorRowAtOpen(0);
  g_primary_rows_used.store(0);
  DividerArm().store(0);
  write("\x1b[?1049l\x1b[2J\x1b[H");
}

void LeaveAttachForSwitch(attach::AttachSession& s) {
  const int height = TerminalHeight();
  int used = height;
  // Rows a program drew on its alternate screen are not the primary's.
  if (s.cursor_trk && s.cursor_trk->Fed() && !s.stream.wire.remote_alt.load()) used = attach::usedBottomRow(s) + 1;
  // A region left by a box would keep the line feeds from scrolling.
  (void)term_out::Write(s.out.out_fd, "\x1b[r" + LeavePickerBytes(0, used, height));
}

void NotePrimaryCursor(const cursor::Tracker* tracker, int base) {
  if (tracker == nullptr || !tracker->Fed()) return;
  g_primary_rows_used.store(base + tracker->Position().first + 1);
}

std::pair<int, bool> TrackedUsedRows(const cursor::Tracker* tracker, int base) {
  if (tracker == nullptr || !tracker->Fed()) return {0, false};
  const auto [row, col] = tracker->Position();
  return {base + row + (col > 0 ? 1 : 0), true};
}

std::string VudoNoHostReason() {
  return "no vudo host: this user is not logged into the desktop, or has not logged in again since " +
         std::string(build_channel::Names().Daemon) + " was installed";
}

bool ShouldFallBack(bool vudo_first, bool requested, const base::Error& err) {
  if (!vudo_first || !requested || !err) return false;
  const route::SessionRefused* refused = base::As<route::SessionRefused>(err);
  if (refused == nullptr) return false;
  return refused->reason == VudoNoHostReason() || refused->reason == kVudoUnsupportedReason;
}

void NoteCreated(std::string_view sid, std::string_view note) {
  if (note.empty()) return;
  CreateNotes& n = Notes();
  std::lock_guard lk(n.mu);
  n.notes[std::string(sid)] = std::string(note);
}

std::string TakeCreateNote(std::string_view sid) {
  CreateNotes& n = Notes();
  std::lock_guard lk(n.mu);
  auto it = n.notes.find(sid);
  if (it == n.notes.end()) return {};
  std::string note = std::move(it->second);
  n.notes.erase(it);
  return note;
}

void ShowCreateNote(attach::AttachSession& s) {
  const std::string note = TakeCreateNote(s.args.sid);
  if (!note.empty()) showStatusOnce(s, note);
}

}  // namespace vantel::app::attach_ends
