#include "cli/app/host_terminal/host_terminal_open.h"

#include "base/strings.h"
#include "cli/app/host_terminal/host_terminal_labels.h"

namespace vantel::app::host_terminal {

std::string OpenTarget::BlockLabel() const {
  return host_terminal::BlockLabel(box_id.empty() ? gw_fp : box_id, user, sid);
}

std::string OpenTarget::GroupKey() const {
  if (unorganized) return "unorganized";
  if (own_server) return CapLabel(user + "@local");
  if (view_own) return CapLabel(user);
  return CapLabel(user + "@" + box);
}

bool Identity::Covers(const OpenTarget& t) const {
  if (!t.box_id.empty() && gw16 == t.box_id) return true;
  if (!t.legacy_key.empty() && base::strings::EqualFold(gw16, t.legacy_key)) return true;
  return !gw16.empty() && t.gw_fp.starts_with(gw16);
}

Identity ParseIdentity(std::string_view label) {
  if (!IsBlockLabel(label)) return {};
  std::vector<std::string> parts = base::strings::Split(label, ":");
  return {parts[1].substr(0, 16), parts[2], parts[3], true};
}

}  // namespace vantel::app::host_terminal
