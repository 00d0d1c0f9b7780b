// One run of `doctor` or `status`: every check of the chain from this
// machine to the gateway's daemon, each printed as a health row the moment it
// is known, in a fixed order (configuration, route, relay program, identity,
// relay socket and daemon, login and session list, local state). Only a relay
// socket that cannot be made to answer ends the chain early.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "cli/internal/verb_support/doctor/doctor_local_state.h"
#include "cli/internal/verb_support/doctor/doctor_report.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/session.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::doctor {

struct Inputs {
  base::Writer* out = nullptr;
  std::string socket;    // the relay transport socket
  std::string user;      // the -user flag (may be empty)
  std::string key_file;  // the -i flag (may be empty)
  bool fix = false;
  bool yes = false;
  ConfirmFn confirm;
  std::string bin;  // the relay program's tool
  std::shared_ptr<client_config::Config> cfg;
  base::Error cfg_err;      // the configuration load's failure
  std::string config_path;  // the configuration file, for the config row
};

struct Outcome {
  std::vector<Pair> versions;
  std::string relay_report;
  base::Error fix_err;
};

// The program's parts the checks use; filled by the program at start.
struct Steps {
  // The one line of a chain error with its remedy, and the link it happened at
  // ("local", "socket", "gateway", "auth" or the daemon's name).
  std::function<std::string(const base::Error&)> classify_chain_error;
  std::function<std::string(const base::Error&)> classify_step;
  // The versions block: the daemon's hello (null when not reached) and the
  // sessions it listed.
  std::function<std::vector<Pair>(const route::DaemonHello* hello, const std::vector<protocol::SessionInfo>& sessions)>
      versions;
  // The run's gateway from the relay tool and the configuration.
  std::function<std::string(const std::string& tool, const client_config::Config& cfg)> current_gateway;
  // The operator's consent on standard error and standard input.
  ConfirmFn prompt_consent;
};
Steps& DefaultSteps();
class ScopedSteps {
 public:
  explicit ScopedSteps(Steps steps);
  ~ScopedSteps();
  ScopedSteps(const ScopedSteps&) = delete;
  ScopedSteps& operator=(const ScopedSteps&) = delete;

 private:
  Steps saved_;
};

// Prints every health row in order; gives what is printed after them.
Outcome GatherDiagnostic(const Inputs& in);

// "<program> doctor: <question>? [y/N] " on standard error, one line read
// from standard input; yes for "y" or "yes" in any case, white space
// trimmed. The end of input is no.
bool PromptConsent(const std::string& question);
// The answer rule alone.
bool ConsentAnswerIsYes(std::string_view answer);

// The gateway as the missing-user remedy shows it: "local", a long
// fingerprint cut to 8 hex digits, "<fp|name>" for none, else whole.
std::string GatewayShown(std::string_view gateway);

}  // namespace vantel::doctor
