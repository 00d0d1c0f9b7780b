/*
 * Draws two relay pickers and runs their key loops over a key source and an output callback that
 * the caller owns. Both loops take one byte at a time, test it for a lone Esc, then feed it to an
 * arrow reader, so the bytes of an arrow sequence are not taken for keys of their own. The
 * sub-picker hands most keys to the relays screen, which keeps the cursor; the quick switch keeps
 * its own and redraws from a fresh selector snapshot. The selector is shared state: pins go
 * through it, and the next drawing shows them.
 */
#include "cli/app/relay_pickers/relay_pickers.h"

#include <algorithm>

#include "base/format.h"
#include "base/io.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/routes/quillane_matrix/gateway_name.h"
#include "cli/internal/screen_text/view_style/view_style.h"
#include "cli/internal/boxes/relays_view/relays_screen.h"

namespace vantel::app::relay_pickers {
namespace {

constexpr unsigned char kCtrlC = 3;
constexpr unsigned char kEsc = 27;
// Counted in runes, not bytes or screen columns, and including the ellipsis of a cut label.
constexpr std::size_t kLabelRunes = 26;

// The caller's output as a writer, for the relays screen's drawing.
class OutputWriter final : public base::Writer {
 public:
  explicit OutputWriter(const Output& out) : out_(out) {}
  base::Error Write(std::string_view data) override {
    out_(data);
    return {};
  }

 private:
  // Held by reference, so the callback must outlive the writer.
  const Output& out_;
};

// An Esc the arrow reader is not inside of and no sequence follows.
bool LoneEsc(const key_parse::ArrowReader& reader, key_source::KeySource& keys, unsigned char b) {
  // Must be asked before the byte is fed, since it needs the reader's state from before this Esc.
  // The key source is consulted last, for an Esc outside sequences and pastes.
  return b == kEsc && !reader.InSequence() && !reader.Pasting() && keys.escIsBare();
}

std::string FirstRunes(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) {
    // Advances at least one byte, so the loop still moves on if a decode reports size zero.
    i += std::max<std::size_t>(base::utf8::DecodeRune(text.substr(i)).size, 1);
  }
  return std::string(text.substr(0, i));
}

std::string RowLabel(const relay_pref::Row& row, const relay_pref::ListView& view) {
  // A face row shows its pick, or its address when it has none. A relay row shows its URL, else
  // its shortened id: 0123456789abcdef becomes 01234567.
  if (row.face) return "↳ " + display_text::Clean(row.face->Pick.empty() ? row.face->Address : row.face->Pick);
  auto url = view.url.find(row.id);
  if (url != view.url.end() && !url->second.empty()) return display_text::Clean(url->second);
  return display_text::Clean(quillane_matrix::ShortGatewayKey(row.id));
}

}  // namespace

QuickCells QuickRowCells(const relay_pref::Row& row, const relay_pref::Relay& relay,
                         const relay_pref::ListView& view) {
  QuickCells c;
  if (row.face) {
    c.where = "lan";
    // Stale wins over the dialable flag. Face rows return here without a latency, which is kept
    // per relay.
    c.health = row.stale ? "stale" : row.face->Dialable ? "" : "no dial";
    return c;
  }
  auto lan = view.lan.find(relay.id);
  auto kind = view.kinds.find(relay.id);
  // A known LAN address hides the relay's kind; an empty entry in either map counts as missing.
  if (lan != view.lan.end() && !lan->second.empty()) {
    c.where = "lan";
  } else if (kind != view.kinds.end() && !kind->second.empty()) {
    c.where = display_text::Clean(kind->second);
  } else {
    c.where = "—";
  }
  c.health = relay.observed == relay_pref::kObservedReachable     ? "ok"
             : relay.observed == relay_pref::kObservedUnreachable ? "down"
                                                                  : "untested";
  if (auto lat = view.latency.find(relay.id); lat != view.latency.end()) {
    c.latency = " " + relay_pref::LatencyText(lat->second);
  }
  return c;
}

std::vector<std::string> QuickRelayLines(std::string_view label, const relay_pref::ListView& view, int cursor) {
  std::string title = display_text::Clean(label);
  // 30 letters become 25 and the ellipsis, 26 runes in all; a label of exactly 26 stays whole.
  if (base::utf8::RuneCount(title) > kLabelRunes) title = FirstRunes(title, kLabelRunes - 1) + "…";
  if (title.empty()) title = "—";
  std::vector<std::string> lines = {
      view_style::Bar("relay · " + title, {view_style::Key("move", "↑↓"), view_style::Key("back", "q")}), ""};
  const std::vector<relay_pref::Row> rows = relay_pref::Rows(view.prefs, view.faces);
  std::vector<std::string> labels;
  int width = 0;
  for (const relay_pref::Row& r : rows) {
    labels.push_back(RowLabel(r, view));
    width = std::max(width, static_cast<int>(base::utf8::RuneCount(labels.back())));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const relay_pref::Row& r = rows[i];
    const relay_pref::Relay& relay = view.prefs.relays[static_cast<std::size_t>(r.relay)];
    bool marked = false;
    // Face rows carry their relay's id, so the pick decides which row gets the star: with r1
    // chosen and pick lan-a, the face lan-a is marked and r1's own row is not. A face without a
    // pick is never marked.
    if (r.id == view.chosen) marked = r.face ? !relay.pick.empty() && r.face->Pick == relay.pick : relay.pick.empty();
    const QuickCells c = QuickRowCells(r, relay, view);
    // Labels are padded to the longest one in runes; the latency brings its own leading blank.
    const std::string line = base::Sprintf("%s %-*s %-6s %-8s%s", marked ? "*" : " ", width, labels[i], c.where,
                                           c.health, c.latency);
    lines.push_back(view_style::Row(static_cast<int>(i) == cursor, "", line));
  }
  return lines;
}

bool RunRelaySubPicker(key_source::KeySource& keys, const Output& out,
                       const std::shared_ptr<relay_select::Selector>& selector) {
  // Declared before the screen that points to it, so it is destroyed after it.
  OutputWriter w(out);
  relays_view::RelaysUI ui{.selector = selector, .cursor = selector->activeRow(), .message = "", .out = &w};
  ui.render();
  key_parse::ArrowReader reader;
  for (;;) {
    const std::optional<unsigned char> b = keys.next();
    if (!b || LoneEsc(reader, keys, *b)) return false;
    switch (reader.Feed(*b)) {
      case key_parse::ArrowUp: (void)ui.handleKey('k'); break;
      case key_parse::ArrowDown: (void)ui.handleKey('j'); break;
      case key_parse::ArrowPlain:
        if (*b == kCtrlC || *b == 'q') return false;
        // Enter is caught here instead of going to the screen, because it ends the loop and is the
        // one way to return true.
        if (*b == '\r' || *b == '\n') {
          (void)selector->uiPin(ui.cursor);
          return true;
        }
        (void)ui.handleKey(*b);
        break;
      // Skips the redraw, as nothing has changed yet.
      default: continue;  // inside a sequence, left and right
    }
    ui.render();
  }
}

QuickPin RunQuickRelaySwitch(key_source::KeySource& keys, const Output& out,
                             const std::shared_ptr<relay_select::Selector>& selector) {
  int cursor = selector->activeRow();
  auto draw = [&] {
    // Takes the snapshot on each draw, so marks and health are current even if the selector
    // changed between keys.
    const std::vector<std::string> lines = QuickRelayLines(selector->displayLabel(), selector->uiSnapshot(), cursor);
    out("\033[H\033[2J" + base::strings::Join(lines, "\r\n") + "\r\n");
  };
  draw();
  key_parse::ArrowReader reader;
  for (;;) {
    const std::optional<unsigned char> b = keys.next();
    if (!b || LoneEsc(reader, keys, *b)) return {};
    int step = 0;
    switch (reader.Feed(*b)) {
      case key_parse::ArrowUp: step = -1; break;
      case key_parse::ArrowDown: step = +1; break;
      case key_parse::ArrowPlain:
        if (*b == 'k') step = -1;
        if (*b == 'j') step = +1;
        if (*b == kCtrlC || *b == 'q') return {};
        if (*b == '\r' || *b == '\n') return {.pinned = true, .relay = selector->uiPin(cursor).relay};
        break;
      default: break;
    }
    // Unbound keys and unfinished sequences leave the panel as drawn.
    if (step == 0) continue;
    // The selector bounds the move to its rows: from row 0 of three, two downs and Enter pin row
    // 2.
    cursor = selector->clampCursorTo(cursor + step);
    draw();
  }
}

}  // namespace vantel::app::relay_pickers
