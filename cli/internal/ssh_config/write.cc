// The writers of the program's ssh configuration file: each reads the current
// file, changes its lines in memory and replaces the whole file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/ssh_config/ssh_config.h"
#include "cli/internal/ssh_config/ssh_config_lines.h"

namespace vantel::ssh_config {

namespace strings = base::strings;
using internal::Lines;

namespace {

const char* const kHeader[] = {
    "# vantel ssh_config \xE2\x80\x94 managed by vantel, and safe to hand-edit.",
    "# vantel reads Host / HostName / Port and its own `# vantel:` lines.",
    "# Every other keyword is passed to ssh untouched and preserved on rewrite.",
};

const char* const kFooterComments[] = {
    "# Anything vantel does not name falls through to your own config.",
    "# `Host *` restores global scope \xE2\x80\x94 without it this Include would belong to",
    "# the stanza above and silently apply to that one host only.",
};

void AppendFooter(Lines& out) {
  for (const char* line : kFooterComments) out.emplace_back(line);
  out.emplace_back("Host *");
  out.emplace_back("Include ~/.ssh/config");
}

bool HasLineBreakOrBlank(std::string_view s) { return s.find_first_of(" \t\r\n") != std::string_view::npos; }

base::Error validateSocket(std::string_view socket) {
  if (socket.find_first_of("\r\n") != std::string_view::npos) {
    return base::MakeError("ssh_config: socket path must not contain a newline");
  }
  return {};
}

base::Error validateForWrite(const Stanza& s) {
  if (s.Alias.empty()) return base::MakeError("ssh_config: alias must not be empty");
  if (HasLineBreakOrBlank(s.Alias)) return base::Errorf("ssh_config: alias %q must not contain whitespace", s.Alias);
  if (looksLikeWildcard(s.Alias)) {
    return base::Errorf(
        "ssh_config: alias %q must not use ssh_config wildcard syntax (*, ?, a leading !) \xE2\x80\x94 vantel "
        "never writes a wildcard stanza",
        s.Alias);
  }
  // The alias is handed to ssh as its destination argument; one that begins
  // with a dash would be read as an option (-oProxyCommand=... runs a command).
  if (s.Alias.front() == '-') {
    return base::Errorf("ssh_config: alias %q begins with a dash \xE2\x80\x94 ssh would read it as an option", s.Alias);
  }
  if (HasLineBreakOrBlank(s.HostName)) {
    return base::Errorf("ssh_config: HostName %q must not contain whitespace", s.HostName);
  }
  if (!s.HostName.empty() && s.HostName.front() == '-') {
    return base::Errorf("ssh_config: HostName %q begins with a dash \xE2\x80\x94 ssh would read it as an option",
                        s.HostName);
  }
  VANTEL_TRY(validPort(s.Port));
  return validateSocket(s.Socket);
}

Lines StanzaLines(const Stanza& s) {
  Lines out;
  out.push_back("Host " + s.Alias);
  if (!s.HostName.empty()) out.push_back("    HostName " + s.HostName);
  if (!s.Port.empty()) out.push_back("    Port " + s.Port);
  if (!s.Socket.empty()) out.push_back("    # vantel: socket=" + s.Socket);
  out.emplace_back();
  return out;
}

bool IsFooterComment(const std::string& line) {
  const std::string t = strings::TrimSpace(line);
  for (const char* c : kFooterComments) {
    if (t == c) return true;
  }
  return false;
}

bool IsIncludeLine(const std::string& line) {
  const std::vector<std::string> w = strings::Fields(line);
  return w.size() == 2 && strings::EqualFold(w[0], "include") && w[1] == "~/.ssh/config";
}

// Removes every "Include ~/.ssh/config" line with the footer comment lines
// directly above it; a "Host *" line in between stops the run and stays.
Lines stripOrphanIncludes(const Lines& lines) {
  std::vector<bool> drop(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!IsIncludeLine(lines[i])) continue;
    drop[i] = true;
    for (std::size_t j = i; j > 0 && IsFooterComment(lines[j - 1]); --j) drop[j - 1] = true;
  }
  Lines out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!drop[i]) out.push_back(lines[i]);
  }
  return out;
}

// The end of the region stanzas live in: the footer's first line, or the end
// of the file without a valid footer.
long StanzaLimit(const Lines& lines) {
  const long footer = internal::footerCommentStart(lines);
  return footer >= 0 ? footer : static_cast<long>(lines.size());
}

}  // namespace

base::Error Add(const std::string& path, const Stanza& stanza) {
  VANTEL_TRY(validateForWrite(stanza));
  VANTEL_ASSIGN_OR_RETURN(Lines lines, internal::readAll(path));
  if (!lines.empty()) {
    for (const Stanza& s : internal::parseStanzas(lines)) {
      if (!s.Wildcard && s.Alias == stanza.Alias) return base::Errorf("ssh_config: %q is %w", stanza.Alias, ErrAlreadyHost);
    }
  }
  const Lines add = StanzaLines(stanza);
  Lines out;
  if (lines.empty()) {
    for (const char* line : kHeader) out.emplace_back(line);
    out.emplace_back();
    out.insert(out.end(), add.begin(), add.end());
    AppendFooter(out);
  } else if (const long footer = internal::footerCommentStart(lines); footer >= 0) {
    out.assign(lines.begin(), lines.begin() + footer);
    out.insert(out.end(), add.begin(), add.end());
    out.insert(out.end(), lines.begin() + footer, lines.end());
  } else {
    out = stripOrphanIncludes(lines);
    if (!out.empty() && !strings::TrimSpace(out.back()).empty()) out.emplace_back();
    out.insert(out.end(), add.begin(), add.end());
    AppendFooter(out);
  }
  return internal::writeAll(path, out);
}

base::Error Remove(const std::string& path, std::string_view alias) {
  VANTEL_ASSIGN_OR_RETURN(Lines lines, internal::readAll(path));
  if (lines.empty()) return ErrNoSuchHost;
  const long limit = StanzaLimit(lines);
  const long host = internal::findHost(lines, alias, limit);
  if (host < 0) return ErrNoSuchHost;
  const long end = internal::nextBoundary(lines, host, limit);
  lines.erase(lines.begin() + host, lines.begin() + end);
  return internal::writeAll(path, lines);
}

base::Error SetSocket(const std::string& path, std::string_view alias, std::string_view socket) {
  VANTEL_TRY(validateSocket(socket));
  VANTEL_ASSIGN_OR_RETURN(Lines lines, internal::readAll(path));
  if (lines.empty()) return ErrNoSuchHost;
  const long limit = StanzaLimit(lines);
  const long host = internal::findHost(lines, alias, limit);
  if (host < 0) return ErrNoSuchHost;
  const long end = internal::nextBoundary(lines, host, limit);
  std::string line = "    # vantel: socket=";
  line.append(socket);
  for (long i = host + 1; i < end; ++i) {
    if (parseSocketComment(lines[i], nullptr)) {
      lines[i] = std::move(line);
      return internal::writeAll(path, lines);
    }
  }
  long at = end;
  if (end > host + 1 && strings::TrimSpace(lines[end - 1]).empty()) at = end - 1;
  lines.insert(lines.begin() + at, std::move(line));
  return internal::writeAll(path, lines);
}

namespace internal {

base::Error writeAll(const std::string& path, const Lines& lines) {
  const std::string dir = base::filepath::Dir(path);
  if (base::Error err = base::MkdirAll(dir, 0700)) return base::Errorf("ssh_config: mkdir %s: %w", dir, err);
  std::string text = strings::Join(lines, "\n");
  text.push_back('\n');

  std::string tmp = base::filepath::Join(dir, ".ssh_config-XXXXXX");
  const int raw = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (raw < 0) return base::Errorf("ssh_config: temp file in %s: %w", dir, base::ErrnoError(errno));
  base::Fd fd(raw);
  // Whatever the outcome, the temporary name is gone on the way out; after a
  // successful rename there is nothing left to remove.
  struct Cleanup {
    const std::string& name;
    bool renamed = false;
    ~Cleanup() {
      if (!renamed) ::unlink(name.c_str());
    }
  } cleanup{tmp};

  if (::fchmod(fd.get(), 0600) != 0) return base::Errorf("ssh_config: chmod %s: %w", tmp, base::ErrnoError(errno));
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Errorf("ssh_config: write %s: %w", tmp, base::ErrnoError(errno));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (base::Error err = fd.Close()) return base::Errorf("ssh_config: close %s: %w", tmp, err);
  if (base::Error err = base::Rename(tmp, path)) return base::Errorf("ssh_config: replace %s: %w", path, err);
  cleanup.renamed = true;
  return {};
}

}  // namespace internal
}  // namespace vantel::ssh_config
