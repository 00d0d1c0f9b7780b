#include "cli/cmd/vantel/sessions_list.h"

namespace vantel::cmd {

base::Error FormatSessionsTable(base::Writer&, const std::vector<protocol::SessionInfo>&) { return {}; }
int SessionsWatchOn(std::shared_ptr<base::Conn> conn, base::Writer&) {
  (void)conn->Close();
  return SessionsNotBuilt();
}
int SessionsListSelected(const SessionsFlags&, const SessionsEnv&) { return SessionsNotBuilt(); }
int RunSessionsByGateway(const SessionsFlags&, const SessionsEnv&) { return SessionsNotBuilt(); }

OpenListingControlFn& OpenListingControl() {
  static OpenListingControlFn fn = [](const agent_target::Target& t, std::string* version) {
    return t.OpenControl(version);
  };
  return fn;
}

}  // namespace vantel::cmd
