// The per-gateway relay preference files, <user folder>/relays.d/<gateway
// key>.json (relays.beta.d on the beta channel), and the one-time move of the
// older single file relays.json into them. Files are replaced by rename, so a
// reader sees the old file or the new one.
//
// A gateway key comes from the relay tool's output: it names a file only when
// it is one safe path element (base::IsSafePathElement). Any other key has no
// file: loading finds nothing, saving fails, and nothing is moved.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/boxes/relay_pref/state.h"

namespace vantel::relay_pref {

// The per-user folder the files live under.
std::string DefaultDir();
// Whether the gateway key can name a file of its own.
bool GatewayKeyNamesFile(std::string_view gateway);
// <dir>/relays.d/<gateway>.json; "" for a key that names no file.
std::string GatewayPath(std::string_view dir, std::string_view gateway);
// <dir>/relays.json (relays.beta.json).
std::string flatPath(std::string_view dir);

// A gateway's state and chosen relay. A missing file (or a key that names
// none) is an empty state; one that does not parse is an empty state and
// "relay_pref: parse <path>: <why>"; other read errors come back unchanged.
struct Loaded {
  State state;
  std::string chosen;
};
base::Result<Loaded> LoadGateway(std::string_view dir, std::string_view gateway);

// A gateway file's bytes: {"relays": [...], "chosen": id} indented by two
// spaces, no final newline, chosen left out when empty.
base::Result<std::string> EncodeGateway(const State& state, std::string_view chosen);
// Writes the gateway's file with SaveBytes; a key that names no file fails.
base::Error SaveGateway(std::string_view dir, std::string_view gateway, const State& state, std::string_view chosen);
// Writes bytes to path all at once: missing folders made 0700, the file 0600
// through a temporary ".relays-*.json" beside it; on failure the target is
// untouched and the temporary file gone.
base::Error SaveBytes(const std::string& path, std::string_view bytes);

// The older single file: each gateway's state, and the chosen relay of each
// gateway (a state's pinned relay moved there). A missing file is empty.
struct FlatFile {
  std::map<std::string, State> gateways;
  std::map<std::string, std::string> chosen;
};
base::Result<FlatFile> LoadFile(const std::string& path);

// Moves the older single file into per-gateway files, never overwriting one
// that exists, then renames it to <name>.migrated. No older file: nothing to
// do. A key that names no file is passed over (its state stays in the
// .migrated file). On an error the older file stays, so the next run tries
// again.
base::Error MigrateFlat(std::string_view dir);

}  // namespace vantel::relay_pref
