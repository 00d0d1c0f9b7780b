// The `notify` family's `watch`: its words checked in both passes, the topic
// mode (notice_watch.h), and without a topic the drain of this session's
// notification queue on this machine's daemon of the older kind: every
// queued notification printed once as a notify line, oldest first, and
// marked processed, then each new one as it is queued, until a signal.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/verbs/notify/notify_follow.h"
#include "cli/verbs/reach/reach_verb.h"
#include "core/protocol/notify_verbs.h"
#include "core/protocol/session.h"

namespace vantel::verbs::notify {

// The words after `watch`. Without an environment only the check: -1 when
// they are good, else the exit code (help 0, usage 2). With one, the run.
int RunNotifyWatch(const std::vector<std::string>& args, const reach::ReachEnv* env);

// The entries still queued, oldest first: by `at`, then by `enqueued_at`
// (both compared as bytes); the order among equals kept.
std::vector<protocol::NotifyReceivedEntry> QueuedOldestFirst(const std::vector<protocol::NotifyReceivedEntry>& all);

// The queue drain of one run. An entry is printed at most once: one whose
// mark failed keeps the via word it got and is marked again after the
// reconnect without being printed again.
class NotifyWatcher {
 public:
  struct IO {
    WatchOpener watch;
    // The received log of this session.
    std::function<base::Result<std::vector<protocol::NotifyReceivedEntry>>()> list;
    // notify.processed of one id with its via word.
    std::function<base::Error(const std::string& id, const std::string& via)> processed;
  };
  NotifyWatcher(IO io, std::string own, base::Writer& out, base::Writer& warn)
      : io_(std::move(io)), own_(std::move(own)), out_(out), warn_(warn) {}

  // The stream loop until stop ends (no error) or standard output fails.
  base::Error Run(const base::Context& stop,
                  std::function<bool(const base::Context&, base::Duration)> wait = nullptr);

  // Every queued entry, after each open.
  base::Error Resync();
  // A notify.queued event of this session.
  base::Error OnEvent(const protocol::SessionEvent& ev);

 private:
  base::Error Handle(const protocol::NotifyReceivedEntry& e);
  // Its via word: "adapter" once the line is out, "unsupported" for an entry
  // that is no v0 notification.
  base::Result<std::string> Print(const protocol::NotifyReceivedEntry& e);
  void Warn(const std::string& text);

  IO io_;
  std::string own_;
  base::Writer& out_;
  base::Writer& warn_;
  std::map<std::string, std::string> pending_;  // printed, not yet marked: id → via
  std::set<std::string> done_;                  // marked in this run
};

}  // namespace vantel::verbs::notify
