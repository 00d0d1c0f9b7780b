// Rendering help: listings of rows in two aligned columns, and a node's page.
//
// Widths count characters (code points), not bytes or display cells. A row's
// summary column starts three blanks right of the widest left text, and
// summaries wrap at 97 columns minus that width (at least 30).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/flag.h"
#include "base/io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"

namespace vantel::verb_kit {

// One row of a listing: a command row, or an argument, form or flag row that
// is indented into the second column.
struct HelpRow {
  std::string prefix;
  std::string summary;
  bool arg_row = false;
};

// The rows of the node's subtree for a Commands listing.
std::vector<HelpRow> HelpRows(const CmdNode& node);
// One argument row per flag, in order of name; none for a null set.
std::vector<HelpRow> FlagRows(const base::FlagSet* fs);

// The column rules: argument rows indented by the widest command prefix + 3,
// then every row aligned at the widest prefix after that.
std::string RenderRows(const std::vector<HelpRow>& rows);
// The same with the indent of argument rows and the left width given.
std::string RenderRowsAt(const std::vector<HelpRow>& rows, std::size_t arg_indent, std::size_t left);
// The widest command prefix (W) and the left width (D) the column rules give
// for the rows.
void ColumnWidths(const std::vector<HelpRow>& rows, std::size_t* widest_command, std::size_t* left);

// One row: the prefix padded to `left`, three blanks and the wrapped summary.
std::string AlignedRow(std::string_view prefix, std::string_view summary, std::size_t left);
// Greedy word wrap at width (at least 30); a word longer than that stands
// alone unbroken.
std::vector<std::string> WrapSummary(std::string_view text, long width);

// The page of a node with its flag set (or none).
std::string RenderVerbHelp(const CmdNode& node, const base::FlagSet* fs);
void PrintVerbHelp(base::Writer& out, const CmdNode& node, const base::FlagSet* fs);

}  // namespace vantel::verb_kit
