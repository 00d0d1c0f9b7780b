/*
 * Keeps verified extension packages on disk as root/name/version directories, with a "current"
 * symlink beside the versions that names the one in use. Place writes a version into a staging
 * directory and renames it into position, SetCurrent then moves the link, and Get follows the link
 * and loads what it names. checkPath tests type, mode and owner before files are read or
 * directories used, and load also compares the manifest and receipt with the directory they lie
 * in. Lock hands the writer lock to its caller; the methods that write do not take it themselves.
 */
#include "core/extension/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/random.h"
#include "base/strings.h"
#include "core/semver/semver.h"

namespace vantel::extension {

// kErrNotInstalled steers control flow: List passes over a name that yields it and RemoveVersion
// carries on, so do not use it for a damaged registry.
const base::Error& kErrNotInstalled = base::Sentinel("extension: not installed");
const base::Error& kErrRegistry = base::Sentinel("extension: registry");
const base::Error& kErrUntrustedFile = base::Sentinel("extension: untrusted file");
const base::Error& kErrRegistryLocked = base::Sentinel("extension: the registry is locked by another writer");
const base::Error& kErrOtherPackagePlaced = base::Sentinel("extension: another package of this version is placed");
const base::Error& kErrVersionCurrent = base::Sentinel("extension: the version is current");

namespace {

// 1 MiB, the read limit for receipts and also for the overrides file.
constexpr std::size_t kMaxReceipt = 1 << 20;

base::Error RegistryFail(const std::string& path, base::Error err) { return VerifyFail(path, "registry", std::move(err)); }

std::string Hex(const unsigned char* b, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 15];
  }
  return s;
}

// Eight random bytes as 16 digits, the suffix that keeps staging directories and temporary links
// apart.
base::Result<std::string> RandomHex() {
  unsigned char b[8];
  if (base::Error err = base::RandomBytes(b, sizeof b)) return base::Errorf("%w: %w", kErrRegistry, err);
  return Hex(b, sizeof b);
}

// mkdir, tried again when a signal interrupts it; the errno of a failure.
int Mkdir(const std::string& path, mode_t mode) {
  for (;;) {
    if (::mkdir(path.c_str(), mode) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

base::Result<std::string> Marshal2(const auto& v) {
  base::Result<std::string> body = base::json::MarshalIndent(v, "", "  ");
  if (!body.ok()) return base::Errorf("%w: %w", kErrRegistry, body.error());
  return *body + "\n";
}

}  // namespace

base::Error Untrusted(const std::string& path, std::string_view reason) {
  return RegistryFail(path, base::Errorf("%w: %s", kErrUntrustedFile, reason));
}

// Ownership is later compared with this real user id. The secure hook is not set here, since
// checkPath asks for it in the machine scope alone.
Registry Registry::Account(std::string root) {
  Registry r;
  r.root = std::move(root);
  r.scope = std::string(kScopeAccount);
  r.uid = ::getuid();
  return r;
}

// Both modes lack the group and other write bits that checkPath refuses, so directories made with
// them pass its mode test.
uint32_t Registry::dirMode() const { return scope == kScopeMachine ? 0755 : 0700; }

// Lstat looks at the entry itself, so a symlink is refused and not followed, whatever it points
// to.
base::Error Registry::checkPath(const std::string& path, bool want_dir) const {
  base::Result<base::FileInfo> info = base::Lstat(path);
  if (!info.ok()) return RegistryFail(path, info.error());
  // Lstat reports a missing path through exists and not as an error, so the ENOENT is made here.
  if (!info->exists) return RegistryFail(path, base::PathError("lstat", path, ENOENT));
  if (info->is_symlink) return Untrusted(path, "a symlink");
  if (want_dir && !info->is_dir) return Untrusted(path, "not a directory");
  if (!want_dir && !info->is_reg) return Untrusted(path, "not a regular file");
  // 022 is the write bit of group and of others: 0775 leaves 020 and is refused, 0755 leaves 0 and
  // passes.
  if (info->mode & 022) return Untrusted(path, "group- or other-writable");
  if (info->uid != uid) return Untrusted(path, base::Sprintf("owned by uid %d, not %d", info->uid, uid));
  // Machine files need the secure hook as well. A registry without the hook refuses them instead
  // of leaving the check out.
  if (!want_dir && scope == kScopeMachine) {
    if (!secure) return Untrusted(path, "no secure check for a machine registry");
    if (base::Error err = secure(path)) return RegistryFail(path, base::Errorf("%w: %w", kErrUntrustedFile, err));
  }
  return {};
}

// For the "current" link, which checkPath would refuse as a symlink. The mode of a link says
// nothing useful, so the owner is what gets compared.
base::Error Registry::checkOwner(const std::string& path) const {
  base::Result<base::FileInfo> info = base::Lstat(path);
  if (!info.ok()) return RegistryFail(path, info.error());
  if (!info->exists) return RegistryFail(path, base::PathError("lstat", path, ENOENT));
  if (info->uid != uid) return Untrusted(path, base::Sprintf("owned by uid %d, not %d", info->uid, uid));
  return {};
}

base::Result<std::string> Registry::readTrusted(const std::string& path, std::size_t max_bytes) const {
  VANTEL_TRY(checkPath(path, false));
  base::Result<std::string> body = base::ReadRegularFile(path, max_bytes);
  if (!body.ok()) return RegistryFail(path, body.error());
  return body;
}

base::Error Registry::checkNameDir(std::string_view name) const {
  // The root goes first: whoever can write to it could replace the directory below.
  VANTEL_TRY(checkPath(root, true));
  return checkPath(root + "/" + std::string(name), true);
}

base::Result<std::string> Registry::current(std::string_view name) const {
  const std::string dir = root + "/" + std::string(name);
  // Looked up before checkNameDir, which would report a missing directory as a registry failure;
  // here it means that the extension is not installed.
  base::Result<base::FileInfo> info = base::Lstat(dir);
  if (!info.ok()) return RegistryFail(dir, info.error());
  if (!info->exists) return base::Errorf("%w: %s", kErrNotInstalled, name);
  VANTEL_TRY(checkNameDir(name));
  const std::string link = dir + "/current";
  base::Result<std::string> target = base::Readlink(link);
  if (!target.ok()) {
    // The directory is there without a link, as after Place and before the first SetCurrent.
    if (base::ErrnoOf(target.error()) == ENOENT) return base::Errorf("%w: %s has no current version", kErrNotInstalled, name);
    return RegistryFail(link, target.error());
  }
  VANTEL_TRY(checkOwner(link));
  // The target is joined to a path in load, so it must be a bare version. "1.2.3" passes; a target
  // with a slash, such as "../other", is no semantic version and is refused.
  if (!semver::Valid(*target)) {
    return RegistryFail(link, base::Errorf("%w: points at %q, not a version", kErrUntrustedFile, *target));
  }
  return target;
}

// Joins name and version into a path without validating them, so callers must do that first, as
// Get and SetCurrent do.
base::Result<Installed> Registry::load(std::string_view name, std::string_view version) const {
  Installed in;
  in.name = std::string(name);
  in.version = std::string(version);
  in.dir = root + "/" + in.name + "/" + in.version;
  in.registry = *this;
  VANTEL_TRY(checkPath(in.dir, true));
  const std::string receipt_path = in.dir + "/receipt.json";
  VANTEL_ASSIGN_OR_RETURN(std::string receipt, readTrusted(receipt_path, kMaxReceipt));
  if (base::Error err = base::json::Unmarshal(receipt, in.receipt)) return RegistryFail(receipt_path, err);
  const std::string manifest_path = in.dir + "/" + std::string(kManifestFile);
  VANTEL_ASSIGN_OR_RETURN(std::string manifest, readTrusted(manifest_path, kMaxEntry));
  base::Result<Manifest> m = Parse(manifest);
  if (!m.ok()) return VerifyFail(manifest_path, "manifest", m.error());
  in.manifest = std::move(*m);
  // The directory decides what the package is. A manifest for 1.2.4 found under 1.2.3 is refused,
  // and the receipt must also agree on the scope.
  if (in.manifest.name != name || in.manifest.version != version) return Untrusted(manifest_path, "names another package");
  if (in.receipt.name != name || in.receipt.version != version || in.receipt.scope != scope) {
    return Untrusted(receipt_path, "names another package or scope");
  }
  return in;
}

base::Result<std::vector<Installed>> Registry::List() const {
  // Read before the root is checked, so that a registry nobody has created yet lists as empty and
  // not as an error.
  base::Result<std::vector<std::string>> names = base::Readdir(root);
  if (!names.ok()) {
    if (base::ErrnoOf(names.error()) == ENOENT) return std::vector<Installed>{};
    return base::Errorf("%w: %w", kErrRegistry, names.error());
  }
  VANTEL_TRY(checkPath(root, true));
  std::vector<Installed> out;
  for (const std::string& name : *names) {  // sorted by bytes
    if (!IsExtensionName(name)) continue;
    base::Result<Installed> in = Get(name);
    if (!in.ok()) {
      // A name with no current version is left out. Any other failure ends the whole listing, and
      // the entries gathered so far are dropped.
      if (base::Is(in.error(), kErrNotInstalled)) continue;
      return in.error();
    }
    out.push_back(std::move(*in));
  }
  return out;
}

base::Result<Installed> Registry::Get(std::string_view name) const {
  if (!IsExtensionName(name)) return base::Errorf("%w: %q is not an extension name", kErrNotInstalled, name);
  VANTEL_ASSIGN_OR_RETURN(std::string version, current(name));
  return load(name, version);
}

// Makes one level, so the parent must exist. A directory that is already there is checked but its
// mode is not changed.
base::Error Registry::ensureDir(const std::string& path) const {
  const int e = Mkdir(path, dirMode());
  if (e == EEXIST) return checkPath(path, true);
  if (e != 0) return RegistryFail(path, base::PathError("mkdir", path, e));
  // mkdir applies the umask, which under 077 would turn 0755 into 0700; chmod sets the exact mode.
  if (base::Error err = base::Chmod(path, dirMode())) return RegistryFail(path, err);
  return checkPath(path, true);
}

base::Result<base::FileLock> Registry::Lock() const {
  // The lock file lives in the root, so the root has to exist first.
  VANTEL_TRY(ensureDir(root));
  const std::string path = root + "/.lock";
  base::LockOptions opts;
  opts.mode = 0644;
  opts.no_follow = true;
  base::Result<base::FileLock> lock = base::FileLock::Acquire(path, opts);
  if (!lock.ok()) {
    // A lock held elsewhere gets its own error, so a caller can tell a busy registry from a broken
    // one.
    if (base::Is(lock.error(), base::kLockHeld)) return base::Errorf("%w: %s", kErrRegistryLocked, path);
    return base::Errorf("%w: %s: %w", kErrRegistry, path, lock.error());
  }
  return lock;
}

base::Result<Overrides> Registry::LoadOverrides() const {
  const std::string path = root + "/overrides.json";
  base::Result<base::FileInfo> info = base::Lstat(path);
  if (!info.ok()) return RegistryFail(path, info.error());
  if (!info->exists) return Overrides{};
  VANTEL_ASSIGN_OR_RETURN(std::string body, readTrusted(path, kMaxReceipt));
  Overrides o;
  // Cleared so that a file that states no version cannot pass the test below on a default.
  o.v = 0;
  if (base::json::Unmarshal(body, o) || o.v != 1) {
    return RegistryFail(path, base::Errorf("%w: not a v%d overrides file", kErrRegistry, 1));
  }
  return o;
}

base::Result<std::string> Registry::tempPath(const std::string& folder, std::string_view prefix) const {
  VANTEL_ASSIGN_OR_RETURN(std::string hex, RandomHex());
  // The directory is made inside the folder that will hold the result, which keeps the later
  // rename within one file system.
  const std::string path = folder + "/." + std::string(prefix) + "-" + hex;
  // Unlike ensureDir, a name that exists already is an error here, so staging starts out empty.
  if (const int e = Mkdir(path, dirMode()); e != 0) return RegistryFail(path, base::PathError("mkdir", path, e));
  if (base::Error err = base::Chmod(path, dirMode())) return RegistryFail(path, err);
  return path;
}

base::Error Registry::writeNew(const std::string& folder, std::string_view rel, std::string_view body,
                               uint32_t mode) const {
  const std::vector<std::string> parts = base::strings::Split(rel, "/");
  std::string dir = folder;
  // Stops before the last part, which is the file: "files/bin/acme" makes files and then
  // files/bin.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    dir += "/" + parts[i];
    VANTEL_TRY(ensureDir(dir));
  }
  const std::string path = folder + "/" + std::string(rel);
  // O_EXCL makes an existing file an error, so nothing is overwritten. The file opens as 0600 and
  // gets its final mode after the body is written, through fchmod, which the umask does not
  // affect.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return RegistryFail(path, base::PathError("open", path, errno));
  base::Fd f(fd);
  // Errors are collected so that the mode and the close are still tried after a failed write. A
  // close error counts too, since a write may fail only then.
  std::vector<base::Error> errs;
  if (base::Error err = base::WriteFull(f.get(), body)) errs.push_back(err);
  if (::fchmod(f.get(), mode) != 0) errs.push_back(base::PathError("chmod", path, errno));
  if (base::Error err = f.Close()) errs.push_back(err);
  if (errs.empty()) return {};
  std::vector<std::string> texts;
  for (const base::Error& e : errs) texts.push_back(e.Text());
  return RegistryFail(path, base::Error::Wrap(base::strings::Join(texts, "\n"), errs));
}

base::Error Registry::writeVersion(const std::string& folder, const Verified& v, const Receipt& r) const {
  VANTEL_ASSIGN_OR_RETURN(std::string receipt, Marshal2(r));
  const Evidence& ev = v.evidence;
  VANTEL_TRY(writeNew(folder, "receipt.json", receipt, 0644));
  VANTEL_TRY(writeNew(folder, kManifestFile, v.manifest_json, 0644));
  VANTEL_TRY(writeNew(folder, "evidence/" + std::string(kSumsFile), ev.sums, 0644));
  VANTEL_TRY(writeNew(folder, "evidence/" + std::string(kSigFile), ev.sig, 0644));
  VANTEL_TRY(writeNew(folder, "evidence/" + ev.zip_name, ev.zip, 0644));
  for (const File& f : v.files) VANTEL_TRY(writeNew(folder, "files/" + f.path, f.body, f.mode));
  // Gives a package without files its files directory too; for the others this checks the one
  // already made.
  return ensureDir(folder + "/files");
}

base::Error Registry::WriteOverrides(Overrides o) const {
  VANTEL_TRY(ensureDir(root));
  // Whatever version the caller set is replaced by the one LoadOverrides accepts.
  o.v = 1;
  VANTEL_ASSIGN_OR_RETURN(std::string body, Marshal2(o));
  VANTEL_ASSIGN_OR_RETURN(std::string staging, tempPath(root, "overrides"));
  base::Error err = writeNew(staging, "overrides.json", body, 0644);
  if (!err) {
    const std::string target = root + "/overrides.json";
    // The rename replaces the old file in one step, so a reader finds either the old or the new
    // overrides.
    if (base::Error rn = base::Rename(staging + "/overrides.json", target)) err = RegistryFail(target, rn);
  }
  (void)base::RemoveAll(staging);
  return err;
}

base::Result<Installed> Registry::Place(const Verified& v, const Receipt& r) const {
  // Rebuilds the receipt from the verified package and takes only the install root, time and
  // options from r. The fields compared below must then match, so a receipt for another package is
  // refused before anything is written.
  const Receipt want = v.MakeReceipt(scope, r.install_root, r.installed_at, r.options);
  if (want.name != r.name || want.version != r.version || want.stamp != r.stamp || want.component != r.component ||
      want.api != r.api || want.min_vantel != r.min_vantel || want.min_ravudid != r.min_ravudid ||
      want.zip != r.zip || want.sha256 != r.sha256 || want.key_id != r.key_id || want.dev != r.dev ||
      r.scope != scope) {
    return VerifyFail("receipt.json", "registry",
                      base::Errorf("%w: the receipt does not describe the verified package in this scope", kErrRegistry));
  }
  const std::string& name = v.manifest.name;
  const std::string& version = v.manifest.version;
  const std::string ext_dir = root + "/" + name;
  const std::string version_dir = ext_dir + "/" + version;
  VANTEL_TRY(ensureDir(root));
  VANTEL_TRY(ensureDir(ext_dir));
  base::Result<base::FileInfo> there = base::Lstat(version_dir);
  if (!there.ok()) return RegistryFail(version_dir, there.error());
  if (there->exists) {
    // The same package placed already is accepted as it is; nothing is written.
    VANTEL_ASSIGN_OR_RETURN(Installed placed, load(name, version));
    // Placing the same package twice is therefore harmless, but the receipt already on disk stays,
    // with its own install root, time and options.
    if (placed.receipt.stamp == r.stamp && placed.receipt.sha256 == r.sha256) return placed;
    return base::Errorf("%w: %s %s is placed from %s", kErrOtherPackagePlaced, name, version, placed.receipt.stamp);
  }
  // Staging inside ext_dir lets the version directory appear complete or not at all; a failed
  // write removes the staging directory.
  VANTEL_ASSIGN_OR_RETURN(std::string staging, tempPath(ext_dir, "place-" + version));
  if (base::Error err = writeVersion(staging, v, r)) {
    (void)base::RemoveAll(staging);
    return err;
  }
  if (base::Error err = base::Rename(staging, version_dir)) {
    (void)base::RemoveAll(staging);
    return RegistryFail(version_dir, err);
  }
  // Read back from disk, so the caller gets a package that has passed the same checks as one from
  // Get.
  return load(name, version);
}

base::Error Registry::SetCurrent(std::string_view name, std::string_view version) const {
  if (!IsExtensionName(name) || !semver::Valid(version)) {
    return base::Errorf("%w: %q %q", kErrNotInstalled, name, version);
  }
  VANTEL_TRY(checkNameDir(name));
  // A full load, so the link is not moved to a version that is missing or does not pass its
  // checks.
  if (base::Result<Installed> in = load(name, version); !in.ok()) return in.error();
  VANTEL_ASSIGN_OR_RETURN(std::string hex, RandomHex());
  const std::string ext_dir = root + "/" + std::string(name);
  // symlink cannot replace an existing entry. The link is made under a temporary name and renamed
  // over "current", so a reader sees the old version or the new one, with no gap between.
  const std::string tmp = ext_dir + "/.current-" + hex;
  for (;;) {
    // The target is the version alone, relative to the link's own directory.
    base::Error err = base::Symlink(std::string(version), tmp);
    if (!err) break;
    if (base::ErrnoOf(err) != EINTR) return RegistryFail(tmp, err);
  }
  if (base::Error err = base::Rename(tmp, ext_dir + "/current")) {
    (void)base::Remove(tmp);
    return RegistryFail(tmp, err);
  }
  return {};
}

base::Error Registry::RemoveVersion(std::string_view name, std::string_view version) const {
  if (!IsExtensionName(name) || !semver::Valid(version)) {
    return base::Errorf("%w: %q %q", kErrNotInstalled, name, version);
  }
  VANTEL_TRY(checkNameDir(name));
  base::Result<std::string> cur = current(name);
  // With no current version there is nothing to protect, so the removal goes on; a link that
  // cannot be read or trusted stops it.
  if (!cur.ok() && !base::Is(cur.error(), kErrNotInstalled)) return cur.error();
  if (cur.ok() && *cur == version) return base::Errorf("%w: %s %s", kErrVersionCurrent, name, version);
  const std::string dir = root + "/" + std::string(name) + "/" + std::string(version);
  // A version that is not there fails here with ENOENT, and a symlink in its place is refused
  // before anything is deleted.
  VANTEL_TRY(checkPath(dir, true));
  if (base::Error err = base::RemoveAll(dir)) return RegistryFail(dir, err);
  return {};
}

// Deletes all versions together with the link, so unlike RemoveVersion it does not spare the
// current one. A name that is not there is a registry failure, not kErrNotInstalled.
base::Error Registry::Remove(std::string_view name) const {
  if (!IsExtensionName(name)) return base::Errorf("%w: %q", kErrNotInstalled, name);
  const std::string dir = root + "/" + std::string(name);
  VANTEL_TRY(checkPath(dir, true));
  if (base::Error err = base::RemoveAll(dir)) return RegistryFail(dir, err);
  return {};
}

// Compares the exact text of the path: "./bin/acme" does not match a payload entry "bin/acme".
bool Installed::payloadHas(std::string_view path) const {
  for (const std::string& p : manifest.Payload()) {
    if (p == path) return true;
  }
  return false;
}

}  // namespace vantel::extension
