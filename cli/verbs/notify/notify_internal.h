// What the notify family's files share: the host-label rule of sender and
// origin names, the one-line diagnostics of a sub-verb, the exit of a failure
// after the words passed, and output written whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/flag.h"
#include "base/io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"

namespace vantel::verbs::notify {

inline constexpr std::string_view kEmDash = "\xE2\x80\x94";

// The text of a registered flag, and whether a boolean one is set.
std::string FlagText(const base::FlagSet& fs, std::string_view name);
bool FlagOn(const base::FlagSet& fs, std::string_view name);

// The line of a sub-verb that reaches an addressed session: its flags
// parsed after the flags were hoisted ahead of the words (help words end the
// line with 0) and --ssh with --quillane refused as "notify <word>: …"
// (exit 2).
struct RouteLeaf {
  sessions_io::RouteFlagValues route;
  bool ended = false;
  int code = 0;
};
RouteLeaf ParseRouteLeaf(const verb_kit::CmdNode& node, base::FlagSet& fs, const std::vector<std::string>& args,
                         std::string_view word);

// A letter or digit, then at most 62 letters, digits, dots and dashes.
bool IsHostLabel(std::string_view text);

// "<program> notify <word>: <text>" and a line end on standard error, the
// text made safe to print.
void Diagnose(std::string_view word, std::string_view text);

// The connection chain's line for err without a leading program name, to
// follow a diagnostic's own prefix.
std::string ChainText(const base::Error& err);

// A failure after the words passed: one line through ReachFail, its exit
// code. Output that never arrived is told once, as its own text, and the
// run's kept output failure forgets it.
int NotifyFail(const verb_kit::CmdNode& node, const base::Error& err);

// When err is the run's kept failure of standard output, forgets it: the
// caller tells it itself.
void ForgetLostOutput(const base::Error& err);

}  // namespace vantel::verbs::notify
