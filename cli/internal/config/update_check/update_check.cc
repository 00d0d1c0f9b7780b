#include "cli/internal/config/update_check/update_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/config/update_notes/update_notes.h"

extern char** environ;

namespace vantel::update_check {
namespace up = vantel::update;
namespace {

// The executable this process runs, as its path is now: after an
// installation replaced the file, the link names the old one with
// " (deleted)" after it, and the path is where the new build is.
std::string SelfExe() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return "";
  std::string path(buf, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace

UpdateSteps DefaultUpdateSteps() {
  return UpdateSteps{
      .plan = [](const base::Context& ctx, std::string_view component,
                 std::string_view current) { return up::DryRun(ctx, component, current); },
      .install = [](std::string_view component, std::string_view channel, std::string_view expected,
                    base::Writer& out) { return up::RunCheckedOn(component, channel, expected, out); },
      .reexec = ReexecStatus,
  };
}

UpdateSteps& ActiveUpdateSteps() {
  static UpdateSteps steps = DefaultUpdateSteps();
  return steps;
}

ScopedUpdateSteps::ScopedUpdateSteps(UpdateSteps steps) : saved_(ActiveUpdateSteps()) {
  ActiveUpdateSteps() = std::move(steps);
}
ScopedUpdateSteps::~ScopedUpdateSteps() { ActiveUpdateSteps() = std::move(saved_); }

std::string UpdateComp() { return std::string(build_channel::Names().Client); }
std::string DaemonUpdateComp() { return std::string(build_channel::Names().Daemon); }

std::string LatestFull(const up::Report& report) {
  std::string full = report.latest;
  if (!report.newer.empty()) {
    const std::string& tag = report.newer.front().tag;
    const std::size_t slash = tag.find('/');
    full = slash == std::string::npos ? tag : tag.substr(slash + 1);
  }
  if (!full.empty() && !full.starts_with('v')) full.insert(0, "v");
  return full;
}

int ReexecStatus(base::Writer& out) {
  const std::string component = UpdateComp();
  if (const std::string path = SelfExe(); !path.empty()) {
    (void)out.Write(base::Sprintf("-> running %s status on the new build…\n", component));
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("status"), nullptr};
    ::execve(path.c_str(), argv, environ);
  }
  (void)out.Write(base::Sprintf("%s update done — run `%s status` to verify.\n", component, component));
  return 0;
}

void RunUpdateCheck() {
  base::Result<up::Report> plan =
      ActiveUpdateSteps().plan(base::Background(), UpdateComp(), build_version::Version());
  if (!plan.ok() || plan->up_to_date || plan->newer.empty()) return;
  update_notes::SetClient(plan->latest, LatestFull(*plan));
}

void CheckForUpdate() {
  if (!up::BackgroundChecksAllowed()) return;
  static std::once_flag once;
  std::call_once(once, RunUpdateCheck);
}

void CheckForDaemonUpdate(const std::string& version) {
  if (!up::BackgroundChecksAllowed() || !update_notes::BeginDaemonCheck(version)) return;
  base::Result<up::Report> plan = ActiveUpdateSteps().plan(base::Background(), DaemonUpdateComp(), version);
  if (!plan.ok() || plan->up_to_date || plan->newer.empty()) return;
  update_notes::FinishDaemonCheck(version, plan->latest, LatestFull(*plan));
}

void GoUpdateChecks(std::string daemon_version) {
  if (!up::BackgroundChecksAllowed()) return;
  {
    // A view that asks again with nothing new starts no thread.
    static std::mutex& mu = *new std::mutex();
    static std::string& last = *new std::string();
    static bool started = false;
    std::lock_guard<std::mutex> lock(mu);
    if (started && (daemon_version.empty() || daemon_version == last)) return;
    started = true;
    if (!daemon_version.empty()) last = daemon_version;
  }
  std::thread([version = std::move(daemon_version)] {
    CheckForUpdate();
    CheckForDaemonUpdate(version);
  }).detach();
}

}  // namespace vantel::update_check
