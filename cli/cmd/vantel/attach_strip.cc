#include "cli/cmd/vantel/attach_strip.h"

#include "cli/cmd/vantel/attach_session.h"

namespace vantel::cmd {

int StripModel::rboxRows() const { return 0; }
int StripModel::reserved() const { return 0; }
std::string StripModel::render() const { return {}; }

StripModel stripFor(AttachSession&, std::string_view, int, std::string_view, std::string_view) { return {}; }
int dockReconnectRowsFor(AttachSession&) { return 0; }
void setDockReconnectRows(AttachSession&, int) {}
std::string DockResizeSeq(int, int, int) { return {}; }

}  // namespace vantel::cmd
