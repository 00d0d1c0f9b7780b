/*
 * Passes small JSON records between accounts through one shared folder tree, holding folders open
 * as descriptors and naming files relative to them. A write goes through OpenOwn, which checks the
 * top folders with OpenTopFor and then the account's own folder; WriteAtomic sweeps that folder
 * when due and publishes the record by rename. A read goes through Scan, which opens the same top
 * folders, picks account folders with TrustedFolder and hands them to ScanFolder, where the record
 * kind's own test decides what is returned. The mutex covers the remembered lookups, the sweep
 * time and the folder times of empty scans, and is not held during file work. Limiter stands
 * apart: it keeps its own lock and uses the times its caller passes in.
 */
#include "cli/internal/routes/transport_spool/transport_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/files.h"
#include "base/format.h"
#include "base/random.h"

namespace vantel::transport_spool {

namespace {

// These bounds count directory entries before any filtering, so unrelated names use them up too.
constexpr int kRootNames = 64;
constexpr int kFolderNames = 512;
constexpr std::size_t kCandidates = 64;
constexpr int kSweepNames = 2048;
constexpr std::size_t kMaxFile = 65536;
// Lives are in seconds. The 90 fits the limits in Requests: a writer whose clock runs 30 s ahead
// produces issued = t + 30 and expires = t + 120, both just accepted.
constexpr int64_t kRequestLife = 90;
constexpr int64_t kResultLife = 120;
// A client that stops writing its record drops out of Clients 12 seconds after its last beat.
constexpr int64_t kClientLife = 12;
constexpr auto kLookupReuse = std::chrono::seconds(60);
constexpr auto kSweepEvery = std::chrono::seconds(10);

constexpr int kDirFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
// O_NONBLOCK keeps the open of a pipe without a writer from hanging; the fstat after the open then
// turns the pipe away.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Textual parent of a path: "/var/tmp" gives "/var", "/var" gives "/", and a bare name gives ".".
std::string Dir(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

base::Result<base::Fd> OpenDirPath(const std::string& path) {
  const int fd = ::open(path.c_str(), kDirFlags);
  if (fd < 0) return base::PathError("open", path, errno);
  return base::Fd(fd);
}

int OpenDirAt(int dir, const std::string& name) { return ::openat(dir, name.c_str(), kDirFlags); }

int OpenFileAt(int dir, const std::string& name) { return ::openat(dir, name.c_str(), kFileFlags); }

// At most max names of an open folder, in its own order.
std::vector<std::string> ReadNames(int dir, int max) {
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, so the stream gets a duplicate and the caller's
  // stays open. Both share one read position, which is why the stream is rewound before reading;
  // otherwise a second listing of the same folder would start at the end.
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* d = ::fdopendir(copy);
  // A failed fdopendir leaves the copy with the caller, so it is closed by hand here.
  if (!d) {
    ::close(copy);
    return names;
  }
  ::rewinddir(d);
  while (static_cast<int>(names.size()) < max) {
    const dirent* e = ::readdir(d);
    // The end of the folder and a read error both end up here; the names collected so far are
    // returned either way.
    if (!e) break;
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

// Up to limit bytes; an error when the read fails.
base::Result<std::string> ReadUpTo(int fd, std::size_t limit) {
  std::string out;
  char buf[16384];
  while (out.size() < limit) {
    // The last read is shortened so the result cannot pass the limit: with a limit of 65,537, four
    // full reads of 16,384 bytes are followed by one of a single byte.
    const std::size_t want = std::min(sizeof buf, limit - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::SyscallError("read", errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  // A result of exactly limit bytes does not tell whether more followed. A caller that must know
  // asks for one byte more than it accepts, as ScanFolder does.
  return out;
}

int64_t MtimeNanos(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool EndsWith(std::string_view s, std::string_view p) {
  // The size test comes first because the unsigned subtraction would wrap for a string shorter
  // than the suffix.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The one member the sweep needs from any kind of record. A record without it keeps 0 and so
// counts as long expired.
struct ExpiresOnly {
  int64_t expires = 0;
};
VANTEL_JSON(ExpiresOnly, (expires, "expires"))

}  // namespace

std::string NewID() {
  unsigned char b[8];
  // An empty string stands for a failed random source; the writers test for it before using the id
  // in a file name.
  if (base::RandomBytes(b, sizeof b)) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Ids become part of file names, and this character set leaves out slashes and dots, so an
// accepted id cannot lead out of the folder.
bool ValidID(std::string_view id) {
  return id.size() == 16 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

base::Result<Identity> LookupAccount(const std::string& name) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 for "no fixed limit", hence the starting size of 4096.
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  passwd pw{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
    // ERANGE means the buffer was too small. It doubles up to 1 MiB, which from 4096 takes eight
    // rounds; after that ERANGE is reported like other failures.
    if (rc == ERANGE && buf.size() < (std::size_t(1) << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) return base::Errorf("user: lookup username %s: %v", name, base::ErrnoError(rc));
    break;
  }
  // getpwnam_r returns 0 with a null result when the name does not exist, so this case is separate
  // from a failed lookup.
  if (!found) return base::Errorf("user: unknown user %s", name);
  // The name points into buf and has to be copied into the Identity before buf goes away.
  return Identity{found->pw_name, static_cast<uint32_t>(found->pw_uid), static_cast<uint32_t>(found->pw_gid)};
}

// The path goes unused here; it is in the signature so that a replacement set in owner_of can
// answer by path.
uint32_t OwnerOfStat(const std::string&, const struct stat& st) { return static_cast<uint32_t>(st.st_uid); }

// --- top folders and the own folder -----------------------------------------

namespace {

// Why a top folder could not be opened: a link or something else than a
// folder in its place, or the system's own failure.
base::Error TopError(int parent, const std::string& path, const std::string& name, int code) {
  // Opening a link with O_NOFOLLOW and O_DIRECTORY together may fail with either code, so the
  // entry itself is examined to tell a link from a file.
  if (code == ELOOP || code == ENOTDIR) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return base::MakeError(std::string(kSymlink));
    }
    return base::MakeError(std::string(kNotFolder));
  }
  return base::PathError("open", path, code);
}

}  // namespace

// Opens one top folder below an already open parent, creating it only when it is missing.
// Ownership and mode of a folder that was already there are left to CheckTopDir, which OpenTopFor
// runs next.
base::Result<base::Fd> Spool::OpenOrCreate(int parent, const std::string& path, const std::string& name) {
  int fd = OpenDirAt(parent, name);
  if (fd >= 0) return base::Fd(fd);
  if (errno != ENOENT) return TopError(parent, path, name, errno);
  if (before_create) before_create();
  bool existed = false;
  // The umask may cut these bits, and the sticky bit is still missing; the fchmod further down
  // sets the final mode.
  if (::mkdirat(parent, name.c_str(), 0777) != 0) {
    if (errno != EEXIST) return base::PathError("mkdir", path, errno);
    existed = true;
  }
  fd = OpenDirAt(parent, name);
  if (fd < 0) return TopError(parent, path, name, errno);
  base::Fd dir(fd);
  // Made by another process in between: the checks judge it as found.
  if (existed) return dir;
  struct stat st {};
  // Between mkdirat and the open another process may have put something else under the name, so
  // the opened folder must prove to be this account's before its mode is changed.
  if (::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || owner_of(path, st) != self.uid) {
    return base::MakeError(std::string(kOwnForeign));
  }
  // Works on the descriptor and ignores the umask: with umask 077 the folder starts as 0700 and
  // becomes 01777 here.
  if (::fchmod(dir.get(), 01777) != 0) return base::PathError("chmod", path, errno);
  return dir;
}

base::Error Spool::CheckTopDir(int fd, const std::string& path, const OwnerTest& owner_ok) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::PathError("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return base::MakeError(std::string(kNotFolder));
  // Every account may write to a top folder. The sticky bit is what stops one account from
  // renaming or removing another's entries in it.
  if ((st.st_mode & S_ISVTX) == 0) return base::MakeError(std::string(kNotSticky));
  // The owner of a sticky folder may still rename or remove entries of others, so the owner has to
  // be acceptable too.
  if (!owner_ok(owner_of(path, st))) return base::MakeError(std::string(kTopForeign));
  return {};
}

// Walks three levels: for /var/tmp/vantel-transport, /var is opened by path, then tmp and
// vantel-transport relative to the descriptor above. The returned descriptor refers to the folder
// that was checked, even if the path later names another.
base::Result<base::Fd> Spool::OpenTopFor(const OwnerTest& owner_ok) {
  const std::string parent = Dir(root);
  const std::string grand = Dir(parent);
  base::Result<base::Fd> g = OpenDirPath(grand);
  if (!g.ok() && base::ErrnoOf(g.error()) == ENOENT) {
    if (base::Error err = base::MkdirAll(grand, 0755)) return err;
    g = OpenDirPath(grand);
  }
  if (!g.ok()) return g.error();
  VANTEL_ASSIGN_OR_RETURN(base::Fd p, OpenOrCreate(g->get(), parent, BaseName(parent)));
  // The parent has to pass before the root is opened or created inside it.
  if (base::Error err = CheckTopDir(p.get(), parent, owner_ok)) return err;
  VANTEL_ASSIGN_OR_RETURN(base::Fd r, OpenOrCreate(p.get(), root, BaseName(root)));
  if (base::Error err = CheckTopDir(r.get(), root, owner_ok)) return err;
  return r;
}

base::Result<Identity> Spool::Lookup(const std::string& name) {
  {
    std::lock_guard lock(mu_);
    auto it = lookups_.find(name);
    // A remembered answer is used while it is less than 60 seconds old by the spool's own clock.
    if (it != lookups_.end() && now().Sub(it->second.at) < kLookupReuse) return it->second.id;
  }
  // Called without the lock so a slow user database does not hold up other threads. Two threads
  // may then ask for the same name at once; the later answer replaces the earlier.
  base::Result<Identity> id = lookup(name);
  // Failures are not remembered, so the next call asks again.
  if (!id.ok()) return id;
  std::lock_guard lock(mu_);
  lookups_[name] = Memo{*id, now()};
  return id;
}

bool Spool::OwnerAllowed(uint32_t uid) {
  if (uid == 0 || uid == self.uid) return true;
  for (const std::string& p : peers) {
    base::Result<Identity> id = Lookup(p);
    // A peer whose lookup fails is passed over and does not end the search.
    if (id.ok() && id->uid == uid) return true;
  }
  return false;
}

base::Result<base::Fd> Spool::OpenOwn() {
  VANTEL_ASSIGN_OR_RETURN(base::Fd r, OpenTopFor([this](uint32_t uid) { return OwnerAllowed(uid); }));
  const std::string path = JoinPath(root, self.account);
  // EEXIST is the usual case after the first write; whatever holds the name is judged by the open
  // and the owner test below.
  if (::mkdirat(r.get(), self.account.c_str(), 0755) != 0 && errno != EEXIST) {
    return base::PathError("mkdir", path, errno);
  }
  const int fd = OpenDirAt(r.get(), self.account);
  if (fd < 0) return base::MakeError(std::string(kOwnForeign));
  base::Fd own(fd);
  struct stat st {};
  if (::fstat(own.get(), &st) != 0 || owner_of(path, st) != self.uid) return base::MakeError(std::string(kOwnForeign));
  // Readable by every account, writable only by its owner.
  if ((st.st_mode & 07777) != 0755 && ::fchmod(own.get(), 0755) != 0) return base::PathError("chmod", path, errno);
  return own;
}

// --- writing and sweeping -----------------------------------------------------

base::Error Spool::WriteAtomic(const std::string& name, const std::string& data) {
  VANTEL_ASSIGN_OR_RETURN(base::Fd own, OpenOwn());
  if (after_check) after_check();
  // Sweeping before the new file exists keeps this write's own file out of the listing.
  SweepIfDue(own.get());
  const std::string id = NewID();
  if (id.empty()) return base::MakeError("transport spool: no random source");
  // The name has neither a record prefix nor the .json ending, so readers skip it, and a file left
  // by a crash is swept once it is over 60 seconds old.
  const std::string tmp = ".tmp-" + id;
  const std::string dir = JoinPath(root, self.account);
  const int fd = ::openat(own.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return base::PathError("open", JoinPath(dir, tmp), errno);
  base::Fd file(fd);
  base::Error err;
  // The umask may have cut the creation mode; without this, other accounts might be unable to read
  // the record.
  if (::fchmod(file.get(), 0644) != 0) err = base::PathError("chmod", JoinPath(dir, tmp), errno);
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop continues from what is done.
  while (!err && done < data.size()) {
    const ssize_t n = ::write(file.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = base::PathError("write", JoinPath(dir, tmp), errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Closed before the rename because close can still report a failed write; an earlier error takes
  // precedence.
  if (base::Error close_err = file.Close(); !err && close_err) err = close_err;
  // Rename replaces an older file of the same name in one step, so a reader of a repeated cli-
  // record finds the old or the new content, not a part of it.
  if (!err && ::renameat(own.get(), tmp.c_str(), own.get(), name.c_str()) != 0) {
    err = base::PathError("rename", JoinPath(dir, name), errno);
  }
  if (err) ::unlinkat(own.get(), tmp.c_str(), 0);
  return err;
}

void Spool::SweepIfDue(int own) {
  {
    std::lock_guard lock(mu_);
    const base::Time t = now();
    // The first call on a Spool sweeps, since swept_ starts false. Later ones within 10 seconds
    // return.
    if (swept_ && t.Sub(last_sweep_) < kSweepEvery) return;
    swept_ = true;
    // The time is recorded before the sweep itself, so a second thread arriving meanwhile does not
    // start another.
    last_sweep_ = t;
  }
  SweepOwn(own);
}

void Spool::SweepOwn(int own) {
  const int64_t t = now().Unix();
  for (const std::string& name : ReadNames(own, kSweepNames)) {
    if (ShouldSweep(own, name, t)) ::unlinkat(own, name.c_str(), 0);
  }
}

bool Spool::ShouldSweep(int own, const std::string& name, int64_t t) {
  // A link fails to open because of O_NOFOLLOW and is therefore left in place.
  const int fd = OpenFileAt(own, name);
  if (fd < 0) return false;
  base::Fd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (owner_of(JoinPath(JoinPath(root, self.account), name), st) != self.uid) return false;
  const int64_t age = t - static_cast<int64_t>(st.st_mtim.tv_sec);
  // At an age of 60 seconds the file stays, at 61 it goes; this leaves a write in progress time to
  // finish.
  if (StartsWith(name, ".tmp-")) return age > 60;
  if (!EndsWith(name, ".json")) return false;
  base::Result<std::string> data = ReadUpTo(file.get(), kMaxFile);
  ExpiresOnly rec;
  // Content that cannot be read or decoded has no usable expiry, so its age decides, with 600
  // seconds of grace.
  if (!data.ok() || !base::json::UnmarshalFirst(*data, rec).ok()) return age > 600;
  // Expiry at the current second counts as expired, matching the readers' t < expires.
  return t >= rec.expires;
}

base::Error Spool::WriteRequest(Request& r) {
  // Replaces whatever the caller had in the writer's members. Readers compare from and uid with
  // the folder they found the record in, so other values would get the request skipped.
  r.v = 1;
  r.id = NewID();
  r.from = self.account;
  r.uid = self.uid;
  r.issued = now().Unix();
  r.expires = r.issued + kRequestLife;
  if (r.id.empty()) return base::MakeError("transport spool: no random source");
  VANTEL_ASSIGN_OR_RETURN(std::string data, base::json::Marshal(r));
  return WriteAtomic("req-" + r.id + ".json", data);
}

base::Error Spool::WriteResult(Result& r) {
  r.v = 1;
  r.account = self.account;
  r.uid = self.uid;
  r.at = now().Unix();
  r.expires = r.at + kResultLife;
  // Tested before WriteAtomic runs, so a refused id leaves no folder or file behind.
  if (!ValidID(r.req)) return base::Errorf("transport spool: bad request id %q", r.req);
  VANTEL_ASSIGN_OR_RETURN(std::string data, base::json::Marshal(r));
  // With both request id and pid in the name, several clients can answer one request without
  // replacing each other's answer.
  return WriteAtomic(base::Sprintf("res-%s-%d.json", r.req, r.pid), data);
}

base::Error Spool::WriteClient(Client& c) {
  c.v = 1;
  c.account = self.account;
  c.uid = self.uid;
  c.beat = now().Unix();
  c.expires = c.beat + kClientLife;
  VANTEL_ASSIGN_OR_RETURN(std::string data, base::json::Marshal(c));
  // One name per pid: a new beat replaces the previous one and no files pile up.
  return WriteAtomic(base::Sprintf("cli-%d.json", c.pid), data);
}

void Spool::RemoveClient(int64_t pid) {
  // Takes the same checked way as a write, which means missing folders may be created even when
  // there is nothing to remove.
  base::Result<base::Fd> own = OpenOwn();
  if (!own.ok()) return;
  ::unlinkat(own->get(), base::Sprintf("cli-%d.json", pid).c_str(), 0);
}

// --- reading -----------------------------------------------------------------

std::optional<std::pair<base::Fd, uint32_t>> Spool::TrustedFolder(int root_fd, const std::string& name,
                                                                  const std::vector<std::string>& peer_names,
                                                                  bool include_own) {
  uint32_t expected = 0;
  // The own name is decided here alone: with include_own false it is refused even when the caller
  // lists it among the peers.
  if (name == self.account) {
    if (!include_own) return std::nullopt;
    expected = self.uid;
  } else {
    if (!Contains(peer_names, name)) return std::nullopt;
    base::Result<Identity> id = Lookup(name);
    if (!id.ok()) return std::nullopt;
    expected = id->uid;
  }
  const int fd = OpenDirAt(root_fd, name);
  if (fd < 0) return std::nullopt;
  base::Fd dir(fd);
  struct stat st {};
  // The folder must belong to the account it is named after, and neither group nor others may
  // write to it: 0775 & 022 leaves 020 and is refused, 0755 leaves 0.
  if (::fstat(dir.get(), &st) != 0 || owner_of(JoinPath(root, name), st) != expected || (st.st_mode & 022) != 0) {
    return std::nullopt;
  }
  // The checked descriptor itself is handed on, so later reads stay in this folder whatever
  // happens to its name.
  return std::make_pair(std::move(dir), expected);
}

namespace {

struct Candidate {
  std::string name;
  int64_t mtime = 0;
};

// The newest 64 regular files named prefix*.json, looked at without
// following links.
std::vector<Candidate> NewestFirst(int dir, const std::string& prefix) {
  std::vector<Candidate> out;
  // The 512 names are taken in folder order before sorting, so "newest" means newest among those.
  for (const std::string& name : ReadNames(dir, kFolderNames)) {
    if (!StartsWith(name, prefix) || !EndsWith(name, ".json")) continue;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({name, MtimeNanos(st)});
  }
  // Files with equal times come out in no fixed order.
  std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
  if (out.size() > kCandidates) out.resize(kCandidates);
  return out;
}

}  // namespace

template <class T>
void Spool::ScanFolder(int dir, const std::string& path, const std::string& account, uint32_t owner,
                       const std::string& prefix, int64_t t, const Accept<T>& ok, std::vector<T>& out) {
  // The prefix is part of the key because a folder without requests may still hold client records.
  const std::string key = path + "|" + prefix;
  struct stat dst {};
  const bool have_stat = ::fstat(dir, &dst) == 0;
  if (have_stat) {
    std::lock_guard lock(mu_);
    auto it = scanned_.find(key);
    // Adding, removing or renaming an entry changes the folder's time, so an unchanged time means
    // a folder seen empty still holds no candidate.
    if (it != scanned_.end() && it->second == MtimeNanos(dst)) return;
  }
  const std::vector<Candidate> cands = NewestFirst(dir, prefix);
  for (const Candidate& c : cands) {
    const int fd = OpenFileAt(dir, c.name);
    if (fd < 0) continue;
    base::Fd file(fd);
    struct stat st {};
    // Tested again on the open file, since the name may have come to mean another file after
    // NewestFirst looked at it.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxFile) ||
        owner_of(JoinPath(path, c.name), st) != owner || (st.st_mode & 022) != 0) {
      continue;
    }
    // Asks for one byte over the limit, so a file that grew after the fstat is noticed and
    // skipped.
    base::Result<std::string> data = ReadUpTo(file.get(), kMaxFile + 1);
    if (!data.ok() || data->size() > kMaxFile) continue;
    T rec;
    if (base::json::Unmarshal(*data, rec)) continue;
    if (ok(rec, account, owner, t)) out.push_back(std::move(rec));
  }
  std::lock_guard lock(mu_);
  // A folder seen empty is skipped until it changes; not while its time is
  // so recent that a file written in the same tick could share it.
  if (cands.empty() && have_stat && MtimeNanos(dst) < (t - 2) * 1000000000) {
    // With t = 1,800,000,000 the folder's time must lie before 1,799,999,998 s to be remembered.
    scanned_[key] = MtimeNanos(dst);
  } else {
    // A folder with candidates must be read on every scan, as its records are to be returned again
    // while they live.
    scanned_.erase(key);
  }
}

template <class T>
std::vector<T> Spool::Scan(const std::vector<std::string>& peer_names, bool include_own, const std::string& prefix,
                           const Accept<T>& ok) {
  std::vector<T> out;
  base::Result<base::Fd> r = OpenTopFor([this](uint32_t uid) { return OwnerAllowed(uid); });
  // Refused top folders give an empty list, not an error.
  if (!r.ok()) return out;
  const int64_t t = now().Unix();
  for (const std::string& name : ReadNames(r->get(), kRootNames)) {
    std::optional<std::pair<base::Fd, uint32_t>> folder = TrustedFolder(r->get(), name, peer_names, include_own);
    if (!folder) continue;
    ScanFolder<T>(folder->first.get(), JoinPath(root, name), name, folder->second, prefix, t, ok, out);
  }
  return out;
}

std::vector<Request> Spool::Requests(const std::vector<std::string>& peer_names, bool include_own) {
  // A record has to agree with its folder's account and owner, so one account cannot speak for
  // another. The time limits allow 30 s of clock difference and bound how long a writer can keep a
  // request alive.
  return Scan<Request>(peer_names, include_own, "req-",
                       [](const Request& q, const std::string& account, uint32_t uid, int64_t t) {
                         return q.v == 1 && q.from == account && q.uid == uid && ValidID(q.id) && t < q.expires &&
                                q.issued <= t + 30 && q.expires <= t + 120 && q.expires - q.issued <= 180;
                       });
}

std::vector<Result> Spool::Results(const std::string& request_id, const std::vector<std::string>& peer_names) {
  // The reference capture is fine because Scan finishes before this returns and keeps no copy of
  // the test.
  return Scan<Result>(peer_names, true, "res-",
                      [&request_id](const Result& r, const std::string& account, uint32_t uid, int64_t t) {
                        return r.v == 1 && r.req == request_id && r.account == account && r.uid == uid &&
                               t < r.expires;
                      });
}

std::vector<Client> Spool::Clients(const std::vector<std::string>& peer_names, bool include_own) {
  return Scan<Client>(peer_names, include_own, "cli-",
                      [](const Client& c, const std::string& account, uint32_t uid, int64_t t) {
                        return c.v == 1 && c.account == account && c.uid == uid && t < c.expires;
                      });
}

std::vector<std::string> Spool::DefaultPeers() {
  std::vector<std::string> names;
  std::vector<uint32_t> uids;
  {
    // The peers are unknown until the root is listed, so this first opening accepts any owner; the
    // second one below judges the owners against what was found.
    base::Result<base::Fd> r = OpenTopFor([](uint32_t) { return true; });
    if (!r.ok()) return {};
    for (const std::string& name : ReadNames(r->get(), kRootNames)) {
      if (name == self.account || Contains(names, name)) continue;
      base::Result<Identity> id = Lookup(name);
      // The group comes from the user database, not from the folder, and accounts without an entry
      // are left out.
      if (!id.ok() || id->gid != self.gid) continue;
      names.push_back(name);
      uids.push_back(id->uid);
    }
  }
  // Opened only for its checks. When a top folder's owner is not root, this account or a peer just
  // found, the whole list is dropped.
  base::Result<base::Fd> again = OpenTopFor([&](uint32_t uid) {
    return uid == 0 || uid == self.uid || std::find(uids.begin(), uids.end(), uid) != uids.end();
  });
  if (!again.ok()) return {};
  return names;
}

// --- the limiter -------------------------------------------------------------

bool Limiter::Fresh(const std::string& id, base::Time t) {
  std::lock_guard lock(mu_);
  for (auto it = seen_.begin(); it != seen_.end();) {
    // Exactly 15 minutes is still remembered. Pruning on each call keeps the map from growing
    // without end.
    it = t.Sub(it->second) > std::chrono::minutes(15) ? seen_.erase(it) : std::next(it);
  }
  // A repeat does not renew the stored time, so the 15 minutes run from the first sighting.
  if (seen_.count(id)) return false;
  seen_[id] = t;
  return true;
}

bool Limiter::Allow(const std::string& sender, base::Time t) {
  std::lock_guard lock(mu_);
  std::vector<base::Time>& hits = hits_[sender];
  // A hit leaves the window when it is exactly window_ old: with 5 per 60 s and hits at 0 to 4 s,
  // a call at 60 s finds four left and is allowed.
  std::erase_if(hits, [&](base::Time h) { return t.Sub(h) >= window_; });
  // Refused calls are not recorded, so asking on while blocked does not lengthen the block.
  if (static_cast<int>(hits.size()) >= max_) return false;
  hits.push_back(t);
  return true;
}

}  // namespace vantel::transport_spool
