// `vantel exec alice@local -- cat <1 GiB file>` as a whole process against
// the daemon stand-in, which runs cat and streams its output in exec frames;
// the program's output goes to /dev/null (target: at least 150 MB/s).
// Run from the build folder's bench/ with VANTEL_SOURCE_DIR and
// VANTEL_BINARY_DIR set as for the tests.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/build_channel/build_channel.h"
#include "cli/internal/local_transport/local_transport.h"
#include "standin/harness.h"

namespace {

using namespace vantel;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kBytes = std::int64_t(1) << 30;

std::string Program() { return testing::BinaryDir() + "/cli/cmd/vantel/vantel"; }

struct Box {
  std::unique_ptr<testing::TempDir> home = std::make_unique<testing::TempDir>();
  std::string key;
  std::string file;
  std::unique_ptr<standin::DaemonStandin> daemon;
  std::string error;

  Box() {
    key = home->Join("id");
    base::ProcessSpec keygen;
    keygen.argv = {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key};
    if (!base::Run(keygen, Clock::now() + std::chrono::seconds(30)).status.success()) {
      error = "ssh-keygen failed";
      return;
    }
    base::Result<std::string> pub = base::ReadFile(key + ".pub");
    std::vector<std::string> f = base::strings::Fields(pub.ok() ? *pub : "");
    if (f.size() < 2) {
      error = "no public key";
      return;
    }
    // A sparse file: cat reads zeros at memory speed, so the stream is what is timed.
    file = home->Join("big");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, kBytes) != 0) {
      error = "cannot make the input file";
      return;
    }
    ::close(fd);
    base::Result<std::unique_ptr<standin::DaemonStandin>> d = standin::DaemonStandin::Start(
        {.scenario_json = R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
                          f[0] + " " + f[1] + R"("]}}},"control":{"session.*":{"reply":{"sessions":[]}}}})"});
    if (!d.ok()) {
      error = d.error().Text();
      return;
    }
    daemon = std::move(*d);
    const std::string dir = home->Join(".vantel");
    (void)base::MkdirAll(dir, 0700);
    (void)base::WriteFile(dir + "/" + std::string(build_channel::Names().ClientConfigFile),
                          R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}},
      "boxes": {"0000000a": {"id": "0000000a", "local": true, "users": [{"name": "alice"}], "last_user": "alice"}}})",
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

void BM_ExecCat(benchmark::State& state) {
  static Box box;
  if (!box.error.empty()) {
    state.SkipWithError(box.error.c_str());
    return;
  }
  base::ProcessSpec launch;
  launch.argv = {Program(), "-i", box.key, "exec", "alice@local", "--", "cat", box.file};
  launch.env = {"HOME=" + box.home->path(), "TZ=UTC"};
  launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "QUILLANE_TRANSPORT_SOCK"};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    base::Result<base::Process> p = base::Spawn(launch);  // stdout: /dev/null
    if (!p.ok()) {
      state.SkipWithError(p.error().Text().c_str());
      break;
    }
    base::ExitStatus st = p->Wait();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!st.success()) {
      state.SkipWithError(("the run failed: " + st.String()).c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_ExecCat)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
