// One row per gateway this client can reach (the local box, then the relay
// gateways, then the ssh routes), and their JSON for `gateways list --json`.
// Everything here is a pure function of the relay matrix view and the
// configuration.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "cli/internal/client_config/client_config.h"

namespace vantel::gateway_list {

// What the listings read of the relay route matrix: its gateways and their
// relays, and the default gateway.
struct MatrixGateway {
  std::string id;
  std::string name;          // the relay's name for the gateway
  std::string system_relay;  // may be empty
  std::vector<std::string> edges;
};
struct Matrix {
  std::vector<MatrixGateway> gateways;  // any order; listings sort by id
  std::string default_gateway;

  // The gateway ids in ascending order.
  std::vector<std::string> IDs() const;
  const MatrixGateway* Find(std::string_view id) const;
};

// The display name of a route key: the configuration's name (cleaned), else
// the relay's name (cleaned), else the key, cut to 8 characters when it is a
// long hex fingerprint without a kind of its own.
std::string DisplayGatewayName(std::string_view key, const Matrix* m, const client_config::Config& cfg);

struct Row {
  std::string Name;
  std::string FP;
  std::string Kind;  // "local", "quillane" or "ssh"
  std::vector<std::string> Users;
  bool ThisMachine = false;
  std::vector<std::string> Names;
  std::string Transport;
  std::vector<std::string> Transports;
  std::string route;  // the route key the row was built from; never written
};

// Whether the configuration holds the legacy entry "local" of kind local:
// the local route was enrolled.
bool LocalEnrolled(const client_config::Config& cfg);

std::vector<Row> Rows(const Matrix* m, const client_config::Config& cfg);
// The names of the key's box, else just the fallback.
std::vector<std::string> RowNames(std::string_view key, std::string_view fallback, const client_config::Config& cfg);
// The shown fingerprint of a relay gateway: its box's host fp, else gateway
// fp, else the key.
std::string MatrixRowFP(std::string_view key, const client_config::Config& cfg);
// The id of this machine's box, or empty.
std::string OwnBoxID(const client_config::Config& cfg);
// The rows as one indented JSON array and a newline, every list written as a
// list even when empty; 1 when writing fails.
int ListJSON(const Matrix* m, base::Writer& out, const client_config::Config& cfg);

}  // namespace vantel::gateway_list
