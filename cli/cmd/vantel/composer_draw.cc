#include "cli/cmd/vantel/composer_draw.h"

#include "cli/cmd/vantel/attach_session.h"

namespace vantel::cmd {

ComposerState composerState(AttachSession&) { return {}; }
void setComposer(AttachSession&, bool, std::string, int) {}
std::string SpinnerGlyph(std::int64_t) { return {}; }
compose_box::Model composeModel(AttachSession&, std::string_view, int, std::string_view, std::string_view) {
  return {};
}
compose_box::Model connectingBoxModel(int, int, std::string_view, std::string_view, std::string_view, std::int64_t,
                                      const client_config::Config&) {
  return {};
}
std::pair<std::string, std::string> composerNameTags(AttachSession&) { return {}; }
int LoadLevel(const protocol::HostStats&) { return 0; }
int SteadyCursorStyle(int style, bool) { return style; }
std::string fitRouteTag(std::string_view, std::string_view, bool, int) { return {}; }
std::string gatewayLabel(std::string_view, std::string_view, std::string_view) { return {}; }
std::string buildRouteTag(bool, int, std::string_view, int, std::string_view, const client_config::Config&) {
  return {};
}
void drawBoxFeedback(AttachSession&, std::string_view, int, std::string_view, std::string_view) {}
void paintBoxFeedback(AttachSession&, std::string_view, int, std::string_view, std::string_view) {}
void paintUndockedStrip(AttachSession&, const StripModel&) {}
bool paintOpenComposer(AttachSession&, const BoxPaint&) { return false; }
bool paintShownBox(AttachSession&, const BoxPaint&) { return false; }
BoxPaintState boxPaintState(AttachSession&) { return {}; }
StripPaint recordStripPaint(AttachSession&, int, int, bool, bool) { return {}; }
ShownBox takeBoxShown(AttachSession&) { return {}; }
void invalidateBoxClean(AttachSession&) {}
std::pair<int, bool> adaptiveOpening(AttachSession&, int, int) { return {0, false}; }
int usedBottomRow(AttachSession&) { return 0; }
std::string boxReservePrefix(int, int, int, int, bool) { return {}; }
std::string boxReleaseBlob(int, int, int) { return {}; }
void closeBoxDiscard(AttachSession&, bool, bool) {}
void repaintOrNudge(AttachSession&) {}

}  // namespace vantel::cmd
