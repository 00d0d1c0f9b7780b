// The interactive run once the terminal is ours: the loop of pairing gate
// and session flow, and the flow itself, which attaches a named session or
// the picker's choice and goes on as each attach's result says (see
// flow_errors). Steps that belong to screens and parts built elsewhere are
// replaceable std::function slots; the program installs the real ones at
// start (cmd's InstallSessionFlowSteps), tests swap them with ScopedStep.
// Everything here runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/routes/attach_auth/attach_auth.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/sessions/run_record/run_record.h"
#include "core/protocol/session.h"

namespace vantel::session_flow {

using run_record::RunRecord;
using run_record::ScopedStep;

struct RunArgs {
  std::string socket;              // relay transport socket
  std::function<void()> restore;   // the terminal restore, handed to every attach
  std::string sid;                 // the -s value, may be empty
  std::string gateway;             // the chosen gateway key
  bool open_entry = false;         // open the entry screen (box picker) first
  bool local_present = false;      // a local route exists
  RunRecord record;
  bool view = false;               // --view: a named session opens in view mode
};

// The whole interactive run; its error (or none) goes to the run's finish.
base::Error Run(RunArgs args);

// The session flow for one gateway: a direct attach of sid (a view of it
// with view set), else the picker.
base::Error openSessionFlow(const std::string& socket, const std::function<void()>& restore, const std::string& sid,
                            const std::string& gateway, const std::string& user_flag, RunRecord& record,
                            bool view = false);

// The flow around one attach: connecting box, attach step, one
// re-authentication after a pending or failed login, the refused-user turn
// to the box picker. tag is "_direct" or empty.
base::Error attachOrAuth(const std::string& socket, const std::function<void()>& restore,
                         const std::shared_ptr<local_session::Session>& ls, const std::string& gateway,
                         const std::string& user_flag, RunRecord& record, std::string_view tag);

// A return to the box picker for the route key and user, with a "picker"
// event of the cause on the connection log of sid (the log without a session
// for an empty sid).
base::Error boxReturnFor(std::string_view sid, std::string_view cause, const std::string& route_key,
                         const std::string& user);
// A login the daemon refused the user at turned into that return, its cause
// "user_refused" and the suffix of where ("_gate", "_create", "_direct" or
// ""); any other error, and none, comes back unchanged.
base::Error userRefusedReturn(const base::Error& err, std::string_view sid, std::string_view suffix,
                              const std::string& route_key, const std::string& user);

// The picker notice for an attach that failed: empty when the error ends the
// flow or steers it (none, quit, return to picker, pending or failed login,
// box return, view request); the self-attach text; else "attach failed: "
// + the classifier's line + " — pick again to retry".
std::string attachFailureNotice(const base::Error& err);

// A SelfAttach error when sid is the session this terminal runs in
// ($VANTEL_SID), else none.
base::Error refuseSelfAttach(std::string_view sid);

// The notice a failed re-authentication leaves for the picker.
inline constexpr std::string_view kAuthAbandonedNotice = "not authenticated for this gateway — press a to authenticate";

// ---- replaceable steps

// What the attach needs beyond the session: filled by PlanAttach.
struct AttachPlan {
  std::optional<protocol::SessionInfo> info;  // the daemon's listing of the session, when known
  std::string attach_box;                     // the box the attach runs on
  bool auto_started = false;                  // the plan started a stopped session
};

// The attach step: sid check, self-attach refusal, Touch, PlanAttach, then
// AttachSession. Default: attachStep below.
using AttachStepFn = std::function<base::Error(const std::string& socket, const std::function<void()>& restore,
                                               std::shared_ptr<local_session::Session> ls, const std::string& gateway,
                                               const std::string& user_flag, RunRecord& record)>;
AttachStepFn& AttachStep();
base::Error attachStep(const std::string& socket, const std::function<void()>& restore,
                       std::shared_ptr<local_session::Session> ls, const std::string& gateway,
                       const std::string& user_flag, RunRecord& record);

// One attach of a planned session (the attach proper). Default: an internal
// error, since only the program can reach the attach.
struct AttachSessionArgs {
  std::string socket;
  std::function<void()> restore;
  std::string sid;
  std::shared_ptr<local_session::Session> ls;
  std::string user_flag;
  client_auth::AuthState auth;
  AttachPlan plan;
  std::shared_ptr<client_config::Config> cfg;
};
using AttachSessionFn = std::function<base::Error(AttachSessionArgs args)>;
AttachSessionFn& AttachSession();

// Plans the attach of a session. Default: the session as the box lists it
// (no info when the listing fails or lacks it).
using PlanAttachFn = std::function<base::Result<AttachPlan>(
    const std::string& socket, const std::shared_ptr<local_session::Session>& ls, const std::string& gateway,
    const client_auth::AuthState& auth)>;
PlanAttachFn& PlanAttach();

// Before a direct attach: 0 attach, 1 the user declined the take-over, 2 no
// such session on the box. Default: 2 for a sid the box does not list, else 0.
using DirectTakeoverFn = std::function<int(const std::string& socket, const std::string& gateway,
                                           const std::string& sid, RunRecord& record)>;
DirectTakeoverFn& DirectTakeoverOK();
// The picker notice for a -s the box does not have.
using DirectMissingNoticeFn =
    std::function<std::string(const std::string& sid, const std::string& user, const RunRecord& record)>;
DirectMissingNoticeFn& DirectMissingNotice();

// The session picker: the picker's component fills it at start (a test of
// the program's wiring holds it filled).
struct PickArgs {
  std::string socket;
  std::string bound_local_id;
  std::string bound_sid;
  std::string gateway;
  bool entered_after_attach = false;
  std::string notice;  // shown once, then cleared
};
struct PickResult {
  std::shared_ptr<local_session::Session> session;  // none with quit or an error
  std::string gateway;                              // the picker's gateway key
  bool quit = false;
  base::Error err;
  std::optional<client_auth::AuthState> auth;       // the picker's updated credentials
};
using PickLocalFn = std::function<PickResult(const PickArgs& args, RunRecord& record)>;
PickLocalFn& PickLocal();

// When set, a pick is written through it instead of attached (--pick-print).
using PickPrintFn = std::function<base::Error(const std::string& gateway, const std::string& user,
                                              const std::string& sid)>;
PickPrintFn& PickPrint();

// The entry screen (box picker) before the loop: the gateway, or quit.
// Default: the given gateway.
struct BoxChoice {
  std::string gateway;
  bool quit = false;
};
using EntryScreenFn = std::function<BoxChoice(const std::string& socket, const std::string& gateway,
                                              const std::string& sid, RunRecord& record)>;
EntryScreenFn& OpenEntryScreen();
// The box picker after a BoxReturn; may replace record.auth and record.cfg.
// Default: none; the run ends with the BoxReturn's own error.
using ReopenBoxPickerFn = std::function<base::Result<BoxChoice>(
    const std::string& socket, const flow_errors::BoxReturn& ret, RunRecord& record)>;
ReopenBoxPickerFn& ReopenBoxPicker();
// Moving the flow to another gateway (the picker's or the relay selector's):
// the gateway to use and whether to go on. Default: keeps an empty or
// unchanged gateway, else runs the pairing gate for the new one.
struct Adoption {
  std::string gateway;
  client_auth::AuthState auth;
  bool proceed = false;
};
using AdoptGatewayFn = std::function<base::Result<Adoption>(const std::string& socket, const std::string& gateway,
                                                            const std::string& new_gateway,
                                                            const client_auth::AuthState& auth, RunRecord& record)>;
AdoptGatewayFn& AdoptGateway();

// View mode on a session; true when the viewer asks to attach it for
// writing. Default: false.
using ViewSessionFn = std::function<bool(const std::string& socket, const std::string& gateway,
                                         const flow_errors::ViewRequest& request, RunRecord& record)>;
ViewSessionFn& ViewSession();

// The connecting box drawn before an attach. Default: nothing.
using ConnectingBoxFn = std::function<void(const local_session::Meta& meta, const RunRecord& record)>;
ConnectingBoxFn& PaintConnectingBox();

// Discards the keys typed while a login was being refused. Default: nothing.
using DrainTypeaheadFn = std::function<void()>;
DrainTypeaheadFn& DrainTypeahead();

// A "picker" event on the connection log of sid. Default: dropped.
using PickerEventFn = std::function<void(std::string_view sid, std::string_view reason)>;
PickerEventFn& PickerEvent();

// The one line a failed connection chain is shown as. Default: the error's text.
using ClassifyFn = std::function<std::string(const base::Error& err)>;
ClassifyFn& ClassifyError();


// ---- local session records (the layer between the attach and the store)

// The record of sid for user under the gateway's store bucket: the first
// listed one that opens, else a new one; stamped with the box identity.
base::Result<std::shared_ptr<local_session::Session>> findOrCreateLocal(const std::string& socket,
                                                                        const std::string& gateway,
                                                                        const std::string& user,
                                                                        const std::string& sid);
// The same without the box stamp.
base::Result<std::shared_ptr<local_session::Session>> findOrCreateLocalSession(const std::string& socket,
                                                                               const std::string& gateway,
                                                                               const std::string& user,
                                                                               const std::string& sid);

// After the attach's login: reconciles the record's name with the daemon's
// name for the session. push sends the local name to the daemon (run in the
// background by the caller); called only when the local name changed alone.
using NamePushFn = std::function<void(const std::string& local_name)>;
void reconcileLocalName(local_session::Session& ls, std::string_view remote_name, std::string_view remote_source,
                        const NamePushFn& push);

}  // namespace vantel::session_flow
