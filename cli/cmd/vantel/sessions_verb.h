// The front of `sessions`: a sub-verb word or a listing prefix, the
// listing's flags and their checks, the table of sub-verbs, the start-up
// road's two questions (refuse an unresolvable prefix; is a selected user
// needed) and the target resolution every one-session sub-verb shares.
//
// The table has one row per sub-verb word. A row's precheck runs in the
// dispatch's first pass (before the configuration is read) and again at the
// start of its run; a word whose handlers are not part of this build checks
// its flags and then answers "not available in this build".
//
// Each built sub-verb has its own file defining the two handlers declared
// below (sessions_status.cc: PrecheckSessionsStatus, RunSessionsStatus); a
// word built later gets its pair declared here and its row filled.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/flag.h"
#include "base/io.h"
#include "cli/internal/verb_kit/cmd_verb_call.h"
#include "cli/internal/verb_kit/cmd_tree.h"
#include "cli/internal/addr/addr.h"
#include "cli/internal/agent_target/agent_target.h"
#include "cli/internal/route/stream.h"
#include "core/protocol/session.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::cmd {

// What the dispatch hands a sub-verb's run.
struct SessionsEnv {
  std::string transport_socket;  // the relay transport socket, resolved
  std::string relay_tool;        // the relay command-line tool's path
  std::string socket_flag;       // the global -socket value, as typed
  route::AuthState auth;         // the run's credentials
  std::shared_ptr<const client_config::Config> cfg;
  base::Writer* out = nullptr;   // standard output
};

// The environment of a second-pass dispatch (call.deps is set).
SessionsEnv SessionsEnvOf(const VerbCall& call);

// A precheck's answer: done ends the run with code (the page or message is
// already written); otherwise the run goes on.
struct SubPrecheck {
  bool done = false;
  int code = 0;
};
using SessionsPrecheckFn = SubPrecheck (*)(const std::vector<std::string>& args);
using SessionsRunFn = int (*)(const std::vector<std::string>& args, const SessionsEnv& env);

// One row of the sub-verb table. A null run is a word whose handler is not
// part of this build; a null precheck checks the word's flags generically.
struct SessionsSubVerb {
  std::string_view word;
  SessionsPrecheckFn precheck = nullptr;
  SessionsRunFn run = nullptr;
};

// The table, in the order the words are matched (every sub-verb word).
const std::vector<SessionsSubVerb>& SessionsSubVerbs();
// The row of a word, or null for a word that is not a sub-verb.
const SessionsSubVerb* FindSessionsSubVerb(std::string_view word);
bool IsSessionsSubVerb(std::string_view word);

// The handlers of the built sub-verbs, each defined in its verb's file.
SubPrecheck PrecheckSessionsNew(const std::vector<std::string>& args);
int RunSessionsNew(const std::vector<std::string>& args, const SessionsEnv& env);
SubPrecheck PrecheckSessionsRename(const std::vector<std::string>& args);
int RunSessionsRename(const std::vector<std::string>& args, const SessionsEnv& env);
SubPrecheck PrecheckSessionsStop(const std::vector<std::string>& args);
int RunSessionsStop(const std::vector<std::string>& args, const SessionsEnv& env);
SubPrecheck PrecheckSessionsPurge(const std::vector<std::string>& args);
int RunSessionsPurge(const std::vector<std::string>& args, const SessionsEnv& env);
SubPrecheck PrecheckSessionsDeliver(const std::vector<std::string>& args);
int RunSessionsDeliver(const std::vector<std::string>& args, const SessionsEnv& env);
SubPrecheck PrecheckSessionsStatus(const std::vector<std::string>& args);
int RunSessionsStatus(const std::vector<std::string>& args, const SessionsEnv& env);
SubPrecheck PrecheckSessionsHarness(const std::vector<std::string>& args);
int RunSessionsHarness(const std::vector<std::string>& args, const SessionsEnv& env);
SubPrecheck PrecheckSessionsDropsRow(const std::vector<std::string>& args);
int RunSessionsDropsRow(const std::vector<std::string>& args, const SessionsEnv& env);
SubPrecheck PrecheckSessionsSend(const std::vector<std::string>& args);
int RunSessionsSend(const std::vector<std::string>& args, const SessionsEnv& env);
SubPrecheck PrecheckSessionsRead(const std::vector<std::string>& args);
int RunSessionsRead(const std::vector<std::string>& args, const SessionsEnv& env);
SubPrecheck PrecheckSessionsAttach(const std::vector<std::string>& args);
int RunSessionsAttach(const std::vector<std::string>& args, const SessionsEnv& env);
SubPrecheck PrecheckSessionsScreen(const std::vector<std::string>& args);
int RunSessionsScreen(const std::vector<std::string>& args, const SessionsEnv& env);
SubPrecheck PrecheckSessionsSignal(const std::vector<std::string>& args);
int RunSessionsSignal(const std::vector<std::string>& args, const SessionsEnv& env);
SubPrecheck PrecheckSessionsChat(const std::vector<std::string>& args);
int RunSessionsChat(const std::vector<std::string>& args, const SessionsEnv& env);

// The check of a word without its own precheck: the node's flags hoisted
// and parsed (help: the page, 0; a parse error: the usage failure, 2).
SubPrecheck GenericSessionsPrecheck(std::string_view word, const std::vector<std::string>& args);
// "<program>: sessions: not available in this build" on standard error; 1.
int SessionsNotBuilt();

// A verb's output that could not be written or encoded: 1, after
// "<program>: <err>" on standard error, unless err is the kept failure of
// standard output, which the run's end reports once by itself.
int OutputFailure(const base::Writer& out, const base::Error& err);

// "<program>: " and the connection chain's line for err (its cause and
// remedy; a leading program name of its own dropped), made safe to print,
// with a line end.
std::string ChainFailureLine(const base::Error& err);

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
int RunSessions(const std::vector<std::string>& args, const SessionsEnv& env);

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
// prefix, or a sub-verb address that names its user.
bool SessionsNeedNoSelectedUser(const std::vector<std::string>& words);

// The route flags of a one-session sub-verb.
struct RouteFlagValues {
  std::string ssh;
  bool quillane = false;
};

// When err says no session matches the address (the box answered, the
// address is well formed): writes "<program>: sessions <word>: no such
// session <address>" on standard error and gives true. Anything else: false,
// nothing written.
bool ReportNoSuchSession(std::string_view word, std::string_view address, const base::Error& err);

// The target and listed session an address names, for a sub-verb. done
// means the verb stops now with code, its message already written: no
// session of that address is "no such session" (1); a bad address or an
// ambiguous session is the usage failure "sessions <word>: <why>" with the
// page (2); a failed route override its own text (1); a failed listing the
// connection chain's line (1).
struct TargetInfo {
  std::optional<agent_target::Target> target;
  protocol::SessionInfo info;
  int code = 0;
  bool done = false;
};
TargetInfo ResolveTargetInfo(const CmdNode& node, const base::FlagSet* fs, std::string_view word,
                             std::string_view address, const RouteFlagValues& route, const SessionsEnv& env);
// The same for a target already built: MatchSessionInfo and its failures.
TargetInfo MatchTargetInfo(const CmdNode& node, const base::FlagSet* fs, std::string_view word,
                           std::string_view address, agent_target::Target target);

}  // namespace vantel::cmd
