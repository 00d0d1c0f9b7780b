#include "cli/internal/sessions/session_flow/session_flow.h"

#include <optional>
#include <utility>

#include "cli/internal/routes/pairing/pairing.h"
#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::session_flow {

namespace {

using pairing::PairState;

bool pendingOrNotPaired(const base::Error& err) {
  PairState state = pairing::PairStateFor(err);
  return state == PairState::kPending || state == PairState::kNotPaired;
}

struct Outcome {
  bool done = false;
  base::Error err;
};

// One session flow: everything it remembers between attaches and pickers.
class FlowState {
 public:
  FlowState(std::string socket, std::string user_flag, std::function<void()> restore, std::string gateway,
            RunRecord record)
      : socket_(std::move(socket)),
        user_flag_(std::move(user_flag)),
        restore_(std::move(restore)),
        gateway_(std::move(gateway)),
        record_(std::move(record)) {}

  Outcome attachDirect(const std::string& sid) {
    int takeover = DirectTakeoverOK()(socket_, gateway_, sid, record_);
    if (takeover == 1) return {.done = true};
    if (takeover == 2) {
      notice_ = DirectMissingNotice()(sid, record_.auth.user, record_);
      pickerReturn("direct_missing");
      entered_after_attach_ = true;
      return {};
    }
    auto ls = findOrCreateLocal(socket_, gateway_, record_.auth.user, sid);
    if (!ls.ok()) return {.done = true, .err = ls.error()};
    bind(**ls);
    base::Error err = attachOrAuth(socket_, restore_, *ls, gateway_, user_flag_, record_, "_direct");
    if (base::Is(err, flow_errors::Quit()) || !err) return {.done = true};
    if (base::Is(err, flow_errors::AuthAbandoned())) {
      notice_ = std::string(kAuthAbandonedNotice);
      pickerReturn("auth_abandoned_direct");
    } else if (!steered(err) && !stayOnFailure(err, "_direct")) {
      return {.done = true, .err = err};
    }
    entered_after_attach_ = true;
    return {};
  }

  void requestView(flow_errors::ViewRequest req) { view_request_ = std::move(req); }

  Outcome step() {
    if (view_request_) {
      flow_errors::ViewRequest req = std::move(*view_request_);
      view_request_.reset();
      std::string gw = req.gw_fp.empty() ? gateway_ : req.gw_fp;
      if (base::Error refusal = refuseSelfAttach(req.sid)) {
        notice_ = refusal.Text();
        pickerReturn("self_view");
        return {};
      }
      if (ViewSession()(socket_, gw, req, record_)) return attachDirect(req.sid);
      return {};
    }
    std::shared_ptr<local_session::Session> next = std::move(switch_target_);
    switch_target_.reset();
    if (!next) {
      auto [session, out] = pick();
      if (out.done || !session) return out;
      next = std::move(session);
    }
    return attachPicked(next);
  }

 private:
  std::pair<std::shared_ptr<local_session::Session>, Outcome> pick() {
    if (auto sel = relay_select::Current()) {
      std::string moved = sel->gateway();
      if (!moved.empty() && moved != gateway_) {
        client_auth::AuthState auth = record_.auth;
        auth.user = !user_flag_.empty() ? user_flag_
                    : record_.cfg   ? record_.cfg->GatewaySelectedUser(moved)
                                    : std::string();
        Outcome out = adopt(moved, auth);
        if (out.done) return {nullptr, out};
      }
    }
    PickArgs args{.socket = socket_,
                  .bound_local_id = bound_local_id_,
                  .bound_sid = bound_sid_,
                  .gateway = gateway_,
                  .entered_after_attach = entered_after_attach_,
                  .notice = notice_};
    PickResult picked = PickLocal()(args, record_);
    notice_.clear();
    if (const auto* view = base::As<flow_errors::ViewRequest>(picked.err)) {
      flow_errors::ViewRequest req = *view;
      req.gw_fp = picked.gateway;
      view_request_ = std::move(req);
      return {nullptr, {}};
    }
    if (picked.err) return {nullptr, {.done = true, .err = picked.err}};
    if (picked.quit) return {nullptr, {.done = true}};
    Outcome out = adopt(picked.gateway, picked.auth.value_or(record_.auth));
    if (out.done) return {nullptr, out};
    return {picked.session, {}};
  }

  Outcome adopt(const std::string& gateway, const client_auth::AuthState& auth) {
    auto adopted = AdoptGateway()(socket_, gateway_, gateway, auth, record_);
    if (!adopted.ok()) return {.done = true, .err = adopted.error()};
    if (!adopted->proceed) return {.done = true};
    gateway_ = adopted->gateway;
    record_.auth = adopted->auth;
    return {};
  }

  Outcome attachPicked(const std::shared_ptr<local_session::Session>& ls) {
    if (const PickPrintFn& print = PickPrint()) {
      return {.done = true, .err = print(gateway_, record_.auth.user, ls->meta().PtySid)};
    }
    bind(*ls);
    base::Error err = attachOrAuth(socket_, restore_, ls, gateway_, user_flag_, record_, "");
    if (!err) return {};
    if (base::Is(err, flow_errors::Quit())) return {.done = true};
    if (base::Is(err, flow_errors::AuthAbandoned())) {
      notice_ = std::string(kAuthAbandonedNotice);
      pickerReturn("auth_abandoned");
    } else if (!steered(err) && !stayOnFailure(err, "")) {
      return {.done = true, .err = err};
    }
    entered_after_attach_ = true;
    return {};
  }

  // A switch, a view request or a return to the picker: stored, not failed.
  bool steered(const base::Error& err) {
    if (const auto* sw = base::As<flow_errors::SwitchTo>(err)) {
      switch_target_ = sw->target;
      return true;
    }
    if (const auto* view = base::As<flow_errors::ViewRequest>(err)) {
      view_request_ = *view;
      return true;
    }
    return base::Is(err, flow_errors::ReturnToPicker());
  }

  bool stayOnFailure(const base::Error& err, std::string_view tag) {
    std::string text = attachFailureNotice(err);
    if (text.empty()) return false;
    notice_ = std::move(text);
    std::string reason = base::As<flow_errors::SelfAttach>(err) ? "self_attach" : "attach_failed";
    pickerReturn(reason + std::string(tag));
    return true;
  }

  void pickerReturn(std::string_view reason) { PickerEvent()(bound_sid_, reason); }

  void bind(const local_session::Session& ls) {
    local_session::Meta meta = ls.meta();
    bound_local_id_ = meta.LocalID;
    bound_sid_ = meta.PtySid;
  }

  std::string socket_;
  std::string user_flag_;
  std::function<void()> restore_;
  std::string gateway_;
  RunRecord record_;  // its auth is the flow's credentials for gateway_
  std::string bound_local_id_;
  std::string bound_sid_;
  bool entered_after_attach_ = false;
  std::shared_ptr<local_session::Session> switch_target_;
  std::optional<flow_errors::ViewRequest> view_request_;
  std::string notice_;
};

}  // namespace

base::Error attachOrAuth(const std::string& socket, const std::function<void()>& restore,
                         const std::shared_ptr<local_session::Session>& ls, const std::string& gateway,
                         const std::string& user_flag, RunRecord& record, std::string_view tag) {
  const local_session::Meta meta = ls->meta();
  PaintConnectingBox()(meta, record);
  base::Error err = AttachStep()(socket, restore, ls, gateway, user_flag, record);
  if (pendingOrNotPaired(err)) {
    DrainTypeahead()();
    auto paired = attach_auth::Reauthenticate()(socket, gateway, record.auth);
    if (!paired.ok()) return paired.error();
    if (!*paired) return flow_errors::AuthAbandoned();
    PaintConnectingBox()(meta, record);
    err = AttachStep()(socket, restore, ls, gateway, user_flag, record);
  }
  return userRefusedReturn(err, meta.PtySid, tag, gateway, record.auth.user);
}

base::Error boxReturnFor(std::string_view sid, std::string_view cause, const std::string& route_key,
                         const std::string& user) {
  PickerEvent()(sid, cause);
  return flow_errors::BoxReturnError({.gw_fp = route_key, .user = user});
}

base::Error userRefusedReturn(const base::Error& err, std::string_view sid, std::string_view suffix,
                              const std::string& route_key, const std::string& user) {
  if (!err || pairing::PairStateFor(err) != PairState::kUserRefused) return err;
  return boxReturnFor(sid, "user_refused" + std::string(suffix), route_key, user);
}

base::Error openSessionFlow(const std::string& socket, const std::function<void()>& restore, const std::string& sid,
                            const std::string& gateway, const std::string& user_flag, RunRecord& record,
                            bool view) {
  VANTEL_TRY(refuseSelfAttach(sid));
  FlowState flow(socket, user_flag, restore, gateway, record);
  if (!sid.empty() && view) {
    flow.requestView({.sid = sid, .gw_fp = gateway, .banner = ""});
  } else if (!sid.empty()) {
    Outcome out = flow.attachDirect(sid);
    if (out.done) return out.err;
  }
  for (;;) {
    Outcome out = flow.step();
    if (out.done) return out.err;
  }
}

base::Error Run(RunArgs args) {
  RunRecord& record = args.record;
  if (!record.cfg) record.cfg = std::make_shared<client_config::Config>();
  std::string gateway = args.gateway;
  if (args.open_entry) {
    BoxChoice entry = OpenEntryScreen()(args.socket, gateway, args.sid, record);
    if (entry.quit) return {};
    gateway = entry.gateway;
  }
  for (;;) {
    base::Error err;
    auto gate = pairing::Gate(args.socket, gateway, record.auth, *record.cfg);
    if (!gate.ok()) {
      err = gate.error();
    } else if (*gate) {
      err = openSessionFlow(args.socket, args.restore, args.sid, gateway, record.user_flag, record, args.view);
      if (pendingOrNotPaired(err)) {
        std::string key = pairing::PairCacheGwFP(gateway);
        if (pairing::ClearPairedCache(*record.cfg, key, record.auth.user)) {
          // The gateway revoked a pairing the cache still held: ask the gate again.
          PickerEvent()("", "pair_revoked");
          continue;
        }
      }
    }
    if (const auto* ret = base::As<flow_errors::BoxReturn>(err)) {
      auto choice = ReopenBoxPicker()(args.socket, *ret, record);
      if (!choice.ok()) return choice.error();
      if (choice->quit) return {};
      gateway = choice->gateway;
      continue;
    }
    return err;
  }
}

}  // namespace vantel::session_flow
