// The extensions view's loop on the picker's key source: the rows rebuilt
// every turn (a quarter of a second at most while idle, so that an advert
// answer shows), keys that move over the mark rows, set or clear a mark and
// pick the account it uses. A change passes the access guard and is saved
// at once; setting a mark records a choice and dials nothing.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::app::box_picker {

namespace {

constexpr unsigned char kExtEsc = 27;
constexpr base::Duration kExtIdleWait = std::chrono::milliseconds(250);

bool Selectable(const std::vector<ExtViewRow>& rows, int i) {
  return i >= 0 && i < static_cast<int>(rows.size()) && !rows[static_cast<std::size_t>(i)].Header;
}

// The next row from..., stepping by dir, that is not a heading; from when none.
int NextSelectable(const std::vector<ExtViewRow>& rows, int from, int dir) {
  for (int i = from + dir; i >= 0 && i < static_cast<int>(rows.size()); i += dir) {
    if (Selectable(rows, i)) return i;
  }
  return from;
}

}  // namespace

box_tree::BoxAdvert GatewayUI::AdvertFor(const BoxPref& box) {
  if (!adverts) return {};
  return adverts->Lookup(box);
}

void GatewayUI::OpenExtView() {
  const BoxPref* box = BoxUnder();
  if (box == nullptr) {
    message = std::string(kNothingHere);
    return;
  }
  // A save repaints the screen it belongs to: this view, at its next turn,
  // not the box page under it.
  std::function<void()> page_paint;
  if (sync) page_paint = std::exchange(sync->paint, nullptr);
  ExtViewState st;
  st.boxID = box->ID;
  while (ExtViewStep(st)) {
  }
  if (sync) sync->paint = std::move(page_paint);
  RebuildBoxes();
  Render();
}

bool GatewayUI::ExtViewStep(ExtViewState& st) {
  const BoxPref* box = BoxByID(st.boxID);
  if (box == nullptr) return false;
  const box_tree::BoxAdvert ad = AdvertFor(*box);
  const std::vector<ExtViewRow> rows = ExtViewRows(*box, ad, installed ? installed() : std::vector<extension::Installed>{});
  if (!Selectable(rows, st.cursor)) st.cursor = NextSelectable(rows, -1, +1);
  if (st.paint) {
    PaintExtView(st, *box, ad, rows);
    st.paint = false;
  }
  const key_source::TimedByte got = ExtNextKey();
  if (got.timed_out) {
    st.paint = adverts && adverts->TakeMoved();
    return true;
  }
  if (!got.byte || *got.byte == kCtrlC) return false;
  st.paint = true;
  unsigned char key = *got.byte;
  const bool bare = key == kExtEsc && !st.arrows.InSequence() && !st.arrows.Pasting() && Keys().escIsBare();
  if (!bare) {
    const auto [k, pending] = HostViewKey(st.arrows, key);
    if (pending) return true;
    key = k;
  }
  st.message.clear();
  if (st.picking) {
    ExtPickKey(st, rows, key);
    return true;
  }
  return ExtViewAct(st, rows, key);
}

key_source::TimedByte GatewayUI::ExtNextKey() {
  key_source::KeySource& k = Keys();
  if (key_source::DeadlineKeySource* timed = key_source::AsDeadline(k)) return timed->nextUntil(Now().Add(kExtIdleWait));
  return key_source::TimedByte{.byte = k.next()};
}

void GatewayUI::PaintExtView(ExtViewState& st, const BoxPref& box, const box_tree::BoxAdvert& ad,
                             const std::vector<ExtViewRow>& rows) {
  list_frame::Frame f;
  f.top_line = view_style::Bar("extensions", {view_style::Key("mark", "space"), view_style::Key("mark user", "u"),
                                              view_style::Key("reload", "g"), view_style::Key("back", "esc")});
  if (st.picking && Selectable(rows, st.cursor)) {
    f.panel = ExtPickBox(box, rows[static_cast<std::size_t>(st.cursor)].Mark, st.pick);
  } else {
    const auto [title, status] = ExtViewHead(display_text::Clean(box.DisplayName()), ad);
    f.panel.title_text = title;
    f.panel.badge = status;
    f.panel.panel_lines.push_back(std::string(view_style::kDim) +
                                  (st.message.empty() ? std::string(kMarkDefaultMessage)
                                                      : display_text::Clean(st.message)) +
                                  std::string(view_style::kReset));
  }
  f.body_lines = ExtViewBody(rows, st.cursor);
  f.cursor_first = f.cursor_last = std::max(st.cursor, 0);
  const auto [cols, lines] = BoxSize();
  list_frame::Paint([this](std::string_view s) { Write(s); }, lines, cols, &st.view, f);
}

bool GatewayUI::ExtViewAct(ExtViewState& st, const std::vector<ExtViewRow>& rows, unsigned char key) {
  switch (key) {
    case kExtEsc:
    case 'q': return false;
    case ' ': ExtToggle(st, rows); return true;
    case 'g':
      if (const BoxPref* box = BoxByID(st.boxID); box != nullptr && adverts) adverts->Fetch(*box);
      return true;
    case 'j': st.cursor = NextSelectable(rows, st.cursor, +1); return true;
    case 'k': st.cursor = NextSelectable(rows, st.cursor, -1); return true;
    case 'u':
      if (Selectable(rows, st.cursor)) {
        st.picking = true;
        st.pick = 0;
      }
      return true;
    default: return true;
  }
}

void GatewayUI::ExtToggle(ExtViewState& st, const std::vector<ExtViewRow>& rows) {
  if (!Selectable(rows, st.cursor)) {
    st.message = std::string(kNoMarkOnBox);
    return;
  }
  BoxPref* box = BoxByID(st.boxID);
  const std::string& key = rows[static_cast<std::size_t>(st.cursor)].Mark;
  if (base::Error refused = Guard("mark " + key + " on " + box->DisplayName())) {
    st.message = refused.Text();
    return;
  }
  st.message = (box->ToggleMark(key) ? "marked " : "unmarked ") + key;
  (void)SaveConfig();  // the watcher records and shows a failure
}

void GatewayUI::ExtPickKey(ExtViewState& st, const std::vector<ExtViewRow>& rows, unsigned char key) {
  const BoxPref* box = BoxByID(st.boxID);
  const int last = static_cast<int>(ExtPickEntries(*box).size()) - 1;
  switch (key) {
    case kExtEsc: st.picking = false; break;
    case 'j': st.pick = std::min(st.pick + 1, last); break;
    case 'k': st.pick = std::max(st.pick - 1, 0); break;
    case '\r':
    case '\n':
      st.picking = false;
      ExtSetUser(st, rows);
      break;
    default: break;
  }
}

void GatewayUI::ExtSetUser(ExtViewState& st, const std::vector<ExtViewRow>& rows) {
  if (!Selectable(rows, st.cursor)) return;
  BoxPref* box = BoxByID(st.boxID);
  const std::string& key = rows[static_cast<std::size_t>(st.cursor)].Mark;
  if (base::Error refused = Guard("set the user for " + key + " on " + box->DisplayName())) {
    st.message = refused.Text();
    return;
  }
  // The last entry is "last used": the mark follows the box's last user.
  const bool named = st.pick >= 0 && st.pick < static_cast<int>(box->Users.size());
  const std::string user = named ? box->Users[static_cast<std::size_t>(st.pick)].Name : std::string();
  box->SetMarkUser(key, user);
  (void)SaveConfig();
  st.message = "user for " + key + ": " + (user.empty() ? std::string("—") : user);
}

}  // namespace vantel::app::box_picker
