#include "cli/app/message_feed/message_feed.h"
#include "cli/app/message_feed/msg_panel_pane.h"

#include <mutex>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/format.h"
#include "base/select.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/composer_status.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/composer/room_watch.h"
#include "cli/app/glow_area/glow_area.h"
#include "cli/app/messages/endpoint_names.h"
#include "cli/app/messages/message_locks.h"
#include "cli/app/messages/msg_panel_model.h"
#include "cli/internal/messages/chat_panel/chat_panel.h"
#include "cli/internal/messages/message_client/errors.h"
#include "cli/internal/routes/route/control_exchange.h"

namespace vantel::app::message_feed {
namespace {

using session::Pulse;

FeedSteps DefaultSteps() {
  FeedSteps steps;
  steps.glow_arrived = glow_area::GlowArrived;
  return steps;
}

// Waits the interval; false when the attach ended first.
bool WaitOrDone(AttachSession& s) { return composer::PauseOrDone(s, ActiveFeedSteps().interval); }

bool PanelOpen(AttachSession& s, int* tab = nullptr) {
  std::lock_guard lock(s.messages.mpanel.mu);
  if (tab != nullptr) *tab = s.messages.mpanel.tab;
  return s.messages.mpanel.open;
}

bool ScreenTaken(AttachSession& s) { return s.suppress.load() || s.pager_open.load() || s.nested_active.load(); }


// Reads one opened stream until it ends or the attach does.
void ReadStream(const std::shared_ptr<AttachSession>& s, message_client::Stream& stream) {
  base::Chan<Pulse> over(0);
  // The stream is closed from here when the attach ends, so that a read in
  // progress returns.
  std::mutex mu;
  bool done = false;
  std::thread guard([&] {
    base::Select sel;
    sel.OnRecv(over);
    sel.OnRecv(s->run.done);
    (void)sel.Wait();
    std::lock_guard lock(mu);
    if (!done) stream.Close();
  });
  for (;;) {
    base::Result<protocol::MessageWatchEvent> ev = stream.NextMessage();
    if (!ev.ok()) break;
    MessageEvent(*s, *ev);
  }
  {
    std::lock_guard lock(mu);
    done = true;
  }
  over.Close();
  guard.join();
}

void WatchMessages(const std::shared_ptr<AttachSession>& s) {
  const std::string endpoint = "s:" + s->args.sid;
  for (;;) {
    auto client = DeskClient(*s);
    base::Result<message_client::Stream> stream = client->Watch(endpoint);
    if (!stream.ok() && base::Is(stream.error(), message_client::kErrTooOld)) return;
    if (stream.ok()) ReadStream(s, *stream);
    if (!WaitOrDone(*s)) return;
  }
}

void PollDrafts(const std::shared_ptr<AttachSession>& s) {
  for (;;) {
    auto client = DeskClient(*s);
    base::Result<std::vector<protocol::MessageDraft>> drafts = client->Drafts();
    if (!drafts.ok() && base::Is(drafts.error(), message_client::kErrTooOld)) return;
    if (drafts.ok()) SyncDrafts(*s, *drafts);
    if (!WaitOrDone(*s)) return;
  }
}

std::string GoneLine(AttachSession& s, const std::string& id) {
  base::Result<protocol::MessageStatusResponse> status = DeskClient(s)->Status(id);
  if (!status.ok()) {
    if (const auto* refusal = base::As<message_client::RefusalError>(status.error()))
      return messages::DraftGoneLine(id, "", refusal->Text);
    return "";
  }
  return messages::DraftGoneLine(id, status->state, "");
}

}  // namespace

void SettleDraft(AttachSession& s, const std::string& id, const std::string& text) {
  {
    std::lock_guard lock(s.messages.mdesk.mu);
    s.messages.mdesk.acted.insert(id);
    s.messages.mdesk.ForgetLocked(id);
    s.messages.mdesk.status[""] = text;
  }
  CardChanged(s);
  attach::showStatusOnce(s, text);
}

void CardArrived(AttachSession& s, std::string_view kind, std::string_view from) {
  PublishCounts(s);
  if (PaneTakesRoomEvents(s)) {
    PaintFullPanel(s);
    return;
  }
  if (PanelOpen(s) || ScreenTaken(s)) return;
  ActiveFeedSteps().glow_arrived(s, kind, from, "/inbox");
}

void CardChanged(AttachSession& s) {
  PublishCounts(s);
  if (PaneTakesRoomEvents(s)) PaintFullPanel(s);
}

FeedSteps& ActiveFeedSteps() {
  static FeedSteps steps = DefaultSteps();
  return steps;
}
ScopedFeedSteps::ScopedFeedSteps(FeedSteps steps) : saved_(ActiveFeedSteps()) {
  if (!steps.glow_arrived) steps.glow_arrived = glow_area::GlowArrived;
  ActiveFeedSteps() = std::move(steps);
}
ScopedFeedSteps::~ScopedFeedSteps() { ActiveFeedSteps() = std::move(saved_); }

std::unique_ptr<message_client::Client> DeskClient(AttachSession& attach) {
  // The client lives for one call of the attach's, never longer.
  AttachSession* s = &attach;
  return std::make_unique<message_client::Client>([s]() -> base::Result<message_client::Dialed> {
    messages::CheckNoneHeldAcross("a daemon call");
    const std::shared_ptr<const client_auth::AuthState> a = attach::CurrentAuth(*s);
    route::AuthState creds;
    if (a) creds = route::AuthState{.user = a->user, .signers = a->signers, .origin = a->origin};
    VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, route::ExchangeSteps().openControl(s->args.socket, creds));
    message_client::Hello hello;
    if (auto link = s->stream.link.load()) hello.Version = link->daemon_ver;
    return message_client::Dialed{std::move(conn), std::move(hello)};
  });
}

void StartMessageFeed(const std::shared_ptr<AttachSession>& s) {
  if (!s->run.room_watches.Add(2)) return;
  attach::GoThread(s, "message watch", [s] {
    struct Leave {
      AttachSession& s;
      ~Leave() { s.run.room_watches.Done(); }
    } leave{*s};
    WatchMessages(s);
  });
  attach::GoThread(s, "message drafts", [s] {
    struct Leave {
      AttachSession& s;
      ~Leave() { s.run.room_watches.Done(); }
    } leave{*s};
    PollDrafts(s);
  });
}

void MessageEvent(AttachSession& s, const protocol::MessageWatchEvent& ev) {
  if (ev.kind == "message" && ev.message.has_value()) {
    MessageArrived(s, *ev.message);
  } else if (ev.receipt.has_value()) {
    MessageReceipt(s, *ev.receipt);
  }
}

void MessageArrived(AttachSession& s, const protocol::Message& m) {
  if (!messages::IsThisSession(s.args.sid, m.to.address)) return;
  if (m.kind != "text" && m.kind != "notify") return;
  if (const auto& acp = attach::ActiveAttachFeatures().acpTakesMessage; acp && acp(s, m)) return;
  (void)AddToDesk(s, m);
}

bool AddToDesk(AttachSession& s, const protocol::Message& m) {
  bool taken = false;
  {
    std::lock_guard lock(s.messages.mdesk.mu);
    taken = s.messages.mdesk.AddLocked(m);
  }
  if (taken) CardArrived(s, "message", messages::EndpointName(m.from.address));
  return taken;
}

void MessageReceipt(AttachSession& s, const protocol::MessageReceipt& r) {
  bool changed = false;
  {
    std::lock_guard lock(s.messages.mdesk.mu);
    changed = s.messages.mdesk.ReceiptLocked(r);
  }
  if (changed) CardChanged(s);
}

void SyncDrafts(AttachSession& attach, const std::vector<protocol::MessageDraft>& list) {
  AttachSession* s = &attach;
  messages::DraftSync sync;
  {
    std::lock_guard lock(s->messages.mdesk.mu);
    sync = s->messages.mdesk.SyncDraftsLocked(s->args.sid, list);
  }
  for (const std::string& id : sync.gone) {
    const std::string line = GoneLine(*s, id);
    if (!line.empty()) attach::showStatusOnce(*s, line);
  }
  if (sync.auto_agent) {
    for (const auto& d : sync.fresh) SendDraftAs(*s, d.id, "agent", nullptr);
    return;
  }
  if (!sync.fresh.empty()) {
    CardArrived(*s, "draft", "harness");
    return;
  }
  int tab = 0;
  if (sync.changed || (PanelOpen(*s, &tab) && tab == messages::kInboxTab)) CardChanged(*s);
}

void LoadInboxHistory(AttachSession& attach) {
  AttachSession* s = &attach;
  base::Result<std::vector<protocol::HistoryEntry>> history = DeskClient(*s)->History("s:" + s->args.sid, "", "", 0);
  std::lock_guard lock(s->messages.mdesk.mu);
  messages::Desk& desk = s->messages.mdesk;
  if (!history.ok()) {
    desk.status[""] = messages::CardError("history", history.error().Text());
    return;
  }
  desk.status.erase("");
  for (const auto& item : messages::FoldHistory(s->args.sid, *history)) desk.FoldLocked(item);
}

void SendDraftAs(AttachSession& attach, const std::string& id, const std::string& as, const std::string* body) {
  AttachSession* s = &attach;
  protocol::MessageConfirmRequest req;
  req.id = id;
  req.as = as;
  if (body != nullptr) req.body = *body;
  base::Result<protocol::MessageSendResponse> sent = DeskClient(*s)->Confirm(req);
  if (!sent.ok()) {
    {
      std::lock_guard lock(s->messages.mdesk.mu);
      s->messages.mdesk.status[id] = messages::CardError("send", sent.error().Text());
    }
    CardChanged(*s);
    return;
  }
  SettleDraft(*s, id,
              as == "agent" ? "✓ sent as agent · under the session's agent reach"
                            : "✓ sent as you · human · confirmed by this device");
}

int DeskCount(AttachSession& s) {
  std::lock_guard lock(s.messages.mdesk.mu);
  return s.messages.mdesk.CountLocked();
}

void PublishCounts(AttachSession& s) {
  int tab = 0;
  const bool open = PanelOpen(s, &tab);
  const glow_area::Unread counts = glow_area::UnreadCounts(s);
  chat_panel::Publish({open && tab == messages::kChatTab, counts.chat, counts.desk});
}



}  // namespace vantel::app::message_feed
