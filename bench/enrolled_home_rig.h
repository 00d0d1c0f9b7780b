// The rig of the whole-process benchmarks: a private HOME where `local` is
// enrolled for alice, with her key, a daemon stand-in that knows it, the
// client configuration naming the local box and the local socket's link.
#pragma once

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "standin/harness.h"

namespace vantel::bench_rig {

struct EnrolledHome {
  std::unique_ptr<testing::TempDir> home = std::make_unique<testing::TempDir>();
  std::string key;
  std::unique_ptr<standin::DaemonStandin> daemon;
  std::string error;  // what failed; empty when the home is ready

  // The stand-in answers every session verb with sessions (a JSON array);
  // members are more of its scenario (`"pty":{…}`, without a leading comma),
  // control more of its control entries (`"message.*":{…}`, the same).
  explicit EnrolledHome(std::string_view sessions, std::string_view user = "alice", std::string_view members = "",
                        std::string_view control = "") {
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
                          R"("]}}},"control":{"session.*":{"reply":{"sessions":)" + std::string(sessions) + "}}" +
                          (control.empty() ? "" : "," + std::string(control)) + "}" +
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

// hyperfine's median of the command (argv with env set), printed on standard
// error, when hyperfine is installed; its export goes to json.
inline void PrintHyperfineMedian(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                 const std::string& json) {
  if (!base::LookPath("hyperfine").ok()) return;
  std::string cmd = "env ";
  for (const std::string& e : env) cmd += base::strings::ShellQuote(e) + " ";
  for (const std::string& a : argv) cmd += base::strings::ShellQuote(a) + " ";
  base::ProcessSpec run;
  run.argv = {"hyperfine", "-N", "--warmup", "3", "--runs", "30", "--export-json", json, cmd};
  base::RunResult r = base::Run(run, std::chrono::steady_clock::now() + std::chrono::minutes(5));
  base::Result<std::string> out = base::ReadFile(json);
  const std::size_t at = out.ok() ? out->find("\"median\":") : std::string::npos;
  if (!r.status.success() || at == std::string::npos) {
    std::fprintf(stderr, "hyperfine failed: %s\n", r.err.c_str());
    return;
  }
  const double median = std::strtod(out->c_str() + at + 9, nullptr);
  std::fprintf(stderr, "hyperfine median: %.1f ms\n", median * 1000);
}

// The timed loop of a whole-process benchmark: the home's command run once an
// iteration, from spawn to exit (hyperfine's median printed before the first
// run of the process); a run that fails, or whose standard output ok refuses,
// ends the benchmark with an error.
inline void TimeRuns(benchmark::State& state, const EnrolledHome& home, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, const std::function<bool(const std::string&)>& ok) {
  if (!home.error.empty()) {
    state.SkipWithError(home.error.c_str());
    return;
  }
  static bool printed = false;
  if (!printed) {
    printed = true;
    PrintHyperfineMedian(argv, env, home.home->Join("hyperfine.json"));
  }
  base::ProcessSpec launch;
  launch.argv = argv;
  launch.env = env;
  launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "QUILLANE_TRANSPORT_SOCK"};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    base::RunResult r = base::Run(launch, t0 + std::chrono::seconds(30));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!r.status.success() || !ok(r.out)) {
      state.SkipWithError(("the run failed: " + r.err).c_str());
      break;
    }
  }
}

// The middle of the repetitions' times, for ComputeStatistics.
inline double Median(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[s.size() / 2];
}

}  // namespace vantel::bench_rig
