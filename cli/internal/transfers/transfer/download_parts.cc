#include "cli/internal/transfers/transfer/download_parts.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "core/archive/archive.h"
#include "cli/internal/transfers/transfer/upload_dest.h"

namespace vantel::transfer {

const base::Error& kErrReceivedExceedsMeta = base::Sentinel("download: received exceeds meta size");

namespace {

std::string downloadPartsDir(std::string_view home) { return base::filepath::Join(home, ".tmp", "downloads", ".parts"); }

bool nameTaken(const std::string& path, base::Error* err) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno != ENOENT) *err = base::SyscallError("stat " + path, errno);
  return false;
}

base::Error removeIfExists(const std::string& path) {
  base::Error err = base::Remove(path);
  if (err && base::Is(err, base::kNotExist)) return {};
  return err;
}

// The stem and the extension (from the last dot on, the dot included).
std::pair<std::string_view, std::string_view> splitStemExt(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string numberedName(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const auto [stem, ext] = splitStemExt(name);
  return base::Sprintf("%s (%d)%s", stem, n, ext);
}

// The length of the first code point of s (1 for an invalid byte).
std::size_t runeLen(std::string_view s, char32_t* cp) {
  const auto b = static_cast<unsigned char>(s[0]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  if (n == 0 || n > s.size()) {
    *cp = 0xFFFD;
    return 1;
  }
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    const auto x = static_cast<unsigned char>(s[i]);
    if ((x & 0xc0) != 0x80) {
      *cp = 0xFFFD;
      return 1;
    }
    c = (c << 6) | (x & 0x3f);
  }
  *cp = c;
  return n;
}

bool isControl(char32_t c) {
  return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

DownloadPaths DownloadPartPath(std::string_view home, std::string_view id) {
  const std::string dir = downloadPartsDir(home);
  return {base::filepath::Join(dir, std::string(id) + ".part"), base::filepath::Join(dir, std::string(id) + ".json")};
}

base::Error WriteDownloadSidecar(std::string_view home, std::string_view id, DownloadSidecar rec) {
  VANTEL_TRY(base::MkdirAll(downloadPartsDir(home), 0700));
  rec.updated_at = base::Time::Now().Unix();
  VANTEL_ASSIGN_OR_RETURN(std::string data, base::json::Marshal(rec));
  return base::WriteFileAtomic(DownloadPartPath(home, id).sidecar, data,
                               base::AtomicWriteOptions{.mode = 0600, .temp_pattern = ".sidecar-*"});
}

base::Result<DownloadSidecar> ReadDownloadSidecar(std::string_view home, std::string_view id) {
  VANTEL_ASSIGN_OR_RETURN(std::string data, base::ReadRegularFile(DownloadPartPath(home, id).sidecar, 1 << 20));
  DownloadSidecar rec;
  VANTEL_TRY(base::json::Unmarshal(data, rec));
  return rec;
}

base::Error ClearDownloadPart(std::string_view home, std::string_view id) {
  const DownloadPaths p = DownloadPartPath(home, id);
  base::Error part = removeIfExists(p.part);
  base::Error side = removeIfExists(p.sidecar);
  return part ? part : side;
}

base::Result<ResumePoint> DownloadResumeOffset(std::string_view home, std::string_view remote,
                                               const protocol::DownloadMeta& meta) {
  ResumePoint r{protocol::DownloadID(remote, meta.size, meta.mtime), 0};
  const DownloadPaths p = DownloadPartPath(home, r.id);
  struct stat st {};
  if (::stat(p.part.c_str(), &st) != 0) {
    if (errno == ENOENT) return r;
    return base::SyscallError("stat " + p.part, errno);
  }
  base::Result<DownloadSidecar> side = ReadDownloadSidecar(home, r.id);
  if (side.ok() && side->size == meta.size && side->mtime == meta.mtime) {
    r.offset = st.st_size;
    return r;
  }
  (void)ClearDownloadPart(home, r.id);
  return r;
}

std::string DownloadDateDir(std::string_view home, base::Time t) {
  return base::filepath::Join(home, "downloads", t.FormatDate());
}

base::Result<std::string> UniqueName(std::string_view dir, std::string_view name) {
  for (int n = 0;; ++n) {
    std::string candidate = numberedName(name, n);
    base::Error err;
    if (!nameTaken(base::filepath::Join(dir, candidate), &err)) {
      if (err) return err;
      return candidate;
    }
  }
}

base::Result<std::string> SanitizeBase(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = 0;
    const std::size_t n = runeLen(name.substr(i), &c);
    if (isControl(c)) {
      out += '_';
    } else {
      out.append(name.substr(i, n));
    }
    i += n;
  }
  std::string_view trimmed = out;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
  if (trimmed.empty()) return base::Errorf("transfer: empty base name");
  if (out == "." || out == "..") return base::Errorf("transfer: invalid base name %q", out);
  if (out.find_first_of("/\\") != std::string::npos) {
    return base::Errorf("transfer: base name contains path separator: %q", out);
  }
  return out;
}

std::string FitName(std::string_view name, std::size_t reserve) {
  constexpr std::size_t kMax = 255;
  if (name.size() + reserve <= kMax) return std::string(name);
  auto [stem, ext] = splitStemExt(name);
  if (ext.size() + reserve + 1 > kMax) {
    stem = name;
    ext = {};
  }
  const std::size_t room = kMax - reserve - ext.size();
  // Cut at a code point's start.
  std::size_t cut = 0;
  for (std::size_t i = 0; i < stem.size();) {
    char32_t c = 0;
    const std::size_t n = runeLen(stem.substr(i), &c);
    if (i + n > room) break;
    i += n;
    cut = i;
  }
  return std::string(stem.substr(0, cut)) + std::string(ext);
}

base::Result<std::string> CommitNoReplace(const std::string& from, std::string_view dir, std::string_view name) {
  for (int n = 0;; ++n) {
    const std::string to = base::filepath::Join(dir, numberedName(name, n));
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno != EEXIST) return base::SyscallError("rename " + from, errno);
  }
}

base::Error writeDownloadChunk(base::Writer& w, std::string_view chunk, std::int64_t received, std::int64_t offset,
                               std::int64_t cap, const protocol::DownloadMeta& meta) {
  if (received < 0) return base::Errorf("download: receive counter overflow");
  const std::int64_t total = received + offset;
  if (meta.kind == "file" && total > meta.size) {
    return base::Errorf("%w: received %d, meta size %d", kErrReceivedExceedsMeta, total, meta.size);
  }
  if (cap > 0 && total > cap) return base::Errorf("download: received %d exceeds max %d", total, cap);
  return w.Write(chunk);
}

base::Result<int> untarInto(base::Reader& in, const std::string& dest, std::int64_t cap) {
  std::int64_t total = 0;
  int files = 0;
  VANTEL_TRY(base::MkdirAll(dest, 0700));
  base::Error err = archive::Unpack(in, [&](const archive::Member& m) -> base::Error {
    const std::string path = base::filepath::Join(dest, m.name);
    if (m.dir) return base::MkdirAll(path, 0700);
    VANTEL_TRY(base::MkdirAll(base::filepath::Dir(path), 0700));
    base::Fd fd(::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return base::SyscallError("open " + path, errno);
    FdWriter out(fd.get());
    char buf[64 * 1024];
    for (;;) {
      std::size_t want = sizeof buf;
      if (cap > 0) want = static_cast<std::size_t>(std::min<std::int64_t>(want, cap - total + 1));
      base::Result<std::size_t> n = m.data->Read(buf, want);
      if (!n.ok()) {
        if (base::Is(n.error(), base::kEOF)) break;
        return n.error();
      }
      if (*n == 0) break;
      VANTEL_TRY(out.Write(std::string_view(buf, *n)));
      total += static_cast<std::int64_t>(*n);
      if (cap > 0 && total > cap) return base::Errorf("download: extracted %d bytes exceeds max %d", total, cap);
    }
    if (::close(fd.Release()) != 0) return base::SyscallError("close " + path, errno);
    ++files;
    return {};
  });
  if (err) return err;
  return files;
}

}  // namespace vantel::transfer
