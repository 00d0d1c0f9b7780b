/*
 * Publishes a view by a symbolic link from its readable name to the server socket, and moves that
 * link when the name changes. What a link points at decides whose it is: EnsureLink creates it or
 * lets LinkOwned judge what already stands there, and Old searches the output of LinksIn for
 * another link to the same socket. Rename then takes such a find as its older view.
 */
#include "cli/internal/trell/trell_view/view_link.h"

#include <errno.h>

#include <algorithm>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "cli/internal/trell/trell_view/view_server.h"

namespace vantel::trell_view {

base::Error LinkOwned(const BoxView& view) {
  VANTEL_ASSIGN_OR_RETURN(base::FileInfo fi, base::Lstat(view.sock));
  if (!fi.is_symlink) return base::Errorf("%w: %s is not a link", kErrViewNameTaken, view.sock);
  VANTEL_ASSIGN_OR_RETURN(std::string target, base::Readlink(view.sock));
  if (target == view.server_sock) return {};
  return base::Errorf("%w: %s links to %s", kErrViewNameTaken, view.sock, target);
}

base::Error EnsureLink(const BoxView& view) {
  if (!view.HasLink()) return {};
  // Creating first and looking only after kExist leaves no gap between a check and the creation;
  // EINTR just tries again.
  for (;;) {
    base::Error e = base::Symlink(view.server_sock, view.sock);
    if (!e) return {};
    if (base::ErrnoOf(e) == EINTR) continue;
    if (base::Is(e, base::kExist)) return LinkOwned(view);
    return e;
  }
}

std::vector<std::string> LinksIn(const std::string& folder) {
  std::vector<std::string> out;
  base::Result<std::vector<std::string>> names = base::Readdir(folder);
  if (!names.ok()) return out;
  for (const std::string& n : *names) {
    const std::string p = base::filepath::Join(folder, n);
    base::Result<base::FileInfo> fi = base::Lstat(p);
    if (fi.ok() && fi->is_symlink) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<BoxView> Old(const std::string& root, const BoxView& view) {
  if (!view.HasLink()) return std::nullopt;
  // The views folder comes before the short root, so its link wins when both hold a match.
  for (const std::string& folder : {ViewsDir(root), CurrentOps().short_root()}) {
    for (const std::string& link : LinksIn(folder)) {
      if (!link.ends_with(".sock") || link == view.sock) continue;
      base::Result<std::string> target = base::Readlink(link);
      if (target.ok() && *target == view.server_sock) return view.At(link);
    }
  }
  return std::nullopt;
}

base::Error Rename(const BoxView& older, const BoxView& current) {
  // The new link is made before the old one goes, so a blocked name leaves the view reachable
  // under the older one.
  if (base::Error e = EnsureLink(current)) {
    if (base::Is(e, kErrViewNameTaken)) return base::Error::Make(RenameBlocked{e.Text()}, e.Text(), {e});
    return e;
  }
  base::Result<std::string> target = base::Readlink(older.sock);
  if (target.ok() && *target == current.server_sock) VANTEL_TRY(base::Remove(older.sock));
  return {};
}

}  // namespace vantel::trell_view
