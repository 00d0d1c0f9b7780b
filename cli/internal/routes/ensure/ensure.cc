#include "cli/internal/routes/ensure/ensure.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/files.h"
#include "base/process.h"
#include "base/timefmt.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"

namespace vantel::ensure {

const base::Error& ErrNoGatewayBinding = base::Sentinel(
    "no quillane gateway binding — pair this device with `quillane bootstrap <blob> <pin>` "
    "(blob + PIN from the console)");

namespace {

constexpr auto kDialLimit = std::chrono::seconds(1);
constexpr auto kPollInterval = std::chrono::milliseconds(50);
std::atomic<std::int64_t> g_start_wait_ns{std::chrono::nanoseconds(std::chrono::seconds(5)).count()};

enum class Answer { kYes, kNo, kForeign };

// One dial of the socket, closed at once. A peer of another user counts as
// foreign: starting our own daemon would not make that socket ours.
Answer DialOK(const std::string& socket, base::Error* foreign) {
  auto conn = quillane_transport::DialControl(socket, kDialLimit);
  if (conn.ok()) {
    (void)(*conn)->Close();
    return Answer::kYes;
  }
  if (base::Is(conn.error(), quillane_transport::ErrDial)) {
    *foreign = base::Errorf("%w %s: %w", quillane_transport::ErrDial, socket, conn.error());
    return Answer::kForeign;
  }
  return Answer::kNo;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Whether the relay program has been paired on this machine: any of its
// configuration files exists.
bool QuillaneConfigured() {
  std::vector<std::string> candidates;
  auto home = base::HomeDir();
  if (home.ok()) {
    candidates.push_back(*home + "/.quillane/cli/config.json");
    candidates.push_back(*home + "/.quillane/beta/cli/config.beta.json");
  }
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    candidates.push_back(std::string(xdg) + "/quillane/config.json");
  } else if (home.ok()) {
    candidates.push_back(*home + "/.config/quillane/config.json");
  }
  for (const std::string& path : candidates) {
    if (Exists(path)) return true;
  }
  return false;
}

// Starts the daemon detached, its output appended to today's log; gives the
// log's path.
base::Result<std::string> Spawn(const std::string& relay_program) {
  VANTEL_TRY(base::HomeDir().error());
  const std::string dir = build_channel::StateFile("logs");
  VANTEL_TRY(base::MkdirAll(dir, 0700));
  const std::string log = dir + "/quillane-daemon-" + base::Time::Now().Local().FormatDate() + ".log";
  base::ProcessSpec launch;
  launch.argv = {relay_program, "daemon"};
  launch.group = base::ProcessSpec::Group::kNewSession;
  VANTEL_TRY(base::StartDetached(launch, log).error());
  return log;
}

}  // namespace

base::Error Socket(const std::string& socket, const std::string& relay_program, bool autostart) {
  // Whether the socket settled the call: ours answers (done) or another
  // user's does (refused); nothing answering leaves it open.
  base::Error foreign;
  auto settled = [&](base::Error* out) {
    const Answer a = DialOK(socket, &foreign);
    if (a == Answer::kForeign) *out = foreign;
    return a != Answer::kNo;
  };
  if (base::Error out; settled(&out)) return out;
  if (!autostart) {
    return base::Errorf("quillane daemon not reachable at %s (autostart disabled)", socket);
  }
  if (!QuillaneConfigured()) return ErrNoGatewayBinding;
  auto log = Spawn(relay_program);
  if (!log.ok()) return base::Errorf("spawn %s daemon: %w", relay_program, log.error());
  const base::Duration wait(g_start_wait_ns.load());
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (base::Error out; settled(&out)) return out;
    std::this_thread::sleep_for(kPollInterval);
  }
  return base::Errorf("quillane daemon did not come up at %s within %s — see %s", socket,
                      base::FormatDuration(wait), *log);
}

ScopedStartWait::ScopedStartWait(base::Duration wait) : old_(g_start_wait_ns.load()) {
  g_start_wait_ns.store(wait.count());
}

ScopedStartWait::~ScopedStartWait() { g_start_wait_ns.store(old_.count()); }

}  // namespace vantel::ensure
