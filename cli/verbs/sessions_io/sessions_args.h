// The words of a sessions sub-verb that acts on one session or box, parsed
// the same way by each: the node's flags hoisted and parsed quietly, then
// --ssh with --quillane refused. What is left is the verb's own check.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/flag.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/status.h"

namespace vantel::verbs::sessions_io {

struct SessionsArgs {
  bool stop = false;  // the run ends with code (a page or a usage failure was printed)
  int code = 0;
  const verb_kit::CmdNode* node = nullptr;  // "sessions <word>"
  std::unique_ptr<base::FlagSet> fs;
  std::vector<std::string> positional;
  std::string ssh;
  bool quillane = false;

  std::string String(std::string_view flag) const;
  bool Bool(std::string_view flag) const;
  // Ends the run with a usage failure of the node: "<program>: <message>",
  // a blank line and the page on standard error; 2.
  int Fail(std::string_view message);
  // Ends the run with verb_kit::AddressFail of the node; its code.
  int FailAddress(const base::Error& err, std::string_view message);
};

// Parses "sessions <word> args". A help word prints the page (stop, 0); a
// parse error or the two route flags together is a usage failure (stop, 2).
SessionsArgs ParseSessionsArgs(std::string_view word, const std::vector<std::string>& args);

using verb_kit::WithoutProgram;

}  // namespace vantel::verbs::sessions_io
