// The load's checks of hand-edited entries. Box ids and route keys become
// file and folder names, and ssh hosts become ssh arguments, so a file gets
// the same checks as the edits that write them. An entry that fails is held
// back: no lookup or edit sees it, yet the record encodes it back as it was,
// so a save never deletes what the user typed and can still mend.
#include "base/format.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/config_internal.h"
#include "cli/internal/config/client_config/save.h"

namespace vantel::client_config {

namespace {

// Why a box may not be used, or no error. A box is found by its key and
// named by its id, so the two must agree; a box without an id is the box of
// its key.
base::Error boxProblem(const std::string& key, const BoxPref& box) {
  VANTEL_TRY(ValidateRouteKey(key));
  if (!box.ID.empty() && box.ID != key) {
    return base::Errorf("client_config: its id %q differs from the key it is filed under", box.ID);
  }
  if (!box.GatewayFP.empty()) VANTEL_TRY(ValidateRouteKey(box.GatewayFP));
  for (const std::string& host : box.SSHHosts) VANTEL_TRY(ValidateSSHHost(host));
  if (!box.PinnedHost.empty()) VANTEL_TRY(ValidateSSHHost(box.PinnedHost));
  return {};
}

// Why a gateway entry may not be used, or no error. The key of an ssh entry
// is an ssh destination.
base::Error gatewayProblem(const std::string& key, const GatewayPref& entry) {
  if (entry.Kind == "ssh") return ValidateSSHHost(key);
  return ValidateRouteKey(key);
}

}  // namespace

void Config::holdUnsafeEntries(const std::string& path, bool report) {
  for (auto it = BoxSet.begin(); it != BoxSet.end();) {
    if (base::Error why = boxProblem(it->first, it->second)) {
      if (report) reportSkippedEntry(path, base::Sprintf("box %q", it->first), why);
      heldBoxes_.insert(BoxSet.extract(it++));
    } else {
      if (it->second.ID.empty()) it->second.ID = it->first;
      ++it;
    }
  }
  for (auto it = Gateways.begin(); it != Gateways.end();) {
    if (base::Error why = gatewayProblem(it->first, it->second)) {
      if (report) reportSkippedEntry(path, base::Sprintf("gateway entry %q", it->first), why);
      heldGateways_.insert(Gateways.extract(it++));
    } else {
      ++it;
    }
  }
}

bool Config::boxIDTaken(const std::string& id) const { return BoxSet.contains(id) || heldBoxes_.contains(id); }

bool Config::routeHeld(std::string_view key) const {
  for (const auto& [id, box] : heldBoxes_) {
    if (box.Answers(key)) return true;
  }
  return false;
}

void ConfigAccess::holdUnsafeEntries(Config& c, const std::string& path) { c.holdUnsafeEntries(path); }

}  // namespace vantel::client_config
