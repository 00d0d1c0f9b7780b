// What the verbs that wait on the daemon share with the notify verbs: a stop
// context that a signal ends instead of the process, the back-off wait it
// cuts short, the one-line text form of a notice, the verb target of this
// machine's daemon, one notify.list exchange, and a control exchange bounded
// by a deadline and a context.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "core/protocol/notice.h"
#include "core/protocol/notice_schema.h"
#include "core/protocol/notify_verbs.h"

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

// One line for a topic's schema: the topic, then each field in the schema's
// order as key:type, with =v1|v2|… when it lists values; every part made
// safe to draw, joined by single spaces.
std::string TopicLine(const protocol::NoticeSchema& schema);

// This session's id for a notify sub-verb that needs one: VANTEL_SID when it
// is a session id; else "<program> notify <word>: not inside a <program>
// session" on standard error and nothing.
std::optional<std::string> RequireNotifySession(std::string_view word);

// Waits delay or until ctx ends: true when the delay passed.
bool WaitNotifyBackoff(const base::Context& ctx, base::Duration delay);

// The verb target of this machine's daemon: its local socket
// (local_transport::DefaultSocket) forced as the route, the operating-system
// user (agent_target::LocalTenantUser), the given signers, no origin.
agent_target::Target LocalNotifyTarget(const route::AuthState& auth,
                                       std::shared_ptr<const client_config::Config> cfg);

// One notify.list exchange (5 s). A reply with a non-empty error, or with ok
// false, is a refusal of notify.list with that text; a reply without ok
// still gives its entries.
struct NotifyLists {
  std::vector<protocol::NotifySentEntry> sent;
  std::vector<protocol::NotifyReceivedEntry> received;
};
base::Result<NotifyLists> NotifyListOn(std::string_view sid, std::string_view log, int64_t limit,
                                       const agent_target::Target& target);

// One control request (id 1) and its reply on a fresh stream of target's
// route whose whole life, from its opening, is bounded by bound and cut
// short when ctx ends: every read and write then fails with a timeout. An
// acknowledgement with ok false is a refusal of verb (route::refusalError).
base::Error BoundedControl(const base::Context& ctx, std::string_view verb, const base::json::Raw& payload,
                           base::Duration bound, const agent_target::Target& target);
// The same, the acknowledged reply's payload decoded into result.
template <class T>
base::Error BoundedControlResult(const base::Context& ctx, std::string_view verb, const base::json::Raw& payload,
                                 T& result, base::Duration bound, const agent_target::Target& target);

// On an open control stream: the request (id 1), one reply; ok true decodes
// the payload into *result_json (its text), else a refusal of verb.
base::Error ControlExchangeResult(base::Conn& conn, std::string_view verb, const base::json::Raw& payload,
                                  std::string* result_json);

namespace detail {
// The bounded exchange; with result_json the acknowledged payload's text.
base::Error Bounded(const base::Context& ctx, std::string_view verb, const base::json::Raw& payload,
                    base::Duration bound, const agent_target::Target& target, std::string* result_json);
}  // namespace detail

template <class T>
base::Error BoundedControlResult(const base::Context& ctx, std::string_view verb, const base::json::Raw& payload,
                                 T& result, base::Duration bound, const agent_target::Target& target) {
  std::string text;
  VANTEL_TRY(detail::Bounded(ctx, verb, payload, bound, target, &text));
  return base::json::Unmarshal(text, result);
}

}  // namespace vantel::notify_common
