#include "cli/app/transport/transport.h"

#include <thread>
#include <utility>

#include "base/chan.h"
#include "base/format.h"
#include "base/select.h"
#include "base/strings.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/composer/upload_ctl.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"
#include "cli/internal/routes/route_requests/route_requests.h"

namespace vantel::app::transport {

namespace {

using attach::AttachSession;
using transport_target::Kind;

constexpr std::string_view kBusy = "a switch is already in progress";

base::Duration RemainingOf(const base::Context& ctx) {
  const std::optional<base::Time> deadline = ctx.Deadline();
  if (!deadline) return ActiveVars().probe_timeout;
  return std::max<base::Duration>(deadline->Sub(base::DefaultClock().Now()), std::chrono::milliseconds(1));
}

base::Result<Vars::Dialled> ProbeDial(const base::Context& ctx, const std::string& socket, const Target& t) {
  if (const auto& f = ActiveVars().probe_dial) return f(ctx, socket, t);
  if (t.route) {
    VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, t.route->Open());
    return Vars::Dialled{std::move(conn), t.route->Name(), route::viaFor(t.route.get())};
  }
  quillane_transport::StreamOptions opts;
  opts.socket = socket;
  opts.name = route::serviceName();
  opts.gateway = t.gateway;
  opts.relay = t.relay;
  opts.pick = t.pick;
  opts.transport = route::TransportFlag();
  opts.svc_version = std::string(build_version::Version());
  opts.timeout = RemainingOf(ctx);
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, quillane_transport::Open(opts));
  return Vars::Dialled{std::move(conn), t.gateway, ""};
}

base::Result<std::string> ProbeLogin(base::Conn& conn, const std::string& name, const std::string& via,
                                     const route::AuthState& auth) {
  if (const auto& f = ActiveVars().probe_login) return f(conn, name, via, auth);
  base::Result<route::LoginOutcome> login = route::authenticateWithOrigin(conn, name, via, auth);
  if (!login.ok()) return route::withRouteDiagnosis(route::localClosedErr(login.error(), via, auth.user), conn);
  return login->instance_id;
}

// Dials and logs in on a connection of the probe's own, closed when the
// probe ends and at once when the context ends first.
base::Result<std::string> ProbeOnOwnConnection(const base::Context& ctx, const std::string& socket, const Target& t,
                                               const route::AuthState& auth) {
  base::Result<Vars::Dialled> dialled = ProbeDial(ctx, socket, t);
  if (!dialled.ok()) return base::Errorf("dial failed: %w", dialled.error());
  std::shared_ptr<base::Conn> conn = dialled->conn;
  base::Chan<std::monostate> finished(0);
  std::thread closer([conn, finished, done = ctx.Done()] {
    base::Select sel;
    sel.OnRecv(done, [](auto) {});
    sel.OnRecv(finished, [](auto) {});
    sel.Wait();
    (void)conn->Close();
  });
  struct Leave {
    base::Chan<std::monostate> finished;
    std::thread& closer;
    ~Leave() {
      finished.Close();
      closer.join();
    }
  } leave{finished, closer};
  if (base::Error err = ctx.Err()) return err;
  if (std::optional<base::Time> deadline = ctx.Deadline()) {
    conn->SetDeadline(std::chrono::steady_clock::now() + deadline->Sub(base::DefaultClock().Now()));
  }
  base::Result<std::string> id = ProbeLogin(*conn, dialled->name, dialled->via, auth);
  if (!id.ok()) return base::Errorf("authentication failed: %w", id.error());
  return *id;
}

bool CommitRelay(AttachSession& s, const Snapshot& snap, const Box& box, const Target& target) {
  const std::shared_ptr<relay_select::Selector>& rs = box.rs;
  if (!rs) return false;
  const relay_select::DialTarget pin =
      target.is_auto ? relay_select::DialTarget{} : relay_select::DialTarget{target.relay, target.pick};
  std::optional<relay_select::DialTarget> prev = rs->swapTransportPin(pin, snap.chosen);
  if (!prev) return false;
  if (!ApplyRoutes(snap, nullptr, rs)) {
    rs->undoTransportPin(pin, *prev);
    return false;
  }
  if (!target.is_auto) rs->setLastTried(target.relay, target.pick);
  // The relay daemon forgets what it held for the relay; the switch is
  // committed whatever it answers.
  (void)quillane_transport::ResetRelay(s.args.socket, target.relay);
  return true;
}

}  // namespace

bool Leaving(AttachSession& s) {
  const std::int32_t spin = s.spin_state.load();
  return spin == attach::kSpinQuit || spin == attach::kSpinDetach || spin == attach::kSpinSwitch || s.run.done.Closed();
}

void Notify(AttachSession& s, const std::string& notice) {
  if (const auto& f = ActiveVars().notify) return f(s, notice);
  composer::showComposerNotice(s, notice);
}

RouteList& RouteListStep() {
  static RouteList step;
  return step;
}

Vars& ActiveVars() {
  static Vars v;
  return v;
}

ScopedVars::ScopedVars(Vars v) : saved_(std::exchange(ActiveVars(), std::move(v))) {}

ScopedVars::~ScopedVars() { ActiveVars() = std::move(saved_); }

std::string TransportNotice(std::string_view text) {
  return display_text::Clean("transport: " + base::strings::ReplaceAll(text, "\n", " "));
}

std::string StartTransportNoted(AttachSession& s, const std::string& words, const std::string& message) {
  if (s.transport.busy.load()) return TransportNotice(std::string(kBusy) + " — wait for its result");
  base::Result<transport_target::Words> w = transport_target::ParseTransportVerb(words);
  if (!w.ok()) return TransportNotice(w.error().Text());
  base::Result<Box> box = transport_target::Load(s.args.socket);
  if (!box.ok()) return TransportNotice(box.error().Text());
  if (w->kind == Kind::kNone) {
    return RouteListStep()(s, w->this_only, message, *box);
  }
  base::Result<Target> target = box->Resolve(w->kind, w->arg);
  if (!target.ok()) {
    return TransportNotice(base::Sprintf("%s — refused: %v", base::strings::Join(base::strings::Fields(words), " "),
                                         target.error()));
  }
  std::string notice = BeginTransport(s, nullptr, *box, *target);
  // The other clients of the box are asked to follow, whatever this switch
  // then does.
  if (!w->this_only) notice += route_requests::Announce(*box, *target);
  return notice;
}

std::string BeginTransport(AttachSession& s, Done done, const Box& box, const Target& target) {
  bool idle = false;
  if (!s.transport.busy.compare_exchange_strong(idle, true)) {
    Outcome busy{TransportNotice(std::string(kBusy) + " — wait for its result"), false, std::string(kBusy)};
    if (done) done(busy);
    return busy.notice;
  }
  if (!target.is_auto && box.IsCurrent(attach::IsConnected(s), target)) {
    s.transport.busy.store(false);
    Outcome already{TransportNotice("already on " + target.display()), true, "already on " + target.display()};
    if (done) done(already);
    return already.notice;
  }
  Snapshot snap = SnapshotTransport(box);
  std::shared_ptr<AttachSession> self = s.dispatch.self.lock();
  auto task = [&s, self, done = std::move(done), snap = std::move(snap), box, target] {
    Outcome out = SwitchTransport(s, snap, box, target);
    s.transport.busy.store(false);
    if (done) {
      done(out);
    } else {
      Notify(s, out.notice);
    }
  };
  if (self) {
    attach::GoThread(self, "route switch", std::move(task));
  } else {
    std::thread(std::move(task)).detach();
  }
  return TransportNotice("probing " + target.display() + "…");
}

Snapshot SnapshotTransport(const Box& box) {
  Snapshot snap{.route = route::SelectedRoute(), .sel = relay_select::Current()};
  if (box.rs) {
    snap.chosen = box.rs->effectiveChosen();
    snap.pin = box.rs->transportPin();
  }
  return snap;
}

Outcome SwitchTransport(AttachSession& s, const Snapshot& snap, const Box& box, const Target& target) {
  std::shared_ptr<const client_auth::AuthState> a = attach::CurrentAuth(s);
  route::AuthState auth;
  if (a) auth = route::AuthState{.user = a->user, .signers = a->signers, .origin = a->origin};
  if (base::Error err = ProbeTransport(s.args.socket, box.AllowedInstances(), target, auth)) {
    return {TransportNotice(base::Sprintf("%s — refused: %v", target.display(), err)), false, err.Text()};
  }
  if (CommitIfCurrent(s, snap, box, target)) return {TransportNotice(target.display() + " — switching…"), true, ""};
  return {TransportNotice("switch abandoned — the session changed"), false, "the session changed"};
}

base::Error ProbeTransport(const std::string& socket, const std::vector<std::string>& allowed, const Target& target,
                           const route::AuthState& auth) {
  if (allowed.empty()) {
    return base::Errorf("this box has no recorded %s instance id to compare %s against", build_channel::Names().Daemon,
                        target.display());
  }
  const base::Duration timeout = ActiveVars().probe_timeout;
  auto [ctx, cancel] = base::WithTimeout(base::Background(), timeout);
  struct Probed {
    std::string id;
    base::Error err;
  };
  base::Chan<Probed> result(1);
  std::thread([ctx = ctx, socket, target, auth, result] {
    base::Result<std::string> id = ProbeOnOwnConnection(ctx, socket, target, auth);
    (void)result.TrySend(id.ok() ? Probed{*id, {}} : Probed{"", id.error()});
  }).detach();
  const base::Error timed_out = base::Errorf("timed out after %s", base::FormatDuration(timeout));
  base::Error out;
  base::Select sel;
  sel.OnRecv(result, [&](std::optional<Probed> p) {
    // The probe's connection carries the same deadline: a login that failed
    // at it timed out too.
    if (p && p->err && (ctx.Err() || route::isDeadlineTimeout(p->err))) {
      out = timed_out;
      return;
    }
    out = p ? JudgeProbe(p->id, p->err, allowed) : base::MakeError("the probe gave no answer");
  });
  sel.OnRecv(ctx.Done(), [&](auto) { out = timed_out; });
  sel.Wait();
  cancel();
  return out;
}

base::Error JudgeProbe(const std::string& instance_id, const base::Error& err, const std::vector<std::string>& allowed) {
  if (err) return err;
  for (const std::string& id : allowed) {
    if (id == instance_id) return {};
  }
  return base::Errorf("%s instance id %q is not this box's (%s)", build_channel::Names().Daemon, instance_id,
                      base::strings::Join(allowed, ", "));
}

bool CommitIfCurrent(AttachSession& s, const Snapshot& snap, const Box& box, const Target& target) {
  if (Leaving(s)) return false;
  if (const auto& hook = ActiveVars().commit_hook) hook();
  const bool ok = target.kind == Kind::kRelay ? CommitRelay(s, snap, box, target) : ApplyRoutes(snap, target.route, nullptr);
  if (!ok) return false;
  if (snap.route) snap.route->CloseLive();
  DropForTransport(s);
  return true;
}

bool ApplyRoutes(const Snapshot& snap, std::shared_ptr<route::Route> route,
                 std::shared_ptr<relay_select::Selector> sel) {
  if (!route::SwapSelectedRoute(snap.route, route)) return false;
  if (!relay_select::SwapCurrent(snap.sel, std::move(sel))) {
    (void)route::SwapSelectedRoute(std::move(route), snap.route);
    return false;
  }
  return true;
}

void DropForTransport(AttachSession& s) {
  if (attach::IsConnected(s)) {
    s.stream.drop_cause.store(std::make_shared<const std::string>(""));
    attach::CloseConn(s);
    return;
  }
  (void)s.run.force_redial.TrySend(session::Pulse{});
}

void InstallTransport() {
  composer::ProcessComposedHooks()[session::kActionTransport] = [](AttachSession& s, const std::string& arg) {
    return session::Composed{session::kActionNone, StartTransportNoted(s, arg, "")};
  };
  composer::ProcessComposedHooks()[session::kActionRelays] = [](AttachSession& s, const std::string&) {
    return session::Composed{session::kActionNone, StartTransportNoted(s, "", "transport: /relays is now /transport")};
  };
}

}  // namespace vantel::app::transport
