/*
 * Keeps each gateway's relays and chosen relay in a JSON file of its own, and moves the older
 * single file into that form. Loading and saving both get their path from GatewayPath, whose empty
 * result marks a key that cannot name a file. Saving encodes the state and replaces the file
 * atomically. MigrateFlat reads the flat file through LoadFile, writes the gateways that have no
 * file yet through SaveGateway, and renames the flat file last.
 */
#include "cli/internal/boxes/relay_pref/store.h"

#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::relay_pref {
namespace {

// A preference file is a few relays; anything far larger is not ours.
constexpr std::size_t kMaxFileBytes = std::size_t(1) << 20;

// The form on disk. It has no pinned field, so a State's pinned is never written back.
struct GatewayFile {
  std::vector<Relay> relays;
  std::string chosen;
};
VANTEL_JSON(GatewayFile, (relays, "relays"), (chosen, "chosen", base::json::omitempty))

struct FlatState {
  std::vector<Relay> relays;
  std::string pinned;
};
VANTEL_JSON(FlatState, (relays, "relays"), (pinned, "pinned", base::json::omitempty))

struct FlatRecord {
  std::map<std::string, FlatState> gateways;
  // Gateway to chosen relay id. A gateway's pinned relay overrides its entry here.
  std::map<std::string, std::string> chosen;
};
VANTEL_JSON(FlatRecord, (gateways, "gateways"), (chosen, "chosen", base::json::omitempty))

}  // namespace

std::string DefaultDir() { return build_channel::UserDir(); }

bool GatewayKeyNamesFile(std::string_view gateway) { return base::IsSafePathElement(gateway); }

std::string GatewayPath(std::string_view dir, std::string_view gateway) {
  // Load takes the empty path as nothing saved, save reports it as an error, and migration passes
  // over the gateway.
  if (!GatewayKeyNamesFile(gateway)) return "";
  return std::string(dir) + "/" + build_channel::StateName("relays.d") + "/" + std::string(gateway) + ".json";
}

std::string flatPath(std::string_view dir) { return std::string(dir) + "/" + build_channel::StateName("relays.json"); }

base::Result<Loaded> LoadGateway(std::string_view dir, std::string_view gateway) {
  const std::string path = GatewayPath(dir, gateway);
  if (path.empty()) return Loaded{};
  base::Result<std::string> text = base::ReadRegularFile(path, kMaxFileBytes);
  if (!text.ok()) {
    // A gateway never saved is the normal first run, not a failure; other read errors are passed
    // on.
    if (base::Is(text.error(), base::kNotExist)) return Loaded{};
    return text.error();
  }
  GatewayFile file;
  if (base::Error err = base::json::Unmarshal(*text, file)) {
    return base::Errorf("relay_pref: parse %s: %w", path, err);
  }
  Loaded out;
  out.state.relays = std::move(file.relays);
  out.chosen = std::move(file.chosen);
  return out;
}

base::Result<std::string> EncodeGateway(const State& state, std::string_view chosen) {
  return base::json::MarshalIndent(GatewayFile{.relays = state.relays, .chosen = std::string(chosen)}, "", "  ");
}

base::Error SaveBytes(const std::string& path, std::string_view bytes) {
  // The first save for this directory has to create it, open to the owner only.
  VANTEL_TRY(base::MkdirAll(base::filepath::Dir(path), 0700));
  return base::WriteFileAtomic(path, bytes, base::AtomicWriteOptions{.mode = 0600, .temp_pattern = ".relays-*.json"});
}

base::Error SaveGateway(std::string_view dir, std::string_view gateway, const State& state, std::string_view chosen) {
  const std::string path = GatewayPath(dir, gateway);
  if (path.empty()) return base::Errorf("relay_pref: gateway key %q cannot name a file", gateway);
  VANTEL_ASSIGN_OR_RETURN(std::string text, EncodeGateway(state, chosen));
  return SaveBytes(path, text);
}

base::Result<FlatFile> LoadFile(const std::string& path) {
  base::Result<std::string> text = base::ReadRegularFile(path, kMaxFileBytes);
  if (!text.ok()) {
    if (base::Is(text.error(), base::kNotExist)) return FlatFile{};
    return text.error();
  }
  FlatRecord record;
  if (base::Error err = base::json::Unmarshal(*text, record)) return base::Errorf("relay_pref: parse %s: %w", path, err);
  FlatFile out;
  // Taken over before the loop so that a pin can replace an entry: chosen r1 with pinned r2 ends
  // as r2.
  out.chosen = std::move(record.chosen);
  for (auto& [gw, st] : record.gateways) {
    // A relay pinned in the older form is that gateway's chosen relay.
    if (!st.pinned.empty()) out.chosen[gw] = std::exchange(st.pinned, "");
    out.gateways[gw] = State{.relays = std::move(st.relays)};
  }
  return out;
}

base::Error MigrateFlat(std::string_view dir) {
  const std::string flat = flatPath(dir);
  VANTEL_ASSIGN_OR_RETURN(base::FileInfo info, base::Stat(flat));
  // LoadFile would read a missing file as an empty one, and the rename at the end would then have
  // nothing to move.
  if (!info.exists) return {};
  VANTEL_ASSIGN_OR_RETURN(FlatFile file, LoadFile(flat));
  // The union of both maps, since a gateway may have a chosen relay but no relay list, or the
  // reverse.
  std::map<std::string, bool> named;
  for (const auto& [gw, st] : file.gateways) named[gw] = true;
  for (const auto& [gw, id] : file.chosen) named[gw] = true;
  for (const auto& [gw, unused] : named) {
    const std::string path = GatewayPath(dir, gw);
    if (path.empty()) continue;
    base::Result<base::FileInfo> existing = base::Stat(path);
    if (!existing.ok() || existing->exists) continue;  // never overwritten
    auto st = file.gateways.find(gw);
    auto chosen = file.chosen.find(gw);
    VANTEL_TRY(SaveGateway(dir, gw, st != file.gateways.end() ? st->second : State{},
                           chosen != file.chosen.end() ? chosen->second : ""));
  }
  // Comes last, so a load or save that fails leaves the flat file for another try, which passes
  // over the gateway files already written.
  return base::Rename(flat, flat + ".migrated");
}

}  // namespace vantel::relay_pref
