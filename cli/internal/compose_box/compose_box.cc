#include "cli/internal/compose_box/compose_box.h"

namespace vantel::compose_box {

int Reserved(const Model&) { return 0; }
std::string Render(const Model&) { return {}; }
std::pair<int, int> CaretPos(const Model&) { return {0, 0}; }
int TotalLines(const Model&) { return 1; }
int DaemonChipWidth(const Model&) { return 0; }
std::string ClearHidden(int, int) { return {}; }
std::string Reserve(int, int, int) { return {}; }
std::string ReserveScroll(int, int, int, int) { return {}; }
std::string ClipRow(std::string_view text, int) { return std::string(text); }
std::string TextRun(const std::vector<std::string>&) { return "--"; }

}  // namespace vantel::compose_box
