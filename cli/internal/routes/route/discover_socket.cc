#include "cli/internal/routes/route/discover_socket.h"

#include <string>

#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::route {

namespace {

constexpr std::string_view kVerb = "socket";

std::string Daemon() { return std::string(build_channel::Names().Daemon); }

bool isNotFound(const SSHRun& r) {
  return mentions(r.error, r.output, {"command not found", "No such file or directory"});
}

bool isUnknownVerb(const SSHRun& r) {
  return mentions(r.error, r.output, {"unknown command", "unknown argument", "unexpected argument"});
}

SSHRun RunSSHCommandUntil(const std::vector<std::string>& argv, base::Deadline deadline) {
  base::ProcessSpec launch;
  launch.argv = argv;
  base::RunOptions opts;
  opts.combine_output = true;
  if (deadline != base::Deadline{}) {
    // The kill reaches what ssh started (a ProxyCommand), which may hold the pipes.
    launch.group = base::ProcessSpec::Group::kNewGroup;
    opts.kill_grace = std::chrono::seconds(1);
  }
  base::RunResult res = base::Run(launch, deadline, opts);
  SSHRun out{.output = std::move(res.out), .error = res.error};
  if (!out.error && !res.status.success()) out.error = base::MakeError(res.status.String());
  return out;
}

SSHRun RunSSHCommand(const std::vector<std::string>& argv) { return RunSSHCommandUntil(argv, base::Deadline{}); }

std::vector<std::string> SSHArgv(const std::string& alias, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ssh", "-F", ssh_config::DefaultPath(), "-o", "BatchMode=yes",
                                   "-o", "ConnectTimeout=10", "--", alias};
  for (const std::string& a : args) argv.push_back(base::strings::ShellQuote(a));
  return argv;
}

}  // namespace

bool mentions(const base::Error& err, std::string_view output, std::initializer_list<std::string_view> needles) {
  std::string text(output);
  if (err) text += " " + err.Text();
  for (std::string_view n : needles) {
    if (base::strings::Contains(text, n)) return true;
  }
  return false;
}

base::Result<DiscoveredSocket> validateSocket(std::string_view output) {
  const std::string s = base::strings::TrimSpace(output);
  if (!s.empty() && s.find_first_of("\r\n") == std::string::npos && s[0] == '/') {
    return DiscoveredSocket{.socket = s, .usedDefault = false};
  }
  return base::MakeError(base::Sprintf("%s socket answered %q, want one absolute path", Daemon(), output));
}

std::string DefaultRemoteSocket() { return build_channel::Names().RunDir("darwin") + "/local.sock"; }

std::string FallbackSocketNote(std::string_view host, std::string_view socket) {
  return base::Sprintf("%s runs a %s with no `%s` verb — using the default %s, which may be wrong", host, Daemon(),
                       kVerb, socket);
}

base::Result<DiscoveredSocket> DiscoverSocket(const RunSSH& run, const std::string& host,
                                              const std::string& configured) {
  if (!configured.empty()) return DiscoveredSocket{.socket = configured, .usedDefault = false};
  SSHRun r = run(host, {Daemon(), std::string(kVerb)});
  if (!r.error) return validateSocket(r.output);
  if (isNotFound(r)) {
    // Only a login shell may put the daemon program on the path.
    SSHRun login = run(host, {"bash", "-lc", Daemon() + " " + std::string(kVerb)});
    if (!login.error) return validateSocket(login.output);
    r = std::move(login);
  }
  if (isUnknownVerb(r)) return DiscoveredSocket{.socket = DefaultRemoteSocket(), .usedDefault = true};
  return base::Errorf("discover socket on %s: %w", host, r.error);
}

SSHCommandFn& SSHCommand() {
  static SSHCommandFn fn = RunSSHCommand;
  return fn;
}

SSHRun defaultRunSSH(const std::string& alias, const std::vector<std::string>& args) {
  return SSHCommand()(SSHArgv(alias, args));
}

SSHRun defaultRunSSHUntil(const std::string& alias, const std::vector<std::string>& args, base::Deadline deadline) {
  return RunSSHCommandUntil(SSHArgv(alias, args), deadline);
}

}  // namespace vantel::route
