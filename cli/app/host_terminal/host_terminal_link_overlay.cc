/*
 * Wraps the reconnect box hooks so that the link bridge hears of a drop before the box is shown,
 * and of the return after it is hidden or retired.
 */
#include "cli/app/host_terminal/host_terminal_link_overlay.h"

#include <utility>

namespace vantel::app::host_terminal {

void OverlayLinkReport(attach::DropHooks& h, std::function<std::shared_ptr<LinkBridge>()> link) {
  auto down = [link](auto inner) {
    return [link, inner](auto&&... args) {
      // The bridge is looked up at each call, so it may be absent or replaced.
      if (std::shared_ptr<LinkBridge> l = link()) l->Down();
      if (inner) inner(std::forward<decltype(args)>(args)...);
    };
  };
  auto up = [link](auto inner) {
    return [link, inner](auto&&... args) {
      if (inner) inner(std::forward<decltype(args)>(args)...);
      if (std::shared_ptr<LinkBridge> l = link()) l->Up();
    };
  };
  h.show_reconnect_box = down(h.show_reconnect_box);
  h.show_reconnect_box_with = down(h.show_reconnect_box_with);
  h.hide_reconnect_box = up(h.hide_reconnect_box);
  h.retire_reconnect_box = up(h.retire_reconnect_box);
}

}  // namespace vantel::app::host_terminal
