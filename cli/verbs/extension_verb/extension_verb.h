// `extension`: list, install, update, uninstall and verify the account's
// signed extensions. The verb's own flags are split from the extension's
// option words, then one Installer operation runs; its failures are one line
// "<program> extension <sub>: <error>" on standard error (exit 1), usage
// failures the page (exit 2).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/flag.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/internal/extensions/extension_install/extension_install.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"

namespace vantel::verbs::extension_verb {

// What every subcommand works with.
struct ExtensionDeps {
  std::function<std::string(std::string_view)> env;
  base::Writer* out = nullptr;
  base::Writer* err_out = nullptr;
  base::Reader* in = nullptr;
  std::string home;          // empty when the process has none
  bool is_terminal = false;  // standard input and standard error both terminals
  std::function<base::Result<extension_install::Installer>(const ExtensionDeps&)> installer;
};

// The verb: the words after "extension"; the exit code.
int RunExtension(const std::vector<std::string>& words, base::Writer& out);
int RunExtensionWith(const std::vector<std::string>& words, const ExtensionDeps& deps);

// The installer of this account and build.
base::Result<extension_install::Installer> NewExtensionInstaller(const ExtensionDeps& deps);

// The split of a subcommand's words: the verb's flags (with their values and
// help words), positional words, and the extension's option words.
struct SplitArgs {
  std::vector<std::string> verb;
  std::vector<std::string> positional;
  std::vector<std::string> options;
};
SplitArgs SplitExtensionArgs(const base::FlagSet& fs, const std::vector<std::string>& words);

// --- shared by the subcommands ---
struct Parsed {
  const verb_kit::CmdNode* node = nullptr;
  std::unique_ptr<base::FlagSet> fs;
  std::vector<std::string> positional;
  std::vector<std::string> options;
  bool done = false;
  int code = 0;
};
Parsed ParseExtensionVerb(std::string_view sub, const std::vector<std::string>& words, std::size_t least,
                          std::size_t most);
int ExtensionFail(std::string_view sub, const base::Error& err, const ExtensionDeps& deps);
int RunExtensionList(const std::vector<std::string>& words, const ExtensionDeps& deps);
int RunExtensionVerify(const std::vector<std::string>& words, const ExtensionDeps& deps);

}  // namespace vantel::verbs::extension_verb
