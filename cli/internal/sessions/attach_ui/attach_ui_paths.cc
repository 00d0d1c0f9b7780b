// Where UI sockets live, and the proof that their folder is ours alone.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/files.h"
#include "base/format.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"

namespace vantel::attach_ui {

// Gives UI sockets their names and finds them again, while attach_handle supplies the folder
// layout, the path limit and the privacy proof. UIBlockHandle makes the handle that SocketPath
// turns into a file path, and ListUI later picks such files out by their shared ending.
const base::Error& kErrLocked = base::Sentinel("the attach is locked");
const base::Error& kErrOneUpload = base::Sentinel("attach_handle: an upload connection carries one upload");

// The UI socket lives beside the attach's handle, in the same folder.
std::string DefaultRuntimeDir() { return attach_handle::DefaultRuntimeDir(); }

std::string Dir(const std::string& runtime) { return attach_handle::SocketDir(runtime); }

std::string UIBlockHandle(std::string_view gateway, std::string_view sid, std::string_view block) {
  // Both forms end in "-ui", which ListUI relies on: 12 hex digits and "-ui" without a block, 12
  // digits, "-", 8 digits and "-ui" with one.
  if (block.empty()) return HandleBase(gateway, sid) + "-ui";
  return HandleBase(gateway, sid) + "-" + attach_handle::HexDigest(block, 8) + "-ui";
}

base::Result<std::string> SocketPath(const std::string& runtime, std::string_view gateway, std::string_view sid,
                                     std::string_view handle) {
  return attach_handle::SocketPath(runtime, gateway, sid, handle);
}

base::Result<std::string> ResolvePrivateDir(const std::string& dir) {
  VANTEL_ASSIGN_OR_RETURN(attach_handle::PrivateDir d, attach_handle::ResolvePrivateDir(dir));
  return std::move(d.path);
}

base::Result<std::vector<std::string>> ListUI(const std::string& runtime) {
  const std::string dir = Dir(runtime);
  struct stat st {};
  // lstat does not follow links, so a dangling link here is not a missing folder and still goes
  // through the proof.
  if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) return std::vector<std::string>{};
  VANTEL_ASSIGN_OR_RETURN(std::string resolved, ResolvePrivateDir(dir));
  std::vector<std::string> out;
  base::Result<std::vector<std::string>> names = base::Readdir(resolved);
  if (!names.ok()) return out;
  for (const std::string& n : *names) {
    // The suffix is 8 bytes long, so a file named just "-ui.sock" is skipped.
    if (n.size() > 8 && n.ends_with("-ui.sock")) out.push_back(base::filepath::Join(resolved, n));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vantel::attach_ui
