// How transfer paths are shown to the user: the home folder written as "~",
// and whether a daemon's upload root is shared between users.
#pragma once

#include <string>
#include <string_view>

namespace vantel::transfer_paths {

// The path with a leading "~/" in place of the home folder when it lies
// under it; any other path unchanged.
std::string TildePath(std::string_view path);

// Whether an upload root is shared: its last path element (trailing slashes
// ignored, "/" for the root folder) is not this user's per-user folder name.
// An empty root is not shared.
bool UploadRootShared(std::string_view root);

}  // namespace vantel::transfer_paths
