// What every one-session sub-verb of `sessions` shares, whichever component
// holds it: the environment the dispatch hands its run, a precheck's answer
// and the handler types of the sub-verb table, the route flags, the target
// and listed session an address names and the texts of one that matches
// nothing, the failure lines of output and of the connection chain; and
// the handlers of the headless I/O sub-verbs (send, read, attach, screen,
// signal, chat), each defined in its verb's file. The table itself is the
// sessions verb's (cli/verbs/sessions/sessions_verb.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/flag.h"
#include "base/io.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/verbs/sessions_io/sessions_args.h"
#include "core/protocol/session.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::verbs::sessions_io {

// What the dispatch hands a sub-verb's run.
struct SessionsEnv {
  std::string transport_socket;  // the relay transport socket, resolved
  std::string relay_tool;        // the relay command-line tool's path
  std::string socket_flag;       // the global -socket value, as typed
  route::AuthState auth;         // the run's credentials
  std::shared_ptr<const client_config::Config> cfg;
  base::Writer* out = nullptr;   // standard output
};

// A precheck's answer: done ends the run with code (the page or message is
// already written); otherwise the run goes on.
struct SubPrecheck {
  bool done = false;
  int code = 0;
};
using SessionsPrecheckFn = SubPrecheck (*)(const std::vector<std::string>& args);
using SessionsRunFn = int (*)(const std::vector<std::string>& args, const SessionsEnv& env);

// The handlers of the headless I/O sub-verbs.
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

// A verb's output that could not be written or encoded: 1, after
// "<program>: <err>" on standard error, unless err is the kept failure of
// standard output, which the run's end reports once by itself.
int OutputFailure(const base::Writer& out, const base::Error& err);

// "<program>: " and the connection chain's line for err (its cause and
// remedy; a leading program name of its own dropped), made safe to print,
// with a line end.
std::string ChainFailureLine(const base::Error& err);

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
// The same for a verb named by all its words ("sessions new --like").
bool ReportSessionNotFound(std::string_view verb, std::string_view address, const base::Error& err);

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
TargetInfo ResolveTargetInfo(const verb_kit::CmdNode& node, const base::FlagSet* fs, std::string_view word,
                             std::string_view address, const RouteFlagValues& route, const SessionsEnv& env);
// The same for a target already built: MatchSessionInfo and its failures.
TargetInfo MatchTargetInfo(const verb_kit::CmdNode& node, const base::FlagSet* fs, std::string_view word,
                           std::string_view address, agent_target::Target target);

// A session address of the verb that did not match: no such session (1),
// another address error (usage failure, 2), or the listing's failure
// classified (1).
int VerbMatchFailure(std::string_view verb, SessionsArgs& a, std::string_view address, const base::Error& err);

}  // namespace vantel::verbs::sessions_io
