// The push channel of the MCP server: each new message for an agent's
// terminal handed to a client that shows server notifications to its model,
// as it arrives.
//
// Push is cautious. It starts "pending": it pushes, but every message stays
// in the pull path (message_inbox, the prompt inbox) as well. Only when a
// later tool call names a pushed id does it turn to "push" and record what
// it pushes in the seen-file, so the pull path stops repeating it. Without
// such a sign within the confirm window, or after a failed write, it falls
// back to "pull" for the rest of the process. Bursts are limited and the
// rest folded into one batch; the message watch reconnects with back-off;
// every change of the state word is published as the session.wake notice.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"
#include "cli/internal/messages/mcp_push/seen.h"
#include "cli/internal/messages/mcp_server/server.h"
#include "core/protocol/message.h"
#include "core/protocol/message_verbs.h"
#include "core/protocol/notice_verbs.h"

namespace vantel::mcp_push {

// The wire texts of the one client form there is, kept together: the
// client's name as initialize gives it (compared exactly), the notification
// method and the experimental capability.
inline constexpr std::string_view kChannelClient = "claude-code";
inline constexpr std::string_view kChannelMethod = "notifications/claude/channel";
inline constexpr std::string_view kChannelCapability = "claude/channel";

// 0: no push; 1: the channel notification.
using Form = int;
inline constexpr Form kNoPush = 0;
inline constexpr Form kChannelForm = 1;
Form FormOf(std::string_view client_name);

// The instructions a client of the channel form gains.
std::string_view ChannelInstructions();

// The state words, also the wake notice's "wakeable" field.
inline constexpr std::string_view kPull = "pull";
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kPush = "push";

inline constexpr std::string_view kWakeTopic = "session.wake";
inline constexpr int64_t kWakeTTLSeconds = 3600;

struct Timing {
  int burst_limit = 0;
  base::Duration burst_window{0};
  base::Duration confirm_window{0};
  base::Duration reconnect_min{0};
  base::Duration reconnect_max{0};
  base::Duration republish{0};
};
// 5 in 10 s, 15 min, 0.5 to 30 s, 20 min; replaceable for tests, and the
// burst window shortened by kBurstWindowEnv (milliseconds) for a whole
// program under test.
inline constexpr const char* kBurstWindowEnv = "VANTEL_TEST_MCP_BURST_WINDOW_MS";
std::function<Timing()>& DefaultTiming();

// One open message watch. Close may come from another thread and makes a
// blocked NextMessage fail.
class Events {
 public:
  virtual ~Events() = default;
  virtual base::Result<protocol::MessageWatchEvent> NextMessage() = 0;
  virtual void Close() = 0;
};
using Source = std::function<base::Result<std::shared_ptr<Events>>(const base::Context& ctx)>;
using Publisher = std::function<base::Error(const protocol::NotifyPublishRequest& req)>;

struct Config {
  std::string subject;  // the terminal's address: the wake notice's subject
  Source source;        // none: no push
  Publisher publish;
  std::shared_ptr<Seen> seen;                                  // may be null
  std::function<bool(const protocol::Message& m)> mine;        // may be empty: every message
  Timing timing;
  base::Writer* log = nullptr;  // diagnostics; may be null
  base::Clock* clock = nullptr;  // null: DefaultClock()
};

class Runner;

class Pusher final : public mcp_server::Pusher {
 public:
  static constexpr std::size_t kObserved = 16;
  static constexpr std::size_t kMessages = 64;

  explicit Pusher(Config cfg);
  ~Pusher() override;
  Pusher(const Pusher&) = delete;
  Pusher& operator=(const Pusher&) = delete;

  mcp_server::Offer OfferFor(const mcp_server::ClientInfo& client) override;
  void Start(const base::Context& ctx, std::shared_ptr<mcp_server::Notifier> out) override;
  // The raw arguments of a tool call, before it runs; never waits (a full
  // queue drops it).
  void Observe(const base::json::Raw& args);
  // Ends the runner and publishes "pull"; once, and only after a Start.
  void Stop();

  std::string State() const;

 private:
  friend class Runner;
  void SetState(std::string_view word);

  Config cfg_;
  base::Clock& clock_;
  base::Chan<std::string> observed_{kObserved};
  mutable std::mutex mu_;
  Form form_ = kNoPush;           // under mu_
  std::string state_{kPull};      // under mu_
  base::CancelFunc cancel_;       // under mu_
  std::thread runner_;            // under mu_; joined by Stop or the destructor
  bool started_ = false;          // under mu_
  bool stopped_ = false;          // under mu_
};

// Publishes the wake notice; a failure is a diagnostic line on log.
void PublishWake(const Publisher& publish, base::Writer* log, std::string_view subject, std::string_view state);

// Whether some string in the JSON text (at any depth, member names aside),
// trimmed and less one trailing ellipsis, is at least 6 bytes and begins
// one of the ids.
bool NamesAny(std::string_view raw, const std::set<std::string>& ids);

// The watch task: opens streams from source until ctx ends, putting their
// messages on the queue, waiting between openings with back-off on clock.
void ReadEvents(const base::Context& ctx, const Source& source, const base::Chan<protocol::Message>& messages,
                const Timing& timing, base::Clock& clock);
// Reads one stream until a read fails; whether at least one event came.
bool Drain(const base::Context& ctx, const std::shared_ptr<Events>& events,
           const base::Chan<protocol::Message>& messages);

}  // namespace vantel::mcp_push
