/*
 * Holds one process-wide State under a mutex and starts the background work of an attach.
 * StartHost stores the labeller and layer there, then a detached thread sets the labels and
 * regroups, while Layer and Rename read the same State. TakeLauncherWords has to run before
 * StartHost, which uses up the one reading that Launcher gives.
 */
#include "cli/app/host_terminal/host_terminal_host.h"

#include <mutex>
#include <thread>

namespace vantel::app::host_terminal {
namespace {

struct State {
  std::mutex mu;
  std::shared_ptr<Labels> labels;
  std::shared_ptr<ComposerLayer> layer;
  LauncherWords launcher;
  bool launcher_taken = false;
};

State* Current() {
  static State* s = new State;  // never destroyed: background threads may outlive main
  return s;
}

}  // namespace

void TakeLauncherWords() {
  State& st = *Current();
  std::lock_guard lock(st.mu);
  // Any value that is not empty counts, even "0". TakeEnv removes the variable, so a second call
  // would reset both words.
  st.launcher.background = !TakeEnv("VANTEL_TRELL_BACKGROUND").empty();
  st.launcher.reason = ReasonText(TakeEnv("VANTEL_TRELL_REASON"));
}

LauncherWords Launcher() {
  State& st = *Current();
  std::lock_guard lock(st.mu);
  LauncherWords w = st.launcher;
  // The first call gets the words; later ones get defaults, so a second attach is not taken for a
  // background launch.
  if (st.launcher_taken) return {};
  st.launcher_taken = true;
  return w;
}

void StartHost(const trell_client::Host& host, const HostStart& start) {
  if (!host.Inside) return;
  std::shared_ptr<trell_client::Client> client = trell_client::HostClient(host);
  const LauncherWords words = Launcher();
  auto labels = std::make_shared<Labels>(client, host.Session, host.Block, start.log, words.reason);
  {
    State& st = *Current();
    std::lock_guard lock(st.mu);
    st.labels = labels;
    if (start.trell_mode) st.layer = std::make_shared<ComposerLayer>(client, host.Session, host.Block, start.self);
  }
  // The labels go on with the moved pane's block, on the server the move
  // put it on.
  RegroupHooks hooks = start.regroup;
  // The labels follow the pane before the attach's own hook runs, through a new client so that
  // they do not depend on dest's lifetime.
  hooks.on_moved = [labels, then = start.regroup.on_moved](trell_client::Client& dest, const std::string& group,
                                                           const std::string& block) {
    labels->Follow(std::make_shared<trell_client::Client>(dest.Bin(), dest.Server()), group, block);
    if (then) then(dest, group, block);
  };
  // The thread is detached, so it captures copies and shared pointers, nothing by reference.
  std::thread([labels, client, host, start, hooks = std::move(hooks), background = words.background,
               label = BlockLabel(start.key, start.user, start.sid)] {
    labels->Attach(label, start.name);
    if (!start.cfg) return;
    OpenTarget target = RouteTarget(start.gateway, start.user, *start.cfg);
    target.sid = start.sid;
    RegroupOnAttach(*client, background, host, target, *start.cfg, hooks);
  }).detach();
}

std::shared_ptr<ComposerLayer> Layer() {
  State& st = *Current();
  std::lock_guard lock(st.mu);
  return st.layer;
}

void Rename(const std::string& name) {
  std::shared_ptr<Labels> labels;
  {
    State& st = *Current();
    std::lock_guard lock(st.mu);
    labels = st.labels;
  }
  if (!labels || name.empty()) return;
  // Taken before the thread starts: threads may run in any order, and RenameAt drops a number
  // below the last one applied.
  const std::uint64_t seq = labels->NextRename();
  std::thread([labels, seq, name] { labels->RenameAt(seq, name); }).detach();
}

}  // namespace vantel::app::host_terminal
