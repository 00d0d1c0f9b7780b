// The extensions view's texts: the rows of one box (each advertised name
// with the marks the installed extensions offer under it, then the box's
// saved marks nothing shows), the head, the body lines and the user pick.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/utf8.h"
#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/extensions/extension_account/extension_account.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::app::box_picker {

namespace {

using box_tree::AdvertState;
using box_tree::BoxAdvert;

// Turns a box's preferences, its advert and the installed extensions into rows, and the rows into
// terminal lines. ExtViewRows decides what is listed, ExtRowText lays out one row, and ExtViewBody
// cleans the lines and highlights the cursor; ExtViewHead and ExtPickBox supply the panel.
// AccountInstalled alone reads the account's registry; the others work from their arguments, which
// lets the view's loop rebuild everything at each turn.
constexpr std::string_view kNotSet = "○";
constexpr std::string_view kSet = "●";
constexpr std::string_view kNotAdvertised = "!";
constexpr std::string_view kChecking = "… checking";

// text followed by blanks up to width code points; a longer text stays whole.
std::string Pad(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t n = base::utf8::RuneCount(out);
  // Both numbers are unsigned, so without this test a longer text would make width - n wrap to a
  // huge count.
  if (n < width) out.append(width - n, ' ');
  return out;
}

bool Has(const std::vector<std::string>& list, std::string_view item) {
  for (const std::string& s : list) {
    if (s == item) return true;
  }
  return false;
}

}  // namespace

// A missing home and a registry that cannot be listed both give an empty list, so the view still
// opens and looks as it does with nothing installed.
std::vector<extension::Installed> AccountInstalled() {
  base::Result<std::string> home = base::HomeDir();
  if (!home.ok() || home->empty()) return {};
  base::Result<std::vector<extension::Installed>> list = extension_account::ExtensionRegistry(*home).List();
  return list.ok() ? std::move(*list) : std::vector<extension::Installed>{};
}

// Splits at the first slash: "demo/target" looks for mark target in extension demo. A key without
// a slash, or one whose extension or mark is not installed, gives an empty label.
std::string MarkLabel(std::string_view key, const std::vector<extension::Installed>& installed) {
  const std::size_t slash = key.find('/');
  if (slash == std::string_view::npos) return "";
  const std::string_view ext = key.substr(0, slash);
  const std::string_view id = key.substr(slash + 1);
  for (const extension::Installed& in : installed) {
    if (in.name != ext) continue;
    for (const extension::Mark& m : in.manifest.marks) {
      if (m.id == id) return m.label;
    }
  }
  return "";
}

ExtViewRow SavedMarkRow(const BoxPref& box, std::string_view key, AdvertState state,
                        const std::vector<extension::Installed>& installed) {
  // A key without a slash becomes Ext as a whole, since substr accepts npos as its length.
  ExtViewRow row{.Ext = std::string(key.substr(0, key.find('/'))),
                 .Mark = std::string(key),
                 .Label = MarkLabel(key, installed),
                 .User = box.MarkUser(key),
                 .Glyph = std::string(kSet)};
  // ExtViewRows comes here only for keys it has not listed yet, so with a known advert the mark is
  // one that no advertised name brought up. In the other states the glyph stays "set", as nothing
  // has been learned against it.
  if (state == AdvertState::kKnown) {
    row.Glyph = std::string(kNotAdvertised);
    row.Note = "marked, not advertised";
  } else if (state == AdvertState::kFailed) {
    row.Note = "? not checked";
  } else {
    row.Note = std::string(kChecking);
  }
  return row;
}

std::vector<ExtViewRow> ExtViewRows(const BoxPref& box, const BoxAdvert& ad,
                                    const std::vector<extension::Installed>& installed) {
  // The marks of every installed extension by the advertised name they are
  // about, in installed-list and then manifest order.
  std::map<std::string, std::vector<ExtMarkRef>, std::less<>> offered;
  for (const extension::Installed& in : installed) {
    for (const extension::Mark& m : in.manifest.marks) {
      // The mark is filed under the name it is about, but its id keeps the extension that offers
      // it: peer of demo with advert "other" is filed under "other" as "demo/peer".
      offered[m.advert.empty() ? in.name : m.advert].push_back(ExtMarkRef{in.name + "/" + m.id, m.label});
    }
  }
  std::vector<ExtViewRow> rows;
  std::set<std::string, std::less<>> shown;
  // Without an answer no heading is built, and the rows come from the saved marks alone.
  if (ad.state == AdvertState::kKnown) {
    for (const std::string& name : ad.names) {
      rows.push_back(ExtViewRow{.Ext = name, .Note = "advertised", .Header = true});
      auto it = offered.find(name);
      if (it == offered.end()) continue;
      for (const ExtMarkRef& ref : it->second) {
        ExtViewRow row{.Ext = name, .Mark = ref.id, .Label = ref.label, .Glyph = std::string(kNotSet)};
        if (Has(box.Marks, ref.id)) {
          row.Glyph = std::string(kSet);
          // Filled for set marks only; an unset one keeps an empty user and is drawn with a dash.
          row.User = box.MarkUser(ref.id);
        }
        shown.insert(ref.id);
        rows.push_back(std::move(row));
      }
    }
  }
  for (const std::string& key : box.Marks) {
    // Keeps a mark from being listed twice. With demo advertised and "demo/target" and "gone/old"
    // saved, the first already stands under its heading and only the second gets a row here.
    if (shown.contains(key)) continue;
    rows.push_back(SavedMarkRow(box, key, ad.state, installed));
  }
  return rows;
}

std::pair<std::string, std::string> ExtViewHead(std::string_view name, const BoxAdvert& ad) {
  std::string status;
  switch (ad.state) {
    case AdvertState::kFailed: status = "? unknown"; break;
    case AdvertState::kKnown:
      // An answer with no names is told apart from no answer at all, which falls to the default
      // below.
      status = ad.names.empty() ? "none installed" : std::to_string(ad.names.size()) + " installed";
      break;
    default: status = std::string(kChecking); break;
  }
  return {std::string(name) + " · extensions", status};
}

std::string ExtRowText(const ExtViewRow& row) {
  std::string line;
  if (row.Header) {
    line = " " + Pad(row.Ext, 14) + " " + row.Note;
  } else {
    // With no note, the padding of the user column is left at the end of the line, and the loop
    // below cuts it.
    line = "    " + row.Glyph + " " + Pad(row.Mark, 18) + " " + Pad(row.Label, 24) + " user " +
           Pad(row.User.empty() ? "—" : row.User, 8) + " " + row.Note;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::vector<std::string> ExtViewBody(const std::vector<ExtViewRow>& rows, int cursor) {
  if (rows.empty()) {
    return {"  " + std::string(view_style::kDim) + std::string(kNoMarkOnBox) + std::string(view_style::kReset)};
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Names and labels come from the daemon and the manifests.
    std::string line = display_text::Clean(ExtRowText(rows[i]));
    // The index is compared as an int, so a cursor of -1 matches no row.
    if (static_cast<int>(i) == cursor) {
      // The colour codes go on after Clean, so that it handles only the row's own text.
      line = std::string(view_style::kFocusBackground) + line + std::string(view_style::kReset);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> ExtPickEntries(const BoxPref& box) {
  std::vector<std::string> entries;
  for (const client_config::UserPref& u : box.Users) entries.push_back(u.Name);
  // This entry is added for every box, so the list is never empty. Its index equals the number of
  // users (2 for alice and bob), which ExtSetUser reads as no named user.
  entries.push_back("last used (" + (box.LastUser.empty() ? std::string("—") : box.LastUser) + ")");
  return entries;
}

list_frame::FrameBox ExtPickBox(const BoxPref& box, std::string_view key, int pick) {
  list_frame::FrameBox f;
  f.title_text = display_text::Clean("user for " + std::string(key) + " on " + box.DisplayName());
  const std::vector<std::string> entries = ExtPickEntries(box);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The two blanks are as wide as the marker, so the names do not shift when the pick moves.
    f.panel_lines.push_back((static_cast<int>(i) == pick ? "▸ " : "  ") + display_text::Clean(entries[i]));
  }
  return f;
}

}  // namespace vantel::app::box_picker
