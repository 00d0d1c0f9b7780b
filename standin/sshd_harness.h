// A real OpenSSH server on 127.0.0.1 for end-to-end tests and benchmarks:
// /usr/sbin/sshd in the foreground on a free port, with the caller's host
// key and authorized_keys file, its own configuration and StrictModes off,
// logging to a file. It needs root; callers skip otherwise.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/process.h"
#include "base/result.h"

namespace vantel::standin {

struct SSHDOptions {
  std::string folder;           // where the configuration and the log go
  std::string host_key;         // private host key
  std::string authorized_keys;  // the AuthorizedKeysFile
  std::chrono::nanoseconds start_timeout = std::chrono::seconds(60);
};

class SSHD {
  struct Tag {};

 public:
  static constexpr char kProgram[] = "/usr/sbin/sshd";

  // Starts sshd on a free port and waits until it says it listens; another
  // port is tried when one was taken in between.
  static base::Result<std::unique_ptr<SSHD>> Start(const SSHDOptions& opts);

  SSHD(Tag, base::Process proc, int port, std::string log_path);
  // Stops sshd (see Stop).
  ~SSHD();
  SSHD(const SSHD&) = delete;
  SSHD& operator=(const SSHD&) = delete;

  int port() const { return port_; }
  const std::string& log_path() const { return log_path_; }
  // The log so far.
  std::string Log() const;
  // Sends sig to sshd (SIGSTOP freezes the listener, SIGCONT thaws it).
  base::Error Kill(int sig) { return proc_.Kill(sig); }
  // Stops the listener (SIGTERM, SIGKILL after 20 s); the connections it
  // served go on, as when the service is restarted. Later calls do nothing.
  void Stop();

 private:
  base::Process proc_;
  bool stopped_ = false;
  int port_;
  std::string log_path_;
};

// Whether this process can run sshd (root, and the program installed); the
// reason when it cannot.
std::string WhyNoSSHD();

}  // namespace vantel::standin
