/*
 * Carries out the `skill` subcommands, from the raw words to the exit code. RunSkill settles help,
 * the subcommand and its flags; RunSkillLeaf then checks the chosen agent, so the functions below
 * it can take a given name as known and usable. Setup and remove walk the selected harnesses,
 * stubs first and the hook after, and carry on past a failure while keeping its exit code. Status
 * gathers rows first and renders them as text or JSON, so both forms rest on the same data.
 */
#include "cli/verbs/skill/skill_cmd.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "base/flag.h"
#include "base/format.h"
#include "base/json.h"
#include "base/process.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/harnesses/skill/skill_guide.h"
#include "cli/internal/harnesses/skill/skill_harness.h"
#include "cli/internal/harnesses/skill/skill_hook.h"
#include "cli/internal/harnesses/skill/skill_stub.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"

namespace vantel::verbs::skill {
namespace {

using vantel::skill::Harness;
using verb_kit::CmdNode;

// One harness as `skill status` reports it.
struct StatusRow {
  std::string harness;
  // Empty when the harness is not usable; StatusLine takes that as its sign to print no states.
  std::string dir;
  bool dir_exists = false;
  // Program name to state word. StatusOf always fills the optional, if only with an empty map, and
  // StatusLine dereferences it on that ground.
  std::optional<std::map<std::string, std::string>> stubs;
  std::string hook;
};
VANTEL_JSON(StatusRow, (harness, "harness"), (dir, "dir"), (dir_exists, "dir_exists"), (stubs, "stubs"),
            (hook, "hook"))

std::string FlagText(const base::FlagSet& fs, std::string_view name) {
  // A flag that the subcommand does not define reads as empty text, the same as one left empty, so
  // callers need not know which flags a node has.
  const base::Flag* f = fs.Lookup(name);
  return f != nullptr && f->value != nullptr ? f->value->String() : std::string();
}

// The program names to handle: the client, then the daemon; setup leaves
// the daemon out when no program of its name is on PATH.
std::vector<std::string> SkillBins(bool for_setup) {
  std::vector<std::string> out{std::string(build_channel::Names().Client)};
  const std::string daemon(build_channel::Names().Daemon);
  // Remove and status always include the daemon, so a stub written earlier is still found after
  // its program has left PATH.
  if (!for_setup || base::LookPath(daemon).ok()) out.push_back(daemon);
  return out;
}

// A named agent skips both filters: RunSkillLeaf has already checked that it is usable, and setup
// may then work on a config folder that does not exist yet. The pointers refer into the list from
// Harnesses(), which must outlive the result.
std::vector<const Harness*> SelectedHarnesses(std::string_view agent, bool only_existing) {
  std::vector<const Harness*> out;
  for (const Harness& h : vantel::skill::Harnesses()) {
    if (!agent.empty()) {
      if (h.id == agent) out.push_back(&h);
      continue;
    }
    if (h.Usable() && (!only_existing || h.Exists())) out.push_back(&h);
  }
  return out;
}

int SkillSetup(std::string_view agent, base::Writer& out) {
  const std::vector<const Harness*> harnesses = SelectedHarnesses(agent, true);
  // Reached only without `--agent`, since a name that passed RunSkillLeaf selects its harness.
  if (harnesses.empty()) {
    (void)verb_kit::Stderr().Write("skill setup: no harness config dir found; name one with --agent (" +
                                   vantel::skill::HarnessIDs() + ")\n");
    return 1;
  }
  int code = 0;
  for (const Harness* h : harnesses) {
    const std::string dir = h->Dir();
    for (const std::string& name : SkillBins(true)) {
      vantel::skill::Outcome r = vantel::skill::WriteStub(dir, name);
      if (r.err) {
        (void)verb_kit::Stderr().Write(base::Sprintf("skill setup: %s %s: %v\n", h->id, name, r.err));
        code = 1;
        continue;
      }
      // A refusal is an outcome, not an error: it is printed on standard output with the others
      // but still makes the exit code 1. The prefix is tested because a reason follows, as in
      // `refused (not written by setup)`.
      if (r.word.starts_with("refused")) code = 1;
      (void)out.Write(base::Sprintf("%s %s %s %s\n", h->id, name, r.word, vantel::skill::StubPath(dir, name)));
    }
    // The hook is handled even when a stub failed, and max keeps an earlier 1 when the hook
    // reports 0.
    code = std::max(code, vantel::skill::ReportHook(*h, "setup", vantel::skill::WriteHook, out, verb_kit::Stderr()));
  }
  return code;
}

int SkillRemove(std::string_view agent, base::Writer& out) {
  int code = 0;
  for (const Harness* h : SelectedHarnesses(agent, false)) {
    const std::string dir = h->Dir();
    for (const std::string& name : SkillBins(false)) {
      vantel::skill::Outcome r = vantel::skill::RemoveStub(dir, name);
      if (r.err) {
        (void)verb_kit::Stderr().Write(base::Sprintf("skill remove: %s %s: %v\n", h->id, name, r.err));
        code = 1;
        continue;
      }
      // An empty word means there is nothing to report, which keeps a second remove silent.
      if (r.word.empty()) continue;
      (void)out.Write(base::Sprintf("%s %s %s %s\n", h->id, name, r.word, vantel::skill::StubPath(dir, name)));
    }
    code = std::max(code, vantel::skill::ReportHook(*h, "remove", vantel::skill::RemoveHook, out, verb_kit::Stderr()));
  }
  return code;
}

StatusRow StatusOf(const Harness& h) {
  StatusRow row{.harness = std::string(h.id), .dir_exists = h.Exists(), .stubs = std::map<std::string, std::string>(),
                .hook = vantel::skill::HookState(h)};
  // Returns with `dir` empty and no stub states, because without a usable folder there is no path
  // to look at.
  if (!h.Usable()) return row;
  row.dir = h.Dir();
  for (const std::string& name : SkillBins(false)) (*row.stubs)[name] = vantel::skill::StubStateAt(row.dir, name);
  return row;
}

std::string StatusLine(const StatusRow& row) {
  if (row.dir.empty()) return row.harness + " - (no absolute config dir)";
  std::string line = row.harness + " " + row.dir;
  if (!row.dir_exists) line += " (no config dir)";
  // Must walk the same names as StatusOf, since at() throws on a missing key. Using the list also
  // puts the client before the daemon, whatever the map's sorted order.
  for (const std::string& name : SkillBins(false)) line += " " + name + ":" + row.stubs->at(name);
  return line + " hook:" + row.hook;
}

int SkillStatus(std::string_view agent, bool as_json, base::Writer& out) {
  std::vector<StatusRow> rows;
  // Does not use SelectedHarnesses, because a bare status also lists the harnesses that are not
  // usable.
  for (const Harness& h : vantel::skill::Harnesses()) {
    if (agent.empty() || h.id == agent) rows.push_back(StatusOf(h));
  }
  if (as_json) {
    base::Result<std::string> text = base::json::MarshalIndent(rows, "", "  ");
    if (!text.ok()) {
      (void)verb_kit::Stderr().Write(base::Sprintf("skill status: %v\n", text.error()));
      return 1;
    }
    (void)out.Write(*text + "\n");
    return 0;
  }
  std::string text;
  for (const StatusRow& row : rows) text += StatusLine(row) + "\n";
  // This line belongs to no harness row, so the JSON form and a status limited to one agent leave
  // it out.
  if (agent.empty()) {
    text += "generic - no stub: the generic harness reads ~/.agents/skills, and ~/.agents is the playbook's "
            "read-only checkout\n";
  }
  (void)out.Write(text);
  return 0;
}

int RunSkillLeaf(const CmdNode& node, const base::FlagSet& fs, base::Writer& out) {
  const std::string agent = FlagText(fs, "agent");
  const std::string verb(node.name);
  if (!agent.empty()) {
    const Harness* h = vantel::skill::FindHarness(agent);
    if (h == nullptr) {
      return verb_kit::UsageFail(node, &fs, "skill %s: unknown --agent %q (one of %s)", verb, agent,
                                 vantel::skill::HarnessIDs());
    }
    if (!h->Usable()) {
      (void)verb_kit::Stderr().Write(base::Sprintf("skill %s: %s has no absolute config dir (set HOME or an absolute %s)\n",
                                                   verb, h->id, h->env.empty() ? std::string_view("HOME") : h->env));
      return 1;
    }
  }
  if (verb == "setup") return SkillSetup(agent, out);
  if (verb == "remove") return SkillRemove(agent, out);
  // Whatever is neither setup nor remove ends here, so a new subcommand needs its own test above
  // this line.
  return SkillStatus(agent, FlagText(fs, "json") == "true", out);
}

}  // namespace

int RunSkill(const std::vector<std::string>& args, base::Writer& out) {
  const CmdNode& node = *verb_kit::FindVerb("skill");
  // A help word wins at any position, before anything is validated or written; the first word
  // alone picks the page.
  if (std::any_of(args.begin(), args.end(), [](const std::string& w) { return verb_kit::IsHelpWord(w); })) {
    const CmdNode* child = args.empty() ? nullptr : verb_kit::FindChild(node, args.front());
    return verb_kit::PrintVerbPage(out, child != nullptr ? *child : node);
  }
  if (args.empty()) return verb_kit::UsageFail(node, nullptr, "skill: name a subcommand");
  const CmdNode* child = verb_kit::FindChild(node, args.front());
  if (child == nullptr) return verb_kit::UsageFail(node, nullptr, "skill: unknown subcommand %q", args.front());
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Handled before any flag set is built: `show` takes no flags, so whatever follows it counts as
  // a stray argument.
  if (child->name == std::string_view("show")) {
    if (!rest.empty()) return verb_kit::StrayArgsFail(*child, nullptr, rest);
    (void)out.Write(vantel::skill::RenderSkillGuide());
    return 0;
  }
  std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(*child);
  // Flags are hoisted ahead of parsing so that they also count after a positional word: `setup
  // extra --agent claude` is refused for `extra`, with the flag understood.
  verb_kit::ParseOutcome parsed = verb_kit::ParseVerbFlags(*child, *fs, verb_kit::HoistFlags(*fs, rest));
  if (parsed.stop) return parsed.code;
  if (!fs->Args().empty()) return verb_kit::StrayArgsFail(*child, fs.get(), fs->Args());
  return RunSkillLeaf(*child, *fs, out);
}

}  // namespace vantel::verbs::skill
