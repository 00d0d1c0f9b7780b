// ext.socket.add, ext.socket.remove and ext.socket.list: the launch-agent
// sockets of box extensions.
#include "base/format.h"
#include "cli/verbs/ext/extension_ext_verbs.h"
#include "cli/verbs/ext/extension_wire.h"
#include "cli/verbs/extension_host/extension_host.h"
#include "cli/verbs/extension_host/extension_host_internal.h"
#include "core/protocol/init_line.h"

namespace vantel::verbs::extension_host {

namespace {

namespace hostapi = extension::hostapi;

// Add and remove share these params. Both fields start empty, so a key left out of the request
// reaches CheckSocketRequest as an empty string.
struct SocketParams {
  std::string ext;
  std::string address;
};
VANTEL_JSON(SocketParams, (ext, "ext"), (address, "address"))

struct SocketAdded {
  std::string path;
  std::string label;
  bool hashed = false;
  bool refreshed = false;
};
VANTEL_JSON(SocketAdded, (path, "path"), (label, "label"), (hashed, "hashed"), (refreshed, "refreshed"))

struct SocketRemoved {
  bool removed = false;
};
VANTEL_JSON(SocketRemoved, (removed, "removed"))

struct ListParams {
  std::string ext;
};
VANTEL_JSON(ListParams, (ext, "ext"))

struct SocketList {
  // The optional is filled from the listed vector even when that is empty, so no sockets reads as
  // "sockets":[].
  std::optional<std::vector<extension_socket::Status>> sockets;
};
VANTEL_JSON(SocketList, (sockets, "sockets"))

base::Result<SocketParams> DecodeSocketParams(const base::json::Raw& params) {
  SocketParams p;
  VANTEL_TRY(hostapi::DecodeHostParams(params, p));
  // The pair is checked before ExtensionSockets is asked for, so a malformed request ends as
  // bad_params with the check's own text and touches no socket.
  if (base::Error err = ext::CheckSocketRequest(p.ext, p.address)) return BadParams(err.Text());
  return p;
}

// Resolves the address before it opens the sockets, so an unknown box is reported as such even
// where launch agents cannot be used. Each failure goes through HostAddressError, which picks the
// error code.
base::Result<extension_socket::Added> AddExtSocket(const base::Context& ctx, const SocketParams& p) {
  if (base::Result<ext::ResolvedExt> r = ext::ResolveExtAddress(p.address); !r.ok()) {
    return HostAddressError(r.error());
  }
  base::Result<extension_socket::Sockets> sockets = ext::ExtensionSockets();
  if (!sockets.ok()) return HostAddressError(sockets.error());
  base::Result<extension_socket::Added> added = sockets->Add(ctx, p.ext, p.address);
  if (!added.ok()) return HostAddressError(added.error());
  return added;
}

}  // namespace

Method ExtSocketAdd() {
  return [](const base::Context& ctx, const base::json::Raw& params) -> base::Result<base::json::Raw> {
    VANTEL_ASSIGN_OR_RETURN(SocketParams p, DecodeSocketParams(params));
    VANTEL_ASSIGN_OR_RETURN(extension_socket::Added a, AddExtSocket(ctx, p));
    // The reply is flat: path and label come from the row inside the Added value, the two flags
    // from the value itself.
    return Encoded(SocketAdded{.path = a.row.Path, .label = a.row.Label, .hashed = a.hashed, .refreshed = a.refreshed});
  };
}

// Unlike add, this does not resolve the address: a socket can still be removed after its box has
// left the configuration. Its later errors are therefore plain "failed" errors, with no address
// error to sort out.
Method ExtSocketRemove() {
  return [](const base::Context& ctx, const base::json::Raw& params) -> base::Result<base::json::Raw> {
    VANTEL_ASSIGN_OR_RETURN(SocketParams p, DecodeSocketParams(params));
    base::Result<extension_socket::Sockets> sockets = ext::ExtensionSockets();
    if (!sockets.ok()) return hostapi::Fail(hostapi::kFailed, sockets.error().Text());
    extension_socket::Removed r = sockets->Remove(ctx, p.ext, p.address);
    // Removed carries an error and a flag side by side. The error is tested first, so
    // "removed":false means that the call went through and removed nothing, as for a pair that has
    // no socket.
    if (r.error) return hostapi::Fail(hostapi::kFailed, r.error.Text());
    return Encoded(SocketRemoved{r.removed});
  };
}

Method ExtSocketList() {
  return [](const base::Context& ctx, const base::json::Raw& params) -> base::Result<base::json::Raw> {
    ListParams p;
    VANTEL_TRY(hostapi::DecodeHostParams(params, p));
    // An empty name is let through and handed to List as it is, so {} and {"ext":""} give the same
    // answer. A name that is given must be valid: "Ext" is refused as bad_params.
    if (!p.ext.empty() && !protocol::ValidExtName(p.ext)) {
      return BadParams(base::Sprintf("%q is not an extension name", p.ext));
    }
    base::Result<extension_socket::Sockets> sockets = ext::ExtensionSockets();
    if (!sockets.ok()) return hostapi::Fail(hostapi::kFailed, sockets.error().Text());
    base::Result<std::vector<extension_socket::Status>> listed = sockets->List(ctx, p.ext);
    if (!listed.ok()) return hostapi::Fail(hostapi::kFailed, listed.error().Text());
    return Encoded(SocketList{std::move(*listed)});
  };
}

}  // namespace vantel::verbs::extension_host
