// The state of one Serve (internal to the server): the writer, the session
// context, the calls in flight by raw id and the push flags.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "cli/internal/messages/mcp_server/server.h"
#include "cli/internal/messages/mcp_server/wire.h"

namespace vantel::mcp_server {

class Session {
 public:
  Session(const Server& srv, const base::Context& parent, base::Writer& out);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The read loop to the end of the input, then the drain.
  base::Error Run(base::Reader& in);

 private:
  void Handle(std::string_view line);
  void Notice(const Request& req);
  std::string Initialize(const base::json::Raw& params);
  Offer OfferFor(const ClientInfo& client);
  void StartPush();
  // tools/call (call.cc): checked inline, run as a task of its own.
  void Call(const Request& req);
  void RunCall(const Tool* tool, std::string key, base::json::Raw args, base::Context ctx, base::CancelFunc cancel);
  // Waits for the running calls: the grace, then they are cancelled.
  void Drain();

  const Server& srv_;
  std::shared_ptr<LineWriter> w_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  // The calls' threads, the read loop's only: a finished one is joined at
  // the next call, the rest at the end.
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Task> tasks_;
  void JoinTasks(bool finished_only);

  std::mutex mu_;
  std::condition_variable calls_done_;
  int running_ = 0;                                // under mu_
  std::map<std::string, base::CancelFunc, std::less<>> active_;  // under mu_
  bool offered_ = false;                           // under mu_
  Offer push_offer_;                               // under mu_
  bool push_started_ = false;                      // under mu_
};

}  // namespace vantel::mcp_server
