// The re-verification of an installed version before each use: the chain
// again over the kept evidence, the stored manifest the signed one, and the
// placed payload tree walked file by file against the signed package. The
// placed files' digests are taken a few at a time; what is told is still
// the first failure in the walk's order.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "core/extension/registry.h"

namespace vantel::extension {

namespace {

// The kept files are what the catalog let in: at most its blob cap each.
constexpr std::size_t kMaxKept = std::size_t(64) << 20;

// Placed files hashed at once.
constexpr std::size_t kHashThreads = 4;

// check(path, file) for each placed file, on up to kHashThreads threads;
// the first failure in the list's order.
base::Error HashInOrder(std::vector<std::pair<std::string, File*>>& placed,
                        const std::function<base::Error(const std::string&, File&)>& check) {
  std::vector<base::Error> errs(placed.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < placed.size(); i = next++) errs[i] = check(placed[i].first, *placed[i].second);
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < std::min(placed.size(), kHashThreads); ++t) helpers.emplace_back(work);
    work();
  }
  for (base::Error& err : errs) {
    if (err) return std::move(err);
  }
  return {};
}

}  // namespace

base::Result<Evidence> Installed::readEvidence() const {
  const std::string folder = dir + "/evidence";
  VANTEL_TRY(registry.checkPath(folder, true));
  base::Result<std::vector<std::string>> names = base::Readdir(folder);
  if (!names.ok()) return VerifyFail(folder, "registry", names.error());
  for (const std::string& name : *names) {  // sorted by bytes
    if (name != kSumsFile && name != kSigFile && name != receipt.zip) {
      return Untrusted(folder + "/" + name, "not kept evidence");
    }
  }
  Evidence ev;
  ev.component = receipt.component;
  ev.stamp = receipt.stamp;
  ev.zip_name = receipt.zip;
  ev.zip_sha256 = receipt.sha256;
  VANTEL_ASSIGN_OR_RETURN(ev.sums, registry.readTrusted(folder + "/" + std::string(kSumsFile), kMaxKept));
  VANTEL_ASSIGN_OR_RETURN(ev.sig, registry.readTrusted(folder + "/" + std::string(kSigFile), kMaxKept));
  // The zip is hashed as it is read, each piece while it is fresh.
  const std::string zip = folder + "/" + receipt.zip;
  VANTEL_TRY(registry.checkPath(zip, false));
  if (base::Result<base::FileInfo> info = base::Lstat(zip); info.ok() && info->size > 0) {
    ev.zip.reserve(static_cast<std::size_t>(std::min<int64_t>(info->size, kMaxKept)));
  }
  Hasher hash;
  base::Error read = base::ReadRegularFilePieces(zip, kMaxKept, [&](std::string_view piece) {
    ev.zip.append(piece);
    hash.Add(piece);
  });
  if (read) return VerifyFail(zip, "registry", read);
  ev.zip_read_digest = hash.Hex();
  return ev;
}

base::Result<Verified> Installed::verifyKept(const Trust& keys) const {
  // Before any path is built from it.
  if (!IsSafePath(receipt.zip) || receipt.zip.find('/') != std::string::npos) {
    return Untrusted(dir + "/receipt.json", "names an unsafe zip");
  }
  VANTEL_ASSIGN_OR_RETURN(Evidence ev, readEvidence());
  return VerifyKept(keys, std::move(ev), receipt);
}

base::Error Installed::checkPlacedMode(const std::string& path, const File& file) const {
  VANTEL_TRY(registry.checkPath(path, false));
  base::Result<base::FileInfo> info = base::Lstat(path);
  if (!info.ok()) return VerifyFail(path, "registry", info.error());
  const uint32_t perm = info->mode & 0777;
  if (perm != file.mode) {
    return Untrusted(path, base::Sprintf("mode %s, the package says %s", base::PermString(perm),
                                         base::PermString(file.mode)));
  }
  return {};
}

base::Error Installed::checkPlacedBody(const std::string& path, File& file) const {
  // Hashed as it is read: a payload file is kept whole nowhere.
  Hasher hash;
  std::string head;  // enough for the Mach-O mark
  base::Error read = base::ReadRegularFilePieces(path, kMaxEntry, [&](std::string_view piece) {
    if (head.size() < 8) head.append(piece.substr(0, 8 - head.size()));
    hash.Add(piece);
  });
  if (read) return VerifyFail(path, "registry", read);
  if (hash.Hex() != file.sha256) return Untrusted(path, "checksum mismatch with the signed package");
  // The signed bytes, so the signed package's mark.
  file.macho = IsMachO(head);
  return {};
}

base::Error Installed::checkPlacedFile(const std::string& path, File& file) const {
  VANTEL_TRY(checkPlacedMode(path, file));
  return checkPlacedBody(path, file);
}

base::Error Installed::checkPlacedTree(Verified& v) const {
  std::unordered_map<std::string_view, File*> by_path;
  for (File& f : v.files) by_path[f.path] = &f;
  std::unordered_map<std::string_view, bool> seen;
  const std::string root = FilesDir();
  // The files whose modes held, in the walk's order, for their digests.
  std::vector<std::pair<std::string, File*>> placed;

  // Depth first, the folder before its entries, entries in byte order, no
  // link followed; the first failure ends the walk.
  std::function<base::Error(const std::string&, const std::string&)> walk =
      [&](const std::string& path, const std::string& rel) -> base::Error {
    base::Result<base::FileInfo> info = base::Lstat(path);
    if (!info.ok()) return VerifyFail(path, "registry", info.error());
    if (!info->exists) return VerifyFail(path, "registry", base::PathError("lstat", path, ENOENT));
    if (info->is_dir || info->is_symlink) {
      VANTEL_TRY(registry.checkPath(path, true));
      base::Result<std::vector<std::string>> names = base::Readdir(path);
      if (!names.ok()) return VerifyFail(path, "registry", names.error());
      for (const std::string& name : *names) {
        VANTEL_TRY(walk(path + "/" + name, rel.empty() ? name : rel + "/" + name));
      }
      return {};
    }
    auto f = by_path.find(rel);
    if (f == by_path.end()) return Untrusted(path, "not a file of the package");
    seen[f->first] = true;
    VANTEL_TRY(checkPlacedMode(path, *f->second));
    placed.emplace_back(path, f->second);
    return {};
  };
  const base::Error walked = walk(root, "");
  // A file's digest failure comes before anything the walk met after it.
  VANTEL_TRY(HashInOrder(placed, [this](const std::string& path, File& file) { return checkPlacedBody(path, file); }));
  VANTEL_TRY(walked);
  for (const File& f : v.files) {
    if (!seen.contains(f.path)) return Untrusted(root + "/" + f.path, "missing");
  }
  return {};
}

base::Result<Verified> Installed::Check(const Trust& keys) const {
  VANTEL_TRY(registry.checkPath(dir, true));
  VANTEL_TRY(registry.checkPath(dir + "/receipt.json", false));
  VANTEL_ASSIGN_OR_RETURN(Verified v, verifyKept(keys));
  const std::string manifest_path = dir + "/" + std::string(kManifestFile);
  VANTEL_ASSIGN_OR_RETURN(std::string stored, registry.readTrusted(manifest_path, kMaxEntry));
  if (stored != v.manifest_json) return Untrusted(manifest_path, "differs from the signed extension.json");
  VANTEL_TRY(checkPlacedTree(v));
  return v;
}

base::Result<std::string> Installed::CheckFile(const Trust& keys, std::string_view rel) const {
  if (!IsSafePath(rel) || !payloadHas(rel)) return Untrusted(std::string(rel), "not a file of the package");
  VANTEL_ASSIGN_OR_RETURN(Verified v, verifyKept(keys));
  return CheckFileOf(v, rel);
}

base::Result<std::string> Installed::CheckFileOf(const Verified& v, std::string_view rel) const {
  const std::string r(rel);
  if (!IsSafePath(rel) || !payloadHas(rel)) return Untrusted(r, "not a file of the package");
  const File* signed_file = nullptr;
  for (const File& f : v.files) {
    if (f.path == rel) signed_file = &f;
  }
  if (signed_file == nullptr) return Untrusted(r, "not a file of the signed package");
  File file = *signed_file;
  VANTEL_TRY(registry.checkPath(dir, true));
  std::string folder = FilesDir();
  VANTEL_TRY(registry.checkPath(folder, true));
  for (std::size_t slash = r.find('/'); slash != std::string::npos; slash = r.find('/', slash + 1)) {
    VANTEL_TRY(registry.checkPath(folder + "/" + r.substr(0, slash), true));
  }
  const std::string path = folder + "/" + r;
  VANTEL_TRY(checkPlacedFile(path, file));
  return path;
}

}  // namespace vantel::extension
