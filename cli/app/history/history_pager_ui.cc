#include "cli/app/history/history_pager_ui.h"

#include <mutex>
#include <optional>

#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/dock/dock.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/composer/composer_history.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/terminal/reply_strip/reply_strip.h"
#include "cli/internal/terminal/status_strip/status_strip.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"
#include "cli/internal/terminal/title_guard/title_guard.h"

namespace vantel::app::history {
namespace {

constexpr unsigned char kCtrlC = 3;

}  // namespace

void writeFrame(attach::AttachSession& s, std::string_view bytes) {
  std::lock_guard lk(s.stdout_mu);
  attach::WriteThrough(s, bytes);
}

route::AuthState RouteAuthOf(attach::AttachSession& s) {
  const std::shared_ptr<const client_auth::AuthState> a = attach::CurrentAuth(s);
  if (!a) return {};
  return route::AuthState{.user = a->user, .signers = a->signers, .origin = a->origin};
}

HistorySteps DefaultHistorySteps() {
  HistorySteps steps;
  steps.openHistoryWalk = [](attach::AttachSession& s) {
    return route::historyWalk(s.args.socket, s.args.sid, RouteAuthOf(s));
  };
  steps.fetchRawHistory = [](attach::AttachSession& s) {
    return route::historyRaw(s.args.socket, s.args.sid, RouteAuthOf(s));
  };
  return steps;
}

HistorySteps& ActiveHistorySteps() {
  static HistorySteps steps = DefaultHistorySteps();
  return steps;
}

std::string pagerRawBytes(std::string_view raw) {
  const std::string replies_out = reply_strip::StripScrollback(raw);
  status_strip::Filter status;
  return title_guard::Strip(status.Strip(replies_out));
}

std::pair<int, int> pagerGeometry(attach::AttachSession& s) {
  const session::WireSize size = attach::LocalTerminalSize(s);
  const int cols = size.cols > 0 ? size.cols : 80;
  const int rows = size.rows > 0 ? size.rows : 24;
  return {cols, rows - 1};
}

std::string renderPager(const history_pager::Pager& p) {
  std::string f = "\x1b[?25l\x1b[2J\x1b[H";
  for (std::string_view row : p.View()) {
    f += row;
    f += "\r\n";
  }
  return f + "\x1b[?25h";
}

KeyOutcome pagerKey(history_pager::Pager& p, int kind, unsigned char b) {
  if (kind == key_parse::ArrowUp) {
    p.Up();
    return {true, false};
  }
  if (kind == key_parse::ArrowDown) {
    p.Down();
    return {true, false};
  }
  if (kind != key_parse::ArrowPlain) return {};
  switch (b) {
    case 'k':
      p.Up();
      return {true, false};
    case 'j':
      p.Down();
      return {true, false};
    case ' ':
    case 'f':
      p.PageDown();
      return {true, false};
    case 'b':
      p.PageUp();
      return {true, false};
    case 'g':
      p.Top0();
      return {true, false};
    case 'G':
      p.Bottom();
      return {true, false};
    case 'q':
    case kCtrlC:
      return {false, true};
    default:
      return {};
  }
}

void pageKeys(attach::AttachSession& s, history_pager::Pager& p) {
  terminal_io::KeySource& keys = s.args.keys != nullptr ? *s.args.keys : terminal_io::Stdin();
  key_parse::ArrowReader arrows;  // page keys off: PgUp and PgDn do nothing
  for (;;) {
    const std::optional<unsigned char> next = keys.NextByte();
    if (!next) return;
    const unsigned char b = *next;
    if (const auto [width, height] = pagerGeometry(s); width != p.Width() || height != p.Height()) {
      p.Resize(width, height);
      writeFrame(s, renderPager(p));
    }
    const KeyOutcome k = pagerKey(p, arrows.Feed(b), b);
    if (k.quit) return;
    if (k.changed) writeFrame(s, renderPager(p));
  }
}

void pageAltScreen(attach::AttachSession& s, history_pager::Pager p) {
  s.pager_open.store(true);
  dock::yieldDockRegion(s);
  writeFrame(s, "\x1b[?1049h\x1b[?25l");
  writeFrame(s, renderPager(p));
  pageKeys(s, p);
  // Clears pager_open and gives the screen back.
  attach_ends::LeaveModalScreen(s, "\x1b[?1049l", /*restore=*/true);
}

std::string cmdHistoryText(const std::vector<std::string>& entries) {
  if (entries.empty()) return "(no command history)";
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += '\n';
    for (char c : entries[i]) {
      out += c;
      if (c == '\n') out += "  ";
    }
  }
  return out;
}

void runCmdHistoryPager(attach::AttachSession& s) {
  const auto [width, height] = pagerGeometry(s);
  // Every line submitted, the composer's own commands (this `/commands`
  // among them) with the rest: the list is the one Up recalls from. Each
  // line of an entry is shown as text only.
  std::vector<std::string> entries;
  for (const std::string& e : composer::cmdHistorySnapshot(s)) entries.push_back(display_text::CleanLines(e));
  pageAltScreen(s, history_pager::Pager::NewFromRaw(cmdHistoryText(entries), width, height));
}

void InstallHistoryPager() {
  composer::ProcessComposedHooks()[session::kActionCommands] = [](attach::AttachSession& s, const std::string&) {
    runCmdHistoryPager(s);
    return session::Composed{};
  };
}

}  // namespace vantel::app::history
