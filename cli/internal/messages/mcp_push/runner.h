// The runner of one started pusher (internal): its loop task owns every
// field here.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/timer.h"
#include "cli/internal/messages/mcp_push/push.h"

namespace vantel::mcp_push {

// At most limit sends in any window; a batch is one send.
class Limiter {
 public:
  Limiter(int limit, base::Duration window) : limit_(limit > 0 ? limit : 1), window_(window) {}
  // Drops the sends no longer inside the window.
  void Expire(base::SteadyTime now);
  // 0 when there is room, else until the oldest send leaves the window.
  base::Duration Wait(base::SteadyTime now);
  bool Room(base::SteadyTime now);
  void Sent(base::SteadyTime now) { sent_.push_back(now); }

 private:
  int limit_;
  base::Duration window_;
  std::deque<base::SteadyTime> sent_;
};

class Runner {
 public:
  Runner(Pusher& p, std::shared_ptr<mcp_server::Notifier> n, Form form);
  void Loop(const base::Context& ctx);

 private:
  void Begin(const base::Context& ctx, const base::Chan<protocol::Message>& messages);
  void SetState(std::string_view word);
  void Publish();
  void OnObserve(const std::string& raw);
  void OnMessage(const protocol::Message& m);
  bool Wanted(const protocol::Message& m) const;
  void FlushHeld();
  void Write(const protocol::Message& m);
  void WriteBatch(const std::vector<protocol::Message>& ms);
  void AfterWrite();
  void WriteFailed(const base::Error& err);
  void ToPull();
  void DrainObserved();
  void StopReader();

  Pusher& p_;
  const Config& cfg_;
  base::Clock& clock_;
  std::shared_ptr<mcp_server::Notifier> n_;
  Form form_;
  std::string state_{kPull};
  std::set<std::string> pushed_;
  Limiter limit_;
  std::vector<protocol::Message> held_;
  base::Timer flush_;
  base::Timer confirm_;
  bool confirm_set_ = false;
  base::CancelFunc stop_reader_;
  std::thread reader_;
};

// The params of one channel notification, meta checked.
std::string ChannelParams(std::string content, std::map<std::string, std::string> meta);
// The batch notification's content.
std::string BatchContent(const std::vector<protocol::Message>& ms);

}  // namespace vantel::mcp_push
