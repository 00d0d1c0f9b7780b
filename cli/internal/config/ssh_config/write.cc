// The writers of the program's ssh configuration file: each reads the current
// file, changes its lines in memory and replaces the whole file, holding the
// lock file P.lock from the read to the rename so that no writer's change is
// lost to another's.
#include <chrono>
#include <functional>

#include "base/duration.h"
#include "base/files.h"
#include "base/flock.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/internal/config/ssh_config/ssh_config_lines.h"

namespace vantel::ssh_config {

namespace strings = base::strings;
using internal::Lines;

const base::Error& ErrLocked = base::Sentinel("ssh_config: locked");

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

// what + " %q must not contain <the character>", when value holds a
// character ssh would read differently.
base::Error refuseUnsafe(std::string_view what, std::string_view value) {
  if (const std::optional<internal::UnsafeChar> c = internal::firstUnsafe(value)) {
    return base::Errorf("ssh_config: %s %q must not contain %s", what, value, internal::describeUnsafe(*c));
  }
  return {};
}

base::Error validateSocket(std::string_view socket) {
  if (socket.find_first_of("\r\n") != std::string_view::npos) {
    return base::MakeError("ssh_config: socket path must not contain a newline");
  }
  return refuseUnsafe("socket path", socket);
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
  VANTEL_TRY(refuseUnsafe("alias", s.Alias));
  if (HasLineBreakOrBlank(s.HostName)) {
    return base::Errorf("ssh_config: HostName %q must not contain whitespace", s.HostName);
  }
  if (!s.HostName.empty() && s.HostName.front() == '-') {
    return base::Errorf("ssh_config: HostName %q begins with a dash \xE2\x80\x94 ssh would read it as an option",
                        s.HostName);
  }
  VANTEL_TRY(refuseUnsafe("HostName", s.HostName));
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

// How long a writer waits for another writer to finish.
constexpr std::chrono::seconds kLockWait{5};

// Runs action holding the exclusive lock on path + ".lock" (made in the
// file's folder, which is created 0700 when missing).
base::Error withLock(const std::string& path, const std::function<base::Error()>& action) {
  const std::string dir = base::filepath::Dir(path);
  if (base::Error err = base::MkdirAll(dir, 0700)) return base::Errorf("ssh_config: mkdir %s: %w", dir, err);
  const std::string lock_path = path + ".lock";
  base::Result<base::FileLock> lock =
      base::FileLock::Acquire(lock_path, std::chrono::steady_clock::now() + kLockWait);
  if (!lock.ok()) {
    if (base::Is(lock.error(), base::kTimeout)) {
      return base::Errorf("%w: %s is held by another %s process (waited %s)", ErrLocked, lock_path,
                          build_channel::Names().Client, base::FormatDuration(base::Duration(kLockWait)));
    }
    return base::Errorf("ssh_config: %w", lock.error());
  }
  base::Error err = action();
  base::Error unlock = lock->Unlock();
  return err ? err : unlock;
}

// A missing file holds no stanza: Remove and SetSocket then fail without
// creating the folder or the lock. A file made right after the check came
// later than the call, so the answer stays true.
bool Missing(const std::string& path) {
  base::Result<base::FileInfo> info = base::Lstat(path);
  return info.ok() && !info->exists;
}

// The end of the region stanzas live in: the footer's first line, or the end
// of the file without a valid footer.
long StanzaLimit(const Lines& lines) {
  const long footer = internal::footerCommentStart(lines);
  return footer >= 0 ? footer : static_cast<long>(lines.size());
}

base::Error addLocked(const std::string& path, const Stanza& stanza) {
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

base::Error removeLocked(const std::string& path, std::string_view alias) {
  VANTEL_ASSIGN_OR_RETURN(Lines lines, internal::readAll(path));
  if (lines.empty()) return ErrNoSuchHost;
  const long limit = StanzaLimit(lines);
  const long host = internal::findHost(lines, alias, limit);
  if (host < 0) return ErrNoSuchHost;
  const long end = internal::nextBoundary(lines, host, limit);
  lines.erase(lines.begin() + host, lines.begin() + end);
  return internal::writeAll(path, lines);
}

base::Error setSocketLocked(const std::string& path, std::string_view alias, std::string_view socket) {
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

}  // namespace

base::Error Add(const std::string& path, const Stanza& stanza) {
  VANTEL_TRY(validateForWrite(stanza));
  return withLock(path, [&] { return addLocked(path, stanza); });
}

base::Error Remove(const std::string& path, std::string_view alias) {
  if (Missing(path)) return ErrNoSuchHost;
  return withLock(path, [&] { return removeLocked(path, alias); });
}

base::Error SetSocket(const std::string& path, std::string_view alias, std::string_view socket) {
  VANTEL_TRY(validateSocket(socket));
  if (Missing(path)) return ErrNoSuchHost;
  return withLock(path, [&] { return setSocketLocked(path, alias, socket); });
}

namespace internal {

base::Error writeAll(const std::string& path, const Lines& lines) {
  const std::string dir = base::filepath::Dir(path);
  if (base::Error err = base::MkdirAll(dir, 0700)) return base::Errorf("ssh_config: mkdir %s: %w", dir, err);
  std::string text = strings::Join(lines, "\n");
  text.push_back('\n');
  base::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.temp_pattern = ".ssh_config-*";
  if (base::Error err = base::WriteFileAtomic(path, text, opts)) {
    return base::Errorf("ssh_config: replace %s: %w", path, err);
  }
  return {};
}

}  // namespace internal
}  // namespace vantel::ssh_config
