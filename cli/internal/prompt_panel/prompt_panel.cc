#include "cli/internal/prompt_panel/prompt_panel.h"

namespace vantel::prompt_panel {

int Reserved(const Model&) { return 0; }
int Rows(const Model&) { return 0; }
std::string Render(const Model&) { return {}; }
std::string Fallback(const Model&) { return {}; }
std::string Paint(const Model&) { return {}; }

}  // namespace vantel::prompt_panel
