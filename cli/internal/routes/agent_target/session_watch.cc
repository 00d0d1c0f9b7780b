#include "cli/internal/routes/agent_target/session_watch.h"

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/select.h"
#include "cli/internal/routes/route/control_exchange.h"

namespace vantel::agent_target {
namespace {

// The reader of one watch and the way to end it: closing the stream ends a
// blocked read, and quit a wait for room on the queue.
class Reader {
 public:
  explicit Reader(std::shared_ptr<route::SessionWatch> watch) : watch_(std::move(watch)) {}
  ~Reader() { Stop(); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void Start(base::Chan<protocol::SessionEvent> events) {
    thread_ = std::thread([watch = watch_, events, quit = quit_] {
      for (;;) {
        base::Result<protocol::SessionEvent> ev = watch->Next();
        if (!ev.ok()) break;
        bool quitting = false;
        base::Select sel;
        sel.OnSend(events, std::move(*ev));
        sel.OnRecv(quit, [&](std::optional<int>) { quitting = true; });
        sel.Wait();
        if (quitting) break;
      }
      events.Close();
    });
  }

  void Stop() {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    watch_->Close();
    quit_.Close();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<route::SessionWatch> watch_;
  base::Chan<int> quit_{0};
  std::thread thread_;
  std::mutex mu_;
  bool stopped_ = false;  // under mu_
};

}  // namespace

base::Result<SessionEvents> WatchAgentSessions(const Target& target) {
  VANTEL_ASSIGN_OR_RETURN(Dialled d, target.OpenControlHello());
  auto watch = std::make_shared<route::SessionWatch>(d.conn);
  if (base::Error err = watch->Start()) {
    watch->Close();
    return err;
  }
  SessionEvents out{.events = base::Chan<protocol::SessionEvent>(kSessionEventQueue), .stop = nullptr};
  auto reader = std::make_shared<Reader>(std::move(watch));
  reader->Start(out.events);
  out.stop = [reader] { reader->Stop(); };
  return out;
}

}  // namespace vantel::agent_target
