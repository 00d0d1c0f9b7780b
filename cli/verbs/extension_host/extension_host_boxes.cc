// boxes.list, boxes.resolve and boxes.marked, and the per-box steps.
#include <optional>

#include "base/strings.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/verbs/ext/extension_wire.h"
#include "cli/verbs/extension_host/extension_host.h"
#include "cli/verbs/extension_host/extension_host_internal.h"

namespace vantel::verbs::extension_host {

namespace {

using client_config::BoxPref;
using client_config::Config;

std::vector<std::string> UserNamesOf(const Config& cfg, std::string_view route) {
  std::vector<std::string> names;
  for (const client_config::UserPref& u : cfg.GatewayUsers(route)) names.push_back(u.Name);
  return names;
}

struct BoxRowTail {
  std::string id;
  std::optional<std::vector<std::string>> marks;
  std::string pinned_ssh;
};
VANTEL_JSON(BoxRowTail, (id, "id", base::json::omitempty), (marks, "marks"), (pinned_ssh, "pinned_ssh"))

struct Resolved {
  std::string address, user, box, fp, kind, id;
};
VANTEL_JSON(Resolved, (address, "address"), (user, "user"), (box, "box"), (fp, "fp"), (kind, "kind"),
            (id, "id", base::json::omitempty))

struct MarkParams {
  std::optional<std::string> mark;
};
VANTEL_JSON(MarkParams, (mark, "mark"))

struct MarkedBox {
  std::string name;
  std::string fp;
  std::optional<std::vector<std::string>> users;
};
VANTEL_JSON(MarkedBox, (name, "name"), (fp, "fp"), (users, "users"))

struct MarkedBoxes {
  std::optional<std::vector<MarkedBox>> boxes;
};
VANTEL_JSON(MarkedBoxes, (boxes, "boxes"))

// The display name, fingerprint and kind of a resolved gateway key.
struct Identity {
  std::string name, fp, kind;
};
Identity BoxIdentity(const std::string& key, const quillane_matrix::Matrix* m, const Config& cfg) {
  if (key == client_config::kLocalRoute) {
    std::string name = cfg.GatewayName(key);
    return {name.empty() ? std::string(client_config::kLocalRoute) : std::move(name), cfg.LocalBoxFP(), "local"};
  }
  if (auto it = cfg.Gateways.find(key); it != cfg.Gateways.end() && it->second.Kind == "ssh") return {key, "", "ssh"};
  return {box_select::DisplayGatewayName(key, m, cfg), gateway_list::MatrixRowFP(key, cfg), "quillane"};
}

MarkedBox MarkedBoxOf(const BoxPref& box, const Config& cfg) {
  MarkedBox out{.name = box.DisplayName(), .fp = box.Local ? cfg.LocalBoxFP() : box.IdentityFP(), .users = {}};
  out.users.emplace();
  if (box.Local) {
    *out.users = UserNamesOf(cfg, client_config::kLocalRoute);
  } else if (!box.GatewayFP.empty()) {
    *out.users = UserNamesOf(cfg, box.GatewayFP);
  } else if (!box.SSHHosts.empty()) {
    *out.users = UserNamesOf(cfg, box.SSHHosts.front());
  }
  return out;
}

}  // namespace

std::string GatewayRowKey(const gateway_list::Row& row) {
  if (!row.route.empty()) return row.route;
  if (row.Kind == "ssh") return row.Name;
  if (row.Kind == "local") return std::string(client_config::kLocalRoute);
  return row.FP;
}

std::string HostBoxIDOf(std::string_view key, const BoxPref* box, const Config& cfg) {
  if (key == client_config::kLocalRoute) return gateway_list::OwnBoxID(cfg);
  return box != nullptr ? box->ID : "";
}

std::vector<std::string> ExtensionMarksOf(const BoxPref* box, std::string_view extension) {
  std::vector<std::string> marks;
  if (box == nullptr) return marks;
  const std::string prefix = std::string(extension) + "/";
  for (const std::string& m : box->Marks) {
    if (base::strings::HasPrefix(m, prefix)) marks.push_back(m.substr(prefix.size()));
  }
  return marks;
}

std::string PinnedSSHOf(const BoxPref* box) {
  if (box == nullptr) return "";
  if (!box->PinnedHost.empty()) return box->PinnedHost;
  return box->SSHHosts.empty() ? "" : box->SSHHosts.front();
}

Method BoxesList(std::string extension) {
  return [extension = std::move(extension)](const base::Context&,
                                            const base::json::Raw& params) -> base::Result<base::json::Raw> {
    VANTEL_TRY(extension::hostapi::DecodeNoParams(params));
    VANTEL_ASSIGN_OR_RETURN(HostBoxes hb, LoadHostBoxes());
    const Config& cfg = *hb.cfg;
    std::string list = "[";
    for (gateway_list::Row& row : gateway_list::Rows(hb.matrix.get(), cfg)) {
      const std::string key = GatewayRowKey(row);
      // One lookup a row: a listing of many boxes makes many rows.
      const BoxPref* box = cfg.BoxFor(key);
      BoxRowTail tail{.id = HostBoxIDOf(key, box, cfg),
                      .marks = ExtensionMarksOf(box, extension),
                      .pinned_ssh = PinnedSSHOf(box)};
      VANTEL_ASSIGN_OR_RETURN(std::string head, gateway_list::RowJSONText(std::move(row)));
      VANTEL_ASSIGN_OR_RETURN(std::string more, base::json::Marshal(tail));
      if (list.size() > 1) list += ',';
      list += WithMembers(std::move(head), std::string_view(more).substr(1, more.size() - 2));
    }
    return base::json::Raw(R"({"boxes":)" + list + "]}");
  };
}

Method BoxesResolve() {
  return [](const base::Context&, const base::json::Raw& params) -> base::Result<base::json::Raw> {
    AddressParams p;
    VANTEL_TRY(extension::hostapi::DecodeHostParams(params, p));
    if (!p.address) return BadParams("boxes.resolve needs an address, <user>@<box>");
    base::Result<ext::ResolvedExt> r = ext::ResolveExtAddress(*p.address);
    if (!r.ok()) return HostAddressError(r.error());
    const Config& cfg = *r->cfg;
    const quillane_matrix::MatrixPtr m = HostMatrix(cfg);
    const Identity who = BoxIdentity(r->rs.GatewayFP, m.get(), cfg);
    return Encoded(Resolved{.address = r->rs.User + "@" + who.name,
                            .user = r->rs.User,
                            .box = who.name,
                            .fp = who.fp,
                            .kind = who.kind,
                            .id = HostBoxIDOf(r->rs.GatewayFP, cfg.BoxFor(r->rs.GatewayFP), cfg)});
  };
}

Method BoxesMarked(extension::Installed installed) {
  return [installed = std::move(installed)](const base::Context&,
                                            const base::json::Raw& params) -> base::Result<base::json::Raw> {
    MarkParams p;
    VANTEL_TRY(extension::hostapi::DecodeHostParams(params, p));
    bool own = false;
    for (const extension::Mark& mk : installed.manifest.marks) own = own || (p.mark && mk.id == *p.mark);
    if (!own) return BadParams("boxes.marked needs one of this extension's own marks");
    VANTEL_ASSIGN_OR_RETURN(HostBoxes hb, LoadHostBoxes());
    MarkedBoxes out;
    out.boxes.emplace();
    for (const BoxPref* box : hb.cfg->BoxesMarked(installed.name + "/" + *p.mark)) {
      out.boxes->push_back(MarkedBoxOf(*box, *hb.cfg));
    }
    return Encoded(out);
  };
}

}  // namespace vantel::verbs::extension_host
