// The session-start hook entries: the one entry per harness that runs
// `<client> __internal session-start --agent <id>` when an agent session
// starts, added to and cut from the agent program's own hook file by
// splicing its text, so that every other byte, its line ends and its
// permission bits stay. Entries of the other release channel are
// recognised and left alone. Also: whether codex's own configuration turns
// hooks off.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/internal/config/json_splice/json_splice.h"
#include "cli/internal/harnesses/skill/skill_harness.h"
#include "cli/internal/harnesses/skill/skill_stub.h"

namespace vantel::skill {

// "does not parse as a JSON object of hooks"
extern const base::Error& kErrHookShape;

// Where a harness takes its hook.
struct HookForm {
  std::string_view file;   // in the configuration folder
  std::string_view event;  // the member of "hooks" that lists the entries
  bool flat = false;       // the entry carries its command itself
};

// The form of claude, codex and cursor; none for the others.
std::optional<HookForm> HookFormOf(std::string_view id);
// The hook file of a harness with a form and a usable folder.
std::optional<std::string> HookPath(const Harness& h);
// "<client> __internal session-start --agent <id>"
std::string HookCommand(std::string_view id);
// The entry for an id as indented JSON: lines after the first begin with
// prefix and one unit per level.
std::string HookItem(const HookForm& form, std::string_view id, std::string_view prefix, std::string_view unit);
// The text of a new hook file.
std::string NewHookFile(const HookForm& form, std::string_view id);

// A hook file as located by ParseHookDoc; indexes are -1 when absent.
struct HookDoc {
  std::vector<json_splice::Span> top, events, items;
  std::size_t top_open = 0, top_end = 0;
  std::size_t hooks_start = 0, hooks_end = 0;
  std::size_t event_start = 0, event_end = 0;
  int hooks_index = -1;
  int event_index = -1;
};
base::Result<HookDoc> ParseHookDoc(std::string_view data, std::string_view event);

// The client names an entry may belong to: the running one first, then the
// production and beta clients that differ from it.
std::vector<std::string> HookClients();
// The client whose session-start command the entry (its JSON text) runs; empty
// for nobody's.
std::string HookItemClient(std::string_view entry);

// Adds the entry: the new text, or a word ("unchanged", "left (the <client>
// entry is there)") with the text untouched.
struct HookEdit {
  std::string text;
  std::string word;
};
base::Result<HookEdit> AddHook(std::string_view data, const HookForm& form, std::string_view id);
// Cuts every entry of the running client: the new text and whether
// anything was cut.
struct HookCut {
  std::string text;
  bool cut = false;
};
base::Result<HookCut> CutHook(std::string_view data, std::string_view event);

// The setup step ("wrote", "unchanged", a "left (the …" or a "refused …"
// word; "" for a harness without a hook) and the remove step ("removed", a
// "left …" word, or "" when there is nothing to remove).
Outcome WriteHook(const Harness& h);
Outcome RemoveHook(const Harness& h);
// For status: "n/a", "missing", "unreadable", "installed", "installed
// (disabled in config.toml)" or "installed (<other client>)".
std::string HookState(const Harness& h);

// Whether <folder>/config.toml sets hooks (or codex_hooks) of [features]
// to an explicit false.
bool CodexHooksDisabled(std::string_view folder);

// Runs the step for `skill <verb>`, prints its line on out (errors on err)
// and returns the exit code it earns.
using HookStep = std::function<Outcome(const Harness&)>;
int ReportHook(const Harness& h, std::string_view verb, const HookStep& step, base::Writer& out,
               base::Writer& err);

}  // namespace vantel::skill
