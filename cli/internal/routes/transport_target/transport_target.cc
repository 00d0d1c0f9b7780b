#include "cli/internal/routes/transport_target/transport_target.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/routes/quillane_matrix/pick.h"
#include "cli/internal/boxes/relay_pref/rows.h"
#include "cli/internal/routes/relay_select/relay_errors.h"
#include "cli/internal/routes/relay_select/selector_init.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/instance_id.h"

namespace vantel::transport_target {

namespace {

std::shared_ptr<relay_select::Selector> NewSelector(const std::string& socket, const std::string& gateway) {
  if (const auto& f = ActiveSteps().new_selector) return f(socket, gateway);
  return relay_select::InitRelaySelectorFor(socket, gateway);
}

std::string LocalSocket() {
  if (const auto& f = ActiveSteps().local_socket) return f();
  return local_transport::DefaultSocket();
}

bool Contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

const base::Error& UsageError() {
  static const base::Error& err =
      base::Sentinel("usage — /transport [ssh <host> | relay [<id|face>] | local | auto] [--this]");
  return err;
}

base::Result<Words> ParseTransportVerb(std::string_view text) {
  std::vector<std::string> words;
  bool this_only = false;
  for (std::string& w : base::strings::Fields(text)) {
    if (w == "--this") {
      this_only = true;
    } else {
      words.push_back(std::move(w));
    }
  }
  VANTEL_ASSIGN_OR_RETURN(Words out, ParseTransportWords(words));
  out.this_only = this_only;
  return out;
}

base::Result<Words> ParseTransportWords(const std::vector<std::string>& words) {
  if (words.empty()) return Words{};
  const std::string& first = words[0];
  if (first == "ssh" && words.size() == 2) return Words{.kind = Kind::kSSH, .arg = words[1]};
  if (first == "relay" && words.size() <= 2) return Words{.kind = Kind::kRelay, .arg = words.size() == 2 ? words[1] : ""};
  if (first == "local" && words.size() == 1) return Words{.kind = Kind::kLocal};
  if (first == "auto" && words.size() == 1) return Words{.kind = Kind::kAuto};
  return UsageError();
}

std::string Target::name() const {
  switch (kind) {
    case Kind::kSSH:
      return host;
    case Kind::kLocal:
      return "this machine";
    default:
      if (!title.empty()) return title;
      if (pick.empty()) return relay;
      return relay + " face " + quillane_matrix::SplitPickToken(pick).address;
  }
}

std::string Target::display() const {
  const char* word = kind == Kind::kSSH ? "ssh" : kind == Kind::kLocal ? "local" : "relay";
  std::string shown = std::string(word) + " " + name();
  return is_auto ? "auto (" + shown + ")" : shown;
}

std::string CurrentRouteKey() {
  if (std::shared_ptr<route::Route> r = route::relayFreeRoute()) return r->Name();
  if (std::shared_ptr<relay_select::Selector> sel = relay_select::Current()) return sel->gateway();
  return "";
}

relay_select::DialTarget LiveSwitchBaseline(const relay_select::Selector& rs, bool connected) {
  if (connected) {
    relay_select::DialTarget tried = rs.lastTried();
    if (!tried.relay.empty()) return tried;
  }
  return rs.activeTarget();
}

base::Result<Box> LoadBare() {
  client_config::Config cfg;
  if (base::Error err = client_config::Load(cfg); err && !base::Is(err, base::kNotExist)) return base::Errorf("config: %w", err);
  return Bare(std::move(cfg));
}

base::Result<Box> Bare(client_config::Config cfg) {
  const std::string key = CurrentRouteKey();
  if (key.empty()) return base::MakeError("this session has no route to switch");
  const std::string inst = local_session::liveRouteInstance(key);
  auto owned = std::make_shared<client_config::Config>(std::move(cfg));
  const client_config::BoxPref* box = owned->ResolveBox(key, inst);
  if (!box) return base::MakeError("this session's box is not in the client config");
  return Box{.cfg = std::move(owned), .box = box, .rs = nullptr, .live_inst = inst};
}

base::Result<Box> Load(const std::string& socket) {
  VANTEL_ASSIGN_OR_RETURN(Box box, LoadBare());
  box.rs = box.SelectorFor(socket);
  return box;
}

std::shared_ptr<relay_select::Selector> Box::SelectorFor(const std::string& socket) const {
  if (box->GatewayFP.empty()) return nullptr;
  std::shared_ptr<relay_select::Selector> cur = relay_select::Current();
  if (cur && cur->gateway() == box->GatewayFP) return cur;
  return NewSelector(socket, box->GatewayFP);
}

std::vector<std::string> Box::AllowedInstances() const {
  std::vector<std::string> ids = cfg->BoxInstances(*box);
  if (protocol::instance_id::Valid(live_inst) && !Contains(ids, live_inst)) ids.push_back(live_inst);
  return ids;
}

bool Box::IsCurrent(bool connected, const Target& t) const {
  if (std::shared_ptr<route::Route> r = route::relayFreeRoute()) {
    const std::string via = route::viaFor(r.get());
    if (t.kind == Kind::kSSH) return via != "local" && r->Name() == t.host;
    if (t.kind == Kind::kLocal) return via == "local";
    return false;
  }
  if (t.kind != Kind::kRelay || !rs || rs != relay_select::Current()) return false;
  const relay_select::DialTarget base = LiveSwitchBaseline(*rs, connected);
  return t.relay == base.relay && t.pick == base.pick;
}

std::string Box::TitleFor(const std::string& relay, const std::string& pick) const {
  if (!pick.empty()) return pick;
  const relay_pref::ListView view = rs->uiSnapshot();
  auto url = view.url.find(relay);
  std::string title = url != view.url.end() && !url->second.empty() ? url->second : relay;
  auto lan = view.lan.find(relay);
  if (lan != view.lan.end() && !lan->second.empty()) title += " (lan)";
  return title;
}

std::vector<Target> Box::RelayTargets() const {
  std::vector<Target> out;
  if (!rs) return out;
  const relay_pref::ListView view = rs->uiSnapshot();
  for (const relay_pref::Row& row : relay_pref::Rows(view.prefs, view.faces)) {
    if (row.face && (row.stale || !row.face->Dialable)) continue;
    Target t{.kind = Kind::kRelay, .relay = row.id, .gateway = box->GatewayFP};
    if (row.face) t.pick = row.face->Pick;
    t.title = TitleFor(t.relay, t.pick);
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<Choice> Box::Choices(bool connected) const {
  std::vector<Target> targets = RelayTargets();
  for (const std::string& host : box->SSHHosts) targets.push_back(Target{.kind = Kind::kSSH, .host = host});
  if (box->Local) targets.push_back(Target{.kind = Kind::kLocal});
  std::vector<Choice> out;
  for (Target& t : targets) {
    const bool current = IsCurrent(connected, t);
    out.push_back(Choice{std::move(t), current});
  }
  return out;
}

base::Result<Target> Box::Prepare(Target t) const {
  switch (t.kind) {
    case Kind::kSSH: {
      if (!Contains(box->SSHHosts, t.host)) return base::Errorf("ssh host %q is not a route of this box", t.host);
      VANTEL_ASSIGN_OR_RETURN(t.route, box_select::SSHRouteFor(t.host, *cfg));
      return t;
    }
    case Kind::kLocal:
      if (!box->Local) return base::MakeError("local is not on this box");
      t.route = route::NewLocal(LocalSocket());
      return t;
    case Kind::kRelay:
      if (!rs) return base::MakeError("this box has no relays");
      t.gateway = box->GatewayFP;
      t.title = TitleFor(t.relay, t.pick);
      return t;
    default:
      return UsageError();
  }
}

base::Result<Target> Box::Resolve(Kind kind, const std::string& arg) const {
  switch (kind) {
    case Kind::kSSH:
      return Prepare(Target{.kind = Kind::kSSH, .host = arg});
    case Kind::kLocal:
      return Prepare(Target{.kind = Kind::kLocal});
    case Kind::kAuto:
      return AutoTarget();
    case Kind::kRelay: {
      if (!rs) return base::MakeError("this box has no relays");
      relay_select::DialTarget dt;
      if (!arg.empty()) {
        VANTEL_ASSIGN_OR_RETURN(dt, rs->resolveTransportRef(arg));
      } else {
        dt = rs->preferredTarget();
      }
      if (dt.relay.empty()) return relay_select::kErrNoRelayListed;
      return Prepare(Target{.kind = Kind::kRelay, .relay = dt.relay, .pick = dt.pick});
    }
    default:
      return UsageError();
  }
}

base::Result<Target> Box::AutoTarget() const {
  Target t;
  if (relay_select::DialTarget dt = rs ? rs->preferredTarget() : relay_select::DialTarget{}; !dt.relay.empty()) {
    t = Target{.kind = Kind::kRelay, .relay = dt.relay, .pick = dt.pick};
  } else if (!box->PinnedHost.empty() && Contains(box->SSHHosts, box->PinnedHost)) {
    t = Target{.kind = Kind::kSSH, .host = box->PinnedHost};
  } else if (box->Local) {
    t = Target{.kind = Kind::kLocal};
  } else if (!box->SSHHosts.empty()) {
    t = Target{.kind = Kind::kSSH, .host = box->SSHHosts.front()};
  } else {
    return base::MakeError("this box has no route to return to");
  }
  t.is_auto = true;
  return Prepare(std::move(t));
}

Steps& ActiveSteps() {
  static Steps steps;
  return steps;
}

ScopedSteps::ScopedSteps(Steps steps) : saved_(std::exchange(ActiveSteps(), std::move(steps))) {}

ScopedSteps::~ScopedSteps() { ActiveSteps() = std::move(saved_); }

}  // namespace vantel::transport_target
