// The front of `sessions`: a sub-verb word or a listing prefix, the
// listing's flags and their checks, the table of sub-verbs, the start-up
// road's two questions (refuse an unresolvable prefix; is a selected user
// needed). What every one-session sub-verb shares (its environment, the
// target resolution, the failure lines) is sessions_sub_verb.h.
//
// The table has one row per sub-verb word. A row's precheck runs in the
// dispatch's first pass (before the configuration is read) and again at the
// start of its run; every row has its run.
//
// Each sub-verb has its own file defining the two handlers declared below
// (sessions_status.cc: PrecheckSessionsStatus, RunSessionsStatus); a word
// added later gets its pair declared here and its row filled.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/flag.h"
#include "base/io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_call.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/session.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::verbs::sessions {

// The environment of a second-pass dispatch (call.deps is set).
sessions_io::SessionsEnv SessionsEnvOf(const verb_kit::VerbCall& call);

// One row of the sub-verb table. A null run is a word whose handler is not
// part of this build; a null precheck checks the word's flags generically.
struct SessionsSubVerb {
  std::string_view word;
  sessions_io::SessionsPrecheckFn precheck = nullptr;
  sessions_io::SessionsRunFn run;
};

// The table, in the order the words are matched (every sub-verb word).
const std::vector<SessionsSubVerb>& SessionsSubVerbs();
// The row of a word, or null for a word that is not a sub-verb.
const SessionsSubVerb* FindSessionsSubVerb(std::string_view word);
bool IsSessionsSubVerb(std::string_view word);

// The handlers of the built sub-verbs, each defined in its verb's file
// (those of the headless I/O sub-verbs in sessions_sub_verb.h).
sessions_io::SubPrecheck PrecheckSessionsNew(const std::vector<std::string>& args);
int RunSessionsNew(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);
sessions_io::SubPrecheck PrecheckSessionsRename(const std::vector<std::string>& args);
int RunSessionsRename(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);
sessions_io::SubPrecheck PrecheckSessionsStop(const std::vector<std::string>& args);
int RunSessionsStop(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);
sessions_io::SubPrecheck PrecheckSessionsPurge(const std::vector<std::string>& args);
int RunSessionsPurge(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);
sessions_io::SubPrecheck PrecheckSessionsDeliver(const std::vector<std::string>& args);
int RunSessionsDeliver(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);
sessions_io::SubPrecheck PrecheckSessionsStatus(const std::vector<std::string>& args);
int RunSessionsStatus(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);
sessions_io::SubPrecheck PrecheckSessionsHarness(const std::vector<std::string>& args);
int RunSessionsHarness(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);
sessions_io::SubPrecheck PrecheckSessionsDropsRow(const std::vector<std::string>& args);
int RunSessionsDropsRow(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);

// The check of a word without its own precheck: the node's flags hoisted
// and parsed (help: the page, 0; a parse error: the usage failure, 2).
sessions_io::SubPrecheck GenericSessionsPrecheck(std::string_view word, const std::vector<std::string>& args);

// The listing's options after the precheck.
struct SessionsFlags {
  bool watch = false;
  bool json = false;
  bool rows = false;
  bool agent = false;
  bool color = false;
  std::string prefix;     // the listing prefix, when one was given
  bool by_prefix = false; // a prefix was given and parsed
};

// The listing's precheck (a sub-verb word goes to its row's precheck):
// flags hoisted and parsed, at most one positional, the exclusive flags and
// the prefix's form checked; usage failures print the page (exit 2).
struct SessionsPrecheckResult {
  SessionsFlags flags;
  bool done = false;
  int code = 0;
};
SessionsPrecheckResult SessionsPrecheck(const std::vector<std::string>& args);

// Runs `sessions <args>` for the second pass.
int RunSessions(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);

// The words "--" ends, and the flag words ahead of the positionals: a word is
// a flag when it starts with "-" and is longer than one character.
std::vector<std::string> HoistSessionsArgs(const std::vector<std::string>& args);

// The listing prefix resolved (relay matrix and configuration); a failure is
// the usage failure "sessions: <why>" with the page: nullopt, exit code 2.
std::optional<addr::Resolved> ResolveListingPrefix(std::string_view prefix, const std::string& relay_tool,
                                                   const client_config::Config& cfg);
// The text of a prefix that did not resolve: "unknown subcommand or gateway
// %q" for an unknown gateway typed without "@" or "#", else the error's text.
std::string ExplainListingPrefix(std::string_view prefix, const base::Error& err);

// The start-up road's refusal of `sessions <prefix>` whose prefix cannot
// resolve: the exit code (2) when refused, after the usage failure.
std::optional<int> RefuseUnresolvableSessionsPrefix(std::string_view verb, const std::vector<std::string>& words,
                                                    const client_config::Config& cfg);
// Installs RefuseUnresolvableSessionsPrefix as the start-up road's step.
void InstallSessionsSteps();

// The address a sub-verb was given, and whether it is a listing prefix
// (`new` without --like); empty for `drops` and words that are no sub-verb.
struct SubVerbAddress {
  std::string address;
  bool prefix = false;
};
SubVerbAddress SessionsSubVerbAddress(std::string_view word, const std::vector<std::string>& args);
// Whether the run may go on without a selected gateway user: a listing
// prefix, or a sub-verb address that names its gateway or its user.
bool SessionsNeedNoSelectedUser(const std::vector<std::string>& words);

}  // namespace vantel::verbs::sessions
