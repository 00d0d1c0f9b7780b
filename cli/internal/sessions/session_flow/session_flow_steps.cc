// The flow's replaceable steps with their least defaults, and the attach
// step itself.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/clock.h"
#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/pairing/pairing.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/sessions/session_flow/session_flow.h"

namespace vantel::session_flow {

AttachStepFn& AttachStep() {
  static AttachStepFn fn = attachStep;
  return fn;
}

AttachSessionFn& AttachSession() {
  static AttachSessionFn fn = [](AttachSessionArgs) {
    return base::Errorf("%w: no attach installed", route::kErrInternal);
  };
  return fn;
}

namespace {
route::AuthState RouteAuthOf(const client_auth::AuthState& a) {
  return route::AuthState{.user = a.user, .signers = a.signers, .origin = a.origin};
}
}  // namespace

PlanAttachFn& PlanAttach() {
  // The session as the box lists it; a failed listing or an unlisted session
  // still attaches, and the attach reports what it finds.
  static PlanAttachFn fn = [](const std::string& socket, const std::shared_ptr<local_session::Session>& ls,
                              const std::string&, const client_auth::AuthState& auth) -> base::Result<AttachPlan> {
    AttachPlan plan;
    const std::string sid = ls->meta().PtySid;
    auto listed = route::listSessions(socket, RouteAuthOf(auth));
    if (listed.ok()) {
      for (const protocol::SessionInfo& s : *listed) {
        if (s.sid == sid) plan.info = s;
      }
    }
    return plan;
  };
  return fn;
}

DirectTakeoverFn& DirectTakeoverOK() {
  // A listing that fails decides nothing: the attach then reports the cause.
  static DirectTakeoverFn fn = [](const std::string& socket, const std::string&, const std::string& sid,
                                  RunRecord& record) {
    auto listed = route::listSessions(socket, RouteAuthOf(record.auth));
    if (!listed.ok()) return 0;
    bool found = std::any_of(listed->begin(), listed->end(),
                             [&](const protocol::SessionInfo& s) { return s.sid == sid; });
    return found ? 0 : 2;
  };
  return fn;
}

DirectMissingNoticeFn& DirectMissingNotice() {
  static DirectMissingNoticeFn fn = [](const std::string& sid, const std::string& user, const RunRecord&) {
    std::string resume = std::string(build_channel::Names().Client) + " -s " + sid + " --user <user>";
    return "no session " + sid.substr(0, 8) + " for " + user + " — another user's? " + resume;
  };
  return fn;
}

PickLocalFn& PickLocal() {
  static PickLocalFn fn;
  return fn;
}

PickPrintFn& PickPrint() {
  static PickPrintFn fn;
  return fn;
}

EntryScreenFn& OpenEntryScreen() {
  static EntryScreenFn fn = [](const std::string&, const std::string& gateway, const std::string&, RunRecord&) {
    return BoxChoice{.gateway = gateway, .quit = false};
  };
  return fn;
}

ReopenBoxPickerFn& ReopenBoxPicker() {
  static ReopenBoxPickerFn fn = [](const std::string&, const flow_errors::BoxReturn& ret, RunRecord&) {
    return base::Result<BoxChoice>(flow_errors::BoxReturnError(ret));
  };
  return fn;
}

AdoptGatewayFn& AdoptGateway() {
  static AdoptGatewayFn fn = [](const std::string& socket, const std::string& gateway, const std::string& next,
                                const client_auth::AuthState& auth, RunRecord& record) -> base::Result<Adoption> {
    if (next.empty() || (next == gateway && auth.user == record.auth.user)) {
      return Adoption{.gateway = gateway, .auth = record.auth, .proceed = true};
    }
    auto gate = pairing::Gate(socket, next, auth, *record.cfg);
    if (!gate.ok()) return gate.error();
    return Adoption{.gateway = next, .auth = auth, .proceed = *gate};
  };
  return fn;
}

ViewSessionFn& ViewSession() {
  static ViewSessionFn fn = [](const std::string&, const std::string&, const flow_errors::ViewRequest&, RunRecord&) {
    return false;
  };
  return fn;
}

ConnectingBoxFn& PaintConnectingBox() {
  static ConnectingBoxFn fn = [](const local_session::Meta&, const RunRecord&) {};
  return fn;
}

DrainTypeaheadFn& DrainTypeahead() {
  static DrainTypeaheadFn fn = [] {};
  return fn;
}

PickerEventFn& PickerEvent() {
  static PickerEventFn fn = [](std::string_view, std::string_view) {};
  return fn;
}

ClassifyFn& ClassifyError() {
  static ClassifyFn fn = [](const base::Error& err) { return err.Text(); };
  return fn;
}

base::Error refuseSelfAttach(std::string_view sid) {
  const char* env = std::getenv("VANTEL_SID");
  if (env == nullptr || *env == '\0' || sid != env) return {};
  return flow_errors::SelfAttachError(sid);
}

std::string attachFailureNotice(const base::Error& err) {
  if (!err || base::Is(err, flow_errors::Quit()) || base::Is(err, flow_errors::ReturnToPicker()) ||
      base::As<flow_errors::BoxReturn>(err) || base::As<flow_errors::ViewRequest>(err)) {
    return "";
  }
  pairing::PairState state = pairing::PairStateFor(err);
  if (state == pairing::PairState::kPending || state == pairing::PairState::kNotPaired) return "";
  if (const auto* self = base::As<flow_errors::SelfAttach>(err)) return flow_errors::SelfAttachText(self->sid);
  return "attach failed: " + ClassifyError()(err) + " — pick again to retry";
}

base::Error attachStep(const std::string& socket, const std::function<void()>& restore,
                       std::shared_ptr<local_session::Session> ls, const std::string& gateway,
                       const std::string& user_flag, RunRecord& record) {
  const local_session::Meta meta = ls->meta();
  if (meta.PtySid.empty()) {
    return base::Errorf("%w: local session %s has an empty pty sid — not sent to %s", route::kErrInternal,
                        meta.LocalID, std::string(build_channel::Names().Daemon));
  }
  VANTEL_TRY(refuseSelfAttach(meta.PtySid));
  // The last-used time orders the picker; a failed write orders nothing worse.
  (void)ls->Touch(base::DefaultClock().Now().Unix());
  VANTEL_ASSIGN_OR_RETURN(AttachPlan plan, PlanAttach()(socket, ls, gateway, record.auth));
  return AttachSession()(AttachSessionArgs{.socket = socket,
                                           .restore = restore,
                                           .sid = meta.PtySid,
                                           .ls = std::move(ls),
                                           .user_flag = user_flag,
                                           .auth = record.auth,
                                           .plan = std::move(plan),
                                           .cfg = record.cfg});
}

}  // namespace vantel::session_flow
