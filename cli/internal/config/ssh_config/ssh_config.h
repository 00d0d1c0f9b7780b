// The program's own ssh client configuration file (normally
// ~/.vantel/ssh_config): one Host stanza per ssh route the user added, and a
// footer that includes the user's ~/.ssh/config under `Host *` so everything
// the program does not name falls through to it. The ssh tunnel hands this
// file to ssh with -F.
//
// The file is also for hand editing: the program reads only Host, HostName
// and Port lines and its own "# vantel: socket=" comments, and every other
// line keeps its place and text when a writer rewrites the file. Each writer
// holds the lock file P.lock from its read to its rename, so concurrent
// writers (threads or processes) never lose each other's changes; readers take
// no lock and always see a complete file, since it is replaced with one rename.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace vantel::ssh_config {

// "ssh_config: no such host"
extern const base::Error& ErrNoSuchHost;
// "already an ssh host"
extern const base::Error& ErrAlreadyHost;
// "ssh_config: locked": another writer held the lock for the whole wait.
extern const base::Error& ErrLocked;

// One Host stanza as read.
struct Stanza {
  std::string Alias;     // the single name of the Host line; empty when it has none
  std::string HostName;  // the HostName line's value, or empty
  std::string Port;      // the Port line's value, or empty
  std::string Socket;    // remote daemon socket from the socket comment, or empty
  bool Wildcard = false; // not exactly one plain name (none, several, or a pattern)
  friend bool operator==(const Stanza&, const Stanza&) = default;
};

// UserDir joined with "ssh_config".
std::string DefaultPath();

// The stanzas in file order, up to the footer's "Host *" line. A missing file
// has none.
base::Result<std::vector<Stanza>> Load(const std::string& path);

// Writes a new stanza before the footer (creating the file, with its header
// and footer, when missing or empty). An alias already present is
// ErrAlreadyHost; a stanza that fails validation writes nothing. An alias,
// HostName or socket holding a character ssh reads differently (quotes,
// backslash, '#', ',', '=', NUL, control characters, any white space) is
// refused. A path that is not a regular file, or is larger than 16 MiB, is
// an error and is never overwritten.
base::Error Add(const std::string& path, const Stanza& stanza);

// Deletes the stanza of alias with every line up to the next Host or Match
// line or the footer; ErrNoSuchHost when there is none.
base::Error Remove(const std::string& path, std::string_view alias);

// Sets the stanza's socket comment, replacing an existing one in place;
// ErrNoSuchHost when there is no such stanza.
base::Error SetSocket(const std::string& path, std::string_view alias, std::string_view socket);

// The address shown for a stanza: its alias without a HostName, else
// host:port (an IPv6 host in brackets; port 22 when none is given).
std::string Display(const Stanza& stanza);

// The parts of a typed route spelling "[user@]<host>[:port]".
struct Spelling {
  std::string user;  // may be empty
  std::string host;  // without brackets
  std::string port;  // may be empty
  friend bool operator==(const Spelling&, const Spelling&) = default;
};

// Checks and splits the spelling a user types for a new ssh route; the
// characters Add refuses are refused here too.
base::Result<Spelling> ParseSpelling(std::string_view spelling);

// --- shared by the readers and writers of this package --------------------

// A text holding '*' or '?' anywhere, or beginning with '!'.
bool looksLikeWildcard(std::string_view s);
// The value of a "# vantel: socket=<path>" line (the number sign optional);
// false when the line is no socket comment.
bool parseSocketComment(std::string_view line, std::string* value);
// The port rules: digits only, no leading zero, 1-65535; empty passes.
base::Error validPort(std::string_view port);

}  // namespace vantel::ssh_config
