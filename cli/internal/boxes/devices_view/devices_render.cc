/*
 * Draws the devices screen from the state held in DevicesUI. render asks size for the dimensions
 * and frame for the content; frame joins the title bar, the panel from idleBox and the list from
 * body, and list_frame::Paint puts them on the output. body walks the rows, adds a DevicesSection
 * heading where the pending state changes and lets each DeviceRow format its own line. Headings
 * and rows share the same column widths, so a change to one must be made to the other. Drawing is
 * not free of side effects: idleBox uses up the edge notice.
 */
#include <unistd.h>

#include <algorithm>

#include "base/clock.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "cli/internal/boxes/devices_view/devices_view.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/sessions/picker/picker.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::devices_view {
namespace {

// Amber marks the selected row, its cursor and the "you" tag; light blue marks pending rows and
// the viewer role; slate is for the other approved rows.
constexpr std::string_view kAmber = "\x1b[38;2;245;200;120m";
constexpr std::string_view kLightBlue = "\x1b[38;2;150;215;245m";
constexpr std::string_view kSlate = "\x1b[38;2;108;128;146m";
constexpr std::string_view kGrey = "\x1b[38;2;116;120;128m";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr int kNameWidth = 22;
// Nine is four characters, the ellipsis and four more, the shape FpColumn cuts a long key to.
constexpr int kFpWidth = 9;

std::string Reset() { return std::string(view_style::kReset); }
std::string Dimmed(std::string_view s) { return std::string(view_style::kDim) + std::string(s) + Reset(); }

// Characters (code points), whatever their cells.
int Chars(std::string_view s) { return static_cast<int>(base::utf8::RuneCount(s)); }

// The first n characters of s.
std::string FirstChars(std::string_view s, int n) {
  std::string out;
  int seen = 0;
  // Works in whole code points, so a multi-byte character is never split. The walk runs to the end
  // of s even after n characters have been taken.
  base::utf8::ForEachRune(s, [&](char32_t, std::size_t off, std::size_t size) {
    if (seen++ < n) out.append(s.substr(off, size));
  });
  return out;
}
std::string LastChars(std::string_view s, int n) {
  const int total = Chars(s);
  std::string out;
  int seen = 0;
  base::utf8::ForEachRune(s, [&](char32_t, std::size_t off, std::size_t size) {
    // When n is at least the length, total - n is zero or less and the whole text is kept.
    if (seen++ >= total - n) out.append(s.substr(off, size));
  });
  return out;
}

// Fills up with spaces but never shortens, so text that may be too long must be cut first. Escape
// sequences would count as characters, which is why colours are added around padded text and not
// before padding.
std::string Pad(std::string s, int width) {
  const int n = Chars(s);
  if (n < width) s.append(static_cast<std::size_t>(width - n), ' ');
  return s;
}

// s cut to keep-1 characters and an ellipsis when longer than max.
std::string Cut(std::string_view s, int max, int keep) {
  if (Chars(s) <= max) return std::string(s);
  // Callers pass keep as max - 1, so a cut text fills max exactly: a 30-character name with max 22
  // becomes 21 characters and the ellipsis.
  return FirstChars(s, keep) + std::string(kEllipsis);
}

// Drops the hash prefix, which would otherwise take up most of the column, and keeps both ends of
// the key: SHA256:abcdefghijkl becomes abcd…ijkl. The full key of the selected row is shown in the
// panel.
std::string FpColumn(std::string_view fp) {
  std::string_view f = fp;
  if (f.substr(0, 7) == "SHA256:") f.remove_prefix(7);
  std::string clean = display_text::Clean(f);
  if (Chars(clean) > kFpWidth) clean = FirstChars(clean, 4) + std::string(kEllipsis) + LastChars(clean, 4);
  return Pad(clean, kFpWidth);
}

}  // namespace

// The age is added only when LastSeen parses as a time; otherwise the knock count stands alone.
std::string DeviceRow::seen(int64_t now_unix) const {
  std::string s = Knocks == 1 ? "1 knock" : std::to_string(Knocks) + " knocks";
  base::Result<base::Time> t = base::ParseRFC3339(LastSeen);
  if (t.ok()) s += " \xC2\xB7 " + picker::Ago(now_unix, t->Unix());
  return s;
}

// Month and day in the local time zone, so a key added near midnight UTC may show the neighbouring
// day. A date that does not parse is shown as the daemon sent it, cleaned, and an empty one stays
// blank.
std::string DeviceRow::added() const {
  base::Result<base::Time> t = base::ParseRFC3339(AddedAt);
  if (!t.ok()) return display_text::Clean(AddedAt);
  base::Time local = t->Local();
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d-%02d", local.Month(), local.Day());
  return buf;
}

std::string DeviceRow::line(bool selected, int64_t now_unix) const {
  std::string text = Pad(Cut(name(), kNameWidth, kNameWidth - 1), kNameWidth) + "  " + FpColumn(FP) + "   ";
  const std::string_view colour = selected ? kAmber : Pending ? kLightBlue : kSlate;
  if (Pending) {
    text += seen(now_unix);
  } else {
    // A role other than viewer, the empty one included, reads as owner, as RoleIndex also has it.
    const std::string role = Role == "viewer" ? "viewer" : "owner";
    if (!selected && role == "viewer") {
      // Reset ends the row's colour too, so that colour is started again for the date that
      // follows.
      text += std::string(kLightBlue) + Pad(role, 10) + Reset() + std::string(colour);
    } else {
      text += Pad(role, 10);
    }
    text += added();
  }
  std::string out = selected ? std::string(kAmber) + glyph::Now().Cursor + Reset() + " " : "  ";
  out += std::string(colour) + text + Reset();
  if (Own) out += "   " + std::string(kAmber) + "\xE2\x97\x8F you" + Reset();
  return out;
}

std::string DevicesCounts(const std::vector<DeviceRow>& rows) {
  const int pending = static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const DeviceRow& r) { return r.Pending; }));
  return std::to_string(pending) + " pending \xC2\xB7 " + std::to_string(static_cast<int>(rows.size()) - pending) +
         " approved";
}

// from must be the index of an existing row, the first of its section, because rows[from] is read
// without a check. The count runs until the pending state changes.
std::vector<std::string> DevicesSection(const std::vector<DeviceRow>& rows, std::size_t from, bool earlier) {
  std::size_t size = 0;
  for (std::size_t i = from; i < rows.size() && rows[i].Pending == rows[from].Pending; ++i) ++size;
  const bool pending = rows[from].Pending;
  const std::string left = (pending ? "PENDING " : "APPROVED ") + std::to_string(size);
  const std::string right = pending ? "SEEN" : Pad("ROLE", 10) + "ADDED";
  std::vector<std::string> out;
  if (earlier) out.emplace_back();
  // The indents, gaps and widths repeat those of DeviceRow::line, which keeps the headings above
  // their columns.
  out.push_back(Dimmed("  " + Pad(left, kNameWidth) + "  " + Pad("KEY", kFpWidth) + "   " + right));
  return out;
}

// A width or height that is set wins, and each one is settled separately: with just the width
// given, the height still comes from the terminal. 80 by 24 stands in when the terminal reports
// nothing usable.
std::pair<int, int> DevicesUI::size() const {
  int w = width, h = height;
  if (w <= 0 || h <= 0) {
    base::Result<terminal_io::WinSize> ws = terminal_io::Size(STDOUT_FILENO);
    const int tw = ws.ok() && ws->cols > 0 ? ws->cols : 80;
    const int th = ws.ok() && ws->rows > 0 ? ws->rows : 24;
    if (w <= 0) w = tw;
    if (h <= 0) h = th;
  }
  return {w, h};
}

std::string DevicesUI::title() const {
  std::string t = "devices";
  if (gateway.empty()) return t;
  // Gateway and user share the space: a 5-character user leaves the gateway 11, and a user of 8 or
  // more leaves it the minimum of 8.
  const int budget = std::max(16 - Chars(user), 8);
  t += " \xC2\xB7 " + Cut(gateway, budget, budget - 1);
  if (!user.empty()) t += " \xC2\xB7 " + Cut(user, 8, 7);
  return t;
}

// The edge notice takes the place of the counts for one frame and is cleared here, so the next
// frame shows the counts again.
list_frame::FrameBox DevicesUI::idleBox() {
  list_frame::FrameBox box;
  if (!edge.empty()) {
    box.title_spans.push_back({edge, ""});
    edge.clear();
  } else {
    box.title_text = DevicesCounts(rows);
  }
  if (Selected()) {
    const DeviceRow& r = rows[static_cast<std::size_t>(cursor)];
    box.panel_lines.push_back(r.name() + "  " + Dimmed(display_text::Clean(r.FP)));
  } else {
    box.panel_lines.push_back(Dimmed("no device selected"));
  }
  const std::string hint = view_style::Key("label", "e") + " \xC2\xB7 " + view_style::Key("role", "o") + " \xC2\xB7 " +
                           view_style::Key("refresh", "r");
  // Messages are cleaned at this point, so colour codes put into one would not survive; the edge
  // notice is not cleaned and may carry them.
  box.panel_lines.push_back(Dimmed(message.empty() ? hint : display_text::Clean(message)));
  box.tone = list_frame::kPlain;
  return box;
}

// The second value is the line index of the selected row, which differs from its row index because
// headings take lines too. With two pending rows, one approved and the cursor on row 2, the lines
// are heading, two rows, blank, heading, row, and the value is 5.
std::pair<std::vector<std::string>, int> DevicesUI::body() const {
  std::vector<std::string> lines;
  if (rows.empty()) {
    // The loading text appears only while there are no rows; a reload with rows present goes on
    // showing them.
    lines.push_back("  " + std::string(kGrey) + (loading.empty() ? "no devices" : loading + " loading\xE2\x80\xA6") + Reset());
    return {lines, 0};
  }
  // Read once, so all ages in a frame are measured from the same moment.
  const int64_t now = base::DefaultClock().Now().Unix();
  int kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 || rows[i].Pending != rows[i - 1].Pending) {
      for (std::string& h : DevicesSection(rows, i, i != 0)) lines.push_back(std::move(h));
    }
    const bool selected = static_cast<int>(i) == cursor;
    if (selected) kept = static_cast<int>(lines.size());
    lines.push_back(rows[i].line(selected, now));
  }
  return {lines, kept};
}

list_frame::Frame DevicesUI::frame() {
  list_frame::Frame f;
  f.panel = idleBox();
  auto [lines, kept] = body();
  f.top_line = view_style::Bar(title(), {view_style::Key("approve", "\xE2\x8F\x8E"), view_style::Key("revoke", "x"),
                                         view_style::Key("back", "q")});
  f.panel_min_rows = 4;
  f.body_lines = std::move(lines);
  f.cursor_first = f.cursor_last = kept;
  return f;
}

// The frame is built even without an output, so an edge notice is used up either way. view is
// handed to Paint by pointer and carries over from one paint to the next.
void DevicesUI::render() {
  const auto [w, h] = size();
  list_frame::Frame f = frame();
  if (out) list_frame::Paint(out, h, w, &view, f);
}

}  // namespace vantel::devices_view
