/*
 * Lays out help text in aligned columns. A node's subtree is flattened into rows, the column
 * widths are measured over the whole list, and each row is then printed with its summary wrapped
 * in the shared column. RenderVerbHelp puts the usage line, these rows and the node's note
 * together into a page. Measuring and printing are separate steps, so a caller can also print rows
 * with widths of its own.
 */
#include "cli/internal/verb_support/verb_kit/cmd_help.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"

namespace vantel::verb_kit {
namespace {

std::size_t Width(std::string_view s) { return base::utf8::RuneCount(s); }

// The widest left column whose summaries still end by column 100.
constexpr std::size_t kWidestAligned = 67;

// Walks depth first and indents command names by two blanks a level. Argument rows get no indent
// here, because it depends on the widest command of the finished list.
void AppendRowsAt(const CmdNode& node, int depth, std::vector<HelpRow>* rows) {
  for (const CmdNode& c : node.children) {
    rows->push_back({std::string(2 * static_cast<std::size_t>(depth), ' ') + std::string(c.name),
                     std::string(c.summary), false});
    std::unique_ptr<base::FlagSet> fs = NewVerbFlagSet(c);
    // A parent's flags come before its children, or they would read as flags of the last child.
    // Its own forms and arguments are not listed.
    if (!c.children.empty()) {
      for (HelpRow& r : FlagRows(fs.get())) rows->push_back(std::move(r));
      AppendRowsAt(c, depth + 1, rows);
      continue;
    }
    // Forms stand in for the argument synopsis, so a leaf never shows both.
    if (!c.forms.empty()) {
      for (const HelpEntry& f : c.forms) rows->push_back({std::string(f.name), std::string(f.summary), true});
    } else if (!c.args.empty()) {
      rows->push_back({std::string(c.args), "", true});
    }
    for (HelpRow& r : FlagRows(fs.get())) rows->push_back(std::move(r));
  }
}

bool HasFlags(const base::FlagSet* fs) {
  if (fs == nullptr) return false;
  bool any = false;
  fs->VisitAll([&](const base::Flag&) { any = true; });
  return any;
}

}  // namespace

std::vector<HelpRow> HelpRows(const CmdNode& node) {
  std::vector<HelpRow> rows;
  AppendRowsAt(node, 1, &rows);
  return rows;
}

std::vector<HelpRow> FlagRows(const base::FlagSet* fs) {
  std::vector<HelpRow> rows;
  if (fs == nullptr) return rows;
  fs->VisitAll([&](const base::Flag& f) {
    // The backquoted word of the usage becomes the value name and stays in the text without its
    // quotes: "lines: `N`, or all" gives `N` and "lines: N, or all". A bool flag has no value name
    // and shows as `[--json]`.
    auto [value_name, usage] = base::UnquoteUsage(f);
    std::string prefix = "[";
    prefix += Width(f.name) == 1 ? "-" : "--";
    prefix += f.name;
    if (!value_name.empty()) prefix += " <" + value_name + ">";
    prefix += "]";
    rows.push_back({std::move(prefix), std::move(usage), true});
  });
  return rows;
}

void ColumnWidths(const std::vector<HelpRow>& rows, std::size_t* widest_command, std::size_t* left) {
  std::size_t w = 0;
  // The command width has to be final before any argument row is measured, hence two loops.
  for (const HelpRow& r : rows) {
    if (!r.arg_row) w = std::max(w, Width(r.prefix));
  }
  // The summary column is set by the rows that have a summary: one without
  // is its prefix alone, and a long argument synopsis (`<user>@<box> <ext>
  // <action> [args…]`) would otherwise push every summary of the page right
  // until each wraps into a column of a few words.
  // Past 67 the summaries could not end by column 100; a row that wide
  // stands alone and its summary goes below it, in the column of the rest.
  std::size_t d = 0;
  for (const HelpRow& r : rows) {
    // With `  stop` (6) as widest command, `[--ssh <host>]` (14) measures 14 + 6 + 3 = 23.
    const std::size_t width = Width(r.prefix) + (r.arg_row ? w + 3 : 0);
    if (!r.summary.empty() && width <= kWidestAligned) d = std::max(d, width);
  }
  *widest_command = w;
  *left = d;
}

std::string RenderRowsAt(const std::vector<HelpRow>& rows, std::size_t arg_indent, std::size_t left) {
  std::string out;
  for (const HelpRow& r : rows) {
    if (r.arg_row) {
      out += AlignedRow(std::string(arg_indent, ' ') + r.prefix, r.summary, left);
    } else {
      out += AlignedRow(r.prefix, r.summary, left);
    }
  }
  return out;
}

std::string RenderRows(const std::vector<HelpRow>& rows) {
  std::size_t w = 0, d = 0;
  ColumnWidths(rows, &w, &d);
  return RenderRowsAt(rows, w + 3, d);
}

std::string AlignedRow(std::string_view prefix, std::string_view summary, std::size_t left) {
  std::string out(prefix);
  if (summary.empty()) {
    out += '\n';
    return out;
  }
  // Column, gap and text add up to 100: a left width of 67 leaves 30 for the summary.
  std::vector<std::string> lines = WrapSummary(summary, 97 - static_cast<long>(left));
  std::size_t w = Width(prefix);
  std::size_t first = 0;
  // A prefix past the column keeps its line to itself, and `first` stays 0 so that all summary
  // lines go below. This test also keeps the unsigned `left - w` from wrapping around.
  if (w > left) {
    out += '\n';
  } else {
    out.append(left - w, ' ');
    out += "   ";
    out += lines.front();
    out += '\n';
    first = 1;
  }
  for (std::size_t i = first; i < lines.size(); ++i) {
    out.append(left + 3, ' ');
    out += lines[i];
    out += '\n';
  }
  return out;
}

std::vector<std::string> WrapSummary(std::string_view text, long width) {
  std::vector<std::string> words = base::strings::Fields(text);
  // Blank text comes back as one line, so the result is never empty and AlignedRow may take its
  // front.
  if (words.empty()) return {std::string(text)};
  // The width is signed because a left width above 97 makes it negative; it is raised to 30 before
  // the cast.
  std::size_t max = static_cast<std::size_t>(std::max(width, 30L));
  std::vector<std::string> lines;
  std::string line = words.front();
  std::size_t line_width = Width(line);
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::size_t ww = Width(words[i]);
    // The extra 1 is the blank before the word; a line of exactly `max` characters still fits.
    if (line_width + ww + 1 > max) {
      lines.push_back(std::move(line));
      line = words[i];
      line_width = ww;
    } else {
      line += ' ';
      line += words[i];
      line_width += ww + 1;
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

std::string RenderVerbHelp(const CmdNode& node, const base::FlagSet* fs) {
  const bool flags = HasFlags(fs);
  std::string page = node.path;
  if (!node.summary.empty()) {
    page += " — ";
    page += node.summary;
  }
  page += "\n\nUsage:\n  ";
  page += node.path;
  if (!node.children.empty()) {
    page += ' ';
    page += node.args.empty() ? std::string_view("<command>") : node.args;
  } else if (!node.args.empty()) {
    page += ' ';
    page += node.args;
  }
  if (flags) page += " [flags]";
  page += '\n';

  // The node's own name serves as a command row, so its flags and arguments are indented from it.
  const HelpRow header{"  " + std::string(node.name), "", false};
  if (!node.children.empty()) {
    std::vector<HelpRow> rows;
    // Without flags of its own, a parent needs no header and the listing starts at its first
    // child.
    if (flags) {
      rows.push_back(header);
      for (HelpRow& r : FlagRows(fs)) rows.push_back(std::move(r));
    }
    for (HelpRow& r : HelpRows(node)) rows.push_back(std::move(r));
    page += "\nCommands:\n";
    page += RenderRows(rows);
  } else {
    std::vector<HelpRow> rows;
    if (!node.forms.empty()) {
      for (const HelpEntry& f : node.forms) rows.push_back({std::string(f.name), std::string(f.summary), true});
    } else if (!node.args.empty()) {
      rows.push_back({std::string(node.args), "", true});
    }
    for (HelpRow& r : FlagRows(fs)) rows.push_back(std::move(r));
    // A leaf with no forms, arguments or flags gets no listing at all, and its page ends after the
    // usage line or the note.
    if (!rows.empty()) {
      rows.insert(rows.begin(), header);
      page += '\n';
      page += RenderRows(rows);
    }
  }
  if (!node.note.empty()) {
    page += '\n';
    page += node.note;
    page += '\n';
  }
  return page;
}

void PrintVerbHelp(base::Writer& out, const CmdNode& node, const base::FlagSet* fs) {
  (void)out.Write(RenderVerbHelp(node, fs));
}

}  // namespace vantel::verb_kit
