#include "cli/app/attach_ends/direct_connect.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "base/fd.h"
#include "base/select.h"
#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/attach_ends/exit_summary.h"
#include "cli/app/attach_ends/first_open.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/sessions/run_record/run_record.h"
#include "cli/internal/sessions/session_flow/session_flow.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/terminal/term_session/term_session.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"

namespace vantel::app::attach_ends {
namespace {

constexpr auto kTick = std::chrono::milliseconds(120);
constexpr std::int64_t kDoubleCtrlC = std::int64_t{1'000'000'000};
constexpr auto kEscWait = std::chrono::milliseconds(250);

std::mutex g_warning_mu;
std::string g_warning;  // guarded by g_warning_mu

std::atomic<std::int64_t> g_ctrl_c{0};

std::pair<int, int> ControllingTerminalSize() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return {80, 24};
  return {ws.ws_col, ws.ws_row};
}

std::string Cup(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

void WriteStdout(std::string_view bytes) { (void)term_out::WriteStdout(bytes); }

// The take-over box: the question as its title, "take over" and "cancel".
reconnect_box::Model TakeoverModel(std::string_view question, int cols, int rows, int selected) {
  reconnect_box::Model m;
  m.Status = std::string(question);
  m.Options = {{U'y', "take over"}, {U'n', "cancel"}};
  m.Selected = selected;
  m.Width = cols;
  m.Height = rows;
  m.Hint = "←/→ ⏎ · y/n · Esc cancels";
  m.ShortHint = "←/→ ⏎ · y/n";
  return m;
}

std::string TakeoverFirstFrame(std::string_view question, int cols, int rows) {
  const reconnect_box::Model m = TakeoverModel(question, cols, rows, 0);
  const int reserved = reconnect_box::Reserved(m);
  std::string out;
  for (int i = 1; i <= rows - reserved; ++i) out += Cup(i, 1) + "\x1b[2K";
  out.append(reconnect_box::Render(m));
  return out;
}

// The key source's next byte within the wait: the byte, kTimedOut, or
// nullopt once input has ended.
constexpr int kTimedOut = kTakeoverTimedOut;
std::optional<int> NextKeyByteWithin(terminal_io::KeySource& keys, std::chrono::milliseconds wait) {
  std::string& pending = keys.Pending();
  for (;;) {
    if (!pending.empty()) {
      const auto b = static_cast<unsigned char>(pending.front());
      pending.erase(0, 1);
      return b;
    }
    base::ChanStatus status = base::ChanStatus::kOk;
    std::optional<std::string> chunk = keys.Chunks().RecvFor(wait, &status);
    if (!chunk) return status == base::ChanStatus::kTimeout ? std::optional<int>(kTimedOut) : std::nullopt;
    pending.append(*chunk);
  }
}

void FlushKeys(terminal_io::KeySource& keys) {
  keys.Pending().clear();
  const base::Chan<std::string> chunks = keys.Chunks();
  while (chunks.TryRecv()) {
  }
}

}  // namespace

void NoteLaunchWarning(std::string text) {
  std::lock_guard lk(g_warning_mu);
  g_warning = std::move(text);
}

std::string TakeLaunchWarning() {
  std::lock_guard lk(g_warning_mu);
  return std::exchange(g_warning, std::string());
}

std::string DirectBox::Render(std::int64_t frame, bool clear, std::string_view hint) const {
  auto [cols, rows] = term_size ? term_size() : ControllingTerminalSize();
  return RenderAt(cols, rows, frame, clear, hint);
}

std::string DirectBox::RenderAt(int width, int height, std::int64_t frame, bool clear, std::string_view hint) const {
  compose_box::Model model =
      attach::connectingBoxModel(width, height, std::string_view(sid).substr(0, 8), name, user, frame, cfg);
  model.Feedback = std::string(hint);
  const std::string text = compose_box::Render(model);
  if (!clear) return text;
  const int rows = compose_box::Reserved(model);
  const std::string warning = WarningLine(width);
  std::string out;
  if (rows > 0) {
    for (int r = 1; r <= height - rows; ++r) out += Cup(r, 1) + "\x1b[2K";
    if (!warning.empty()) out += Cup(1, 1) + warning;
    return out + text;
  }
  out = "\x1b[2J\x1b[H";
  if (!warning.empty()) out += warning + "\r\n";
  return out + text;
}

int DirectBox::RowsAt(int width, int height) const {
  return compose_box::Reserved(
      attach::connectingBoxModel(width, height, std::string_view(sid).substr(0, 8), name, user, 0, cfg));
}

DirectBox::Room DirectBox::RoomAt(int row, int width, int height) const {
  const int rows = RowsAt(width, height);
  const int above = height - rows;  // the last row above the box
  if (row <= 0 || rows <= 0 || above < 1) return {"", row};
  row = std::min(row, height);
  if (row <= above) return {"", row};
  const int push = row - above;
  return {Cup(height, 1) + std::string(static_cast<std::size_t>(push), '\n'), above};
}

std::string DirectBox::WarningLine(int width) const {
  if (warning.empty()) return {};
  std::string text = std::string(build_channel::Names().Client) + ": warning: ";
  for (char c : warning) text.push_back(static_cast<unsigned char>(c) < 32 || c == 127 ? ' ' : c);
  return reconnect_box::Clip(display_text::Clean(text), std::max(width - 1, 1));
}

DirectIO StdDirectIO() {
  DirectIO io;
  io.out = WriteStdout;
  io.keys = terminal_io::stdinChunks();
  io.on_bytes = [](std::string bytes) { terminal_io::Stdin().Pending().append(bytes); };
  io.flush = [] { FlushKeys(terminal_io::Stdin()); };
  io.confirm = StdTakeoverConfirm;
  io.quit = [] { term_session::Interrupt(); };
  io.ctrl_c = &g_ctrl_c;
  io.open_row = [] { return CursorRowAtOpen(); };
  io.move_open_row = [](int row) { SetCursorRowAtOpen(row); };
  return io;
}

std::string TakeoverQuestion(const protocol::SessionInfo& info, std::string_view own_fp) {
  // A daemon that tracks several clients lists them; view mode deals with
  // those. Only the single-client form is asked about.
  if (!info.connected || !info.connections.empty()) return {};
  if (!info.attached_fp.empty() && info.attached_fp == own_fp) return {};
  if (info.attached_by.empty()) return "session in use by another client — take over?";
  // Both names were set on another device: cleaned before they reach this
  // terminal.
  std::string who = display_text::Clean(info.attached_by);
  if (!info.attached_kind.empty()) who += " (" + display_text::Clean(info.attached_kind) + ")";
  return "session in use by " + who + " — take over?";
}

int DirectTakeoverCheck(DirectIO& io, const SessionListing& listing, const DirectBox& box, std::string_view own_fp) {
  base::Result<std::vector<protocol::SessionInfo>> sessions = DirectConnecting(io, box, listing);
  if (!sessions.ok()) return kDirectAttach;
  const protocol::SessionInfo* found = nullptr;
  for (const protocol::SessionInfo& s : *sessions) {
    if (s.sid == box.sid) found = &s;
  }
  if (found == nullptr) return kDirectMissing;
  const std::string question = TakeoverQuestion(*found, own_fp);
  if (question.empty()) return kDirectAttach;
  // Keys typed during the wait must not answer the question.
  if (io.flush) io.flush();
  const bool yes = io.confirm && io.confirm(question);
  // The question's rows go; inside trell nothing of ours takes their place.
  if (io.out) io.out(box.hidden ? std::string("\x1b[2J\x1b[H") : box.Render(0, true, {}));
  return yes ? kDirectAttach : kDirectDeclined;
}

base::Result<std::vector<protocol::SessionInfo>> DirectConnecting(DirectIO& io, const DirectBox& box,
                                                                 const SessionListing& work) {
  using Listed = base::Result<std::vector<protocol::SessionInfo>>;
  // The rows above the box are erased only to show a launch warning: the
  // launching shell's last lines stay for the attach to keep above the
  // remote screen, pushed up first when the box would cover them.
  auto [cols, rows] = box.term_size ? box.term_size() : ControllingTerminalSize();
  std::string first;
  if (box.hidden) {
    // The warning is a line of its own, as any message before the session.
    const std::string warning = box.WarningLine(cols);
    if (io.out && !warning.empty()) io.out(warning + "\r\n");
  } else if (box.warning.empty() && io.open_row) {
    const int open = io.open_row();
    DirectBox::Room room = box.RoomAt(open, cols, rows);
    if (room.row != open && io.move_open_row) io.move_open_row(room.row);
    first = std::move(room.bytes);
  }
  if (io.out && !box.hidden) io.out(first + box.Render(0, !box.warning.empty(), {}));
  base::Chan<Listed> result(1);
  std::thread([result, work] { (void)result.Send(work()); }).detach();
  base::Clock& clock = io.clock != nullptr ? *io.clock : base::DefaultClock();
  base::Chan<std::string> keys = io.keys;
  std::string pending;
  std::optional<Listed> got;
  std::int64_t frame = 0;
  auto next_tick = std::chrono::steady_clock::now() + kTick;
  while (!got) {
    base::Select sel;
    sel.OnRecv(result, [&](std::optional<Listed> r) {
      got = r ? std::move(*r) : Listed(base::MakeError("session listing ended without an answer"));
    });
    sel.OnRecv(keys, [&](std::optional<std::string> chunk) {
      if (!chunk) {
        keys = base::Chan<std::string>::Nil();  // closed: no longer waited on
        return;
      }
      pending.append(DirectCtrlC(*chunk, io));
    });
    sel.OnDeadline(next_tick, [&] {
      next_tick += kTick;
      ++frame;
      std::string hint;
      const std::int64_t last = io.ctrl_c != nullptr ? io.ctrl_c->load() : 0;
      if (last != 0 && clock.Now().UnixNano() - last <= kDoubleCtrlC) hint = "ctrl+c again to quit";
      if (io.out && !box.hidden) io.out(box.Render(frame, false, hint));
    });
    sel.Wait();
  }
  if (!pending.empty() && io.on_bytes) io.on_bytes(std::move(pending));
  return std::move(*got);
}

std::string DirectCtrlC(std::string_view chunk, DirectIO& io) {
  std::string kept;
  kept.reserve(chunk.size());
  base::Clock& clock = io.clock != nullptr ? *io.clock : base::DefaultClock();
  for (char c : chunk) {
    if (c != '\x03') {
      kept.push_back(c);
      continue;
    }
    const std::int64_t t = clock.Now().UnixNano();
    const std::int64_t last = io.ctrl_c != nullptr ? io.ctrl_c->load() : 0;
    if (last != 0 && t - last <= kDoubleCtrlC) {
      if (io.ctrl_c != nullptr) io.ctrl_c->store(0);
      if (io.quit) io.quit();
    } else if (io.ctrl_c != nullptr) {
      io.ctrl_c->store(t);
    }
  }
  return kept;
}

bool TakeoverConfirm(std::string_view question, int cols, int rows, const std::function<void(std::string_view)>& out,
                     const std::function<std::optional<int>(std::chrono::milliseconds wait)>& next_byte) {
  int selected = 0;
  out(TakeoverFirstFrame(question, cols, rows));
  // An Esc waits a moment for the rest of an arrow key.
  enum { kPlain, kEsc, kCsi } state = kPlain;
  for (;;) {
    const std::optional<int> b = next_byte(kEscWait);
    if (!b) return false;
    if (*b == kTimedOut) {
      if (state != kPlain) return false;  // a bare Esc
      continue;
    }
    const int c = *b;
    if (state == kEsc) {
      state = (c == '[' || c == 'O') ? kCsi : kPlain;
      if (state == kPlain) return false;
      continue;
    }
    if (state == kCsi) {
      if (c >= 0x30 && c <= 0x3f) continue;  // parameters of the sequence
      state = kPlain;
      int moved = selected;
      if (c == 'D') moved = 0;
      if (c == 'C') moved = 1;
      if (moved != selected) {
        selected = moved;
        out(reconnect_box::Render(TakeoverModel(question, cols, rows, selected)));
      }
      continue;
    }
    switch (c) {
      case 0x1b:
        state = kEsc;
        break;
      case 'y':
      case 'Y':
        return true;
      case '\r':
      case '\n':
        return selected == 0;
      case 'n':
      case 'N':
      case 0x03:
        return false;
      default:
        break;
    }
  }
}

bool StdTakeoverConfirm(std::string_view question) {
  auto [cols, rows] = ControllingTerminalSize();
  terminal_io::KeySource& keys = terminal_io::Stdin();
  const bool yes = TakeoverConfirm(question, cols, rows, WriteStdout,
                                   [&](std::chrono::milliseconds wait) { return NextKeyByteWithin(keys, wait); });
  FlushKeys(keys);
  return yes;
}

std::string LocalSessionName(std::string_view route_key, std::string_view user, std::string_view sid) {
  base::Result<local_session::Listing> listed =
      local_session::ListForUser(local_session::sessionStoreKey(route_key), user);
  if (!listed.ok()) return {};
  for (const local_session::Meta& m : listed->records) {
    if (m.PtySid == sid) return m.Name;
  }
  return {};
}

int DirectTakeoverOK(const std::string& socket, const std::string& gateway, const std::string& sid,
                     run_record::RunRecord& record) {
  DirectBox box;
  box.sid = sid;
  box.name = LocalSessionName(gateway, record.auth.user, sid);
  box.user = record.auth.user;
  box.warning = TakeLaunchWarning();
  if (record.cfg) box.cfg = *record.cfg;
  box.hidden = attach::TrellModeNow();
  std::string own_fp;
  if (!record.auth.signers.empty() && record.auth.signers.front()) {
    own_fp = client_auth::FingerprintSHA256(record.auth.signers.front()->Public());
  }
  const route::AuthState auth{.user = record.auth.user, .signers = record.auth.signers, .origin = record.auth.origin};
  DirectIO io = StdDirectIO();
  return DirectTakeoverCheck(io, [socket, auth] { return route::listSessions(socket, auth); }, box, own_fp);
}

std::string DirectMissingNotice(std::string_view sid, std::string_view user, const client_config::Config& cfg) {
  const ExitRoute route = ExitRouteFor(cfg);
  ExitSummaryInput in;
  in.sid = std::string(sid);
  in.user = "<user>";
  in.route_kind = route.kind;
  in.route_label = route.label;
  in.relay = route.relay;
  in.host = route.host;
  in.box_name = ExitBoxName(route.kind, route.host, cfg);
  in.client_name = std::string(build_channel::Names().Client);
  return "no session " + std::string(sid.substr(0, 8)) + " for " + display_text::Clean(user) + " — another user's? " +
         ExitResumeCommand(in);
}

void InstallDirectConnect() {
  session_flow::DirectTakeoverOK() = DirectTakeoverOK;
  session_flow::DirectMissingNotice() = [](const std::string& sid, const std::string& user,
                                           const run_record::RunRecord& record) {
    return DirectMissingNotice(sid, user, record.cfg ? *record.cfg : client_config::Config{});
  };
}

}  // namespace vantel::app::attach_ends
