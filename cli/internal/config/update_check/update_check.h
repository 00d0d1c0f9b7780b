// The steps of the client's self-update (the plan of how far this build is
// behind, the signed install script, the new build's `status`), replaceable
// as a whole, and the background update checks that fill the update notes
// (the client once per process, the daemon once per version seen), which the
// attach and the picker start.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "core/update/update.h"

namespace vantel::update_check {

// Runs this program's executable, as it is on disk now, with "status" in
// place of this process; on a failure prints how to check by hand, 0.
int ReexecStatus(base::Writer& out);

// The client's and the daemon's component names of the build's channel.
std::string UpdateComp();
std::string DaemonUpdateComp();

// The client check, run at most once per process (a second caller waits
// for the first), and its one run.
void CheckForUpdate();
void RunUpdateCheck();
// The daemon check for a daemon's version stamp; each version once.
void CheckForDaemonUpdate(const std::string& version);

// Both checks on a thread of their own that nobody waits for: the client's,
// then the daemon's for version (none when it is empty), both made by
// CheckInChild.
void GoUpdateChecks(std::string daemon_version);

// The client check (once per process) and the daemon check for version
// (once per version) of a long-running process (an attach, the picker),
// made by a child process of this program whose findings fill this
// process's notes: the HTTPS client and the TLS libraries it loads leave
// with the child instead of staying mapped for the whole run. Waits for the
// child (at most kChildLimit).
void CheckInChild(const std::string& daemon_version);
inline constexpr std::chrono::minutes kChildLimit{3};
// The program CheckInChild runs: set by RunAsChild to this program's
// executable; empty in a process whose main never called it (a test
// binary), where the checks are made in the process itself.
std::string& ChildProgram();
// The child's side, called first thing by the program's main: when this
// process is such a child, runs the checks it was asked for, prints its
// findings and returns the exit code; otherwise names this program the
// child of later checks, and returns nothing.
std::optional<int> RunAsChild();

// The newest full stamp of a plan, with a leading "v"; "" when none.
std::string LatestFull(const vantel::update::Report& report);

// The replaceable steps: the plan, the installation and the re-execution.
struct UpdateSteps {
  std::function<base::Result<vantel::update::Report>(const base::Context&, std::string_view component,
                                                     std::string_view current)>
      plan;
  std::function<base::Error(std::string_view component, std::string_view channel, std::string_view expected,
                            base::Writer& out)>
      install;
  std::function<int(base::Writer& out)> reexec;
};
UpdateSteps& ActiveUpdateSteps();
UpdateSteps DefaultUpdateSteps();

class ScopedUpdateSteps {
 public:
  explicit ScopedUpdateSteps(UpdateSteps steps);
  ~ScopedUpdateSteps();
  ScopedUpdateSteps(const ScopedUpdateSteps&) = delete;
  ScopedUpdateSteps& operator=(const ScopedUpdateSteps&) = delete;

 private:
  UpdateSteps saved_;
};

}  // namespace vantel::update_check
