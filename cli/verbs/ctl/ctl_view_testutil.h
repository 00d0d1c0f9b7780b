// The whole-process set-up of `ctl view` runs, shared by its tests and its
// benchmark: a private HOME holding box lab (and this machine's box mac),
// the trell stand-in first on PATH with its calls logged, and the view
// servers it started read back from that log.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"

namespace vantel::verbs::ctl::testing {

inline constexpr const char* kLabBox =
    R"("1a2b3c4d":{"id":"1a2b3c4d","name":"lab","gateway_fp":"9c2e5f01a7b3c4d5e6f708192a3b"})";
inline constexpr const char* kMacBox =
    R"("0000000a":{"id":"0000000a","name":"mac","local":true,"host_fp":"77aa88bb99cc00dd11ee"})";

struct ViewHome {
  vantel::testing::TempDir home;
  std::string log = home.Join("trell.log");

  // The configuration's boxes member, without its braces.
  base::Error WriteBoxes(const std::string& boxes) const {
    VANTEL_TRY(base::MkdirAll(home.Join(".vantel"), 0700));
    return base::WriteFile(home.Join(".vantel/" + std::string(build_channel::Names().ClientConfigFile)),
                           "{\"boxes\":{" + boxes + "}}", 0600);
  }

  // The environment every run gets, extra after it.
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {"HOME=" + home.path(),
                                    "PATH=" + vantel::testing::SourceDir() + "/standin/trell/bin:/usr/bin:/bin",
                                    "TRELL_STANDIN_LOG=" + log,
                                    "XDG_RUNTIME_DIR=" + home.path(),
                                    "VANTEL_TEST_TRELL_LIMIT_MS=60000",
                                    "LC_ALL=C.UTF-8",
                                    "TERM=xterm-256color"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  // `ctl view` with words.
  base::ProcessSpec Launch(const std::vector<std::string>& words, const std::vector<std::string>& env = {}) const {
    base::ProcessSpec launch;
    launch.argv = {verb_kit::testing::ProgramBinary(), "ctl", "view"};
    launch.argv.insert(launch.argv.end(), words.begin(), words.end());
    launch.env = Env(env);
    launch.unset_env = {"VANTEL_TRELL", "TRELL_BLOCK", "TRELL_SESSION", "TRELL_SERVER", "VANTEL_ICONS"};
    return launch;
  }

  // The views folder, or a file in it.
  std::string Views(const std::string& name = "") const {
    const std::string dir = home.Join(".local/state/vantel/trell-views");
    return name.empty() ? dir : dir + "/" + name;
  }
  // The pids of the view servers the stand-in started.
  std::vector<pid_t> Servers() const {
    std::vector<pid_t> pids;
    std::istringstream in(vantel::testing::ReadFileOrEmpty(log));
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find("\"pid\": ");
      if (line.find("\"server.run\"") != std::string::npos && at != std::string::npos) {
        pids.push_back(static_cast<pid_t>(std::stol(line.substr(at + 7))));
      }
    }
    return pids;
  }
  // The servers outlive the program: they are ended here.
  void StopServers() const {
    for (pid_t p : Servers()) ::kill(p, SIGTERM);
  }
};

}  // namespace vantel::verbs::ctl::testing
