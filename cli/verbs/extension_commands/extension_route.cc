/*
 * Decides whether a command line belongs to an installed extension before the built-in verbs see
 * it. Cheap checks on the first two words come first, then the registry's table is loaded and the
 * line becomes a Match: a command is run, a group gets its page, and no match or a failed load
 * hands the line back. The usage block loads the same table separately. The flag functions at the
 * end reorder a command's words for its parser. Nothing is cached between calls, so each load
 * reads the registry again.
 */
#include "cli/verbs/extension_commands/extension_route.h"

#include <unistd.h>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/extensions/extension_account/extension_account.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_self_exec.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/extension_commands/extension_command.h"
#include "cli/verbs/extension_host/extension_host.h"

extern char** environ;

namespace vantel::verbs::extension_commands {

namespace {

// Routes the table holds, the refusals of reserved first words dropped.
base::Result<extension::Table> InstalledTable(const std::string& home) {
  VANTEL_ASSIGN_OR_RETURN(extension::BuiltTable built,
                          extension_account::InstalledExtensionTable(extension_account::ExtensionRegistry(home)));
  // The move is spelled out because a member of a local is not moved implicitly on return; without
  // it the table would be copied.
  return std::move(built.table);
}

// The words in [from, to), which needs from <= to <= args.size(). Equal bounds give an empty list.
std::vector<std::string> Words(const std::vector<std::string>& args, std::size_t from, std::size_t to) {
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(from),
                                  args.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

std::string ClientName() { return std::string(build_channel::Names().Client); }

void Print(base::Writer* w, std::string_view text) {
  // A failed write is ignored on purpose: a closed stream must not change the exit code.
  if (w != nullptr) (void)w->Write(text);
}

Deps DefaultDeps() {
  Deps d;
  // A home that cannot be found becomes the empty string, which RunExtensionCommandLine takes as
  // "not handled".
  d.home = base::HomeDir().value_or("");
  d.print_out = &verb_kit::Stdout();
  d.print_err = &verb_kit::Stderr();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) d.environ.emplace_back(*e);
  d.self = verb_kit::SelfPath();
  // Kept as a function, since these Deps are built before it is known whether the line matches an
  // extension at all.
  d.trust = [](const std::string& home) { return extension_account::ExtensionTrust(home); };
  d.macho = std::make_shared<extension_macho::Codesign>(extension_macho::New());
  d.host_methods = extension_host::ExtensionHostMethods;
  return d;
}

std::optional<int> ExitIfExtensionCommand(const std::vector<std::string>& args) {
  // Built-in verbs, flags and selectors never touch the registry.
  if (args.empty() || !IsExtensionCandidate(args.front()) || SelectsABoxOverSSH(args)) return std::nullopt;
  auto [code, handled] = RunExtensionCommandLine(args, DefaultDeps());
  if (!handled) return std::nullopt;
  return code;
}

// When the second value is false the code means nothing. The pair is needed because 0 is also the
// code of a command that succeeded.
std::pair<int, bool> RunExtensionCommandLine(const std::vector<std::string>& args, const Deps& deps) {
  if (deps.home.empty()) return {0, false};
  base::Result<Match> m = ExtensionRouteFor(args, LoadExtensionTable(deps.home));
  if (!m.ok()) {
    // A registry that cannot be read does not end the program: it warns and returns "not handled",
    // so the built-in verbs keep working.
    Print(deps.print_err, base::Sprintf("%s %s: extension commands are off for this run: %v\n", glyph::Now().Warn,
                                        ClientName(), m.error()));
    return {0, false};
  }
  switch (m->kind) {
    case Match::Kind::kCommand: return {RunExtensionCommand(m->rest, deps, m->route), true};
    case Match::Kind::kGroup: return {ExtensionGroupPage(deps, *m), true};
    case Match::Kind::kNone: break;
  }
  return {0, false};
}

bool IsExtensionCandidate(std::string_view word) {
  // Whole words are compared, so "localx" may still be an extension's word while "local" may not.
  // An '@' anywhere marks a user selector such as u@box.
  return !word.empty() && word.front() != '-' && word.find('@') == std::string_view::npos && !verb_kit::IsVerbWord(word) &&
         word != "local";
}

bool SelectsABoxOverSSH(const std::vector<std::string>& args) {
  if (args.size() < 2 || !base::strings::HasPrefix(args[1], "-")) return false;
  std::string_view flag = args[1];
  while (!flag.empty() && flag.front() == '-') flag.remove_prefix(1);
  // Without '=' find gives npos and substr keeps the whole word. So "--ssh=h" and "-ssh" both
  // become "ssh", while "--sshx" does not.
  return flag.substr(0, flag.find('=')) == "ssh";
}

TableLoader LoadExtensionTable(std::string home) {
  // The loader owns its copy of home and reads the registry when called, not here.
  return [home = std::move(home)] { return InstalledTable(home); };
}

base::Result<Match> ExtensionRouteFor(const std::vector<std::string>& args, const TableLoader& loader) {
  Match m;
  // Repeated from ExitIfExtensionCommand, as this function is also reached without it. It must
  // stay ahead of loader(), or a built-in verb would depend on a readable registry.
  if (args.empty() || !IsExtensionCandidate(args.front()) || SelectsABoxOverSSH(args)) return m;
  VANTEL_ASSIGN_OR_RETURN(extension::Table table, loader());
  std::size_t taken = 0;
  // A full command wins over a group. Lookup reports in taken how many words it matched: "foo bar
  // x --y" with the command "foo bar" takes 2 and leaves "x --y".
  if (const extension::Route* r = table.Lookup(args, &taken)) {
    m.kind = Match::Kind::kCommand;
    // Copied, because r points into the table, which ends with this call.
    m.route = *r;
    m.rest = Words(args, taken, args.size());
    return m;
  }
  // The longest prefix is tried first, up to three words. With a command "a b c d e", the line "a
  // b c d" gives the group "a b c" and the rest "d"; "foo qux" finds nothing at two words and
  // falls back to "foo". args is not empty here, so n starts at 1 or more.
  for (std::size_t n = std::min<std::size_t>(args.size(), 3); n >= 1; --n) {
    std::vector<std::string> prefix = Words(args, 0, n);
    if (table.Children(prefix).empty()) continue;
    m.kind = Match::Kind::kGroup;
    m.prefix = std::move(prefix);
    m.rest = Words(args, n, args.size());
    // The group's page is rendered after this returns, so the match takes the table with it.
    m.table = std::move(table);
    return m;
  }
  return m;
}

std::vector<verb_kit::HelpRow> ExtensionRows(const std::vector<const extension::Route*>& routes, std::size_t skip) {
  std::vector<verb_kit::HelpRow> rows;
  for (const extension::Route* r : routes) {
    const std::vector<std::string>& path = r->command.path;
    // skip drops the words the page's title already shows: "foo zed qq" under "foo" becomes "zed
    // qq". The bound keeps a short path from running past its end.
    const std::vector<std::string> shown(path.begin() + static_cast<std::ptrdiff_t>(std::min(skip, path.size())),
                                         path.end());
    // The summary is the package's text, so control characters are replaced before they reach the
    // terminal.
    rows.push_back({"  " + base::strings::Join(shown, " "), display_text::Clean(r->command.summary), false});
  }
  return rows;
}

std::string RenderExtensionGroup(const extension::Table& table, const std::vector<std::string>& prefix) {
  const std::vector<const extension::Route*> children = table.Children(prefix);
  std::vector<std::string> exts;
  for (const extension::Route* r : children) {
    // Several extensions may share a leading word. Each is named once, in the order of its first
    // command.
    if (std::find(exts.begin(), exts.end(), r->ext) == exts.end()) exts.push_back(r->ext);
  }
  const std::string title = ClientName() + " " + base::strings::Join(prefix, " ");
  std::string page = title + " \u2014 commands from extension " + base::strings::Join(exts, ", ") + "\n\n";
  page += "Usage:\n  " + title + " <command>\n\nCommands:\n";
  page += verb_kit::RenderRows(ExtensionRows(children, prefix.size()));
  page += "\nRun '" + title + " <command> --help' for a command's own page.\n";
  return page;
}

int ExtensionGroupPage(const Deps& deps, const Match& match) {
  const std::string page = RenderExtensionGroup(match.table, match.prefix);
  const std::string words = base::strings::Join(match.prefix, " ");
  // Just the first word after the group counts as a request for help; "foo qux --help" is an
  // unknown command.
  if (!match.rest.empty() && verb_kit::IsHelpWord(match.rest.front())) {
    Print(deps.print_out, page);
    return 0;
  }
  if (!match.rest.empty()) {
    Print(deps.print_err, base::Sprintf("%s: %s: unknown command %q\n\n", ClientName(), words, match.rest.front()) + page);
  } else {
    Print(deps.print_err, base::Sprintf("%s: %s: missing command\n\n", ClientName(), words) + page);
  }
  return 2;
}

std::string ExtensionUsageBlock(const std::string& home) {
  if (home.empty()) return "";
  base::Result<extension::Table> table = InstalledTable(home);
  // Silent, unlike routing: the top-level usage must still print when the registry cannot be read.
  if (!table.ok()) return "";
  std::vector<const extension::Route*> routes;
  for (const extension::Route& r : table->routes) {
    // The pointers refer to table->routes and hold until the return. A route without words has
    // nothing to show in a row.
    if (!r.command.path.empty()) routes.push_back(&r);
  }
  if (routes.empty()) return "";
  return "Extension commands:\n" + verb_kit::RenderRows(ExtensionRows(routes, 0));
}

bool ExtensionFlagTakesValue(std::string_view arg, const extension::Command& command) {
  if (arg.find('=') != std::string_view::npos) return false;
  while (!arg.empty() && arg.front() == '-') arg.remove_prefix(1);
  for (const extension::Flag& f : command.flags) {
    // An undeclared flag falls through to false, so the word after it stays positional and the
    // parser still sees the unknown flag.
    if (f.name == arg) return f.type != "bool";
  }
  return false;
}

// Order is kept within both groups: with n taking a value and v a bool, "a -n 5 b -v" becomes "-n
// 5 -v -- a b".
std::vector<std::string> HoistExtensionFlags(const std::vector<std::string>& args, const extension::Command& command) {
  std::vector<std::string> flags, positionals;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Everything after "--" is positional as it stands. The mark itself is dropped here, since one
    // is added below.
    if (a == "--") {
      positionals.insert(positionals.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // A lone "-" is a positional word, not a flag.
    if (a.size() > 1 && a.front() == '-') {
      flags.push_back(a);
      // The next word is taken as the value even if it starts with '-'. A flag at the very end
      // goes on without one.
      if (ExtensionFlagTakesValue(a, command) && i + 1 < args.size()) flags.push_back(args[++i]);
      continue;
    }
    positionals.push_back(a);
  }
  // Added even when the line had none, so that a positional word such as "-v" is not read as a
  // flag again.
  flags.emplace_back("--");
  flags.insert(flags.end(), positionals.begin(), positionals.end());
  return flags;
}

}  // namespace vantel::verbs::extension_commands
