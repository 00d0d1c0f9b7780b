// One row per gateway this client can reach (the local box, then the relay
// gateways, then the ssh routes), and their JSON for `gateways list --json`.
// Everything here is a pure function of the relay matrix and the
// configuration; names are box_select's display names.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"

namespace vantel::gateway_list {

// The relay route matrix the listings read; null where it could not be
// loaded.
using quillane_matrix::Matrix;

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

std::vector<Row> Rows(const Matrix* m, const client_config::Config& cfg);
// The names of the key's box, else just the fallback.
std::vector<std::string> RowNames(std::string_view key, std::string_view fallback, const client_config::Config& cfg);
// The shown fingerprint of a relay gateway: its box's host fp, else gateway
// fp, else the key.
std::string MatrixRowFP(std::string_view key, const client_config::Config& cfg);
// The id of this machine's box, or empty.
std::string OwnBoxID(const client_config::Config& cfg);
// One row as `gateways list --json` writes it, compact.
base::Result<std::string> RowJSONText(Row row);
// The rows as one indented JSON array and a newline, every list written as a
// list even when empty; 1 when writing fails.
int ListJSON(const Matrix* m, base::Writer& out, const client_config::Config& cfg);

}  // namespace vantel::gateway_list
