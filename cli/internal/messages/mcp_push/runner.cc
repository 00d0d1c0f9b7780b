// The runner's loop: one select over the context, the message queue, the
// observations, the two one-shot timers and the republish ticker. Only this
// loop writes push notifications.
#include "cli/internal/messages/mcp_push/runner.h"

#include <map>
#include <utility>

#include "base/format.h"
#include "base/select.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::mcp_push {
namespace {

// A timer that has not been armed yet.
base::Timer Stopped(base::Clock& clock) {
  base::Timer t(base::kHour, clock);
  t.Stop();
  return t;
}

bool IsMetaKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

struct ChannelRecord {
  std::string content;
  std::map<std::string, std::string> meta;
};
VANTEL_JSON(ChannelRecord, (content, "content"), (meta, "meta"))

}  // namespace

void Limiter::Expire(base::SteadyTime now) {
  while (!sent_.empty() && !(now - sent_.front() < window_)) sent_.pop_front();
}

bool Limiter::Room(base::SteadyTime now) {
  Expire(now);
  return sent_.size() < static_cast<std::size_t>(limit_);
}

base::Duration Limiter::Wait(base::SteadyTime now) {
  if (Room(now)) return base::Duration{0};
  return std::chrono::duration_cast<base::Duration>(sent_.front() + window_ - now);
}

std::string ChannelParams(std::string content, std::map<std::string, std::string> meta) {
  std::erase_if(meta, [](const auto& kv) { return kv.second.empty() || !IsMetaKey(kv.first); });
  base::Result<std::string> text = base::json::Marshal(ChannelRecord{std::move(content), std::move(meta)},
                                                       base::json::EncodeOptions{.escape_html = false});
  return text.ok() ? *text : std::string();
}

std::string BatchContent(const std::vector<protocol::Message>& ms) {
  std::string out = base::Sprintf(
      "%d more messages arrived for this terminal; their text is not shown here. Read them with message_inbox:",
      ms.size());
  for (const protocol::Message& m : ms) out += base::Sprintf("\n- %s from %s", m.id, m.from.address);
  return out;
}

Runner::Runner(Pusher& p, std::shared_ptr<mcp_server::Notifier> n, Form form)
    : p_(p),
      cfg_(p.cfg_),
      clock_(p.clock_),
      n_(std::move(n)),
      form_(form),
      limit_(cfg_.timing.burst_limit, cfg_.timing.burst_window),
      flush_(Stopped(clock_)),
      confirm_(Stopped(clock_)) {}

void Runner::Begin(const base::Context& ctx, const base::Chan<protocol::Message>& messages) {
  state_ = std::string(kPull);
  if (form_ != kNoPush && cfg_.source) {
    state_ = std::string(kPending);
    auto [wctx, cancel] = base::WithCancel(ctx);
    stop_reader_ = cancel;
    reader_ = std::thread([wctx = wctx, this, messages] {
      ReadEvents(wctx, cfg_.source, messages, cfg_.timing, clock_);
    });
  }
  p_.SetState(state_);
  Publish();
}

void Runner::Loop(const base::Context& ctx) {
  base::Chan<protocol::Message> messages(Pusher::kMessages);
  Begin(ctx, messages);
  base::Ticker ticker(cfg_.timing.republish, clock_);
  bool done = false;
  base::Select sel;
  sel.OnRecv(ctx.Done(), [&](auto) { done = true; });
  sel.OnRecv(messages, [&](std::optional<protocol::Message> m) {
    if (!m) return;
    DrainObserved();
    OnMessage(*m);
  });
  sel.OnRecv(p_.observed_, [&](std::optional<std::string> raw) {
    if (raw) OnObserve(*raw);
  });
  sel.OnRecv(confirm_.C(), [&](auto) { ToPull(); });
  sel.OnRecv(flush_.C(), [&](auto) { FlushHeld(); });
  sel.OnRecv(ticker.C(), [&](auto) { Publish(); });
  while (!done) sel.Wait();
  StopReader();
  if (reader_.joinable()) reader_.join();
  ticker.Stop();
  flush_.Stop();
  confirm_.Stop();
}

void Runner::StopReader() {
  if (stop_reader_) stop_reader_();
}

void Runner::SetState(std::string_view word) {
  if (word == state_) return;
  state_ = std::string(word);
  p_.SetState(state_);
  Publish();
}

void Runner::Publish() { PublishWake(cfg_.publish, cfg_.log, cfg_.subject, state_); }

void Runner::DrainObserved() {
  while (std::optional<std::string> raw = p_.observed_.TryRecv()) OnObserve(*raw);
}

void Runner::OnObserve(const std::string& raw) {
  if (state_ != kPending || !NamesAny(raw, pushed_)) return;
  confirm_.Stop();
  SetState(kPush);
}

bool Runner::Wanted(const protocol::Message& m) const {
  if (state_ == kPull) return false;
  if (pushed_.contains(m.id)) return false;
  if (cfg_.mine && !cfg_.mine(m)) return false;
  for (const protocol::Message& h : held_) {
    if (h.id == m.id) return false;
  }
  if (!cfg_.seen) return true;
  return !cfg_.seen->Load().contains(m.id);  // a reading error keeps the ids read
}

void Runner::OnMessage(const protocol::Message& m) {
  if (!Wanted(m)) return;
  const base::SteadyTime now = clock_.Steady();
  if (held_.empty() && limit_.Room(now)) {
    limit_.Sent(now);
    Write(m);
    return;
  }
  held_.push_back(m);
  if (held_.size() == 1) flush_.Reset(limit_.Wait(now));
}

void Runner::FlushHeld() {
  if (held_.empty()) return;
  const base::SteadyTime now = clock_.Steady();
  if (!limit_.Room(now)) {
    flush_.Reset(limit_.Wait(now));
    return;
  }
  limit_.Sent(now);
  std::vector<protocol::Message> ms = std::exchange(held_, {});
  if (ms.size() == 1) {
    Write(ms.front());
  } else {
    WriteBatch(ms);
  }
}

void Runner::Write(const protocol::Message& m) {
  const std::string params =
      ChannelParams(m.body, {{"message_id", m.id}, {"from", m.from.address}, {"kind", m.kind}});
  // Recorded before it is written: an agent that reads its inbox as soon as
  // the push arrives must not find the message there too. A push that then
  // cannot be written is taken out again, so it stays in the pull path.
  bool recorded = false;
  if (state_ == kPush && cfg_.seen) {
    if (base::Error err = cfg_.seen->Add(m.id)) {
      if (cfg_.log != nullptr) {
        (void)cfg_.log->Write(base::Sprintf("%s mcp: message %s stays in the pull path: %v\n",
                                            build_channel::Names().Client, m.id, err));
      }
    } else {
      recorded = true;
    }
  }
  if (base::Error err = n_->Notify(kChannelMethod, params)) {
    if (recorded) (void)cfg_.seen->Remove(m.id);
    WriteFailed(err);
    return;
  }
  pushed_.insert(m.id);
  AfterWrite();
}

void Runner::WriteBatch(const std::vector<protocol::Message>& ms) {
  if (base::Error err = n_->Notify(kChannelMethod, ChannelParams(BatchContent(ms), {{"kind", "batch"}}))) {
    WriteFailed(err);
    return;
  }
  for (const protocol::Message& m : ms) pushed_.insert(m.id);
  AfterWrite();
}

void Runner::AfterWrite() {
  if (state_ != kPending || confirm_set_) return;
  confirm_.Reset(cfg_.timing.confirm_window);
  confirm_set_ = true;
}

void Runner::WriteFailed(const base::Error& err) {
  if (cfg_.log != nullptr) {
    (void)cfg_.log->Write(base::Sprintf("%s mcp: push stopped, messages stay in the pull path: %v\n",
                                        build_channel::Names().Client, err));
  }
  ToPull();
}

void Runner::ToPull() {
  StopReader();
  held_.clear();
  flush_.Stop();
  confirm_.Stop();
  SetState(kPull);
}

}  // namespace vantel::mcp_push
