// The reach verbs (harness, message, grant, policy, links, mcp): one-shot
// requests to a chosen box's daemon through the message client. They share
// one shape: a table of groups, each with its sub-verbs (leaves) and maybe a
// bare form; a dispatcher; a precheck that runs every leaf's own usage check
// before the configuration is read; and the pieces every leaf uses to parse
// its words, reach its target and report a failure.
//
// A leaf's contract: called without an environment it only checks its words
// and gives -1 when they are valid (go on), or the exit code it already
// produced (help: 0, usage failure: 2). With an environment it does the work.
// Each leaf's handler is its verb family's, put in place at start
// (FillReachGroup); the program's verb table test holds every one filled.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/flag.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/address.h"

namespace vantel::client_config {
class Config;
}
namespace vantel::message_client {
class Client;  // the message client, which its own package provides
}

namespace vantel::verbs::reach {

// The values of the target flags after a parse.
struct BoxFlagValues {
  std::string box;
  std::string ssh;
  bool quillane = false;
  friend bool operator==(const BoxFlagValues&, const BoxFlagValues&) = default;
};

// What a leaf works with. `client` and `endpoint` are the target's seams
// (reach_target.h fills them).
struct ReachEnv {
  std::shared_ptr<client_config::Config> cfg;
  std::string socket_flag;
  route::AuthState auth;  // the run's credentials
  base::Writer* out = nullptr;
  std::function<std::string(const std::string& name)> getenv;
  // A message client dialling the target the flags name.
  std::function<base::Result<std::shared_ptr<message_client::Client>>(const BoxFlagValues&)> client;
  // The address localized for the target and resolved through the client
  // (device labels and fingerprint prefixes expanded); text that is no
  // address, such as a project or a topic, comes back unchanged.
  std::function<base::Result<std::string>(message_client::Client&, const BoxFlagValues&, std::string_view)>
      endpoint;
};

using ReachLeaf = std::function<int(const std::vector<std::string>& args, const ReachEnv* env)>;

struct ReachGroup {
  std::string verb;
  std::function<const verb_kit::CmdNode&()> node;
  ReachLeaf bare;                                        // may be empty
  std::vector<std::pair<std::string, ReachLeaf>> leafs;  // in help order
  bool takes_bare = false;  // the table's group has a bare form to fill
};

// The table: harness, message, grant, policy, links, mcp.
const std::vector<ReachGroup>& ReachGroups();
// Puts a verb family's handlers in the group of verb: its bare form (when
// both have one) and the leaves named. Called at
// start, before anything is dispatched; a name the group lacks is a fault of
// the build and aborts.
void FillReachGroup(std::string_view verb, ReachLeaf bare, std::vector<std::pair<std::string, ReachLeaf>> leafs);
// What of the table no family has filled yet: "<verb> <leaf>" for a leaf,
// "<verb>" for a bare form. Empty once the program's families are installed.
std::vector<std::string> UnfilledReachLeaves();
// The group of a verb word, or null.
const ReachGroup* FindReachGroup(std::string_view verb);

// Runs the group: its page for no words when it has sub-verbs, else the
// sub-verb the first word names, else the bare form with every word, else an
// unknown sub-verb (2). env may be null (the precheck).
int RunReachGroup(const ReachGroup& group, const std::vector<std::string>& args, const ReachEnv* env);

// The usage check before the configuration is read; handled (with its code)
// or not handled, when the second pass runs the group for real.
struct ReachPrecheckResult {
  bool handled = false;
  int code = 0;
};
ReachPrecheckResult ReachPrecheck(const ReachGroup& group, const std::vector<std::string>& args, base::Writer& out);

// Whether the words are dealt with already (help or usage failure, with the
// code), after hoisting and parsing the flags: --ssh with --quillane, and a
// count of positional words outside [least, most] (most < 0: no limit), are
// usage failures. On success box gets the target flags' values.
struct ReachParse {
  bool done = false;
  int code = 0;
};
ReachParse ParseReachLeaf(const verb_kit::CmdNode& node, base::FlagSet& fs, BoxFlagValues* box,
                          const std::vector<std::string>& args, int least, int most);

// The exit code of a failure (2 for an address or device that does not
// resolve, else 1), after "<program> <verb path>: <text>" on standard error.
int ReachFail(const verb_kit::CmdNode& node, const base::Error& err);
// The text printed for a failure: the failure's own text for the reach
// verbs' errors, else the connection chain's line with its remedy.
std::string ReachErrorText(const base::Error& err);

// A refusal made on this side, before anything was sent; its text is the
// refusal itself.
struct LocalRefusal {
  std::string Text;
};
base::Error NewLocalRefusal(std::string text);

// A "user@gateway" selector and the --user value: the gateway and the user to
// use. A selector that does not parse, names no user or names a relay comes
// back unchanged with the --user value; a --user that differs from the
// selector's user is an error.
base::Result<std::pair<std::string, std::string>> SelectorUser(std::string_view selector, std::string_view user_flag);

}  // namespace vantel::verbs::reach
