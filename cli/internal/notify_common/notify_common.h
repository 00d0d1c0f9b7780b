// What the verbs that wait on the daemon share with the notify verbs: a stop
// context that a signal ends instead of the process, and the one-line text
// form of a notice.
#pragma once

#include <string>
#include <thread>

#include "base/chan.h"
#include "base/context.h"
#include "core/protocol/notice.h"

namespace vantel::notify_common {

// A context that ends when the process receives SIGINT, SIGTERM or SIGHUP;
// while it lives those signals end it rather than the process. A thread of
// its own watches for them. Stop (also the destructor) ends the delivery of
// the signals first, then the context, and joins the thread.
class NotifyStopContext {
 public:
  NotifyStopContext();
  ~NotifyStopContext();
  NotifyStopContext(const NotifyStopContext&) = delete;
  NotifyStopContext& operator=(const NotifyStopContext&) = delete;

  const base::Context& ctx() const { return ctx_; }
  void Stop();

 private:
  base::Context ctx_;
  base::CancelFunc cancel_;
  base::Chan<int> signals_;
  std::thread watcher_;
  bool stopped_ = false;
};

// One line for a notice: its at, topic and subject (an em dash for an empty
// one), its fields as key=value in byte order of the keys, then from= and
// the sender's address (an em dash when empty); every part made safe to
// draw, joined by single spaces. A number prints as the shortest text that
// reads back to the same double, in exponent form below 1e-4 and from 1e+06
// on ("1e+06"); a bool as true or false.
std::string NoticeLine(const protocol::Notice& notice);

}  // namespace vantel::notify_common
