/*
 * Reads an ssh configuration file as a list of lines and extracts its Host blocks, without
 * evaluating them as ssh would. Load chains readAll and parseStanzas; the other line helpers work
 * on the same list and pass positions as indexes, with -1 for not found. The last "Host *" line is
 * taken as the start of a footer, and blocks are read only above it. The character checks and the
 * wildcard test also serve the parser of typed routes.
 */
#include "cli/internal/config/ssh_config/ssh_config.h"

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/ssh_config/ssh_config_lines.h"

namespace vantel::ssh_config {

namespace strings = base::strings;
using internal::Lines;

const base::Error& ErrNoSuchHost = base::Sentinel("ssh_config: no such host");
const base::Error& ErrAlreadyHost = base::Sentinel("already an ssh host");

std::string DefaultPath() { return base::filepath::Join(build_channel::UserDir(), "ssh_config"); }

// An exclamation mark counts only at the front, where it negates a pattern; * and ? count
// anywhere.
bool looksLikeWildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos || (!s.empty() && s.front() == '!');
}

// Takes "# vantel: socket=/x" and also the same text without the number sign. Both markers are
// seven characters long, hence the two 7s. The value may be empty, and it is written only on
// success; a null pointer just asks whether the line matches.
bool parseSocketComment(std::string_view line, std::string* value) {
  std::string t = strings::TrimSpace(line);
  if (!t.empty() && t.front() == '#') t = strings::TrimSpace(std::string_view(t).substr(1));
  if (!strings::HasPrefix(t, "vantel:")) return false;
  t = strings::TrimSpace(std::string_view(t).substr(7));
  if (!strings::HasPrefix(t, "socket=")) return false;
  if (value != nullptr) *value = t.substr(7);
  return true;
}

base::Result<std::vector<Stanza>> Load(const std::string& path) {
  VANTEL_ASSIGN_OR_RETURN(Lines lines, internal::readAll(path));
  return internal::parseStanzas(lines);
}

std::string Display(const Stanza& stanza) {
  if (stanza.HostName.empty()) return stanza.Alias;
  std::string host = stanza.HostName;
  // The colon marks an IPv6 address, which needs brackets to keep its own colons apart from the
  // port's.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return host + ":" + (stanza.Port.empty() ? std::string("22") : stanza.Port);
}

namespace internal {

std::optional<UnsafeChar> firstUnsafe(std::string_view text) {
  std::optional<UnsafeChar> found;
  base::utf8::ForEachRune(text, [&](char32_t r, std::size_t offset, std::size_t) {
    // The walk can't be ended from inside the callback, so later characters are skipped once one
    // is found.
    if (found) return;
    std::string_view kind;
    switch (r) {
      case '"':
      case '\'':
        kind = "a quote";
        break;
      case '\\':
        kind = "a backslash";
        break;
      case '#':
        kind = "a number sign";
        break;
      case ',':
        kind = "a comma";
        break;
      case '=':
        kind = "an equals sign";
        break;
      case 0:
        kind = "a NUL byte";
        break;
      default:
        // White space first: U+0085 is both.
        if (base::unicode::IsSpace(r)) {
          kind = "white space";
        } else if (base::unicode::IsControl(r)) {
          kind = "a control character";
        }
    }
    if (!kind.empty()) found = UnsafeChar{offset, r, kind};
  });
  return found;
}

// Gives, for example, a quote ('"' at offset 2), with the offset as firstUnsafe recorded it.
std::string describeUnsafe(const UnsafeChar& c) {
  return base::Sprintf("%s (%s at offset %d)", c.kind, base::QuoteRune(c.rune), c.offset);
}

namespace {

bool IsWord(const std::string& word, std::string_view keyword) { return strings::EqualFold(word, keyword); }

}  // namespace

base::Result<Lines> readAll(const std::string& path) {
  // Only a regular file of bounded size is read: a FIFO would block for
  // ever and a link to a device would be read without end.
  base::Result<std::string> data = base::ReadRegularFile(path, kMaxFileSize);
  if (!data.ok()) {
    const base::Error& err = data.error();
    // A file that doesn't exist yet reads as one without lines, so Load returns no stanzas instead
    // of an error.
    if (base::Is(err, base::kNotExist)) return Lines{};
    if (base::Is(err, base::kNotRegularFile)) {
      return base::Error::Wrap("ssh_config: read " + path + ": not a regular file", {err});
    }
    if (base::Is(err, base::kFileTooLarge)) {
      return base::Error::Wrap(base::Sprintf("ssh_config: read %s: larger than %d bytes", path, kMaxFileSize), {err});
    }
    return base::Errorf("ssh_config: read %s: %w", path, err);
  }
  std::string_view text = *data;
  // Only one final newline goes: "a\n" is one line, while "a\n\n" keeps its blank second line.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty()) return Lines{};
  return strings::Split(text, "\n");
}

// Searches from the end, so the last such line wins. The index is signed because the loop ends by
// going below zero. A line with further patterns after the * doesn't count.
long footerHostLine(const Lines& lines) {
  for (long i = static_cast<long>(lines.size()) - 1; i >= 0; --i) {
    const std::vector<std::string> w = strings::Fields(lines[i]);
    if (w.size() == 2 && IsWord(w[0], "host") && w[1] == "*") return i;
  }
  return -1;
}

namespace {

bool validFooterAt(const Lines& lines, long host) {
  if (host + 1 >= static_cast<long>(lines.size())) return false;
  const std::vector<std::string> w = strings::Fields(lines[host + 1]);
  return w.size() == 2 && IsWord(w[0], "include") && w[1] == "~/.ssh/config";
}

}  // namespace

// The footer counts only if the include line directly follows "Host *". Comment lines directly
// above belong to it: with comments at 4 and 5 and "Host *" at 6 the result is 4. A blank line
// ends the climb.
long footerCommentStart(const Lines& lines) {
  long start = footerHostLine(lines);
  if (start < 0 || !validFooterAt(lines, start)) return -1;
  while (start > 0 && strings::HasPrefix(strings::TrimSpace(lines[start - 1]), "#")) --start;
  return start;
}

// The keyword ignores case but the alias doesn't. A Host line with several patterns never matches,
// and limit itself is not searched.
long findHost(const Lines& lines, std::string_view alias, long limit) {
  for (long i = 0; i < limit && i < static_cast<long>(lines.size()); ++i) {
    const std::vector<std::string> w = strings::Fields(lines[i]);
    if (w.size() == 2 && IsWord(w[0], "host") && w[1] == alias && !looksLikeWildcard(w[1])) return i;
  }
  return -1;
}

// A Match line ends a block just as a Host line does. If neither follows, limit is returned, so
// the result can serve as an exclusive end.
long nextBoundary(const Lines& lines, long host, long limit) {
  for (long i = host + 1; i < limit && i < static_cast<long>(lines.size()); ++i) {
    const std::vector<std::string> w = strings::Fields(lines[i]);
    if (!w.empty() && (IsWord(w[0], "host") || IsWord(w[0], "match"))) return i;
  }
  return limit;
}

std::vector<Stanza> parseStanzas(const Lines& lines) {
  std::vector<Stanza> out;
  const long footer = footerHostLine(lines);
  // The bare "Host *" line is enough to stop here, whether or not the include follows it.
  const long end = footer >= 0 ? footer : static_cast<long>(lines.size());
  bool open = false;
  Stanza cur;
  for (long i = 0; i < end; ++i) {
    const std::string line = strings::TrimSpace(lines[i]);
    if (line.empty()) continue;
    const std::vector<std::string> w = strings::Fields(line);
    if (IsWord(w[0], "host")) {
      // A block is stored only when the next one begins; cur has then been moved from and must be
      // reset before reuse.
      if (open) out.push_back(std::move(cur));
      cur = Stanza{};
      cur.Alias = w.size() >= 2 ? w[1] : "";
      // Anything but a single plain name is marked: "Host a b" gets alias a and Wildcard true, as
      // does a Host line without a name.
      cur.Wildcard = !(w.size() == 2 && !looksLikeWildcard(w[1]));
      open = true;
      continue;
    }
    // Lines ahead of the first Host line belong to no block and are skipped.
    if (!open) continue;
    if (line.front() == '#') {
      std::string socket;
      if (parseSocketComment(line, &socket)) cur.Socket = std::move(socket);
      continue;
    }
    if (w.size() >= 2 && IsWord(w[0], "hostname")) {
      cur.HostName = w[1];
    } else if (w.size() >= 2 && IsWord(w[0], "port")) {
      cur.Port = w[1];
    }
  }
  // The last block has no Host line after it to store it.
  if (open) out.push_back(std::move(cur));
  return out;
}

}  // namespace internal
}  // namespace vantel::ssh_config
