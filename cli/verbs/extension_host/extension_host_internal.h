// The steps the host methods share, one file of methods each.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/boxes/gateway_list/rows.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"
#include "core/extension/hostapi/hostapi.h"
#include "core/extension/registry.h"

namespace vantel::verbs::extension_host {

using extension::hostapi::Method;

base::Error BadParams(std::string message);

// The params of the methods that take an address alone.
struct AddressParams {
  std::optional<std::string> address;
};
VANTEL_JSON(AddressParams, (address, "address"))

template <class T>
base::Result<base::json::Raw> Encoded(const T& v) {
  VANTEL_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(v));
  return base::json::Raw(std::move(text));
}

// A compact JSON object with more members (the text of "name":value pairs)
// written after its own.
std::string WithMembers(std::string object, std::string_view members);

// One snapshot of what the box methods read: the configuration and the
// relay route matrix, null when it cannot be read.
struct HostBoxes {
  quillane_matrix::MatrixPtr matrix;
  std::shared_ptr<const client_config::Config> cfg;
};
// A configuration that cannot be read is failed; a matrix that cannot is
// none.
base::Result<HostBoxes> LoadHostBoxes();
// The matrix alone, for methods that have their configuration already.
quillane_matrix::MatrixPtr HostMatrix(const client_config::Config& cfg);

// The route key a gateway-list row stands for.
std::string GatewayRowKey(const gateway_list::Row& row);
// The id of the key's box (box, the one BoxFor finds for it, or null):
// this machine's for "local" (only when the local route is enrolled), else
// box's; empty when none.
std::string HostBoxIDOf(std::string_view key, const client_config::BoxPref* box, const client_config::Config& cfg);
// The mark ids of the extension that box carries, in the box's order.
std::vector<std::string> ExtensionMarksOf(const client_config::BoxPref* box, std::string_view extension);
// The box's pinned ssh host, else its first one, else empty.
std::string PinnedSSHOf(const client_config::BoxPref* box);

Method BoxesList(std::string extension);
Method BoxesResolve();
Method BoxesMarked(extension::Installed installed);
Method SessionsList();
Method SessionsLocalList();
Method SessionsLocalGet();
Method SSHRoutesList();
Method BoxExtensions();
Method ExtCall();
Method ExtSocketAdd();
Method ExtSocketRemove();
Method ExtSocketList();

}  // namespace vantel::verbs::extension_host
