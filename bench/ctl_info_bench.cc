// `vantel ctl dev@local/<sid> info` as a whole process, from exec to exit,
// with the UI sockets of 20 live attaches in the runtime folder (target: a
// median of at most 50 ms). The address search asks every socket for its
// ui.info until one names the session, so the session asked for is the
// one whose socket sorts last: all 20 answer on each run.
//
// Each socket is the attach's own UI server (attach_ui::ListenUI) with a
// handler that answers as an attach of the local route does; the attach's
// key loop and daemon stream are not part of what the search costs.
// Run from the build folder's bench/ with VANTEL_SOURCE_DIR and
// VANTEL_BINARY_DIR set as for the tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"
#include "bench/target.h"

namespace {

using namespace vantel;
namespace ui = vantel::attach_ui;

constexpr int kAttaches = 20;

// What an attach of session sid on the local route answers.
class LocalAttach : public ui::UIHandler {
 public:
  explicit LocalAttach(std::string sid) : sid_(std::move(sid)) {}
  base::Error Compose() override { return {}; }
  base::Error ComposeClosed(const std::string&) override { return {}; }
  base::Result<std::string> CopyJoin() override { return std::string("off"); }
  base::Error Draft(const std::string&) override { return {}; }
  base::Result<ui::UIInfo> Info() override {
    ui::UIInfo i;
    i.sid = sid_;
    i.name = "shell-" + sid_;
    i.user = "dev";
    i.gateway = "local";
    i.route = "local";
    i.connected = true;
    i.writer = true;
    i.client_version = "v0.1.0";
    i.daemon_version = "v0.5.0";
    i.remote_cwd = "/home/dev";
    i.rows = 24;
    i.live = "3m";
    i.uptime = "2h";
    return i;
  }
  base::Error Lock() override { return {}; }
  base::Error Ping() override { return {}; }
  base::Result<ui::UIRunResponse> Run(const std::string&) override { return ui::UIRunResponse{}; }
  base::Error Submit(const std::string&) override { return {}; }
  base::Result<std::string> Upload(const std::string&, const std::string&, base::Chan<std::monostate>,
                                   const std::function<void(ui::UIProgress)>&) override {
    return std::string();
  }

 private:
  std::string sid_;
};

struct Attaches {
  Attaches() {
    const std::string runtime = home.Join("rt");
    if (base::Error e = base::MkdirAll(runtime, 0700)) {
      error = e.Text();
      return;
    }
    {
      // The home knows the local gateway and its user, as after a first attach.
      testing::ScopedEnv env_home("HOME", home.path());
      client_config::Config cfg;
      cfg.Gateways[std::string(client_config::kLocalRoute)].Kind = std::string(client_config::kLocalRoute);
      if (base::Error e = cfg.AddGatewayUser("local", "dev")) {
        error = e.Text();
        return;
      }
      if (base::Result<client_config::UpdateResult> u = client_config::Update(cfg); !u.ok()) {
        error = u.error().Text();
        return;
      }
    }
    std::vector<std::pair<std::string, std::string>> by_path;
    for (int n = 1; n <= kAttaches; ++n) {
      const std::string sid = "s" + std::to_string(n);
      base::Result<std::string> path = ui::SocketPath(runtime, "local", sid, ui::UIBlockHandle("local", sid, ""));
      if (!path.ok()) {
        error = path.error().Text();
        return;
      }
      base::Result<std::unique_ptr<ui::Server>> srv = ui::ListenUI(*path, std::make_shared<LocalAttach>(sid));
      if (!srv.ok()) {
        error = srv.error().Text();
        return;
      }
      servers.push_back(std::move(*srv));
      by_path.emplace_back(*path, sid);
    }
    std::sort(by_path.begin(), by_path.end());
    last_sid = by_path.back().second;
    env = {"HOME=" + home.path(), "USER=dev", "XDG_RUNTIME_DIR=" + runtime, "PATH=/usr/bin:/bin"};
  }

  testing::TempDir home;
  std::vector<std::unique_ptr<ui::Server>> servers;
  std::string last_sid;
  std::vector<std::string> env;
  std::string error;
};

void BM_CtlInfoAmong20Attaches(benchmark::State& state) {
  static Attaches attaches;
  if (!attaches.error.empty()) {
    state.SkipWithError(attaches.error.c_str());
    return;
  }
  base::ProcessSpec launch;
  launch.argv = {testing::BinaryDir() + "/cli/cmd/vantel/vantel", "ctl", "dev@local/" + attaches.last_sid, "info"};
  launch.clear_env = true;
  launch.env = attaches.env;
  launch.out = base::Stdio::Pipe();
  launch.err = base::Stdio::Pipe();
  const std::string want = "sid         " + attaches.last_sid + "\n";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    base::RunResult r = base::Run(launch, t0 + std::chrono::seconds(30));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!r.status.success() || r.out.rfind(want, 0) != 0) {
      state.SkipWithError(("the run failed: " + r.err + r.out).c_str());
      break;
    }
  }
}

double Median(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[s.size() / 2];
}

BENCHMARK(BM_CtlInfoAmong20Attaches)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ComputeStatistics("median", Median)
    ->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_CtlInfoAmong20Attaches") <= 50)");

BENCHMARK_MAIN();
