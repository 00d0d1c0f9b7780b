// The side panel's rows: a boxed tab bar, a scrolling body of grouped items,
// an optional status row, an optional input line and a key legend, each row
// exactly as wide as asked. Pure functions of their arguments: no state, no
// lock, no input or output. The attach builds the Model and writes the rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantel::msg_panel {

enum class Mark { kNone = 0, kUnread = 1, kRead = 2, kDraft = 3 };

struct Item {
  Mark mark = Mark::kNone;
  std::string clock;
  std::string name;
  std::string meta;
  std::string text;
  bool you = false;  // the name is this endpoint's own
};

// A group without items is not drawn, title included.
struct Group {
  std::string title;  // a title row only when not empty
  std::vector<Item> items;
};

struct Key {
  std::string key;     // as shown: "↑↓", "tab", "q/esc"
  std::string action;  // what it does
  int drop = 0;        // 0: kept; a higher number goes earlier when room runs out
};

struct Input {
  std::string lead, target, tail;  // the label above the line
  std::u32string text;
  int cur = 0;  // cursor index into text, in code points
};

struct Model {
  int tab = 0;  // 0 inbox, 1 chat
  int inbox_count = 0;
  int chat_count = 0;
  std::string note;  // dim, after the tabs
  std::vector<Group> groups;
  int selected = -1;  // running item index over all groups; -1 none
  int offset = 0;     // first body row shown, kept by the caller
  bool spaced = false;
  std::string empty;   // the only body row when the body has none
  std::string status;  // a dim row above the input and key rows
  bool has_input = false;
  Input input;
  bool focus = false;  // the list has the keyboard
  std::vector<Key> keys;       // item keys, left of the legend
  std::vector<Key> pane_keys;  // pane keys, right of the legend
};

struct Frame {
  std::vector<std::string> rows;  // exactly height rows of width cells; none below 20 columns
  int offset = 0;                 // the body offset to keep for the next paint
};

// The pane's rows and the offset to keep.
Frame Layout(int width, int height, const Model& model);

struct StepResult {
  int offset = 0;
  bool move = false;  // move the selection by delta, then ask Enter; else store offset
};
// What an arrow key does: move the selection, or scroll within a tall item.
StepResult Step(int width, int height, int delta, const Model& model);
// The offset to show after the selection moved by delta (model has the new
// selection).
int Enter(int width, int height, int delta, const Model& model);

// Word wrap of plain text; words wider than width are split.
std::vector<std::string> Wrap(std::string_view text, int width);
std::string KeyLine(const std::vector<Key>& left, const std::vector<Key>& right, int width, bool focus);
std::string LabelLine(const Input& input, int width, bool focus);
std::string InputLine(const Input& input, int width, bool focus);

}  // namespace vantel::msg_panel
