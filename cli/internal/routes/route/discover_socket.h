// Where the daemon's socket is on an ssh host: the one configured, else what
// the daemon program's `socket` verb prints there (through a login shell when
// the program is only on the login path), else the default for a daemon that
// does not know that verb. Also the runner that asks over ssh.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/route/route.h"

namespace vantel::route {

struct DiscoveredSocket {
  std::string socket;
  // The default was taken because the daemon did not know the verb.
  bool usedDefault = false;
};

// The configured socket (returned as it is, even when relative) without
// running anything; else the remote daemon's answer through run.
base::Result<DiscoveredSocket> DiscoverSocket(const RunSSH& run, const std::string& host,
                                              const std::string& configured);

// The socket assumed on a remote box whose socket is neither configured nor
// discovered: the channel's daemon run folder as a macOS box lays it out,
// joined with "local.sock".
std::string DefaultRemoteSocket();

// The note shown when the default had to be used.
std::string FallbackSocketNote(std::string_view host, std::string_view socket);

// The one absolute path of the verb's answer (trimmed); several lines, an
// empty answer or a relative path are refused.
base::Result<DiscoveredSocket> validateSocket(std::string_view output);

// Whether any needle occurs in the output or the error's text.
bool mentions(const base::Error& err, std::string_view output, std::initializer_list<std::string_view> needles);

// The program's runner: ssh with the program's ssh configuration file, in
// batch mode, with a 10 s connection limit, `--` before the alias, and each
// remote argument shell-quoted (ssh joins them with blanks for the remote
// shell). The output is standard output and standard error together.
SSHRun defaultRunSSH(const std::string& alias, const std::vector<std::string>& args);
// As defaultRunSSH, bounded: ssh runs in a process group of its own, which is
// killed once the deadline passes (the run then fails with the kill), and
// its output is read at most a second longer.
SSHRun defaultRunSSHUntil(const std::string& alias, const std::vector<std::string>& args, base::Deadline deadline);

// The step defaultRunSSH runs the ssh command line with (argv[0] is "ssh").
using SSHCommandFn = std::function<SSHRun(const std::vector<std::string>& argv)>;
SSHCommandFn& SSHCommand();
class ScopedSSHCommand {
 public:
  explicit ScopedSSHCommand(SSHCommandFn fn) : saved_(SSHCommand()) { SSHCommand() = std::move(fn); }
  ~ScopedSSHCommand() { SSHCommand() = std::move(saved_); }
  ScopedSSHCommand(const ScopedSSHCommand&) = delete;
  ScopedSSHCommand& operator=(const ScopedSSHCommand&) = delete;

 private:
  SSHCommandFn saved_;
};

}  // namespace vantel::route
