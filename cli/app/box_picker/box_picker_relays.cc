// The relays of a box (l): the relays list screen over a selector built for
// the box's gateway, inside the picker; a relay pinned with Enter picks the
// box over it.
#include <string>

#include "cli/app/box_picker/box_picker.h"
#include "cli/app/relay_pickers/relay_pickers.h"
#include "cli/internal/routes/relay_select/selector_init.h"

namespace vantel::app::box_picker {

bool GatewayUI::BoxRelays() {
  const BoxPref* box = BoxUnder();
  if (box == nullptr) {
    message = std::string(kNothingHere);
    return false;
  }
  if (box->GatewayFP.empty()) {
    message = std::string(kNoRelayRoute);
    return false;
  }
  std::shared_ptr<relay_select::Selector> selector;
  if (route.Matrix) selector = relay_select::BuildSelector(socket, bin, route.Matrix, box->GatewayFP);
  if (selector == nullptr) {
    message = "no relays for " + box->DisplayName();
    return false;
  }
  if (std::string warning = selector->takeInitWarning(); !warning.empty()) message = warning;
  const bool pinned = relay_pickers::RunRelaySubPicker(Keys(), [this](std::string_view s) { Write(s); }, selector);
  ReloadRelayPins();
  RebuildBoxes();
  if (pinned) {
    RememberFocus();
    pickVia = kRelay;
    chosen = true;
    return true;
  }
  Render();
  return false;
}

}  // namespace vantel::app::box_picker
