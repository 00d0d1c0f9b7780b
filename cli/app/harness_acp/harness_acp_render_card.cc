// Permission cards: a rounded box in the colour of the card's state, or one
// line in the text style.
#include <string>
#include <vector>

#include "base/strings.h"
#include "cli/app/harness_acp/harness_acp_render.h"
#include "cli/app/messages/endpoint_names.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::app::harness_acp {
namespace {

// An empty state means the card is still open. Expired and otherwise closed cards share the dim
// colour.
std::string_view ColourOf(std::string_view state) {
  if (state.empty()) return kViolet;
  if (state == "answered") return kGreen;
  if (state == "refused") return kAmber;
  return kDim;
}

// A count of zero or less gives an empty string, which Edge can ask for in a narrow view.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The chosen option: its 1-based number (0 when none matches) and its name
// (the option id itself then).
std::pair<int, std::string> Chosen(const Card& c) {
  for (std::size_t i = 0; i < c.options.size(); ++i) {
    // The first option with a matching id wins; the number is its index plus one, as shown in the
    // open card.
    if (c.options[i].id == c.option) return {static_cast<int>(i) + 1, c.options[i].name};
  }
  return {0, c.option};
}

// Tells whether the reply sent from here can be shown as the outcome. Until an answer is recorded
// it is taken as it stands; afterwards the record must agree. A sent "o2" against a recorded "o1"
// gives false, and ClosedLine then names the recorded author.
bool OwnReplyHolds(const Card& c) {
  if (!c.sent_reply) return false;
  if (!c.recorded) return true;
  if (c.sent_refused) return c.outcome == "refused";
  return c.outcome == "answered" && c.option == c.sent_option;
}

}  // namespace

// The text style gets a single line. Otherwise a closed card becomes a short box, and an open one
// a box with title, tool, options and deadline.
void Pass::CardLines(const Card& c) {
  if (style_.text_only) {
    lines_.push_back(std::string(kIndent) + CardLine(c));
    return;
  }
  lines_.emplace_back();
  const std::string state = c.State(now_);
  const std::string_view colour = ColourOf(state);
  if (!state.empty()) {
    std::vector<Cell> rows;
    // A card with only_answer set gets no tool row, so its box holds one row.
    if (!c.only_answer) rows.push_back(ToolLine(c));
    rows.push_back(ClosedLine(c, state));
    Box(colour, "permission request · " + state + " · " + Clock(c.at), rows, state);
    return;
  }
  // An empty Cell becomes a blank row, which Box pads to full width.
  std::vector<Cell> rows = {PlainCell(display_text::Clean(c.title)), ToolLine(c), Cell{}};
  for (std::size_t i = 0; i < c.options.size(); ++i) {
    const std::string name = display_text::Clean(c.options[i].name);
    // Four blanks take the place of "[1] ", so the names start in the same column whether or not
    // the card can be answered here.
    rows.push_back(c.live ? JoinCells({C(kBold, "[" + std::to_string(i + 1) + "] "), PlainCell(name)})
                          : PlainCell("    " + name));
  }
  rows.push_back(Cell{});
  rows.push_back(C(kDim, DeadlineLine(c)));
  const std::string foot = c.live ? "1-" + std::to_string(c.options.size()) + " answer · esc r refuse"
                                  : "waiting on the starter's answer";
  Box(colour, "permission request · " + display_text::Clean(m_.agent) + " · " + Clock(c.at), rows, foot);
  if (c.live) {
    lines_.emplace_back();
    DimLine("sent to you as a message · answering replies to it, threaded by request id");
  }
}

void Pass::Box(std::string_view colour, std::string_view head, const std::vector<Cell>& rows,
               std::string_view foot) {
  // A row is two blanks, "│ ", inner cells and " │", that is inner + 6, or two cells less than the
  // view. At width 40, inner is 32 and a row is 38.
  const int inner = width_ - 8;
  lines_.push_back("  " + C(colour, "╭─ " + Edge(head, inner) + "╮").shown);
  const std::string left = C(colour, "│ ").shown, right = C(colour, " │").shown;
  for (const Cell& row : rows) {
    std::string shown = row.shown;
    int w = text_width::String(row.plain);
    if (w > inner) {
      // Cut from the plain text, because a cut in the shown text could split an escape sequence;
      // an overlong row therefore loses its colours.
      shown = ClipCells(row.plain, inner);
      w = text_width::String(shown);
    }
    // The max matters when inner is zero or less: ClipCells then returns the text whole, and a
    // negative count cast to size_t would ask for a huge string.
    lines_.push_back("  " + left + shown + std::string(static_cast<std::size_t>(std::max(inner - w, 0)), ' ') + right);
  }
  lines_.push_back("  " + C(colour, "╰─ " + Edge(foot, inner) + "╯").shown);
}

std::string Pass::Edge(std::string_view text, int inner) const {
  // The two cells held back are the blank and at least one dash. With inner 32 the text gets up to
  // 30 cells, and the result always fills inner, so the corners line up with the rows.
  const std::string clipped = ClipCells(text, inner - 2);
  return clipped + " " + Repeat("─", inner - text_width::String(clipped) - 1);
}

Cell Pass::ToolLine(const Card& c) const {
  const std::string tool = display_text::Clean(c.tool);
  std::vector<Cell> cells = {C(kDim, "tool  "), C(kBold, tool)};
  if (const std::string cmd = CardCommand(c); !cmd.empty()) {
    const int w = text_width::String(tool);
    // Commands start in a common column after short tool names: "Bash" has 4 cells and gets 3
    // blanks. A name of 7 cells or more gets one.
    cells.push_back(PlainCell(std::string(static_cast<std::size_t>(w < 7 ? 7 - w : 1), ' ') + cmd));
  }
  return JoinCells(cells);
}

// Empty when the card names no tool call or the model does not know it. Newlines turn into blanks,
// as the result must stay on one row.
std::string Pass::CardCommand(const Card& c) const {
  if (c.tool_call.empty()) return "";
  auto it = m_.tools.find(c.tool_call);
  if (it == m_.tools.end()) return "";
  return base::strings::ReplaceAll(acp_transcript::CleanMultiline(it->second->command), "\n", " ");
}

std::string Pass::DeadlineLine(const Card& c) const {
  constexpr std::string_view kAfter = "after that the request refuses itself";
  if (c.deadline.IsZero()) return std::string(kAfter);
  // LeftText stops at zero, so a passed deadline reads "0s left" and never a negative time.
  return "deadline " + Clock(c.deadline) + " · " + LeftText(c.deadline.Sub(now_)) + " left · " + std::string(kAfter);
}

// The tests run from special to general: a refusal on arrival first, then outcomes decided by the
// reply sent from here, then those recorded for someone else. Moving the general ones up would
// hide the "you pressed" forms.
Cell Pass::ClosedLine(const Card& c, std::string_view state) const {
  const auto [number, name] = Chosen(c);
  if (c.only_answer) return C(kDim, "refused on arrival · " + display_text::Clean(c.reason));
  if (state == "answered" && OwnReplyHolds(c)) {
    return JoinCells({C(kDim, "you pressed "), C(kBold, "[" + std::to_string(number) + "] "),
                      C(kGreen, display_text::Clean(name)),
                      C(kDim, " · " + Clock(c.sent_at) + " · reply sent (ref " + display_text::Clean(c.id) + ")")});
  }
  if (state == "refused" && OwnReplyHolds(c)) {
    return JoinCells({C(kDim, "you pressed "), C(kBold, "esc r"), C(kDim, " · "), C(kAmber, "Refused: true"),
                      C(kDim, " · reply sent")});
  }
  if (state == "answered") {
    return C(kDim, "answered [" + std::to_string(number) + "] " + display_text::Clean(name) + " by " +
                       messages::EndpointName(c.by) + " · " + Clock(c.answered_at));
  }
  if (state == "refused") return C(kDim, "refused by " + messages::EndpointName(c.by) + " · " + Clock(c.answered_at));
  if (state == "expired") {
    return JoinCells({C(kAmber, "expired"),
                      C(kDim, " " + Clock(c.deadline) + " (DeadlineAt) · the agent was told refused · keys ignored")});
  }
  return C(kDim, "closed · the agent was told cancelled · " + display_text::Clean(c.reason));
}

std::string Pass::CardLine(const Card& c) const {
  const glyph::Set text = glyph::For(glyph::ModeText);
  const std::string state = c.State(now_);
  if (state == "expired") return text.Fail + " expired";
  if (state == "refused") return text.Fail + " refused";
  if (state == "answered") return text.OK + " answered [" + std::to_string(Chosen(c).first) + "]";
  if (!state.empty()) return text.Fail + " closed";
  std::vector<std::string> options;
  for (std::size_t i = 0; i < c.options.size(); ++i) {
    std::string name = display_text::Clean(c.options[i].name);
    // Names of three words or more shrink to their first: "Always allow this tool" becomes
    // "Always", while "Allow once" stays whole.
    if (base::strings::Fields(name).size() > 2) name = base::strings::Fields(name)[0];
    options.push_back("[" + std::to_string(i + 1) + "] " + name);
  }
  // The trim removes the blank left behind the tool when there is no command.
  return text.Warn + " permission request - " +
         base::strings::TrimSpace(display_text::Clean(c.tool) + " " + CardCommand(c)) + " - " +
         base::strings::Join(options, " ");
}

}  // namespace vantel::app::harness_acp
