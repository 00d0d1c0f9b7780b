// The re-verification of an installed version before each use: the chain
// again over the kept evidence, the stored manifest the signed one, and the
// placed payload tree walked file by file against the signed package. The
// zip is read and hashed while the tree is walked and its files hashed a
// few at a time; what is told is still the first failure in the order the
// steps have. Of the zip only what the chain parses is kept in memory: its
// end, found first, and the two small entries it names.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "core/extension/registry.h"
#include "core/extension/zip_reader.h"

namespace vantel::extension {

namespace {

// The kept files are what the catalog let in: at most its blob cap each.
constexpr std::size_t kMaxKept = std::size_t(64) << 20;

// Placed files hashed at once, at most.
constexpr std::size_t kHashThreads = 4;

// Threads for the placed files: enough for them to be hashed well before the
// zip is, whose one digest is the check's longest step, and no more, so that
// they take the least from its core (a payload that compresses well needs
// more of them than one that does not).
std::size_t TreeHashThreads(std::size_t files, uint64_t tree_bytes, uint64_t zip_bytes) {
  const uint64_t want = zip_bytes == 0 ? kHashThreads : 2 * tree_bytes / zip_bytes + 1;
  return static_cast<std::size_t>(std::clamp<uint64_t>(std::min<uint64_t>(want, files), 1, kHashThreads));
}

// The end of a kept zip read ahead: enough for the directory of a package
// of thousands of files.
constexpr std::size_t kZipTail = std::size_t(1) << 20;
// A kept zip is read through a buffer of this size, which stays in a
// core's cache while it is hashed.
constexpr std::size_t kZipPiece = std::size_t(256) << 10;

// Zeroed memory of size bytes whose pages are only taken where written, so
// that a zip kept only in part costs what is kept.
base::Result<std::shared_ptr<char>> MapImage(std::size_t size) {
  const std::size_t len = std::max<std::size_t>(size, 1);
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return base::SyscallError("mmap", errno);
  return std::shared_ptr<char>(static_cast<char*>(p), [len](char* q) { ::munmap(q, len); });
}

// buf.size() bytes of fd at offset.
base::Error PreadFull(int fd, const std::string& path, std::string& buf, std::size_t offset) {
  for (std::size_t got = 0; got < buf.size();) {
    const ssize_t r = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return base::PathError("read", path, errno);
    if (r == 0) return base::MakeError("changed while it was read");
    got += static_cast<std::size_t>(r);
  }
  return {};
}

struct Span {
  std::size_t from = 0, to = 0;
};

// What the chain parses of a kept zip, found in image, which holds the zip's
// bytes from tail_at on: the end records and the directory, and each entry
// it unpacks (the inner sums and the manifest; the payload is not unpacked
// again) with its local header and data descriptor. The whole zip when that
// cannot be told from the end alone.
std::vector<Span> ChainSpans(std::string_view image, std::size_t tail_at) {
  base::Result<ZipReader> r = ZipReader::Open(image);
  if (!r.ok() || r->lowest_read() < tail_at) return {Span{0, image.size()}};
  std::vector<Span> spans = {Span{tail_at, image.size()}};
  // A local header: 30 bytes, then a name and an extra field of at most
  // 64 KiB each; a data descriptor, at most 16 bytes.
  constexpr uint64_t kAround = 30 + 2 * 0xffff + 16;
  for (const ZipEntry& e : r->entries()) {
    if ((e.name != kInnerSums && e.name != kManifestFile) || e.header_offset >= image.size()) continue;
    const uint64_t room = image.size() - e.header_offset;
    const uint64_t len = e.compressed_size >= room ? room : std::min(room, kAround + e.compressed_size);
    spans.push_back(Span{static_cast<std::size_t>(e.header_offset), static_cast<std::size_t>(e.header_offset + len)});
  }
  return spans;
}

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
  base::Result<base::RegularFile> f = base::OpenRegularFile(zip, kMaxKept);
  if (!f.ok()) return VerifyFail(zip, "registry", f.error());
  const std::size_t size = f->size;
  base::Result<std::shared_ptr<char>> image = MapImage(size);
  if (!image.ok()) return VerifyFail(zip, "registry", image.error());
  char* const bytes = image->get();

  // The end, read ahead for its directory.
  const std::size_t tail_at = size - std::min(size, kZipTail);
  std::string tail(size - tail_at, '\0');
  if (base::Error err = PreadFull(f->fd.get(), zip, tail, tail_at)) return VerifyFail(zip, "registry", err);
  std::memcpy(bytes + tail_at, tail.data(), tail.size());
  const std::vector<Span> keep = ChainSpans(std::string_view(bytes, size), tail_at);

  // Then the whole zip once, hashed piece by piece as it is read (the next
  // pieces read meanwhile: the digest is the check's longest step); of what
  // is read only the spans the chain parses are kept.
  Hasher hash;
  std::size_t at = 0;
  base::Error read = base::ReadRegularFileRestAhead(*f, zip, kMaxKept, kZipPiece, [&](std::string_view piece) {
    hash.Add(piece);
    for (const Span& s : keep) {
      const std::size_t from = std::max(s.from, at), to = std::min({s.to, at + piece.size(), size});
      if (from < to) std::memcpy(bytes + from, piece.data() + (from - at), to - from);
    }
    at += piece.size();
  });
  if (read) return VerifyFail(zip, "registry", read);
  // What was read ahead must be what was hashed, or the spans were found in
  // another zip.
  if (at != size || std::memcmp(bytes + tail_at, tail.data(), tail.size()) != 0) {
    return VerifyFail(zip, "registry", base::MakeError("changed while it was read"));
  }
  ev.zip_read_digest = hash.Hex();
  ev.zip_image = std::move(*image);
  ev.zip_image_size = size;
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

std::vector<PlacedEntry> Installed::scanPlacedTree(uint64_t zip_bytes) const {
  std::vector<PlacedEntry> met;
  const std::vector<std::string> payload = manifest.Payload();
  std::unordered_map<std::string_view, bool> listed;
  for (const std::string& p : payload) listed[p] = true;
  // The files to hash, by their place in met, and their bytes.
  std::vector<std::size_t> files;
  uint64_t tree_bytes = 0;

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
    tree_bytes += static_cast<uint64_t>(info->size);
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
    const std::size_t threads = TreeHashThreads(files.size(), tree_bytes, zip_bytes);
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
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
    // Its size only shares out the threads; its read tells any fault.
    base::Result<base::FileInfo> kept = base::Lstat(dir + "/evidence/" + receipt.zip);
    met = scanPlacedTree(kept.ok() && kept->is_reg ? static_cast<uint64_t>(kept->size) : 0);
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
