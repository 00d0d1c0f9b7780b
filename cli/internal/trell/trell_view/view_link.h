// The readable link a view is published under, which follows the box's
// display name: found under an older name, and moved to the current one
// without touching the server, its socket or its state folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/trell/trell_view/trell_view.h"

namespace vantel::trell_view {

// Why a rename did not make the current link; its text is the reason.
struct RenameBlocked {
  std::string reason;
};

// Makes the link at sock to server_sock unless it is there already.
base::Error EnsureLink(const BoxView& view);
// What stands at sock is the link to server_sock; else why not.
base::Error LinkOwned(const BoxView& view);
// The symbolic links in a folder, joined with it and sorted; none when it
// cannot be read.
std::vector<std::string> LinksIn(const std::string& folder);
// The view published under an older link to the same server socket, in the
// views folder or the short root; nullopt when there is none.
std::optional<BoxView> Old(const std::string& root, const BoxView& view);
// Publishes current, then removes older's link while it still points at
// the server socket. A taken name fails as a RenameBlocked.
base::Error Rename(const BoxView& older, const BoxView& current);

}  // namespace vantel::trell_view
