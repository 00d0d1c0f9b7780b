// Tool rows, receipts, queued prompts and the running line.
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "cli/app/harness_acp/harness_acp_render.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::app::harness_acp {
namespace {

// Counts characters, not cells; the widths computed from it hold for prefixes and tails of
// one-cell characters.
int Chars(std::string_view s) { return static_cast<int>(base::utf8::RuneCount(s)); }

std::string Reversed(std::string_view row) { return std::string(kReverse) + std::string(row) + std::string(kReset); }

}  // namespace

void Pass::ToolRow(const Tool& t) {
  const bool selected = keys_ && tool_index_ == m_.sel;
  // Advanced for every tool row, selected or not, folded or expanded; skipping it once would shift
  // the selection for the rest of the turn.
  ++tool_index_;
  const std::string tail = ToolTail(t);
  // An entry may be present but false, so finding the id is not enough.
  if (auto it = m_.expanded.find(t.id); it != m_.expanded.end() && it->second) {
    ExpandedTool(t, selected, tail);
    return;
  }
  const std::string head = style_.folded + " ";
  // The title gives way so that the tail stays visible. At width 80, with a head of 2 and " ·
  // running" of 10, it gets 80-2-10-16 = 52 cells. If nothing is left, ClipCells returns it whole
  // and the clip at the end of Run cuts the row.
  const std::string title = ClipCells(display_text::Clean(t.title), width_ - Chars(head) - Chars(tail) - 16);
  const std::string row =
      Indent().shown + C(t.end.IsZero() ? kAmber : kDim, head + title + tail).shown;
  lines_.push_back(selected ? Reversed(row) : row);
}

std::string Pass::ToolTail(const Tool& t) const {
  std::string tail;
  // Tested before the end time, so a failed tool without an end reads "failed" and not "running".
  if (t.status == "failed") {
    tail += style_.sep + "failed";
  } else if (t.end.IsZero()) {
    tail += style_.sep + "running";
  }
  // Depends on the exit code being present, not on its value, so "exit 0" is shown too.
  if (t.exit) tail += style_.sep + "exit " + std::to_string(*t.exit);
  if (!t.end.IsZero()) tail += style_.sep + Seconds(t.end.Sub(t.start));
  return tail;
}

void Pass::ExpandedTool(const Tool& t, bool selected, std::string_view tail) {
  const std::string title = display_text::Clean(t.title);
  // "Run tests" gives "Run"; a title without a blank is kept whole, as find then returns npos.
  const std::string head =
      Indent().shown + C(kBold, style_.unfolded + " " + title.substr(0, title.find(' ')) + std::string(tail)).shown;
  lines_.push_back(selected ? Reversed(head) : head);
  const std::string gutter = std::string(kIndent) + style_.bar + " ";
  // Further rows of a long command come from WrappedCell, so they start with the bare indent,
  // without the bar.
  if (!t.command.empty()) WrappedCell(C(kDim, gutter + "command: "), t.command);
  if (t.output.empty()) return;
  std::string_view out = t.output;
  while (out.ends_with('\n')) out.remove_suffix(1);
  const std::string cleaned = acp_transcript::CleanMultiline(out);
  const std::string first_prefix = gutter + "output:  ";
  // As wide as "output:  ", so all output text starts in the same column.
  const std::string more = gutter + "         ";
  const int first_w = width_ - Chars(first_prefix);
  const int more_w = width_ - Chars(more);
  std::vector<std::string_view> lines;
  for (std::string_view rest = cleaned;;) {
    const std::size_t lf = rest.find('\n');
    // These views point into cleaned, which must stay alive and unchanged until the rows are
    // built. With lf at npos the rest is taken whole.
    lines.push_back(rest.substr(0, lf));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  // A long output is the turn's longest part: the rows above the last ones
  // the view keeps are never drawn, so they are not built.
  std::size_t from = 0;
  if (rows_left_ > 0) {
    std::size_t rows = 0;
    // Walks back from the last line until enough wrapped rows are counted. It stops on whole
    // lines, so it may yield some rows too many, which Run trims.
    for (from = lines.size(); from > 0 && rows < rows_left_;) {
      --from;
      rows += AcpWrap(lines[from], from == 0 ? first_w : more_w).size();
    }
  }
  for (std::size_t n = from; n < lines.size(); ++n) {
    // Tests the line's true index, so the "output:" label appears only when the first line is
    // among those built.
    const std::string& prefix = n == 0 ? first_prefix : more;
    const std::vector<std::string> rows = AcpWrap(lines[n], n == 0 ? first_w : more_w);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      lines_.push_back(C(kDim, (i == 0 ? prefix : more) + rows[i]).shown);
    }
  }
}

void Pass::Receipt(std::string_view msg) {
  const Sent* s = m_.SentByID(msg);
  if (!s) return;
  lines_.push_back(Indent().shown + ReceiptCell(ReceiptText(*s)).shown);
}

std::pair<int64_t, int64_t> QueuePosition(const Model& m, const Sent& s) {
  int64_t ahead = 0, turn = 0;
  // A running turn counts as one prompt ahead, and its number is the base. With turn 3 open, the
  // first waiting prompt gets 1 and 3, the second 2 and 4.
  if (const Turn* open = m.OpenTurn()) {
    ahead = 1;
    turn = open->n;
  } else {
    for (auto it = m.turns.rbegin(); it != m.turns.rend(); ++it) {
      // Turns without a number are passed over, so the base is the latest numbered turn, or 0.
      if (it->n >= 1) {
        turn = it->n;
        break;
      }
    }
  }
  for (const Sent& before : m.sent) {
    // Compares addresses, so s must be an element of m.sent; a copy would count every queued
    // prompt, itself included.
    if (&before == &s) break;
    if (before.state == "queued" && !m.IsTurnMessage(before.id)) {
      ++ahead;
      ++turn;
    }
  }
  return {ahead, turn};
}

std::string Pass::ReceiptText(const Sent& s) const {
  if (s.state == "refused") {
    // Without a reason the trim drops the trailing blank.
    return std::string(base::strings::TrimSpace("receipt refused " + display_text::Clean(s.reason)));
  }
  // A prompt with no state yet is reported as queued.
  if (s.state.empty() || s.state == "queued") {
    if (style_.text_only) return "receipt queued";
    const auto [ahead, turn] = QueuePosition(m_, s);
    return "receipt queued" + style_.sep + std::to_string(ahead) + " ahead of it" + style_.sep +
           "delivered after turn " + std::to_string(turn) + " ends";
  }
  return "receipt " + display_text::Clean(s.state) + " " + Clock(s.state_at);
}

// Splits the text again to colour its parts: "receipt delivered 10:00:00" gives a green
// "delivered" and a dim time. States not listed below stay green.
Cell Pass::ReceiptCell(std::string_view text) const {
  if (text.starts_with("receipt ")) text.remove_prefix(8);
  const std::size_t blank = text.find(' ');
  const std::string_view word = text.substr(0, blank);
  const std::string_view rest = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  std::string_view colour = kGreen;
  if (word == "failed" || word == "expired" || word == "refused" || word == "cancelled") colour = kRed;
  if (word == "queued" || word == "running") colour = kAmber;
  std::vector<Cell> cells = {C(kDim, "receipt "), C(colour, word)};
  if (!rest.empty()) cells.push_back(C(kDim, " " + std::string(rest)));
  return JoinCells(cells);
}

void Pass::Queued() {
  for (const Sent& s : m_.sent) {
    // Prompts that already belong to a turn are drawn with it by TurnLines. Refused or failed ones
    // stay listed here with their receipt.
    if (m_.IsTurnMessage(s.id) || s.state == "acked" || s.state == "expired") continue;
    Blank();
    Said(s.at, "you", s.body);
    lines_.push_back(Indent().shown + ReceiptCell(ReceiptText(s)).shown);
  }
}

void Pass::Spinner() {
  const Turn* open = m_.OpenTurn();
  // An open card silences this line, since the turn line already says what is being waited for.
  if (!open || style_.text_only || AnyOpenCard(*open) || open->msg.empty()) return;
  lines_.emplace_back();
  DimLine(std::string(kIndent) + "⠹ turn " + std::to_string(open->n) +
          " running — new text queues, it never interrupts");
}

}  // namespace vantel::app::harness_acp
