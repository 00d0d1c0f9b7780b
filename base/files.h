// Files and folders, with the classic error texts ("open /x: no such file or
// directory") and errno payloads: Is(err, kNotExist) holds for ENOENT,
// Is(err, kExist) for EEXIST, Is(err, kPermission) for EACCES/EPERM (base/fd.h).
// Modes given here are applied exactly, whatever the umask. Every descriptor
// is close-on-exec.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "base/result.h"

namespace vantel::base {

struct FileInfo {
  bool exists = false;
  bool is_dir = false;
  bool is_reg = false;
  bool is_symlink = false;
  bool is_socket = false;
  uint32_t mode = 0;  // permission bits (07777)
  int64_t size = 0;
  int64_t mtime_ns = 0;  // Unix nanoseconds
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint32_t uid = 0;
};

// Follows symbolic links. A missing file is no error: exists is false.
Result<FileInfo> Stat(const std::string& path);
// Does not follow a final symbolic link.
Result<FileInfo> Lstat(const std::string& path);

Result<std::string> ReadFile(const std::string& path);

inline const Error& kNotRegularFile = Sentinel("not a regular file");
inline const Error& kFileTooLarge = Sentinel("file too large");

// Reads a regular file (after symbolic links) of at most max_bytes. Anything
// else fails at once without reading: a device, FIFO or socket with
// kNotRegularFile ("read P: not a regular file"), a larger file with
// kFileTooLarge ("read P: larger than N bytes"). Never blocks on a FIFO.
Result<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes);
// The same file handed to each in successive pieces as it is read, for a
// caller that needs no copy of the whole: the same checks and errors.
Error ReadRegularFilePieces(const std::string& path, std::size_t max_bytes,
                            const std::function<void(std::string_view)>& each);
// The same file opened under the same checks, for a caller that reads it its
// own way (a part of it at an offset, then the whole): its size when opened.
struct RegularFile {
  Fd fd;
  std::size_t size = 0;
};
Result<RegularFile> OpenRegularFile(const std::string& path, std::size_t max_bytes);
// Reads f from its offset to its end, in pieces of at most piece_size handed
// to each, under ReadRegularFilePieces' cap and errors. The next pieces are
// read on a thread of its own while each handles the last, for a caller whose
// work on a piece costs about what its read does (a digest); each runs on the
// calling thread, in the file's order.
Error ReadRegularFileRestAhead(const RegularFile& f, const std::string& path, std::size_t max_bytes,
                               std::size_t piece_size, const std::function<void(std::string_view)>& each);
// Opens path with flags (O_CLOEXEC added), creating it when missing with
// exactly mode, whatever the umask; an existing file keeps its mode. Errors
// read "open P: ...".
Result<Fd> OpenOrCreate(const std::string& path, int flags, mode_t mode = 0600);
// Creates or truncates path, sets exactly mode, writes data. Not atomic.
Error WriteFile(const std::string& path, std::string_view data, mode_t mode = 0600);

struct AtomicWriteOptions {
  mode_t mode = 0600;
  // fsync the file before the rename and the folder after it.
  bool sync = false;
  // The temporary file's name in the target's folder: the last '*' is
  // replaced by a random string (appended when there is none). Empty: "." +
  // the target's base name + ".tmp*". May not contain '/'.
  std::string temp_pattern;
  // A path that is a symbolic link (or a chain of them) is written through:
  // the file it names is replaced, beside itself, and the links stay. Off:
  // the link itself is replaced by the file.
  bool through_links = false;
};

// Replaces path with data all at once: readers see the old file or the new
// one. On failure the target is untouched and the temporary file removed.
Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600,
                      bool sync = false);
Error WriteFileAtomic(const std::string& path, std::string_view data,
                      const AtomicWriteOptions& opts);

// The rename step of WriteFileAtomic (and Rename), replaceable by tests.
using RenameFn = std::function<Error(const std::string& from, const std::string& to)>;
class ScopedRenameOverride {
 public:
  explicit ScopedRenameOverride(RenameFn fn);
  ~ScopedRenameOverride();
  ScopedRenameOverride(const ScopedRenameOverride&) = delete;
  ScopedRenameOverride& operator=(const ScopedRenameOverride&) = delete;

 private:
  RenameFn old_;
};

// Creates path and missing parents; every folder it creates gets exactly
// mode. Existing folders are left as they are. A non-folder in the way fails
// with ENOTDIR ("mkdir P: not a directory").
Error MkdirAll(const std::string& path, mode_t mode = 0700);
// A private folder: MkdirAll(path, 0700). Existing folders keep their mode;
// a non-folder at path fails (ErrnoOf(err) == ENOTDIR).
Error EnsurePrivateDir(const std::string& path);

Error Chmod(const std::string& path, mode_t mode);
Error Remove(const std::string& path);  // a file or an empty folder
// Removes path and everything below it (symbolic links are not followed).
// A missing path is no error.
Error RemoveAll(const std::string& path);
Error Rename(const std::string& from, const std::string& to);
// The names in a folder, sorted by bytes, without "." and "..".
Result<std::vector<std::string>> Readdir(const std::string& path);
Error Symlink(const std::string& target, const std::string& link);
Result<std::string> Readlink(const std::string& path);

// $HOME, else the user database's home folder.
Result<std::string> HomeDir();
// $TMPDIR, else "/tmp".
std::string TempDir();

// An append-only log file: opened O_APPEND|O_CREAT (0600 when created), one
// write system call per line, so lines of concurrent writers never mix.
class AppendFile {
 public:
  static Result<AppendFile> Open(const std::string& path, mode_t mode = 0600);
  AppendFile() = default;

  // Writes line plus a '\n' (unless it already ends with one) in one call.
  Error WriteLine(std::string_view line);
  // Writes data as it is, in one call.
  Error Write(std::string_view data);
  Error Close() { return fd_.Close(); }
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

 private:
  explicit AppendFile(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Fd fd_;
  std::string path_;
};

// The nine permission bits of mode in the classic ten-character form: a
// dash, then r, w and x for owner, group and others, a dash for each bit
// missing (0644 is "-rw-r--r--").
std::string PermString(uint32_t mode);

// Whether name can be used as one file or folder name inside a folder
// without reaching outside it or hiding there: not empty, no '/', no control
// byte (NUL included, nor DEL), no leading '.' (so neither "." nor ".."). For
// names that come from outside (route keys, buckets).
bool IsSafePathElement(std::string_view name);

// Lexical path helpers with the classic rules.
namespace filepath {
// The shortest equivalent path: "a//b/./c/.." -> "a/b"; "" -> ".".
std::string Clean(std::string_view path);
// Joins the non-empty elements with '/' and cleans; "" when all are empty.
std::string Join(std::initializer_list<std::string_view> elems);
template <class... S>
std::string Join(const S&... elems) {
  return Join({std::string_view(elems)...});
}
// All but the last element, cleaned: "a/b/c" -> "a/b"; "c" -> "."; "/c" -> "/".
std::string Dir(std::string_view path);
// The last element, trailing slashes ignored: "a/b/" -> "b"; "" -> "."; "//" -> "/".
std::string Base(std::string_view path);
// The extension of the last element, dot included: "a/b.tar.gz" -> ".gz".
std::string Ext(std::string_view path);
bool IsAbs(std::string_view path);
// The absolute, cleaned form (relative paths are taken from the working folder).
Result<std::string> Abs(std::string_view path);
// targ relative to base, lexically: Join(base, Rel(base, targ)) is Clean(targ).
// "." for the same path; "../b" and the like when targ is not below base. Both
// absolute or both relative, else "Rel: can't make T relative to B" (also when
// base would need a ".." of its own to be climbed out of).
Result<std::string> Rel(std::string_view base, std::string_view targ);
// path with every symbolic link on the way replaced by its target, cleaned
// (a relative path stays relative). Every element must exist: "lstat P: no
// such file or directory"; a non-folder with more to come: "not a
// directory"; more than 255 links: "EvalSymlinks: too many links".
Result<std::string> EvalSymlinks(std::string_view path);
}  // namespace filepath

}  // namespace vantel::base
