// The local-box refresh: one bounded login to this machine's daemon so the
// identity sync that follows every login brings the local box up to date.
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/select.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/boxes/box_sync/box_sync.h"

namespace vantel::box_sync {

namespace {

// The steps TouchWithin stopped waiting for, still running. Never destroyed,
// so a worker may be handed over whenever it is left behind.
struct LateWorkers {
  std::mutex mu;
  std::vector<std::thread> running;  // guarded by mu
};

LateWorkers& Late() {
  static LateWorkers* late = new LateWorkers;
  return *late;
}

}  // namespace

bool TouchWithin(base::Duration bound, std::function<base::Error()> step) {
  // Capacity one: a step that outlives the wait can still hand over its
  // result and end.
  base::Chan<base::Error> results(1);
  std::thread worker([results, step = std::move(step)] { (void)results.Send(step()); });
  base::Chan<base::Time> fired = CurrentSteps().after(bound);
  bool ok = false;
  bool answered = false;
  base::Select sel;
  sel.OnRecv(results, [&ok, &answered](std::optional<base::Error> err) {
    answered = true;
    ok = err.has_value() && err->ok();
  });
  sel.OnRecv(fired);
  sel.Wait();
  // A step that answered is only ending: wait for it, so nothing it holds
  // (keys, the login's per-thread state) is still being torn down when the
  // program goes on to exit. One that did not is kept for AwaitLateTouches:
  // left to itself it could still be logging in while the exit destroys the
  // login's hooks and the sync's state.
  if (answered) {
    worker.join();
  } else {
    std::lock_guard lk(Late().mu);
    Late().running.push_back(std::move(worker));
  }
  return ok;
}

void AwaitLateTouches() {
  std::vector<std::thread> running;
  {
    std::lock_guard lk(Late().mu);
    running.swap(Late().running);
  }
  for (std::thread& t : running) t.join();
}

client_config::Config RefreshLocalBox(const std::string& relay_socket, const client_config::Config& cfg,
                                      const route::AuthState& credentials) {
  const std::string user = cfg.GatewaySelectedUser(client_config::kLocalRoute);
  if (!box_select::LocalEnrolled(cfg) || user.empty()) return cfg;
  const Steps& steps = CurrentSteps();
  if (!steps.localLinkDetected || !steps.localLinkDetected()) return cfg;
  // The step may outlive this call: it owns copies of all it uses.
  auto touch = [open = steps.openControl,
                target = DaemonTargetFor(client_config::kLocalRoute, user, credentials, relay_socket, cfg)]()
      -> base::Error {
    auto stream = open(target);
    if (!stream.ok()) return stream.error();
    (void)(*stream)->Close();
    return {};
  };
  if (TouchWithin(steps.refreshBound, std::move(touch))) {
    client_config::Config fresh;
    if (client_config::Load(fresh).ok()) return fresh;
    return cfg;
  }
  DiscardBoxSyncs();
  return cfg;
}

}  // namespace vantel::box_sync
