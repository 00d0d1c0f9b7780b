// The pairing gate: before the session flow, and whenever a caller needs the
// gateway's verdict on this client's key, it decides whether the run goes on.
// A user cached as paired passes at once; otherwise, with an operator at the
// terminal, the pairing screen runs until the key is approved, the operator
// gives up or continues, or the gateway refuses the user; without one, one
// probe decides. Every probe result keeps the configuration's paired cache
// up to date.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/pairing/pair_session.h"
#include "cli/internal/routes/pairing/pair_state.h"
#include "cli/internal/routes/pairing/pair_text.h"

namespace vantel::pairing {

// How a pairing screen ended.
enum class FormResult : int { kStop = 0, kProceed = 1, kUserRefused = 2 };

// The inputs of one gate decision.
struct GateInput {
  std::string cache_key;
  std::string gateway_name;
  std::string socket;
  client_auth::AuthState auth;
  bool paired = false;
  std::string paired_fp;
  bool interactive = false;
  std::shared_ptr<Prober> prober;
  PersistFn persist;
};

// The gate's replaceable steps; each filled with the real one at start and
// always called through Steps().
struct GateSteps {
  // The whole gate (Gate below calls it; tests of callers replace it).
  std::function<base::Result<bool>(const std::string& socket, std::string_view gateway,
                                   const client_auth::AuthState& auth, const client_config::Config& cfg)>
      gate;
  // Drives the pairing screen for a ready session and answers how it ended;
  // the program installs the session picker's pairing pass here. The default
  // has no screen and answers kStop.
  std::function<FormResult(const std::shared_ptr<PairSession>&)> pair_picker;
  // Whether an operator can answer: standard input is a terminal.
  std::function<bool()> interactive;
  // The prober for a socket and the run's credentials.
  std::function<std::shared_ptr<Prober>(const std::string& socket, const client_auth::AuthState& auth)> new_prober;
  // The one line an unreachable verdict is shown with (the program installs
  // its chain classifier; the default is the error's text).
  std::function<std::string(const base::Error&)> classify;
  // Writes one picker event to the connection log (default: none).
  std::function<void(std::string_view event)> log_event;
  // Saves a probe's verdict in the configuration file.
  PersistFn persist;
  // The access guard's check of a change to who may reach a box (adding
  // the paired user to a gateway).
  std::function<base::Error(const std::string& change)> access_check;
};
GateSteps& Steps();
GateSteps DefaultGateSteps();
class ScopedGateSteps {
 public:
  explicit ScopedGateSteps(GateSteps steps) : saved_(Steps()) { Steps() = std::move(steps); }
  ~ScopedGateSteps() { Steps() = std::move(saved_); }
  ScopedGateSteps(const ScopedGateSteps&) = delete;
  ScopedGateSteps& operator=(const ScopedGateSteps&) = delete;

 private:
  GateSteps saved_;
};

// The gate for gateway key `gateway` and the run's credentials; cfg is the
// run's configuration in memory, only read. true: go on; false without an
// error: end the run quietly; a flow_errors::BoxReturn error: back to the
// box picker; any other error ends the run with its message.
base::Result<bool> Gate(const std::string& socket, std::string_view gateway, const client_auth::AuthState& auth,
                        const client_config::Config& cfg);
// The real gate behind Steps().gate.
base::Result<bool> GatePairing(const std::string& socket, std::string_view gateway,
                               const client_auth::AuthState& auth, const client_config::Config& cfg);
base::Result<bool> RunPairGate(const GateInput& in);
// A session over in and view, driven by Steps().pair_picker; always stopped
// before it answers.
FormResult RunPairForm(const GateInput& in, const PairView& view);
// What a finished screen answers, read from its session.
FormResult FormResultOf(const PairSession& session, bool quit_or_error);

// The key the pairing of a gateway is cached under: the process relay
// selector's gateway key when there is one, else the given key.
std::string PairCacheGwFP(std::string_view gateway);
// Clears the user's paired mark in cfg and on disk; answers whether it was
// set (the gateway has since revoked the key).
bool ClearPairedCache(client_config::Config& cfg, std::string_view cache_key, std::string_view user);
// Loads the configuration afresh, applies the verdict and saves it under
// the file lock; failures are ignored.
void SavePairCache(std::string_view cache_key, std::string_view user, std::string_view key_fp, PairState state);
// The change SavePairCache writes: paired adds the user when unlisted (after
// the access guard's check) and marks them; pending or not paired clears
// the mark; other states change nothing.
void ApplyPairCache(client_config::Config& cfg, std::string_view cache_key, std::string_view user,
                    std::string_view key_fp, PairState state);
bool GatewayHasUser(std::string_view cache_key, std::string_view user, const client_config::Config& cfg);

}  // namespace vantel::pairing
