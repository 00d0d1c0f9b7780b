#include "cli/internal/composing/compose_suggest/compose_suggest.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::compose_suggest {
namespace {

const std::vector<Command>& Table() {
  static const std::vector<Command> table{
      {"/activity", "the sessions this one spawned, as a tree — ↑↓ move · ⏎ open · q close"},
      {"/back", "return to this session's own terminal"},
      {"/chat",
       "the session's chat room — /chat <text> sends, /chat --paste <text> marks pasteable, bare /chat opens the "
       "pane"},
      {"/clear",
       "drop this session's scrollback + history, here and on the host (alias /cls; Ctrl+Alt+K anywhere)"},
      {"/commands", "show the commands run in the remote pty (alias /cmds) — q to quit"},
      {"/detach", "drop back to the session picker"},
      {"/download", "fetch a remote file/dir — /download <path>"},
      {"/harness",
       "picker of this gateway's harnesses grouped by project, with state and attention — ↑↓ move · ⏎ watch as "
       "writer · v view only · r read · e end · / filter · esc close"},
      {"/history",
       "page this session's transcript at this width — ↑↓ line · PgUp/PgDn page · g/G top/end · 1-9 jump · / or "
       "f find · n/N next/prev match · q quit"},
      {"/inbox",
       "messages to this session and the harness's open drafts — ↑↓ move · c copy · r reply · a ack · h hide · k "
       "ask harness · y/e/g/n draft · q/esc close"},
      {"/lock", "lock the screen now — /lock [<passphrase>]"},
      {"/message", "/message auto-agent on|off — send this session's harness drafts as agent messages without asking"},
      {"/name", "set this session's display name — /name <name> · /name alone returns to auto"},
      {"/quit", "exit " + std::string(build_channel::Names().Client)},
      {"/reconnect", "force a reconnect now"},
      {"/refresh", "repaint the remote screen now (alias /redraw)"},
      {"/release", "leave write mode without detaching (the session becomes free)"},
      {"/restart", "restart the attached session in place"},
      {"/settings", "settings window: uploads · lock + passphrase · connection · relays (or /settings <key> <value>)"},
      {"/switch",
       "jump to another session or show a harness on this gateway — ⏎ switch · esc keeps this one · /switch "
       "<project>/<name> shows one at once"},
      {"/transport",
       "routes and relays of this box — ssh <host> · relay [<id|face>] · local · auto, or the list: ⏎ switch · K/J "
       "prio · s skip · i pin · a auto · p probe · esc keep"},
      {"/upload", "send a file to the session — /upload <path>"},
      {"/version", base::Sprintf("show %s + %s build versions and names", build_channel::Names().Client,
                                   build_channel::Names().Daemon)},
      {"/writer", "who writes, in which mode, from where, and the take log — ↑↓ scroll · q close"},
  };
  return table;
}

// Every row whose name starts with the trimmed line, hidden ones included.
std::vector<Command> MatchAll(std::string_view line) {
  const std::string trimmed = base::strings::TrimSpace(line);
  std::vector<Command> rows;
  if (trimmed.empty() || trimmed.front() != '/') return rows;
  for (const Command& c : Table()) {
    if (std::string_view(c.Name).starts_with(trimmed)) rows.push_back(c);
  }
  return rows;
}

}  // namespace

std::span<const Command> Commands() { return Table(); }

std::vector<Command> Match(std::string_view line) {
  std::vector<Command> rows = MatchAll(line);
  std::erase_if(rows, [](const Command& c) { return c.Hidden; });
  return rows;
}

Completion Complete(std::string_view line) {
  const std::vector<Command> rows = MatchAll(line);
  if (rows.empty()) return {};
  std::string_view prefix = rows.front().Name;
  for (std::size_t i = 1; i < rows.size() && !prefix.empty(); ++i) {
    const std::string_view name = rows[i].Name;
    std::size_t n = 0;
    while (n < prefix.size() && n < name.size() && prefix[n] == name[n]) ++n;
    prefix = prefix.substr(0, n);
  }
  if (line.size() < prefix.size()) return {std::string(prefix), true};
  return {std::string(line), true};
}

TabResult Tab(std::string_view line, const TabState& state) {
  if (state.active) {
    const std::vector<Command> rows = MatchAll(state.base);
    const int n = static_cast<int>(rows.size());
    if (n >= 2 && state.index >= 0 && state.index < n && line == rows[static_cast<std::size_t>(state.index)].Name) {
      const int next = (state.index + 1) % n;
      return {rows[static_cast<std::size_t>(next)].Name, {state.base, true, next}, true};
    }
  }
  const std::vector<Command> rows = MatchAll(line);
  if (!rows.empty()) {
    Completion completed = Complete(line);
    if (completed.text != line) return {std::move(completed.text), {}, true};
    if (rows.size() >= 2) return {rows.front().Name, {std::string(line), true, 0}, true};
  }
  return {std::string(line), {}, false};
}

std::string FormatHistorySize(std::int64_t bytes) {
  if (bytes <= 0) return {};
  if (bytes > 1'048'575) return base::Sprintf("%.2fmb", static_cast<double>(bytes) / 1'048'576.0);
  return base::Sprintf("%dkb", std::max<std::int64_t>(bytes / 1024, 1));
}

}  // namespace vantel::compose_suggest
