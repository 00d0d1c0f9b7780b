// `extension list` and `extension verify`: the installed extensions beside
// the channel's list, and the offline check of each installed version.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "base/tabwriter.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/extensions/extension_account/extension_account.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/extension_verb/extension_verb.h"

namespace vantel::verbs::extension_verb {

namespace {

namespace ext = ::vantel::extension;

// Stands in a cell that has no value: no installed version, no options, no listed version or no
// known minimum.
constexpr std::string_view kEmpty = "\u2014";

// A null inst means the name is only in the channel's list. The check runs here, once for each
// row, so a version that fails it keeps its row and reads like "1.0.0 (refused: ...)"; the exit
// code of list does not depend on it.
std::string InstalledCell(const extension_install::Installer& in, const ext::Installed* inst) {
  if (inst == nullptr) return std::string(kEmpty);
  std::string cell = inst->version;
  if (inst->receipt.dev) cell += " (dev)";
  base::Result<ext::Verified> v = inst->Check(in.trust);
  if (!v.ok()) cell += " (refused: " + display_text::Clean(v.error().Text()) + ")";
  return cell;
}

// Options kept as level = "3" print as level=3, and several are joined with commas. Booleans are
// spelled out because they have no text of their own here. Clean runs on the joined string, so
// names and values both pass through it.
std::string OptionsCell(const ext::Installed* inst) {
  if (inst == nullptr || inst->receipt.options.empty()) return std::string(kEmpty);
  std::vector<std::string> parts;
  for (const auto& [name, value] : inst->receipt.options) {  // a std::map: ascending names
    parts.push_back(name + "=" + (value.is_bool() ? (value.bool_value() ? "true" : "false") : value.text()));
  }
  return display_text::Clean(base::strings::Join(parts, ","));
}

// Prints one row for each name found in either source; the set merges duplicates and sorts them.
// An empty list is valid input: the rows then come from the installed extensions alone, with a
// dash under LATEST.
void PrintExtensionTable(const extension_install::Installer& in, const std::vector<ext::Installed>& installed,
                         const ext::CatalogList& list, base::Writer& out) {
  std::set<std::string> names;
  for (const ext::Entry& e : list.extensions) names.insert(e.name);
  for (const ext::Installed& i : installed) names.insert(i.name);
  base::TabWriter tw(&out, 0, 8, 2, ' ', 0);
  (void)tw.Write("NAME\tINSTALLED\tLATEST\tMIN VANTEL\tOPTIONS\n");
  for (const std::string& name : names) {
    const ext::Entry* entry = nullptr;
    for (const ext::Entry& e : list.extensions) {
      // The first listed entry of a name wins, while the loop over the installed ones below lets
      // the last match win.
      if (e.name == name && entry == nullptr) entry = &e;
    }
    const ext::Installed* inst = nullptr;
    for (const ext::Installed& i : installed) {
      if (i.name == name) inst = &i;
    }
    // The listed version's minimum goes first. The receipt fills in when the name is not listed or
    // its entry gives none, so the column still has a value without the channel's list.
    std::string min = entry != nullptr ? entry->min_vantel : "";
    if (min.empty() && inst != nullptr) min = inst->receipt.min_vantel;
    if (min.empty()) min = kEmpty;
    (void)tw.Write(base::Sprintf("%s\t%s\t%s\t%s\t%s\n", name, InstalledCell(in, inst),
                                 entry != nullptr ? entry->version : std::string(kEmpty), min, OptionsCell(inst)));
  }
  (void)tw.Flush();
}

// Tells whether one path is a word-by-word prefix of the other: {demo} and {demo, x} agree, {demo,
// x} and {demo, y} do not. Empty paths are turned away first, since comparing zero words would
// match everything.
bool Agrees(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return false;
  const std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

// Lists each routed command that another installed extension also covers with an equal, shorter or
// longer path. If the route table cannot be built it prints nothing, and the main table and exit
// code stand as they are.
void PrintSharedPaths(const std::vector<ext::Installed>& installed, const ext::Registry& registry, base::Writer& out) {
  base::Result<ext::BuiltTable> built = extension_account::InstalledExtensionTable(registry);
  if (!built.ok()) return;
  std::string rows;
  for (const ext::Route& r : built->table.routes) {
    if (r.command.path.empty()) continue;
    std::vector<std::string> over;
    for (const ext::Installed& i : installed) {
      if (i.name == r.ext) continue;
      for (const ext::Command& c : i.manifest.commands) {
        if (Agrees(c.path, r.command.path)) {
          over.push_back(i.name);
          // One agreeing command is enough; going on would name the same extension twice in the
          // OVER column.
          break;
        }
      }
    }
    if (over.empty()) continue;
    rows += base::Sprintf("%s\t%s\t%s\n", base::strings::Join(r.command.path, " "), r.ext,
                          base::strings::Join(over, ", "));
  }
  // The blank line and the heading appear only when there is at least one row.
  if (rows.empty()) return;
  (void)out.Write("\n");
  base::TabWriter tw(&out, 0, 8, 2, ' ', 0);
  (void)tw.Write("COMMAND\tRUNS\tOVER\n" + rows);
  (void)tw.Flush();
}

}  // namespace

// A failure to read the installed extensions ends the command, but a failure to fetch the
// channel's list does not: the tables are printed first, then the warning, and the exit code is 1.
int RunExtensionList(const std::vector<std::string>& words, const ExtensionDeps& deps) {
  Parsed p = ParseExtensionVerb("list", words, 0, 0);
  if (p.done) return p.code;
  if (!p.options.empty()) return verb_kit::StrayArgsFail(*p.node, p.fs.get(), p.options);
  base::Result<extension_install::Installer> in = deps.installer(deps);
  if (!in.ok()) return ExtensionFail("list", in.error(), deps);
  base::Result<std::vector<ext::Installed>> installed = in->registry.List();
  if (!installed.ok()) return ExtensionFail("list", installed.error(), deps);
  base::Result<ext::CatalogList> list = in->catalog.List(base::Background(), in->channel);
  PrintExtensionTable(*in, *installed, list.ok() ? *list : ext::CatalogList{}, *deps.out);
  PrintSharedPaths(*installed, in->registry, *deps.out);
  if (!list.ok()) {
    if (deps.err_out != nullptr) {
      (void)deps.err_out->Write(base::Sprintf("%s %s extension list: %s\n", glyph::Now().Warn, verb_kit::ProgramName(),
                                              list.error().Text()));
    }
    return 1;
  }
  return 0;
}

// Takes at most one name. An error from Check itself ends the command, while an error inside one
// report is printed and the loop goes on, so one bad extension does not hide the results of the
// others.
int RunExtensionVerify(const std::vector<std::string>& words, const ExtensionDeps& deps) {
  Parsed p = ParseExtensionVerb("verify", words, 0, 1);
  if (p.done) return p.code;
  if (!p.options.empty()) return verb_kit::StrayArgsFail(*p.node, p.fs.get(), p.options);
  base::Result<extension_install::Installer> in = deps.installer(deps);
  if (!in.ok()) return ExtensionFail("verify", in.error(), deps);
  base::Result<std::vector<extension_install::Report>> reports = in->Check(base::Background(), p.positional);
  if (!reports.ok()) return ExtensionFail("verify", reports.error(), deps);
  if (reports->empty()) {
    (void)deps.out->Write(glyph::Now().OK + " no extension is installed\n");
    return 0;
  }
  // Once a report sets this to 1 it stays 1, whatever the later reports say.
  int code = 0;
  for (const extension_install::Report& r : *reports) {
    if (r.err) {
      code = 1;
      if (deps.err_out != nullptr) {
        (void)deps.err_out->Write(base::Sprintf("%s %s: %v\n", glyph::Now().Fail, r.name, r.err));
      }
      continue;
    }
    (void)deps.out->Write(base::Sprintf("%s %s %s: %d files match the signed package (key %s)\n", glyph::Now().OK,
                                        r.name, r.version, r.files, r.key_id.substr(0, 8)));
  }
  return code;
}

}  // namespace vantel::verbs::extension_verb
