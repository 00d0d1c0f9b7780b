// Least bodies while the real ones are written.
#include "cli/internal/pairing/pairing.h"

namespace vantel::pairing {

PairAction PairActionFor(unsigned char, const PairView&) { return PairAction::kNone; }
std::string SignerFP(const std::shared_ptr<client_auth::Signer>& signer) {
  return signer ? client_auth::FingerprintSHA256(signer->Public()) : "";
}
PairView PairApplyProbe(const base::Error&, std::string_view, PairView view) { return view; }
std::shared_ptr<PairSession> PairSession::New(SessionArgs args) {
  return std::shared_ptr<PairSession>(new PairSession(std::move(args)));
}
PairSession::PairSession(SessionArgs args)
    : a_(std::move(args)), v_(a_.view), clock_(a_.clock ? a_.clock : &base::DefaultClock()),
      stop_once_(std::make_shared<std::once_flag>()) {}
PairSession::~PairSession() { Stop(); }
bool PairSession::Act(PairAction) { return false; }
bool PairSession::Apply(const ProbeResult&) { return false; }
bool PairSession::Tick() { return false; }
void PairSession::Start(std::shared_ptr<client_auth::Signer>, bool) {}
std::shared_ptr<client_auth::Signer> PairSession::ChooseSigner() { return nullptr; }
void PairSession::Stop() {
  std::call_once(*stop_once_, [this] { done_.Close(); });
}
std::shared_ptr<client_auth::Signer> PairSession::OnlySigner() const { return nullptr; }
base::Error ProbeAuthOnce(const std::string&, std::string_view, const std::vector<std::shared_ptr<client_auth::Signer>>&,
                          std::shared_ptr<client_auth::Signer>) {
  return base::Error::New("not built");
}
base::Error ProbeHandshake(base::Conn&, base::Duration, const std::function<base::Error()>& login, base::Clock&) {
  return login();
}
std::shared_ptr<Prober> WireProber(std::string, client_auth::AuthState) { return nullptr; }

PairHeader PairPickerHeader(bool, const PairView&) { return {}; }
std::string PairStatusText(bool, const PairView&) { return ""; }
std::string PairPendingStatus(const PairView&) { return ""; }
std::string PairElapsedText(base::Duration) { return ""; }
std::vector<PairKey> PairKeyChoices(const std::vector<std::shared_ptr<client_auth::Signer>>&) { return {}; }
std::string RenderPairKeys(const std::vector<PairKey>&, size_t) { return ""; }
std::string PairRowLabel(PairForm) { return ""; }
std::string PairNotice(const PairView&) { return ""; }
std::vector<std::pair<std::string, std::string>> PairHints(PairForm, bool) { return {}; }

GateSteps& Steps() {
  static GateSteps steps = DefaultGateSteps();
  return steps;
}
GateSteps DefaultGateSteps() { return {}; }
base::Result<bool> Gate(const std::string& socket, std::string_view gateway, const client_auth::AuthState& auth,
                        const client_config::Config& cfg) {
  if (Steps().gate) return Steps().gate(socket, gateway, auth, cfg);
  return GatePairing(socket, gateway, auth, cfg);
}
base::Result<bool> GatePairing(const std::string&, std::string_view, const client_auth::AuthState&,
                               const client_config::Config&) {
  return true;
}
base::Result<bool> RunPairGate(const GateInput&) { return true; }
FormResult RunPairForm(const GateInput&, const PairView&) { return FormResult::kStop; }
FormResult FormResultOf(const PairSession&, bool) { return FormResult::kStop; }
std::string PairCacheGwFP(std::string_view gateway) { return std::string(gateway); }
bool ClearPairedCache(client_config::Config&, std::string_view, std::string_view) { return false; }
void SavePairCache(std::string_view, std::string_view, std::string_view, PairState) {}
void ApplyPairCache(client_config::Config&, std::string_view, std::string_view, std::string_view, PairState) {}
bool GatewayHasUser(std::string_view, std::string_view, const client_config::Config&) { return false; }

}  // namespace vantel::pairing
