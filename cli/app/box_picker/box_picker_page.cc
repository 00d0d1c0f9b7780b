// The box page drawn and rebuilt: the bar with its countdown, the banner,
// the head with the counts and the hint line, the table, and the rebuild
// that folds the matrix's gateways, the ssh stanzas and the local route into
// the configuration as boxes before it builds the rows.
#include <algorithm>
#include <string>

#include "base/format.h"
#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/boxes/relay_pref/store.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::app::box_picker {

using box_tree::Row;
using box_tree::RowKind;

namespace {

constexpr std::string_view kCountdownColour = "\x1b[38;2;245;200;120m";
// Caps the hint; wrapped lines beyond the third are dropped.
constexpr size_t kHintLines = 3;

const std::vector<std::string>& BarLegends() {
  static const std::vector<std::string> legends = {view_style::Key("add user", "a"), view_style::Key("rename", "r"),
                                                   view_style::Key("delete", "d"),
                                                   view_style::Key("extensions", "x")};
  return legends;
}

const std::vector<std::string>& PageLegends() {
  static const std::vector<std::string> legends = {
      view_style::Key("ssh", "s"),   view_style::Key("quillane", "b"), view_style::Key("transport", "t"),
      view_style::Key("relays", "l"), view_style::Key("hosts", "h"),    view_style::Key("pin", "i"),
      view_style::Key("merge", "m")};
  return legends;
}

// A gateway's relays: its system relay, then each edge that is not it.
std::vector<std::string> RelaysForGateway(const quillane_matrix::Matrix& m, std::string_view gateway) {
  // The order matters: BoxInput takes the first entry as the relay in use when none is pinned.
  // With system relay A and edges A and B the result is A, B, so the count is 2 and not 3.
  std::vector<std::string> out;
  const quillane_matrix::GatewayEntry* g = m.Gateway(gateway);
  if (g == nullptr) return out;
  if (!g->Relays.System.empty()) out.push_back(g->Relays.System);
  for (const std::string& e : g->Relays.Edges) {
    if (e != g->Relays.System) out.push_back(e);
  }
  return out;
}

}  // namespace

// Only exactly 1 takes the singular, so zero reads "0 boxes".
std::string Plural(int64_t n, std::string_view one, std::string_view many) {
  if (n == 1) return "1 " + std::string(one);
  return std::to_string(n) + " " + std::string(many);
}

std::string BoxCounts(const std::vector<Row>& rows) {
  int64_t boxes = 0, users = 0;
  for (const Row& r : rows) {
    // Box rows without an id stand for no configured box and are left out of the count.
    if (r.Kind == RowKind::kBox && !r.BoxID.empty()) ++boxes;
    if (box_tree::RowHasUser(r)) ++users;
  }
  return Plural(boxes, "box", "boxes") + " · " + Plural(users, "user", "users");
}

// Drops legends from the end until the rest fits, so the order of the list is its priority. At
// width 80 the limit is 75 columns. On a very narrow screen, where not even the first one fits,
// the result is empty.
std::string NavFit(const std::vector<std::string>& legends, int width) {
  const int w = width > 0 ? width : 80;
  const int limit = std::max(w - 1, 1) - 4;
  for (size_t n = legends.size(); n >= 1; --n) {
    std::string joined;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) joined += " · ";
      joined += legends[i];
    }
    if (text_width::String(joined) <= limit) return joined;
  }
  return "";
}

std::vector<std::string> MatrixGateways(const quillane_matrix::Matrix* matrix) {
  return matrix == nullptr ? std::vector<std::string>{} : matrix->Gateways();
}

std::map<std::string, std::string, std::less<>> LoadRelayPins(std::string_view dir,
                                                              const std::vector<std::string>& gateways) {
  std::map<std::string, std::string, std::less<>> pins;
  for (const std::string& gw : gateways) {
    base::Result<relay_pref::Loaded> loaded = relay_pref::LoadGateway(dir, gw);
    // A gateway whose pin cannot be read, or that has none, gets no entry, and BoxInput falls back
    // to its first relay.
    if (loaded.ok() && !loaded->chosen.empty()) pins[gw] = loaded->chosen;
  }
  return pins;
}

void GatewayUI::ReloadRelayPins() {
  const std::string dir = relayDir.empty() ? relay_pref::DefaultDir() : relayDir;
  relayPins = LoadRelayPins(dir, MatrixGateways(route.Matrix.get()));
}

std::pair<int, int> GatewayUI::BoxSize() const {
  if (width > 0 && height > 0) return {static_cast<int>(width), static_cast<int>(height)};
  auto [cols, rows] = size ? size() : TermSizeStep()();
  if (cols <= 0 || rows <= 0) return {80, 24};
  // Each fixed dimension overrides the measured one separately: with width 100, no height and a
  // terminal of 120 by 40, the page is 100 by 40.
  return {width > 0 ? static_cast<int>(width) : cols, height > 0 ? static_cast<int>(height) : rows};
}

std::string GatewayUI::BoxBar() {
  std::vector<std::string> legends = BarLegends();
  const bool armed = Cd().Armed();
  // Quit is left out only when Esc leads back and no countdown runs. The legend is added to a
  // copy, so the shared static list stays as it is.
  if (armed || !escBack) legends.push_back(view_style::Key("quit", "q"));
  std::string bar = view_style::Bar(kTitle, legends);
  if (armed) bar += "    " + std::string(kCountdownColour) + Cd().Label(Now()) + std::string(view_style::kReset);
  return bar;
}

// Gives the range of rows the window should keep in sight. It is the focused row, stretched to the
// top when no box or user row lies above it and to the bottom when none lies below, so that rows
// the cursor cannot stop on still get shown.
std::pair<int, int> GatewayUI::BoxCursorSpan(int visible) const {
  const int64_t n = static_cast<int64_t>(brows.size());
  if (n == 0) return {0, 0};
  const int64_t p = std::clamp<int64_t>(box_tree::FocusPaintRow(brows, focus), 0, n - 1);
  auto stop = [&](int64_t i) { return brows[i].Kind == RowKind::kBox || brows[i].Kind == RowKind::kUser; };
  bool above = false, below = false;
  for (int64_t i = 0; i < p && !above; ++i) above = stop(i);
  for (int64_t i = p + 1; i < n && !below; ++i) below = stop(i);
  // Take four rows where only row 1 is a stop. With four visible lines the span is 0 to 3; with
  // two, the end no longer fits and it is 0 to 1; with one, it shrinks to row 1 itself.
  const int64_t first = (above || visible < p + 1) ? p : 0;
  const int64_t last = (!below && visible >= n - first) ? n - 1 : p;
  return {static_cast<int>(first), static_cast<int>(last)};
}

void GatewayUI::RenderBoxes() {
  const auto [cols, rows] = BoxSize();
  // IdleTick compares these with the current size to notice a resize, so each paint has to record
  // them.
  paintedCols = cols;
  paintedRows = rows;
  // A message hides the merge offer, which shows again once the message is empty.
  const std::string& hint = message.empty() ? mergeOffer : message;
  list_frame::Frame f;
  f.top_line = BoxBar();
  if (sync) f.sub_line = sync->BannerLine(cols);
  if (!result.empty()) {
    f.panel.title_text = result;
  } else {
    f.panel.title_text = BoxCounts(brows);
  }
  // A notice wider than the panel goes on up to three lines: its end (the
  // remedy) is the part the reader needs.
  std::vector<std::string> shown = {NavFit(PageLegends(), cols)};
  // The text is cleaned before it is wrapped, so the widths are measured on what is really drawn.
  // The lower bound of 1 keeps the width positive on a tiny screen.
  if (!hint.empty()) shown = verb_kit::WrapSummary(display_text::Clean(hint), std::max(cols - 5, 1));
  if (shown.size() > kHintLines) shown.resize(kHintLines);
  for (const std::string& line : shown) {
    f.panel.panel_lines.push_back(std::string(view_style::kDim) + line + std::string(view_style::kReset));
  }
  const box_tree::Widths widths = box_tree::MeasureColumns(brows, cols);
  f.head_rows = box_tree::ListHeaderFor(brows, focus, widths);
  // The bar, banner, panel and header must be set before this call, since the body gets the lines
  // they leave. The cursor span in turn needs that body height.
  const list_frame::Layout layout = list_frame::LayoutOf(f, rows, cols);
  std::tie(f.cursor_first, f.cursor_last) = BoxCursorSpan(layout.body_count);
  // Only the rows the window shows are drawn; the paint places the window
  // the same way.
  const int total = static_cast<int>(brows.size());
  // Place works on a copy, so the real view is moved only once, by Paint. Both start from the same
  // state and arrive at the same window.
  list_frame::Viewport probe = view;
  const list_frame::Placement window = probe.Place(total, layout.body_count, f.cursor_first, f.cursor_last);
  f.body_lines = box_tree::RenderTreeRange(brows, focus, widths, window.start, window.end);
  list_frame::Paint([this](std::string_view s) { Write(s); }, rows, cols, &view, f);
}

// Gathers what the tree needs without changing the picker. Counts and Advert stay unset when their
// source is missing.
box_tree::TreeInput GatewayUI::BoxInput() const {
  box_tree::TreeInput in;
  in.Cfg = cfg.get();
  in.SSH = route.SSH;
  in.LocalPresent = route.LocalPresent;
  in.LocalName = route.LocalName;
  if (counts) {
    // One read of a user's records serves every box of the rebuild.
    auto memo = std::make_shared<std::map<std::string, std::map<std::string, int, std::less<>>, std::less<>>>();
    // The shared pointer keeps the memo alive as long as this function or a copy of it. A new memo
    // is made on each call of BoxInput, so counts are never carried from one rebuild to the next.
    in.Counts = [memo, fn = counts](const std::string& key, const std::string& user) {
      auto it = memo->find(user);
      // Runs fn once per user: for alice in three boxes the records are read on the first lookup
      // only. A box missing from them counts as 0.
      if (it == memo->end()) it = memo->emplace(user, fn(user)).first;
      auto c = it->second.find(key);
      return c == it->second.end() ? 0 : c->second;
    };
  }
  if (adverts) in.Advert = [cache = adverts](const BoxPref& box) { return cache->Lookup(box); };
  if (const quillane_matrix::Matrix* m = route.Matrix.get()) {
    for (const std::string& gw : m->Gateways()) {
      const std::vector<std::string> relays = RelaysForGateway(*m, gw);
      in.RelayCounts[gw] = static_cast<int>(relays.size());
      auto pin = relayPins.find(gw);
      std::string chosen = pin != relayPins.end() ? pin->second : std::string();
      // The pin comes first, then the system relay, then the first edge. A gateway with none of
      // these keeps a relay count of 0 and gets no relay label.
      if (chosen.empty() && !relays.empty()) chosen = relays.front();
      if (chosen.empty()) continue;
      std::string origin = m->RelayOrigin(chosen);
      // A relay without a known origin is shown by its own identifier.
      in.PinnedRelays[gw] = display_text::Clean(origin.empty() ? chosen : origin);
    }
  }
  return in;
}

// Adopts new routes into the configuration, then builds the rows and puts the focus back where it
// was. Call it after anything that changes the configuration, the matrix, the stanzas or the pins.
void GatewayUI::RebuildBoxes() {
  if (!cfg) return;
  bool changed = false;
  if (const quillane_matrix::Matrix* m = route.Matrix.get()) {
    // The |= makes each adoption run even when an earlier one already reported a change. Gateways
    // are adopted before they are named, since naming needs their boxes to exist.
    changed |= cfg->AdoptGateways(m->Gateways());
    changed |= cfg->NameGatewayBoxes([m](std::string_view gw) { return m->GatewayName(gw); });
  }
  changed |= cfg->AdoptStanzas(route.SSH);
  if (route.LocalPresent) changed |= cfg->AdoptLocal(route.LocalName);
  // Saves only on a real change, so a rebuild with nothing new does not write the configuration.
  if (changed && save) (void)save(*cfg);
  // Comes after the adoptions, because a box added just now may complete a pair.
  RefreshMergeOffer();

  // The focused box and user are noted before brows is replaced, as the same row number may mean
  // another box afterwards. On the first build brows is empty and the check yields no row.
  const bool had_row = focus.Row >= 0 && focus.Row < static_cast<int64_t>(brows.size());
  const std::string box_id = had_row ? brows[focus.Row].BoxID : std::string();
  const std::string user = had_row ? brows[focus.Row].User : std::string();
  const int col = focus.Col;
  brows = box_tree::BuildBoxTree(BoxInput());
  focus = InitialFocus(brows, box_id, user);
  if (!box_id.empty() || !user.empty()) {
    const bool same = focus.Row >= 0 && focus.Row < static_cast<int64_t>(brows.size()) &&
                      brows[focus.Row].BoxID == box_id;
    // The column is kept only if the focus landed on the same box again. A local row does not keep
    // columns from kColTransport on, so the focus moves to the user column there.
    if (same) focus.Col = (brows[focus.Row].Local && col >= kColTransport) ? kColUser : col;
    return;
  }
  // Reached when no box or user was focused, as on the first build: the last remembered box and
  // user decide.
  focus = InitialFocus(brows, lastBoxID, lastBoxUser);
}

}  // namespace vantel::app::box_picker
