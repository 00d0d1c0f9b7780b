#include "cli/cmd/vantel/client_paint.h"

#include "cli/cmd/vantel/attach_session.h"

namespace vantel::cmd {

void ArmClientPaint(AttachSession&) {}
FrameRoute RouteFrame(AttachSession&, bool, std::string_view) { return {}; }
std::string PrepareFrame(AttachSession&, std::uint8_t, std::string_view bytes, bool) { return std::string(bytes); }
std::pair<int, int> PaintSize(AttachSession&) { return {80, 24}; }
void FeedPaintVTAt(AttachSession&, bool, std::string_view, int, int) {}
void FeedPaintVT(AttachSession&, bool, std::string_view) {}
void WritePaintedFrameLocked(AttachSession&, std::uint8_t, bool, std::string_view, const FrameRoute&) {}
void KeepOnlyLatestFrameLocked(AttachSession&) {}
std::string PaintedPicture(const screen::Model&, int, int, FirstOpenFields*) { return {}; }
PaintViewport PaintViewportFor(int grid_rows, int, int) { return {0, grid_rows}; }
std::string BuildPaintFrameAt(int, int, int, int, int, int, const screen_grid::Grid&) { return {}; }

}  // namespace vantel::cmd
