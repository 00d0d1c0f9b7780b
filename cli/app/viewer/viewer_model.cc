/*
 * Turns session data into viewer state, and that state into one terminal frame. Transcript text,
 * listing entries and watch events enter through appendText, applyInfo and applyEvent; render then
 * builds the status row, grid window, rule, lower pane and footer from top to bottom. render also
 * changes the model: it takes outPrefix, records the pane size and clamps the pan offsets, so pan
 * relies on the sizes of the last drawn frame. Notices and the take countdown are measured on the
 * model's steady clock, and onTick decides when they need a redraw.
 */
#include "cli/app/viewer/viewer_model.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "base/format.h"
#include "base/utf8.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/screen_text/list_frame/list_frame.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::app::viewer {
namespace {

// Erases the whole row without moving the cursor. Rows are cleared before they are written, so a
// shorter row leaves no rest of the previous frame behind it.
constexpr std::string_view kClearLine = "\x1b[2K";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

// Counts bytes, not characters; a string shorter than n comes back whole.
std::string firstN(std::string_view s, std::size_t n) { return std::string(s.substr(0, std::min(n, s.size()))); }

// At most w characters: a longer text keeps w - 1 and ends in "…".
std::string cutChars(std::string_view s, int w) {
  // Leaves early for zero or negative widths, which would wrap to a huge value in the cast below.
  if (w <= 0) return {};
  if (base::utf8::RuneCount(s) <= static_cast<std::size_t>(w)) return std::string(s);
  std::string out;
  int kept = 0;
  base::utf8::ForEachRune(s, [&](char32_t, std::size_t at, std::size_t size) {
    // With w = 5, "abcdefg" keeps "abcd" and gets "…", five characters in all. The walk goes by
    // whole characters, so a multi-byte one is not split.
    if (kept < w - 1) {
      out.append(s.substr(at, size));
      ++kept;
    }
  });
  return out + "…";
}

std::pair<int, int> termSize(const ViewerModel& m) {
  if (!m.size) return {80, 24};
  return m.size();
}

// Takes Unix seconds and gives local time. "HH:MM" is five bytes and a terminator, so it fits the
// buffer.
std::string hoursMinutes(std::int64_t at) {
  const auto t = static_cast<std::time_t>(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &tm);
  return buf;
}

// The title falls back from the name to the first 8 bytes of the sid, so "0123456789abcdef" shows
// as "viewing · 01234567". With neither set it is just "viewing".
std::string statusRow(const ViewerModel& m) {
  std::string title = "viewing";
  if (!m.name.empty()) {
    title += " · " + display_text::Clean(m.name);
  } else if (!m.sid.empty()) {
    title += " · " + display_text::Clean(firstN(m.sid, 8));
  }
  std::vector<std::string> segs;
  segs.push_back(m.writerLabel.empty() ? "writer: none (free)" : "writer: " + m.writerLabel);
  segs.push_back(base::Sprintf("%d viewers", m.viewers));
  if (!m.attention.empty()) segs.push_back("attention: " + display_text::Clean(m.attention));
  if (m.takePending) {
    const auto left = std::chrono::duration<double>(m.takeDeadline - m.clock->Steady()).count();
    // Rounded to the nearest second and held at 0 once the deadline has passed: 12.4 s left shows
    // 12, 3 s overdue shows 0.
    const long secs = std::max(0L, std::lround(left));
    segs.push_back(base::Sprintf("asking %s… %ds", m.writerLabel, secs));
  }
  return view_style::Bar(title, segs);
}

std::string ruleRow(const ViewerModel& m, int w, int g) {
  const std::string glyph = glyph::Now().Rule;
  auto rules = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += glyph;
    return s;
  };
  // The pan label appears only when the grid is larger than its window in some direction;
  // otherwise there is nowhere to pan to.
  if (m.grid.Cols > w || m.grid.Rows > g) {
    const std::string label = base::Sprintf(" %dx%d · pan ↑↓←→ ", m.grid.Cols, m.grid.Rows);
    // Measured in characters because the label holds multi-byte arrows. For a 40x2 grid at w = 20
    // the label is 17 characters, which leaves 3 rule glyphs.
    const int n = std::max(0, w - static_cast<int>(base::utf8::RuneCount(label)));
    return std::string(kDim) + rules(n) + std::string(kReset) + label;
  }
  return std::string(kDim) + rules(w) + std::string(kReset);
}

// Appends exactly n rows, newest content last. render counts on that number to place the footer on
// the bottom row.
void lowerPane(std::string& f, const ViewerModel& m, int n, int w) {
  std::vector<std::string> rows;
  if (m.chatOpen) {
    if (n <= 0) return;
    rows.push_back(view_style::Bar("chat", {view_style::Key("send", "/chat <text>"),
                                            view_style::Key("send pasteable", "/chat --paste <text>"),
                                            view_style::Key("close", "c")}));
    // The chat header uses one row. n is at least 1 here, so n - 1 cannot wrap. With n = 5 and 10
    // messages, room is 4 and messages 6 to 9 are shown.
    const std::size_t room = static_cast<std::size_t>(n - 1);
    const std::size_t c = m.chat.size();
    const std::size_t first = c > room ? c - room : 0;
    for (std::size_t i = first; i < c; ++i) {
      const protocol::ChatMessage& msg = m.chat[i];
      rows.push_back(cutChars(base::Sprintf("%s %s%s  %s", hoursMinutes(msg.at), display_text::Clean(msg.device),
                                            msg.paste ? " [paste]" : "", display_text::Clean(msg.text)),
                              w));
    }
  } else {
    // The unfinished tail counts as one more entry, at index lines.size(). Two complete lines and
    // a tail with n = 2 give first = 1: the second line, then the tail.
    const std::size_t c = m.lines.size() + (m.partial.empty() ? 0 : 1);
    const std::size_t room = static_cast<std::size_t>(std::max(n, 0));
    const std::size_t first = c > room ? c - room : 0;
    for (std::size_t i = first; i < c; ++i) {
      const std::string& line = i < m.lines.size() ? m.lines[i] : m.partial;
      rows.push_back(cutChars(display_text::Clean(line), w));
    }
  }
  // Rows without content are still cleared and ended, which wipes older text and keeps the row
  // count at n.
  for (int i = 0; i < n; ++i) {
    f += kClearLine;
    if (static_cast<std::size_t>(i) < rows.size()) f += rows[static_cast<std::size_t>(i)];
    f += "\r\n";
  }
}

std::string joinDot(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

}  // namespace

// Replaces whatever notice is showing and restarts the fade in onTick.
void setNotice(ViewerModel& m, std::string_view text) {
  m.notice = display_text::Clean(text);
  m.noticeAt = m.clock->Steady();
}

void appendText(ViewerModel& m, std::string_view text) {
  if (text.empty()) return;
  // The held tail goes in front before the search, so a line split over two calls comes out whole:
  // tail "b" plus "c\nd\n" gives "bc" and "d".
  std::string joined = std::move(m.partial);
  joined.append(text);
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = joined.find('\n', start);
    if (nl == std::string::npos) break;
    std::string_view piece(joined.data() + start, nl - start);
    while (piece.ends_with('\r')) piece.remove_suffix(1);
    m.lines.emplace_back(piece);
    start = nl + 1;
  }
  // start is at most the size of joined, and substr at the very end gives an empty string, so text
  // ending in a newline leaves no tail.
  m.partial = joined.substr(start);
  while (m.lines.size() > kViewerKeepLines) m.lines.pop_front();
}

// render also calls this with 0, 0 to bring old offsets back in range after the grid or the window
// changed size.
void pan(ViewerModel& m, int rows, int cols) {
  m.panRow += rows;
  m.panCol += cols;
  if (!m.hasGrid) {
    m.panRow = 0;
    m.panCol = 0;
    return;
  }
  // The outer max wins when the grid is smaller than the pane, giving 0 instead of a negative
  // offset. A 30 row grid in a 10 row pane stops at 20. The inner max covers a pane size still at
  // 0 before the first frame.
  m.panRow = std::max(0, std::min(m.panRow, m.grid.Rows - std::max(m.paneRows, 1)));
  m.panCol = std::max(0, std::min(m.panCol, m.grid.Cols - std::max(m.paneCols, 1)));
}

// The writer is cleared first, so an entry without one shows as free. The label is the writer's
// device, else part of its fingerprint; without a writer entry, attached_by serves while the
// session is connected.
void applyInfo(ViewerModel& m, const protocol::SessionInfo& info) {
  m.writerLabel.clear();
  m.writer = {};
  if (info.writer) {
    m.writer = write_gate::FromSessionWriter(info.writer);
    m.writerLabel = display_text::Clean(info.writer->device);
    if (m.writerLabel.empty()) {
      std::string_view fp = info.writer->fp;
      // The prefix goes before the cut, so the 12 bytes kept come from the part that differs:
      // "SHA256:abcdefghijklmnop" becomes "abcdefghijkl".
      if (fp.starts_with("SHA256:")) fp.remove_prefix(7);
      m.writerLabel = display_text::Clean(firstN(fp, 12));
    }
  } else if (info.connected && !info.attached_by.empty()) {
    m.writerLabel = display_text::Clean(info.attached_by);
  }
  m.viewers = info.viewers;
  m.attention = info.attention ? info.attention->kind : std::string();
  // Fills a missing name only; one that is already set stays even if the listing has another.
  if (m.name.empty()) m.name = info.name;
}

bool applyEvent(ViewerModel& m, const protocol::SessionEvent& ev) {
  if (ev.sid != m.sid) return false;
  if (ev.event == protocol::kEventChat) {
    if (!ev.chat) return false;
    m.chat.push_back(*ev.chat);
    // An open chat pane shows the message itself, so a notice is raised only while it is closed.
    if (!m.chatOpen) setNotice(m, "💬 " + ev.chat->device + ": " + ev.chat->text);
    return false;
  }
  if (ev.event == protocol::kEventRole) {
    if (ev.role == "free") {
      m.writerLabel.clear();
      setNotice(m, "writer left — the session is free");
    } else if (ev.role == "viewer") {
      // The label is not touched here; the true returned below makes the caller read the session's
      // info, and applyInfo sets it.
      setNotice(m, ev.by_device + " took write");
    } else if (ev.role == "writer") {
      m.writerLabel = display_text::Clean(ev.by_device);
    }
    return true;
  }
  if (ev.event == protocol::kEventAttention) {
    m.attention = ev.kind == "none" ? std::string() : ev.kind;
    if (!ev.text.empty()) {
      std::string kind = ev.kind;
      if (ev.attention && !ev.attention->app.empty()) kind += " (" + ev.attention->app + ")";
      setNotice(m, "attention: " + kind + " — " + ev.text);
    }
    return false;
  }
  // These change who is attached or whether the session lives, which the event alone does not
  // describe in full, so the info is read again.
  return ev.event == protocol::kEventDead || ev.event == protocol::kEventClosed || ev.event == "attached" ||
         ev.event == "detached";
}

bool onTick(ViewerModel& m) {
  // A pending take redraws on each tick for its countdown and holds the notice. An overdue notice
  // then goes on the first tick after the take ends.
  if (m.takePending) return true;
  if (!m.notice.empty() && m.clock->Steady() - m.noticeAt > kViewerNoticeFade) {
    m.notice.clear();
    return true;
  }
  return false;
}

// Matches parts of the text, so an error wrapped in more words is still recognised. Other text is
// shown cleaned.
std::string explainViewerScreenError(std::string_view text) {
  if (text.find("unknown verb") != std::string_view::npos) {
    return "this gateway's " + std::string(build_channel::Names().Daemon) +
           " predates session.screen — transcript only (update it for the live screen)";
  }
  if (text.find("holder too old for session.screen") != std::string_view::npos) {
    return "this session's holder predates session.screen — transcript only (restart the session for the live screen)";
  }
  if (text.find("join refused") != std::string_view::npos) return "the session refused this device's join";
  return display_text::Clean(text);
}

std::string viewerFooterKeys(bool viewerOnly, int width) {
  std::vector<std::string_view> full{"↑↓←→ pan"};
  if (!viewerOnly) full.push_back("t take");
  for (std::string_view k : {"c chat", "/ command", "ctrl+[ redraw", "ctrl+] compose", "q back"}) full.push_back(k);
  std::string text = joinDot(full);
  // The full legend must leave one column free. With the take key it is 80 characters, so width 80
  // gets the brief one and 81 the full one. The brief legend is not measured; render clips it.
  if (static_cast<int>(base::utf8::RuneCount(text)) < width) return text;
  std::vector<std::string_view> brief{"↑↓←→ pan"};
  if (!viewerOnly) brief.push_back("t take");
  for (std::string_view k : {"c chat", "/ command", "q back"}) brief.push_back(k);
  return joinDot(brief);
}

std::string render(ViewerModel& m) {
  if (m.pagerOpen) return {};
  const auto [cols, rows] = termSize(m);
  // Smaller terminals are drawn as 20 x 6, which keeps the row arithmetic below positive.
  const int w = std::max(cols, 20);
  const int h = std::max(rows, 6);
  // The three branches add up to h rows: with a grid, 1 + g + 1 + (a - g) + 1 = a + 3. A change to
  // one part needs a matching change to lower.
  const int a = std::max(h - 3, 2);
  // The prefix goes out once, ahead of the cursor's move home.
  std::string f = std::move(m.outPrefix);
  m.outPrefix.clear();
  f += "\x1b[H";
  f += kClearLine;
  // A row wider than the terminal would wrap and scroll the whole frame.
  f += list_frame::ClipVisible(statusRow(m), w);
  f += "\r\n";
  int lower = a + 1;
  if (m.hasGrid) {
    // A tall grid leaves at least 6 rows to the lower pane where there is room: h = 24 gives a =
    // 21 and at most 15 grid rows. A short terminal still gets one.
    const int g = std::max(std::min(m.grid.Rows, a - 6), 1);
    m.paneRows = g;
    m.paneCols = w;
    // Must come after the pane size is set and before Render reads the offsets.
    pan(m, 0, 0);
    for (const std::string& row : screen_grid::Render(m.panRow, m.panCol, g, w, m.grid)) {
      f += kClearLine;
      f += row;
      f += "\r\n";
    }
    f += kClearLine;
    f += ruleRow(m, w, g);
    f += "\r\n";
    lower = a - g;
  } else if (!m.paneMessage.empty()) {
    f += kClearLine;
    f += kDim;
    f += list_frame::ClipVisible(m.paneMessage, w);
    f += kReset;
    f += "\r\n";
    lower = a;
  }
  lowerPane(f, m, lower, w);
  f += kClearLine;
  // The open command line hides a notice, and a notice hides the key legend. No line end follows,
  // since one on the bottom row would scroll the frame.
  std::string footer;
  if (m.cmdLineOpen) {
    footer = display_text::Clean(m.cmdLine) + "▏";
  } else if (!m.notice.empty()) {
    footer = std::string(kDim) + m.notice + std::string(kReset);
  } else {
    footer = std::string(kDim) + viewerFooterKeys(m.viewerOnly, w) + std::string(kReset);
  }
  f += list_frame::ClipVisible(footer, w);
  f += renderBox(m, w, h);
  return f;
}

}  // namespace vantel::app::viewer
