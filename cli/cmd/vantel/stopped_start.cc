#include "cli/cmd/vantel/stopped_start.h"

namespace vantel::cmd {

StoppedAction StoppedSessionAction(std::string_view, std::string_view, std::string_view, std::string_view,
                                   std::string_view, const std::vector<protocol::SessionInfo>&) {
  return StoppedAction::kAttach;
}
base::Error StoppedRefusalError(std::string kind, std::string notice) {
  return base::Error::Make(StoppedRefusal{std::move(kind), notice}, notice);
}
base::Error RestartAckTimeoutError(base::Error cause) {
  return base::Error::Make(RestartAckTimeout{}, "", {std::move(cause)});
}
std::string ForeignNotice(std::string_view, std::string_view) { return {}; }
std::string GoneNotice(std::string_view) { return {}; }
std::string ForeignWho(std::string_view, std::string_view) { return {}; }
base::Error SendRestart(const std::string&, const std::string&, const client_auth::AuthState&) { return {}; }
StoppedSteps& ActiveStoppedSteps() {
  static StoppedSteps steps;
  return steps;
}
base::Result<session_flow::AttachPlan> PlanAttach(const std::string&, const std::shared_ptr<local_session::Session>&,
                                                  const std::string&, const client_auth::AuthState&) {
  return session_flow::AttachPlan{};
}
base::Error StartBeforeAttach(const std::string&, const local_session::Meta&, const client_auth::AuthState&) {
  return {};
}
void PaintStartingBox(std::string_view, std::string_view, std::string_view) {}
std::pair<bool, base::Error> AutoStartStopped(AttachSession&) { return {true, {}}; }
base::Result<std::vector<protocol::SessionInfo>> BoundedList(
    std::function<base::Result<std::vector<protocol::SessionInfo>>()> listing) {
  return listing();
}
void InstallStoppedStart() {}

}  // namespace vantel::cmd
