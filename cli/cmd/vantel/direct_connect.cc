#include "cli/cmd/vantel/direct_connect.h"

namespace vantel::cmd {

void NoteLaunchWarning(std::string) {}
std::string TakeLaunchWarning() { return {}; }
std::string DirectBox::Render(std::int64_t, bool, std::string_view) const { return {}; }
std::string DirectBox::RenderAt(int, int, std::int64_t, bool, std::string_view) const { return {}; }
std::string DirectBox::WarningLine(int) const { return {}; }
DirectIO StdDirectIO() { return DirectIO{}; }
int DirectTakeoverOK(const std::string&, const std::string&, const std::string&, run_record::RunRecord&) {
  return kDirectAttach;
}
int DirectTakeoverCheck(DirectIO&, const SessionListing&, const DirectBox&, std::string_view) { return kDirectAttach; }
std::string TakeoverQuestion(const protocol::SessionInfo&, std::string_view) { return {}; }
base::Result<std::vector<protocol::SessionInfo>> DirectConnecting(DirectIO&, const DirectBox&,
                                                                 const SessionListing& work) {
  return work();
}
std::string DirectCtrlC(std::string_view chunk, DirectIO&) { return std::string(chunk); }
bool StdTakeoverConfirm(std::string_view) { return true; }
bool TakeoverConfirm(std::string_view, int, int, const std::function<void(std::string_view)>&,
                     const std::function<std::optional<unsigned char>()>&) {
  return true;
}
std::string LocalSessionName(std::string_view, std::string_view, std::string_view) { return {}; }
void InstallDirectConnect() {}

}  // namespace vantel::cmd
