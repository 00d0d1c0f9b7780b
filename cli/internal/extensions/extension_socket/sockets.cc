#include "cli/internal/extensions/extension_socket/sockets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/fd.h"
#include "base/files.h"
#include "base/flock.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/extensions/extension_socket/plist.h"
#include "core/protocol/init_line.h"

namespace vantel::extension_socket {

const base::Error& kErrUnsafePath = base::Sentinel("unsafe path");
const base::Error& kErrLaunchdRefused = base::Sentinel("launchd refused");
const base::Error& kErrNoDesktop = base::Sentinel("ext socket add needs a desktop login on this Mac");

namespace {

constexpr int kIndexVersion = 1;
constexpr const char* kIndexFile = "sockets.json";
constexpr const char* kLockFile = ".lock";

// The content of sockets.json. A list read as absent (no file, or null)
// stays absent, so that writing it back unchanged writes null again.
struct Index {
  int V = kIndexVersion;
  std::optional<std::vector<Row>> Sockets;
};
VANTEL_JSON(Index, (V, "v"), (Sockets, "sockets"))

bool LabelOK(std::string_view label) {
  if (label.empty()) return false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && (i == 0 || (c != '.' && c != '_' && c != '-'))) return false;
  }
  return true;
}

// One folder on the way: made with exactly mode when missing; a link or
// anything but a folder is refused.
base::Error EnsureComponent(const std::string& path, mode_t mode) {
  VANTEL_ASSIGN_OR_RETURN(base::FileInfo info, base::Lstat(path));
  if (!info.exists) {
    if (::mkdir(path.c_str(), mode) != 0) return base::PathError("mkdir", path, errno);
    return base::Chmod(path, mode);
  }
  if (info.is_symlink) return base::Errorf("%w: %s is a symlink", kErrUnsafePath, path);
  if (info.is_dir) return {};
  return base::Errorf("%w: %s is not a folder", kErrUnsafePath, path);
}

// Makes dir and every folder between root and it, each checked; with
// set_mode, dir ends with exactly mode.
base::Error EnsureDir(const std::string& root, const std::string& dir, mode_t mode, bool set_mode) {
  base::Result<std::string> rel = base::filepath::Rel(root, dir);
  if (!rel.ok() || *rel == ".." || base::strings::HasPrefix(*rel, "../")) {
    return base::Errorf("%w: %s is not under %s", kErrUnsafePath, dir, root);
  }
  std::string path = root;
  for (const std::string& part : base::strings::Split(*rel, "/")) {
    path = base::filepath::Join(path, part);
    VANTEL_TRY(EnsureComponent(path, mode));
  }
  if (set_mode) return base::Chmod(dir, mode);
  return {};
}

base::Error WriteAtomic(const std::string& path, std::string_view data, mode_t mode) {
  return base::WriteFileAtomic(
      path, data, base::AtomicWriteOptions{.mode = mode, .temp_pattern = "." + base::filepath::Base(path) + ".tmp-*"});
}

base::Result<base::FileLock> LockFolder(const base::Context& ctx, const std::string& folder) {
  return base::FileLock::AcquireUntilDone(base::filepath::Join(folder, kLockFile),
                                          base::LockOptions{.mode = 0600, .no_follow = true}, ctx);
}

// The index's text, never through a link at its name; nullopt when missing.
base::Result<std::optional<std::string>> ReadIndexText(const std::string& path) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return base::PathError("open", path, errno);
  }
  base::Fd fd(raw);
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return std::optional<std::string>(std::move(text));
    } else if (errno != EINTR) {
      return base::PathError("read", path, errno);
    }
  }
}

base::Result<Index> ReadIndex(const std::string& folder) {
  const std::string path = base::filepath::Join(folder, kIndexFile);
  VANTEL_ASSIGN_OR_RETURN(std::optional<std::string> text, ReadIndexText(path));
  Index index;
  if (!text) return index;
  index.V = 0;
  if (base::json::Unmarshal(*text, index) || index.V != kIndexVersion) {
    return base::Errorf("%s is not a v%d socket index", path, kIndexVersion);
  }
  return index;
}

base::Error WriteIndex(const std::string& folder, const Index& index) {
  VANTEL_ASSIGN_OR_RETURN(std::string text, base::json::MarshalIndent(index, "", "  "));
  text.push_back('\n');
  return WriteAtomic(base::filepath::Join(folder, kIndexFile), text, 0600);
}

bool IsSocket(const std::string& path) {
  base::Result<base::FileInfo> info = base::Lstat(path);
  return info.ok() && info->exists && info->is_socket;
}

base::Error NotASocket(const std::string& path) {
  return base::Errorf("%w: %s exists and is not a socket; it is left in place", kErrUnsafePath, path);
}

// Nothing there or a socket there is fine; so is a path that cannot be read.
base::Error CheckSocketSlot(const std::string& path) {
  base::Result<base::FileInfo> info = base::Lstat(path);
  if (!info.ok() || !info->exists || info->is_socket) return {};
  return NotASocket(path);
}

base::Error RemoveSocket(const std::string& path) {
  VANTEL_ASSIGN_OR_RETURN(base::FileInfo info, base::Lstat(path));
  if (!info.exists) return {};
  if (!info.is_socket) return NotASocket(path);
  return base::Remove(path);
}

base::Error RemoveFile(const std::string& path) {
  base::Error err = base::Remove(path);
  if (err && base::Is(err, base::kNotExist)) return {};
  return err;
}

bool Exists(const std::string& path) {
  base::Result<base::FileInfo> info = base::Lstat(path);
  return info.ok() && info->exists;
}

// The stored row of the pair, or -1.
long Find(const std::optional<std::vector<Row>>& rows, std::string_view ext, std::string_view address) {
  if (!rows) return -1;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if ((*rows)[i].Ext == ext && (*rows)[i].Address == address) return static_cast<long>(i);
  }
  return -1;
}

// The folder made safe, locked, and its index read.
struct Opened {
  base::FileLock lock;
  Index index;
};

}  // namespace

base::Result<std::pair<Row, bool>> Sockets::RowFor(std::string_view ext, std::string_view address) const {
  if (!protocol::ValidExtName(ext)) return base::Errorf("%q is not an extension name", ext);
  VANTEL_ASSIGN_OR_RETURN(SocketPath socket, paths.SocketFor(ext, address));
  const std::string label =
      std::string(paths.LabelPrefix()) + ".ext." + std::string(ext) + "." + AddressHash(ext, address).substr(0, 12);
  if (!LabelOK(label)) return base::Errorf("%q is not a launchd label", label);
  Row row{.Ext = std::string(ext),
          .Address = std::string(address),
          .Path = std::move(socket.path),
          .Label = label,
          .Plist = base::filepath::Join(paths.Home, "Library/LaunchAgents", label + ".plist"),
          .VantelBin = Bin,
          .AddedAt = {}};
  return std::pair<Row, bool>{std::move(row), socket.hashed};
}

namespace {

base::Result<Opened> Open(const Sockets& s, const base::Context& ctx) {
  const std::string folder = s.paths.Folder();
  VANTEL_TRY(EnsureDir(s.paths.Home, folder, 0700, true));
  VANTEL_ASSIGN_OR_RETURN(base::FileLock lock, LockFolder(ctx, folder));
  VANTEL_ASSIGN_OR_RETURN(Index index, ReadIndex(folder));
  return Opened{std::move(lock), std::move(index)};
}

// Writes and loads the row's agent; a refused load takes its property list
// away again.
base::Error Load(const Sockets& s, const Row& row) {
  VANTEL_TRY(EnsureDir(s.paths.Home, s.paths.ExtFolder(row.Ext), 0700, true));
  VANTEL_TRY(EnsureDir(s.paths.Home, base::filepath::Dir(row.Plist), 0755, false));
  VANTEL_TRY(CheckSocketSlot(row.Path));
  (void)s.launchd->Bootout(s.UID, row.Label);  // an agent that is not loaded is the usual case
  VANTEL_TRY(RemoveSocket(row.Path));          // left by an earlier agent
  const std::string plist = RenderPlist({.label = row.Label,
                                         .bin = row.VantelBin,
                                         .ext = row.Ext,
                                         .address = row.Address,
                                         .socket = row.Path,
                                         .log = s.paths.DialLog(row.Ext)});
  VANTEL_TRY(WriteAtomic(row.Plist, plist, 0644));
  if (base::Error err = s.launchd->Bootstrap(s.UID, row.Plist)) {
    return base::Join({base::Errorf("%w %s: %w; its plist was removed", kErrLaunchdRefused, row.Label, err),
                       RemoveFile(row.Plist)});
  }
  return {};
}

base::Time NowOf(const Sockets& s) { return (s.Now ? s.Now() : base::Time::Now()).UTC(); }

bool Stale(const Sockets& s, const Row& stored, const Row& computed) {
  base::Result<base::FileInfo> bin = base::Stat(stored.VantelBin);
  if (!bin.ok() || !bin->exists) return true;
  if (!Exists(computed.Plist)) return true;
  return s.Resolves && !s.Resolves(stored.Address);
}

}  // namespace

base::Result<Added> Sockets::Add(const base::Context& ctx, std::string_view ext, std::string_view address) const {
  VANTEL_ASSIGN_OR_RETURN(auto made, RowFor(ext, address));
  Row row = std::move(made.first);
  const bool hashed = made.second;
  if (!launchd->HasGUI(UID)) return base::Errorf("%w (%s)", kErrNoDesktop, "gui/" + std::to_string(UID));
  VANTEL_ASSIGN_OR_RETURN(Opened opened, Open(*this, ctx));
  const std::string folder = paths.Folder();

  row.AddedAt = NowOf(*this);
  const std::optional<std::vector<Row>> before = opened.index.Sockets;
  const long at = Find(before, row.Ext, row.Address);
  Index next{.V = kIndexVersion, .Sockets = before.value_or(std::vector<Row>{})};
  if (at >= 0) {
    (*next.Sockets)[static_cast<std::size_t>(at)] = row;
  } else {
    next.Sockets->push_back(row);
  }
  VANTEL_TRY(WriteIndex(folder, next));

  base::Error loaded = Load(*this, row);
  if (!loaded) return Added{std::move(row), hashed, at >= 0};
  // The index goes back to what it was; a refreshed pair whose old agent
  // launchd no longer holds (its plist is gone too) leaves it.
  Index restore{.V = kIndexVersion, .Sockets = before};
  if (at >= 0 && base::Is(loaded, kErrLaunchdRefused)) {
    restore.Sockets->erase(restore.Sockets->begin() + at);
  }
  return base::Join({loaded, WriteIndex(folder, restore)});
}

Removed Sockets::Remove(const base::Context& ctx, std::string_view ext, std::string_view address) const {
  base::Result<std::pair<Row, bool>> made = RowFor(ext, address);
  if (!made.ok()) return {false, made.error()};
  const Row& row = made->first;
  if (!Exists(paths.Folder())) return {};
  base::Result<Opened> opened = Open(*this, ctx);
  if (!opened.ok()) return {false, opened.error()};
  const long at = Find(opened->index.Sockets, row.Ext, row.Address);
  if (at < 0) return {};
  if (base::Error err = CheckSocketSlot(row.Path)) return {false, err};
  (void)launchd->Bootout(UID, row.Label);
  if (base::Error err = base::Join({RemoveFile(row.Plist), RemoveSocket(row.Path)})) return {false, err};
  opened->index.Sockets->erase(opened->index.Sockets->begin() + at);
  return {true, WriteIndex(paths.Folder(), opened->index)};
}

base::Result<std::vector<Status>> Sockets::List(const base::Context& ctx, std::string_view ext) const {
  std::vector<Status> out;
  if (!Exists(paths.Folder())) return out;
  VANTEL_ASSIGN_OR_RETURN(Opened opened, Open(*this, ctx));
  for (const Row& stored : opened.index.Sockets.value_or(std::vector<Row>{})) {
    if (!ext.empty() && stored.Ext != ext) continue;
    VANTEL_ASSIGN_OR_RETURN(auto made, RowFor(stored.Ext, stored.Address));
    const Row& computed = made.first;
    out.push_back(Status{.Ext = computed.Ext,
                         .Address = computed.Address,
                         .Path = computed.Path,
                         .Label = computed.Label,
                         .Loaded = launchd->Loaded(UID, computed.Label),
                         .Socket = IsSocket(computed.Path),
                         .Stale = Stale(*this, stored, computed)});
  }
  return out;
}

}  // namespace vantel::extension_socket
