// What a one-shot verb costs to start next to tmux's, as whole processes
// timed by hyperfine side by side in one run (40 runs each after 5 warm-ups,
// the commands in turn):
//  - `vantel --version` next to `tmux -V`;
//  - `vantel sessions` against the daemon stand-in on this machine's socket
//    (a private HOME where `local` is enrolled, one session listed) next to
//    `tmux ls` against a tmux server (a private socket) with one session.
// Prints each command's median and vantel's ratio to tmux's. Target: 2x or
// less for both.
//
// Needs hyperfine (scripts/setup installs it); says so and exits 0
// otherwise. Run from the build folder's bench/ with VANTEL_SOURCE_DIR and
// VANTEL_BINARY_DIR set as for the tests. STARTUP_RUNS: runs per command
// (default 40); STARTUP_PROGRAM: the vantel measured (default the build's).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "bench/enrolled_home_rig.h"

namespace {

using namespace vantel;
using Clock = std::chrono::steady_clock;

std::string Quoted(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv) out += (out.empty() ? "" : " ") + base::strings::ShellQuote(a);
  return out;
}

// Whether argv runs to a clean exit, in env, with output that holds want.
bool Works(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& want) {
  base::ProcessSpec how;
  how.argv = {"/bin/sh", "-c", Quoted(argv)};
  how.env = env;
  base::RunResult r = base::Run(how, Clock::now() + std::chrono::seconds(30));
  if (!r.status.success() || r.out.find(want) == std::string::npos) {
    std::fprintf(stderr, "startup_vs_tmux: %s: %s%s\n", Quoted(argv).c_str(), r.out.c_str(), r.err.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main() {
  if (!base::LookPath("hyperfine").ok()) {
    std::printf("startup_vs_tmux: skipped: no hyperfine\n");
    return 0;
  }
  const char* runs_env = std::getenv("STARTUP_RUNS");
  const std::string runs = runs_env != nullptr && *runs_env != '\0' ? runs_env : "40";
  const char* prog_env = std::getenv("STARTUP_PROGRAM");
  const std::string prog = prog_env != nullptr && *prog_env != '\0' ? std::string(prog_env)
                                                                    : testing::BinaryDir() + "/cli/cmd/vantel/vantel";

  bench_rig::EnrolledHome home(R"([{"sid":"aa11w1","name":"w1","state":"live","alive":true}])");
  if (!home.error.empty()) {
    std::fprintf(stderr, "startup_vs_tmux: %s\n", home.error.c_str());
    return 1;
  }
  const std::string tmux_sock = home.home->Join("tmux.sock");
  base::ProcessSpec tmux;
  tmux.argv = {"tmux", "-S", tmux_sock, "-f", "/dev/null", "new-session", "-d", "-s", "w1", "/bin/sh"};
  if (!base::Run(tmux, Clock::now() + std::chrono::seconds(30)).status.success()) {
    std::fprintf(stderr, "startup_vs_tmux: cannot start tmux\n");
    return 1;
  }

  // vantel's commands need the private HOME (tmux's make nothing of it).
  // hyperfine itself runs in it, so that neither side pays for a wrapper
  // program's start.
  const std::vector<std::string> env = {"HOME=" + home.home->path(), "TZ=UTC"};
  struct Pair {
    std::string name;
    std::vector<std::string> ours, theirs;
    std::string ours_want, theirs_want;
  };
  const std::vector<Pair> pairs = {
      {"--version", {prog, "--version"}, {"tmux", "-V"}, "v", "tmux"},
      {"sessions", {prog, "-i", home.key, "sessions"}, {"tmux", "-S", tmux_sock, "ls"}, "w1", "w1"},
  };
  std::vector<std::string> argv = {"hyperfine", "-N", "--warmup", "5", "--runs", runs, "--export-json",
                                   home.home->Join("hyperfine.json")};
  bool ok = true;
  for (const Pair& p : pairs) {
    ok = Works(p.ours, env, p.ours_want) && Works(p.theirs, env, p.theirs_want) && ok;
    argv.push_back(Quoted(p.ours));
    argv.push_back(Quoted(p.theirs));
  }
  base::ProcessSpec stop;
  stop.argv = {"tmux", "-S", tmux_sock, "kill-server"};
  if (!ok) {
    (void)base::Run(stop, Clock::now() + std::chrono::seconds(30));
    return 1;
  }
  base::ProcessSpec run;
  run.argv = argv;
  run.env = env;
  base::RunResult r = base::Run(run, Clock::now() + std::chrono::minutes(10));
  (void)base::Run(stop, Clock::now() + std::chrono::seconds(30));
  const std::string json = testing::ReadFileOrEmpty(home.home->Join("hyperfine.json"));
  // The results come in the order of the commands.
  std::vector<double> medians;
  for (std::size_t at = json.find("\"median\":"); at != std::string::npos; at = json.find("\"median\":", at + 1)) {
    medians.push_back(std::strtod(json.c_str() + at + 9, nullptr) * 1000);
  }
  if (!r.status.success() || medians.size() != 2 * pairs.size()) {
    std::fprintf(stderr, "startup_vs_tmux: hyperfine failed: %s\n", r.err.c_str());
    return 1;
  }
  // The target: each start at most twice tmux's.
  constexpr double kTarget = 2.0;
  bool met = true;
  std::printf("hyperfine, %s runs each, medians:\n", runs.c_str());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const double ours = medians[2 * i], theirs = medians[2 * i + 1];
    const double ratio = theirs > 0 ? ours / theirs : 0;
    met = met && theirs > 0 && ratio <= kTarget;
    std::printf("%-10s vantel %7.2f ms   tmux %7.2f ms   ratio %.2fx\n", pairs[i].name.c_str(), ours, theirs, ratio);
  }
  std::printf("target: every ratio <= %.1fx: %s\n", kTarget, met ? "met" : "missed");
  return met ? 0 : 1;
}
