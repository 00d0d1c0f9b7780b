// The pusher: the offer, the start of its runner, the observation queue and
// the stop that publishes "pull" once.
#include "cli/internal/messages/mcp_push/push.h"

#include "base/env_period.h"
#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/messages/mcp_push/runner.h"

namespace vantel::mcp_push {

Form FormOf(std::string_view client_name) { return client_name == kChannelClient ? kChannelForm : kNoPush; }

std::string_view ChannelInstructions() {
  return "Messages for this terminal may also arrive on their own as <channel source=\"vantel\" message_id=… "
         "from=… kind=…> events. Answer one with message_reply naming its message_id, or mark it handled with "
         "message_ack: naming the id is how vantel learns the push reached you. A <channel> event with "
         "kind=\"batch\" lists messages whose text is not included: read them with message_inbox.";
}

// Returns a reference to the one stored function, so a test can assign another. The burst window
// is looked up when that function is called, not when it is stored.
std::function<Timing()>& DefaultTiming() {
  static std::function<Timing()> fn = [] {
    return Timing{.burst_limit = 5,
                  .burst_window = base::PeriodFromEnv(kBurstWindowEnv, 10 * base::kSecond),
                  .confirm_window = 15 * base::kMinute,
                  .reconnect_min = 500 * base::kMillisecond,
                  .reconnect_max = 30 * base::kSecond,
                  .republish = 20 * base::kMinute};
  };
  return fn;
}

void PublishWake(const Publisher& publish, base::Writer* log, std::string_view subject, std::string_view state) {
  if (!publish) return;
  protocol::NotifyPublishRequest req{.topic = std::string(kWakeTopic),
                                     .subject = std::string(subject),
                                     .fields = {{"wakeable", base::json::Value(std::string(state))}},
                                     .ttl_s = kWakeTTLSeconds};
  // An Error tests true when it holds a failure. An invalid request is therefore not published,
  // and the one log line below covers both kinds of failure.
  base::Error err = req.Validate();
  if (!err) err = publish(req);
  if (err && log != nullptr) {
    (void)log->Write(base::Sprintf("%s mcp: %s %s for %s not published: %v\n", build_channel::Names().Client,
                                   kWakeTopic, state, subject, err));
  }
}

// The clock is chosen from cfg_, not from the moved-from parameter; this relies on cfg_ being
// declared before clock_.
Pusher::Pusher(Config cfg)
    : cfg_(std::move(cfg)), clock_(cfg_.clock != nullptr ? *cfg_.clock : base::DefaultClock()) {}

// Ends a runner that Stop did not, without publishing "pull". The thread is moved out under the
// lock and joined outside it, as the runner needs mu_ to store its state.
Pusher::~Pusher() {
  std::thread t;
  {
    std::lock_guard lk(mu_);
    if (cancel_) cancel_();
    t = std::move(runner_);
  }
  if (t.joinable()) t.join();
}

mcp_server::Offer Pusher::OfferFor(const mcp_server::ClientInfo& client) {
  std::lock_guard lk(mu_);
  // Start hands this form to the runner, so the offer has to come first; without it the form stays
  // kNoPush.
  form_ = FormOf(client.name);
  if (form_ == kNoPush) return {};
  return mcp_server::Offer{.experimental = {{std::string(kChannelCapability), base::json::Raw("{}")}},
                           .instructions = std::string(ChannelInstructions())};
}

void Pusher::Start(const base::Context& ctx, std::shared_ptr<mcp_server::Notifier> out) {
  std::lock_guard lk(mu_);
  // A second Start is ignored, and so is one that follows a Stop.
  if (started_ || stopped_) return;
  started_ = true;
  auto [rctx, cancel] = base::WithCancel(ctx);
  cancel_ = cancel;
  // The runner refers back to this Pusher, which must therefore outlive the thread; the thread's
  // closure keeps the Runner itself alive.
  auto runner = std::make_shared<Runner>(*this, std::move(out), form_);
  runner_ = std::thread([runner, rctx = rctx] { runner->Loop(rctx); });
}

void Pusher::Observe(const base::json::Raw& args) { (void)observed_.TrySend(std::string(args)); }

void Pusher::Stop() {
  base::CancelFunc cancel;
  std::thread t;
  {
    std::lock_guard lk(mu_);
    // Both flags are read before stopped_ is set, so the first Stop after a Start goes on while a
    // repeated one returns.
    const bool started = started_, was_stopped = stopped_;
    stopped_ = true;
    if (!started || was_stopped) return;
    cancel = cancel_;
    t = std::move(runner_);
  }
  // Not under mu_: the runner takes it to store its state.
  if (cancel) cancel();
  if (t.joinable()) t.join();
  // Set after the join, when the runner can no longer store another word over it.
  SetState(kPull);
  PublishWake(cfg_.publish, cfg_.log, cfg_.subject, kPull);
}

std::string Pusher::State() const {
  std::lock_guard lk(mu_);
  return state_;
}

// Stores the word and no more; publishing it is a separate step, as in Stop.
void Pusher::SetState(std::string_view word) {
  std::lock_guard lk(mu_);
  state_ = std::string(word);
}

}  // namespace vantel::mcp_push
