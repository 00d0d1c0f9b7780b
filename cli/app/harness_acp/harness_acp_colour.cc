/*
 * Builds cells whose plain text stays free of escape bytes while the shown text carries them, so a
 * width is measured on what the reader sees.
 */
#include "cli/app/harness_acp/harness_acp_colour.h"

namespace vantel::app::harness_acp {

Cell Coloured(std::string_view colour, std::string_view text, bool text_only) {
  if (text.empty() || text_only) return PlainCell(text);
  std::string shown;
  shown.reserve(colour.size() + text.size() + kReset.size());
  shown.append(colour).append(text).append(kReset);
  return Cell{std::string(text), std::move(shown)};
}

Cell PlainCell(std::string_view text) { return Cell{std::string(text), std::string(text)}; }

// Both strings grow in step, so order and measured width still agree.
Cell JoinCells(const std::vector<Cell>& cells) {
  Cell out;
  for (const Cell& c : cells) {
    out.plain += c.plain;
    out.shown += c.shown;
  }
  return out;
}

Cell IndentCell(bool text_only) { return Coloured(kDim, kIndent, text_only); }

}  // namespace vantel::app::harness_acp
