// Folder archives against GNU tar: Pack of a 100 MiB tree (100 files of
// word-like text, which gzip shrinks about threefold) beside `tar -czf`, and
// Unpack of that archive into files beside `tar -xzf` (target: each within
// 1.2 times the tool's time). Both tools read and write the same disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>

#include "base/fd.h"
#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/internal/transfers/transfer/upload_dest.h"
#include "core/archive/archive.h"
#include "bench/target.h"

namespace {

using namespace vantel;

constexpr int kFiles = 100;
constexpr std::size_t kFileBytes = 1 << 20;

// The members are initialised in the order they are declared, so dir must stay ahead of root and
// packed, whose paths are joined from it. The constructor's body then fills the tree below root.
struct Tree {
  testing::TempDir dir;
  std::string root = dir.Join("tree");
  std::string packed = dir.Join("tree.tar.gz");
  Tree() {
    static const char* kWords[] = {"alpha ", "upload ", "stream ", "session ", "daemon ", "frame ", "box ",
                                   "offset ", "resume ", "archive ", "folder ", "retry ", "\n", "42 ", "x9 "};
    // The state of a xorshift generator. It starts from a fixed value, so each run packs the same
    // text, and it must not be zero, since the shifts and xors would then give zero for ever.
    std::uint32_t x = 2463534242u;
    (void)base::MkdirAll(root + "/sub", 0700);
    for (int f = 0; f < kFiles; ++f) {
      std::string data;
      data.reserve(kFileBytes + 16);
      // The longest step adds an eight-byte word and five digits, 13 bytes, to a string still at
      // least one byte short of the size. It ends at most 12 bytes over, within the 16 spare bytes
      // reserved.
      while (data.size() < kFileBytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data += kWords[x % 15];
        if (x % 7 == 0) data += std::to_string(x % 100000);
      }
      // Cutting the overshoot makes each file exactly 1 MiB, so the byte counts given to
      // SetBytesProcessed match the tree: 100 x 1,048,576 = 104,857,600 bytes an iteration.
      data.resize(kFileBytes);
      (void)base::WriteFile(root + (f % 2 ? "/sub/f" : "/f") + std::to_string(f), data, 0600);
    }
  }
};

// Built at the first call and shared by the benchmarks after it. Each one calls this ahead of its
// timing loop, so that generating the text is not timed.
Tree& TheTree() {
  static Tree t;
  return t;
}

// Reads from a descriptor it only borrows: the caller keeps it open while the reader is in use and
// closes it afterwards. A read of zero bytes becomes kEOF, which is how the end of the archive is
// told from a failure.
class FdReader final : public base::Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    const ssize_t k = ::read(fd_, buf, n);
    if (k < 0) return base::SyscallError("read", errno);
    if (k == 0) return base::kEOF;
    return static_cast<std::size_t>(k);
  }

 private:
  int fd_;
};

// Runs the command in dir and waits for it, for at most five minutes; true only when it exits with
// success.
bool Tool(const std::vector<std::string>& argv, const std::string& dir) {
  base::ProcessSpec launch;
  launch.argv = argv;
  launch.dir = dir;
  return base::Run(launch, std::chrono::steady_clock::now() + std::chrono::minutes(5)).status.success();
}

void BM_Pack(benchmark::State& state) {
  Tree& t = TheTree();
  for (auto _ : state) {
    // Opened anew in each iteration with O_TRUNC, so every pack starts from an empty file. The
    // open and the close are timed, as they are inside tar's own run.
    base::Fd fd(::open(t.packed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    transfer::FdWriter w(fd.get());
    if (base::Error err = archive::Pack(w, t.root)) state.SkipWithError(err.Text().c_str());
  }
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}

void BM_GnuTarCzf(benchmark::State& state) {
  Tree& t = TheTree();
  for (auto _ : state) {
    // The time includes starting the tar process. The tree is named relative to the working
    // directory, so member names begin with "tree".
    if (!Tool({"tar", "-czf", t.dir.Join("gnu.tar.gz"), "tree"}, t.dir.path())) state.SkipWithError("tar -czf");
  }
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}

// What a folder download does with each member: folders made, files
// written 0600.
void BM_Unpack(benchmark::State& state) {
  Tree& t = TheTree();
  // The archive is made again by tar, ahead of the timing, so both unpack benchmarks read the same
  // kind of archive and either can run without BM_Pack before it.
  if (!Tool({"tar", "-czf", t.packed, "tree"}, t.dir.path())) state.SkipWithError("tar -czf");
  for (auto _ : state) {
    // Clearing the last iteration's output is timed here and in BM_GnuTarXzf alike, so it weighs
    // on both sides of the comparison.
    const std::string out = t.dir.Join("ours");
    (void)base::RemoveAll(out);
    (void)base::MkdirAll(out, 0700);
    base::Fd fd(::open(t.packed.c_str(), O_RDONLY | O_CLOEXEC));
    FdReader in(fd.get());
    // One 256 KiB buffer serves all members of an iteration; a 1 MiB file needs at least four
    // reads through it.
    std::string buf(1 << 18, '\0');
    base::Error err = archive::Unpack(in, [&](const archive::Member& m) -> base::Error {
      const std::string path = out + "/" + m.name;
      // The open below makes no parent folders, so it relies on tar listing a folder ahead of the
      // files in it.
      if (m.dir) return base::MkdirAll(path, 0700);
      base::Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      if (!f.valid()) return base::PathError("open", path, errno);
      for (;;) {
        base::Result<std::size_t> n = m.data->Read(buf.data(), buf.size());
        // kEOF ends this member and is turned into success, so that Unpack goes on to the next
        // one; another error is handed back as it is.
        if (!n.ok()) return base::Is(n.error(), base::kEOF) ? base::Error() : n.error();
        VANTEL_TRY(base::WriteFull(f.get(), std::string_view(buf.data(), *n)));
      }
    });
    if (err) state.SkipWithError(err.Text().c_str());
  }
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}

void BM_GnuTarXzf(benchmark::State& state) {
  Tree& t = TheTree();
  if (!Tool({"tar", "-czf", t.packed, "tree"}, t.dir.path())) state.SkipWithError("tar -czf");
  for (auto _ : state) {
    const std::string out = t.dir.Join("gnu");
    (void)base::RemoveAll(out);
    (void)base::MkdirAll(out, 0700);
    // tar's -C needs a folder that exists, which is why out is made again after it is removed.
    if (!Tool({"tar", "-xzf", t.packed, "-C", out}, t.dir.path())) state.SkipWithError("tar -xzf");
  }
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}

// Wall time is what can be compared here: tar works in a child process, whose CPU time is not
// counted in the benchmark thread's.
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GnuTarCzf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Unpack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GnuTarXzf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_Pack") <= 1.2 * ms("BM_GnuTarCzf"))");
VANTEL_BENCH_TARGET(R"(ms("BM_Unpack") <= 1.2 * ms("BM_GnuTarXzf"))");

BENCHMARK_MAIN();
