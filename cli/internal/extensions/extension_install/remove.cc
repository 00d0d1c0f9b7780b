// Uninstall: the extension's own links taken out of its install root, its
// remove hook run, its registry folder deleted, its decisions forgotten and,
// on request, its state purged (the files it retired always stay).
#include "base/files.h"
#include "base/format.h"
#include "cli/internal/extensions/extension_install/install_internal.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "core/extension/state/state.h"

namespace vantel::extension_install {

namespace fp = base::filepath;

namespace {

// Removes the links one by one and puts back those already gone when one fails, so a failed
// uninstall leaves the extension usable. The Linker gets no retire function because Unlink never
// moves anything aside. Files that are not links into owner are passed over.
base::Error UnlinkAll(std::string_view name, const std::string& owner, const std::string& root,
                      const std::vector<std::string>& files) {
  // Without an install root no links were recorded, and joining the files to an empty root would
  // give wrong paths.
  if (root.empty()) return {};
  Linker links(owner, nullptr, nullptr);
  for (const std::string& f : files) {
    base::Error err = links.Unlink(fp::Join(root, f));
    if (!err) continue;
    // If the rollback fails too, the message can no longer promise that all links are in place, so
    // it reports both errors.
    if (base::Error back = links.Rollback()) {
      return base::Errorf("%w; putting the links back failed: %w; %s stays installed, some of its links may be gone",
                          err, back, name);
    }
    return base::Errorf("%w; nothing was removed: %s stays installed and linked, and its remove hook did not run", err,
                        name);
  }
  return {};
}

// The overrides are written back only if a decision named this extension; otherwise the file stays
// untouched.
base::Error Forget(const Installer& in, std::string_view name) {
  VANTEL_ASSIGN_OR_RETURN(extension::Overrides ov, in.registry.LoadOverrides());
  bool changed = false;
  extension::Overrides kept = DropDecisions(ov, name, &changed);
  if (!changed) return {};
  return in.registry.WriteOverrides(std::move(kept));
}

// Deletes the state folder entry by entry instead of as a whole, because the retired files in it
// belong to the user. A failed entry does not stop the rest, but with any error the purge is not
// reported as done.
base::Error Purge(const Installer& in, std::string_view name) {
  VANTEL_ASSIGN_OR_RETURN(extension::state::Store store, extension::state::Store::Open(in.home, name, in.names));
  VANTEL_ASSIGN_OR_RETURN(std::vector<std::string> entries, base::Readdir(store.dir));
  std::vector<base::Error> errs;
  bool retired = false;
  for (const std::string& e : entries) {
    if (e == extension::state::kRetired) {
      retired = true;
      continue;
    }
    if (base::Error err = base::RemoveAll(fp::Join(store.dir, e))) errs.push_back(err);
  }
  if (!errs.empty()) return base::Join(std::move(errs));
  if (retired) {
    Line(in.out, glyph::Now().Step,
         base::Sprintf("purged %s's state; the files it retired stay in %s", name,
                       fp::Join(store.dir, extension::state::kRetired)));
    return {};
  }
  // With no retired files the folder should be empty by now. Remove does not take a filled folder,
  // so something written there in the meantime makes this fail instead of being lost.
  VANTEL_TRY(base::Remove(store.dir));
  Line(in.out, glyph::Now().Step, base::Sprintf("purged %s's state %s", name, store.dir));
  return {};
}

// An install killed before it was recorded: its links go first (only those
// into its registry folder), so that none is left pointing at nothing; no
// hook runs, since the install hook may not have finished either.
base::Error RemoveUnfinished(const Installer& in, std::string_view name, const std::string& dir, const Unfinished& u,
                             bool purge) {
  // The links go before the registry folder because the record that lists them lies in that
  // folder; once it is deleted, nothing tells which links to remove.
  VANTEL_TRY(UnlinkAll(name, dir, u.install_root, u.files));
  // After a failure here uninstall can be run again: links that are already gone are passed over
  // by Unlink.
  if (base::Error err = in.registry.Remove(name)) {
    return base::Errorf("the links of the unfinished install of %s %s are unlinked, but deleting %s failed: %w; run %s "
                        "extension uninstall %s again",
                        name, u.version, dir, err, in.names.Client, name);
  }
  if (base::Error err = Forget(in, name)) {
    return base::Errorf("the unfinished install %s is deleted, but overrides.json still names %s: %w", dir, name, err);
  }
  Line(in.out, glyph::Now().OK,
       base::Sprintf("deleted the unfinished install of %s %s in %s and its links", name, u.version, dir));
  return purge ? Purge(in, name) : base::Error();
}

// Handles a name without a current version. No leftover means it is not installed; a leftover with
// a record is an unfinished install whose links have to go as well. Without a record it is treated
// as an unfinished removal, and a removal unlinks before it deletes the folder, so only the folder
// and the decisions are left to clear.
base::Error RemoveLeftover(const Installer& in, std::string_view name, bool purge) {
  VANTEL_ASSIGN_OR_RETURN(std::optional<std::string> left, Leftover(in, name));
  if (!left) return base::Errorf("%w: %s", kErrNotInstalled, name);
  VANTEL_ASSIGN_OR_RETURN(std::optional<Unfinished> unfinished, ReadUnfinished(in, name));
  if (unfinished) return RemoveUnfinished(in, name, *left, *unfinished, purge);
  if (base::Error err = in.registry.Remove(name)) {
    return base::Errorf("%s has no current version, and deleting what is left there failed: %w", *left, err);
  }
  if (base::Error err = Forget(in, name)) {
    return base::Errorf("the leftover %s is deleted, but overrides.json still names %s: %w", *left, name, err);
  }
  Line(in.out, glyph::Now().OK, base::Sprintf("deleted the leftover %s of a removal that did not finish", *left));
  return purge ? Purge(in, name) : base::Error();
}

}  // namespace

// The order of the steps makes a broken removal repeatable. Unlinking comes first and can be
// rolled back; the hook runs while the registry folder still exists; then the folder and the
// decisions go. If the folder is only partly deleted and has lost its current version, the next
// uninstall continues in RemoveLeftover.
base::Error Installer::Remove(const base::Context& ctx, std::string_view name, bool purge) const {
  VANTEL_ASSIGN_OR_RETURN(base::FileLock lock, LockRegistry(*this));
  VANTEL_ASSIGN_OR_RETURN(std::optional<extension::Installed> cur, Current(*this, name));
  if (!cur) return RemoveLeftover(*this, name, purge);
  const std::string owner = fp::Join(registry.root, name);
  VANTEL_TRY(UnlinkAll(name, owner, cur->receipt.install_root, cur->manifest.files));
  base::Error hook_err = RunHook(ctx, "remove", cur->manifest.hooks.remove,
                                 RunSpec(*this, cur->receipt.install_root, cur->receipt.options, Now(*this), *cur));
  // A failed hook does not stop the removal, since the links are already gone. The error is shown
  // now and returned at the end, so the command still reports a failure although the extension is
  // removed.
  if (hook_err) Line(err_out, glyph::Now().Fail, base::Sprintf("%v; the removal goes on", hook_err));
  if (base::Error err = registry.Remove(name)) {
    return base::Errorf("the remove hook ran and %s's links are unlinked, but %s is left: %w; run %s extension uninstall "
                        "%s again",
                        name, owner, err, names.Client, name);
  }
  if (base::Error err = Forget(*this, name)) {
    return base::Errorf("%s is removed, but overrides.json still names it (its decisions no longer route anything): %w",
                        name, err);
  }
  Line(out, glyph::Now().OK, base::Sprintf("removed %s %s", name, cur->version));
  // The purge comes after the hook, which may still need the state. If the purge fails, its error
  // is returned in place of the hook's, which has already been printed.
  if (purge) VANTEL_TRY(Purge(*this, name));
  return hook_err;
}

}  // namespace vantel::extension_install
