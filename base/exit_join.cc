#include "base/exit_join.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace vantel::base {
namespace {

struct Registry {
  std::mutex mu;
  std::condition_variable changed;
  struct Entry {
    std::thread thread;
    std::shared_ptr<bool> done;
  };
  std::vector<Entry> let_go;  // guarded by mu
};

// Never destroyed: a thread still running at exit may reach it.
Registry& TheRegistry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

ExitJoinedThread::ExitJoinedThread(std::function<void()> fn) : done_(std::make_shared<bool>(false)) {
  thread_ = std::thread([fn = std::move(fn), done = done_]() mutable {
    fn();
    fn = nullptr;  // what it holds goes with the thread, before the join can return
    Registry& r = TheRegistry();
    std::lock_guard lk(r.mu);
    *done = true;
    r.changed.notify_all();
  });
}

ExitJoinedThread::~ExitJoinedThread() {
  if (thread_.joinable()) LetGo();
}

void ExitJoinedThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void ExitJoinedThread::LetGo() {
  if (!thread_.joinable()) return;
  Registry& r = TheRegistry();
  std::lock_guard lk(r.mu);
  r.let_go.push_back({std::move(thread_), done_});
}

bool JoinLetGoThreads(std::chrono::steady_clock::time_point deadline) {
  Registry& r = TheRegistry();
  std::unique_lock lk(r.mu);
  auto all_done = [&] {
    for (const Registry::Entry& e : r.let_go) {
      if (!*e.done) return false;
    }
    return true;
  };
  const bool done = r.changed.wait_until(lk, deadline, all_done);
  // A thread marked done only unlocks and returns: its join is at once.
  std::vector<Registry::Entry> finished;
  std::vector<Registry::Entry> running;
  for (Registry::Entry& e : r.let_go) (*e.done ? finished : running).push_back(std::move(e));
  r.let_go = std::move(running);
  lk.unlock();
  for (Registry::Entry& e : finished) e.thread.join();
  return done;
}

}  // namespace vantel::base
