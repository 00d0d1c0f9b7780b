// Routing a command line to an installed extension before the built-in
// verbs look at it: a line whose first words are a command an installed
// extension declares runs that command; a line that names only the leading
// words of a group of commands gets the group's page; anything else goes on
// to the built-in flow as if no extension existed. A first word that is a
// verb word, a flag, a user selector or "local", and a box chosen over ssh,
// never read the registry. Also the top-level usage's "Extension commands:"
// block and the flag reordering of extension command lines.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "cli/internal/extensions/extension_macho/extension_macho.h"
#include "cli/internal/extensions/extension_run/extension_run.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "core/extension/hostapi/hostapi.h"
#include "core/extension/registry.h"
#include "core/extension/routing.h"
#include "core/extension/trust.h"

namespace vantel::verbs::extension_commands {

// What routing and running take from the process.
struct Deps {
  std::string home;  // empty: no extension commands
  int in = 0;        // the extension's standard input
  // The extension's own output and error.
  extension_run::Output out{.fd = 1};
  extension_run::Output err{.fd = 2};
  // The program's own texts: pages and usage on print_out, every other
  // line on print_err.
  base::Writer* print_out = nullptr;
  base::Writer* print_err = nullptr;
  std::vector<std::string> environ;
  std::string self;  // the running program
  std::function<extension::Trust(const std::string& home)> trust;
  std::shared_ptr<const extension_macho::Checker> macho;
  std::function<extension::hostapi::Methods(const extension::Installed&)> host_methods;
};

// The process's: its home, standard streams, environment and path, the
// release key, this build's code-signature check, and no client host
// methods yet.
Deps DefaultDeps();

struct Match {
  enum class Kind { kNone, kCommand, kGroup };
  Kind kind = Kind::kNone;
  extension::Route route;           // kCommand
  std::vector<std::string> rest;    // the words after the matched ones
  std::vector<std::string> prefix;  // kGroup: the group's words
  extension::Table table;           // kGroup
};

using TableLoader = std::function<base::Result<extension::Table>()>;

// The code the process ends with when args (without the program's name)
// are an extension command line, run with DefaultDeps().
std::optional<int> ExitIfExtensionCommand(const std::vector<std::string>& args);
// (exit code, handled).
std::pair<int, bool> RunExtensionCommandLine(const std::vector<std::string>& args, const Deps& deps);

bool IsExtensionCandidate(std::string_view word);
// The second word is -ssh, --ssh or either with "=value": a box is chosen.
bool SelectsABoxOverSSH(const std::vector<std::string>& args);
// The account registry's table; a command refused for a reserved first word
// is simply absent.
TableLoader LoadExtensionTable(std::string home);
base::Result<Match> ExtensionRouteFor(const std::vector<std::string>& args, const TableLoader& loader);

// The group's page on print_out for a help word (0), else a missing or
// unknown command line and the page on print_err (2).
int ExtensionGroupPage(const Deps& deps, const Match& match);
std::string RenderExtensionGroup(const extension::Table& table, const std::vector<std::string>& prefix);
std::vector<verb_kit::HelpRow> ExtensionRows(const std::vector<const extension::Route*>& routes, std::size_t skip);
// "Extension commands:" and a row per installed command; empty when there
// is nothing to show or the registry cannot be read.
std::string ExtensionUsageBlock(const std::string& home);

// Flags (with the values they take) moved ahead of the positional words,
// "--" between: the extension parser stops at the first positional word.
std::vector<std::string> HoistExtensionFlags(const std::vector<std::string>& args, const extension::Command& command);
bool ExtensionFlagTakesValue(std::string_view arg, const extension::Command& command);

// Writes a program text to a writer; nothing for an absent one.
void Print(base::Writer* w, std::string_view text);
// The program's name on this build's channel, as its texts begin.
std::string ClientName();

}  // namespace vantel::verbs::extension_commands
