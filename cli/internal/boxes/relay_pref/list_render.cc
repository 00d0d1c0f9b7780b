/*
 * Turns a ListView into terminal text. RenderRow picks Parent for a relay and Child for one of its
 * faces; both fill the same columns and return the style apart from the text, so a caller can
 * replace it. RenderList does so for the cursor row, where amber takes the place of the row's own
 * colour, and sends the whole screen in one Write whose error it returns. The chosen relay's saved
 * pick decides which of the two row kinds carries the pin.
 */
#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/boxes/relay_pref/list_view.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::relay_pref {
namespace {

constexpr std::string_view kCurrent = "● current";

// The first n characters of s.
std::string FirstRunes(std::string_view s, std::size_t n) {
  // i is a byte offset that moves by whole decoded characters, so a cut never lands inside a
  // multi-byte one.
  std::size_t i = 0;
  for (std::size_t taken = 0; i < s.size() && taken < n; ++taken) i += base::utf8::DecodeRune(s.substr(i)).size;
  return std::string(s.substr(0, i));
}

std::string WithCurrent(std::string tag, bool current) {
  if (!current) return tag;
  if (tag.empty()) return std::string(kCurrent);
  return tag + " " + glyph::Now().Sep + " " + std::string(kCurrent);
}

std::string Pinned() { return glyph::Now().Pinned + " pinned"; }

// Returns a pointer into the map, or null for an unknown key. Unlike operator[] it works on a
// const map and adds nothing, so a view may lack facts about a relay.
template <class M>
const typename M::mapped_type* Lookup(const M& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// Skip wins over cooling, and both win over green. The pin is set in the last branch alone, so a
// chosen relay that is skipped or cooling shows none; with a saved pick the pin belongs to the
// face row that Child draws.
StyledRow Parent(const ListView& v, const Row& row, bool current) {
  const Relay& r = v.prefs.relays[row.relay];
  const bool chosen = r.id == v.chosen;
  StyledRow out;
  std::string tag;
  if (r.skip) {
    tag = "⊘ skip";
    out.style = kRowGrey;
  } else if (Cooling(r, v.instant)) {
    out.style = kRowGrey;
  } else {
    out.style = kRowGreen;
    if (chosen && r.pick.empty()) tag = Pinned();
  }
  const std::string observed = r.observed.empty() ? std::string(kObservedUntested) : display_text::Clean(r.observed);
  // An untested or unreachable relay loses its green unless it is the chosen one. Grey rows keep
  // their colour whatever was observed.
  if (observed != kObservedReachable && out.style == kRowGreen && !chosen) out.style = kRowReset;

  const std::string* url = Lookup(v.url, r.id);
  std::string address = url != nullptr && !url->empty() ? *url : r.id;
  if (const auto* lan = Lookup(v.lan, r.id); lan != nullptr && !lan->empty()) address += " (lan)";
  std::string latency = "—";
  // A zero latency counts as not measured and leaves the dash.
  if (const base::Duration* d = Lookup(v.latency, r.id); d != nullptr && *d > base::Duration::zero()) {
    latency = LatencyText(*d);
  }
  const std::string* ttl = Lookup(v.ttl, r.id);
  const std::string* kind = Lookup(v.kinds, r.id);
  out.text = base::Sprintf("%2d %s %-11s %-7s %-*s %-7s %s", row.relay + 1, addrCell(address), observed, latency,
                           kTTLWidth, ttl != nullptr ? *ttl : "—", kind != nullptr && !kind->empty() ? display_text::Clean(*kind) : "—",
                           WithCurrent(std::move(tag), current));
  return out;
}

// Dereferences row.face unchecked, so RenderRow must have seen IsChild hold first.
StyledRow Child(const ListView& v, const Row& row, bool current) {
  const Relay& r = v.prefs.relays[row.relay];
  const quillane_matrix::Face& f = *row.face;
  std::string shown = f.Address;
  // The address appears only when the view asks for it and there is one, or when the face has no
  // pick token to show instead.
  if ((!v.show_address || shown.empty()) && !f.Pick.empty()) shown = f.Pick;
  std::string status;
  if (row.stale) {
    status = "stale — not published";
  } else if (!f.Dialable) {
    status = "not dialable";
  }
  StyledRow out{.style = std::string(kRowGrey)};
  std::string tag;
  // The test for an empty pick matters: without it a face that has no token would match a relay
  // that has no saved pick and be marked pinned.
  if (r.id == v.chosen && !f.Pick.empty() && f.Pick == r.pick) {
    tag = Pinned();
    if (!row.stale && f.Dialable) out.style = kRowGreen;
  }
  out.text = base::Sprintf("%2s %s %-11s %-7s %-*s %-7s %s", "", addrCell("↳ " + shown), status, "", kTTLWidth, "",
                           "lan", WithCurrent(std::move(tag), current));
  return out;
}

}  // namespace

std::string addrCell(std::string_view text) {
  std::string s = display_text::Clean(text);
  if (s.empty()) s = "—";
  // Counted after cleaning, on the text as drawn: a 35-character address keeps 33 characters and
  // gains "…", which makes 34.
  if (base::utf8::RuneCount(s) > static_cast<std::size_t>(kAddrWidth)) s = FirstRunes(s, kAddrWidth - 1) + "…";
  return base::Sprintf("%-*s", kAddrWidth, s);
}

std::string LatencyText(base::Duration d) {
  const base::Duration half = base::kMillisecond / 2;
  // The division truncates toward zero, so half a millisecond is first added away from zero:
  // 1234.567 ms becomes 1235.067 and then 1235.
  const auto ms = (d >= base::Duration::zero() ? d + half : d - half) / base::kMillisecond;
  return base::FormatDuration(ms * base::kMillisecond);
}

std::string ColumnHeader() {
  return base::Sprintf("%s   # %-34s %-11s %-7s %-*s %-7s%s", kRowDim, "URL", "STATUS", "LAT", kTTLWidth, "TTL", "TYPE",
                       kRowReset);
}

std::string PlainRow(std::string_view address, std::string_view type, bool current) {
  return base::Sprintf("%2s %s %-11s %-7s %-*s %-7s %s", "", addrCell(address), "", "", kTTLWidth, "",
                       display_text::Clean(type), current ? kCurrent : "");
}

std::string DialsFirst(const ListView& view) {
  if (view.head.empty()) return "no row dials now";
  for (std::size_t i = 0; i < view.prefs.relays.size(); ++i) {
    if (view.prefs.relays[i].id == view.head) return base::Sprintf("row %d dials first", static_cast<int>(i) + 1);
  }
  // Reached when the head is not among the saved relays, so there is no row number to give.
  return base::Sprintf("relay %s dials first", display_text::Clean(view.head));
}

StyledRow ListView::RenderRow(const Row& row, bool current) const {
  // Parent and Child index prefs.relays without a check; a row whose relay is out of range is
  // drawn as an empty StyledRow instead.
  if (row.relay < 0 || row.relay >= static_cast<int>(prefs.relays.size())) return {};
  return row.IsChild() ? Child(*this, row, current) : Parent(*this, row, current);
}

base::Error RenderList(base::Writer& out, const ListView& view, int cursor, std::string_view note) {
  using view_style::Key;
  std::string text = "\033[?25l\033[2J\033[H";
  text += view_style::Bar("relays", {Key("move", "↑↓"), Key("prio", "K/J"), Key("skip", "s"), Key("pin", "i"),
                                     Key("auto", "a"), Key("probe", "p")});
  text += "\r\n\r\n";
  text += ColumnHeader() + "\r\n";
  if (view.prefs.relays.empty()) {
    text += base::Sprintf("  %sno relays — is the quillane daemon configured?%s\r\n", kRowGrey, kRowReset);
  }
  const std::vector<Row> rows = Rows(view.prefs, view.faces);
  // The order of the clamps matters for an empty list: min gives -1 and max then lifts it to 0.
  // With three rows a cursor of 9 becomes 2.
  cursor = std::max(std::min(cursor, static_cast<int>(rows.size()) - 1), 0);
  // Works on a copy because the view is const; face rows on this screen show their pick token
  // whatever the caller set.
  ListView drawn = view;
  drawn.show_address = false;
  const std::string mark = glyph::Now().Cursor;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const StyledRow r = drawn.RenderRow(rows[i], false);
    if (i == cursor) {
      text += std::string(kRowAmber) + mark + std::string(kRowReset) + " " + std::string(kRowAmber) + r.text +
              std::string(kRowReset);
    } else if (r.style.empty()) {
      text += "  " + r.text;
    } else {
      text += "  " + r.style + r.text + std::string(kRowReset);
    }
    text += "\r\n";
  }
  text += "\r\n";
  if (!note.empty()) text += base::Sprintf("%s  %s%s\r\n", kRowDim, display_text::Clean(note), kRowReset);
  text += base::Sprintf("%s  %s · cooldown clears on a good probe%s\r\n", kRowDim, DialsFirst(view), kRowReset);
  return out.Write(text);
}

}  // namespace vantel::relay_pref
