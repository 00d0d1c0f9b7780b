// Where UI sockets live, and the proof that their folder is ours alone.
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <string>

#include "base/files.h"
#include "base/format.h"
#include "cli/internal/attach_handle/attach_handle.h"
#include "cli/internal/attach_ui/attach_ui.h"

namespace vantel::attach_ui {

const base::Error& kErrNoRunningAttach = base::Sentinel("attach_handle: no running attach at socket");
const base::Error& kErrSocketPathTooLong = base::Sentinel("attach_handle: socket path too long");
const base::Error& kErrSocketHeld = base::Sentinel("attach_handle: socket is held by a running attach");
const base::Error& kErrNotPrivate = base::Sentinel("attach_handle: socket directory is not private to this user");
const base::Error& kErrNotSocket = base::Sentinel("attach_handle: path exists and is not a socket");
const base::Error& kErrLocked = base::Sentinel("the attach is locked");
const base::Error& kErrOneUpload = base::Sentinel("attach_handle: an upload connection carries one upload");

namespace {


std::string sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// Each element from path up to the root: another user's element fails
// unless it is root's and not writable by others without the sticky bit.
base::Error walkAncestors(const std::string& path, uid_t uid) {
  std::string p = path;
  for (;;) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return base::SyscallError("lstat " + p, errno);
    if (st.st_uid != uid) {
      const bool rootSafe = st.st_uid == 0 && ((st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0);
      if (!rootSafe) return base::Errorf("%w: %s is writable by another user", kErrNotPrivate, p);
    }
    const std::string parent = base::filepath::Dir(p);
    if (parent == p) return {};
    p = parent;
  }
}

// The same walk over the unresolved path: a link of another user (not root)
// could redirect us anywhere.
base::Error walkSymlinkOwners(const std::string& path, uid_t uid) {
  std::string p = path;
  for (;;) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != uid && st.st_uid != 0) {
      return base::Errorf("%w: %s is a symlink owned by another user", kErrNotPrivate, p);
    }
    const std::string parent = base::filepath::Dir(p);
    if (parent == p) return {};
    p = parent;
  }
}

base::Result<struct stat> checkPrivateDir(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return base::SyscallError("lstat " + dir, errno);
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0 || st.st_uid != ::getuid()) {
    return base::Errorf("%w: %s", kErrNotPrivate, dir);
  }
  char buf[PATH_MAX];
  const std::string parent = base::filepath::Dir(dir);
  if (::realpath(parent.c_str(), buf) == nullptr) return base::SyscallError("realpath " + parent, errno);
  VANTEL_TRY(walkAncestors(buf, ::getuid()));
  return st;
}

}  // namespace

// The UI socket lives beside the attach's handle, in the same folder.
std::string DefaultRuntimeDir() { return attach_handle::DefaultRuntimeDir(); }

std::string Dir(const std::string& runtime) { return attach_handle::SocketDir(runtime); }

std::string HandleBase(std::string_view gateway, std::string_view sid) {
  std::string in(gateway);
  in += '-';
  in += sid;
  return sha256Hex(in).substr(0, 12);
}

std::string UIBlockHandle(std::string_view gateway, std::string_view sid, std::string_view block) {
  if (block.empty()) return HandleBase(gateway, sid) + "-ui";
  return HandleBase(gateway, sid) + "-" + sha256Hex(block).substr(0, 8) + "-ui";
}

base::Result<std::string> SocketPath(const std::string& runtime, std::string_view gateway, std::string_view sid,
                                     std::string_view handle) {
  const std::string name = handle.empty() ? HandleBase(gateway, sid) : std::string(handle);
  return attach_handle::FitSocketPath(base::filepath::Clean(base::filepath::Join(Dir(runtime), name + ".sock")),
                                      kErrSocketPathTooLong);
}

base::Result<std::string> ResolvePrivateDir(const std::string& dir) {
  VANTEL_ASSIGN_OR_RETURN(std::string abs, base::filepath::Abs(dir));
  VANTEL_TRY(walkSymlinkOwners(abs, ::getuid()));
  char buf[PATH_MAX];
  if (::realpath(abs.c_str(), buf) == nullptr) return base::SyscallError("realpath " + abs, errno);
  std::string resolved = buf;
  VANTEL_TRY(checkPrivateDir(resolved).error());
  return resolved;
}

base::Result<std::vector<std::string>> ListUI(const std::string& runtime) {
  const std::string dir = Dir(runtime);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) return std::vector<std::string>{};
  VANTEL_ASSIGN_OR_RETURN(std::string resolved, ResolvePrivateDir(dir));
  std::vector<std::string> out;
  base::Result<std::vector<std::string>> names = base::Readdir(resolved);
  if (!names.ok()) return out;
  for (const std::string& n : *names) {
    if (n.size() > 8 && n.ends_with("-ui.sock")) out.push_back(base::filepath::Join(resolved, n));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vantel::attach_ui
