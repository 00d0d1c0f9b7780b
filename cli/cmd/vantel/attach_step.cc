#include "cli/cmd/vantel/attach_step.h"

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "cli/app/attach/attach_refresh.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach_wiring/attach_wiring.h"
#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/boxes/advert_cache/advert_cache.h"
#include "cli/verbs/extension_host/extension_host.h"
#include "cli/app/history/history_pager_ui.h"
#include "cli/app/history_view/history_view.h"
#include "cli/cmd/vantel/cmd_interactive.h"
#include "cli/app/picker/picker_pairing.h"
#include "cli/internal/routes/conn_events/conn_events.h"
#include "cli/app/attach_ends/direct_connect.h"
#include "cli/app/picker/picker_actions.h"
#include "cli/app/picker/picker_run.h"
#include "cli/app/attach_ends/stopped_start.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/app/viewer/viewer_run.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/terminal/term_session/term_session.h"
#include "core/protocol/session.h"

namespace vantel::cmd {

namespace {

route::AuthState StepRouteAuth(const client_auth::AuthState& a) {
  return route::AuthState{.user = a.user, .signers = a.signers, .origin = a.origin};
}

// Tells the daemon the name given here, in the background: the attach does
// not wait for it, and the synced name moves only once the daemon took it.
void PushLocalName(std::string socket, std::string sid, client_auth::AuthState auth,
                   std::shared_ptr<local_session::Session> ls, std::string name) {
  std::thread([socket = std::move(socket), sid = std::move(sid), auth = std::move(auth), ls = std::move(ls),
               name = std::move(name)] {
    base::Error err = route::controlCmd(socket, protocol::kVerbSessionRename,
                                        protocol::SessionRenameRequest{.sid = sid, .name = name}, StepRouteAuth(auth));
    if (!err) (void)ls->SetSyncedPtyName(name);
  }).detach();
}

}  // namespace

base::Error attachSession(session_flow::AttachSessionArgs a) {
  if (a.ls && a.plan.info) {
    session_flow::reconcileLocalName(*a.ls, a.plan.info->name, a.plan.info->name_source,
                                     [&](const std::string& name) { PushLocalName(a.socket, a.sid, a.auth, a.ls, name); });
  }
  const term_session::ProbeResults& probed = term_session::Probed();
  app::attach::AttachArgs args;
  args.socket = std::move(a.socket);
  args.restore = std::move(a.restore);
  args.sid = std::move(a.sid);
  args.ls = std::move(a.ls);
  args.user_flag = std::move(a.user_flag);
  args.auth = std::move(a.auth);
  args.info = std::move(a.plan.info);
  args.attach_box = std::move(a.plan.attach_box);
  args.auto_started = a.plan.auto_started;
  args.keys = &terminal_io::Stdin();
  args.cursor_style = probed.cursor_style;
  args.term_colors = probed.colors;
  return app::attach_wiring::AttachWithLocal(std::move(args));
}

std::size_t drainTypeahead(terminal_io::KeySource& keys) {
  std::size_t n = keys.Pending().size();
  keys.Pending().clear();
  const base::Chan<std::string> q = keys.Chunks();
  while (std::optional<std::string> chunk = q.TryRecv()) n += chunk->size();
  return n;
}

void InstallSessionFlowSteps() {
  // The attach's core reaches its features through these from the first
  // step on (the connecting box and a stopped start paint before an attach).
  app::attach_wiring::InstallAttachFeatures();
  session_flow::AttachSession() = attachSession;
  session_flow::ClassifyError() = verb_kit::ClassifyChainError;
  session_flow::PickerEvent() = [](std::string_view sid, std::string_view reason) {
    conn_events::SessionConnLog(sid).Picker(reason);
  };
  session_flow::DrainTypeahead() = [] { (void)drainTypeahead(terminal_io::Stdin()); };
  session_flow::PaintConnectingBox() = app::attach::PaintConnectingBoxBeforeAttach;
  app::picker::InstallPairingSteps();
  app::picker::InstallSessionPicker(RunWide().pick_print);
  app::picker::InstallPickerActions();
  app::attach_ends::InstallDirectConnect();
  app::attach_ends::InstallStoppedStart();
  app::viewer::InstallViewer();
  app::box_picker::InstallEntryScreen();
  // The box picker's extension cells ask each box's daemon as box.extensions does.
  advert_cache::ProgramSource() = verbs::extension_host::HelloAdverts;
  app::history::InstallHistoryPager();
  app::history_view::InstallHistoryView();
  app::box_picker::InstallBoxReturn();
}

}  // namespace vantel::cmd
