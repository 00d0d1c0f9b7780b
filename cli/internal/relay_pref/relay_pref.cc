#include "cli/internal/relay_pref/relay_pref.h"

#include <map>
#include <optional>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "cli/internal/build_channel/build_channel.h"

namespace vantel::relay_pref {
namespace {

// A preference file is a few relays; anything far larger is not ours.
constexpr std::size_t kMaxFileBytes = std::size_t(1) << 20;

struct GatewayFile {
  std::vector<Relay> relays;
  std::string chosen;
};
VANTEL_JSON(GatewayFile, (relays, "relays"), (chosen, "chosen", base::json::omitempty))

struct FlatState {
  std::vector<Relay> relays;
  std::string pinned;
};
VANTEL_JSON(FlatState, (relays, "relays"), (pinned, "pinned", base::json::omitempty))

struct FlatFile {
  std::map<std::string, FlatState> gateways;
  std::map<std::string, std::string> chosen;
};
VANTEL_JSON(FlatFile, (gateways, "gateways"), (chosen, "chosen", base::json::omitempty))

std::string FlatPath(std::string_view dir) {
  return std::string(dir) + "/" + build_channel::StateName("relays.json");
}

// Whether a relay's cool-down ends after now; an unreadable time counts as
// none.
bool Cooling(const Relay& r, base::Time now) {
  if (r.cooldown_until.empty()) return false;
  base::Result<base::Time> until = base::ParseRFC3339(r.cooldown_until);
  return until.ok() && until->After(now);
}

}  // namespace

std::vector<std::string> State::EffectiveOrder(base::Time now, std::string_view first) const {
  std::vector<std::string> out;
  bool first_found = false;
  for (const Relay& r : relays) {
    if (!first.empty() && r.id == first) {
      first_found = true;
      continue;
    }
    if (r.skip || Cooling(r, now)) continue;
    out.push_back(r.id);
  }
  if (first_found) out.insert(out.begin(), std::string(first));
  return out;
}

std::string State::FallbackRelay(base::Time now) const {
  const std::vector<std::string> order = EffectiveOrder(now, "");
  if (order.empty()) return "";
  auto observed = [&](const std::string& id) -> std::string {
    for (const Relay& r : relays) {
      if (r.id == id) return r.observed;
    }
    return "";
  };
  for (const std::string& id : order) {
    if (observed(id) == kObservedReachable) return id;
  }
  // Only a relay recorded as untested counts here, not one never observed.
  for (const std::string& id : order) {
    if (observed(id) == kObservedUntested) return id;
  }
  return order.front();
}

std::string DefaultDir() { return build_channel::UserDir(); }

std::string GatewayPath(std::string_view dir, std::string_view gateway) {
  return std::string(dir) + "/" + build_channel::StateName("relays.d") + "/" + std::string(gateway) + ".json";
}

base::Result<Loaded> LoadGateway(std::string_view dir, std::string_view gateway) {
  const std::string path = GatewayPath(dir, gateway);
  base::Result<std::string> text = base::ReadRegularFile(path, kMaxFileBytes);
  if (!text.ok()) {
    if (base::Is(text.error(), base::kNotExist)) return Loaded{};
    return text.error();
  }
  GatewayFile file;
  if (base::Error err = base::json::Unmarshal(*text, file)) {
    return base::Errorf("relay_pref: parse %s: %w", path, err);
  }
  Loaded out;
  out.state.relays = std::move(file.relays);
  out.chosen = std::move(file.chosen);
  return out;
}

base::Error SaveGateway(std::string_view dir, std::string_view gateway, const State& state, std::string_view chosen) {
  const std::string path = GatewayPath(dir, gateway);
  VANTEL_TRY(base::MkdirAll(path.substr(0, path.rfind('/')), 0700));
  GatewayFile file{.relays = state.relays, .chosen = std::string(chosen)};
  VANTEL_ASSIGN_OR_RETURN(std::string text, base::json::MarshalIndent(file, "", "  "));
  return base::WriteFileAtomic(path, text, base::AtomicWriteOptions{.mode = 0600, .temp_pattern = ".relays-*.json"});
}

base::Error MigrateFlat(std::string_view dir) {
  const std::string flat = FlatPath(dir);
  VANTEL_ASSIGN_OR_RETURN(base::FileInfo info, base::Stat(flat));
  if (!info.exists) return {};
  VANTEL_ASSIGN_OR_RETURN(std::string text, base::ReadRegularFile(flat, kMaxFileBytes));
  FlatFile file;
  if (base::Error err = base::json::Unmarshal(text, file)) return base::Errorf("relay_pref: parse %s: %w", flat, err);
  // A relay pinned in the older form is that gateway's chosen relay.
  for (auto& [gw, st] : file.gateways) {
    if (!st.pinned.empty()) file.chosen[gw] = std::exchange(st.pinned, "");
  }
  std::map<std::string, bool> named;
  for (const auto& [gw, st] : file.gateways) named[gw] = true;
  for (const auto& [gw, id] : file.chosen) named[gw] = true;
  for (const auto& [gw, unused] : named) {
    base::Result<base::FileInfo> existing = base::Stat(GatewayPath(dir, gw));
    if (existing.ok() && existing->exists) continue;  // never overwritten
    State st;
    if (auto it = file.gateways.find(gw); it != file.gateways.end()) st.relays = it->second.relays;
    auto chosen = file.chosen.find(gw);
    VANTEL_TRY(SaveGateway(dir, gw, st, chosen != file.chosen.end() ? chosen->second : ""));
  }
  return base::Rename(flat, flat + ".migrated");
}

}  // namespace vantel::relay_pref
