// Test fixture: a real sshd on 127.0.0.1, run by the test (as root; the
// tests skip otherwise), in front of the logged-in daemon stand-in.
//
// sshd runs in the foreground on a free port with a new host key, its own
// configuration and AuthorizedKeysFile in the test folder and StrictModes
// off. The authorized key carries environment="HOME=<remote home>", whose
// .profile puts a wrapper for the daemon program (the stand-in's `socket`
// verb) on the PATH of login shells only. The program's ssh configuration
// (~/.vantel/ssh_config under the test's HOME) gets a stanza "box" with the
// lines ssh needs by hand: ssh reads `~` as the passwd home, not $HOME, so
// every file it should use is named.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"
#include "standin/sshd_harness.h"

namespace vantel::route::testutil {

// Whether pid is a process that has not ended (a zombie has).
inline bool Running(pid_t pid) {
  const std::string stat = testing::ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Every running ssh on this machine forwarding into the folder tmp.
inline std::vector<pid_t> TunnelsInto(const std::string& tmp) {
  std::vector<pid_t> out;
  auto names = base::Readdir("/proc");
  if (!names.ok()) return out;
  for (const std::string& n : *names) {
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = testing::ReadFileOrEmpty("/proc/" + n + "/cmdline");
    for (char& c : cmd) c = c == '\0' ? ' ' : c;
    if (base::strings::HasPrefix(cmd, "ssh -N ") && base::strings::Contains(cmd, tmp + "/vantel-ssh") &&
        Running(std::stoi(n))) {
      out.push_back(std::stoi(n));
    }
  }
  return out;
}

class RealSSHD : public LoggedInStandin {
 protected:
  static constexpr char kAlias[] = "box";

  void SetUp() override {
    if (const std::string why = standin::WhyNoSSHD(); !why.empty()) GTEST_SKIP() << why;
    LoggedInStandin::SetUp();
    for (const char* d : {"sshd", "home", "tmp", "rhome", "rbin"}) ASSERT_FALSE(base::MkdirAll(dir_.Join(d)));
    host_key_ = client_auth::testkeys::Keygen(dir_.Join("sshd"), "host_key", "ed25519");
    id_ = client_auth::testkeys::Keygen(dir_.Join("sshd"), "id", "ed25519");
    stranger_ = client_auth::testkeys::Keygen(dir_.Join("sshd"), "stranger", "ed25519");
    ASSERT_FALSE(base::WriteFile(dir_.Join("sshd/authorized_keys"), "environment=\"HOME=" + dir_.Join("rhome") +
                                                                         "\" " + client_auth::testkeys::PubLine(id_) +
                                                                         "\n"));
    ASSERT_FALSE(base::WriteFile(dir_.Join("rhome/.profile"),
                                 "PATH=\"" + dir_.Join("rbin") + ":$PATH\"\nexport PATH\n"));
    SetSocketVerb("path", "/run/remote/d.sock");
    StartSSHD();
    known_hosts_ = dir_.Join("sshd/known_hosts");
    ASSERT_FALSE(base::WriteFile(known_hosts_, "[127.0.0.1]:" + std::to_string(port_) + " " +
                                                   client_auth::testkeys::PubLine(host_key_) + "\n"));
    ASSERT_FALSE(base::WriteFile(dir_.Join("sshd/empty_known_hosts"), ""));
  }

  void TearDown() override {
    ssh_tunnel::CloseAll();
    sshd_.reset();
    LoggedInStandin::TearDown();
  }

  // The wrapper the remote login PATH finds: the daemon program's name,
  // running the stand-in's socket verb in `mode` with `socket` as the path.
  void SetSocketVerb(const std::string& mode, const std::string& socket) {
    const std::string scenario = dir_.Join("rbin/socket_scenario.json");
    ASSERT_FALSE(base::WriteFile(scenario, "{\"socket_verb\":\"" + mode + "\"}"));
    ASSERT_FALSE(base::WriteFile(dir_.Join("rbin/" + std::string(build_channel::Names().Daemon)),
                                 "#!/bin/sh\nexec /usr/bin/python3 " + testing::SourceDir() +
                                     "/standin/ravudid \"$@\" --socket " + socket + " --scenario " + scenario +
                                     "\n",
                                 0755));
  }

  // Writes the stanza for kAlias with the given identity and known-hosts file.
  void WriteStanza(const std::string& identity, const std::string& known_hosts) {
    (void)base::Remove(ssh_config::DefaultPath());
    AddStanza(kAlias, identity, known_hosts);
  }
  // Adds a stanza for alias, reaching this sshd, to the ones there are.
  void AddStanza(const std::string& alias, const std::string& identity, const std::string& known_hosts) {
    const std::string path = ssh_config::DefaultPath();
    ASSERT_FALSE(ssh_config::Add(
        path, ssh_config::Stanza{.Alias = alias, .HostName = "127.0.0.1", .Port = std::to_string(port_)}));
    auto text = base::ReadFile(path);
    ASSERT_TRUE(text.ok());
    const std::string port_line = "    Port " + std::to_string(port_) + "\n";
    const auto at = text->find(port_line, text->find("Host " + alias + "\n"));
    ASSERT_NE(at, std::string::npos) << *text;
    text->insert(at + port_line.size(), "    User root\n    IdentityFile " + identity +
                                            "\n    IdentitiesOnly yes\n    UserKnownHostsFile " + known_hosts + "\n");
    ASSERT_FALSE(base::WriteFile(path, *text));
  }
  void WriteGoodStanza() { WriteStanza(id_, known_hosts_); }

  // The stand-in behind sshd for the ssh login's user (root) with the
  // fixture's key, answering the control entries (members of "control") and
  // further scenario members; the stanza naming its socket, a client
  // configuration whose box b1 is reached at the ssh host box, and a
  // runtime folder rt for the program.
  void ServeBoxOverSSH(const std::string& control, const std::string& members = "") {
    standin_ = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"root":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) + R"("]}}},"control":{)" + control + "}" +
        (members.empty() ? "" : "," + members) + "}");
    ASSERT_TRUE(standin_);
    WriteGoodStanza();
    ASSERT_FALSE(ssh_config::SetSocket(ssh_config::DefaultPath(), kAlias, standin_->socket_path()));
    ASSERT_FALSE(base::WriteFile(
        dir_.Join("home/.vantel/") + std::string(build_channel::Names().ClientConfigFile),
        R"({"last_gateway":"box","gateways":{"box":{"kind":"ssh"}},)"
        R"("boxes":{"b1":{"id":"b1","ssh_hosts":["box"],"users":[{"name":"root"}],"last_user":"root"}}})", 0600));
    ASSERT_FALSE(base::MkdirAll(dir_.Join("rt"), 0700));
  }

  // The folders a tunnel leaves in $TMPDIR (none once closed).
  std::vector<std::string> ForwardFolders() const {
    std::vector<std::string> out;
    auto names = base::Readdir(dir_.Join("tmp"));
    if (names.ok()) {
      for (const auto& n : *names) {
        if (base::strings::HasPrefix(n, "vantel-ssh")) out.push_back(n);
      }
    }
    return out;
  }

  std::string SSHDLog() const { return testing::ReadFileOrEmpty(dir_.Join("sshd/log")); }

  int port_ = 0;
  std::string host_key_, id_, stranger_, known_hosts_;
  std::unique_ptr<standin::SSHD> sshd_;
  testing::ScopedEnv home_{"HOME", dir_.Join("home")};
  testing::ScopedEnv tmpdir_{"TMPDIR", dir_.Join("tmp")};
  testing::ScopedEnv agent_{"SSH_AUTH_SOCK", std::nullopt};

  // Stops sshd: its listener only, the connections it served go on, as
  // when the service is restarted.
  void StopSSHD() { sshd_.reset(); }
  // Starts it again, on a port of its own; the stanza is to name it anew.
  void StartSSHDAgain() {
    StartSSHD();
    ASSERT_FALSE(base::WriteFile(known_hosts_, "[127.0.0.1]:" + std::to_string(port_) + " " +
                                                   client_auth::testkeys::PubLine(host_key_) + "\n"));
  }

 private:
  void StartSSHD() {
    auto sshd = standin::SSHD::Start(standin::SSHDOptions{.folder = dir_.Join("sshd"), .host_key = host_key_,
                                                          .authorized_keys = dir_.Join("sshd/authorized_keys")});
    ASSERT_TRUE(sshd.ok()) << sshd.error().Text();
    sshd_ = std::move(*sshd);
    port_ = sshd_->port();
  }
};

}  // namespace vantel::route::testutil
