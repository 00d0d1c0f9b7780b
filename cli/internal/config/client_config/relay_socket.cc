/*
 * Turns a transport setting into the socket path to dial. ResolveSocket takes the first explicit
 * value and otherwise asks TransportSocketFor, which for "auto" and "beta" looks for existing
 * files and falls back to a path that may not exist yet. Environment and disk are read again on
 * each call, so the answer can change while the program runs. The file name of a socket in turn
 * helps to pick the relay program.
 */
#include "cli/internal/config/client_config/relay_socket.h"

#include <cstdlib>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::client_config {

namespace filepath = base::filepath;

namespace {

constexpr std::string_view kBetaSocketName = "transport.beta.sock";

// An unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// The home-based path, unless there is no home or the path is too long.
std::string HomeSocket(std::string_view rel) {
  const std::string home = Env("HOME");
  if (home.empty()) return {};
  std::string path = filepath::Join(home, rel);
  // The limit itself still passes: 100 bytes stay in the home folder, 101 do not.
  return path.size() <= kMaxSocketPath ? path : std::string();
}

std::string runtimeTransportSocket() {
  std::string root = Env("XDG_RUNTIME_DIR");
  if (root.empty()) root = Env("TMPDIR");
  if (root.empty()) root = "/tmp";
  return filepath::Join(root, "quillane", "transport.sock");
}

std::string betaTransportSocket() {
  std::string path = HomeSocket(".quillane/beta/cli/sockets/transport.beta.sock");
  if (!path.empty()) return path;
  // The beta path is the longer one, so the two channels can part: a 60-byte HOME gives a
  // production path of 97 bytes, which fits, and a beta path of 107, which moves to the runtime
  // folder.
  return filepath::Join(filepath::Dir(runtimeTransportSocket()), kBetaSocketName);
}

std::string legacyBetaTransportSocket() {
  // Follows the production socket to whichever folder that one resolved to.
  return filepath::Join(filepath::Dir(DefaultTransportSocket()), kBetaSocketName);
}

bool Bound(const std::string& path) {
  base::Result<base::FileInfo> info = base::Stat(path);
  // A failed stat counts as not bound, so the search goes on to the next candidate.
  return info.ok() && info->exists;
}

std::vector<std::string> transportSocketCandidates(std::string_view channel) {
  if (channel == kTransportBeta) return {betaTransportSocket(), legacyBetaTransportSocket()};
  return {DefaultTransportSocket()};
}

std::string unboundTransportSocket(std::string_view channel) {
  return channel == kTransportBeta ? betaTransportSocket() : DefaultTransportSocket();
}

std::string productionQuillaneBinOnHost() {
  constexpr const char* kProgram = "quillane-cli";
  // A hit on PATH returns the bare name, not the path found, and so does the last resort below.
  if (base::LookPath(kProgram).ok()) return kProgram;
  constexpr const char* kInstalled = "/usr/local/quillane/bin/quillane-cli";
  if (base::Result<base::FileInfo> info = base::Stat(kInstalled); info.ok() && info->is_reg) return kInstalled;
  return kProgram;
}

}  // namespace

std::string DefaultTransportSocket() {
  std::string path = HomeSocket(".quillane/cli/sockets/transport.sock");
  return !path.empty() ? path : runtimeTransportSocket();
}

std::string TransportSocketFor(std::string_view transport) {
  if (transport == kTransportAuto) {
    // Any build channel text other than beta counts as production.
    const std::string_view first = build_channel::Text() == kTransportBeta ? kTransportBeta : kTransportProduction;
    const std::string_view second = first == kTransportBeta ? kTransportProduction : kTransportBeta;
    for (std::string_view ch : {first, second}) {
      for (const std::string& s : transportSocketCandidates(ch)) {
        if (Bound(s)) return s;
      }
    }
    // With nothing bound, the caller still gets a path to dial, never an empty one.
    return unboundTransportSocket(first);
  }
  if (transport == kTransportBeta) {
    for (const std::string& s : transportSocketCandidates(kTransportBeta)) {
      if (Bound(s)) return s;
    }
    return betaTransportSocket();
  }
  return DefaultTransportSocket();
}

std::string ResolveSocket(std::string_view flag, std::string_view env, std::string_view configured,
                          std::string_view transport) {
  // Explicit values are taken as they are, without a look at the disk.
  for (std::string_view s : {flag, env, configured}) {
    if (!s.empty()) return std::string(s);
  }
  return TransportSocketFor(transport);
}

std::string Config::ResolvedQuillaneBinFor(std::string_view socket) const {
  if (!QuillaneBin.empty()) return QuillaneBin;
  // Just the last path component counts, so both beta locations select the beta program.
  if (filepath::Base(socket) == kBetaSocketName) return "quillaneb-cli";
  return productionQuillaneBinOnHost();
}

}  // namespace vantel::client_config
