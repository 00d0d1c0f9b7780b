/*
 * Turns composer lines, permission messages and turn notices into changes of the shown view's
 * model, and sends answers back through the desk client. A request arrives through ACPTakesMessage
 * or PullDeskRequests, waits in HeldRequests under its harness ref, and is offered to the model as
 * a card; CloseACPView later splits what is held between the desk and the hidden ids. The model is
 * touched only inside View::With, and sending, desk work and painting happen outside that call.
 * FollowACPTurns and TickACP loop on their own until Ended or Pause reports that the view or the
 * attach is over.
 */
#include "cli/app/harness_acp_view/harness_acp_prompt.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>

#include "base/env_period.h"
#include "base/select.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/composer_status.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/message_feed/message_feed.h"
#include "cli/app/session/harness_view_fields.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/messages/message_client/client.h"
#include "core/protocol/address.h"

namespace vantel::app::harness_acp_view {

namespace {

constexpr std::string_view kTurnTopic = "harness.turn";

std::string HarnessAddress(std::string_view ref) {
  return protocol::Address{.tag = std::string(protocol::kTagHarness), .name = std::string(ref)}.String();
}

// Waits d, or less when the view stops or the attach ends: false then.
bool Pause(AttachSession& s, const View& view, base::Duration d) {
  // Stays true only when the timeout, which has no handler, is what ends the wait.
  bool go_on = true;
  base::Select sel;
  sel.OnRecv(view.stop(), [&](auto) { go_on = false; });
  sel.OnRecv(s.run.done, [&](auto) { go_on = false; });
  sel.OnTimeout(d);
  sel.Wait();
  return go_on;
}

bool Ended(AttachSession& s, const View& view) { return view.stop().Closed() || s.run.done.Closed(); }

// The steps a run starts with. A test build lets the environment quicken
// the tick (VANTEL_TEST_ACP_TICK_MS, 1 to 1000), so a whole-program test
// sees many ticks within a short case; no other build reads it.
PromptSteps StartingSteps() {
  PromptSteps steps;
#ifdef VANTEL_TEST_ADDRESSES
  const base::Duration tick = base::PeriodFromEnv("VANTEL_TEST_ACP_TICK_MS", steps.tick);
  // A longer period is ignored and the default stays: 50 gives a 50 ms tick, 1500 leaves it at one
  // second.
  if (tick <= std::chrono::seconds(1)) steps.tick = tick;
#endif
  return steps;
}

}  // namespace

PromptSteps& ActivePromptSteps() {
  // Built at the first call, so the environment is read once and later changes to it have no
  // effect.
  static PromptSteps steps = StartingSteps();
  return steps;
}

// The old steps are copied before they are replaced, so nested scopes unwind to the values each
// one found.
ScopedPromptSteps::ScopedPromptSteps(PromptSteps steps) : saved_(ActivePromptSteps()) {
  ActivePromptSteps() = steps;
}

ScopedPromptSteps::~ScopedPromptSteps() { ActivePromptSteps() = saved_; }

void HeldRequests::Hold(const std::string& ref, const protocol::Message& m) {
  std::lock_guard lk(mu_);
  by_ref_[ref].push_back(m);
}

std::vector<protocol::Message> HeldRequests::Take(
    const std::string& ref, const std::function<bool(const protocol::PermissionRequest&)>& keep,
    std::vector<std::string>* dropped) {
  std::vector<protocol::Message> held;
  {
    // The list leaves the map under the lock and is sorted after it is released, so keep runs with
    // the store unlocked. The entry is gone afterwards: a caller that still wants a message must
    // Hold it again.
    std::lock_guard lk(mu_);
    const auto it = by_ref_.find(ref);
    if (it == by_ref_.end()) return {};
    held = std::move(it->second);
    by_ref_.erase(it);
  }
  std::vector<protocol::Message> out;
  for (protocol::Message& m : held) {
    base::Result<protocol::PermissionRequest> req = protocol::ParsePermissionRequest(m.body);
    // An unparsable body counts as dropped without asking keep. With a, b and c held, b unparsable
    // and c refused, the result is a, and dropped gains b and c.
    if (req.ok() && keep(*req)) {
      out.push_back(std::move(m));
    } else if (dropped) {
      dropped->push_back(m.id);
    }
  }
  return out;
}

namespace {

// Requests dropped as over (answered, lapsed, never offered) are hidden on
// the desk: the inbox's history lists them with no receipt, and its fold
// would otherwise bring each back as an unread card.
void HideOnDesk(AttachSession& s, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  std::lock_guard lk(s.messages.mdesk.mu);
  for (const std::string& id : ids) s.messages.mdesk.HideLocked(id);
}

}  // namespace

HeldRequests& HeldOf(AttachSession& s) {
  std::shared_ptr<HeldRequests> held = s.harness.acp_held.load();
  if (held) return *held;
  auto made = std::make_shared<HeldRequests>();
  // Two first callers may each make a store, but only one exchange from null succeeds. The loser's
  // failed exchange loads the winner into held, so both return the same store.
  if (s.harness.acp_held.compare_exchange_strong(held, made)) return *made;
  return *held;
}

bool IsHarnessRequest(const protocol::Message& m, std::string_view ref, protocol::PermissionRequest* out) {
  base::Result<protocol::PermissionRequest> req = protocol::ParsePermissionRequest(m.body);
  if (!req.ok() || req->harness != ref) return false;
  if (m.from.address != HarnessAddress(req->harness)) return false;
  // Written only once every check has passed, so a false return leaves the caller's request as it
  // was.
  if (out) *out = std::move(*req);
  return true;
}

std::string MessageACPHarness(AttachSession& s, const std::shared_ptr<View>& view, const std::string& text) {
  base::Result<protocol::MessageSendResponse> sent =
      message_feed::DeskClient(s)->Send(protocol::MessageSendRequest{.to = HarnessAddress(view->ref()), .body = text});
  if (!sent.ok()) {
    composer::keepComposerLine(s, text);
    return glyph::Now().Fail + " message: " + display_text::Clean(sent.error().Text());
  }
  const base::Time now = s.stream.clock->Now();
  // The prompt enters the model only after a successful send, because it is recorded under the id
  // and state the response carries.
  view->With([&](harness_acp::Model& m) {
    m.AddSent(sent->id, text, sent->state, now);
    return 0;
  });
  (void)PaintACP(s);
  return {};
}

bool ACPTakesMessage(AttachSession& s, const protocol::Message& m) {
  const std::shared_ptr<View> view = ShownView(s);
  if (!view) return false;
  protocol::PermissionRequest req;
  if (!IsHarnessRequest(m, view->ref(), &req)) return false;
  // Held as well as offered: the model gets only the parsed request, while CloseACPView needs the
  // whole message to give it back to the desk.
  HeldOf(s).Hold(view->ref(), m);
  view->With([&](harness_acp::Model& model) {
    model.OfferRequest(harness_acp::TimeOf(m.at), req);
    return 0;
  });
  (void)PaintACP(s);
  return true;
}

void CloseACPView(AttachSession& s, const ShownHarness& h) {
  const std::shared_ptr<View> view = h.acp;
  if (!view) return;
  view->Close();
  const base::Time now = s.stream.clock->Now();
  // The ids are copied out so that no view lock is held while the store and desk are used. These
  // are request ids, matched with req.id below, whereas dropped collects message ids. If A is live
  // and pending, B is no longer pending and C has no card, A returns to the desk and B and C are
  // hidden.
  const std::set<std::string> open = view->With([&](harness_acp::Model& m) {
    std::set<std::string> ids;
    for (const auto& [id, card] : m.cards) {
      if (card.live && card.Pending(now)) ids.insert(id);
    }
    return ids;
  });
  std::vector<std::string> dropped;
  for (const protocol::Message& m : HeldOf(s).Take(
           view->ref(), [&](const protocol::PermissionRequest& req) { return open.contains(req.id); }, &dropped)) {
    (void)message_feed::AddToDesk(s, m);
  }
  HideOnDesk(s, dropped);
}

void SendPermissionReply(AttachSession& s, const std::shared_ptr<View>& view, const harness_acp::Reply& reply) {
  base::Result<protocol::MessageSendRequest> req = harness_acp::ReplyMessage(view->ref(), reply);
  // A reply that cannot be built skips the send, and both kinds of failure end in the same status
  // line. The model is told of the reply only on success; painting is left to the caller, as
  // ACPKey does after its last key.
  base::Error err = req.ok() ? base::Error() : req.error();
  if (!err) {
    base::Result<protocol::MessageSendResponse> sent = message_feed::DeskClient(s)->Send(*req);
    if (!sent.ok()) err = sent.error();
  }
  if (err) {
    attach::showStatusOnce(s, glyph::Now().Fail + " permission reply: " + display_text::Clean(err.Text()));
    return;
  }
  const base::Time now = s.stream.clock->Now();
  view->With([&](harness_acp::Model& m) {
    m.ReplySent(reply, now);
    return 0;
  });
}

void PullDeskRequests(AttachSession& s, const std::string& ref) {
  std::vector<protocol::Message> pulled;
  {
    std::lock_guard lk(s.messages.mdesk.mu);
    for (const protocol::Message& m : s.messages.mdesk.msgs) {
      if (IsHarnessRequest(m, ref)) pulled.push_back(m);
    }
    // Forgetting is a second pass so that msgs is not changed while it is being walked.
    for (const protocol::Message& m : pulled) s.messages.mdesk.ForgetLocked(m.id);
  }
  for (const protocol::Message& m : pulled) HeldOf(s).Hold(ref, m);
  if (!pulled.empty()) message_feed::CardChanged(s);
}

void ReofferHeld(AttachSession& s, const std::shared_ptr<View>& view) {
  // Pulled first, so the single Take below covers requests from the desk as well as those already
  // held.
  PullDeskRequests(s, view->ref());
  const base::Time now = s.stream.clock->Now();
  std::vector<std::string> lapsed;
  std::vector<protocol::Message> kept = HeldOf(s).Take(
      view->ref(),
      [&](const protocol::PermissionRequest& req) {
        const base::Time deadline = harness_acp::TimeOf(req.deadline_at);
        // A zero deadline counts as lapsed, and so does one equal to now: at 12:00:00, a deadline
        // of 12:00:00 is dropped and 12:00:01 is kept.
        return !deadline.IsZero() && deadline.After(now);
      },
      &lapsed);
  HideOnDesk(s, lapsed);
  view->With([&](harness_acp::Model& m) {
    for (const protocol::Message& msg : kept) {
      base::Result<protocol::PermissionRequest> req = protocol::ParsePermissionRequest(msg.body);
      if (req.ok()) m.OfferRequest(harness_acp::TimeOf(msg.at), *req);
    }
    return 0;
  });
  // Take emptied the store for this ref, so the kept messages go back in; otherwise closing the
  // view would have nothing to return to the desk.
  for (const protocol::Message& msg : kept) HeldOf(s).Hold(view->ref(), msg);
}

void FollowACPTurns(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<View>& view) {
  while (!Ended(*s, *view)) {
    base::Result<message_client::Stream> stream = message_feed::DeskClient(*s)->Subscribe(
        {std::string(kTurnTopic)}, {HarnessAddress(view->ref())}, /*keep=*/false);
    if (stream.ok()) ReadACPNotices(s, view, std::make_shared<message_client::Stream>(std::move(*stream)));
    // The wait also follows a failed subscribe, which keeps an unreachable desk from being retried
    // in a tight loop.
    if (!Pause(*s, *view, ActivePromptSteps().resubscribe)) return;
  }
}

void ReadACPNotices(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<View>& view,
                    const std::shared_ptr<message_client::Stream>& stream) {
  // The reading blocks in the stream: a watcher closes it when the view
  // stops or the attach ends, and is let go when the reading ends first.
  base::Chan<int> over(0);
  attach::GoThread(s, "acp notice watch", [s, view, stream, over] {
    base::Select sel;
    sel.OnRecv(view->stop());
    sel.OnRecv(s->run.done);
    sel.OnRecv(over);
    sel.Wait();
    stream->Close();
  });
  // Closes the channel on every way out of the reading loop, so the watcher thread cannot outlive
  // it waiting on a view that stays open.
  struct Over {
    base::Chan<int>& ch;
    ~Over() { ch.Close(); }
  } closing{over};
  while (true) {
    base::Result<protocol::NoticeFrame> frame = stream->NextNotice();
    // The watcher's Close is meant to surface here as well; FollowACPTurns then decides between
    // stopping and subscribing again.
    if (!frame.ok()) return;
    if (!frame->notice) continue;
    view->With([&](harness_acp::Model& m) {
      m.Notice(*frame->notice);
      return 0;
    });
    (void)PaintACP(*s);
  }
}

void TickACP(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<View>& view) {
  while (Pause(*s, *view, ActivePromptSteps().tick)) {
    const base::Time now = s->stream.clock->Now();
    // Only a running turn or a pending card changes with time alone, so an idle view is not
    // repainted. The card pointer is tested under the view's lock and only the bool leaves it.
    const bool due =
        view->With([&](harness_acp::Model& m) { return m.Running() || m.PendingCard(now) != nullptr; });
    // PaintACP draws whichever view is shown, so without this comparison the tick of a replaced
    // view would repaint its successor.
    if (due && ShownView(*s) == view) (void)PaintACP(*s);
  }
}

}  // namespace vantel::app::harness_acp_view
