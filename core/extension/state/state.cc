/*
 * Reads and replaces an extension's key file and moves files into its retired area. Open makes the
 * folder the other calls work in. Get and Set both read through All, and Set holds the lock from
 * before that read until the new file is in place. Retire first asks retirable, which runs
 * checkPlace on the path as written and again with its folders' links resolved; LinkOutside then
 * serves to explain a refusal, not to decide it.
 */
#include "core/extension/state/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/flock.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"

namespace vantel::extension::state {

const base::Error& kErrNotFound = base::Sentinel("state: not found");
const base::Error& kErrRefused = base::Sentinel("state: refused");
const base::Error& kErrBadParameters = base::Sentinel("state: bad parameters");

namespace {

bool Lower(char c) { return c >= 'a' && c <= 'z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// `extra` may stand anywhere but first and may repeat: with '-', "a1-b" and "a--" match, while "",
// "1a" and "-a" do not.
bool Matches(std::string_view s, char extra) {
  if (s.empty() || !Lower(s.front())) return false;
  for (char c : s) {
    if (!Lower(c) && !Digit(c) && c != extra) return false;
  }
  return true;
}

// Comparing with the cleaned form rejects spellings such as "/a/../b" and "/a/", so later
// comparisons of path text can rely on one form.
bool IsCleanAbs(std::string_view p) { return base::filepath::IsAbs(p) && base::filepath::Clean(p) == p; }

// Whether path lies strictly below dir.
bool Below(std::string_view path, std::string_view dir) { return path != dir && !OutsideHome(path, dir); }

bool AtOrInside(std::string_view path, std::string_view dir) { return path == dir || Below(path, dir); }

// The leading slash yields an empty part, which is dropped: "/home/u" gives "home" and "u", and
// "/" gives an empty list.
std::vector<std::string> SplitPath(std::string_view p) {
  std::vector<std::string> out;
  for (std::string& part : base::strings::Split(base::filepath::Clean(p), "/")) {
    if (!part.empty()) out.push_back(std::move(part));
  }
  return out;
}

// The text is composed before the strings are moved into the error. The link sentence is added
// only when a link is known.
base::Error Outside(std::string path, std::string resolved, std::string link = {}, std::string target = {}) {
  std::string text = base::Sprintf("%v: %s is outside HOME", kErrRefused, resolved);
  if (!link.empty()) text += base::Sprintf("; %s links to %s", link, target);
  return base::Error::Make(OutsideHomeError{std::move(path), std::move(resolved), std::move(link), std::move(target)},
                           std::move(text), {kErrRefused});
}

// The writers' lock: made 0600 when missing, never through a final link,
// taken as soon as no other writer holds it and at the latest when ctx ends.
base::Result<base::FileLock> LockExclusive(const base::Context& ctx, const std::string& path) {
  return base::FileLock::AcquireUntilDone(path, base::LockOptions{.mode = 0600, .no_follow = true}, ctx);
}

}  // namespace

bool IsName(std::string_view name) { return Matches(name, '-'); }
bool IsKey(std::string_view key) { return Matches(key, '_'); }

// Works on the text alone and follows no links. With home "/home/u", "/home/u/a" gives "a" and is
// inside, while "/home/ab" seen from "/home/a" gives "../ab" and is outside. Testing for "../"
// with its slash keeps a file named "..x" inside. A failed Rel counts as outside.
bool OutsideHome(std::string_view path, std::string_view home) {
  base::Result<std::string> rel = base::filepath::Rel(home, path);
  return !rel.ok() || *rel == "." || *rel == ".." || base::strings::HasPrefix(*rel, "../");
}

std::pair<std::string, std::string> LinkOutside(std::string_view path, std::string_view home,
                                                std::string_view resolved_home) {
  std::string cur = "/";
  // The last component is left out of the walk, because retiring moves that entry itself, even
  // when it is a link.
  std::vector<std::string> rest = SplitPath(base::filepath::Dir(path));
  int links = 0;
  while (!rest.empty()) {
    const std::string next = base::filepath::Join(cur, rest.front());
    rest.erase(rest.begin());
    base::Result<base::FileInfo> fi = base::Lstat(next);
    // An entry that is missing or can't be examined ends the search with an empty pair; the
    // caller's refusal then names no link.
    if (!fi.ok() || !fi->exists) return {};
    if (!fi->is_symlink) {
      cur = next;
      continue;
    }
    // Links that point at each other would keep the walk going for ever; it gives up at the 256th.
    if (++links >= 256) return {};
    base::Result<std::string> target = base::Readlink(next);
    if (!target.ok()) return {};
    // A relative target counts from the folder holding the link: "b" read at "/home/u/a" means
    // "/home/u/b".
    const std::string abs = base::filepath::IsAbs(*target) ? base::filepath::Clean(*target)
                                                           : base::filepath::Join(cur, *target);
    // Both spellings of home are compared, so a home folder that is itself a link to resolved_home
    // is not blamed. With home "/home/u" and "/home/u/a" linking to "/mnt/x", that link is
    // returned.
    if ((AtOrInside(next, home) || AtOrInside(next, resolved_home)) && !AtOrInside(abs, home) &&
        !AtOrInside(abs, resolved_home)) {
      return {next, *target};
    }
    // The target's own folders may be links too, so the walk restarts at "/" with the target's
    // parts ahead of those still to come.
    std::vector<std::string> walk = SplitPath(abs);
    walk.insert(walk.end(), rest.begin(), rest.end());
    rest = std::move(walk);
    cur = "/";
  }
  return {};
}

base::Result<Store> Store::Open(std::string_view home, std::string_view name, const channel::Names& names) {
  // The name becomes a path component below. The name rule admits neither "/" nor ".", so it can't
  // lead out of the state folder.
  if (!IsName(name) || !IsCleanAbs(home)) {
    return base::Errorf("%w: home %q, extension %q", kErrBadParameters, home, name);
  }
  Store s;
  s.home = std::string(home);
  s.user_root = base::filepath::Join(home, names.UserDir);
  s.dir = base::filepath::Join(s.user_root, names.UserState, name);
  if (base::Error err = base::MkdirAll(s.dir, 0700)) return base::Errorf("state: %w", err);
  // Sets the mode even when the folder already existed with a wider one.
  if (base::Error err = base::Chmod(s.dir, 0700)) return base::Errorf("state: %w", err);
  return s;
}

std::string Store::keysPath() const { return base::filepath::Join(dir, kKeysFile); }

base::Result<std::map<std::string, std::string, std::less<>>> Store::All() const {
  const std::string p = keysPath();
  auto refused = [&] { return base::Errorf("%w: %s is not a regular file only the account reads", kErrRefused, p); };
  // Opened without following a link and without waiting on a FIFO; the kind
  // and mode are those of the very file read.
  const int raw = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) {
    // Saved at once, since later calls may overwrite errno.
    const int e = errno;
    // No file yet means an empty store. ELOOP comes from O_NOFOLLOW when the final component is a
    // link.
    if (e == ENOENT) return std::map<std::string, std::string, std::less<>>();
    if (e == ELOOP) return refused();
    return base::Errorf("state: %w", base::PathError("open", p, e));
  }
  base::Fd fd(raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return base::Errorf("state: %w", base::PathError("stat", p, errno));
  // Any permission for group or others refuses the file: 0600 & 077 is 0, but 0640 & 077 is 040.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) return refused();
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Errorf("state: %w", base::PathError("read", p, errno));
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::map<std::string, std::string, std::less<>> keys;
  if (base::Error err = base::json::Unmarshal(data, keys)) return base::Errorf("state: %s: %w", p, err);
  return keys;
}

// An unset key is a success holding nullopt, distinct from a key stored as "" and from a file that
// can't be read.
base::Result<std::optional<std::string>> Store::Get(std::string_view key) const {
  if (!IsKey(key)) return base::Errorf("%w: key %q", kErrBadParameters, key);
  VANTEL_ASSIGN_OR_RETURN(auto keys, All());
  auto it = keys.find(key);
  if (it == keys.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

base::Error Store::Set(const base::Context& ctx, std::string_view key, std::string_view value) const {
  if (!IsKey(key)) return base::Errorf("%w: key %q", kErrBadParameters, key);
  base::Result<base::FileLock> lock = LockExclusive(ctx, base::filepath::Join(dir, kLockFile));
  if (!lock.ok()) return base::Errorf("state: %w", lock.error());
  // The read has to follow the lock. If two writers both read {} first, one storing a and the
  // other b, the later rename would lose the earlier key. A failure here returns before the write,
  // so a refused or unparsable file is left as it was.
  VANTEL_ASSIGN_OR_RETURN(auto keys, All());
  keys.insert_or_assign(std::string(key), std::string(value));
  base::Result<std::string> text = base::json::MarshalIndent(keys, "", "  ");
  if (!text.ok()) return base::Errorf("state: %w", text.error());
  *text += '\n';
  // Mode 0600 is needed for the next All to accept the file.
  base::AtomicWriteOptions opts{.mode = 0600, .temp_pattern = std::string(kKeysFile) + ".*"};
  if (base::Error err = base::WriteFileAtomic(keysPath(), *text, opts)) return base::Errorf("state: %w", err);
  return {};
}

// `at_home` is home as given or with its links resolved, and `path` must be in the same spelling.
// Places in home but outside the program's folder pass. Inside that folder only entries below this
// extension's own directory pass, apart from the key file, the lock file and the retired area.
base::Error Store::checkPlace(std::string_view path, std::string_view at_home) const {
  if (OutsideHome(path, at_home)) return Outside(std::string(path), std::string(path));
  // Moves a path of the store from home to at_home: with home "/home/u" and at_home "/data/u",
  // "/home/u/.vantel" becomes "/data/u/.vantel".
  auto under = [&](const std::string& p) {
    return base::filepath::Join(at_home, base::strings::TrimPrefix(p, home + "/"));
  };
  const std::string root = under(user_root);
  const std::string own = under(dir);
  if (!AtOrInside(path, root)) return {};
  if (Below(path, own)) {
    // Rel can't fail here, since Below has just succeeded with the same two paths.
    const std::string rel = *base::filepath::Rel(own, path);
    const bool own_files = rel == kKeysFile || rel == kLockFile || rel == kRetired ||
                           base::strings::HasPrefix(rel, std::string(kRetired) + "/");
    if (!own_files) return {};
  }
  return base::Errorf("%w: %s is under %s and not the extension's own state", kErrRefused, path, user_root);
}

base::Result<std::string> Store::retirable(std::string_view path) const {
  if (!IsCleanAbs(path)) return base::Errorf("%w: %q is not an absolute, clean path", kErrBadParameters, path);
  // Resolves the parent alone, so a final link is judged by where it lies, not by what it points
  // to. A missing folder on the way is reported as not found before any refusal is considered.
  base::Result<std::string> parent = base::filepath::EvalSymlinks(base::filepath::Dir(path));
  if (!parent.ok()) {
    if (base::Is(parent.error(), base::kNotExist)) return base::Errorf("%w: %s", kErrNotFound, path);
    return base::Errorf("state: %w", parent.error());
  }
  // The resolved path needs a resolved home beside it; if "/home/u" links to "/data/u", a file in
  // "/data/u" would otherwise count as outside.
  base::Result<std::string> resolved_home = base::filepath::EvalSymlinks(home);
  if (!resolved_home.ok()) return base::Errorf("state: %w", resolved_home.error());
  VANTEL_TRY(checkPlace(path, home));
  const std::string resolved = base::filepath::Join(*parent, base::filepath::Base(path));
  // Catches what the text hides: "/home/u/a/f" passes the first check, but is refused here if "a"
  // links into the program's folder.
  base::Error refusal = checkPlace(resolved, *resolved_home);
  if (!refusal) return base::filepath::Rel(home, path);
  // Still inside home, so the refusal concerns the program's own files and no link needs naming.
  if (!OutsideHome(resolved, *resolved_home)) return refusal;
  auto [link, target] = LinkOutside(path, home, *resolved_home);
  return Outside(std::string(path), resolved, std::move(link), std::move(target));
}

base::Result<std::string> Store::Retire(std::string_view path, base::Time now) const {
  VANTEL_ASSIGN_OR_RETURN(std::string rel, retirable(path));
  // Lstat looks at the entry itself, so a dangling link still exists and can be retired.
  base::Result<base::FileInfo> fi = base::Lstat(std::string(path));
  if (!fi.ok()) return base::Errorf("state: %w", fi.error());
  if (!fi->exists) return base::Errorf("%w: %s", kErrNotFound, path);
  const base::Time t = now.UTC();
  const std::string stamp = base::Sprintf("%04d%02d%02dT%02d%02d%02dZ", t.Year(), t.Month(), t.Day(), t.Hour(),
                                          t.Minute(), t.Second());
  const std::string dest = base::filepath::Join(dir, kRetired, stamp, rel);
  // The stamp counts whole seconds, so retiring the same path twice within one second gives the
  // same destination. The second is refused, because a rename would replace the first file.
  if (base::Result<base::FileInfo> there = base::Lstat(dest); there.ok() && there->exists) {
    return base::Errorf("%w: %s is already retired at %s", kErrRefused, path, dest);
  }
  // `rel` may contain folders: "notes/a.txt" needs "notes" made under the stamp before the rename.
  if (base::Error err = base::MkdirAll(base::filepath::Dir(dest), 0700)) return base::Errorf("state: %w", err);
  if (base::Error err = base::Rename(std::string(path), dest)) return base::Errorf("state: %w", err);
  return dest;
}

}  // namespace vantel::extension::state
