/*
 * Compares path text to shorten paths for display and to tell a shared upload root from a per-user
 * one.
 */
#include "cli/internal/transfers/transfer_paths/transfer_paths.h"

#include "base/files.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::transfer_paths {

std::string TildePath(std::string_view path) {
  base::Result<std::string> home = base::HomeDir();
  if (!home.ok() || home->empty()) return std::string(path);
  std::string prefix = base::strings::TrimRight(*home, "/") + "/";
  // The closing slash in prefix keeps "/home/alicex" from matching "/home/alice"; a home of "/" is
  // left out, or every absolute path would match.
  if (prefix == "/" || !base::strings::HasPrefix(path, prefix)) return std::string(path);
  return "~/" + std::string(path.substr(prefix.size()));
}

bool UploadRootShared(std::string_view root) {
  if (root.empty()) return false;
  std::string trimmed = base::strings::TrimRight(root, "/");
  std::string last = trimmed.empty() ? std::string("/") : base::filepath::Base(trimmed);
  return last != base::filepath::Base(build_channel::UserDir());
}

}  // namespace vantel::transfer_paths
