// ext-check: runs one piece of the extension model on files and words, for
// the fixture tests. It prints the result on standard output, or one error
// line on standard error and exits 1; a misused tool exits 2.
//
//   ext-check manifest FILE
//       the manifest's payload paths, one a line
//   ext-check route [--reserved WORDS_FILE] FIXTURE
//       the routing table, one "<path words> <extension>" a line; with the
//       fixture's candidate its conflicts, with its decide the overrides
//       the first conflict's decision makes
//   ext-check args MANIFEST PATH... -- WORDS...
//       the JSON document of the command line WORDS for the command PATH
//   ext-check usage [--program NAME] MANIFEST PATH...
//       the command's usage text
//   ext-check expand [--dir D] [--vantel-bin P] [--ravudid-bin P]
//                    [--state KEY=VALUE]... -- ELEMENT...
//       the expanded template as a JSON list
//   ext-check install | check | checkfile | hold-lock ...
//       packages into and out of the registry (see ext_check_pkg.cc)
//
// A routing fixture is JSON:
//   {"extensions": [{"name": "x", "installed_at": "<RFC 3339>",
//                    "paths": [["deploy"], ["deploy", "logs"]]}],
//    "decisions": [<decision as the registry stores it>],
//    "candidate": {"name": "y", "paths": [...]},
//    "decide": {"winner": "x", "at": "<RFC 3339>"}}
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/flag.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "core/channel/channel.h"
#include "core/extension/args.h"
#include "core/extension/manifest.h"
#include "core/extension/routing.h"
#include "core/extension/run_template.h"
#include "core/extension/tools/ext_check_pkg.h"
#include "core/extension/trust.h"

namespace vantel::extension::tool {

struct FixtureExt {
  std::string name;
  base::Time installed_at;
  std::vector<std::vector<std::string>> paths;
};
VANTEL_JSON(FixtureExt, (name, "name"), (installed_at, "installed_at"), (paths, "paths"))

struct FixtureDecide {
  std::string winner;
  base::Time at;
};
VANTEL_JSON(FixtureDecide, (winner, "winner"), (at, "at"))

struct RouteFixture {
  std::vector<FixtureExt> extensions;
  std::vector<Decision> decisions;
  std::optional<FixtureExt> candidate;
  std::optional<FixtureDecide> decide;
};
VANTEL_JSON(RouteFixture, (extensions, "extensions"), (decisions, "decisions"), (candidate, "candidate"),
            (decide, "decide"))

namespace {

void Out(std::string_view s) { (void)base::WriteFull(STDOUT_FILENO, s); }

int Fail(std::string_view text) {
  (void)base::WriteFull(STDERR_FILENO, std::string(text) + "\n");
  return 1;
}

int Misuse() {
  (void)base::WriteFull(STDERR_FILENO,
                        "usage: ext-check manifest FILE | route [--reserved FILE] FIXTURE | "
                        "args MANIFEST PATH... -- WORDS... | usage [--program NAME] MANIFEST PATH... | "
                        "expand [--dir D] [--vantel-bin P] [--ravudid-bin P] [--state K=V]... -- ELEMENT... | "
                        "install ... | check ... | checkfile ... | hold-lock ...\n");
  return 2;
}

base::Result<Manifest> LoadManifest(const std::string& path) {
  VANTEL_ASSIGN_OR_RETURN(std::string data, base::ReadFile(path));
  return Parse(data);
}

int ManifestCmd(const std::vector<std::string>& args) {
  if (args.size() != 1) return Misuse();
  base::Result<Manifest> m = LoadManifest(args[0]);
  if (!m.ok()) return Fail(m.error().Text());
  for (const std::string& p : m->Payload()) Out(p + "\n");
  return 0;
}

Declared ToDeclared(const FixtureExt& e) {
  Declared d{e.name, e.installed_at, {}};
  for (const std::vector<std::string>& p : e.paths) {
    Command c;
    c.path = p;
    d.commands.push_back(std::move(c));
  }
  return d;
}

int RouteCmd(std::vector<std::string> args) {
  base::FlagSet fs("ext-check route");
  std::string* reserved_file = fs.String("reserved", "", "the reserved words, one a line");
  if (fs.Parse(std::move(args)) || fs.NArg() != 1) return Misuse();
  std::vector<std::string> reserved;
  if (!reserved_file->empty()) {
    base::Result<std::string> words = base::ReadFile(*reserved_file);
    if (!words.ok()) return Fail(words.error().Text());
    reserved = base::strings::Fields(*words);
  }
  base::Result<std::string> text = base::ReadFile(fs.Arg(0));
  if (!text.ok()) return Fail(text.error().Text());
  RouteFixture fx;
  if (base::Error err = base::json::Unmarshal(*text, fx)) return Fail(err.Text());

  std::vector<Declared> declared;
  for (const FixtureExt& e : fx.extensions) declared.push_back(ToDeclared(e));
  BuiltTable built = buildTable(reserved, declared, fx.decisions);
  for (const Route& r : built.table.routes) Out(base::strings::Join(r.command.path, " ") + " " + r.ext + "\n");
  if (fx.candidate) {
    const std::vector<Conflict> conflicts = built.table.Conflicts(ToDeclared(*fx.candidate));
    for (const Conflict& c : conflicts) {
      Out("conflict " + base::strings::Join(c.path, " ") + ": owner " + c.owner + ", candidate " + c.candidate + "\n");
    }
    if (fx.decide) {
      if (conflicts.empty()) return Fail("ext-check: no conflict to decide");
      Overrides before;
      before.decisions = fx.decisions;
      base::Result<std::string> after = base::json::Marshal(before.Decide(conflicts.front(), fx.decide->winner,
                                                                          fx.decide->at));
      if (!after.ok()) return Fail(after.error().Text());
      Out(*after + "\n");
    }
  }
  if (built.reserved) return Fail(built.reserved.Text());
  return 0;
}

// MANIFEST and the command path words before "--" (or all of them).
struct CommandRef {
  const Command* command = nullptr;
  Manifest manifest;
};

base::Result<CommandRef> FindCommand(const std::string& manifest_path, const std::vector<std::string>& path) {
  CommandRef ref;
  VANTEL_ASSIGN_OR_RETURN(ref.manifest, LoadManifest(manifest_path));
  for (const Command& c : ref.manifest.commands) {
    if (c.path == path) ref.command = &c;
  }
  if (ref.command == nullptr) {
    return base::MakeError("ext-check: the manifest declares no command " +
                           base::Quote(base::strings::Join(path, " ")));
  }
  return ref;
}

int ArgsCmd(const std::vector<std::string>& args) {
  auto dashes = std::find(args.begin(), args.end(), "--");
  if (args.size() < 2 || dashes == args.end() || dashes - args.begin() < 2) return Misuse();
  const std::vector<std::string> path(args.begin() + 1, dashes);
  const std::vector<std::string> words(dashes + 1, args.end());
  base::Result<CommandRef> ref = FindCommand(args[0], path);
  if (!ref.ok()) return Fail(ref.error().Text());
  base::Result<Parsed> parsed = ParseArgs(words, *ref->command);
  if (!parsed.ok()) return Fail(parsed.error().Text());
  base::Result<std::string> doc = JSON(*parsed);
  if (!doc.ok()) return Fail(doc.error().Text());
  Out(*doc + "\n");
  return 0;
}

int UsageCmd(std::vector<std::string> args) {
  base::FlagSet fs("ext-check usage");
  std::string* program = fs.String("program", std::string(channel::NamesOf(channel::Channel::kProduction).Client),
                                   "the program name the usage shows");
  if (fs.Parse(std::move(args)) || fs.NArg() < 2) return Misuse();
  const std::vector<std::string>& rest = fs.Args();
  base::Result<CommandRef> ref = FindCommand(rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()));
  if (!ref.ok()) return Fail(ref.error().Text());
  Out(Usage(*program, *ref->command));
  return 0;
}

int ExpandCmd(std::vector<std::string> args) {
  base::FlagSet fs("ext-check expand");
  std::string* dir = fs.String("dir", "", "the payload folder");
  std::string* vantel_bin = fs.String("vantel-bin", "", "the client's program");
  std::string* ravudid_bin = fs.String("ravudid-bin", "", "the daemon's program");
  std::map<std::string, std::string, std::less<>> state;
  fs.Func("state", "a stored `key=value`", [&state](std::string_view kv) -> base::Error {
    const base::strings::CutResult c = base::strings::Cut(kv, "=");
    if (!c.found) return base::MakeError("want key=value");
    state[c.before] = c.after;
    return {};
  });
  if (fs.Parse(std::move(args))) return Misuse();
  base::Result<std::vector<std::string>> argv = ExpandRun(fs.Args(), *dir, *vantel_bin, *ravudid_bin, state);
  if (!argv.ok()) return Fail(argv.error().Text());
  // Written [] when empty: an empty template expands to no argument at all.
  const std::optional<std::vector<std::string>> list = *argv;
  base::Result<std::string> doc = base::json::Marshal(list);
  if (!doc.ok()) return Fail(doc.error().Text());
  Out(*doc + "\n");
  return 0;
}

}  // namespace
}  // namespace vantel::extension::tool

int main(int argc, char** argv) {
  using namespace vantel::extension::tool;
  if (!vantel::extension::ReleaseKeyStartup()) return 1;
  if (argc < 2) return Misuse();
  const std::string verb = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (verb == "manifest") return ManifestCmd(args);
  if (verb == "route") return RouteCmd(std::move(args));
  if (verb == "args") return ArgsCmd(args);
  if (verb == "usage") return UsageCmd(std::move(args));
  if (verb == "expand") return ExpandCmd(std::move(args));
  if (verb == "install") return InstallCmd(std::move(args));
  if (verb == "check") return CheckCmd(std::move(args));
  if (verb == "checkfile") return CheckFileCmd(std::move(args));
  if (verb == "hold-lock") return HoldLockCmd(std::move(args));
  return Misuse();
}
