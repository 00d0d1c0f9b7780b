#include "standin/sshd_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/fd.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"

namespace vantel::standin {
namespace {

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace

std::string WhyNoSSHD() {
  if (::geteuid() != 0) return "sshd needs root";
  auto st = base::Stat(SSHD::kProgram);
  if (!st.ok() || !st->exists) return std::string("no ") + SSHD::kProgram;
  return "";
}

base::Result<std::unique_ptr<SSHD>> SSHD::Start(const SSHDOptions& opts) {
  // sshd's privilege separation folder.
  if (base::Error err = base::MkdirAll("/run/sshd", 0755)) return err;
  const std::string cfg = opts.folder + "/sshd_config";
  const std::string log = opts.folder + "/log";
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = FreePort();
    if (port == 0) return base::MakeError("no free port");
    if (base::Error err = base::WriteFile(
            cfg, "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + opts.host_key +
                     "\nPidFile none\nAuthorizedKeysFile " + opts.authorized_keys +
                     "\nStrictModes no\nPermitRootLogin prohibit-password\nPubkeyAuthentication yes\n"
                     "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                     "PermitUserEnvironment yes\nAllowStreamLocalForwarding yes\nAllowTcpForwarding local\n"
                     "X11Forwarding no\nPrintMotd no\nUseDNS no\nMaxStartups 100\nLogLevel VERBOSE\n")) {
      return err;
    }
    (void)base::Remove(log);
    base::Fd err(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!err.valid()) return base::MakeError("cannot create " + log);
    base::ProcessSpec launch;
    launch.argv = {kProgram, "-D", "-e", "-f", cfg};
    launch.err = base::Stdio::FromFd(err.get());
    base::Result<base::Process> proc = base::Spawn(launch);
    if (!proc.ok()) return proc.error();
    // The event itself, with a bound only a broken run reaches.
    const std::string ready = "Server listening on 127.0.0.1 port " + std::to_string(port);
    const auto give_up = std::chrono::steady_clock::now() + opts.start_timeout;
    auto listening = [&] { return base::strings::Contains(testing::ReadFileOrEmpty(log), ready); };
    while (!listening() && !proc->Exited() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (listening()) return std::make_unique<SSHD>(Tag{}, std::move(*proc), port, log);
    (void)proc->Kill(SIGKILL);
    proc->Wait();
  }
  return base::MakeError("sshd did not start: " + testing::ReadFileOrEmpty(log));
}

SSHD::SSHD(Tag, base::Process proc, int port, std::string log_path)
    : proc_(std::move(proc)), port_(port), log_path_(std::move(log_path)) {}

SSHD::~SSHD() { Stop(); }

std::string SSHD::Log() const { return testing::ReadFileOrEmpty(log_path_); }

void SSHD::Stop() {
  if (stopped_) return;
  stopped_ = true;
  (void)proc_.Kill(SIGTERM);
  if (!proc_.WaitFor(std::chrono::seconds(20)).ok()) {
    (void)proc_.Kill(SIGKILL);
    proc_.Wait();
  }
}

}  // namespace vantel::standin
