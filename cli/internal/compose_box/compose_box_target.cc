#include "cli/internal/compose_box/compose_box.h"

namespace vantel::compose_box {

int DraftBoxRows(int rows) { return rows < 5 ? 3 : 4; }

std::string RenderDraft(const DraftBox&) { return {}; }

}  // namespace vantel::compose_box
