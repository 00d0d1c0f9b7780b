/*
 * Turns the boxes of a configuration into one flat list of rows. BuildBoxTree splits the boxes
 * into local, pinned and remote, leaves out those that are this machine under another route, and
 * gives each group to AppendSection, which has AppendBoxRows write the rows of each box. BoxRows
 * runs the same code for a single box. The route key chosen for a box is also the key its session
 * counts are asked for. Nothing is kept between calls, and the box pointers are borrowed from the
 * Config, which must outlive the call.
 */
#include "cli/internal/boxes/box_tree/box_tree.h"

#include <algorithm>
#include <string>

#include "base/strings.h"

namespace vantel::box_tree {

namespace {

using client_config::BoxPref;
using client_config::Config;

Row Plain(RowKind kind) {
  Row r;
  r.Kind = kind;
  return r;
}

Row Section(const char* title) {
  Row r = Plain(RowKind::kSection);
  r.Name = title;
  return r;
}

void AppendBoxRows(std::vector<Row>& rows, const BoxPref& box, const TreeInput& in);

void AppendSection(std::vector<Row>& rows, const char* title, const std::vector<const BoxPref*>& boxes,
                   const TreeInput& in) {
  rows.push_back(Section(title));
  rows.push_back(Plain(RowKind::kRule));
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (i > 0) {
      Row gap = Plain(RowKind::kGap);
      gap.Dashed = true;
      rows.push_back(std::move(gap));
    }
    AppendBoxRows(rows, *boxes[i], in);
  }
  rows.push_back(Plain(RowKind::kGap));
}

std::string SSHKeyOf(const BoxPref& b) {
  if (!b.PinnedHost.empty()) return b.PinnedHost;
  return b.SSHHosts.empty() ? std::string() : b.SSHHosts.front();
}

// The gateway wins even for a local box; the fixed local route serves only a local box without
// one. The result is empty for a remote box with neither gateway nor host.
std::string RouteKeyOf(const BoxPref& b) {
  if (!b.GatewayFP.empty()) return b.GatewayFP;
  if (b.Local) return std::string(client_config::kLocalRoute);
  return SSHKeyOf(b);
}

// IsThisMachine with the local daemon's fingerprint looked up once.
bool ThisMachine(const BoxPref& box, const Config& cfg, const std::string& local_fp) {
  // A stored host fingerprint settles it either way: a mismatch or an unknown local fingerprint
  // means no, even if a route's instance id would match.
  if (!box.HostFP.empty()) return !local_fp.empty() && base::strings::EqualFold(local_fp, box.HostFP);
  auto it = cfg.Gateways.find(std::string(client_config::kLocalRoute));
  // An empty instance id must stop here, or it would equal the empty id of a gateway that has none
  // recorded.
  if (it == cfg.Gateways.end() || it->second.InstanceID.empty()) return false;
  const std::string& id = it->second.InstanceID;
  auto has = [&](const std::string& key) {
    auto g = cfg.Gateways.find(key);
    return g != cfg.Gateways.end() && g->second.InstanceID == id;
  };
  if (!box.GatewayFP.empty() && has(box.GatewayFP)) return true;
  for (const std::string& h : box.SSHHosts) {
    if (has(h)) return true;
  }
  return false;
}

// A missing key gives a value-initialised result, 0 or an empty string here, and inserts nothing.
template <class M>
auto Lookup(const M& m, const std::string& key) -> typename M::mapped_type {
  auto it = m.find(key);
  return it == m.end() ? typename M::mapped_type{} : it->second;
}

}  // namespace

std::string AdvertCell(const BoxAdvert& advert) {
  switch (advert.state) {
    case AdvertState::kFetching: return "\xE2\x80\xA6";
    case AdvertState::kKnown: return advert.names.empty() ? "\xE2\x80\x94" : std::to_string(advert.names.size());
    case AdvertState::kFailed: return "?";
    case AdvertState::kUnknown: break;
  }
  return "";
}

std::vector<Row> BoxRows(const BoxPref& box, const TreeInput& in) {
  std::vector<Row> rows;
  AppendBoxRows(rows, box, in);
  return rows;
}

namespace {

// A box's rows appended in place: a rebuild of a thousand boxes moves no
// row twice.
void AppendBoxRows(std::vector<Row>& rows, const BoxPref& box, const TreeInput& in) {
  Row r;
  r.BoxID = box.ID;
  r.Kind = RowKind::kBox;
  r.Name = box.Local && !in.LocalName.empty() ? in.LocalName : box.DisplayName();
  r.RouteKey = RouteKeyOf(box);
  r.SSHKey = SSHKeyOf(box);
  r.RelayCount = Lookup(in.RelayCounts, box.GatewayFP);
  r.PinnedRelay = Lookup(in.PinnedRelays, box.GatewayFP);
  r.HostCount = static_cast<int>(box.SSHHosts.size());
  r.PinnedHost = PinnedHostDisplay(box, in.SSH);
  r.Local = box.Local;
  r.Pinned = box.Pinned;
  if (!box.Local) {
    // Relays decide when there is no host: stored "ssh" with 0 hosts and 2 relays gives
    // "quillane", while 0 relays gives "ssh" whatever is stored.
    const bool ssh = (box.Transport == "ssh" && r.HostCount > 0) || r.RelayCount < 1;
    r.Transport = ssh ? "ssh" : "quillane";
  }
  r.HasUsers = !box.Users.empty();
  if (in.Advert) r.Ext = AdvertCell(in.Advert(box));
  auto count = [&](const std::string& user) { return in.Counts ? in.Counts(r.RouteKey, user) : 0; };
  if (r.HasUsers) {
    r.User = box.Users.front().Name;
    r.Count = count(r.User);
  }
  // An index, not a reference, because emplace_back below may reallocate the vector; for the same
  // reason first is bound only after u is appended. The keys are read from rows[at] since r has
  // been moved from.
  const std::size_t at = rows.size();
  rows.push_back(std::move(r));
  for (std::size_t i = 1; i < box.Users.size(); ++i) {
    Row& u = rows.emplace_back();
    const Row& first = rows[at];
    u.BoxID = box.ID;
    u.Kind = RowKind::kUser;
    u.User = box.Users[i].Name;
    u.Count = in.Counts ? in.Counts(first.RouteKey, u.User) : 0;
    u.Local = box.Local;
    u.RouteKey = first.RouteKey;
    u.SSHKey = first.SSHKey;
  }
}

}  // namespace

std::vector<Row> BuildBoxTree(const TreeInput& in) {
  std::vector<Row> rows;
  if (in.Cfg == nullptr) return rows;
  const Config& cfg = *in.Cfg;
  const std::vector<const BoxPref*> all = cfg.Boxes();
  // Each box's rows and the gap after it, three sections' heads and ends.
  std::size_t want = 10;
  // The 10 covers title, rule and closing gap of three sections plus the add-host row; a box with
  // 3 users adds 3 rows and 1 gap.
  for (const BoxPref* b : all) want += std::max<std::size_t>(b->Users.size(), 1) + 1;
  rows.reserve(want);
  if (in.LocalPresent) {
    std::vector<const BoxPref*> local;
    for (const BoxPref* b : all) {
      if (b->Local) local.push_back(b);
    }
    AppendSection(rows, "Local", local, in);
  }
  std::vector<const BoxPref*> pinned, remote;
  const std::string local_fp = in.LocalPresent ? cfg.LocalRavudidFP() : std::string();
  for (const BoxPref* b : all) {
    // Local boxes never reach the other two sections, so without LocalPresent they are not shown
    // at all.
    if (b->Local) continue;
    if (in.LocalPresent && ThisMachine(*b, cfg, local_fp)) continue;  // the Local section shows it
    (b->Pinned ? pinned : remote).push_back(b);
  }
  if (!pinned.empty()) AppendSection(rows, "Pinned", pinned, in);
  // Remote appears even when empty if nothing is pinned, so the list has at least one section.
  if (!remote.empty() || pinned.empty()) AppendSection(rows, "Remote", remote, in);
  bool any_box = false;
  // The rows are searched, not the configuration, because a configured box may have been left out
  // above.
  for (const Row& r : rows) any_box = any_box || r.Kind == RowKind::kBox;
  if (!any_box) rows.push_back(Plain(RowKind::kAddHost));
  return rows;
}

bool IsThisMachine(const BoxPref& box, const Config& cfg) {
  return ThisMachine(box, cfg, box.HostFP.empty() ? std::string() : cfg.LocalRavudidFP());
}

std::string PinnedHostDisplay(const BoxPref& box, const std::vector<ssh_config::Stanza>& stanzas) {
  const std::string host = SSHKeyOf(box);
  if (host.empty()) return "";
  for (const ssh_config::Stanza& s : stanzas) {
    if (s.Alias == host) return ssh_config::Display(s);
  }
  return host;
}

bool RowHasUser(const Row& row) {
  return !row.User.empty() && (row.Kind == RowKind::kBox || row.Kind == RowKind::kUser);
}

int64_t BoxHeaderRow(const std::vector<Row>& rows, int64_t index) {
  if (index < 0 || index >= static_cast<int64_t>(rows.size())) return -1;
  const std::string& id = rows[static_cast<std::size_t>(index)].BoxID;
  if (id.empty()) return -1;
  // Walks up from the row itself, so a box row finds itself and a user row finds its box.
  for (int64_t i = index; i >= 0; --i) {
    const Row& r = rows[static_cast<std::size_t>(i)];
    if (r.Kind == RowKind::kBox && r.BoxID == id) return i;
  }
  return -1;
}

}  // namespace vantel::box_tree
