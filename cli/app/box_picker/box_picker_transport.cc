// The transport and routes cells of a remote box: the route a plain ⏎ takes
// (the relay or ssh, as the box's transport says), the switch between the
// two with t, and what ⏎ on the routes cell opens.
#include <string>

#include "base/format.h"
#include "cli/app/box_picker/box_picker.h"

namespace vantel::app::box_picker {

// The message after a switch, worded by whether a user is focused. For "box", "ssh" and "ann" it
// reads "box → ssh · ⏎ connects ann over ssh"; with an empty user it says to press ⏎ on a user
// instead.
std::string TransportSwitchedTip(std::string_view name, std::string_view transport, std::string_view user) {
  if (!user.empty()) return base::Sprintf("%s → %s · ⏎ connects %s over %s", name, transport, user, transport);
  return base::Sprintf("%s → %s · ⏎ on a user connects over %s", name, transport, transport);
}

// Null when the focus belongs to no box. The pointer goes into brows, so it must not be used after
// the rows are rebuilt.
const box_tree::Row* GatewayUI::BoxHeader() const {
  const int64_t head = box_tree::BoxHeaderRow(brows, focus.Row);
  return head >= 0 ? &brows[static_cast<std::size_t>(head)] : nullptr;
}

// On a row that is not a user row, the user counts only while the focus is in the user column. A
// focus outside brows gives an empty string.
std::string GatewayUI::FocusedUser() const {
  if (focus.Row < 0 || focus.Row >= static_cast<int64_t>(brows.size())) return "";
  const box_tree::Row& r = brows[static_cast<std::size_t>(focus.Row)];
  if (!box_tree::RowHasUser(r)) return "";
  return focus.Col == kColUser || r.Kind == box_tree::RowKind::kUser ? r.User : std::string();
}

// pickVia is set even when the answer is false, which means a box without ssh hosts, or no box at
// all.
bool GatewayUI::ChoosePickVia() {
  const box_tree::Row* head = BoxHeader();
  if (head != nullptr && head->Transport == "quillane") {
    pickVia = kRelay;
    return true;
  }
  pickVia = kSSH;
  const BoxPref* box = BoxUnder();
  return box != nullptr && !box->SSHHosts.empty();
}

bool GatewayUI::BoxEnterTransportCell() {
  if (focus.Col == kColTransport) {
    BoxSwitchTransport();
    return false;
  }
  const box_tree::Row* head = BoxHeader();
  if (head != nullptr && head->Transport == "quillane") return BoxRelays();
  return BoxHosts();
}

// A merge is proposed only if the suggestion targets this very box; a suggestion for another box
// falls through to the pairing advice.
std::string GatewayUI::QuillaneRemedy(const BoxPref& box) const {
  if (cfg) {
    const MergeSuggestion s = SuggestMerge(*cfg);
    if (s.found && s.targetBoxID == box.ID) return "m to merge it with " + GatewayDisplay(s.gatewayFP);
  }
  return "pair one, then g to reload";
}

void GatewayUI::BoxSwitchTransport() {
  BoxPref* box = BoxUnderForWrite();
  if (box == nullptr) {
    message = std::string(kNothingHere);
    return;
  }
  if (box->Local) {
    message = std::string(kLocalNoTransport);
    return;
  }
  if (base::Error refused = Guard("switch the transport of " + box->DisplayName())) {
    Refused(refused);
    return;
  }
  const box_tree::Row* head = BoxHeader();
  // Name, transport and user are copied out before RebuildBoxes, because the header row they come
  // from may not outlive it.
  const std::string name = head != nullptr ? head->Name : box->DisplayName();
  const std::string current = head != nullptr ? head->Transport : std::string();
  std::string next;
  // Any other transport, an empty one included, is treated as ssh and so switches to quillane.
  if (current == "quillane") {
    if (box->SSHHosts.empty()) {
      message = name + " has no ssh host — h to add one";
      return;
    }
    next = "ssh";
  } else {
    if (!QuillaneUsable()) {
      message = name + " has no quillane gateway — " + QuillaneRemedy(*box);
      return;
    }
    next = "quillane";
  }
  const std::string user = FocusedUser();
  box->Transport = next;
  (void)SaveConfig();
  RebuildBoxes();
  message = TransportSwitchedTip(name, next, user);
}

}  // namespace vantel::app::box_picker
