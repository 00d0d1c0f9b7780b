// The relay route matrix: the client's read-only picture of what the relay
// program reaches (gateways, the relays serving each, the faces of each relay
// and the default gateway), parsed from the relay tool's `routes --json`
// export. A Matrix is built once by Parse and never changed; it is shared by
// pointer between threads without a lock and replaced as a whole on reload.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace vantel::quillane_matrix {

// "quillane_matrix: routes unavailable": the tool could not be started,
// failed or was killed at its time limit.
extern const base::Error& ErrRoutesUnavailable;
// "quillane_matrix: routes schema too old".
extern const base::Error& ErrRoutesSchema;

// The oldest export schema this client reads.
inline constexpr int kMinSchema = 2;
// How long the export may take before the tool is killed, and how long its
// output is still read after the kill.
inline constexpr std::chrono::seconds kRoutesLimit{10};
inline constexpr std::chrono::seconds kKillGrace{1};

// One alternative address of a relay.
struct Face {
  std::string Address;
  std::string Kind;  // the member "face": "lan" and other kind words
  std::string Pick;  // the pick token that selects this face
  bool Dialable = false;
  bool IsLAN() const { return Kind == "lan"; }
  friend bool operator==(const Face&, const Face&) = default;
};

struct GatewayRelays {
  std::string Default;  // carried, not read
  std::string System;
  std::vector<std::string> Edges;
  std::string Dial;  // the relay the relay program dials first
};

struct GatewayEntry {
  std::string ID;
  std::string Name;
  GatewayRelays Relays;
};

struct RelayEntry {
  std::string ID;
  std::string RelayID;  // carried, not read
  std::string ShortID;  // carried, not read
  std::string Name;     // carried, not read
  std::string Kind;     // "system", "edge" or another word
  std::string Origin;   // the relay's URL
  std::vector<std::string> LAN;
  std::vector<Face> Faces;
};

class Matrix {
 public:
  // The exported defaults.gateway, even when no such gateway is listed.
  const std::string& DefaultGateway() const { return default_gateway_; }
  // Every gateway key, ascending by bytes.
  std::vector<std::string> Gateways() const;
  // Lookups of unknown keys give empty values.
  std::string GatewayName(std::string_view gateway) const;
  bool HasGateway(std::string_view gateway) const;
  std::string DialRelayForGateway(std::string_view gateway) const;
  std::string RelayKind(std::string_view relay) const;
  std::string RelayOrigin(std::string_view relay) const;
  // Null when not listed.
  const GatewayEntry* Gateway(std::string_view gateway) const;
  const RelayEntry* Relay(std::string_view relay) const;

 private:
  friend base::Result<std::shared_ptr<const Matrix>> Parse(std::string_view data);
  std::map<std::string, GatewayEntry, std::less<>> gateways_;
  std::map<std::string, RelayEntry, std::less<>> relays_;
  std::string default_gateway_;
};

using MatrixPtr = std::shared_ptr<const Matrix>;

// Parses an export. A schema below kMinSchema is ErrRoutesSchema; undecodable
// data "quillane_matrix: parse: ..."; nothing else is refused (later entries
// with the same key replace earlier ones).
base::Result<MatrixPtr> Parse(std::string_view data);

// Runs the routes seam with the relay tool and parses its output.
base::Result<MatrixPtr> Load(const std::string& tool);

// Runs `<tool> routes --json` in the process's environment and folder and
// gives its standard output; its standard error is captured and never shown.
// Killed at limit, its pipes read kKillGrace longer. Any failure wraps
// ErrRoutesUnavailable as "<sentinel>: <tool> routes --json: <cause>".
base::Result<std::string> runRoutesJSONWithin(const std::string& tool, std::chrono::nanoseconds limit);

// The routes seam used by Load: runRoutesJSONWithin with kRoutesLimit.
using RoutesExecFn = std::function<base::Result<std::string>(const std::string& tool)>;
RoutesExecFn& RoutesExec();
class ScopedRoutesExec {
 public:
  explicit ScopedRoutesExec(RoutesExecFn fn) : saved_(RoutesExec()) { RoutesExec() = std::move(fn); }
  ~ScopedRoutesExec() { RoutesExec() = std::move(saved_); }
  ScopedRoutesExec(const ScopedRoutesExec&) = delete;
  ScopedRoutesExec& operator=(const ScopedRoutesExec&) = delete;

 private:
  RoutesExecFn saved_;
};

// One gateway's relays in dial order (the dial relay, then system, then
// edge, then the rest; then by URL, then by id) with what each relay offers.
struct RelaySet {
  std::vector<std::string> ids;
  std::map<std::string, std::vector<std::string>> lan;  // only non-empty lists
  std::map<std::string, std::string> url;               // every id
  std::map<std::string, std::string> kind;              // only non-empty kinds
  std::map<std::string, std::vector<Face>> faces;       // only non-empty lists
};
RelaySet MatrixRelaySet(const Matrix& matrix, std::string_view gateway);

// Sorts ids in place by rank (the dial relay -1 when dial is not empty, kind
// "system" 0, "edge" 1, anything else 2), then by URL, then by id, all by
// bytes.
void sortRelayIDs(std::vector<std::string>& ids, std::string_view dial, const std::map<std::string, std::string>& url,
                  const std::map<std::string, std::string>& kind);

}  // namespace vantel::quillane_matrix
