// The re-verification of an installed version before each use: the chain
// again over the kept evidence, the stored manifest the signed one, and the
// placed payload tree walked file by file against the signed package. The
// zip is read and hashed while the tree is walked and its files hashed a
// few at a time; what is told is still the first failure in the order the
// steps have.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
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

// A placed file hashed as it is read, kept whole nowhere: its digest and
// its first bytes (enough for the Mach-O mark).
base::Error HashPlaced(const std::string& path, std::string& sha256, std::string& head) {
  Hasher hash;
  base::Error read = base::ReadRegularFilePieces(path, kMaxEntry, [&](std::string_view piece) {
    if (head.size() < 8) head.append(piece.substr(0, 8 - head.size()));
    hash.Add(piece);
  });
  if (read) return VerifyFail(path, "registry", read);
  sha256 = hash.Hex();
  return {};
}

base::Error ModeDiffers(const std::string& path, uint32_t perm, uint32_t want) {
  return Untrusted(path, base::Sprintf("mode %s, the package says %s", base::PermString(perm), base::PermString(want)));
}

}  // namespace

base::Result<Evidence> Installed::readEvidence(bool with_zip) const {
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
  VANTEL_TRY(registry.checkPath(folder + "/" + receipt.zip, false));
  if (with_zip) VANTEL_TRY(readKeptZip(ev));
  return ev;
}

base::Error Installed::readKeptZip(Evidence& ev) const {
  const std::string zip = dir + "/evidence/" + receipt.zip;
  // Read here and hashed on a thread right behind, so the zip costs about
  // the longer of the two. Room for the largest zip kept is reserved (only
  // what is read is ever touched): the bytes never move while hashed.
  ev.zip.reserve(kMaxKept);
  const char* const bytes = ev.zip.data();
  Hasher hash;
  std::mutex mu;
  std::condition_variable cv;
  std::size_t ready = 0;  // under mu
  bool done = false;      // under mu
  std::jthread hasher([&] {
    std::size_t hashed = 0;
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return ready > hashed || done; });
      const std::size_t upto = ready;
      if (upto == hashed) return;
      lock.unlock();
      hash.Add(std::string_view(bytes + hashed, upto - hashed));
      hashed = upto;
      lock.lock();
    }
  });
  base::Error read = base::ReadRegularFilePieces(zip, kMaxKept, [&](std::string_view piece) {
    ev.zip.append(piece);  // within the reservation: the read stops at kMaxKept
    {
      std::lock_guard lock(mu);
      ready = ev.zip.size();
    }
    cv.notify_one();
  });
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_one();
  hasher.join();
  if (read) return VerifyFail(zip, "registry", read);
  ev.zip_read_digest = hash.Hex();
  return {};
}

base::Error Installed::checkZipName() const {
  // Before any path is built from it.
  if (!IsSafePath(receipt.zip) || receipt.zip.find('/') != std::string::npos) {
    return Untrusted(dir + "/receipt.json", "names an unsafe zip");
  }
  return {};
}

base::Result<Verified> Installed::verifyKept(const Trust& keys) const {
  VANTEL_TRY(checkZipName());
  VANTEL_ASSIGN_OR_RETURN(Evidence ev, readEvidence());
  return VerifyKept(keys, std::move(ev), receipt);
}

base::Error Installed::checkPlacedMode(const std::string& path, const File& file) const {
  VANTEL_TRY(registry.checkPath(path, false));
  base::Result<base::FileInfo> info = base::Lstat(path);
  if (!info.ok()) return VerifyFail(path, "registry", info.error());
  const uint32_t perm = info->mode & 0777;
  if (perm != file.mode) return ModeDiffers(path, perm, file.mode);
  return {};
}

base::Error Installed::checkPlacedBody(const std::string& path, File& file) const {
  std::string sha256, head;
  VANTEL_TRY(HashPlaced(path, sha256, head));
  if (sha256 != file.sha256) return Untrusted(path, "checksum mismatch with the signed package");
  // The signed bytes, so the signed package's mark.
  file.macho = IsMachO(head);
  return {};
}

base::Error Installed::checkPlacedFile(const std::string& path, File& file) const {
  VANTEL_TRY(checkPlacedMode(path, file));
  return checkPlacedBody(path, file);
}

std::vector<PlacedEntry> Installed::scanPlacedTree() const {
  std::vector<PlacedEntry> met;
  const std::vector<std::string> payload = manifest.Payload();
  std::unordered_map<std::string_view, bool> listed;
  for (const std::string& p : payload) listed[p] = true;
  // The files to hash, by their place in met.
  std::vector<std::size_t> files;

  // Depth first, the folder before its entries, entries in byte order, no
  // link followed; what ends the check ends the walk.
  std::function<bool(const std::string&, const std::string&)> walk = [&](const std::string& path,
                                                                         const std::string& rel) -> bool {
    const std::size_t at = met.size();
    met.push_back(PlacedEntry{.path = path, .rel = rel});
    auto end = [&](base::Error err) {
      met[at].err = std::move(err);
      return false;
    };
    base::Result<base::FileInfo> info = base::Lstat(path);
    if (!info.ok()) return end(VerifyFail(path, "registry", info.error()));
    if (!info->exists) return end(VerifyFail(path, "registry", base::PathError("lstat", path, ENOENT)));
    if (info->is_dir || info->is_symlink) {
      if (base::Error err = registry.checkPath(path, true)) return end(std::move(err));
      base::Result<std::vector<std::string>> names = base::Readdir(path);
      if (!names.ok()) return end(VerifyFail(path, "registry", names.error()));
      for (const std::string& name : *names) {
        if (!walk(path + "/" + name, rel.empty() ? name : rel + "/" + name)) return false;
      }
      return true;
    }
    met[at].file = true;
    // Not a payload path: the comparison will say so, and the check ends.
    if (!listed.contains(rel)) return false;
    if (base::Error err = registry.checkPath(path, false)) return end(std::move(err));
    info = base::Lstat(path);
    if (!info.ok()) return end(VerifyFail(path, "registry", info.error()));
    met[at].perm = info->mode & 0777;
    files.push_back(at);
    return true;
  };
  walk(FilesDir(), "");

  // The files' bodies, the long part, a few at a time.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      PlacedEntry& e = met[files[i]];
      e.body_err = HashPlaced(e.path, e.sha256, e.head);
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < std::min(files.size(), kHashThreads); ++t) helpers.emplace_back(work);
    work();
  }
  return met;
}

base::Error Installed::checkPlacedTree(Verified& v, const std::vector<PlacedEntry>& met) const {
  std::unordered_map<std::string_view, File*> by_path;
  for (File& f : v.files) by_path[f.path] = &f;
  std::unordered_map<std::string_view, bool> seen;
  // In the walk's order, each entry as checkPlacedFile would have found it.
  for (const PlacedEntry& e : met) {
    if (e.err && !e.file) return e.err;
    if (!e.file) continue;
    auto f = by_path.find(e.rel);
    if (f == by_path.end()) return Untrusted(e.path, "not a file of the package");
    seen[f->first] = true;
    if (e.err) return e.err;
    File& file = *f->second;
    if (e.perm != file.mode) return ModeDiffers(e.path, e.perm, file.mode);
    if (e.body_err) return e.body_err;
    if (e.sha256 != file.sha256) return Untrusted(e.path, "checksum mismatch with the signed package");
    // The signed bytes, so the signed package's mark.
    file.macho = IsMachO(e.head);
  }
  for (const File& f : v.files) {
    if (!seen.contains(f.path)) return Untrusted(FilesDir() + "/" + f.path, "missing");
  }
  return {};
}

base::Result<Verified> Installed::Check(const Trust& keys) const {
  VANTEL_TRY(registry.checkPath(dir, true));
  VANTEL_TRY(registry.checkPath(dir + "/receipt.json", false));
  VANTEL_TRY(checkZipName());
  VANTEL_ASSIGN_OR_RETURN(Evidence ev, readEvidence(false));
  // The zip is read and hashed on a thread of its own while the placed tree
  // is walked and hashed; nothing met in the tree is told before the chain
  // and the stored manifest hold.
  base::Error zip_read;
  std::vector<PlacedEntry> met;
  {
    std::jthread zip([&] { zip_read = readKeptZip(ev); });
    met = scanPlacedTree();
  }
  VANTEL_TRY(zip_read);
  VANTEL_ASSIGN_OR_RETURN(Verified v, VerifyKept(keys, std::move(ev), receipt));
  const std::string manifest_path = dir + "/" + std::string(kManifestFile);
  VANTEL_ASSIGN_OR_RETURN(std::string stored, registry.readTrusted(manifest_path, kMaxEntry));
  if (stored != v.manifest_json) return Untrusted(manifest_path, "differs from the signed extension.json");
  VANTEL_TRY(checkPlacedTree(v, met));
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
