// The devices view opened from the session picker: offered for the gateway
// and user the picker shows when that user is paired there and the run's
// route goes through relays.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vantel::app::picker {

class PickerPass;

// The gateway's display name and whether the view may be offered: the user
// is listed for the gateway in a freshly loaded configuration and paired.
std::pair<std::string, bool> PickerDevices(std::string_view gateway_key, std::string_view user);

// Whether the picker offers its v for that gateway and user: PickerDevices
// and a route through relays. The configuration is read again only when its
// file changed, so a paint pays one stat.
bool DevicesKeyOffered(std::string_view gateway_key, std::string_view user);

// The picker's v: runs the view over the picker's keys and screen when it is
// offered, then the picker draws itself again.
void OpenDevicesFromPicker(PickerPass& pass);

}  // namespace vantel::app::picker
