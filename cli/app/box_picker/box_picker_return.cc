// Back to the box picker when a daemon refused the user or the route had
// none: the picker opens again on the same route with a notice of what
// happened, and the run goes on with whatever is picked there.
#include <unistd.h>

#include <string>

#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/routes/quillane_matrix/gateway_name.h"
#include "cli/internal/sessions/session_flow/session_flow.h"

namespace vantel::app::box_picker {

std::string BoxLabel(std::string_view route_key, const Config& cfg) {
  if (const BoxPref* box = cfg.BoxFor(route_key)) return box->DisplayName();
  if (route_key.empty()) return "this route";
  return quillane_matrix::DisplayGatewayName(route_key, KnownMatrix().get(), cfg);
}

std::string BoxReturnNotice(std::string_view route_key, std::string_view user, std::string_view user_flag,
                            const Config& cfg) {
  const std::string label = BoxLabel(route_key, cfg);
  if (user.empty()) return label + " has no user — ⏎ on + add user to add one";
  const std::string refused = label + " refused user " + std::string(user);
  if (!user_flag.empty()) return refused + " — relaunch without -user, or with the right one";
  return refused + " — ⏎ asks again, or pick or add another user";
}

void InstallBoxReturn() {
  session_flow::ReopenBoxPicker() = [](const std::string& socket, const flow_errors::BoxReturn& ret,
                                       session_flow::RunRecord& record) -> base::Result<session_flow::BoxChoice> {
    // Without a terminal to draw the picker on and read it from, the run
    // ends with the return's own line, which names the remedy.
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) return flow_errors::BoxReturnError(ret);
    ChooseArgs a;
    (void)client_config::Load(a.cfg);
    a.socket = socket;
    a.userFlag = record.user_flag;
    a.gateway = ret.gw_fp;
    a.entryScreen = true;
    record.auth.user = ret.user;
    a.auth = record.auth;
    a.route.Matrix = KnownMatrix();
    a.route.SSH = box_select::CurrentSSHHosts();
    a.route.LocalPresent = box_select::LocalRoutePresent(a.cfg);
    session_flow::DrainTypeahead()();
    a.message = BoxReturnNotice(ret.gw_fp, ret.user, record.user_flag, a.cfg);
    ChooseResult res = ChooseGateway(std::move(a));
    record.auth = std::move(res.auth);
    auto fresh = std::make_shared<Config>();
    if (!client_config::Load(*fresh)) record.cfg = std::move(fresh);
    if (res.kept) return session_flow::BoxChoice{.gateway = ret.gw_fp, .quit = true};
    return session_flow::BoxChoice{.gateway = res.gateway, .quit = false};
  };
}

}  // namespace vantel::app::box_picker
