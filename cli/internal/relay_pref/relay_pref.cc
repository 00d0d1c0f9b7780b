#include "cli/internal/relay_pref/relay_pref.h"

namespace vantel::relay_pref {

std::vector<std::string> State::EffectiveOrder(base::Time, std::string_view) const { return {}; }
std::string State::FallbackRelay(base::Time) const { return ""; }
std::string DefaultDir() { return ""; }
std::string GatewayPath(std::string_view, std::string_view) { return ""; }
base::Result<Loaded> LoadGateway(std::string_view, std::string_view) { return Loaded{}; }
base::Error SaveGateway(std::string_view, std::string_view, const State&, std::string_view) { return {}; }
base::Error MigrateFlat(std::string_view) { return {}; }

}  // namespace vantel::relay_pref
