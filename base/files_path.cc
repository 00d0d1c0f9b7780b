// Lexical path helpers with the classic rules (slash-separated paths only).
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files.h"

namespace vantel::base {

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
        out.resize(w);
      } else if (!rooted) {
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

}  // namespace filepath
}  // namespace vantel::base
