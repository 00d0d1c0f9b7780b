// The routes export: parsing, the tool run and one gateway's relay set.
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "base/conn.h"
#include "base/format.h"
#include "base/json.h"
#include "base/process.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::quillane_matrix {

const base::Error& ErrRoutesUnavailable = base::Sentinel("quillane_matrix: routes unavailable");
const base::Error& ErrRoutesSchema = base::Sentinel("quillane_matrix: routes schema too old");

VANTEL_JSON(Face, (Address, "address"), (Kind, "face"), (Pick, "pick"), (Dialable, "dialable"))
VANTEL_JSON(GatewayRelays, (Default, "default"), (System, "system"), (Edges, "edges"), (Dial, "dial"))
VANTEL_JSON(GatewayEntry, (ID, "id"), (Name, "name"), (Relays, "relays"))
VANTEL_JSON(RelayEntry, (ID, "id"), (RelayID, "relay_id"), (ShortID, "short_id"), (Name, "name"), (Kind, "kind"),
            (Origin, "origin"), (LAN, "lan"), (Faces, "faces"))

namespace {

struct SchemaOnly {
  int64_t schema = 0;
};
VANTEL_JSON(SchemaOnly, (schema, "schema"))

struct ExportDefaults {
  std::string gateway;
};
VANTEL_JSON(ExportDefaults, (gateway, "gateway"))

struct Export {
  int64_t schema = 0;
  std::vector<GatewayEntry> gateways;
  std::vector<RelayEntry> relays;
  ExportDefaults defaults;
};
VANTEL_JSON(Export, (schema, "schema"), (gateways, "gateways"), (relays, "relays"), (defaults, "defaults"))

}  // namespace

std::vector<std::string> Matrix::Gateways() const {
  std::vector<std::string> ids;
  ids.reserve(gateways_.size());
  for (const auto& [id, entry] : gateways_) ids.push_back(id);  // std::map: ascending by bytes
  return ids;
}

const GatewayEntry* Matrix::Gateway(std::string_view gateway) const {
  auto it = gateways_.find(gateway);
  return it == gateways_.end() ? nullptr : &it->second;
}

const RelayEntry* Matrix::Relay(std::string_view relay) const {
  auto it = relays_.find(relay);
  return it == relays_.end() ? nullptr : &it->second;
}

std::string Matrix::GatewayName(std::string_view gateway) const {
  const GatewayEntry* g = Gateway(gateway);
  return g ? g->Name : std::string();
}

bool Matrix::HasGateway(std::string_view gateway) const { return Gateway(gateway) != nullptr; }

std::string Matrix::DialRelayForGateway(std::string_view gateway) const {
  const GatewayEntry* g = Gateway(gateway);
  return g ? g->Relays.Dial : std::string();
}

std::string Matrix::RelayKind(std::string_view relay) const {
  const RelayEntry* r = Relay(relay);
  return r ? r->Kind : std::string();
}

std::string Matrix::RelayOrigin(std::string_view relay) const {
  const RelayEntry* r = Relay(relay);
  return r ? r->Origin : std::string();
}

base::Result<MatrixPtr> Parse(std::string_view data) {
  SchemaOnly head;
  if (base::Error err = base::json::Unmarshal(data, head)) return base::Errorf("quillane_matrix: parse: %w", err);
  if (head.schema < kMinSchema) {
    return base::Errorf(
        "%w: this quillane-cli emits routes schema %d and %s needs %d — upgrade quillane-cli (the two ship "
        "together)",
        ErrRoutesSchema, head.schema, std::string(build_channel::Names().Client), kMinSchema);
  }
  Export whole;
  if (base::Error err = base::json::Unmarshal(data, whole)) return base::Errorf("quillane_matrix: parse: %w", err);
  auto m = std::make_shared<Matrix>();
  for (GatewayEntry& g : whole.gateways) m->gateways_.insert_or_assign(g.ID, std::move(g));
  for (RelayEntry& r : whole.relays) m->relays_.insert_or_assign(r.ID, std::move(r));
  m->default_gateway_ = std::move(whole.defaults.gateway);
  return MatrixPtr(std::move(m));
}

base::Result<std::string> runRoutesJSONWithin(const std::string& tool, std::chrono::nanoseconds limit) {
  base::ProcessSpec launch;
  launch.argv = {tool, "routes", "--json"};
  // A group of its own, so the kill at the limit reaches whatever the tool started.
  launch.group = base::ProcessSpec::Group::kNewGroup;
  const base::Deadline deadline = std::chrono::steady_clock::now() + limit;
  base::RunOptions opts;
  opts.kill_grace = kKillGrace;
  base::RunResult res = base::Run(launch, deadline, opts);
  base::Error cause = res.error;
  if (!cause && !res.status.success()) cause = base::Error::New(res.status.String());
  if (cause) return base::Errorf("%w: %s routes --json: %v", ErrRoutesUnavailable, tool, cause);
  return std::move(res.out);
}

RoutesExecFn& RoutesExec() {
  static RoutesExecFn fn = [](const std::string& tool) { return runRoutesJSONWithin(tool, kRoutesLimit); };
  return fn;
}

base::Result<MatrixPtr> Load(const std::string& tool) {
  VANTEL_ASSIGN_OR_RETURN(std::string out, RoutesExec()(tool));
  return Parse(out);
}

namespace {

int RelayRank(const std::string& id, std::string_view dial, const std::map<std::string, std::string>& kind) {
  if (!dial.empty() && id == dial) return -1;
  auto it = kind.find(id);
  if (it == kind.end()) return 2;
  if (it->second == "system") return 0;
  if (it->second == "edge") return 1;
  return 2;
}

const std::string& URLOf(const std::map<std::string, std::string>& url, const std::string& id) {
  static const std::string kNone;
  auto it = url.find(id);
  return it == url.end() ? kNone : it->second;
}

}  // namespace

void sortRelayIDs(std::vector<std::string>& ids, std::string_view dial, const std::map<std::string, std::string>& url,
                  const std::map<std::string, std::string>& kind) {
  std::sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
    const int ra = RelayRank(a, dial, kind);
    const int rb = RelayRank(b, dial, kind);
    if (ra != rb) return ra < rb;
    const std::string& ua = URLOf(url, a);
    const std::string& ub = URLOf(url, b);
    if (ua != ub) return ua < ub;
    return a < b;
  });
}

RelaySet MatrixRelaySet(const Matrix& matrix, std::string_view gateway) {
  RelaySet set;
  const GatewayEntry* g = matrix.Gateway(gateway);
  if (!g) return set;
  if (!g->Relays.System.empty()) set.ids.push_back(g->Relays.System);
  for (const std::string& e : g->Relays.Edges) {
    if (e != g->Relays.System) set.ids.push_back(e);
  }
  for (const std::string& id : set.ids) {
    const RelayEntry* r = matrix.Relay(id);
    set.url[id] = r ? r->Origin : std::string();
    if (!r) continue;
    if (!r->Kind.empty()) set.kind[id] = r->Kind;
    if (!r->LAN.empty()) set.lan[id] = r->LAN;
    if (!r->Faces.empty()) set.faces[id] = r->Faces;
  }
  sortRelayIDs(set.ids, g->Relays.Dial, set.url, set.kind);
  return set;
}

}  // namespace vantel::quillane_matrix
