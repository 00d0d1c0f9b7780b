// The heading and rule that open each state group of the picker's body, and
// each project of its harness section.
#include "cli/internal/sessions/picker/picker_internal.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::picker {

std::vector<std::string> SectionHeadingLines(std::string_view icon, std::string_view label, int width) {
  return {view_style::SectionLabel(icon, label), view_style::Rule(width + 2)};
}

std::vector<std::string> SectionDivider(int rank, int width) {
  return SectionHeadingLines(SectionIcon(rank), SectionLabel(rank), width);
}

}  // namespace vantel::picker
