#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/files_internal.h"
#include "base/random.h"

namespace vantel::base {

namespace {

FileInfo ToInfo(const struct stat& st) {
  FileInfo fi;
  fi.exists = true;
  fi.is_dir = S_ISDIR(st.st_mode);
  fi.is_reg = S_ISREG(st.st_mode);
  fi.is_symlink = S_ISLNK(st.st_mode);
  fi.is_socket = S_ISSOCK(st.st_mode);
  fi.mode = st.st_mode & 07777;
  fi.size = st.st_size;
  fi.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  fi.dev = st.st_dev;
  fi.ino = st.st_ino;
  fi.uid = st.st_uid;
  return fi;
}

Error LinkError(const char* op, const std::string& from, const std::string& to, int code) {
  return Error::Wrap(std::string(op) + " " + from + " " + to + ": " + ErrnoText(code),
                     {ErrnoError(code)});
}

Error WriteAll(int fd, std::string_view data, const std::string& path) {
  if (Error e = WriteFull(fd, data)) return PathError("write", path, ErrnoOf(e));
  return {};
}

RenameFn& RenameHook() {
  static RenameFn fn = [](const std::string& from, const std::string& to) -> Error {
    if (::rename(from.c_str(), to.c_str()) != 0) return LinkError("rename", from, to, errno);
    return {};
  };
  return fn;
}

Error SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathError("open", dir, errno);
  Fd f(fd);
  if (::fsync(f.get()) != 0) return PathError("sync", dir, errno);
  return {};
}

Result<FileInfo> StatWith(const std::string& path, bool follow) {
  struct stat st;
  const int r = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (r != 0) {
    if (errno == ENOENT) return FileInfo{};
    return PathError(follow ? "stat" : "lstat", path, errno);
  }
  return ToInfo(st);
}

}  // namespace

Result<FileInfo> Stat(const std::string& path) { return StatWith(path, true); }
Result<FileInfo> Lstat(const std::string& path) { return StatWith(path, false); }

Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  Fd f(fd);
  std::string out;
  struct stat st;
  if (::fstat(f.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(f.get(), buf, sizeof buf);
    if (r > 0) {
      out.append(buf, static_cast<std::size_t>(r));
      continue;
    }
    if (r == 0) return out;
    if (errno == EINTR) continue;
    return PathError("read", path, errno);
  }
}

namespace {

Error TooLarge(const std::string& path, std::size_t max_bytes) {
  return Error::Wrap("read " + path + ": larger than " + std::to_string(max_bytes) + " bytes", {kFileTooLarge});
}

// path opened for reading when it is a regular file of at most max_bytes.
Result<RegularFile> OpenRegular(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK so that opening a FIFO does not wait for a writer; it is
  // refused below before anything is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return PathError("open", path, errno);
  Fd f(fd);
  struct stat st;
  if (::fstat(f.get(), &st) != 0) return PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) {
    return Error::Wrap("read " + path + ": not a regular file", {kNotRegularFile});
  }
  const int flags = ::fcntl(f.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(f.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return TooLarge(path, max_bytes);
  return RegularFile{std::move(f), static_cast<std::size_t>(st.st_size)};
}

// Reads fd to its end in pieces of at most buf's size.
Error ReadPieces(int fd, const std::string& path, std::size_t max_bytes, char* buf, std::size_t buf_size,
                 const std::function<void(std::string_view)>& each) {
  std::size_t total = 0;
  for (;;) {
    const ssize_t r = ::read(fd, buf, buf_size);
    if (r > 0) {
      // The file may grow while it is read: the cap holds for what is read.
      total += static_cast<std::size_t>(r);
      if (total > max_bytes) return TooLarge(path, max_bytes);
      each(std::string_view(buf, static_cast<std::size_t>(r)));
      continue;
    }
    if (r == 0) return {};
    if (errno == EINTR) continue;
    return PathError("read", path, errno);
  }
}

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes) {
  VANTEL_ASSIGN_OR_RETURN(RegularFile file, OpenRegular(path, max_bytes));
  std::string out;
  out.reserve(file.size);
  char buf[65536];
  VANTEL_TRY(ReadPieces(file.fd.get(), path, max_bytes, buf, sizeof buf,
                        [&out](std::string_view piece) { out.append(piece); }));
  return out;
}

Error ReadRegularFilePieces(const std::string& path, std::size_t max_bytes,
                            const std::function<void(std::string_view)>& each) {
  VANTEL_ASSIGN_OR_RETURN(RegularFile file, OpenRegular(path, max_bytes));
  // Large enough for few reads, small enough to stay in a core's cache.
  std::vector<char> buf(std::size_t(256) << 10);
  return ReadPieces(file.fd.get(), path, max_bytes, buf.data(), buf.size(), each);
}

Result<RegularFile> OpenRegularFile(const std::string& path, std::size_t max_bytes) {
  return OpenRegular(path, max_bytes);
}

Error ReadRegularFileRestAhead(const RegularFile& f, const std::string& path, std::size_t max_bytes,
                               std::size_t piece_size, const std::function<void(std::string_view)>& each) {
  // A few pieces in flight: enough for the reader never to wait on a slow
  // consumer's single piece, few enough to stay in a core's cache.
  constexpr std::size_t kSlots = 4;
  piece_size = std::max<std::size_t>(piece_size, 1);
  std::vector<char> ring(kSlots * piece_size);
  std::size_t lens[kSlots] = {};
  std::mutex mu;
  std::condition_variable cv;
  std::size_t filled = 0, used = 0;  // pieces read, pieces handed over
  bool ended = false;
  Error err;
  std::jthread reader([&] {
    std::size_t total = 0;
    for (std::size_t n = 0;; ++n) {
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return filled - used < kSlots; });
      }
      char* const buf = ring.data() + (n % kSlots) * piece_size;
      ssize_t r;
      do {
        r = ::read(f.fd.get(), buf, piece_size);
      } while (r < 0 && errno == EINTR);
      const int read_errno = errno;
      std::lock_guard lock(mu);
      if (r > 0) {
        // The file may grow while it is read: the cap holds for what is read.
        total += static_cast<std::size_t>(r);
        if (total > max_bytes) {
          err = TooLarge(path, max_bytes);
        } else {
          lens[n % kSlots] = static_cast<std::size_t>(r);
          ++filled;
        }
      } else if (r < 0) {
        err = PathError("read", path, read_errno);
      }
      if (r <= 0 || err) ended = true;
      cv.notify_all();
      if (ended) return;
    }
  });
  for (;;) {
    std::size_t slot = 0;
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return used < filled || ended; });
      if (used == filled) break;
      slot = used % kSlots;
    }
    // The reader writes only slots already handed over, so this one is ours.
    each(std::string_view(ring.data() + slot * piece_size, lens[slot]));
    {
      std::lock_guard lock(mu);
      ++used;
    }
    cv.notify_all();
  }
  reader.join();
  return err;
}

Error WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return PathError("open", path, errno);
  Fd f(fd);
  if (::fchmod(f.get(), mode) != 0) return PathError("chmod", path, errno);
  VANTEL_TRY(WriteAll(f.get(), data, path));
  if (::close(f.Release()) != 0 && errno != EINTR) return PathError("close", path, errno);
  return {};
}

ScopedRenameOverride::ScopedRenameOverride(RenameFn fn) : old_(std::move(RenameHook())) {
  RenameHook() = std::move(fn);
}
ScopedRenameOverride::~ScopedRenameOverride() { RenameHook() = std::move(old_); }

Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, bool sync) {
  AtomicWriteOptions opts;
  opts.mode = mode;
  opts.sync = sync;
  return WriteFileAtomic(path, data, opts);
}

namespace {

// The file that path's chain of symbolic links ends at (path itself when it
// is none); a relative link is read from the link's own folder. A link to a
// missing file ends there: writing it makes the file.
Result<std::string> LinkedFile(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;
      return PathError("lstat", at, errno);
    }
    if (!S_ISLNK(st.st_mode)) return at;
    VANTEL_ASSIGN_OR_RETURN(std::string to, Readlink(at));
    at = !to.empty() && to[0] == '/' ? to : filepath::Join(filepath::Dir(at), to);
  }
  return PathError("write", path, ELOOP);
}

}  // namespace

Error WriteFileAtomic(const std::string& link_path, std::string_view data, const AtomicWriteOptions& opts) {
  std::string path = link_path;
  if (opts.through_links) {
    VANTEL_ASSIGN_OR_RETURN(path, LinkedFile(link_path));
  }
  const std::string dir = filepath::Dir(path);
  std::string pattern = opts.temp_pattern;
  if (pattern.empty()) {
    pattern.push_back('.');
    pattern.append(filepath::Base(path));
    pattern.append(".tmp*");
  }
  if (pattern.find('/') != std::string::npos) {
    return MakeError("write " + path + ": temporary name pattern contains a path separator");
  }
  std::string prefix = pattern, suffix;
  if (const auto star = pattern.rfind('*'); star != std::string::npos) {
    prefix = pattern.substr(0, star);
    suffix = pattern.substr(star + 1);
  }

  Fd f;
  std::string tmp;
  for (int attempt = 0;; ++attempt) {
    tmp = filepath::Join(dir, prefix + RandomDigits() + suffix);
    const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      f.Reset(fd);
      break;
    }
    if (errno != EEXIST || attempt >= 100) return PathError("open", filepath::Join(dir, pattern), errno);
  }
  // From here on, a failure removes the temporary file.
  auto fail = [&](Error e) {
    f.Reset();
    ::unlink(tmp.c_str());
    return e;
  };
  if (::fchmod(f.get(), opts.mode) != 0) return fail(PathError("chmod", tmp, errno));
  if (Error e = WriteAll(f.get(), data, tmp)) return fail(e);
  if (opts.sync && ::fsync(f.get()) != 0) return fail(PathError("sync", tmp, errno));
  if (::close(f.Release()) != 0 && errno != EINTR) return fail(PathError("close", tmp, errno));
  if (Error e = RenameHook()(tmp, path)) return fail(e);
  if (opts.sync) VANTEL_TRY(SyncDir(dir));
  return {};
}

Error MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  // The parent first (trailing slashes and the last element stripped).
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  std::size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) VANTEL_TRY(MkdirAll(path.substr(0, j - 1), mode));
  if (::mkdir(path.c_str(), mode) != 0) {
    const int e = errno;
    // Someone else made it meanwhile, or it is "/" or ends in "/.".
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, e);
  }
  if (::chmod(path.c_str(), mode) != 0) return PathError("chmod", path, errno);
  return {};
}

Error EnsurePrivateDir(const std::string& path) { return MkdirAll(path, 0700); }

Error Chmod(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return PathError("chmod", path, errno);
  return {};
}

Error Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const int e = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  const int e2 = errno;
  // Report the error that fits what path is.
  return PathError("remove", path, e2 != ENOTDIR ? e2 : e);
}

namespace {

// Removes everything inside the folder open as dirfd (path is for messages).
Error RemoveContents(int dirfd, const std::string& path) {
  const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return PathError("open", path, errno);
  DIR* d = ::fdopendir(dup);
  if (d == nullptr) {
    ::close(dup);
    return PathError("open", path, errno);
  }
  std::vector<std::string> names;
  while (struct dirent* ent = ::readdir(d)) {
    if (std::strcmp(ent->d_name, ".") != 0 && std::strcmp(ent->d_name, "..") != 0) names.push_back(ent->d_name);
  }
  ::closedir(d);
  Error first;
  for (const auto& name : names) {
    const std::string child = path + "/" + name;
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && !first) first = PathError("unlinkat", child, errno);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (errno != ENOENT && !first) first = PathError("open", child, errno);
        continue;
      }
      Fd subfd(sub);
      Error e = RemoveContents(subfd.get(), child);
      if (e && !first) first = e;
      if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !first) {
        first = PathError("unlinkat", child, errno);
      }
    } else if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT && !first) {
      first = PathError("unlinkat", child, errno);
    }
  }
  return first;
}

}  // namespace

Error RemoveAll(const std::string& path) {
  if (path.empty()) return {};
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return PathError("unlinkat", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return PathError("unlinkat", path, errno);
    return {};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  Fd dir(fd);
  Error e = RemoveContents(dir.get(), path);
  dir.Reset();
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return e ? e : PathError("unlinkat", path, errno);
  return {};
}

Error Rename(const std::string& from, const std::string& to) { return RenameHook()(from, to); }

Result<std::vector<std::string>> Readdir(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int e = errno;
    ::close(fd);
    return PathError("open", path, e);
  }
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* ent = ::readdir(d)) {
    if (std::strcmp(ent->d_name, ".") != 0 && std::strcmp(ent->d_name, "..") != 0) names.push_back(ent->d_name);
  }
  const int e = errno;
  ::closedir(d);
  if (e != 0) return PathError("readdirent", path, e);
  std::sort(names.begin(), names.end());
  return names;
}

Error Symlink(const std::string& target, const std::string& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return LinkError("symlink", target, link, errno);
  return {};
}

Result<std::string> Readlink(const std::string& path) {
  for (std::size_t size = 256;; size *= 2) {
    std::string buf(size, '\0');
    const ssize_t n = ::readlink(path.c_str(), buf.data(), size);
    if (n < 0) return PathError("readlink", path, errno);
    if (static_cast<std::size_t>(n) < size) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
  }
}

Result<std::string> HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  struct passwd pw;
  struct passwd* res = nullptr;
  std::string buf(16384, '\0');
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir &&
      *res->pw_dir) {
    return std::string(res->pw_dir);
  }
  return MakeError("$HOME is not defined");
}

std::string TempDir() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
  return "/tmp";
}

Result<AppendFile> AppendFile::Open(const std::string& path, mode_t mode) {
  VANTEL_ASSIGN_OR_RETURN(Fd fd, files_internal::OpenOrCreate(path, O_WRONLY | O_APPEND, mode));
  return AppendFile(std::move(fd), path);
}

Result<Fd> OpenOrCreate(const std::string& path, int flags, mode_t mode) {
  return files_internal::OpenOrCreate(path, flags, mode);
}

Error AppendFile::Write(std::string_view data) {
  if (!fd_.valid()) return PathError("write", path_, EBADF);
  return WriteAll(fd_.get(), data, path_);
}

Error AppendFile::WriteLine(std::string_view line) {
  if (!line.empty() && line.back() == '\n') return Write(line);
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  return Write(buf);
}

}  // namespace vantel::base
