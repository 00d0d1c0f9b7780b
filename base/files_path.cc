// Lexical path helpers with the classic rules (slash-separated paths only).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files.h"

namespace vantel::base {

// The bytes are taken as unsigned char so that those from 0x80 up, as in UTF-8 names, pass. Taken
// as a signed char they would be negative and fall under the c < 0x20 test.
bool IsSafePathElement(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (unsigned char c : name) {
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string PermString(uint32_t mode) {
  std::string s = "-";
  const char* rwx = "rwxrwxrwx";
  // The mask walks from 0400 (owner r) down to 0001 (others x). Bits above 0777, such as setuid or
  // the file kind, are never tested.
  for (int i = 0; i < 9; ++i) s += (mode & (0400u >> i)) ? rwx[i] : '-';
  return s;
}

namespace filepath {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  // r is the read position. dotdot is the length of the front of out that a ".." may not remove:
  // the root slash, or the leading ".." elements already kept.
  std::size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Back up to the previous separator.
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        // "a/b/.." has out "a/b" and cuts at w = 1, leaving "a". "/a/.." stops at dotdot = 1 and
        // leaves "/".
        out.resize(w);
      } else if (!rooted) {
        // Nothing is left to drop, so a relative path keeps the ".." and dotdot moves past it. A
        // rooted path drops it, since the root is its own parent.
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::initializer_list<std::string_view> elems) {
  bool started = false;
  std::string joined;
  for (std::string_view e : elems) {
    // Leading empty elements must be skipped, or Join("", "a") would become "/a". Later ones only
    // double a slash, which Clean folds.
    if (!started && e.empty()) continue;
    if (started) joined.push_back('/');
    joined.append(e);
    started = true;
  }
  if (!started) return "";
  return Clean(joined);
}

std::string Dir(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] != '/') --i;
  return Clean(path.substr(0, i));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (const auto i = path.rfind('/'); i != std::string_view::npos) path.remove_prefix(i + 1);
  if (path.empty()) return "/";
  return std::string(path);
}

std::string Ext(std::string_view path) {
  // Stopping at the slash keeps a dot in a folder's name out of it: "a.d/b" has no extension.
  for (std::size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  std::string wd(4096, '\0');
  while (::getcwd(wd.data(), wd.size()) == nullptr) {
    if (errno != ERANGE) return SyscallError("getwd", errno);
    wd.resize(wd.size() * 2);
  }
  wd.resize(std::char_traits<char>::length(wd.c_str()));
  return Join(wd, path);
}

Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  const std::string targ = Clean(targpath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  auto cannot = [&] {
    return MakeError("Rel: can't make " + std::string(targpath) + " relative to " + std::string(basepath));
  };
  const bool base_slashed = !base.empty() && base[0] == '/';
  const bool targ_slashed = !targ.empty() && targ[0] == '/';
  if (base_slashed != targ_slashed) return cannot();
  // base[b0, bi) and targ[t0, ti) end at the first elements that differ.
  const std::size_t bl = base.size(), tl = targ.size();
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    // Whole elements are compared, so "ab/cd" and "ab/cde" part at the second one. The loop ends
    // because equal paths have already returned, so one side differs or runs out first.
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // Clean leaves ".." only at the front, so checking the first differing element covers the rest
  // of base.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  if (b0 == bl) return targ.substr(t0);
  // Elements of base are left: climb out of each before going down.
  std::string out = "..";
  // One ".." per element left: base "a/b" with targ "c/d" has one slash left, giving "../.." and
  // then "/c/d".
  for (std::size_t i = b0; i < bl; ++i) {
    if (base[i] == '/') out += "/..";
  }
  if (t0 != tl) {
    out += '/';
    out += targ.substr(t0);
  }
  return out;
}

Result<std::string> EvalSymlinks(std::string_view input) {
  std::string path(input);
  std::size_t vol = (!path.empty() && path[0] == '/') ? 1 : 0;
  std::string dest = path.substr(0, vol);
  int links = 0;
  // dest is the resolved part and path from end on is still to walk. A link rewrites path and
  // moves end back, so the next round starts on the link's target.
  for (std::size_t start = vol, end = vol; start < path.size(); start = end) {
    while (start < path.size() && path[start] == '/') ++start;
    end = start;
    while (end < path.size() && path[end] != '/') ++end;
    const std::string_view elem = std::string_view(path).substr(start, end - start);
    if (elem.empty()) break;
    if (elem == ".") continue;
    if (elem == "..") {
      // Back to the previous element, unless there is none or it is a ".."
      // that had to be kept.
      std::size_t r = dest.size();
      while (r > vol && dest[r - 1] != '/') --r;
      const bool slash = r > vol;
      // A first element has no slash to cut at, so "/a" becomes "/a/.." here and the closing Clean
      // folds it. That is sound because dest holds no links by now.
      if (!slash || std::string_view(dest).substr(r) == "..") {
        if (dest.size() > vol) dest += '/';
        dest += "..";
      } else {
        dest.resize(r - 1);
      }
      continue;
    }
    if (!dest.empty() && dest.back() != '/') dest += '/';
    dest += elem;

    struct stat st;
    if (::lstat(dest.c_str(), &st) != 0) return PathError("lstat", dest, errno);
    if (!S_ISLNK(st.st_mode)) {
      // A trailing slash counts as more to come, so "f/" fails when f is a plain file.
      if (!S_ISDIR(st.st_mode) && end < path.size()) return ErrnoError(ENOTDIR);
      continue;
    }
    // The count runs over the whole walk, which is what ends a link that names itself.
    if (++links > 255) return MakeError("EvalSymlinks: too many links");
    VANTEL_ASSIGN_OR_RETURN(std::string link, Readlink(dest));
    path = link + path.substr(end);
    if (!link.empty() && link[0] == '/') {
      // An absolute target restarts at the root, also when the input was relative, so vol has to
      // change with it.
      dest = "/";
      end = 1;
      vol = 1;
    } else {
      // A relative target replaces the link's own element.
      std::size_t r = dest.size();
      while (r > vol && dest[r - 1] != '/') --r;
      dest.resize(r > vol ? r - 1 : vol);
      end = 0;
    }
  }
  return Clean(dest);
}

}  // namespace filepath
}  // namespace vantel::base
