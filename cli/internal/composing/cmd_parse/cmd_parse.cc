#include "cli/internal/composing/cmd_parse/cmd_parse.h"

#include <array>

#include "base/format.h"
#include "base/strings.h"

namespace vantel::cmd_parse {
namespace {

struct Row {
  std::string_view word;
  Kind kind;
  bool keeps_arg;
  int action;
};

// Every word the composer knows, aliases included.
constexpr std::array<Row, 31> kTable{{
    {"restart", KindRestart, false, 1},
    {"name", KindName, true, 2},
    {"lock", KindLock, true, 5},
    {"upload", KindUpload, true, 6},
    {"download", KindDownload, true, 7},
    {"q", KindQuit, false, kActionQuit},
    {"quit", KindQuit, false, kActionQuit},
    {"detach", KindDetach, false, kActionDetach},
    {"switch", KindSwitch, true, 4},
    {"history", KindHistory, true, 8},
    {"cmds", KindCommands, false, 9},
    {"commands", KindCommands, false, 9},
    {"activity", KindActivity, true, 10},
    {"relays", KindRelays, false, 11},
    {"transport", KindTransport, true, 12},
    {"version", KindVersion, false, 13},
    {"settings", KindSettings, true, 14},
    {"reconnect", KindReconnect, false, 15},
    {"redraw", KindRefresh, false, 16},
    {"refresh", KindRefresh, false, 16},
    {"cls", KindClear, false, 17},
    {"clear", KindClear, false, 17},
    {"chat", KindChat, true, 19},
    {"release", KindRelease, false, 20},
    {"take", KindTake, false, 21},
    {"writer", KindWriter, true, 22},
    {"inbox", KindInbox, false, 23},
    {"message", KindMessage, true, 24},
    {"back", KindBack, false, 25},
    {"h", KindHarness, true, 26},
    {"harness", KindHarness, true, 26},
}};

const Row* Find(std::string_view word) {
  for (const Row& r : kTable) {
    if (r.word == word) return &r;
  }
  return nullptr;
}

Parsed ParsedOrNone(std::string_view line) {
  base::Result<Parsed> p = Parse(line);
  if (!p.ok()) return {};
  return std::move(p).value();
}

}  // namespace

base::Result<Parsed> Parse(std::string_view line) {
  const std::string trimmed = base::strings::TrimSpace(line);
  if (trimmed.empty() || trimmed.front() != '/') {
    return base::MakeError(base::Sprintf("cmd_parse: not a command: %q", trimmed));
  }
  const std::string_view rest = std::string_view(trimmed).substr(1);
  const std::size_t blank = rest.find(' ');
  const std::string_view word = rest.substr(0, blank);
  const Row* row = Find(word);
  if (row == nullptr) return Parsed{KindNone, trimmed};
  Parsed p{row->kind, {}};
  if (row->keeps_arg && blank != std::string_view::npos) p.arg = base::strings::TrimSpace(rest.substr(blank + 1));
  return p;
}

int ActionOf(Kind kind) {
  if (kind == KindNone) return 0;
  for (const Row& r : kTable) {
    if (r.kind == kind) return r.action;
  }
  return 0;
}

bool CarriesPassphrase(std::string_view line) {
  const Parsed p = ParsedOrNone(line);
  return p.kind == KindLock && !p.arg.empty();
}

bool DefersBoxClose(std::string_view line) {
  const Parsed p = ParsedOrNone(line);
  switch (p.kind) {
    case KindQuit:
    case KindDetach: return true;
    case KindSwitch:
    case KindHarness: return p.arg.empty();
    default: return false;
  }
}

VerdictArm ArmsVerdictBoxAtSubmit(std::string_view line) {
  switch (ParsedOrNone(line).kind) {
    case KindQuit: return {kActionQuit, true};
    case KindDetach: return {kActionDetach, true};
    default: return {};
  }
}

bool KeepsComposerOpen(std::string_view line) {
  switch (ParsedOrNone(line).kind) {
    case KindName:
    case KindUpload:
    case KindDownload:
    case KindRelays:
    case KindTransport:
    case KindVersion:
    case KindSettings:
    case KindReconnect: return true;
    default: return false;
  }
}

}  // namespace vantel::cmd_parse
