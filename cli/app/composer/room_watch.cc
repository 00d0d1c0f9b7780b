#include "cli/app/composer/room_watch.h"

#include <mutex>
#include <optional>
#include <string>

#include "base/select.h"
#include "base/timer.h"
#include "cli/app/composer/ask_panel.h"
#include "cli/app/chain_notice/chain_notice.h"
#include "cli/app/chain_notice/title_marks.h"
#include "cli/app/attach/attach_keys.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_take.h"
#include "cli/app/composer/write_role.h"
#include "cli/app/host_terminal/host_terminal_activity.h"
#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"
#include "cli/app/attach/composer_status.h"
#include "cli/internal/messages/chat_text/chat_text.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"
#include "cli/app/panels/room_panel.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/screen_text/status_bar/status_bar.h"
#include "core/protocol/client_kind.h"

namespace vantel::app::composer {
using session::Pulse;
using attach::AttachSession;

namespace {

constexpr base::Duration kRoomAskFor = 30 * base::kSecond;
// The pause before the watch is opened again, after a failed open and after
// a stream that ended alike: a daemon that accepts and drops at once is
// dialled, logged in to and asked for the description only this often.
constexpr base::Duration kRoomRetry = 3 * base::kSecond;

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

// Waits the pause between two opens on the attach's clock; false when the
// attach ended meanwhile.
bool RoomPause(AttachSession& s) { return PauseOrDone(s, kRoomRetry); }

}  // namespace

bool PauseOrDone(AttachSession& s, base::Duration d) {
  base::Timer pause(d, *s.run.clock);
  bool ended = false;
  base::Select sel;
  sel.OnRecv(pause.C());
  sel.OnRecv(s.run.done, [&](std::optional<Pulse>) { ended = true; });
  (void)sel.Wait();
  (void)pause.Stop();
  return !ended;
}

namespace {

void RoomFollow(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<RoomSlot>& slot) {
  for (;;) {
    {
      std::lock_guard lk(slot->mu);
      if (slot->stopped) return;
    }
    const route::AuthState creds = RoomRouteAuth(attach::CurrentAuth(*s));
    base::Result<std::unique_ptr<route::SessionWatch>> opened = route::watchSessions(s->args.socket, creds);
    if (!opened.ok()) {
      // Down, busy or refusing for now: any of them may change.
      if (!RoomPause(*s)) return;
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
    // Every (re)open learns the role before the first event is read.
    syncRole(*s);
    for (;;) {
      base::Result<protocol::SessionEvent> ev = watch->Next();
      if (!ev.ok()) break;
      if (ev->sid != s->args.sid) continue;
      routeRoomEvent(*s, std::move(*ev));
    }
    {
      std::lock_guard lk(slot->mu);
      slot->watch.reset();
    }
    watch->Close();
    // What the program asked for was the stream's word; with the stream
    // gone (the daemon may be down for long) the title claims nothing.
    chain_notice::NoteAttention(*s, std::nullopt);
    if (!RoomPause(*s)) return;
  }
}

// This device's fingerprint; empty without a key.
std::string OwnFingerprint(AttachSession& s) {
  const std::shared_ptr<const client_auth::AuthState> a = CurrentAuth(s);
  if (!a || a->signers.empty()) return {};
  return client_auth::FingerprintSHA256(a->signers.front()->Public());
}

// A failed answer to a room request, as the bar on the top row: the panel
// that asked is gone by then, and the request may still be pending.
void RoomAnswerError(AttachSession& s, std::string_view text) {
  std::lock_guard lk(s.stdout_mu);
  WriteThrough(s, status_bar::Bytes(text));
}

// Whether a question can be put to the user now: not while the lock screen
// holds the output, a full-screen view or a nested client has the screen,
// or the reconnect box is up.
bool RoomPanelBlocked(AttachSession& s) {
  return s.suppress.load() || s.pager_open.load() || s.nested_active.load() || s.rbox.state.isUp();
}

// A rename made elsewhere: the session's listed name becomes the one name
// the attach shows (status bar, title, quit card), unless a rename from the
// composer is still settling. Followed on the watch thread, so renames are
// applied in the order the daemon announced them.
void FollowRemote(AttachSession& s) {
  base::Result<protocol::SessionInfo> info = AttachTakeIO(s).info();
  if (!info.ok()) return;
  // The block's and window's labels follow the name the attach now shows.
  if (std::optional<std::string> name = FollowSessionRename(s, *info, IsConnected(s))) host_terminal::Rename(*name);
  redrawNameSync(s);
}

void CloseGiveUp(AttachSession& s) {
  std::shared_ptr<base::Chan<Pulse>> stop = s.take.give_up_stop.exchange(nullptr);
  if (stop) stop->Close();
}

// The keys already read when a question appears were typed for the shell:
// they go there (the way of every read, so a wake still owed holds them),
// and only keys read after the question is drawn answer it.
void ForwardReadKeys(AttachSession& s) {
  terminal_io::KeySource& ks = s.args.keys != nullptr ? *s.args.keys : terminal_io::Stdin();
  const bool stdin_keys = &ks == &terminal_io::Stdin();
  std::string& pending = stdin_keys ? terminal_io::pendingKeys() : ks.Pending();
  std::string read = std::move(pending);
  pending.clear();
  const base::Chan<std::string> chunks = stdin_keys ? terminal_io::stdinChunks() : ks.Chunks();
  while (std::optional<std::string> c = chunks.TryRecv()) read += *c;
  if (!read.empty()) (void)handleKeyChunk(s, std::move(read));
}

}  // namespace

bool ownPendingTake(std::string_view own_fp, std::string_view own_kind, const protocol::SessionEvent& ev) {
  const std::string mine = protocol::OriginKind(own_kind);
  return !own_fp.empty() && ev.fp == own_fp && !mine.empty() && protocol::OriginKind(ev.by_kind) == mine;
}

std::function<void(AttachSession& s, const protocol::ChatMessage& m)>& ChatArrivedHook() {
  static std::function<void(AttachSession& s, const protocol::ChatMessage& m)> hook;
  return hook;
}

void routeRoomEvent(AttachSession& s, protocol::SessionEvent ev) {
  if (ev.event == protocol::kEventChat) {
    if (ev.chat && ChatArrivedHook()) ChatArrivedHook()(s, *ev.chat);
    return;
  }
  // The session's role and takes are not this screen's while a harness is
  // shown in its place: its pane roles come on the harness stream.
  if (s.harness.shown.load() &&
      (ev.event == protocol::kEventRole || ev.event == protocol::kEventTakeCancelled ||
       ev.event == protocol::kEventTakePending || ev.event == protocol::kEventTakeRequest)) {
    return;
  }
  WriteRole* role = s.take.role.get();
  if (ev.event == protocol::kEventRole) {
    if (role) role->noteTaker(ev);
    CloseGiveUp(s);
    syncRole(s);
    return;
  }
  if (ev.event == protocol::kEventAttention) {
    if (ev.attention) host_terminal::NoteTrellAttention(*ev.attention);
    chain_notice::NoteAttention(s, chain_notice::EventAttention(ev));
    return;
  }
  if (ev.event == protocol::kEventActivity) {
    host_terminal::NoteTrellActivity(s.cfg, ev.activity);
    chain_notice::NoteChainActivity(s, ev.activity);
    return;
  }
  if (ev.event == protocol::kEventRenamed) {
    FollowRemote(s);
    return;
  }
  if (ev.event == protocol::kEventTakeCancelled) {
    CloseGiveUp(s);
    return;
  }
  if (ev.event == protocol::kEventTakePending) {
    if (ownPendingTake(OwnFingerprint(s), verb_kit::OwnClientKind(), ev)) {
      if (!role) return;
      roomEvent w;
      w.kind = kRoomWaiting;
      if (base::Result<protocol::SessionInfo> info = AttachTakeIO(s).info(); info.ok()) {
        w.writer = write_gate::FromSessionWriter(info->writer);
        if (info->take) w.idleAt = info->take->idle_at;
      }
      (void)role->postRoom(std::move(w));
      return;
    }
    (void)s.prompt.room_asks.TrySend(std::move(ev));
    return;
  }
  // A take request without a deadline never opens a panel.
  if (ev.event == protocol::kEventTakeRequest && ev.deadline <= 0) return;
  // A full queue drops the request: it stays pending at the daemon.
  if (RoomAsks(ev)) (void)s.prompt.room_asks.TrySend(std::move(ev));
}

void syncRole(AttachSession& s) {
  WriteRole* role = s.take.role.get();
  const std::uint64_t epoch = role ? role->roleEpoch() : 0;
  base::Result<protocol::SessionInfo> info = AttachTakeIO(s).info();
  if (!info.ok()) return;
  // The programs running now, as the session's listing has them after the role changed.
  host_terminal::NoteTrellActivity(s.cfg, info->activity);
  chain_notice::NoteChainActivity(s, info->activity);
  chain_notice::NoteAttention(s, info->attention);
  if (!role) return;
  if (info->cols > 0 && info->rows > 0) {
    s.view.pty_geom.store((static_cast<std::uint32_t>(info->cols) << 16) | static_cast<std::uint32_t>(info->rows));
  }
  const write_gate::Resolved r = write_gate::Resolve(OwnFingerprint(s), verb_kit::OwnClientKind(), *info);
  if (!r.ok) return;
  // With pane roles the role frames decide for this principal's panes.
  if (!r.other && role->paneRole() != 0) return;
  roomEvent ev;
  ev.kind = kRoomRoleSync;
  ev.writer = r.writer;
  ev.readOnly = r.other;
  ev.roleEpoch = epoch;
  (void)role->postRoom(std::move(ev));
}

std::string chatSendFromComposer(AttachSession& s, std::string_view text) {
  protocol::SessionChatSendRequest req;
  req.sid = s.args.sid;
  std::string_view body = text;
  // The composer trims its argument: "--paste " with nothing after it comes
  // here as the bare mark, which is a mark with no text, not the text.
  if (body == "--paste") {
    body = {};
    req.paste = true;
  } else if (body.starts_with("--paste ")) {
    body.remove_prefix(8);
    while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) body.remove_prefix(1);
    while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) body.remove_suffix(1);
    req.paste = true;
  }
  req.text = std::string(body);
  if (base::Error err = protocol::Validate(req)) {
    std::string_view msg = err.Text();
    constexpr std::string_view kPrefix = "proto: session.chat.send: ";
    if (msg.starts_with(kPrefix)) msg.remove_prefix(kPrefix.size());
    return "chat: " + std::string(msg);
  }
  const route::AuthState creds = RoomRouteAuth(CurrentAuth(s));
  if (base::Error err = route::controlCmd(s.args.socket, protocol::kVerbSessionChatSend, req, creds)) {
    return chat_text::ExplainChatError(err);
  }
  return req.paste ? "chat sent (pasteable)" : "chat sent";
}

std::string releaseFromComposer(AttachSession& s) {
  const route::AuthState creds = RoomRouteAuth(CurrentAuth(s));
  const base::Error err =
      route::controlCmd(s.args.socket, protocol::kVerbSessionRelease, protocol::SidRequest{.sid = s.args.sid}, creds);
  if (!err) {
    s.status.released_view.store(true);
    return "write mode released — the session is free; keys still reach it until someone takes it";
  }
  if (err.Text().find("not the writer") != std::string::npos) return "this device is not in write mode";
  if (err.Text().find("unknown verb") != std::string::npos) {
    return "the gateway's " + std::string(build_channel::Names().Daemon) + " predates session.release";
  }
  return "release: " + verb_kit::ClassifyChainError(err);
}

void StartRoomWatch(const std::shared_ptr<AttachSession>& s) {
  s->prompt.self = s;
  if (!s->run.room_watches.Add(2)) return;
  auto slot = std::make_shared<RoomSlot>();
  attach::GoThread(s, "room watch", [s, slot] {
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
  if (answer == panels::kPanelTimedOut) return {};
  const bool yes = answer == panels::kPanelYes;
  if (ev.event == protocol::kEventJoinRequest) {
    return yes ? protocol::kVerbSessionJoinApprove : protocol::kVerbSessionJoinRefuse;
  }
  if (ev.event == protocol::kEventTakeRequest) {
    return yes ? protocol::kVerbSessionTakeAccept : protocol::kVerbSessionTakeRefuse;
  }
  return {};
}

void answerGiveUp(AttachSession& s, const protocol::SessionEvent& ev) {
  if (s.wgate.state() != write_gate::State::kWriting) return;
  auto stop = std::make_shared<base::Chan<Pulse>>(0);
  s.take.give_up_stop.store(stop);
  ForwardReadKeys(s);
  std::optional<key_source::PumpKeySource> pump;
  if (s.args.keys != nullptr) {
    pump.emplace(*s.args.keys, *s.keys.clock);
  } else {
    pump.emplace();
  }
  const prompt_panel::Model panel = panels::giveUpPanel(ev);
  const int answer = askPanel(
      s, *pump, [&panel](base::Duration) { return panel; }, std::nullopt,
      /*hidesCompose=*/false, *stop);
  std::shared_ptr<base::Chan<Pulse>> mine = stop;
  (void)s.take.give_up_stop.compare_exchange_strong(mine, nullptr);
  if (answer != panels::kPanelYes) return;
  std::shared_ptr<AttachSession> self = s.prompt.self.lock();
  if (!self) return;
  attach::GoThread(self, "give up", [self, fp = ev.fp, req = ev.req_id] {
    if (base::Error err = attach::AttachTakeIO(*self).accept(fp, req)) {
      attach::showStatusOnce(*self, "take answer: " + verb_kit::ClassifyChainError(err));
    }
  });
}

void answerRoomEvent(AttachSession& s, const protocol::SessionEvent& ev) {
  // A question nobody could see is not answered for the user: the request
  // stays pending at the daemon, which decides what becomes of it.
  if (RoomPanelBlocked(s)) return;
  if (ev.event == protocol::kEventTakePending) {
    answerGiveUp(s, ev);
    return;
  }
  if (!panels::roomPanel(base::Duration{}, ev).second) return;
  base::Clock& clock = *s.keys.clock;
  const base::Time now = clock.Now();
  base::Time deadline = now.Add(kRoomAskFor);
  if (ev.event == protocol::kEventTakeRequest && ev.deadline > 0) deadline = base::Time::FromUnix(ev.deadline);
  if (!deadline.After(now)) return;
  ForwardReadKeys(s);
  std::optional<key_source::PumpKeySource> pump;
  if (s.args.keys != nullptr) {
    pump.emplace(*s.args.keys, clock);
  } else {
    pump.emplace();
  }
  const int answer = askPanel(
      s, *pump, [&ev](base::Duration left) { return panels::roomPanel(left, ev).first; }, deadline,
      /*hidesCompose=*/false);
  const std::string_view verb = roomAnswerVerb(ev, answer);
  if (verb.empty()) return;
  const route::AuthState creds = RoomRouteAuth(CurrentAuth(s));
  // The answer is sent off the key loop: a slow daemon holds no keys.
  std::shared_ptr<AttachSession> self = s.prompt.self.lock();
  if (!self) return;
  const protocol::SessionAnswerRequest req = protocol::AnswerFor(ev);
  const std::string what = ev.event == protocol::kEventJoinRequest ? "join answer: " : "take answer: ";
  attach::GoThread(self, "room answer", [self, verb = std::string(verb), req, creds, what] {
    if (base::Error err = route::controlCmd(self->args.socket, verb, req, creds)) {
      RoomAnswerError(*self, what + verb_kit::ClassifyChainError(err));
    }
  });
}

}  // namespace vantel::app::composer
