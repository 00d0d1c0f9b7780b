// `vantel exec alice@local -- cat <1 GiB file>` as a whole process against
// the daemon stand-in, which runs cat and streams its output in exec frames;
// the program's output goes to /dev/null (target: at least 150 MB/s).
// BM_RunExecFrames times the client's side alone: 1 GiB of
// stdout frames, encoded once ahead, read from a socketpair by the exec run
// and written to /dev/null (target: at least 150 MB/s).
// Run from the build folder's bench/ with VANTEL_SOURCE_DIR and
// VANTEL_BINARY_DIR set as for the tests.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/context.h"
#include "base/files.h"
#include "base/unix_socket.h"
#include "bench/discard_writer.h"
#include "bench/enrolled_home_rig.h"
#include "cli/internal/sessions/exec_run/exec_run.h"
#include "core/protocol/control.h"
#include "base/fd.h"
#include <thread>
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "standin/harness.h"
#include "bench/target.h"

namespace {

using namespace vantel;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kBytes = std::int64_t(1) << 30;

std::string Program() { return testing::BinaryDir() + "/cli/cmd/vantel/vantel"; }

// The enrolled HOME and the input file.
struct Box : bench_rig::EnrolledHome {
  std::string file;

  Box() : EnrolledHome("[]") {
    if (!error.empty()) return;
    // A sparse file: cat reads zeros at memory speed, so the stream is what is timed.
    file = home->Join("big");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, kBytes) != 0) {
      error = "cannot make the input file";
      return;
    }
    ::close(fd);
    // Read once untimed: the first read of a hole fills the page cache,
    // which is the kernel's work, not the stream's.
    if (const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); in >= 0) {
      std::vector<char> buf(1 << 20);
      while (::read(in, buf.data(), buf.size()) > 0) {
      }
      ::close(in);
    }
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

void BM_RunExecFrames(benchmark::State& state) {
  constexpr std::size_t kChunk = 256 * 1024;
  const std::string payload =
      R"({"kind":"stdout","data":")" + base::base64::Encode(std::string(kChunk, 'x')) + R"("})";
  std::string frame;
  {
    base::StringWriter w;
    (void)protocol::WriteControl(w, "exec", 1, base::json::Raw(payload));
    frame = w.data();
  }
  std::string end;
  {
    base::StringWriter w;
    (void)protocol::WriteControl(w, "exec", 1, base::json::Raw(R"({"kind":"end","exit_code":0})"));
    end = w.data();
  }
  vantel::bench::NullWriter null_out;
  for (auto _ : state) {
    auto pair = base::SocketPair();
    if (!pair.ok()) {
      state.SkipWithError("socketpair");
      break;
    }
    std::shared_ptr<base::Conn> client = pair->first, server = pair->second;
    std::thread daemon([server, &frame, &end] {
      (void)protocol::ReadControl(*server);
      for (std::int64_t sent = 0; sent < kBytes; sent += kChunk) {
        if (server->Write(frame)) return;
      }
      (void)server->Write(end);
      char b[64];
      while (server->Read(b, sizeof b).ok()) {
      }
    });
    exec_run::Deps d;
    d.open = [client]() -> base::Result<std::shared_ptr<base::Conn>> { return client; };
    d.out = &null_out;
    d.err_out = &null_out;
    d.sleep = exec_run::SleepContext;
    d.now = [] { return base::Time::Now(); };
    d.classify = [](const base::Error& e) { return e.Text(); };
    const auto t0 = Clock::now();
    const int code = exec_run::RunExec(base::Background(), base::Duration(0), d, exec_run::Request{.user = "a", .argv = {"cat"}});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    (void)server->Close();
    daemon.join();
    if (code != 0) {
      state.SkipWithError("the run failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_RunExecFrames)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(mbps("BM_ExecCat") >= 150)");
VANTEL_BENCH_TARGET(R"(mbps("BM_RunExecFrames") >= 150)");

BENCHMARK_MAIN();
