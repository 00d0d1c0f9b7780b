// The links of an install root and their undo log.
#include <sys/stat.h>

#include <cstdio>

#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "base/strings.h"
#include "cli/internal/extensions/extension_install/install_internal.h"
#include "core/extension/state/state.h"

namespace vantel::extension_install {

namespace fp = base::filepath;

// Anything that cannot be read, is not a link or has a relative target counts as not owned, so the
// callers leave it alone or retire it. The target is returned as written and not in its cleaned
// form, so that an undo restores the same link.
std::optional<std::string> Linker::Owns(const std::string& path) const {
  base::Result<base::FileInfo> st = base::Lstat(path);
  if (!st.ok() || !st->exists || !st->is_symlink) return std::nullopt;
  base::Result<std::string> target = base::Readlink(path);
  if (!target.ok() || !fp::IsAbs(*target)) return std::nullopt;
  const std::string clean = fp::Clean(*target);
  // The added slash keeps neighbours apart: the owner /r/tool owns /r/tool/1.0.0/bin/x but not
  // /r/tool2/bin/x. Cleaning first also rules out targets such as /r/tool/../other.
  if (clean == owner_ || base::strings::HasPrefix(clean, owner_ + "/")) return *target;
  return std::nullopt;
}

// Walks up from root until something exists, then makes the missing folders from the top down. If
// only /a exists and root is /a/b/c, missing holds /a/b/c and /a/b, and the reverse loop makes
// /a/b first. Each goes through Mkdir, so a rollback can take it away again.
base::Error Linker::EnsureRoot(const std::string& root) {
  std::vector<std::string> missing;
  std::string p = root;
  for (;;) {
    base::Result<base::FileInfo> st = base::Lstat(p);
    if (!st.ok()) return base::Errorf("the install root %s: %w", root, st.error());
    if (st->exists) break;
    const std::string parent = fp::Dir(p);
    // The topmost folder is its own parent; without this test the loop would not end there.
    if (parent == p) return base::Errorf("the install root %s: %w", root, base::MakeError("no folder exists on its way"));
    missing.push_back(p);
    p = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    VANTEL_TRY(Mkdir(*it));
  }
  // Stat follows links, so the root itself may be a link to a folder. A dangling link passes the
  // loop above as existing and is caught here.
  base::Result<base::FileInfo> st = base::Stat(root);
  if (!st.ok() || !st->exists || !st->is_dir) return base::Errorf("the install root %s is not a folder", root);
  return {};
}

base::Error Linker::Mkdir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) {
    // errno is saved at once, before another call can overwrite it.
    const int e = errno;
    return base::Errorf("make %s: %w", path, base::MakeError(base::Sprintf("mkdir %s: %s", path, std::strerror(e))));
  }
  // Recorded before Chmod, so that the folder is undone even if setting its mode fails. The Chmod
  // is needed because mkdir's mode is cut by the umask: with 077, 0755 would end up as 0700.
  changes_.push_back({.path = path, .created = true, .dir = true});
  return base::Chmod(path, 0755);
}

// Makes sure each folder between root and the last part of rel is a real one; for "share/man/x"
// that is share and share/man. A file or a link in such a place is retired and a folder made
// instead, since links made through a linked folder would land wherever it points.
base::Error Linker::RealParents(const std::string& root, const std::string& rel) {
  std::vector<std::string> parts = base::strings::Split(rel, "/");
  std::string p = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    p = fp::Join(p, parts[i]);
    base::Result<base::FileInfo> st = base::Lstat(p);
    if (!st.ok()) return base::Errorf("%s: %w", p, st.error());
    if (!st->exists) {
      VANTEL_TRY(Mkdir(p));
      continue;
    }
    if (st->is_dir && !st->is_symlink) continue;
    VANTEL_TRY(RetireEntry(p));
    VANTEL_TRY(Mkdir(p));
  }
  return {};
}

// Turns a failed retirement into advice when the cause is a link that leads outside the home. A
// relative target is resolved against the folder of the link: /h/data pointing to ../mnt is shown
// as /mnt. Other causes are passed on in general words.
base::Error Linker::NotRetirable(const std::string& path, const base::Error& cause) const {
  if (const extension::state::OutsideHomeError* oh = base::As<extension::state::OutsideHomeError>(cause);
      oh != nullptr && !oh->link.empty()) {
    const std::string target = fp::IsAbs(oh->target) ? oh->target : fp::Join(fp::Dir(oh->link), oh->target);
    return base::Error::Wrap(base::Sprintf("%s cannot be retired: %s links outside your home (to %s). Make %s a real "
                                           "folder in your home, then run the install again",
                                           path, oh->link, target, oh->link),
                             {cause});
  }
  return base::Errorf("%s is in the way and cannot be retired: %w", path, cause);
}

// The move is recorded only once it has succeeded. What then takes the place gets a record of its
// own, so undoing newest first clears the path before the old entry moves back.
base::Error Linker::RetireEntry(const std::string& path) {
  if (!retire_) return NotRetirable(path, base::MakeError("nothing may be moved aside here"));
  base::Result<std::string> place = retire_(path);
  if (!place.ok()) return NotRetirable(path, place.error());
  changes_.push_back({.path = path, .retired = *place});
  if (note_) note_(path, *place);
  return {};
}

// Replaces an owned link directly and remembers its target; anything else at dest is retired
// first. If ReplaceLink then fails, the retirement is already in the log and Rollback brings the
// entry back.
base::Error Linker::Link(const std::string& root, const std::string& files_dir, const std::string& rel) {
  VANTEL_TRY(RealParents(root, rel));
  const std::string dest = fp::Join(root, rel);
  const std::string target = fp::Join(files_dir, rel);
  std::string old;
  base::Result<base::FileInfo> st = base::Lstat(dest);
  if (!st.ok()) return base::Errorf("%s: %w", dest, st.error());
  if (st->exists) {
    if (std::optional<std::string> owned = Owns(dest)) {
      old = *owned;
    } else {
      VANTEL_TRY(RetireEntry(dest));
    }
  }
  VANTEL_TRY(ReplaceLink(target, dest));
  changes_.push_back({.path = dest, .old_link = old, .created = true});
  return {};
}

// A path that is missing, or that no longer links into owner, counts as done and stays untouched.
// Unlinking the same path twice is therefore harmless.
base::Error Linker::Unlink(const std::string& path) {
  std::optional<std::string> owned = Owns(path);
  if (!owned) return {};
  if (base::Error err = base::Remove(path)) return base::Errorf("unlink %s: %w", path, err);
  changes_.push_back({.path = path, .old_link = *owned});
  return {};
}

base::Error Linker::Undo(const Change& c) const {
  if (c.dir) {
    (void)base::Remove(c.path);  // a folder something else filled stays
    return {};
  }
  // A created link is removed only while it still points into owner, so a file the user has put
  // there since is not deleted by this step.
  if (c.created && Owns(c.path)) VANTEL_TRY(base::Remove(c.path));
  if (!c.old_link.empty()) return ReplaceLink(c.old_link, c.path);
  if (!c.retired.empty()) return base::Rename(c.retired, c.path);
  return {};
}

// Goes backwards because links have to leave a folder before the folder itself can be removed. A
// failed step does not stop the others; the errors are joined. The log is emptied either way, so a
// second call does nothing.
base::Error Linker::Rollback() {
  std::vector<base::Error> errs;
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    if (base::Error err = Undo(*it)) errs.push_back(err);
  }
  changes_.clear();
  return base::Join(std::move(errs));
}

// A rename replaces an existing link in one step, so path is never missing in between. The
// temporary link has to be in the same folder, since a rename does not work across file systems.
base::Error ReplaceLink(const std::string& target, const std::string& path) {
  unsigned char raw[6];
  if (base::Error err = base::RandomBytes(raw, sizeof raw)) return base::Errorf("link %s: %w", path, err);
  std::string name = ".vantel-link-";
  // Two digits per byte keep leading zeros, so the byte 10 becomes "0a" and the six bytes give
  // twelve digits.
  for (unsigned char b : raw) name += base::Sprintf("%02x", int(b));
  const std::string tmp = fp::Join(fp::Dir(path), name);
  if (base::Error err = base::Symlink(target, tmp)) return base::Errorf("link %s: %w", path, err);
  if (base::Error err = base::Rename(tmp, path)) {
    (void)base::Remove(tmp);
    return base::Errorf("link %s: %w", path, err);
  }
  return {};
}

}  // namespace vantel::extension_install
