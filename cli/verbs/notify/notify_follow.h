// `notify follow <addr>`: for a daemon of the older kind, which keeps a
// notification queue per session. It holds a session.watch on the box of
// the session <addr> names and queues each notification of that session on
// this machine's daemon as one for this session (notify.enqueue), its
// sender renamed <user>@<gateway>/<sid8> of <addr>. When this session
// created the followed one it also relays the followed session's activity
// table (activity.report), so that it shows in this session's own table,
// and clears it with one report without records at the end.
//
// Also here: the reconnecting stream loop that `notify watch` shares, and
// the probe that tells a daemon broadcasting notices from an older one.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/flag.h"
#include "base/io.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/routes/agent_target/session_watch.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"
#include "core/protocol/activity.h"
#include "core/protocol/notify_verbs.h"
#include "core/protocol/session.h"

namespace vantel::verbs::notify {

// A handler's way to end the stream loop for good: "notify: stopped".
extern const base::Error& kErrNotifyStopped;
// A bounded call that failed after its 5 s: "timed out".
extern const base::Error& kErrTimedOut;

inline constexpr base::Duration kBoundedCall = 5 * base::kSecond;
inline constexpr base::Duration kExitBound = 2 * base::kSecond;
inline constexpr base::Duration kResendEvery = 30 * base::kSecond;

using WatchOpener = std::function<base::Result<agent_target::SessionEvents>()>;
using EventHandler = std::function<base::Error(const protocol::SessionEvent&)>;

// The reconnecting stream loop. A failed open waits 3 s, then twice as
// long each time up to 30 s; a stream that was served and ended is opened
// again after 3 s (twice the initial back-off when there is one).
struct NotifyStream {
  WatchOpener open;
  base::Duration backoff{0};
  std::function<void(const std::string&)> warn;
  std::function<void()> down;  // after every stream, served or not; may be empty
  // The wait between two streams: false when stop ended first.
  std::function<bool(const base::Context&, base::Duration)> wait;

  // Until stop ends (no error) or a handler returns kErrNotifyStopped (or an
  // error wrapping it, which comes back). on_open may be empty.
  base::Error Run(const base::Context& stop, const std::function<base::Error()>& on_open,
                  const EventHandler& on_event) const;
  // One open stream: until stop, the end of the events or a handler's error.
  static base::Error Serve(const base::Context& stop, const base::Chan<protocol::SessionEvent>& events,
                           const EventHandler& on_event);
};

// Whether the daemon of target broadcasts notices: it answers notify.topics.
// A daemon that does not know the verb is the older kind (false); any other
// failure is the error.
base::Result<bool> LocalDaemonBroadcasts(const agent_target::Target& target);

// The check that the queue forms (follow, the topic-less watch) make first:
// nothing when the local daemon is the older kind; else the exit code of
// the run, 1 after a failed probe, 0 after the one line "this <daemon>
// broadcasts notices: " and pointer, both told as "notify <word>: …".
std::optional<int> EndUnlessQueued(const agent_target::Target& local, std::string_view word,
                                   std::string_view pointer);

// The follower's steps.
struct FollowIO {
  WatchOpener watch;
  std::function<base::Error(const base::Context&, const protocol::NotifyPush&)> enqueue;
  base::Duration backoff{0};
  // Absent: no activity is relayed.
  std::function<base::Error(const base::Context&, const protocol::ActivityReportRequest&)> report;
  // The followed session as its box lists it (nullopt: not listed); absent:
  // nothing is looked up on open.
  std::function<base::Result<std::optional<protocol::SessionInfo>>()> info;
  // A channel that delivers once the duration has passed; absent: the
  // system timer.
  std::function<base::Chan<base::Time>(base::Duration)> after;
  // The stream loop's wait; absent: WaitNotifyBackoff.
  std::function<bool(const base::Context&, base::Duration)> wait;
};

class NotifyFollower {
 public:
  NotifyFollower(FollowIO io, std::string target, std::string from, std::string own, protocol::ActivitySession child,
                 base::Writer& warn_to)
      : io_(std::move(io)),
        target_(std::move(target)),
        from_(std::move(from)),
        own_(std::move(own)),
        child_(std::move(child)),
        warn_to_(warn_to) {}
  NotifyFollower(const NotifyFollower&) = delete;
  NotifyFollower& operator=(const NotifyFollower&) = delete;

  // Until the followed session is closed or gone, or stop ends; then the
  // activity relay is finished within the exit bound.
  void Run(const base::Context& stop);

  // The steps of one run, open for the tests.
  base::Error OnOpen();
  base::Error OnEvent(const protocol::SessionEvent& ev);

 private:
  void Warn(const std::string& text);
  base::Chan<base::Time> After(base::Duration d) const;
  base::Error Bounded(const std::function<base::Error(const base::Context&)>& call);
  void EnqueueNotification(const protocol::SessionEvent& ev);
  void Seed(const protocol::SessionInfo& info);
  void SetRecords(std::vector<protocol::ActivityRecord> records);
  void SendRecords();
  void Deliver(const protocol::ActivityReportRequest& req);
  void Resend();
  void StreamDown();
  void BeginExitBound();
  void ArmExit();
  void EndExitBound();
  bool Joined(const base::Chan<int>& done);
  void FinishRelay(const base::Chan<int>& done);
  protocol::ActivityReportRequest Request(std::vector<protocol::ActivityRecord> records) const;

  FollowIO io_;
  std::string target_;
  std::string from_;
  std::string own_;
  protocol::ActivitySession child_;
  base::Writer& warn_to_;

  // The activity relay. send_mu_ is held for a whole delivery and taken
  // before mu_, which guards the fields below it and is never held across a
  // daemon call.
  std::mutex send_mu_;
  std::mutex mu_;
  bool active_ = false;
  bool connected_ = false;
  bool reported_ = false;
  bool off_ = false;
  bool foreign_ = false;
  std::vector<protocol::ActivityRecord> records_;
  bool armed_ = false;
  // The exit bound: every enqueue and report runs under exit_, which does not
  // descend from the stop context; finished_ closes when the run ends.
  base::Context exit_;
  base::CancelFunc exit_stop_;
  base::Chan<int> finished_{0};
  std::thread arm_thread_;  // the exit bound's timer, once armed
};

// The flag check of `notify follow <addr>`.
struct FollowCheck {
  std::unique_ptr<base::FlagSet> fs;
  std::string addr;
  sessions_io::RouteFlagValues route;
  bool ended = false;
  int code = 0;
};
FollowCheck PrecheckNotifyFollow(const std::vector<std::string>& args);
int RunNotifyFollow(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);

// The sender name of followed notifications: <user>@<gateway>/<sid8>, the
// gateway as typed in the address when it is a host label, else the
// resolved gateway fingerprint when that is one; empty when neither is, or
// when the session id is shorter than 8.
std::string FollowFrom(std::string_view address, std::string_view sid, const addr::Resolved& rs);

}  // namespace vantel::verbs::notify
