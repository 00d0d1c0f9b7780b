// Merging a relay gateway's box into another box of the same machine: the
// rule that notices the pair (both routes reported the same daemon
// instance), the offer on the hint line, the m key and its answers, and the
// merge itself. A declined offer is remembered and never made again.
#include <string>

#include "base/strings.h"
#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/routes/quillane_matrix/gateway_name.h"

namespace vantel::app::box_picker {

namespace {

// The box has the instance through the local route or one of its ssh hosts.
bool BoxHasInstance(const Config& cfg, const BoxPref& box, const std::string& instance) {
  // The caller must pass a non-empty instance: an empty one would equal the id of any route that
  // has none.
  if (box.Local && cfg.GatewayInstanceID(client_config::kLocalRoute) == instance) return true;
  for (const std::string& h : box.SSHHosts) {
    if (cfg.GatewayInstanceID(h) == instance) return true;
  }
  return false;
}

}  // namespace

// Returns the first open pair in the order of cfg.Boxes(), or a default suggestion that callers
// must test through found.
MergeSuggestion SuggestMerge(const Config& cfg) {
  const std::vector<const BoxPref*> boxes = cfg.Boxes();
  for (const BoxPref* g : boxes) {
    if (g->GatewayFP.empty()) continue;
    const std::string instance = cfg.GatewayInstanceID(g->GatewayFP);
    // Without a known instance there is nothing to compare, so the gateway is passed over.
    if (instance.empty()) continue;
    for (const BoxPref* t : boxes) {
      // The target must have no gateway of its own, so two gateway boxes are never paired, even
      // when they report the same instance.
      if (t == g || !t->GatewayFP.empty() || !BoxHasInstance(cfg, *t, instance)) continue;
      // A declined pair skips this target only; the same gateway can still be offered another box.
      if (cfg.MergeIsDismissed(g->GatewayFP, t->ID)) continue;
      return {g->GatewayFP, g->ID, t->ID, true};
    }
  }
  return {};
}

std::string GatewayUI::GatewayDisplay(std::string_view gateway_fp) const {
  static const Config empty;
  return quillane_matrix::DisplayGatewayName(gateway_fp, route.Matrix.get(), cfg ? *cfg : empty);
}

// Case is ignored, so "Home" finds "home". When two boxes share a name, the first in the
// configuration's order wins.
BoxPref* GatewayUI::BoxLabelled(std::string_view name) {
  if (!cfg) return nullptr;
  for (BoxPref* b : cfg->Boxes()) {
    if (base::strings::EqualFold(b->DisplayName(), name)) return b;
  }
  return nullptr;
}

void GatewayUI::RefreshMergeOffer() {
  // Cleared first, so that each early return below leaves no outdated offer on the hint line.
  mergeOffer.clear();
  if (!cfg) return;
  const MergeSuggestion s = SuggestMerge(*cfg);
  if (!s.found) return;
  const BoxPref* target = BoxByID(s.targetBoxID);
  if (target == nullptr) return;
  mergeOffer = GatewayDisplay(s.gatewayFP) + " and " + target->DisplayName() + " are the same machine — m to merge them";
}

void GatewayUI::BoxMerge() {
  const BoxPref* box = BoxUnder();
  if (box == nullptr) {
    message = std::string(kNothingHere);
    return;
  }
  if (base::Error refused = Guard("merge box " + box->DisplayName())) {
    Refused(refused);
    return;
  }
  const MergeSuggestion s = SuggestMerge(*cfg);
  // The suggestion applies from either side: m works on the gateway's box and on the box it would
  // join. On any other gateway box the user is asked to name a target instead.
  if (s.found && (s.gatewayFP == box->GatewayFP || s.targetBoxID == box->ID)) {
    MergeSuggested(s);
  } else if (!box->GatewayFP.empty()) {
    MergeIntoNamedBox(box->ID);
  } else {
    message = std::string(kNoGatewayToMerge);
  }
}

void GatewayUI::MergeSuggested(const MergeSuggestion& s) {
  const BoxPref* target = BoxByID(s.targetBoxID);
  if (target == nullptr) {
    message = "no such box";
    return;
  }
  // Both names are copied before the prompt, and target is not used after it.
  const std::string gw = GatewayDisplay(s.gatewayFP);
  const std::string into = target->DisplayName();
  const box_prompter::PromptText typed =
      AskInput("merge " + gw + " into " + into, "k keep " + into + " · g use " + gw + " · n no", "");
  // Leaving the prompt is not a refusal: nothing is recorded and the offer stays.
  if (!typed.ok) {
    Render();
    return;
  }
  const std::string answer = base::strings::ToLower(typed.text);
  if (answer == "g" || answer == "k") {
    // g passes true and the box takes the gateway box's name; k passes false and the target keeps
    // its own.
    ApplyMerge(s.targetBoxID, s.gatewayFP, answer == "g");
    return;
  }
  if (answer == "n") {
    // SuggestMerge checks this record, so the RebuildBoxes below already drops the offer or moves
    // on to another pair.
    cfg->DismissMerge(s.gatewayFP, s.targetBoxID);
    (void)SaveConfig();
    message = "not merged — " + gw + " and " + into + " stay apart";
    RebuildBoxes();
  } else {
    message = "merge unchanged — k, g or n";
  }
  Render();
}

// Takes the box's id instead of a pointer and looks it up again once the prompt is over. An empty
// answer or a box that is gone only repaints.
void GatewayUI::MergeIntoNamedBox(const std::string& box_id) {
  const box_prompter::PromptText typed = AskInput("merge into box", "e.g. home-server", "");
  const BoxPref* box = BoxByID(box_id);
  if (typed.ok && !typed.text.empty() && box != nullptr) {
    const BoxPref* found = BoxLabelled(typed.text);
    if (found == nullptr) {
      message = "no such box: " + typed.text;
    } else if (found->ID == box_id) {
      message = "that is the box the gateway is already on";
    } else {
      ApplyMerge(found->ID, box->GatewayFP, false);
      return;
    }
  }
  Render();
}

void GatewayUI::ApplyMerge(const std::string& target_id, const std::string& gateway_fp, bool use_gateway_name) {
  const BoxPref* target = BoxByID(target_id);
  const BoxPref* gw_box = cfg->BoxFor(gateway_fp);
  // The names are read before AttachGateway changes the boxes: afterwards the gateway's own box
  // may be gone and the target may show another name.
  const std::string shown = target != nullptr ? BoxShownName(*target) : std::string();
  const std::string own = gw_box != nullptr ? gw_box->OwnName() : std::string();
  // On failure the error goes to the hint line, and nothing is saved or rebuilt.
  if (base::Error err = cfg->AttachGateway(target_id, gateway_fp)) {
    message = err.Text();
    Render();
    return;
  }
  // Looked up afresh, because the pointer taken before the attach may no longer hold.
  if (BoxPref* t = BoxByID(target_id)) {
    if (use_gateway_name) {
      t->SetName(own);
    } else if (t->Name.empty() && !t->Local) {
      t->SetName(shown);
    }
  }
  (void)SaveConfig();
  RebuildBoxes();
  // The focus is searched in brows, so this must follow RebuildBoxes. The last box and user are
  // updated too, so later rebuilds that have no focused row return to the merged box.
  if (const BoxPref* t = BoxByID(target_id)) {
    focus = InitialFocus(brows, t->ID, t->LastUser);
    lastBoxID = t->ID;
    lastBoxUser = t->LastUser;
    message = "merged into " + t->DisplayName();
  }
  Render();
}

}  // namespace vantel::app::box_picker
