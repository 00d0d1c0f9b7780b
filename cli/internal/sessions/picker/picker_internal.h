// Pieces shared between the picker's source files; not for other packages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/sessions/picker/picker.h"

namespace vantel::picker {

// Unicode lower-casing, code point by code point.
std::string LowerText(std::string_view s);

// "stale" for an entry the daemon did not list, else RemoteState.
std::string EntryStateOf(const Entry& e);

// The two lines of a section divider at the body width.
std::vector<std::string> SectionDivider(int rank, int width);
// The divider lines with an explicit icon (empty: none).
std::vector<std::string> SectionHeadingLines(std::string_view icon, std::string_view label, int width);

// The harness section's lines and the index of the selected row's line, or -1.
std::pair<std::vector<std::string>, int> RenderHarnesses(Model& m, int row_width, int heading_width);
std::vector<std::string> HarnessHeading(std::string_view project, int width);
std::vector<std::string> HarnessNoticeLines(std::string_view wide, std::string_view narrow, int width,
                                            int heading_width);
std::vector<std::string> WrapNoticeRow(std::string_view text, int width);
// The violet shown-harness line under the current entry, or "".
std::string ShownLine(const Model& m, const Entry& e);

// Row 1's key hints, the box under them, and the second legend fitted to
// the box.
std::string TabBar(const Model& m, const Palette& p);
list_frame::FrameBox SessionBox(Model& m, const Palette& p);
std::string SecondNavFit(const Model& m);
// The tab cells with their counts and the tab hints.
std::string TabLine(const Model& m, const Palette& p);
// The tab cells alone.
std::string TabCells(const Model& m, const Palette& p);

// The quota tab's screen.
void RenderQuota(const std::function<void(std::string_view)>& write, Model& m, int64_t now, const Palette& p);

}  // namespace vantel::picker
