// The box page's keys: the focus over the tree's cells, ⏎, the connect keys,
// the pin and the reload, the pick the picker hands back and the refusals
// that keep the picker open. The edits, merges, the transport switch and
// the hosts and relays pages have files of their own; the extensions view
// this build lacks says so on the hint line.
#include <string>

#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"

namespace vantel::app::box_picker {

using box_tree::Focus;
using box_tree::Row;
using box_tree::RowKind;

namespace {

constexpr unsigned char kLeft = 28;
constexpr unsigned char kRight = 29;

bool InBounds(const std::vector<Row>& rows, int64_t i) { return i >= 0 && i < static_cast<int64_t>(rows.size()); }

bool LocalRow(const std::vector<Row>& rows, int64_t i) { return InBounds(rows, i) && rows[i].Local; }

std::string PinnedHostAlias(const BoxPref& box) {
  if (!box.PinnedHost.empty()) return box.PinnedHost;
  return box.SSHHosts.empty() ? std::string() : box.SSHHosts.front();
}

}  // namespace

Focus FocusRight(const std::vector<Row>& rows, Focus f) {
  if (!InBounds(rows, f.Row) || f.Col >= kColExt) return f;
  if (f.Col <= kColBox) {
    const int64_t head = box_tree::BoxHeaderRow(rows, f.Row);
    return {head >= 0 ? head : f.Row, kColUser};
  }
  if (rows[f.Row].Local) return f;
  return {f.Row, f.Col + 1};
}

Focus FocusStep(const std::vector<Row>& rows, Focus f, int dir) {
  const int64_t n = static_cast<int64_t>(rows.size());
  if (f.Col == kColUser) {
    for (int64_t i = f.Row + dir; i >= 0 && i < n; i += dir) {
      const RowKind k = rows[i].Kind;
      if (k == RowKind::kBox || k == RowKind::kUser || k == RowKind::kAddHost) return {i, kColUser};
    }
    return f;
  }
  const int64_t head = box_tree::BoxHeaderRow(rows, f.Row);
  const int64_t start = head >= 0 ? head : f.Row;
  for (int64_t i = start + dir; i >= 0 && i < n; i += dir) {
    if (rows[i].Kind == RowKind::kBox) return {i, f.Col};
  }
  return f;
}

Focus InitialFocus(const std::vector<Row>& rows, std::string_view box_id, std::string_view user) {
  const int64_t n = static_cast<int64_t>(rows.size());
  if (!box_id.empty() || !user.empty()) {
    for (int64_t i = 0; i < n; ++i) {
      const Row& r = rows[i];
      if (r.BoxID != box_id) continue;
      if (user.empty() ? r.Kind == RowKind::kBox : (box_tree::RowHasUser(r) && r.User == user)) return {i, kColUser};
    }
  }
  for (int64_t i = 0; i < n; ++i) {
    if (box_tree::RowHasUser(rows[i])) return {i, kColUser};
  }
  for (int64_t i = 0; i < n; ++i) {
    if (rows[i].Kind == RowKind::kBox || rows[i].Kind == RowKind::kAddHost) return {i, kColUser};
  }
  return {0, kColUser};
}

std::pair<std::string, std::string> BoxFocusFor(std::string_view gateway, std::string_view user, const Config& cfg) {
  const BoxPref* box = gateway.empty() ? nullptr : cfg.BoxFor(gateway);
  std::string u(user);
  if (box == nullptr && !cfg.LastGateway.empty()) {
    box = cfg.BoxFor(cfg.LastGateway);
    u = cfg.GatewaySelectedUser(cfg.LastGateway);
  }
  if (box == nullptr) return {};
  if (u.empty()) u = box->LastUser;
  return {box->ID, u};
}

// ---- the focused box

const BoxPref* GatewayUI::BoxUnder() const {
  if (!cfg || !InBounds(brows, focus.Row)) return nullptr;
  const std::string& id = brows[focus.Row].BoxID;
  if (id.empty()) return nullptr;
  auto it = cfg->BoxSet.find(id);
  return it == cfg->BoxSet.end() ? nullptr : &it->second;
}

BoxPref* GatewayUI::BoxUnderForWrite() { return const_cast<BoxPref*>(BoxUnder()); }

std::string GatewayUI::BoxUser() const {
  if (focus.Col != kColBox && InBounds(brows, focus.Row) && box_tree::RowHasUser(brows[focus.Row])) {
    return brows[focus.Row].User;
  }
  const BoxPref* box = BoxUnder();
  if (box == nullptr) return "";
  if (!box->LastUser.empty()) return box->LastUser;
  return box->Users.empty() ? std::string() : box->Users.front().Name;
}

bool GatewayUI::QuillaneUsable() const {
  const int64_t head = box_tree::BoxHeaderRow(brows, focus.Row);
  return head >= 0 && brows[head].RelayCount > 0;
}

void GatewayUI::RememberFocus() {
  lastBoxID = InBounds(brows, focus.Row) ? brows[focus.Row].BoxID : std::string();
  lastBoxUser = BoxUser();
}

Pick GatewayUI::PickBox(bool ssh_only) const {
  const BoxPref* box = BoxUnder();
  if (box == nullptr) return {};
  std::string user = BoxUser();
  if (box->Local || LocalRow(brows, focus.Row)) return {kLocal, std::string(client_config::kLocalRoute), user, true};
  if (!ssh_only && QuillaneUsable()) return {kRelay, box->GatewayFP, user, true};
  if (std::string alias = PinnedHostAlias(*box); !alias.empty()) return {kSSH, alias, user, true};
  return {};
}

Pick GatewayUI::PickFocused() const {
  if (pickVia == kRelay) return PickBox(false);
  if (pickVia == kSSH) return PickBox(true);
  const int64_t head = InBounds(brows, focus.Row) && !brows[focus.Row].BoxID.empty()
                           ? box_tree::BoxHeaderRow(brows, focus.Row)
                           : -1;
  return PickBox(head >= 0 && brows[head].Transport == "ssh");
}

bool GatewayUI::EnsureLocalEnrolled() {
  if (!cfg) return true;
  auto it = cfg->Gateways.find(std::string(client_config::kLocalRoute));
  if (it != cfg->Gateways.end() && it->second.Kind == client_config::kLocalRoute) return true;
  box_select::Enrolment e = box_select::EnrollLocal(save, *cfg);
  if (e.err) {
    message = e.err.Text();
    return false;
  }
  *cfg = std::move(e.cfg);
  message.clear();
  RebuildBoxes();
  return true;
}

// ---- refusals

bool GatewayUI::RefusePick() { return RefuseUserlessPick() || RefuseQuillanePick(); }

bool GatewayUI::RefuseUserlessPick() {
  if (!chosen) return false;
  const std::string user = !userFlag.empty() ? userFlag : BoxUser();
  if (!user.empty()) return false;
  chosen = false;
  pickVia = kUnset;
  const int64_t head = box_tree::BoxHeaderRow(brows, focus.Row);
  if (head >= 0) {
    focus = {head, kColUser};
    message = display_text::Clean(brows[head].Name) + " has no user — ⏎ on + add user to add one";
  }
  return true;
}

// ---- keys

bool GatewayUI::BoxLoopKey(key_parse::ArrowReader& reader, unsigned char b) {
  switch (reader.Feed(b)) {
    case key_parse::ArrowNone: return false;
    case key_parse::ArrowUp: b = 'k'; break;
    case key_parse::ArrowDown: b = 'j'; break;
    case key_parse::ArrowLeft: b = kLeft; break;
    case key_parse::ArrowRight: b = kRight; break;
    default: break;
  }
  if (BoxKey(b) && !RefusePick()) return true;
  Render();
  return false;
}

bool GatewayUI::BoxKey(unsigned char b) {
  switch (b) {
    case 'q':
    case kCtrlC: return true;
    case '\r':
    case '\n': return BoxEnter();
    case kLeft:
    case kRight:
    case 'j':
    case 'k': BoxMove(b); return false;
    default: break;
  }
  switch (b) {
    case 'a':
    case 'd':
    case 'g':
    case 'h':
    case 'i':
    case 'l':
    case 'm':
    case 'r':
    case 's':
    case 't':
    case 'x':
    case 'b': CancelCountdown(); break;
    default: return false;
  }
  switch (b) {
    case 'a': BoxAddUser(); return false;
    case 'b': BoxConnectQuillane(); return chosen;
    case 'd': BoxDelete(); return false;
    case 'g': ReloadGateways(); return false;
    case 'h': return BoxHosts();
    case 'i': BoxTogglePin(); return false;
    case 'l': return BoxRelays();
    case 'm': BoxMerge(); return false;
    case 'r': BoxRename(); return false;
    case 's': BoxConnectSSH(); return chosen;
    case 't': BoxSwitchTransport(); return false;
    default:  // x
      OpenExtView();
      return false;
  }
}

void GatewayUI::BoxMove(unsigned char b) {
  CancelCountdown();
  message.clear();
  switch (b) {
    case kLeft: focus.Col = std::max(focus.Col - 1, kColBox); break;
    case kRight: {
      const Focus before = focus;
      focus = FocusRight(brows, focus);
      if (focus == before && focus.Col > kColBox && LocalRow(brows, focus.Row)) message = std::string(kLocalNoSSH);
      break;
    }
    case 'j': focus = FocusStep(brows, focus, +1); break;
    case 'k': focus = FocusStep(brows, focus, -1); break;
    default: break;
  }
}

bool GatewayUI::BoxEnter() {
  const BoxPref* box = BoxUnder();
  if (box == nullptr) {
    CancelCountdown();
    if (InBounds(brows, focus.Row) && brows[focus.Row].Kind == RowKind::kAddHost) {
      BoxAddFirstHost();
    } else {
      message = std::string(kNothingHere);
    }
    return false;
  }
  const Row& row = brows[focus.Row];
  if (focus.Col == kColUser && row.Kind == RowKind::kBox && !row.HasUsers) {
    CancelCountdown();
    BoxAddUser();  // the "+ add user" cell
    return false;
  }
  if (focus.Col == kColExt) {
    CancelCountdown();
    OpenExtView();
    return false;
  }
  if (focus.Col == kColTransport || focus.Col == kColRoutes) {
    CancelCountdown();
    return BoxEnterTransportCell();
  }
  if (!box->Local) {
    // The box's own transport decides the route; an ssh box without a host
    // opens its hosts page, where one is added.
    if (!ChoosePickVia()) {
      CancelCountdown();
      OpenHostView();
      return chosen;
    }
  } else if (!EnsureLocalEnrolled()) {
    CancelCountdown();
    return false;
  }
  RememberFocus();
  chosen = true;
  return true;
}

void GatewayUI::BoxConnectSSH() {
  const BoxPref* box = BoxUnder();
  if (box == nullptr) {
    message = std::string(kNothingHere);
  } else if (box->Local) {
    message = std::string(kLocalNoSSH);
  } else if (!box->SSHHosts.empty()) {
    RememberFocus();
    pickVia = kSSH;
    chosen = true;
  } else {
    OpenHostView();  // where a host is added; its own pick may choose the box
  }
}

void GatewayUI::BoxConnectQuillane() {
  const BoxPref* box = BoxUnder();
  if (box == nullptr) {
    message = std::string(kNothingHere);
    return;
  }
  if (box->Local && !EnsureLocalEnrolled()) return;
  if (box->Local || QuillaneUsable()) {
    RememberFocus();
    pickVia = kRelay;
    chosen = true;
    return;
  }
  message = std::string(kNoRelayRoute);
}

void GatewayUI::BoxTogglePin() {
  BoxPref* box = BoxUnderForWrite();
  if (box == nullptr) {
    message = std::string(kNothingHere);
    return;
  }
  if (box->Local) {
    message = std::string(kLocalNoPin);
    return;
  }
  if (base::Error refused = Guard("pin box " + box->DisplayName())) {
    Refused(refused);
    return;
  }
  const std::string id = box->ID;
  box->Pinned = !box->Pinned;
  (void)SaveConfig();
  RebuildBoxes();
  auto it = cfg->BoxSet.find(id);
  if (it == cfg->BoxSet.end()) return;
  message = (it->second.Pinned ? "pinned " : "unpinned ") + display_text::Clean(it->second.DisplayName());
}

void GatewayUI::ReloadGateways() {
  if (!bin.empty()) {
    base::Result<quillane_matrix::MatrixPtr> m = quillane_matrix::LoadRelayMatrix(bin);
    if (!m.ok()) {
      message = "reload: " + m.error().Text() + " — the list shown is the last one read";
      return;
    }
    route.Matrix = *m;
    matrix = *m;
  }
  ReloadSSH();
  ReloadRelayPins();
  RebuildBoxes();
  message = std::string(kReloaded);
}

}  // namespace vantel::app::box_picker
