// How every verb and sub-verb parses its words: its node's flag set
// (verbFlagRegistrars), flags moved to the front (HoistFlags), a quiet parse
// (ParseVerbFlags), and the usage failures that print one line of diagnosis
// and the verb's page on standard error with exit code 2.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/flag.h"
#include "base/format.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"

namespace vantel::verb_kit {

// Registers one verb path's flags on a flag set.
using FlagRegistrar = void (*)(base::FlagSet&);

// The command paths a repeatable command-path flag (extension install's
// --override and --keep) was given, each as its words; none for a flag of
// another kind or one the set does not define.
std::vector<std::vector<std::string>> CommandPathsOf(const base::FlagSet& fs, std::string_view name);
// The values a repeatable text flag (agent's --gateway) was given, in order;
// none for a flag of another kind or one the set does not define.
std::vector<std::string> ListValuesOf(const base::FlagSet& fs, std::string_view name);

// The registrar of a path below the root ("sessions stop"), or null: a path
// without one has no flag set, whatever that verb's own parse accepts.
FlagRegistrar FindFlagRegistrar(std::string_view relative_path);
// The number of paths that have a registrar.
std::size_t FlagRegistrarCount();

// The route override flags: --ssh <host> and --quillane.
void RegisterAgentRouteFlags(base::FlagSet& fs);
// --box <box>, then the route override flags: the target of a reach verb.
void RegisterBoxFlags(base::FlagSet& fs);
// --ref <ref>: the project item a notification names (notify, notify push).
void RegisterNotifyFlags(base::FlagSet& fs);

// A flag set named by the node's full path, set to report errors instead of
// exiting, with the path's flags; null for a path without a registrar.
std::unique_ptr<base::FlagSet> NewVerbFlagSet(const CmdNode& node);
// The same, or an empty set of that name for a path without a registrar.
std::unique_ptr<base::FlagSet> VerbFlagSetOrEmpty(const CmdNode& node);
// Prints the node's page with its flags to out; 0, the code of a help run.
int PrintVerbPage(base::Writer& out, const CmdNode& node);

// Moves help words and the set's flags (with their values) in front of the
// positional words: F, "--", P. "--" ends the walk; a dashed word that names
// no flag of the set stays positional. A value flag standing last, with no
// word after it, is left last with nothing after it, so the parser reports
// that it needs an argument instead of taking the separator as its value.
std::vector<std::string> HoistFlags(const base::FlagSet& fs, const std::vector<std::string>& words);

// Whether the word is "-h", "--h", "-help" or "--help".
bool IsHelpWord(std::string_view word);

// Parses quietly. A help word first, or a help request of the parser, prints
// the node's page on standard output: stop with 0. Another parse error fails
// with "%s: %v" (relative path, error): stop with 2. Otherwise continue with
// the set's remaining positional words.
struct ParseOutcome {
  bool stop = false;
  int code = 0;
};
ParseOutcome ParseVerbFlags(const CmdNode& node, base::FlagSet& fs, const std::vector<std::string>& words);

// Prints "<program>: <message>", an empty line and the node's page on
// standard error; returns 2.
int UsageFailMessage(const CmdNode& node, const base::FlagSet* fs, std::string_view message);

template <class... A>
int UsageFail(const CmdNode& node, const base::FlagSet* fs, std::string_view format, const A&... args) {
  return UsageFailMessage(node, fs, base::Sprintf(format, args...));
}

// The first dashed word (two characters or more) whose name, without its
// dashes and any "=value", names no flag of the set (every one when there is
// no set); null when none does.
const std::string* FirstUnknownFlag(const base::FlagSet* fs, const std::vector<std::string>& words);
// "flag provided but not defined: -<name>": the flag parser's own text, so a
// flag no verb knows reads the same whichever check met it.
std::string UnknownFlagText(std::string_view word);
// UsageFail with "%s: " and UnknownFlagText(word).
int UnknownFlagFail(const CmdNode& node, const base::FlagSet* fs, std::string_view word);

// The first dashed word among the words before the first positional one (a
// help word or "--" ends the look) that names no flag of the set, passing the
// value of each value flag the set defines; null when there is none. A word
// standing where a verb's first argument or sub-verb goes is a mistyped flag,
// whatever that argument's own check would say of it.
const std::string* LeadingUnknownFlag(const base::FlagSet& fs, const std::vector<std::string>& words);

// The failure of an address the words gave: when err says the box or user it
// names names nothing (an unknown or ambiguous one), the choice is refused as
// a --box that names nothing is, one line "<program>: <message>" and 2; any
// other fault of the address is UsageFailMessage's, with the page.
int AddressFail(const CmdNode& node, const base::FlagSet* fs, const base::Error& err, std::string_view message);

// UsageFail with "%s: unexpected argument(s): %s" and the words joined by
// single blanks; when one of them is a dashed word the set does not define,
// UnknownFlagFail of the first such word instead.
int StrayArgsFail(const CmdNode& node, const base::FlagSet* fs, const std::vector<std::string>& stray);
// The "unexpected argument(s)" failure whatever the words: for a verb whose
// own check accepts a dashed word that its set does not define.
int PlainStrayArgsFail(const CmdNode& node, const base::FlagSet* fs, const std::vector<std::string>& stray);

}  // namespace vantel::verb_kit
