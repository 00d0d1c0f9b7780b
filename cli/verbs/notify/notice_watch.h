// `notify watch <topic>…`: a subscription to the notices of topics on a
// box's daemon, printed as they arrive (the latest value of each first), one
// line each or every frame as JSON. It subscribes again on its own: at once
// after a subscription that delivered a notice, else after a back-off of
// 3 s doubling to 30 s, so a daemon that fails every stream at once is not
// asked again and again. It ends on an end frame, on a refusal or a daemon
// too old for notices, on a failed write of standard output, and on a
// signal (exit 0).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "cli/internal/messages/message_client/client.h"
#include "core/protocol/notice.h"

namespace vantel::verbs::notify {

inline constexpr base::Duration kFirstBackoff = 3 * base::kSecond;
inline constexpr base::Duration kMaxBackoff = 30 * base::kSecond;

class NoticeWatcher {
 public:
  struct Options {
    std::vector<std::string> topics;
    std::vector<std::string> subjects;
    bool keep = false;
    bool json = false;
    base::Duration backoff{0};  // above zero: every wait; else the doubling one
  };
  NoticeWatcher(std::shared_ptr<message_client::Client> client, Options opts, base::Writer& out, base::Writer& warn)
      : c_(std::move(client)), opts_(std::move(opts)), out_(out), warn_(warn) {}

  // Until the watch ends: no error for the stop context's end or an end
  // frame; else what ended it.
  base::Error Run(const base::Context& stop);

 private:
  struct Pumped {
    bool done = false;
    base::Error err;
    bool delivered = false;  // a notice came on it
  };
  Pumped Pump(const base::Context& stop, message_client::Stream& stream);
  // One frame: printed, or acted on; done (with its error) ends the watch.
  Pumped Frame(const protocol::NoticeFrame& frame);
  void Warn(const std::string& text);

  std::shared_ptr<message_client::Client> c_;
  Options opts_;
  base::Writer& out_;
  base::Writer& warn_;
};

// Whether no new subscription can cure the error: a refusal, or a daemon
// too old for the verb.
bool IsFinalReachError(const base::Error& err);

}  // namespace vantel::verbs::notify
