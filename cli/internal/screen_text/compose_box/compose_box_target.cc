// The box variants: the target label (a harness shown in place of the
// session), the read-only borders, and the draft box of a viewing device.
#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/screen_text/compose_box/compose_box_internal.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::compose_box {
namespace internal {
namespace {

int Cells(std::string_view s) { return text_width::String(s); }

int Cells(std::u32string_view s) {
  int w = 0;
  for (const char32_t r : s) w += text_width::Rune(r);
  return w;
}

std::u32string Decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(i));
    out += d.rune;
    i += d.size;
  }
  return out;
}

std::string Utf8(std::u32string_view s) {
  std::string out;
  for (const char32_t r : s) base::utf8::AppendRune(out, r);
  return out;
}

// What the target label keeps after fitting.
struct TargetFit {
  std::string ref;
  bool unread = false;
  std::string status;
  std::vector<TopChip> chips;
  VersionChip version;
};

// The group's width with a reference and nothing else beside it.
constexpr int kGroupBare = 12;      // "── harness " and the closing blank
constexpr int kGroupBareView = 19;  // the same with " · view"

// Cells of the left group as PaintTargetTop draws it: the 4 is "── " and the closing blank, and
// the 6 is four rule cells and the blanks around the status. The bare constants above repeat part
// of this sum, so they must change with it.
int GroupWidth(const Model& m, const TargetFit& f) {
  int w = Cells("harness " + f.ref) + 4;
  if (m.Target.View) w += Cells(" · view");
  if (f.unread) w += Cells(" · " + std::to_string(m.Target.Unread) + " unread");
  if (!f.status.empty()) w += Cells(f.status) + 6;
  return w;
}

int RightWidth(const TargetFit& f) { return ChipsRight(f.chips, 0, f.version.width()); }

// The reference shortened to `room` cells, keeping its last "/" segment whole;
// empty when even that does not fit.
std::string CutTargetRef(const std::string& ref, int room) {
  if (Cells(ref) <= room) return ref;
  const std::size_t p = ref.rfind('/');
  if (p == std::string::npos) return {};
  const std::string tail = ref.substr(p);
  const int tail_w = Cells("…" + tail);
  if (tail_w > room) return {};
  // Decoded to characters so that the walk backwards from the slash cannot split a UTF-8 sequence.
  const std::u32string before = Decode(std::string_view(ref).substr(0, p));
  int left = room - tail_w;
  std::size_t from = before.size();
  while (from > 0 && text_width::Rune(before[from - 1]) <= left) {
    left -= text_width::Rune(before[from - 1]);
    --from;
  }
  return "…" + Utf8(std::u32string_view(before).substr(from)) + tail;
}

// Starts with everything and removes one item per pass until the group, the right side and one
// rule cell fit. Each pass empties something or leaves the loop, so it ends at any width.
TargetFit FitTarget(const Model& m, const std::string& status) {
  TargetFit f;
  f.ref = m.Target.Ref;
  f.unread = m.Target.Unread > 0;
  f.status = status;
  const std::string fg = Fg(m);
  if (!m.Target.State.empty()) f.chips.push_back({m.Target.State, fg, {}});
  AppendAgeChip(m, f.chips);
  // Pushed last and therefore dropped first, since pop_back takes chips from the end.
  if (!m.Clock.empty()) f.chips.push_back({m.Clock, fg, {}});
  f.version = CliChip(m);
  while (m.Width < GroupWidth(m, f) + RightWidth(f) + 1) {
    if (!f.version.value.empty()) {
      f.version.value.clear();
    } else if (!f.chips.empty()) {
      f.chips.pop_back();
    } else if (!f.status.empty()) {
      f.status.clear();
    } else if (f.unread) {
      f.unread = false;
    } else {
      // The last resort needs no new width test: the reference is cut to what the bare group
      // leaves after one rule cell. A 15-cell reference without the view mark needs 28 columns,
      // and at 27 it is cut to 14 cells.
      f.ref = CutTargetRef(f.ref, m.Width - (m.Target.View ? kGroupBareView : kGroupBare) - 1);
      break;
    }
  }
  return f;
}

}  // namespace

void PaintTargetTop(std::string& out, const Model& m, int row, const std::string& status, const std::string& sgr) {
  const std::string fg = Fg(m);
  out += base::Sprintf("\x1b[%d;1H\x1b[2K%s", row, fg);
  const TargetFit f = FitTarget(m, status);
  // No usable reference is left, so the row becomes plain rule; status and chips are not painted
  // either.
  if (f.ref.empty()) {
    out += Repeat(kRule, m.Width);
    out += kReset;
    return;
  }
  // The reset before bold gives the label the terminal's default colour instead of the border
  // colour.
  out += base::Sprintf("%s %s%s%s%s", "──", "\x1b[0m\x1b[1m", "harness " + f.ref, kReset, fg);
  if (m.Target.View) out += " · view";
  if (f.unread) out += base::Sprintf(" %s %s%d unread%s%s", "·", kUnreadViolet, m.Target.Unread, kReset, fg);
  out += " ";
  if (!f.status.empty()) {
    const std::string shown = sgr.empty() ? f.status : sgr + f.status + std::string(kReset) + fg;
    out += base::Sprintf("%s %s ", Repeat(kRule, 4), shown);
  }
  // At least 1 here, because FitTarget left room for it.
  out += Repeat(kRule, m.Width - GroupWidth(m, f) - RightWidth(f));
  PaintChipsRight(out, m, f.chips, 0, f.version);
}

}  // namespace internal

namespace {

using namespace internal;  // NOLINT(google-build-using-namespace): the component's own pieces

// Top border of a box that takes no input from the composer: the label in
// yellow, then the age, history and clock chips and the cli chip as fit.
void PaintBoxTop(std::string& out, const Model& m, int row, const std::string& label) {
  if (!m.Target.Ref.empty()) {
    PaintTargetTop(out, m, row, label, std::string(kYellow));
    return;
  }
  const std::string fg = Fg(m);
  // Two rule cells and two blanks go around the label.
  const int left = text_width::String(label) + 4;
  std::vector<TopChip> chips;
  AppendAgeChip(m, chips);
  AppendHistoryChip(m, chips);
  if (!m.Clock.empty()) chips.push_back({m.Clock, fg, {}});
  VersionChip version = CliChip(m);
  // A lambda, so that each test below measures what is still left after the previous removal.
  auto right = [&] { return ChipsRight(chips, 0, version.width()); };
  // The 7 is a minimum of six rule cells in the middle and the one closing the row. The cli chip
  // goes first, then chips from the back: clock, history, age. With the label "draft", a "5m" chip
  // and cli "0.4.7", the need is 9 + 16 + 7 = 32 columns.
  if (m.Width < left + right() + 7) version.value.clear();
  while (m.Width < left + right() + 7 && !chips.empty()) chips.pop_back();
  At(out, row);
  // Too narrow even for the label and the closing blank and rule cell, so the label is left out.
  if (m.Width < left + 2) {
    out += fg + Repeat(kRule, m.Width) + std::string(kReset);
    return;
  }
  out += base::Sprintf("%s%s %s%s%s%s ", fg, "──", kYellow, label, kReset, fg);
  if (!chips.empty() || version.width() > 0) {
    out += Repeat(kRule, m.Width - left - right() - 1);
    PaintChipsRight(out, m, chips, 0, version);
    out += fg + "─" + std::string(kReset);
  } else {
    out += Repeat(kRule, m.Width - left - 2) + " ─" + std::string(kReset);
  }
}

// Bottom border of such a box: the hint on the left, the route and pty chip
// on the right as fit.
void PaintBoxBottom(std::string& out, const Model& m, int row, const std::string& plain, const std::string& painted) {
  const std::string fg = Fg(m);
  const int left = text_width::String(plain) + 4;
  VersionChip chip = PtyChip(m);
  bool route = !m.Route.empty();
  auto right = [&] {
    const int c = chip.width();
    return c + (route ? text_width::String(m.Route) + 2 + (c > 0 ? 1 : 0) : 0);
  };
  // The pty chip is given up before the route. right() then no longer counts the chip or its
  // separator, so the second test may let the route stay.
  if (m.Width < left + right() + 7) chip.value.clear();
  if (m.Width < left + right() + 7) route = false;
  At(out, row);
  if (m.Width < left + 2) {
    out += fg + Repeat(kRule, m.Width) + std::string(kReset);
    return;
  }
  out += base::Sprintf("%s%s %s%s ", fg, "──", painted, fg);
  if (route || chip.width() > 0) {
    out += Repeat(kRule, m.Width - left - right() - 1);
    if (route) {
      out += base::Sprintf(" %s ", PaintRoute(m, fg));
      if (chip.width() > 0) out += fg + "·";
    }
    // Paints nothing once the chip's value has been cleared; the closing rule cell sets its own
    // colour either way.
    PaintVersionChip(out, chip);
    out += fg + "─" + std::string(kReset);
  } else {
    out += Repeat(kRule, m.Width - left - 2) + " ─" + std::string(kReset);
  }
}

struct DraftHint {
  std::string plain;
  std::string painted;
  bool short_form = false;
};

// Chooses the wording by phase and falls back to the short form when the long one, its 4 frame
// cells and 6 more exceed the width. RenderDraft uses short_form to drop the route and pty chip as
// well.
DraftHint HintFor(const DraftBox& d) {
  const std::string writer = d.Writer.empty() ? "the writer" : d.Writer;
  std::string lead, tail, short_lead, short_tail;
  std::string_view lead_sgr = kYellow;
  switch (d.Phase) {
    case DraftAsking:
      lead = "⠋ asking " + writer + " for write…";
      tail = " · esc cancel";
      short_lead = "⠋ asking…";
      short_tail = " · esc";
      break;
    case DraftRefused:
      lead = writer + " kept write mode";
      tail = " · ⏎ ask again · esc hide";
      short_lead = "refused";
      short_tail = " · ⏎ ask again · esc";
      lead_sgr = kRed;
      break;
    default:
      tail = "⏎ take and stage · esc hide (kept) · ^] ask";
      short_tail = "⏎ take · esc";
      break;
  }
  DraftHint h;
  if (d.model.Width < text_width::String(lead + tail) + 4 + 6) {
    lead = short_lead;
    tail = short_tail;
    h.short_form = true;
  }
  h.plain = lead + tail;
  // The idle phase has no lead, so its painted text starts directly with the grey tail.
  if (!lead.empty()) h.painted = std::string(lead_sgr) + lead + std::string(kReset);
  h.painted += std::string(kHintGrey) + tail + std::string(kReset);
  return h;
}

// The window [s, e) of the draft shown around the caret in `room` cells; one
// cell goes to a leading "…" unless the window starts at the beginning.
std::pair<std::size_t, std::size_t> DraftWindow(std::u32string_view draft, std::size_t c, int room) {
  if (Cells(draft) < room) return {0, draft.size()};
  int total = 1;
  std::size_t s = c;
  while (s > 0 && total + text_width::Rune(draft[s - 1]) <= room) total += text_width::Rune(draft[--s]);
  // The window reaches the beginning, so no "…" is drawn and its cell goes back to the right side.
  if (s == 0) total -= 1;
  std::size_t e = c;
  while (e < draft.size() && total + text_width::Rune(draft[e]) <= room) total += text_width::Rune(draft[e++]);
  // Keeps the character under the caret in the window even when the left side used up the room. At
  // the end of the draft there is none, and the cap keeps e within the text.
  return {s, std::min(std::max(e, c + 1), draft.size())};
}

// The longest prefix of s within w cells.
std::string CutToWidth(std::string_view s, int w) {
  std::size_t i = 0;
  int width = 0;
  while (i < s.size()) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(i));
    if (width + text_width::Rune(d.rune) > w) break;
    width += text_width::Rune(d.rune);
    i += d.size;
  }
  return std::string(s.substr(0, i));
}

std::string DraftInputRow(const DraftBox& d) {
  const int width = d.model.Width;
  const int room = width - 2 - 1;  // the caret keeps a cell at the end
  // At three columns or fewer there is no space for text, so just the part of the prompt that fits
  // is drawn.
  if (room <= 0) return std::string(kYellow) + CutToWidth("❯ ", width) + std::string(kReset);
  const std::u32string_view draft = d.Draft;
  // A caret outside the draft is pulled to its nearest end, which keeps the substr calls below in
  // range.
  const std::size_t c = static_cast<std::size_t>(std::clamp(d.DraftCur, 0, static_cast<int>(draft.size())));
  const auto [s, e] = DraftWindow(draft, c, room);
  std::string out = std::string(kYellow) + "❯ " + std::string(kReset);
  if (s > 0) out += "…";
  out += Utf8(draft.substr(s, c - s));
  // The caret is a reverse-video cell drawn as text: the character it stands on, or a blank after
  // the last one.
  out += "\x1b[7m";
  out += c < e ? Utf8(draft.substr(c, 1)) : std::string(" ");
  out += kReset;
  if (c + 1 < e) out += Utf8(draft.substr(c + 1, e - c - 1));
  return out;
}

}  // namespace

// Must agree with RenderDraft, which clears the extra row above the box from 5 rows up.
int DraftBoxRows(int rows) { return rows < 5 ? 3 : 4; }

// Paints from the top down by absolute rows. It neither moves the terminal cursor to the caret nor
// shows or hides it, so the cursor is left wherever the bottom border ends.
std::string RenderDraft(const DraftBox& d) {
  const Model& m = d.model;
  if (m.Width <= 0 || m.Rows < 3) return {};
  std::string out;
  if (m.Rows > 4) At(out, m.Rows - 3);
  PaintBoxTop(out, m, m.Rows - 2, m.Width < 61 ? "draft" : "view mode · draft");
  At(out, m.Rows - 1);
  out += DraftInputRow(d);
  const DraftHint hint = HintFor(d);
  if (hint.short_form) {
    // Works on a copy because the model is const. With an empty Route and PtyVersion,
    // PaintBoxBottom has nothing to put on the right and the short hint gets the whole row.
    Model bare = m;
    bare.Route.clear();
    bare.PtyVersion.clear();
    PaintBoxBottom(out, bare, m.Rows, hint.plain, hint.painted);
  } else {
    PaintBoxBottom(out, m, m.Rows, hint.plain, hint.painted);
  }
  return out;
}

}  // namespace vantel::compose_box
