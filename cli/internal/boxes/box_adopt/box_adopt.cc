#include "cli/internal/boxes/box_adopt/box_adopt.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "cli/internal/verb_support/verb_kit/cmd_host_integration.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "core/protocol/instance_id.h"

namespace vantel::box_adopt {

using client_config::BoxPref;
using client_config::Config;

const base::Error& kErrNotInstanceID =
    base::Sentinel("not a " + std::string(build_channel::Names().Daemon) + " instance id");
const base::Error& kErrNoSuchBox = base::Sentinel("no such box");
const base::Error& kErrBoxAmbiguous = base::Sentinel("more than one box answers to that name; give the box id");

base::Error NewAdoptOwnedError(std::string_view group_name) {
  return base::Error::Make(AdoptOwnedError{std::string(group_name)},
                           "the instance already belongs to box " + std::string(group_name));
}

AdoptSteps& AdoptStepsNow() {
  static AdoptSteps steps{verb_kit::LoadVerbConfig, verb_kit::SaveConfig};
  return steps;
}

base::Result<const BoxPref*> AdoptTarget(std::string_view instance, std::string_view box, const Config& cfg) {
  if (!protocol::instance_id::Valid(instance)) return kErrNotInstanceID;
  // BoxForInstance only reads, whatever its signature says.
  const BoxPref* owner = const_cast<Config&>(cfg).BoxForInstance(instance);
  const BoxPref* target = nullptr;
  base::Error miss;
  if (auto it = cfg.BoxSet.find(std::string(box)); it != cfg.BoxSet.end()) {
    target = &it->second;
  } else {
    std::vector<std::string> keys = box_select::MatchBoxes(box, cfg);
    if (keys.empty()) {
      miss = kErrNoSuchBox;
    } else if (keys.size() > 1) {
      miss = kErrBoxAmbiguous;
    } else {
      target = cfg.BoxFor(keys.front());
      if (target == nullptr) miss = kErrNoSuchBox;
    }
  }
  if (owner != nullptr && (target == nullptr || owner->ID != target->ID)) {
    return NewAdoptOwnedError(verb_kit::TrellBoxGroupName(*owner, cfg));
  }
  if (target == nullptr) return miss;
  return target;
}

std::string AdoptChange(std::string_view instance, const BoxPref& box, const Config& cfg) {
  return "adopt devbox instance " + std::string(instance) + " into box " + verb_kit::TrellBoxGroupName(box, cfg) +
         " (" + box.ID + ")";
}

base::Error StampHistoryBox(std::string_view instance, std::string_view box_id) {
  VANTEL_ASSIGN_OR_RETURN(local_session::Listing listing, local_session::List(instance));
  base::Error first;
  for (const local_session::Meta& meta : listing.records) {
    base::Result<std::shared_ptr<local_session::Session>> s = local_session::Open(instance, meta.LocalID);
    if (!s.ok()) continue;
    base::Error err = (*s)->SetBox(box_id, instance);
    if (err && !first) first = err;
  }
  return first;
}

base::Error AdoptInstance(std::string_view instance, std::string_view box_id) {
  Config cfg;
  VANTEL_TRY(AdoptStepsNow().load(cfg));
  auto it = cfg.BoxSet.find(std::string(box_id));
  if (it == cfg.BoxSet.end()) return kErrNoSuchBox;
  std::vector<std::string>& ids = it->second.InstanceIDs;
  if (std::find(ids.begin(), ids.end(), instance) == ids.end()) {
    ids.push_back(std::string(instance));
    VANTEL_TRY(AdoptStepsNow().save(cfg));
  }
  return StampHistoryBox(instance, box_id);
}

}  // namespace vantel::box_adopt
