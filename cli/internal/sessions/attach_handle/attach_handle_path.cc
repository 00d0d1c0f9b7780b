#include <cstdlib>
#include <string>

#include "base/files.h"
#include "base/format.h"
#include "base/sha256.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::attach_handle {

const base::Error& kErrNoAttach = base::Sentinel("attach_handle: no running attach at socket");
const base::Error& kErrBacklog =
    base::Sentinel("attach_handle: backlog cannot honestly answer this tail; ask the daemon");
const base::Error& kErrFollowRefused = base::Sentinel("attach_handle: session.follow refused");
const base::Error& kErrPathTooLong = base::Sentinel("attach_handle: socket path too long");
const base::Error& kErrSocketPathTooLong = kErrPathTooLong;
const base::Error& kErrNoRunningAttach = kErrNoAttach;
const base::Error& kErrSocketHeld = base::Sentinel("attach_handle: socket is held by a running attach");
const base::Error& kErrNotPrivate = base::Sentinel("attach_handle: socket directory is not private to this user");
const base::Error& kErrNotSocket = base::Sentinel("attach_handle: path exists and is not a socket");

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}


}  // namespace

std::string DefaultRuntimeDir() {
  if (std::string x = Env("XDG_RUNTIME_DIR"); !x.empty()) return x;
  if (std::string t = Env("TMPDIR"); !t.empty()) return t;
  return "/tmp";
}

base::Result<std::string> SocketPath(std::string_view runtime_dir, std::string_view gateway_fp,
                                     std::string_view sid, std::string_view handle) {
  std::string name;
  if (handle.empty()) {
    name = HandleBase(gateway_fp, sid);
  } else {
    // A name typed for --handle is one file name in our folder, never a path.
    if (!base::IsSafePathElement(handle)) {
      return base::Errorf("attach_handle: --handle %q is not a plain file name", handle);
    }
    name = std::string(handle);
  }
  return FitSocketPath(base::filepath::Join(SocketDir(runtime_dir), name + ".sock"), kErrPathTooLong);
}

std::string HexDigest(std::string_view text, std::size_t digits) {
  // The toolkit's own digest, not libcrypto's: an attach names its handle
  // socket by it, and that alone would load libcrypto into every attach.
  const base::Sha256Digest digest = base::Sha256(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < digest.size() && out.size() < digits; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  out.resize(digits, '0');
  return out;
}

std::string HandleBase(std::string_view gateway, std::string_view sid) {
  std::string in(gateway);
  in += '-';
  in += sid;
  return HexDigest(in, 12);
}

std::string SocketDir(std::string_view runtime_dir) {
  return base::filepath::Join(runtime_dir, build_channel::Names().Client, "attach");
}

base::Result<std::string> FitSocketPath(std::string path, const base::Error& too_long, bool hint) {
  if (path.size() > kMaxSocketPath && !hint) {
    return base::Errorf("%w: %q is %d bytes, over our %d-byte margin", too_long, path, int(path.size()),
                        int(kMaxSocketPath));
  }
  if (path.size() > kMaxSocketPath) {
    return base::Errorf(
        "%w: %q is %d bytes, over our %d-byte margin below the 104-byte sun_path limit (shorten --handle, or "
        "$XDG_RUNTIME_DIR/$TMPDIR)",
        too_long, path, int(path.size()), int(kMaxSocketPath));
  }
  return path;
}

}  // namespace vantel::attach_handle
