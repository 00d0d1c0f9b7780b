/*
 * Decides whether a pasted text names one absolute local path, and provides the small path,
 * extension and line-count helpers around that. Classify and TrellUploadPath both trim, refuse
 * text with inner line ends and then extract a path from the text alone, through candidatePath
 * unless a trell drop is quoted. Only after that is the file system asked, by the caller's exists
 * in Classify and by realpath and stat in TrellUploadPath. Whatever fails a step becomes PasteText
 * or nullopt, and no state is kept between calls.
 */
#include "cli/internal/composing/paste_classify/paste_classify.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "base/files.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cli/internal/terminal/remote_cwd/file_url.h"

namespace vantel::paste_classify {
namespace {

bool hasLineEnd(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A file URL names a local path only with no host or "localhost"; any other
// form of a "file://" text is not tried, so a remote URL never becomes a path
// by another reading.
std::optional<std::string> fileURLPath(std::string_view text) {
  std::optional<remote_cwd::URL> u = remote_cwd::ParseURL(text);
  if (!u || u->path.empty()) return std::nullopt;
  if (!u->hostname.empty() && u->hostname != "localhost") return std::nullopt;
  return u->path;
}

// "read /tmp/a.log (12 lines)": the reference an agent prints for a file.
std::optional<std::string> vantpRefPath(std::string_view text) {
  // The caller has matched "read " already; on shorter text substr would throw. The path is kept
  // as written, with no unescaping.
  std::string_view rest = text.substr(5);
  if (std::size_t cut = rest.find(" ("); cut != std::string_view::npos) rest = rest.substr(0, cut);
  std::string p = base::strings::TrimSpace(rest);
  if (p.empty() || p.find_first_of(" \t") != std::string::npos) return std::nullopt;
  return p;
}

std::string shellUnescape(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash yields the next character literally, so a\\b becomes a\b; one at the very end
    // has nothing to escape and stays.
    if (s[i] == '\\' && i + 1 < s.size()) {
      out.push_back(s[++i]);
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

bool allASCII(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

std::optional<std::string> plainPath(std::string_view text) {
  for (std::size_t i = text.find_first_of(" \t\\"); i != std::string_view::npos;
       i = text.find_first_of(" \t\\", i + 1)) {
    if (text[i] == '\\') {
      ++i;
      if (i >= text.size()) break;
      continue;
    }
    return std::nullopt;
  }
  std::string p = shellUnescape(text);
  if (!allASCII(p) && !base::utf8::ValidString(p)) return std::nullopt;
  return p;
}

// 'x' or "x" with no such quote inside: the inner part.
std::optional<std::string> stripQuotes(std::string_view s) {
  if (s.size() < 2) return std::nullopt;
  const char q = s.front();
  if ((q != '\'' && q != '"') || s.back() != q) return std::nullopt;
  std::string_view inner = s.substr(1, s.size() - 2);
  if (inner.find(q) != std::string_view::npos) return std::nullopt;
  return std::string(inner);
}

std::optional<std::string> trellCandidate(std::string_view text) {
  std::string t = base::strings::TrimSpace(text);
  if (t.empty() || hasLineEnd(t)) return std::nullopt;
  // Quoted text is taken literally: blanks are fine, and neither escapes nor a file URL are
  // interpreted.
  if (std::optional<std::string> inner = stripQuotes(t)) return inner;
  return candidatePath(t);
}

std::optional<std::string> resolveLinks(const std::string& path) {
  // realpath allocates the result with malloc, so free releases it. It fails for a missing path,
  // which makes this an existence check too.
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  if (!r) return std::nullopt;
  return std::string(r.get());
}

// No form of a path this long names a file the system could open: escapes
// (a URL's %XX, a backslash) shrink a path by at most three to one, and a
// path over PATH_MAX cannot be stat'ed. Blanks around it are ASCII here; a
// text ending in other bytes (Unicode blanks among them) is read in full.
bool beyondAnyPath(std::string_view s) {
  // With a PATH_MAX of 4096 this is 12352 bytes.
  constexpr std::size_t kBound = 3 * PATH_MAX + 64;
  if (s.size() <= kBound) return false;
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  if (s.size() <= kBound) return false;
  return static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80;
}

}  // namespace

std::optional<std::string> candidatePath(std::string_view trimmed) {
  if (trimmed.size() >= 7 && trimmed.starts_with("file://")) return fileURLPath(trimmed);
  if (trimmed.starts_with("read ")) {
    // When this gives nothing, plainPath rejects the text as well, at the bare blank after "read".
    if (std::optional<std::string> p = vantpRefPath(trimmed)) return p;
  }
  return plainPath(trimmed);
}

Classified Classify(std::string_view paste, const ExistsFn& exists) {
  if (beyondAnyPath(paste)) return {};
  const std::string t = base::strings::TrimSpace(paste);
  if (t.empty() || hasLineEnd(t)) return {};
  std::optional<std::string> p = candidatePath(t);
  // The order matters: exists is asked only about an absolute path, and an empty std::function
  // would throw if called.
  if (!p || !p->starts_with('/') || !exists || !exists(*p)) return {};
  return Classified{PasteFile, std::move(*p)};
}

bool PathCommandContext(std::string_view line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return line.starts_with("/upload ") || line.starts_with("/download ");
}

std::string ExtFromPath(std::string_view path) {
  const std::string base = base::filepath::Base(path);
  const std::size_t dot = base.rfind('.');
  // "a.tar.gz" gives "gz", ".bashrc" gives nothing because its only dot comes first, and "name."
  // gives the empty rest after its dot.
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = base.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string TenantPath(base::Time now, std::string_view ext, std::string_view id) {
  const base::Time t = now.UTC();
  std::string p = ".tmp/" + t.FormatDate() + "/paste-" + std::to_string(t.Unix()) + "-" + std::string(id);
  if (!ext.empty()) p += "." + std::string(ext);
  return p;
}

int64_t countLines(std::string_view text) {
  int64_t lf = 0, cr = 0, crlf = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ++lf;
    if (text[i] == '\r') {
      ++cr;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++crlf;
    }
  }
  // A CR LF pair was counted in both lf and cr, so it is taken off once: "a\r\nb\rc\n" has lf 2,
  // cr 2 and crlf 1, which gives 4.
  return lf + cr - crlf + 1;
}

// Compares cleaned text only and never looks at the disk, so "/r/../a" is "/a" and not under "/r".
// Callers that care about symbolic links must resolve them first.
bool isStrictlyUnder(std::string_view path, std::string_view root) {
  const std::string p = base::filepath::Clean(path);
  const std::string r = base::filepath::Clean(root);
  if (base::filepath::IsAbs(p) != base::filepath::IsAbs(r)) return false;
  if (p == r) return false;
  if (r == "/") return p.size() > 1;
  if (r == ".") return p != ".." && !p.starts_with("../") && !base::filepath::IsAbs(p);
  // The separator check keeps "/rx/a" from counting as under "/r"; the size test comes first so
  // that p[r.size()] exists.
  return p.size() > r.size() + 1 && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

std::optional<std::string> TrellUploadPath(std::string_view text, std::string_view upload_root) {
  if (upload_root.empty()) return std::nullopt;
  std::optional<std::string> cand = trellCandidate(text);
  if (!cand || !cand->starts_with('/')) return std::nullopt;
  std::optional<std::string> resolved = resolveLinks(*cand);
  // upload_root is cleaned but not resolved, so it must be passed free of symbolic links for the
  // files in it to match.
  if (!resolved || !isStrictlyUnder(*resolved, upload_root)) return std::nullopt;
  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The path as written goes back, not the resolved one used for the checks.
  return cand;
}

}  // namespace vantel::paste_classify
