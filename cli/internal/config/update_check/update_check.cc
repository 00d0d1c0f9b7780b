/*
 * Looks for newer releases of the client and the daemon, records them in the update notes, and
 * restarts the program on a new build. GoUpdateChecks starts a thread that runs CheckInChild,
 * which runs this program again with two environment variables set. In that child RunAsChild makes
 * the checks and prints one line per finding, which the parent parses into its notes. The plan is
 * fetched through ActiveUpdateSteps, so a ScopedUpdateSteps replaces it for both ways of checking.
 */
#include "cli/internal/config/update_check/update_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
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
  // readlink adds no terminating zero and cuts a long path without an error, so a completely
  // filled buffer may hold half a path and is treated as a failure.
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

// saved_ copies the active steps before the body overwrites them. Nested scopes end in reverse
// order, so each one restores what it found.
ScopedUpdateSteps::ScopedUpdateSteps(UpdateSteps steps) : saved_(ActiveUpdateSteps()) {
  ActiveUpdateSteps() = std::move(steps);
}
ScopedUpdateSteps::~ScopedUpdateSteps() { ActiveUpdateSteps() = std::move(saved_); }

namespace {

// The plan of component past current when the release site offers a newer
// release; nothing when it offers none or cannot be asked.
std::optional<up::Report> NewerRelease(std::string_view component, std::string_view current) {
  base::Result<up::Report> plan = ActiveUpdateSteps().plan(base::Background(), component, current);
  // A failed plan looks the same to callers as being up to date: background checks stay silent
  // about errors.
  if (!plan.ok() || plan->up_to_date || plan->newer.empty()) return std::nullopt;
  return std::move(plan).value();
}

}  // namespace

std::string UpdateComp() { return std::string(build_channel::Names().Client); }
std::string DaemonUpdateComp() { return std::string(build_channel::Names().Daemon); }

// The tag of the first newer release wins over latest, with its part up to the first slash cut
// off: "client/v1.4.0" gives "v1.4.0". Without newer releases latest is used, and "1.4.0" becomes
// "v1.4.0". An empty result stays empty and gets no "v".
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
    // execve does not change the strings but takes them as char*, hence the casts; the list must
    // end with a null pointer. On success it does not return, so the lines after this block run
    // when the path is unknown or the start failed.
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("status"), nullptr};
    ::execve(path.c_str(), argv, environ);
  }
  (void)out.Write(base::Sprintf("%s update done — run `%s status` to verify.\n", component, component));
  return 0;
}

void RunUpdateCheck() {
  if (const std::optional<up::Report> plan = NewerRelease(UpdateComp(), build_version::Version())) {
    update_notes::SetClient(plan->latest, LatestFull(*plan));
  }
}

void CheckForUpdate() {
  // Tested before the once flag, so a call made while checks are not allowed does not use up the
  // one run.
  if (!up::BackgroundChecksAllowed()) return;
  static std::once_flag once;
  std::call_once(once, RunUpdateCheck);
}

void CheckForDaemonUpdate(const std::string& version) {
  // BeginDaemonCheck is the gate for each version and comes second, so a version is not claimed
  // while checks are off.
  if (!up::BackgroundChecksAllowed() || !update_notes::BeginDaemonCheck(version)) return;
  if (const std::optional<up::Report> plan = NewerRelease(DaemonUpdateComp(), version)) {
    update_notes::FinishDaemonCheck(version, plan->latest, LatestFull(*plan));
  }
}

void GoUpdateChecks(std::string daemon_version) {
  if (!up::BackgroundChecksAllowed()) return;
  {
    // A view that asks again with nothing new starts no thread.
    static std::mutex& mu = *new std::mutex();
    static std::string& last = *new std::string();
    static bool started = false;
    std::lock_guard<std::mutex> lock(mu);
    // A first call with "" starts a thread for the client check, and a second "" does not. A new
    // version starts one, repeating it does not, and a later "" leaves last as it is.
    if (started && (daemon_version.empty() || daemon_version == last)) return;
    started = true;
    if (!daemon_version.empty()) last = daemon_version;
  }
  // The lock is already released here. The thread is detached and outlives this call, so it owns
  // its copy of the version.
  std::thread([version = std::move(daemon_version)] { CheckInChild(version); }).detach();
}

namespace {

// The child's orders: the daemon version to check ("" for none) in the
// first, and whether to check the client in the second ("1").
constexpr char kChildDaemonEnv[] = "VANTEL_UPDATE_CHECK_DAEMON";
constexpr char kChildClientEnv[] = "VANTEL_UPDATE_CHECK_CLIENT";

// A finding as the child prints it: "client|daemon <latest> <full>".
std::string FindingLine(std::string_view who, const up::Report& report) {
  // The parent splits this line at whitespace and wants exactly three fields, so a stamp that is
  // empty or contains a space makes it drop the line.
  return std::string(who) + " " + report.latest + " " + LatestFull(report) + "\n";
}

}  // namespace

std::string& ChildProgram() {
  // Allocated and not freed, so a detached check still running at exit does not meet a destroyed
  // string.
  static std::string& program = *new std::string();
  return program;
}

void CheckInChild(const std::string& daemon_version) {
  if (!up::BackgroundChecksAllowed()) return;
  if (ChildProgram().empty()) {
    // No program to run (a test binary): the checks are made here.
    CheckForUpdate();
    CheckForDaemonUpdate(daemon_version);
    return;
  }
  static std::once_flag once;
  bool client = false;
  // Used as a flag for the first caller: client becomes true in one call per process. The claim is
  // made before the child runs, so a child that fails or runs out of time is not followed by
  // another client check from here.
  std::call_once(once, [&] { client = true; });
  const bool daemon = update_notes::BeginDaemonCheck(daemon_version);
  if (!client && !daemon) return;
  base::ProcessSpec how;
  how.argv = {ChildProgram()};
  // Both variables are set even when one check is not wanted, as "" or "0", because RunAsChild
  // knows a child by the presence of both.
  how.env = {std::string(kChildDaemonEnv) + "=" + (daemon ? daemon_version : ""),
             std::string(kChildClientEnv) + "=" + (client ? "1" : "0")};
  // Blocks until the child ends or the limit passes. The exit status is not looked at; without a
  // valid line in the output, no note is set.
  const base::RunResult got = base::Run(how, std::chrono::steady_clock::now() + kChildLimit);
  for (const std::string& line : base::strings::Split(got.out, "\n")) {
    const std::vector<std::string> f = base::strings::Fields(line);
    if (f.size() != 3) continue;
    // A finding counts just when this call asked for that check.
    if (f[0] == "client" && client) update_notes::SetClient(f[1], f[2]);
    if (f[0] == "daemon" && daemon) (void)update_notes::FinishDaemonCheck(daemon_version, f[1], f[2]);
  }
}

std::optional<int> RunAsChild() {
  const char* daemon = std::getenv(kChildDaemonEnv);
  const char* client = std::getenv(kChildClientEnv);
  // Without both variables this is a normal start: the path is noted for later children, unless
  // one was set before, and main carries on.
  if (daemon == nullptr || client == nullptr) {
    if (ChildProgram().empty()) ChildProgram() = SelfExe();
    return std::nullopt;
  }
  // Findings are collected and written in one go at the end. A component with nothing newer adds
  // no line, so empty output with exit code 0 is a normal result.
  std::string out;
  auto check = [&](std::string_view who, const std::string& component, std::string_view current) {
    if (const std::optional<up::Report> plan = NewerRelease(component, current)) out += FindingLine(who, *plan);
  };
  if (std::string_view(client) == "1") check("client", UpdateComp(), build_version::Version());
  if (*daemon != '\0') check("daemon", DaemonUpdateComp(), daemon);
  return base::WriteFull(STDOUT_FILENO, out) ? 1 : 0;
}

}  // namespace vantel::update_check
