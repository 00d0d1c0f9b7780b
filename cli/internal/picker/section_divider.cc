// The heading and rule that open each state group of the picker's body, and
// each project of its harness section.
#include "cli/internal/glyph/glyph.h"
#include "cli/internal/picker/picker_internal.h"

namespace vantel::picker {

std::vector<std::string> SectionHeadingLines(std::string_view icon, std::string_view label, int width) {
  std::string heading = "\x1b[2m ";
  if (!icon.empty()) {
    heading += icon;
    heading += ' ';
  }
  heading += label;
  heading += " \x1b[0m";
  std::string rule = "\x1b[2m";
  const std::string g = glyph::Now().Rule;
  for (int i = 0; i < width + 2; ++i) rule += g;
  rule += "\x1b[0m";
  return {std::move(heading), std::move(rule)};
}

std::vector<std::string> SectionDivider(int rank, int width) {
  return SectionHeadingLines(SectionIcon(rank), SectionLabel(rank), width);
}

}  // namespace vantel::picker
