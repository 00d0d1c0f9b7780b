#include "cli/cmd/vantel/attach_output.h"

#include "cli/cmd/vantel/attach_session.h"

namespace vantel::cmd {

void RunReader(std::shared_ptr<AttachSession>, std::shared_ptr<base::Conn>, std::shared_ptr<liveness::Watchdog>) {}
bool DispatchFrame(AttachSession&, base::Conn*, std::uint8_t, std::string_view) { return false; }
void HandleOutputFrame(AttachSession&, base::Conn*, std::uint8_t, std::string_view) {}
ReplayBaseline TakeReplayBaseline(AttachSession&, std::string_view payload) { return {payload, 'A'}; }
std::string FilterOutputFrame(AttachSession&, base::Conn*, std::uint8_t, std::string_view payload) {
  return std::string(payload);
}
TrackedModes TrackScreenModes(AttachSession&, std::string_view payload) { return {std::string(payload), {}}; }
std::string AltExitHeal(AttachSession&) { return {}; }
bool GateFrame(AttachSession&, std::uint8_t, std::string_view) { return false; }
void WriteThrough(AttachSession&, std::string_view) {}
void ResetStreamFilters(AttachSession&) {}
void ShowSessionName(AttachSession&, std::string_view, bool) {}
void FollowSessionRename(AttachSession&, const protocol::SessionInfo&, bool) {}

}  // namespace vantel::cmd
