/*
 * Dials the local daemon's unix socket and picks the path to dial. Open sorts each dial failure
 * into one of two sentinels, and Probe is built on Open, so it reports the same errors.
 * DefaultSocket takes the system path through a replaceable step and falls back to the per-user
 * path.
 */
#include "cli/internal/routes/local_transport/local_transport.h"

#include <string>

#include "base/fd.h"
#include "base/files.h"
#include "base/unix_socket.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::local_transport {

// The daemon is named as the build's channel names it.
const base::Error& ErrNoDaemon =
    base::Sentinel("local_transport: no " + std::string(build_channel::Names().Daemon) + " at the local link");
const base::Error& ErrPermissionDenied = base::Sentinel("local_transport: permission denied on the local link");

bool forbidden(const base::Error& err) { return base::Is(err, base::kPermission); }

base::Result<std::shared_ptr<base::Conn>> Open(const std::string& socket) {
  auto conn = base::DialUnix(socket, kOpenLimit);
  if (conn.ok()) return conn;
  const base::Error& cause = conn.error();
  const base::Error& kind = forbidden(cause) ? ErrPermissionDenied : ErrNoDaemon;
  // Both errors are wrapped, so a caller can match the sentinel or the underlying cause, for
  // example ErrNoDaemon and kNotExist together.
  return base::Error::Wrap(kind.Text() + " " + socket + ": " + cause.Text(), {kind, cause});
}

base::Error Probe(const std::string& socket) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, Open(socket));
  return conn->Close();
}

std::string systemSocket() { return base::filepath::Join(build_channel::Names().RunDir("linux"), "local.sock"); }

bool userSocket(std::string& path) {
  auto home = base::HomeDir();
  if (!home.ok() || home->empty()) return false;
  const auto& names = build_channel::Names();
  path = base::filepath::Join(*home, names.UserDir, names.UserDataDir, "local.sock");
  return true;
}

// Returns a reference to the one shared step, which is how ScopedSystemSocket swaps it and puts it
// back.
std::function<std::string()>& SystemSocketStep() {
  static std::function<std::string()> step = systemSocket;
  return step;
}

std::string DefaultSocket() {
  std::string system = SystemSocketStep()();
  auto st = base::Stat(system);
  // A failed stat counts as absent. Only existence is checked, not whether anything listens there.
  if (st.ok() && st->exists) return system;
  std::string user;
  if (userSocket(user)) return user;
  return system;
}

}  // namespace vantel::local_transport
