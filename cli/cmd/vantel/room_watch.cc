#include "cli/cmd/vantel/room_watch.h"

#include <mutex>

#include "cli/cmd/vantel/ask_panel.h"
#include "cli/cmd/vantel/attach_session.h"
#include "cli/cmd/vantel/room_panel.h"
#include "cli/internal/key_source/key_source.h"
#include "cli/internal/route/control_exchange.h"

namespace vantel::cmd {
namespace {

constexpr base::Duration kRoomAskFor = 30 * base::kSecond;
constexpr base::Duration kRoomRetry = 5 * base::kSecond;

route::AuthState RoomRouteAuth(const std::shared_ptr<const client_auth::AuthState>& a) {
  if (!a) return {};
  return route::AuthState{.user = a->user, .signers = a->signers, .origin = a->origin};
}

bool RoomAsks(const protocol::SessionEvent& ev) {
  return ev.event == protocol::kEventJoinRequest || ev.event == protocol::kEventTakeRequest;
}

// The watch stream of the moment, closed by the attach's stop.
struct RoomSlot {
  std::mutex mu;
  std::shared_ptr<route::SessionWatch> watch;  // guarded by mu
  bool stopped = false;                        // guarded by mu
};

void RoomFollow(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<RoomSlot>& slot) {
  for (;;) {
    {
      std::lock_guard lk(slot->mu);
      if (slot->stopped) return;
    }
    const route::AuthState creds = RoomRouteAuth(CurrentAuth(*s));
    base::Result<std::unique_ptr<route::SessionWatch>> opened = route::watchSessions(s->args.socket, creds);
    if (!opened.ok()) {
      // A daemon that refuses the watch never asks; one that is down may
      // come back: try again later.
      if (base::Is(opened.error(), protocol::kErrWatchNotAcknowledged)) return;
      base::ChanStatus st = base::ChanStatus::kOk;
      (void)s->run.done.RecvFor(kRoomRetry, &st);
      if (st == base::ChanStatus::kClosed) return;
      continue;
    }
    std::shared_ptr<route::SessionWatch> watch(std::move(*opened));
    {
      std::lock_guard lk(slot->mu);
      if (slot->stopped) {
        watch->Close();
        return;
      }
      slot->watch = watch;
    }
    for (;;) {
      base::Result<protocol::SessionEvent> ev = watch->Next();
      if (!ev.ok()) break;
      if (ev->sid != s->args.sid || !RoomAsks(*ev)) continue;
      // A full queue drops the request: it stays pending at the daemon.
      (void)s->prompt.room_asks.TrySend(std::move(*ev));
    }
    {
      std::lock_guard lk(slot->mu);
      slot->watch.reset();
    }
  }
}

}  // namespace

void StartRoomWatch(const std::shared_ptr<AttachSession>& s) {
  s->prompt.self = s;
  if (!s->run.room_watches.Add(2)) return;
  auto slot = std::make_shared<RoomSlot>();
  GoThread(s, "room watch", [s, slot] {
    struct Leave {
      AttachSession& s;
      ~Leave() { s.run.room_watches.Done(); }
    } leave{*s};
    RoomFollow(s, slot);
  });
  GoThread(s, "room watch stop", [s, slot] {
    struct Leave {
      AttachSession& s;
      ~Leave() { s.run.room_watches.Done(); }
    } leave{*s};
    (void)s->run.done.Recv();
    std::lock_guard lk(slot->mu);
    slot->stopped = true;
    if (slot->watch) slot->watch->Close();
  });
}

std::string_view roomAnswerVerb(const protocol::SessionEvent& ev, int answer) {
  if (answer == kPanelTimedOut) return {};
  const bool yes = answer == kPanelYes;
  if (ev.event == protocol::kEventJoinRequest) {
    return yes ? protocol::kVerbSessionJoinApprove : protocol::kVerbSessionJoinRefuse;
  }
  if (ev.event == protocol::kEventTakeRequest) {
    return yes ? protocol::kVerbSessionTakeAccept : protocol::kVerbSessionTakeRefuse;
  }
  return {};
}

void answerRoomEvent(AttachSession& s, const protocol::SessionEvent& ev) {
  if (!roomPanel(base::Duration{}, ev).second) return;
  base::Clock& clock = *s.keys.clock;
  const base::Time now = clock.Now();
  base::Time deadline = now.Add(kRoomAskFor);
  if (ev.event == protocol::kEventTakeRequest && ev.deadline > 0) deadline = base::Time::FromUnix(ev.deadline);
  if (!deadline.After(now)) return;
  std::optional<key_source::PumpKeySource> pump;
  if (s.args.keys != nullptr) {
    pump.emplace(*s.args.keys, clock);
  } else {
    pump.emplace();
  }
  const int answer = askPanel(
      s, *pump, [&ev](base::Duration left) { return roomPanel(left, ev).first; }, deadline,
      /*hidesCompose=*/false);
  const std::string_view verb = roomAnswerVerb(ev, answer);
  if (verb.empty()) return;
  const route::AuthState creds = RoomRouteAuth(CurrentAuth(s));
  // The answer is sent off the key loop: a slow daemon holds no keys.
  std::shared_ptr<AttachSession> self = s.prompt.self.lock();
  if (!self) return;
  const protocol::SessionAnswerRequest req = protocol::AnswerFor(ev);
  GoThread(self, "room answer", [self, verb = std::string(verb), req, creds] {
    (void)route::controlCmd(self->args.socket, verb, req, creds);
  });
}

}  // namespace vantel::cmd
