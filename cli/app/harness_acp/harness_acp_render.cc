/*
 * Turns a Model into finished terminal lines. Render makes a one-use Pass whose Run builds the
 * part below the turns first, then the turns from the newest back until the asked rows are filled,
 * and puts both in reading order, trimmed from the top and clipped to the width. The part methods
 * append to the shared lines_, which Run moves out between parts. Run sets tool_index_ and
 * rows_left_ before each turn, because the tool rows and the wrapped text of that turn depend on
 * them.
 */
#include "cli/app/harness_acp/harness_acp_render.h"

#include <algorithm>
#include <cstdio>

#include "base/strings.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/harnesses/harness_row/harness_row.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::app::harness_acp {
namespace {

constexpr std::string_view kHint = "tool rows: ctrl+o expand / collapse · ↑↓ select";

// Counts are nanoseconds; the division cuts toward zero, so 1.9 s gives 1.
int64_t WholeSeconds(base::Duration d) { return d.count() < 0 ? 0 : d.count() / 1000000000; }

// Run adds these up to number the tool rows of turns it may never draw.
int64_t ToolEntries(const Turn& t) {
  int64_t n = 0;
  for (const Entry& e : t.entries) n += e.tool ? 1 : 0;
  return n;
}

}  // namespace

Glyphs EmojiStyle(const glyph::Set& in_use) {
  return Glyphs{.mark = "›", .sep = " · ", .folded = "▸", .unfolded = "▾", .bar = "│", .text_only = false,
                .set = in_use};
}

Glyphs TextStyle() {
  return Glyphs{.mark = ">", .sep = " - ", .folded = ">", .unfolded = "v", .bar = "|", .text_only = true,
                .set = glyph::For(glyph::ModeText)};
}

// Compares the sets by value, so a copy of the plain-text set also selects the text style.
Glyphs StyleFor(const glyph::Set& in_use) {
  return in_use == glyph::For(glyph::ModeText) ? TextStyle() : EmojiStyle(in_use);
}

// Can return 0 for a non-empty text, when the first character alone is wider than width; a caller
// that loops on the result must then advance by itself.
std::size_t CutAt(std::string_view text, int width) {
  int w = 0;
  for (std::size_t i = 0; i < text.size();) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(i));
    w += text_width::Rune(d.rune);
    // Tested before i moves, so the result is the start of the character that does not fit and its
    // bytes are never split.
    if (w > width) return i;
    i += d.size;
  }
  return text.size();
}

std::string ClipCells(std::string_view text, int width) {
  if (width <= 0 || text_width::String(text) <= width) return std::string(text);
  // The cell of "…" is taken off first: "abcdef" at 4 is cut at 3 and becomes "abc…".
  return std::string(text.substr(0, CutAt(text, width - text_width::String("…")))) + "…";
}

std::vector<std::string> AcpWrap(std::string_view text, int width) {
  // An empty text also leaves here, as one empty piece, so a blank paragraph still takes a row.
  if (width <= 0 || text_width::String(text) <= width) return {std::string(text)};
  std::vector<std::string> pieces;
  std::string_view rest = text;
  // Each cut walks only the cells of its own piece: a long paragraph costs
  // its length, not its length times its rows.
  for (std::size_t cut = CutAt(rest, width); cut < rest.size(); cut = CutAt(rest, width)) {
    // A character wider than the whole width still makes a piece of its own.
    if (cut == 0) cut = base::utf8::DecodeRune(rest).size;
    // Only the bytes before the cut are searched. "abc def ghi" at 7 is cut on the second blank,
    // which is not seen, so the break falls on the first: "abc", then "def ghi".
    const std::size_t blank = rest.substr(0, cut).rfind(' ');
    if (blank != std::string_view::npos && blank > 0) {
      pieces.emplace_back(rest.substr(0, blank));
      rest.remove_prefix(blank + 1);
    } else {
      pieces.emplace_back(rest.substr(0, cut));
      rest.remove_prefix(cut);
    }
  }
  // A forced last cut can leave nothing over.
  if (!rest.empty()) pieces.emplace_back(rest);
  return pieces;
}

std::string Clock(base::Time t) {
  if (t.IsZero()) return "--:--:--";
  // Shown in the local zone, so the result depends on the TZ of the process.
  const base::Time l = t.Local();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", l.Hour(), l.Minute(), l.Second());
  return buf;
}

std::string ElapsedClock(base::Duration d) {
  const int64_t s = WholeSeconds(d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return buf;
}

std::string Seconds(base::Duration d) {
  const int64_t ns = d.count() < 0 ? 0 : d.count();
  // Whole seconds and remainder are converted apart, then rounded to a tenth rather than cut:
  // 59.96 s reads "60.0s".
  const double secs = static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1fs", secs);
  return buf;
}

std::string LeftText(base::Duration d) {
  const int64_t s = WholeSeconds(d);
  char buf[48];
  // Minutes are not folded into hours: 3725 s gives 62 and 5, "62m 05s".
  if (s < 60) {
    std::snprintf(buf, sizeof buf, "%llds", static_cast<long long>(s));
  } else {
    std::snprintf(buf, sizeof buf, "%lldm %02llds", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  }
  return buf;
}

std::vector<std::string> Render(const Model& m, int width, int rows, bool keys, base::Time now,
                                const Glyphs& style) {
  // Pass keeps references to m and style, so it must not outlive them; here it ends with the
  // statement.
  return Pass(m, style, width, now, keys).Run(rows);
}

std::vector<std::string> Pass::Run(int rows) {
  // The lines after the turns, first: the cut keeps the end.
  Queued();
  Spinner();
  if (m_.reconnecting) DimLine(style_.set.Step + " reconnecting");
  int64_t tools = 0;
  for (const Turn& t : m_.turns) tools += ToolEntries(t);
  // Counts the tools of all turns, so the hint shows even when the cut leaves no tool row in view.
  if (keys_ && !style_.text_only && tools > 0) {
    lines_.emplace_back();
    lines_.push_back(C(kDim, kHint).shown);
  }
  std::vector<std::string> tail = std::move(lines_);
  // Turns from the newest back, until the rows are filled; each turn's tool
  // rows are counted from the tools before it so the selection holds.
  std::vector<std::vector<std::string>> chunks;
  // The tail counts against rows from the start; if it fills them alone, no turn is built.
  std::size_t have = tail.size();
  int64_t after = 0;
  for (std::size_t i = m_.turns.size(); i-- > 0;) {
    if (rows > 0 && have >= static_cast<std::size_t>(rows)) break;
    const Turn& t = m_.turns[i];
    const int64_t own = ToolEntries(t);
    // The index of this turn's first tool row, counted from the oldest turn. With 2, 0 and 3 tools
    // the newest turn starts at 5-0-3 = 2, the middle one at 5-3-0 = 2 and the oldest at 5-3-2 =
    // 0.
    tool_index_ = tools - after - own;
    after += own;
    lines_.clear();
    // The break above ensures have < rows here, so a limited pass never stores 0, which would mean
    // no limit.
    rows_left_ = rows > 0 ? static_cast<std::size_t>(rows) - have : 0;
    if (i > 0) Blank();
    TurnLines(t);
    have += lines_.size();
    chunks.push_back(std::move(lines_));
  }
  std::vector<std::string> out;
  out.reserve(have);
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
    for (std::string& l : *it) out.push_back(std::move(l));
  }
  for (std::string& l : tail) out.push_back(std::move(l));
  // The oldest turn built may overshoot, so the surplus goes from the top. The size test also
  // keeps end() - rows inside the vector.
  if (rows > 0 && static_cast<std::size_t>(rows) < out.size()) {
    out.erase(out.begin(), out.end() - rows);
  }
  // A line wider than the view would wrap onto the next row, and from the
  // last row into the composer.
  if (width_ > 0) {
    for (std::string& l : out) l = harness_row::Clip(l, width_);
  }
  return out;
}

// Ids for which the model has no card are skipped.
bool Pass::AnyOpenCard(const Turn& t) const {
  for (const std::string& id : t.cards) {
    auto it = m_.cards.find(id);
    if (it != m_.cards.end() && it->second.Pending(now_)) return true;
  }
  return false;
}

void Pass::TurnLines(const Turn& t) {
  if (!t.prompt.empty()) {
    // The time the prompt was sent is preferred; the turn's start stands in when the model has no
    // record of it.
    const Sent* s = m_.SentByID(t.msg);
    Said(s ? s->at : t.start, t.who, t.prompt);
    // Without entries the turn line sits between prompt and receipt; with entries it follows them.
    if (t.entries.empty()) TurnLine(t);
    Receipt(t.msg);
  }
  if (!t.entries.empty()) {
    if (!t.prompt.empty()) Blank();
    Entries(t);
    if (t.n > 0) TurnLine(t);
  }
  if (t.prompt.empty() && t.entries.empty() && t.n > 0) TurnLine(t);
  for (const std::string& id : t.cards) {
    if (auto it = m_.cards.find(id); it != m_.cards.end()) CardLines(it->second);
  }
}

void Pass::Entries(const Turn& t) {
  for (const Entry& e : t.entries) {
    if (e.tool) {
      ToolRow(*e.tool);
    } else {
      Said(e.at, "agent", e.text);
    }
  }
}

// The order of the branches matters: a running turn with an open card shows the wait instead of
// the elapsed time, and an ended turn shows a duration only when its state is "done".
void Pass::TurnLine(const Turn& t) {
  std::vector<Cell> cells = {C(kDim, std::string(kIndent) + "turn " + std::to_string(t.n) + " ")};
  if (!t.ended && AnyOpenCard(t)) {
    cells.push_back(C(kAmber, "running"));
    cells.push_back(C(kAmber, style_.sep + "waiting on permission"));
  } else if (t.ended && t.state == "done") {
    cells.push_back(C(kGreen, t.stop.empty() ? std::string("done") : display_text::Clean(t.stop)));
    cells.push_back(C(kDim, style_.sep + Seconds(t.end.Sub(t.start))));
  } else if (t.ended) {
    cells.push_back(C(kRed, display_text::Clean(t.state)));
    if (!t.reason.empty()) {
      std::string r = " " + display_text::Clean(t.reason);
      while (!r.empty() && r.back() == ' ') r.pop_back();
      cells.push_back(C(kDim, r));
    }
  } else {
    cells.push_back(C(kAmber, "running"));
    cells.push_back(C(kDim, style_.sep + ElapsedClock(now_.Sub(t.start))));
  }
  lines_.push_back(JoinCells(cells).shown);
}

void Pass::Said(base::Time at, std::string_view who, std::string_view text) {
  // The result reads like "09:05:07 you › ", and its width decides where the first paragraph
  // wraps.
  const Cell prefix =
      JoinCells({C(kDim, Clock(at) + " "), WhoCell(who), C(kDim, style_.mark + " ")});
  while (text.ends_with('\n')) text.remove_suffix(1);
  WrappedCell(prefix, text);
}

Cell Pass::WhoCell(std::string_view who) const {
  if (who == "agent") return C(kViolet, "agent ");
  // "ann (host)" becomes a green "ann " and a dim "(host) "; the closing parenthesis comes along
  // with the rest of who.
  const std::size_t paren = who.find(" (");
  if (paren != std::string_view::npos) {
    return JoinCells({C(kGreen, std::string(who.substr(0, paren)) + " "),
                      C(kDim, "(" + std::string(who.substr(paren + 2)) + " ")});
  }
  return C(kGreen, std::string(who) + " ");
}

void Pass::WrappedCell(const Cell& prefix, std::string_view text) {
  const std::string indent = Indent().shown;
  const int prefix_w = text_width::String(prefix.plain);
  // The paragraphs, each cleaned as CleanMultiline cleans the whole text
  // (a CR before a line end goes with it) and wrapped; from the last one
  // back, until the rows the view keeps of this turn are built.
  std::vector<std::vector<std::string>> built;
  std::size_t rows = 0;
  bool reached_first = false;
  for (std::size_t end = text.size();;) {
    // end is the newline before the paragraph just built, so the search starts one byte earlier.
    // For "one\ntwo" it yields "two" from 4, then "one" from 0. At end 0, end - 1 would wrap round
    // and search the whole text again.
    const std::size_t lf = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t from = lf == std::string_view::npos ? 0 : lf + 1;
    std::string_view para = text.substr(from, end - from);
    if (end < text.size() && para.ends_with('\r')) para.remove_suffix(1);
    reached_first = from == 0;
    // Every row of the first paragraph is held to the width beside the prefix; later paragraphs
    // lose only the indent's 10 cells.
    built.push_back(AcpWrap(acp_transcript::CleanMultiline(para), reached_first ? width_ - prefix_w : width_ - 10));
    rows += built.back().size();
    if (reached_first || (rows_left_ > 0 && rows >= rows_left_)) break;
    end = lf;
  }
  for (auto it = built.rbegin(); it != built.rend(); ++it) {
    // After an early stop the topmost paragraph built is not the text's first, so it gets the
    // indent and not the prefix.
    const bool first = reached_first && it == built.rbegin();
    for (std::size_t i = 0; i < it->size(); ++i) lines_.push_back((first && i == 0 ? prefix.shown : indent) + (*it)[i]);
  }
}

void Pass::DimLine(std::string_view text) {
  // Callers may pass the text with or without the indent; dropping it here keeps it from being
  // drawn twice.
  if (text.starts_with(kIndent)) text.remove_prefix(kIndent.size());
  lines_.push_back(Indent().shown + C(kDim, text).shown);
}

}  // namespace vantel::app::harness_acp
