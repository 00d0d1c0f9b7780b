// The registry of installed extensions on disk: one folder per extension,
// one per installed version, a `current` link naming the version in use, the
// recorded command decisions (overrides.json) and the writers' lock (.lock).
//
//   <root>/.lock                    0644, never removed
//   <root>/overrides.json           0644
//   <root>/<name>/current           link to the bare version text
//   <root>/<name>/<version>/        receipt.json, extension.json,
//                                   evidence/{SHA256SUMS.txt,SHA256SUMS.txt.minisig,<zip>},
//                                   files/<payload paths>
//
// Every change becomes visible by one rename (a staged version folder, a
// temporary link, a staged overrides.json); every path is examined without
// following a link, and refused when a link, of the wrong kind, writable by
// group or others, or owned by anyone but the registry's owner. Writers hold
// Lock for a whole change; readers take no lock. No state of its own: every
// call reads the disk afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/flock.h"
#include "base/result.h"
#include "core/extension/manifest.h"
#include "core/extension/routing.h"
#include "core/extension/trust.h"
#include "core/extension/verify.h"

namespace vantel::extension {

extern const base::Error& kErrNotInstalled;         // "extension: not installed"
extern const base::Error& kErrRegistry;             // "extension: registry"
extern const base::Error& kErrUntrustedFile;        // "extension: untrusted file"
extern const base::Error& kErrRegistryLocked;       // "extension: the registry is locked by another writer"
extern const base::Error& kErrOtherPackagePlaced;   // "extension: another package of this version is placed"
extern const base::Error& kErrVersionCurrent;       // "extension: the version is current"

struct Installed;

struct Registry {
  std::string root;   // absolute
  std::string scope;  // kScopeAccount or kScopeMachine
  uint32_t uid = 0;   // owner of every folder and file
  // A machine registry's extra test of every file; without one a machine
  // registry refuses every file. An account registry has none.
  std::function<base::Error(const std::string& path)> secure;

  // A user's registry: scope account, the real user id, no extra test.
  static Registry Account(std::string root);

  // The exclusive writers' lock on <root>/.lock, taken without waiting; the
  // root is made first. Held elsewhere, this process included:
  // "extension: the registry is locked by another writer: <root>/.lock".
  base::Result<base::FileLock> Lock() const;
  // Every installed extension's current version, by name in byte order; a
  // missing root is an empty list; a folder without `current` is passed over.
  base::Result<std::vector<Installed>> List() const;
  // The current version of one extension.
  base::Result<Installed> Get(std::string_view name) const;
  // overrides.json; an absent file is an empty record of v 1.
  base::Result<Overrides> LoadOverrides() const;
  // Replaces overrides.json (v 1, two-space indent, a final newline).
  base::Error WriteOverrides(Overrides o) const;
  // Writes a verified version (staged, then renamed into place), or returns
  // the one placed already when it is the same package. r must be the
  // package's receipt in this scope.
  base::Result<Installed> Place(const Verified& v, const Receipt& r) const;
  // Points <name>/current at a placed version, by one rename.
  base::Error SetCurrent(std::string_view name, std::string_view version) const;
  // Deletes one version folder; never the current one.
  base::Error RemoveVersion(std::string_view name, std::string_view version) const;
  // Deletes the extension's whole folder.
  base::Error Remove(std::string_view name) const;

  // --- the trusted-path rule and its helpers, shared with the checks ---
  base::Error checkPath(const std::string& path, bool want_dir) const;
  base::Error checkOwner(const std::string& path) const;
  base::Result<std::string> readTrusted(const std::string& path, std::size_t max_bytes) const;
  base::Result<std::string> current(std::string_view name) const;
  base::Result<Installed> load(std::string_view name, std::string_view version) const;
  base::Error checkNameDir(std::string_view name) const;
  base::Error ensureDir(const std::string& path) const;
  base::Result<std::string> tempPath(const std::string& folder, std::string_view prefix) const;
  base::Error writeVersion(const std::string& folder, const Verified& v, const Receipt& r) const;
  base::Error writeNew(const std::string& folder, std::string_view rel, std::string_view body, uint32_t mode) const;
  uint32_t dirMode() const;
};

// The failure of a path the registry does not trust:
// "<path>: registry: extension: untrusted file: <reason>".
base::Error Untrusted(const std::string& path, std::string_view reason);

// One path the walk of a version's files folder met, before anything is
// compared with the signed package.
struct PlacedEntry {
  std::string path;
  std::string rel;    // from the files folder
  base::Error err;    // the path rule or a read: the walk ended here
  bool file = false;  // not a folder; a payload path's file has:
  uint32_t perm = 0;
  base::Error body_err;
  std::string sha256;
  std::string head;  // the first bytes, for the Mach-O mark
};

// One installed version as loaded.
struct Installed {
  std::string name;
  std::string version;
  std::string dir;  // <root>/<name>/<version>
  Receipt receipt;
  Manifest manifest;
  Registry registry;  // the checks apply its root, scope, owner and test

  std::string FilesDir() const { return dir + "/files"; }
  bool payloadHas(std::string_view path) const;

  // Proves the version again from its kept evidence: the whole chain, the
  // stored extension.json the signed one byte for byte, and the placed tree
  // exactly the signed payload (modes, digests, nothing extra, nothing
  // missing, every path trusted). Nothing is cached. The kept zip is proved
  // by its signed digest and not unpacked again: the placed files are held
  // against the digests its inner sums list (VerifyKept). The zip is read
  // and hashed while the tree is walked; the failure told is still the
  // first in the steps' order.
  base::Result<Verified> Check(const Trust& keys) const;
  // The same for one payload file about to be run: its absolute path.
  base::Result<std::string> CheckFile(const Trust& keys, std::string_view rel) const;
  // One payload file about to be run, held against v, which Check of this
  // version gave in the same run: the file's folders, mode and digest, with
  // no second pass of the chain. Its absolute path.
  base::Result<std::string> CheckFileOf(const Verified& v, std::string_view rel) const;

  // --- steps of the checks ---
  base::Error checkZipName() const;
  // Without the zip's bytes, the zip is only held to the path rule.
  base::Result<Evidence> readEvidence(bool with_zip = true) const;
  // Hashes the kept zip in one pass and keeps of it only what the chain
  // parses (Evidence::zip_image); a zip that changes while read fails.
  base::Error readKeptZip(Evidence& ev) const;
  base::Result<Verified> verifyKept(const Trust& keys) const;
  // The walk of the files folder, its files hashed, nothing compared yet
  // (on as many threads as keep them ahead of a zip of zip_bytes); then what
  // it met held to v in the walk's order.
  std::vector<PlacedEntry> scanPlacedTree(uint64_t zip_bytes) const;
  base::Error checkPlacedTree(Verified& v, const std::vector<PlacedEntry>& met) const;
  // Marks the file Mach-O or not from its placed bytes once they hold.
  base::Error checkPlacedFile(const std::string& path, File& file) const;
  base::Error checkPlacedMode(const std::string& path, const File& file) const;
  base::Error checkPlacedBody(const std::string& path, File& file) const;
};

}  // namespace vantel::extension
