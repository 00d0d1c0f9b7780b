#include "cli/verbs/notify/notify_follow.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "base/select.h"
#include "base/timer.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/messages/message_client/client.h"
#include "cli/internal/messages/notify_common/notify_common.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/notify/notice_watch.h"
#include "cli/verbs/notify/notify_internal.h"
#include "cli/verbs/reach/reach_target.h"
#include "core/notify/notify.h"

namespace vantel::verbs::notify {

const base::Error& kErrNotifyStopped = base::Sentinel("notify: stopped");
const base::Error& kErrTimedOut = base::Sentinel("timed out");

namespace {

// The wait after a failed open or a stream: 3 s, then twice the last one up
// to 30 s.
base::Duration Longer(base::Duration d) {
  return d <= base::Duration(0) ? kFirstBackoff : std::min(2 * d, kMaxBackoff);
}

// One control exchange of the follower on this machine's daemon, bounded by
// its 5 s and by ctx.
template <class T>
base::Error FollowControl(const base::Context& ctx, std::string_view verb, const T& payload,
                          const agent_target::Target& local) {
  VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(payload));
  return notify_common::BoundedControl(ctx, verb, base::json::Raw(std::move(raw)), kBoundedCall, local);
}

}  // namespace

// --- the stream loop ---------------------------------------------------------

base::Error NotifyStream::Serve(const base::Context& stop, const base::Chan<protocol::SessionEvent>& events,
                                const EventHandler& on_event) {
  for (;;) {
    std::optional<protocol::SessionEvent> ev;
    bool over = false;
    base::Select sel;
    sel.OnRecv(stop.Done(), [&](auto) { over = true; });
    sel.OnRecv(events, [&](std::optional<protocol::SessionEvent> e) {
      over = !e.has_value();
      ev = std::move(e);
    });
    sel.Wait();
    if (over) return {};
    if (base::Error err = on_event(*ev)) return err;
  }
}

base::Error NotifyStream::Run(const base::Context& stop, const std::function<base::Error()>& on_open,
                              const EventHandler& on_event) const {
  const auto pause = wait ? wait : notify_common::WaitNotifyBackoff;
  base::Duration current = backoff;
  for (;;) {
    if (stop.Err()) return {};
    base::Result<agent_target::SessionEvents> opened = open();
    if (!opened.ok()) {
      warn("watch: " + ChainText(opened.error()));
      current = Longer(current);
    } else {
      base::Error result = on_open ? on_open() : base::Error();
      base::Duration next = Longer(current);
      if (!result) {
        result = Serve(stop, opened->events, on_event);
        next = Longer(backoff);
      }
      opened->stop();
      if (down) down();
      if (base::Is(result, kErrNotifyStopped)) return result;
      if (stop.Err()) return {};
      warn(result ? ChainText(result) + ", reconnecting" : std::string("disconnected, reconnecting"));
      current = next;
    }
    if (!pause(stop, current)) return {};
  }
}

base::Result<bool> LocalDaemonBroadcasts(const agent_target::Target& target) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<message_client::Client> client, reach::MessageClientFor()(target));
  base::Result<std::vector<protocol::NoticeSchema>> topics = client->Topics();
  if (topics.ok()) return true;
  if (base::Is(topics.error(), message_client::kErrTooOld)) return false;
  return topics.error();
}

std::optional<int> EndUnlessQueued(const agent_target::Target& local, std::string_view word,
                                   std::string_view pointer) {
  base::Result<bool> broadcasts = LocalDaemonBroadcasts(local);
  if (!broadcasts.ok()) {
    Diagnose(word, reach::ReachErrorText(broadcasts.error()));
    return 1;
  }
  if (!*broadcasts) return std::nullopt;
  Diagnose(word, base::Sprintf("this %s broadcasts notices: %s", build_channel::Names().Daemon, pointer));
  return 0;
}

// --- the follower --------------------------------------------------------------

void NotifyFollower::Warn(const std::string& text) {
  (void)warn_to_.Write(base::Sprintf("%s notify follow: %s\n", build_channel::Names().Client, text));
}

base::Chan<base::Time> NotifyFollower::After(base::Duration d) const {
  return io_.after ? io_.after(d) : base::After(d);
}

base::Error NotifyFollower::Bounded(const std::function<base::Error(const base::Context&)>& call) {
  auto [ctx, cancel] = base::WithCancel(exit_);
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  std::thread timer([timer = After(kBoundedCall), ctx = ctx, cancel = cancel, timed_out] {
    bool fired = false;
    base::Select sel;
    sel.OnRecv(timer, [&](auto) { fired = true; });
    sel.OnRecv(ctx.Done());
    sel.Wait();
    if (!fired) return;
    timed_out->store(true);
    cancel();
  });
  base::Error err = call(ctx);
  cancel();
  timer.join();
  if (err && timed_out->load()) return kErrTimedOut;
  return err;
}

base::Error NotifyFollower::OnEvent(const protocol::SessionEvent& ev) {
  if (ev.sid != target_) return {};
  if (ev.event == "closed") return kErrNotifyStopped;
  if (ev.event == "notify") {
    EnqueueNotification(ev);
  } else if (ev.event == "activity") {
    SetRecords(ev.activity);
  } else if (ev.event == "dead") {
    SetRecords({});
  }
  return {};
}

void NotifyFollower::EnqueueNotification(const protocol::SessionEvent& ev) {
  if (!ev.notification) return;
  protocol::NotifyPush push = *ev.notification;
  // The follower's name for the sender, when the notification still checks
  // out with it.
  if (!from_.empty() &&
      !vantel::notify::Validate({.id = push.id, .code = push.code, .from = from_, .ref = push.ref, .at = push.at})) {
    push.from = from_;
  }
  base::Error err = Bounded([&](const base::Context& ctx) { return io_.enqueue(ctx, push); });
  if (base::Is(err, kErrTimedOut)) {
    Warn("enqueue: timed out");
  } else if (err) {
    Warn("enqueue: " + ChainText(err));
  }
}

base::Error NotifyFollower::OnOpen() {
  if (!io_.info) return {};
  VANTEL_ASSIGN_OR_RETURN(std::optional<protocol::SessionInfo> info, io_.info());
  if (!info) return kErrNotifyStopped;  // the followed session is gone
  Seed(*info);
  return {};
}

void NotifyFollower::Seed(const protocol::SessionInfo& info) {
  std::unique_lock lock(mu_);
  if (!info.created_by || info.created_by->sid != own_) {
    const bool told = std::exchange(foreign_, true);
    active_ = false;
    lock.unlock();
    if (!told) Warn("! activity of " + target_ + " is not relayed: it was not created by this session");
    return;
  }
  foreign_ = false;
  active_ = true;
  connected_ = true;
  records_ = info.alive ? info.activity : std::vector<protocol::ActivityRecord>{};
  const bool send = !records_.empty() || reported_;
  lock.unlock();
  if (send) SendRecords();
}

void NotifyFollower::SetRecords(std::vector<protocol::ActivityRecord> records) {
  {
    std::lock_guard lock(mu_);
    records_ = std::move(records);
  }
  SendRecords();
}

protocol::ActivityReportRequest NotifyFollower::Request(std::vector<protocol::ActivityRecord> records) const {
  // The followed session's own records name the box it is on as this side
  // knows it.
  for (protocol::ActivityRecord& r : records) {
    if (!r.path.empty()) continue;
    r.session.gateway_fp = child_.gateway_fp;
    r.session.box = child_.box;
  }
  return protocol::ActivityReportRequest{
      .origin_sid = own_, .child = child_, .child_created_by = own_, .records = std::move(records)};
}

void NotifyFollower::SendRecords() {
  std::lock_guard sending(send_mu_);
  protocol::ActivityReportRequest req;
  {
    std::lock_guard lock(mu_);
    if (!active_ || off_ || !io_.report) return;
    req = Request(records_);
    reported_ = !req.records.empty();
  }
  Deliver(req);
}

void NotifyFollower::Deliver(const protocol::ActivityReportRequest& req) {
  base::Error err = Bounded([&](const base::Context& ctx) { return io_.report(ctx, req); });
  if (!err) return;
  if (base::Is(err, kErrTimedOut)) {
    Warn("activity.report: timed out");
    return;
  }
  if (err.Text().find("unknown verb") == std::string::npos) {
    Warn("activity.report: " + ChainText(err));
    return;
  }
  bool was_off = false;
  {
    std::lock_guard lock(mu_);
    was_off = std::exchange(off_, true);
  }
  if (!was_off) {
    Warn(base::Sprintf("! activity relay is off: the local %s does not know activity.report",
                       build_channel::Names().Daemon));
  }
}

void NotifyFollower::Resend() {
  bool send = false;
  {
    std::lock_guard lock(mu_);
    send = connected_ && !records_.empty();
  }
  if (send) SendRecords();
}

void NotifyFollower::StreamDown() {
  std::lock_guard lock(mu_);
  connected_ = false;
}

void NotifyFollower::BeginExitBound() {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  exit_ = ctx;
  exit_stop_ = cancel;
  finished_ = base::Chan<int>(0);
  armed_ = false;
}

void NotifyFollower::ArmExit() {
  std::lock_guard lock(mu_);
  if (std::exchange(armed_, true)) return;
  arm_thread_ = std::thread([timer = After(kExitBound), finished = finished_, stop = exit_stop_] {
    bool fired = false;
    base::Select sel;
    sel.OnRecv(timer, [&](auto) { fired = true; });
    sel.OnRecv(finished);
    sel.Wait();
    if (fired) stop();
  });
}

void NotifyFollower::EndExitBound() {
  finished_.Close();
  exit_stop_();
}

bool NotifyFollower::Joined(const base::Chan<int>& done) {
  if (done.Closed()) return true;
  bool joined = false;
  base::Select sel;
  sel.OnRecv(done, [&](auto) { joined = true; });
  sel.OnRecv(exit_.Done());
  sel.Wait();
  return joined;
}

void NotifyFollower::FinishRelay(const base::Chan<int>& done) {
  ArmExit();
  if (!Joined(done)) {
    Warn("! the activity re-send did not end within the exit bound");
    return;
  }
  bool send = false;
  {
    std::lock_guard lock(mu_);
    send = active_ && !off_ && io_.report;
    active_ = false;
    records_.clear();
    reported_ = false;
  }
  // The one report without records that clears the relayed table.
  if (!send) return;
  std::lock_guard sending(send_mu_);
  Deliver(Request({}));
}

void NotifyFollower::Run(const base::Context& stop) {
  BeginExitBound();
  // A signal arms the exit bound: what still runs 2 s later is cut.
  std::thread on_stop([this, stop, finished = finished_] {
    bool stopped = false;
    base::Select sel;
    sel.OnRecv(stop.Done(), [&](auto) { stopped = true; });
    sel.OnRecv(finished);
    sel.Wait();
    if (stopped) ArmExit();
  });
  auto [resend_ctx, resend_cancel] = base::WithCancel(stop);
  base::Chan<int> resend_done(0);
  std::thread resend([this, resend_ctx = resend_ctx, resend_done] {
    for (;;) {
      bool due = false;
      base::Select sel;
      sel.OnRecv(After(kResendEvery), [&](auto) { due = true; });
      sel.OnRecv(resend_ctx.Done());
      sel.Wait();
      if (!due) break;
      Resend();
    }
    resend_done.Close();
  });
  const NotifyStream stream{.open = io_.watch,
                            .backoff = io_.backoff,
                            .warn = [this](const std::string& text) { Warn(text); },
                            .down = [this] { StreamDown(); },
                            .wait = io_.wait};
  (void)stream.Run(stop, [this] { return OnOpen(); },
                   [this](const protocol::SessionEvent& ev) { return OnEvent(ev); });
  resend_cancel();
  FinishRelay(resend_done);
  EndExitBound();
  resend.join();
  on_stop.join();
  if (arm_thread_.joinable()) arm_thread_.join();
}

// --- the verb ------------------------------------------------------------------

std::string FollowFrom(std::string_view address, std::string_view sid, const addr::Resolved& rs) {
  std::string gateway;
  if (base::Result<addr::Parsed> p = addr::Parse(address); p.ok()) gateway = p->Gateway;
  if (!IsHostLabel(gateway)) gateway = rs.GatewayFP;
  if (sid.size() < 8 || !IsHostLabel(gateway)) return {};
  return rs.User + "@" + gateway + "/" + std::string(sid.substr(0, 8));
}

FollowCheck PrecheckNotifyFollow(const std::vector<std::string>& args) {
  const verb_kit::CmdNode& node = verb_kit::HelpNode({"notify", "follow"});
  FollowCheck c;
  c.fs = verb_kit::VerbFlagSetOrEmpty(node);
  auto fail = [&](int code) {
    c.ended = true;
    c.code = code;
    return std::move(c);
  };
  const RouteLeaf leaf = ParseRouteLeaf(node, *c.fs, args, "follow");
  if (leaf.ended) return fail(leaf.code);
  c.route = leaf.route;
  if (c.fs->Args().size() != 1) return fail(verb_kit::UsageFail(node, c.fs.get(), "notify follow: needs one <addr>"));
  c.addr = c.fs->Args().front();
  return c;
}

int RunNotifyFollow(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env) {
  FollowCheck c = PrecheckNotifyFollow(args);
  if (c.ended) return c.code;
  const verb_kit::CmdNode& node = verb_kit::HelpNode({"notify", "follow"});
  // The address first: one whose box names nothing is refused before the
  // local daemon is asked anything.
  base::Result<addr::Resolved> rs = agent_target::ResolveAgentAddr(c.addr, false, env.relay_tool, *env.cfg);
  if (!rs.ok()) {
    return verb_kit::AddressFail(node, c.fs.get(), rs.error(), base::Sprintf("notify follow: %v", rs.error()));
  }
  const agent_target::Target local = notify_common::LocalNotifyTarget(env.auth, env.cfg);
  if (std::optional<int> end = EndUnlessQueued(
          local, "follow",
          base::Sprintf("run `%s notify watch session.state --subject <address>` instead", verb_kit::ProgramName()))) {
    return *end;
  }
  std::optional<std::string> own = notify_common::RequireNotifySession("follow");
  if (!own) return 1;
  int refused = 1;
  std::optional<agent_target::Target> target = agent_target::NewAgentTargetWithOverride(
      *rs, c.route.quillane, env.cfg, env.auth, env.socket_flag, c.route.ssh, verb_kit::Stderr(), &refused);
  if (!target) return refused;
  sessions_io::TargetInfo found = sessions_io::MatchTargetInfo(node, c.fs.get(), "follow", c.addr, std::move(*target));
  if (found.done) return found.code;

  const agent_target::Target followed = *found.target;
  const std::string sid = found.info.sid;
  FollowIO io;
  io.watch = [followed] { return agent_target::WatchAgentSessions(followed); };
  io.enqueue = [local, own = *own](const base::Context& ctx, const protocol::NotifyPush& push) {
    return FollowControl(ctx, protocol::kVerbNotifyEnqueue,
                         protocol::NotifyEnqueueRequest{.origin_sid = own, .notification = push}, local);
  };
  io.report = [local](const base::Context& ctx, const protocol::ActivityReportRequest& req) {
    return FollowControl(ctx, protocol::kVerbActivityReport, req, local);
  };
  io.info = [followed, sid]() -> base::Result<std::optional<protocol::SessionInfo>> {
    VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::SessionInfo> listed, followed.ListSessions());
    for (protocol::SessionInfo& s : listed) {
      if (s.sid == sid) return std::optional<protocol::SessionInfo>(std::move(s));
    }
    return std::optional<protocol::SessionInfo>();
  };
  const protocol::ActivitySession child{.gateway = "",
                                        .gateway_fp = rs->GatewayFP,
                                        .box = env.cfg->GatewayName(rs->GatewayFP),
                                        .user = rs->User,
                                        .sid = sid,
                                        .name = found.info.name};
  NotifyFollower follower(std::move(io), sid, FollowFrom(c.addr, sid, *rs), *own, child, verb_kit::Stderr());
  notify_common::NotifyStopContext stop;
  follower.Run(stop.ctx());
  stop.Stop();
  return 0;
}

}  // namespace vantel::verbs::notify
