/*
 * Rebuilds logical lines from drawn rows, then undoes the line breaks in a copy that the
 * terminal's width made. LinesFromRows condenses rows into Line records, and Join cuts the copied
 * text at its breaks and tries the pieces at each run of neighbouring lines. Where the pieces
 * match, joinAt asks decide about each break, and verdict merges the results of the matching
 * places into one outcome. The decisions read the whole screen lines, not the copied pieces, so a
 * copy starting in the middle of a line is judged like a full one.
 */
#include "cli/internal/terminal/copy_join/copy_join.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include "base/unicode.h"
#include "base/utf8.h"

namespace vantel::copy_join {
namespace {

namespace utf8 = base::utf8;
using drawn_rows::Row;

// A cell never written (rune 0) counts as blank like a space, and a spacer is left to the wide
// character before it.
bool visible(const screen::Cell& c) { return !c.WideSpacer && c.Rune != 0 && c.Rune != ' '; }

// A cell is a wide character when the cell after it is its spacer.
bool widenedAt(const std::vector<screen::Cell>& cells, std::size_t i) {
  return i + 1 < cells.size() && cells[i + 1].WideSpacer;
}

bool firstCellWide(const std::vector<screen::Cell>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (visible(cells[i])) return widenedAt(cells, i);
  }
  return false;
}

// The column just past the last visible cell (a wide character's spacer
// counted) and whether that cell is wide.
std::pair<int, bool> lastCellEnd(const std::vector<screen::Cell>& cells) {
  // i-- > 0 tests before it decrements, so the unsigned index reaches 0 without wrapping and an
  // empty row falls through to {0, false}.
  for (std::size_t i = cells.size(); i-- > 0;) {
    if (!visible(cells[i])) continue;
    bool wide = widenedAt(cells, i);
    return {static_cast<int>(i) + (wide ? 2 : 1), wide};
  }
  return {0, false};
}

bool plainCells(const std::vector<screen::Cell>& cells) {
  for (const screen::Cell& c : cells) {
    // Background and reverse show on blank cells too, so they count on any cell; a foreground
    // colour counts only where there is something to see.
    if (c.BG.Kind != screen::kColorDefault || c.Attrs.Reverse) return false;
    if (visible(c) && c.FG.Kind != screen::kColorDefault) return false;
  }
  return true;
}

void writeCells(std::string& out, const std::vector<screen::Cell>& cells) {
  for (const screen::Cell& c : cells) {
    if (c.WideSpacer) continue;
    // An unwritten cell becomes a space to keep the text after it in its column; spacers are
    // skipped because the wide character already stands for both columns.
    utf8::AppendRune(out, c.Rune == 0 ? U' ' : static_cast<char32_t>(c.Rune));
  }
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Builds one line from rows[from, to), which must hold at least one row since rows[from] and
// rows[to - 1] are read unconditionally.
Line lineFromRows(const std::vector<Row>& rows, std::size_t from, std::size_t to) {
  Line l;
  l.Width = rows[from].Width;
  l.Plain = true;
  for (std::size_t k = from; k < to; ++k) {
    const Row& r = rows[k];
    // Once 0, the width stays 0: a later row either differs from it or is 0 itself. decide then
    // gives up on the line.
    if (r.Width != l.Width) l.Width = 0;
    if (r.Continues) l.Wrapped = true;
    if (l.Plain && !plainCells(r.Cells)) l.Plain = false;
    writeCells(l.Text, r.Cells);
  }
  // Trimmed only after the last row, so spaces at the end of an earlier row survive: "ab  ", "cd",
  // "ef  " give "ab  cdef".
  l.Text.resize(trimRight(l.Text).size());
  l.FirstWide = firstCellWide(rows[from].Cells);
  // The break to the next line comes after the last row, so only that row's end tells whether the
  // text ran out of room.
  std::tie(l.LastEnd, l.LastWide) = lastCellEnd(rows[to - 1].Cells);
  return l;
}

int indentOf(std::string_view s) {
  int n = 0;
  while (static_cast<std::size_t>(n) < s.size() && s[static_cast<std::size_t>(n)] == ' ') ++n;
  return n;
}

int textCells(std::string_view s) {
  int w = 0;
  utf8::ForEachRune(s, [&](char32_t r, std::size_t, std::size_t) { w += CellWidth(r); });
  return w;
}

// The bytes of a list marker at the start of text, 0 for none.
std::size_t markerLen(std::string_view text) {
  if (text.empty()) return 0;
  utf8::Decoded d = utf8::DecodeRune(text);
  switch (d.rune) {
    case U'\u23FA':
    case U'\u25CF':
    case U'\u23BF':
    case U'-':
    case U'*':
    case U'\u2022':
      return d.size;
    default:
      break;
  }
  // A number is a marker only with a full stop right after it: "12. x" gives 3 bytes, "12 x" gives
  // 0.
  std::size_t i = 0;
  while (i < text.size()) {
    utf8::Decoded r = utf8::DecodeRune(text.substr(i));
    if (!base::unicode::IsDigit(r.rune)) break;
    i += r.size;
  }
  if (i > 0 && i < text.size() && text[i] == '.') return i + 1;
  return 0;
}

// The column where a list item's continuation lines start.
int hangingIndent(std::string_view text) {
  int indent = indentOf(text);
  std::string_view rest = text.substr(static_cast<std::size_t>(indent));
  std::size_t m = markerLen(rest);
  if (m == 0) return indent;
  int spaces = indentOf(rest.substr(m));
  if (spaces == 0) return indent;
  // The marker's length is in bytes and has to be turned into columns: U+23FA takes three bytes
  // but one cell, so with one space after it the text starts at column 2. "12. x" gives 3 + 1 = 4.
  return indent + textCells(rest.substr(0, m)) + spaces;
}

// The range runs past the line-drawing characters to U+259F, so block elements count too.
bool isBoxDrawing(char32_t r) { return r >= 0x2500 && r <= 0x259F; }

bool boxAtBreak(const Line& prev, std::string_view nextBody) {
  if (!prev.Text.empty() && isBoxDrawing(utf8::DecodeLastRune(prev.Text).rune)) return true;
  return !nextBody.empty() && isBoxDrawing(utf8::DecodeRune(nextBody).rune);
}

bool startsWithReplyMarker(std::string_view s) {
  return s.starts_with("\u23FA ") || s.starts_with("\u25CF ");
}

// The index of the line that opens the reply region holding line i, or -1
// when line i is in none.
long inReplyRegion(const std::vector<Line>& lines, std::size_t i) {
  // Walks back from i itself over empty and indented lines; the first line with text in column 0
  // settles the answer.
  for (std::size_t k = i + 1; k-- > 0;) {
    const std::string& t = lines[k].Text;
    if (t.empty() || t[0] == ' ') continue;
    return startsWithReplyMarker(t) ? static_cast<long>(k) : -1;
  }
  return -1;
}

bool anyWrapped(const std::vector<Line>& lines, std::size_t from, std::size_t to) {
  for (std::size_t k = from; k <= to; ++k) {
    if (lines[k].Wrapped) return true;
  }
  return false;
}

bool edgeWrap(const Line& prev, const Line& next) {
  if (prev.LastEnd == prev.Width) return true;
  // With one column left a wide character cannot fit: at width 80 and text ending at 79, a wide
  // one has to move to the next row.
  return prev.LastEnd == prev.Width - 1 && prev.LastWide && next.FirstWide;
}

// Whether the next line's first word would not have fitted after the
// previous line's text: then a program wrapping prose made the break.
bool proseWrap(const Line& prev, const Line& next, std::string_view nextBody) {
  if (!prev.Plain || !next.Plain) return false;
  int room = prev.Width - prev.LastEnd;
  // A space and a two-column character need three columns. Wide text is judged by its first
  // character, not by a word up to the next space.
  if (next.FirstWide) return room < 3;
  std::string_view word = nextBody.substr(0, nextBody.find(' '));
  int w = textCells(word);
  // The 1 is the space before the word. With 10 columns left, a 12-cell word needs 13 and did not
  // fit, while an 8-cell one needs 9 and did. With 20 or more columns left the break is kept
  // however long the word is.
  return room < 20 && room < w + 1;
}

// kJoinProse differs from kJoin in putting back a space, because a wrap between words took the
// place of one.
enum Decision { kKeep = 0, kJoin = 1, kJoinProse = 2, kGiveUp = 3 };

Decision decide(const std::vector<Line>& lines, std::size_t i, std::size_t j) {
  const Line& a = lines[i];
  const Line& b = lines[j];
  if (a.Width == 0 || b.Width == 0) return kGiveUp;
  if (a.Width != b.Width) return kKeep;
  long region = inReplyRegion(lines, i);
  // Checked before the empty-line and indent rules, so one wrapped row anywhere from the region's
  // opening line through j makes the whole match fail.
  if (region >= 0 && anyWrapped(lines, static_cast<std::size_t>(region), j)) return kGiveUp;
  if (a.Text.empty() || b.Text.empty()) return kKeep;
  int indent = indentOf(b.Text);
  // A continuation must start exactly where the item's text does; a deeper or shallower indent
  // means a new line.
  if (indent != hangingIndent(a.Text)) return kKeep;
  std::string_view body = std::string_view(b.Text).substr(static_cast<std::size_t>(indent));
  if (boxAtBreak(a, body)) return kKeep;
  if (edgeWrap(a, b)) return kJoin;
  // A full row is evidence enough anywhere, but the word-fit guess is tried only inside a reply
  // region.
  if (region < 0) return kKeep;
  return proseWrap(a, b, body) ? kJoinProse : kKeep;
}

// The piece without as many leading bytes as the screen line has spaces.
std::string_view dropIndent(std::string_view piece, const Line& screenLine) {
  std::size_t n = static_cast<std::size_t>(indentOf(screenLine.Text));
  // The last piece may be cut short inside the indent, hence the min: an empty piece of a line
  // indented by two loses 0 bytes, not 2.
  return piece.substr(std::min(n, piece.size()));
}

// The first piece may begin inside its line and the last may stop inside its own, but those
// between must be whole lines. Needs at least two pieces and b + n <= lines.size(); Join ensures
// both.
bool matchesAt(const std::vector<Line>& lines, std::size_t b, const std::vector<std::string_view>& pieces) {
  std::size_t n = pieces.size();
  if (!std::string_view(lines[b].Text).ends_with(pieces[0])) return false;
  if (!std::string_view(lines[b + n - 1].Text).starts_with(pieces[n - 1])) return false;
  for (std::size_t k = 1; k + 1 < n; ++k) {
    if (lines[b + k].Text != pieces[k]) return false;
  }
  return true;
}

std::optional<std::string> joinAt(const std::vector<Line>& lines, std::size_t b,
                                  const std::vector<std::string_view>& pieces) {
  std::string out(pieces[0]);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    switch (decide(lines, b + i - 1, b + i)) {
      case kKeep:
        out += '\n';
        out += pieces[i];
        break;
      case kJoin:
        out += dropIndent(pieces[i], lines[b + i]);
        break;
      case kJoinProse:
        out += ' ';
        out += dropIndent(pieces[i], lines[b + i]);
        break;
      case kGiveUp:
        return std::nullopt;
    }
  }
  return out;
}

// The order matters: one match that gave up outweighs any that succeeded, and past that check
// results holds at least one text. Matches that join alike collapse in the set, so only differing
// texts are ambiguous.
std::pair<std::string, Outcome> verdict(int matches, bool failed, const std::set<std::string>& results,
                                        const std::vector<std::string_view>& pieces) {
  if (matches == 0) return {"", kNotFound};
  if (failed) return {"", kUnknownWidth};
  if (results.size() > 1) return {"", kAmbiguous};
  std::string plain;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) plain += '\n';
    plain += pieces[i];
  }
  const std::string& joined = *results.begin();
  // Compared with the trimmed pieces, so a copy that only lost trailing spaces is not reported as
  // joined.
  if (joined == plain) return {"", kNoBreakRemoved};
  return {joined, kJoined};
}

}  // namespace

std::string_view String(Outcome o) {
  switch (o) {
    case kJoined: return "joined";
    case kNoBreakRemoved: return "no-break-removed";
    case kNotFound: return "not-found";
    case kUnknownWidth: return "unknown-width";
    case kAmbiguous: return "ambiguous";
    case kSingle: return "single";
    case kEmpty: return "empty";
    case kOff: return "off";
    case kUnavailable: return "unavailable";
  }
  return "unknown";
}

std::vector<Line> LinesFromRows(const std::vector<Row>& rows) {
  std::vector<Line> lines;
  std::size_t start = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // The last row closes its line even if marked as continuing; otherwise its text would be
    // dropped.
    if (!rows[k].Continues || k + 1 == rows.size()) {
      lines.push_back(lineFromRows(rows, start, k + 1));
      start = k + 1;
    }
  }
  return lines;
}

std::pair<std::string, Outcome> Join(std::string_view copied, const std::vector<Line>& lines) {
  if (copied.empty()) return {"", kEmpty};
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0;;) {
    std::size_t nl = copied.find('\n', at);
    // Screen lines carry no trailing spaces, so pieces must lose theirs to match. A copy ending in
    // a line break gets an empty last piece and so is not kSingle.
    pieces.push_back(trimRight(copied.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at)));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  if (pieces.size() < 2) return {"", kSingle};
  int matches = 0;
  bool failed = false;
  std::set<std::string> results;
  // Written as a sum because lines.size() - pieces.size() would wrap when there are more pieces
  // than lines.
  for (std::size_t b = 0; b + pieces.size() <= lines.size(); ++b) {
    if (!matchesAt(lines, b, pieces)) continue;
    ++matches;
    if (std::optional<std::string> joined = joinAt(lines, b, pieces)) {
      results.insert(std::move(*joined));
    } else {
      failed = true;
    }
  }
  return verdict(matches, failed, results, pieces);
}

}  // namespace vantel::copy_join
