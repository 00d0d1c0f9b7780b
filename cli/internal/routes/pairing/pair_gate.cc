/*
 * Decides whether a session may go on with a gateway, given the user and keys at hand. Gate enters
 * through the replaceable steps, GatePairing collects the cached state and the prober into a
 * GateInput, and RunPairGate decides from that: a cached pairing passes at once, a terminal gets
 * the pairing form, and otherwise one probe settles it. A pairing found on the way goes through
 * the persist step to SavePairCache, which loads the configuration, applies the verdict and saves.
 * Steps is shared, unlocked state that most functions here consult at call time.
 */
#include <unistd.h>

#include "base/files.h"
#include "base/format.h"
#include "cli/internal/routes/client_auth/guard.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/routes/pairing/pairing.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/control_exchange.h"

namespace vantel::pairing {

// The first call fills the steps from DefaultGateSteps, so that function must not call Steps
// itself: re-entering the initialisation of a static is undefined.
GateSteps& Steps() {
  static GateSteps steps = DefaultGateSteps();
  return steps;
}

GateSteps DefaultGateSteps() {
  GateSteps s;
  s.gate = GatePairing;
  // With this default an interactive gate answers false for an unpaired user, since RunPairGate
  // turns kStop into false.
  s.pair_picker = [](const std::shared_ptr<PairSession>&) { return FormResult::kStop; };
  s.interactive = [] { return isatty(STDIN_FILENO) == 1; };
  s.new_prober = [](const std::string& socket, const client_auth::AuthState& auth) {
    return WireProber(socket, auth);
  };
  s.classify = [](const base::Error& err) { return err.Text(); };
  s.log_event = [](std::string_view) {};
  s.persist = SavePairCache;
  s.access_check = [](const std::string& change) { return client_auth::OperatorGuard().Check(change); };
  return s;
}

base::Result<bool> Gate(const std::string& socket, std::string_view gateway, const client_auth::AuthState& auth,
                        const client_config::Config& cfg) {
  if (Steps().gate) return Steps().gate(socket, gateway, auth, cfg);
  return GatePairing(socket, gateway, auth, cfg);
}

// The cache is keyed by the current relay selector's gateway when it has one, so the name passed
// in counts only without a selector or when its key is empty.
std::string PairCacheGwFP(std::string_view gateway) {
  if (std::shared_ptr<relay_select::Selector> sel = relay_select::Current()) {
    if (std::string key = sel->gateway(); !key.empty()) return key;
  }
  return std::string(gateway);
}

namespace {

// The result points into users and is valid only while that vector lives unchanged; callers that
// read through it keep the list in a local first.
const client_config::UserPref* FindUser(const std::vector<client_config::UserPref>& users, std::string_view name) {
  for (const auto& u : users) {
    if (u.Name == name) return &u;
  }
  return nullptr;
}

void Persist(const PersistFn& persist, std::string_view key, std::string_view user, std::string_view fp,
             PairState st) {
  if (persist) persist(key, user, fp, st);
}

void LogEvent(std::string_view event) {
  if (Steps().log_event) Steps().log_event(event);
}

}  // namespace

base::Result<bool> GatePairing(const std::string& socket, std::string_view gateway,
                               const client_auth::AuthState& auth, const client_config::Config& cfg) {
  GateInput in;
  in.cache_key = PairCacheGwFP(gateway);
  in.gateway_name = cfg.GatewayName(in.cache_key);
  in.socket = socket;
  in.auth = auth;
  const std::vector<client_config::UserPref> users = cfg.GatewayUsers(in.cache_key);
  if (const client_config::UserPref* u = FindUser(users, auth.user)) {
    in.paired = u->Paired;
    in.paired_fp = u->PairedFP;
  }
  in.prober = Steps().new_prober ? Steps().new_prober(socket, auth) : WireProber(socket, auth);
  in.interactive = Steps().interactive && Steps().interactive();
  in.persist = Steps().persist;
  return RunPairGate(in);
}

// Three outcomes: true lets the session go on, false means the form was stopped, and an error
// carries the reason or sends the caller back to the box choice.
base::Result<bool> RunPairGate(const GateInput& in) {
  if (in.auth.user.empty()) {
    if (in.interactive) {
      LogEvent("no_user");
      return flow_errors::BoxReturnError({.gw_fp = in.cache_key, .user = ""});
    }
    const std::string client(build_channel::Names().Client);
    return base::Errorf("%w: no user set for this gateway — set one with `" + client +
                            " gateways user` (or pass -user <name>)",
                        route::kErrInternal);
  }
  // A key revoked since is found by the session flow's own login.
  if (in.paired) return true;
  if (in.interactive) {
    PairView view;
    view.state = PairState::kChecking;
    view.gateway = in.gateway_name;
    view.gw_fp = in.cache_key;
    view.user = in.auth.user;
    switch (RunPairForm(in, view)) {
      case FormResult::kProceed: return true;
      case FormResult::kUserRefused:
        LogEvent("user_refused_gate");
        return flow_errors::BoxReturnError({.gw_fp = in.cache_key, .user = in.auth.user});
      default: return false;
    }
  }
  base::Error err = in.prober ? in.prober->ProbeAll() : route::kErrNoRoutes;
  // Only a single signer tells which key was accepted. With two or more the fingerprint stays
  // empty, and the pairing is saved without one.
  const std::string fp = in.auth.signers.size() == 1 ? SignerFP(in.auth.signers.front()) : "";
  PairView view;
  view.state = PairState::kPaired;
  view.gateway = in.gateway_name;
  view.gw_fp = in.cache_key;
  view = PairApplyProbe(err, fp, view);
  // Without an operator the probe's own error tells what to do (for a
  // pending key, the approval to run on an enrolled device).
  if (view.state != PairState::kPaired) return err;
  // Saving has no say in the answer: the persist step returns nothing, so the gate passes even if
  // the cache could not be written. The form's branch above does not save here, because the
  // session was given the persist step.
  Persist(in.persist, in.cache_key, in.auth.user, fp, PairState::kPaired);
  return true;
}

FormResult RunPairForm(const GateInput& in, const PairView& view) {
  SessionArgs args;
  args.view = view;
  args.auth = in.auth;
  args.probe = in.prober;
  args.paired_fp = in.paired_fp;
  args.persist = in.persist;
  std::shared_ptr<PairSession> session = PairSession::New(std::move(args));
  FormResult result = Steps().pair_picker ? Steps().pair_picker(session) : FormResult::kStop;
  // Stopped here whatever the picker returned, so a picker need not stop the session itself.
  session->Stop();
  return result;
}

// The order settles overlaps: quitting beats every state, and a refused user stays refused even if
// the screen was dismissed. A dismissed screen in another state, such as pending, still proceeds.
FormResult FormResultOf(const PairSession& session, bool quit_or_error) {
  if (quit_or_error) return FormResult::kStop;
  if (session.View().state == PairState::kUserRefused) return FormResult::kUserRefused;
  if (session.Dismissed() || session.View().state == PairState::kPaired) return FormResult::kProceed;
  return FormResult::kStop;
}

bool GatewayHasUser(std::string_view cache_key, std::string_view user, const client_config::Config& cfg) {
  // The pointer is compared within this expression and not kept, since the list may be a
  // temporary.
  return FindUser(cfg.GatewayUsers(cache_key), user) != nullptr;
}

void ApplyPairCache(client_config::Config& cfg, std::string_view cache_key, std::string_view user,
                    std::string_view key_fp, PairState state) {
  if (cache_key.empty() || user.empty()) return;
  switch (state) {
    case PairState::kPaired: {
      // Only a user not yet listed needs the access check, because only then does a pairing add an
      // entry. A refusal leaves the configuration as it was.
      if (!GatewayHasUser(cache_key, user, cfg)) {
        const std::string change = "add user " + std::string(user) + " to gateway " + std::string(cache_key);
        if (Steps().access_check && Steps().access_check(change)) return;
      }
      // An error here ends the step before the mark is set, so no pairing is recorded for a user
      // who could not be added.
      if (cfg.AddGatewayUserPreservingSelection(cache_key, user)) return;
      cfg.SetGatewayUserPaired(cache_key, user, key_fp);
      return;
    }
    case PairState::kPending:
    case PairState::kNotPaired: cfg.ClearGatewayUserPaired(cache_key, user); return;
    // Verdicts such as kUnreachable say nothing about the key, so an earlier pairing is kept.
    default: return;
  }
}

void SavePairCache(std::string_view cache_key, std::string_view user, std::string_view key_fp, PairState state) {
  client_config::Config cfg;
  // No file yet is an empty configuration, which the save creates.
  if (base::Error err = client_config::Load(cfg); err && !base::Is(err, base::kNotExist)) return;
  ApplyPairCache(cfg, cache_key, user, key_fp, state);
  (void)client_config::Update(cfg);
}

bool ClearPairedCache(client_config::Config& cfg, std::string_view cache_key, std::string_view user) {
  if (cache_key.empty() || user.empty()) return false;
  const std::vector<client_config::UserPref> users = cfg.GatewayUsers(cache_key);
  const client_config::UserPref* u = FindUser(users, user);
  // Read before the clear below, so the answer is about the state the caller's cfg had on entry.
  const bool was = u != nullptr && u->Paired;
  cfg.ClearGatewayUserPaired(cache_key, user);
  // The clear above changes only the caller's copy; this step updates the saved file, which
  // SavePairCache loads afresh.
  Persist(Steps().persist, cache_key, user, "", PairState::kNotPaired);
  return was;
}

}  // namespace vantel::pairing
