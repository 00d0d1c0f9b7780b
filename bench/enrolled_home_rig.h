// The rig of the whole-process benchmarks: a private HOME where `local` is
// enrolled for alice, with her key, a daemon stand-in that knows it, the
// client configuration naming the local box and the local socket's link.
#pragma once

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/build_channel/build_channel.h"
#include "cli/internal/local_transport/local_transport.h"
#include "standin/harness.h"

namespace vantel::bench_rig {

struct EnrolledHome {
  std::unique_ptr<testing::TempDir> home = std::make_unique<testing::TempDir>();
  std::string key;
  std::unique_ptr<standin::DaemonStandin> daemon;
  std::string error;  // what failed; empty when the home is ready

  // The stand-in answers every session verb with sessions (a JSON array);
  // members are more of its scenario (`"pty":{…}`, without a leading comma).
  explicit EnrolledHome(std::string_view sessions, std::string_view user = "alice", std::string_view members = "") {
    key = home->Join("id");
    base::ProcessSpec keygen;
    keygen.argv = {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key};
    if (!base::Run(keygen, std::chrono::steady_clock::now() + std::chrono::seconds(30)).status.success()) {
      error = "ssh-keygen failed";
      return;
    }
    base::Result<std::string> pub = base::ReadFile(key + ".pub");
    std::vector<std::string> f = base::strings::Fields(pub.ok() ? *pub : "");
    if (f.size() < 2) {
      error = "no public key";
      return;
    }
    base::Result<std::unique_ptr<standin::DaemonStandin>> d = standin::DaemonStandin::Start(
        {.scenario_json = R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{")" + std::string(user) +
                          R"(":{"enrolled":[")" + f[0] + " " + f[1] +
                          R"("]}}},"control":{"session.*":{"reply":{"sessions":)" + std::string(sessions) + "}}}" +
                          (members.empty() ? "" : "," + std::string(members)) + "}"});
    if (!d.ok()) {
      error = d.error().Text();
      return;
    }
    daemon = std::move(*d);
    const std::string dir = home->Join(".vantel");
    (void)base::MkdirAll(dir, 0700);
    (void)base::WriteFile(dir + "/" + std::string(build_channel::Names().ClientConfigFile),
                          R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}},
      "boxes": {"0000000a": {"id": "0000000a", "local": true, "users": [{"name": ")" +
                              std::string(user) + R"("}], "last_user": ")" + std::string(user) + R"("}}})",
                          0600);
    testing::ScopedEnv env("HOME", home->path());
    std::string sock;
    if (!local_transport::userSocket(sock)) {
      error = "no local socket path";
      return;
    }
    (void)base::MkdirAll(sock.substr(0, sock.rfind('/')), 0700);
    ::unlink(sock.c_str());
    if (::symlink(daemon->socket_path().c_str(), sock.c_str()) != 0) error = "cannot link the local socket";
  }
};

}  // namespace vantel::bench_rig
