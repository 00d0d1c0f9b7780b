// Test helpers: keys made by the real ssh-keygen, a real ssh-agent, and the
// stand-in started with a login scenario.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
#include "standin/harness.h"

namespace vantel::client_auth::testkeys {

inline base::Deadline Soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(60); }

inline base::RunResult Run(std::vector<std::string> argv, std::vector<std::string> env = {}) {
  base::ProcessSpec launch;
  launch.argv = std::move(argv);
  launch.env = std::move(env);
  return base::Run(launch, Soon());
}

// ssh-keygen -t type [-b bits] -N passphrase -C comment -f path [extra...].
inline std::string Keygen(const std::string& dir, const std::string& name, const std::string& type,
                          const std::string& bits = "", const std::string& passphrase = "",
                          std::vector<std::string> extra = {}) {
  std::string path = dir + "/" + name;
  std::vector<std::string> argv = {"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", "test@" + name, "-f", path};
  if (!bits.empty()) {
    argv.push_back("-b");
    argv.push_back(bits);
  }
  for (auto& e : extra) argv.push_back(e);
  base::RunResult r = Run(argv);
  EXPECT_TRUE(r.status.success()) << r.err << r.error.Text();
  return path;
}

// The fingerprint ssh-keygen -lf prints for a key file.
inline std::string KeygenFingerprint(const std::string& path) {
  base::RunResult r = Run({"ssh-keygen", "-l", "-E", "sha256", "-f", path});
  EXPECT_TRUE(r.status.success()) << r.err;
  std::vector<std::string> f = base::strings::Fields(r.out);
  return f.size() > 1 ? f[1] : "";
}

// "type base64" of a .pub file.
inline std::string PubLine(const std::string& path) {
  auto text = base::ReadFile(path + ".pub");
  EXPECT_TRUE(text.ok());
  std::vector<std::string> f = base::strings::Fields(text.ok() ? *text : "");
  return f.size() > 1 ? f[0] + " " + f[1] : "";
}

// A real ssh-agent on a socket of its own, killed at the end.
class Agent {
 public:
  explicit Agent(const std::string& sock) : sock_(sock) {
    base::ProcessSpec launch;
    launch.argv = {"ssh-agent", "-D", "-a", sock};
    launch.out = base::Stdio::Pipe();
    launch.group = base::ProcessSpec::Group::kNewGroup;
    auto p = base::Spawn(launch);
    EXPECT_TRUE(p.ok()) << p.error().Text();
    if (!p.ok()) return;
    proc_.emplace(std::move(*p));
    // It prints its environment lines once it listens.
    std::string out;
    char buf[256];
    proc_->stdout_pipe()->SetReadDeadline(Soon());
    while (out.find("SSH_AUTH_SOCK") == std::string::npos || out.find('\n') == std::string::npos) {
      auto n = proc_->stdout_pipe()->Read(buf, sizeof buf);
      if (!n.ok()) break;
      out.append(buf, *n);
    }
    EXPECT_NE(out.find("SSH_AUTH_SOCK"), std::string::npos) << out;
  }
  ~Agent() {
    if (proc_) {
      (void)proc_->Kill(SIGTERM);
      proc_->Wait();
    }
  }
  void Add(const std::string& key) {
    base::RunResult r = Run({"ssh-add", key}, {"SSH_AUTH_SOCK=" + sock_});
    EXPECT_TRUE(r.status.success()) << r.err;
  }
  const std::string& sock() const { return sock_; }

 private:
  std::string sock_;
  std::optional<base::Process> proc_;
};

inline std::unique_ptr<standin::DaemonStandin> StartStandin(const std::string& scenario) {
  auto s = standin::DaemonStandin::Start({.scenario_json = scenario});
  EXPECT_TRUE(s.ok()) << s.error().Text();
  return s.ok() ? std::move(*s) : nullptr;
}

// The scenario of a login where user alice has the given keys enrolled.
inline std::string Scenario(const std::vector<std::string>& enrolled, const std::string& extra = "") {
  std::string list;
  for (const auto& k : enrolled) list += (list.empty() ? "\"" : ",\"") + k + "\"";
  return R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[)" + list +
         "]}}" + extra + "}}";
}

// The notes the stand-in logged.
inline std::vector<std::string> Notes(const standin::DaemonStandin& s) {
  std::vector<std::string> out;
  auto log = s.FrameLog();
  EXPECT_TRUE(log.ok());
  if (!log.ok()) return out;
  for (auto& l : *log) {
    if (l.kind == "note") out.push_back(l.note);
  }
  return out;
}

inline bool HasNote(const standin::DaemonStandin& s, const std::string& note) {
  for (const auto& n : Notes(s)) {
    if (n == note) return true;
  }
  return false;
}

}  // namespace vantel::client_auth::testkeys
