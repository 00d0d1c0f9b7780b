// `vantel activity [<addr>]`: a session's activity table (its own state and
// the sessions it spawned) printed as a tree or as one JSON object. Without
// an address the table is this session's (VANTEL_SID) on this machine's
// daemon; with one, the addressed session's on its box. Read-only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/flag.h"
#include "base/io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"
#include "core/protocol/session.h"

namespace vantel::verbs::activity {

// The verb's words checked. done ends the run with code (the help page or a
// usage failure was written); otherwise the run goes on with the flags and
// the address (empty: none).
struct ActivityArgs {
  bool done = false;
  int code = 0;
  const verb_kit::CmdNode* node = nullptr;  // "activity"
  std::unique_ptr<base::FlagSet> fs;
  std::string ssh;
  bool quillane = false;
  bool json = false;
  std::string address;
};

// Run before any configuration or identity is read, and again by
// RunActivity: a help word anywhere prints the page on out (0); a bad flag,
// --ssh with --quillane or more than one address is a usage failure (2).
ActivityArgs PrecheckActivity(const std::vector<std::string>& args, base::Writer& out);

// The whole verb on the dispatch's second pass; its exit code.
int RunActivity(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);

// VANTEL_SID when it is a session id (32 lower-case hexadecimal digits).
std::optional<std::string> OwnActivitySid();

// The session whose table is printed: the address's through
// sessions_io::ResolveTargetInfo; without one this session's among the
// local daemon's sessions. done ends the run with code, its message
// written: no address outside a session (2), the local daemon unreachable
// (1) or not listing this session (1), the address's failures.
struct ActivityTarget {
  bool done = false;
  int code = 0;
  protocol::SessionInfo info;
};
ActivityTarget ActivitySession(const ActivityArgs& a, const sessions_io::SessionsEnv& env);

}  // namespace vantel::verbs::activity
