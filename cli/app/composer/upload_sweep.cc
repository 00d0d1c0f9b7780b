#include "cli/app/composer/upload_sweep.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <memory>

#include "base/files.h"
#include "base/format.h"

namespace vantel::app::composer {
namespace {

constexpr std::int64_t kDayNs = 24LL * 3600 * 1'000'000'000;

bool digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// A YYYY-MM-DD name as that day's UTC midnight; none for anything else
// (including a day its month does not have).
std::optional<base::Time> parseDateName(std::string_view n) {
  if (n.size() != 10 || n[4] != '-' || n[7] != '-') return std::nullopt;
  if (!digits(n.substr(0, 4)) || !digits(n.substr(5, 2)) || !digits(n.substr(8, 2))) return std::nullopt;
  const int y = std::atoi(std::string(n.substr(0, 4)).c_str());
  const int m = std::atoi(std::string(n.substr(5, 2)).c_str());
  const int d = std::atoi(std::string(n.substr(8, 2)).c_str());
  if (m < 1 || m > 12 || d < 1 || d > base::DaysIn(m, y)) return std::nullopt;
  return base::Time::Date(y, m, d);
}

bool olderThanLimit(std::int64_t mtime_ns, base::Time now) {
  return now.UnixNano() - mtime_ns > kSweepDays * kDayNs;
}

std::string homeOrEmpty() {
  const char* h = std::getenv("HOME");
  return h == nullptr ? std::string() : std::string(h);
}

std::string envOr(const char* name, std::string_view home, std::string_view rel) {
  const char* v = std::getenv(name);
  if (v != nullptr && *v != '\0') return v;
  if (home.empty()) return {};
  return base::filepath::Join(home, rel);
}

// The files removed below dir, regular files by modification time only.
int sweepOldFiles(const std::string& dir, base::Time now) {
  base::Result<std::vector<std::string>> names = base::Readdir(dir);
  if (!names.ok()) return 0;
  int n = 0;
  for (const std::string& name : *names) {
    const std::string p = base::filepath::Join(dir, name);
    base::Result<base::FileInfo> st = base::Lstat(p);
    if (!st.ok() || !st->is_reg || !olderThanLimit(st->mtime_ns, now)) continue;
    if (!base::Remove(p)) ++n;
  }
  return n;
}

}  // namespace

bool IsExpired(std::string_view name, base::Time now) {
  const std::optional<base::Time> day = parseDateName(name);
  if (!day) return false;
  const base::Time u = now.UTC();
  const base::Time today = base::Time::Date(u.Year(), u.Month(), u.Day());
  return day->Before(today.AddDate(0, 0, -kSweepDays));
}

int Sweep(const std::string& dir, base::Time now) {
  base::Result<std::vector<std::string>> names = base::Readdir(dir);
  if (!names.ok()) return 0;
  int n = 0;
  for (const std::string& name : *names) {
    if (!IsExpired(name, now)) continue;
    const std::string p = base::filepath::Join(dir, name);
    base::Result<base::FileInfo> st = base::Lstat(p);
    if (!st.ok() || !st->is_dir) continue;
    if (!base::RemoveAll(p)) ++n;
  }
  return n;
}

SweepCount sweepDir(const std::string& dir, base::Time now) {
  base::Result<std::vector<std::string>> names = base::Readdir(dir);
  if (!names.ok()) return {};
  SweepCount out;
  std::size_t left = names->size();
  for (const std::string& name : *names) {
    if (name == ".locks") continue;
    const std::string p = base::filepath::Join(dir, name);
    base::Result<base::FileInfo> st = base::Lstat(p);
    if (!st.ok() || st->is_symlink) continue;
    if (st->is_dir) {
      const SweepCount sub = sweepDir(p, now);
      out.removed += sub.removed;
      if (sub.emptied && !base::Remove(p)) {
        ++out.removed;
        --left;
      }
      continue;
    }
    if (st->is_reg && olderThanLimit(st->mtime_ns, now) && !base::Remove(p)) {
      ++out.removed;
      --left;
    }
  }
  out.emptied = !names->empty() && left == 0;
  return out;
}

int SweepViews(const std::string& root, base::Time now) {
  base::Result<std::vector<std::string>> names = base::Readdir(root);
  if (!names.ok()) return 0;
  int n = 0;
  for (const std::string& name : *names) {
    const std::string p = base::filepath::Join(root, name);
    base::Result<base::FileInfo> st = base::Lstat(p);
    if (!st.ok() || !st->is_dir) continue;
    const std::string up = base::filepath::Join(p, "uploads");
    base::Result<base::FileInfo> ust = base::Lstat(up);
    if (!ust.ok() || !ust->is_dir) continue;
    n += sweepDir(up, now).removed;
  }
  return n;
}

int SweepParts(const std::string& home, base::Time now) {
  return sweepOldFiles(base::filepath::Join(home, ".tmp", "downloads", ".parts"), now) +
         sweepOldFiles(base::filepath::Join(home, ".tmp", "uploads", ".parts"), now);
}

base::Result<std::string> defaultTrellUploadRoot() {
  const std::string cfg = envOr("XDG_CONFIG_HOME", homeOrEmpty(), ".config");
  if (cfg.empty()) return base::Errorf("trell uploads: no configuration folder");
  const std::string p = base::filepath::Join(cfg, "trell", "uploads");
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
  if (!r) return base::Errorf("trell uploads: resolve %s: %s", p, std::string(std::strerror(errno)));
  return std::string(r.get());
}

TrellUploadRootFn& trellUploadRoot() {
  static TrellUploadRootFn fn = defaultTrellUploadRoot;
  return fn;
}

std::string trellViewsRoot() {
  const std::string state = envOr("XDG_STATE_HOME", homeOrEmpty(), ".local/state");
  if (state.empty()) return {};
  return base::filepath::Join(state, "vantel", "trell-views");
}

}  // namespace vantel::app::composer
