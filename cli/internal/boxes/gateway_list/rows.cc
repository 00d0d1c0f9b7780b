#include "cli/internal/boxes/gateway_list/rows.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/json.h"
#include "cli/internal/routes/box_select/selectors.h"

namespace vantel::gateway_list {
namespace {

// A row as `gateways list --json` writes it: lists are never null.
struct RowJSON {
  std::string name;
  std::string fp;
  std::string kind;
  std::optional<std::vector<std::string>> users;
  bool this_machine = false;
  std::optional<std::vector<std::string>> names;
  std::string transport;
  std::optional<std::vector<std::string>> transports;
};
VANTEL_JSON(RowJSON, (name, "name"), (fp, "fp"), (kind, "kind"), (users, "users"), (this_machine, "this_machine"),
            (names, "names"), (transport, "transport"), (transports, "transports"))

using client_config::BoxPref;
using client_config::Config;
using box_select::DisplayGatewayName;
using box_select::LocalEnrolled;

std::string EntryKind(const Config& cfg, std::string_view key) {
  auto it = cfg.Gateways.find(std::string(key));
  return it == cfg.Gateways.end() ? std::string() : it->second.Kind;
}

// The users GatewayUsers(key) gives, by name, for the key's box (the one
// BoxFor finds, or null), which the caller has looked up once for the row.
std::vector<std::string> UserNames(const Config& cfg, std::string_view key, const BoxPref* box) {
  std::vector<std::string> names;
  if (box != nullptr) {
    for (const client_config::UserPref& u : box->Users) names.push_back(u.Name);
    return names;
  }
  for (const client_config::UserPref& u : cfg.GatewayUsers(key)) names.push_back(u.Name);
  return names;
}

std::vector<std::string> NamesOf(const BoxPref* box, std::string_view fallback) {
  if (box != nullptr) {
    std::vector<std::string> names = box->Names();
    if (!names.empty()) return names;
  }
  return {std::string(fallback)};
}

// Fills the row's routes and marks its box as shown.
void RowRoutes(std::string_view key, const BoxPref* box, std::set<std::string>& seen, const Config& cfg, Row& row) {
  std::vector<std::string> tokens;
  if (box != nullptr) {
    seen.insert(box->ID);
    if (box->Local) tokens.push_back("local");
    if (!box->PinnedHost.empty()) tokens.push_back("ssh:" + box->PinnedHost);
    for (const std::string& h : box->SSHHosts) {
      if (h != box->PinnedHost) tokens.push_back("ssh:" + h);
    }
    if (!box->GatewayFP.empty()) tokens.push_back("quillane:" + box->GatewayFP);
  } else if (key == client_config::kLocalRoute) {
    tokens.push_back("local");
  } else if (EntryKind(cfg, key) == "ssh") {
    tokens.push_back("ssh:" + std::string(key));
  } else {
    tokens.push_back("quillane:" + std::string(key));
  }
  row.Transports = std::move(tokens);
  row.Transport = row.Transports.empty() ? std::string() : row.Transports.front();
  row.route = std::string(key);
}

}  // namespace

std::vector<std::string> RowNames(std::string_view key, std::string_view fallback, const Config& cfg) {
  return NamesOf(cfg.BoxFor(key), fallback);
}

std::string MatrixRowFP(std::string_view key, const Config& cfg) {
  if (const BoxPref* box = cfg.BoxFor(key)) {
    if (!box->HostFP.empty()) return box->HostFP;
    if (!box->GatewayFP.empty()) return box->GatewayFP;
  }
  return std::string(key);
}

std::string OwnBoxID(const Config& cfg) { return cfg.OwnBoxID(); }

std::vector<Row> Rows(const Matrix* m, const Config& cfg) {
  std::set<std::string> seen;
  std::vector<Row> rows;
  const std::string local(client_config::kLocalRoute);
  if (LocalEnrolled(cfg)) {
    const BoxPref* box = cfg.BoxFor(local);
    Row row{.Name = cfg.GatewayName(local),
            .FP = cfg.LocalBoxFP(),
            .Kind = "local",
            .Users = UserNames(cfg, local, box),
            .ThisMachine = true,
            .Names = NamesOf(box, local)};
    RowRoutes(local, box, seen, cfg, row);
    rows.push_back(std::move(row));
  }
  if (m != nullptr) {
    for (const std::string& id : m->Gateways()) {
      const BoxPref* box = cfg.BoxFor(id);
      if (box != nullptr && seen.count(box->ID) > 0) continue;
      std::string name = DisplayGatewayName(id, m, cfg);
      Row row{.Name = name,
              .FP = MatrixRowFP(id, cfg),
              .Kind = "quillane",
              .Users = UserNames(cfg, id, box),
              .Names = NamesOf(box, name)};
      RowRoutes(id, box, seen, cfg, row);
      rows.push_back(std::move(row));
    }
  }
  for (const auto& [key, entry] : cfg.Gateways) {  // std::map: keys ascending
    if (entry.Kind != "ssh") continue;
    const BoxPref* box = cfg.BoxFor(key);
    Row row{.Name = key, .Kind = "ssh", .Users = UserNames(cfg, key, box), .Names = NamesOf(box, key)};
    RowRoutes(key, box, seen, cfg, row);
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

RowJSON JSONOf(Row r) {
  return RowJSON{.name = std::move(r.Name),
                 .fp = std::move(r.FP),
                 .kind = std::move(r.Kind),
                 .users = std::move(r.Users),
                 .this_machine = r.ThisMachine,
                 .names = std::move(r.Names),
                 .transport = std::move(r.Transport),
                 .transports = std::move(r.Transports)};
}

}  // namespace

base::Result<std::string> RowJSONText(Row row) { return base::json::Marshal(JSONOf(std::move(row))); }

int ListJSON(const Matrix* m, base::Writer& out, const Config& cfg) {
  std::optional<std::vector<RowJSON>> list(std::in_place);
  for (Row& r : Rows(m, cfg)) list->push_back(JSONOf(std::move(r)));
  base::Result<std::string> text = base::json::MarshalIndent(list, "", "  ");
  if (!text.ok()) return 1;
  return out.Write(*text + "\n") ? 1 : 0;
}

}  // namespace vantel::gateway_list
