// The `/harness` picker as values: every harness of the attach's box grouped
// by project, a cursor kept on its harness across refreshes, a name filter,
// the confirmation before an end, the notice shown in place of the rows and
// a one-line flash; what each key byte does to them and asks for; and the
// frame drawn from them. Nothing here reads a key or a socket except the
// end's two daemon calls (EndHarness).
//
// Owned by the attach's key loop for the picker's lifetime: one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/app/panels/ask_select.h"
#include "cli/internal/harnesses/harness_client/harness_client.h"
#include "cli/internal/harnesses/harness_row/harness_row.h"
#include "cli/internal/harnesses/harness_text/harness_pick.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "core/protocol/harness.h"

namespace vantel::app::harness_picker {

// The full key legend, and the one of a narrow picker.
inline constexpr std::string_view kLegend =
    "↑↓ move · ⏎ watch as writer · v view only · r read · e end · / filter · esc close";
inline constexpr std::string_view kNarrowLegend = "↑↓ · ⏎ watch · v · r · e · / · esc";

// The texts of the title and the footer, cleaned: the gateway's display
// name, the relay route line, the route text of a relay-free route ("local",
// "ssh://<name>") and the relay's latency.
struct Chrome {
  std::string name;
  std::string route_line;
  std::string route_text;
  std::string latency;
};

// What a key asks of the picker's loop.
enum Outcome : int {
  kNothing = 0,
  kClose = 1,
  kWatch = 2,     // show the row's harness as writer
  kViewOnly = 3,  // show it view-only
  kRead = 4,      // page its output
  kEnd = 5,       // end it (confirmed)
};

// An outcome and, for kWatch to kEnd, the key of its row.
struct Step {
  int outcome = kNothing;
  std::string key;
  friend bool operator==(const Step&, const Step&) = default;
};

// The end confirmation: the panel's choice 0 is "n keep it", 1 "y end it".
struct Confirm {
  panels::panelSelect panel;
  std::string key;
};

// Whether an Esc just read stands alone: nothing in the key buffer after it
// starts a sequence.
using BareEsc = std::function<bool()>;

class HarnessPicker {
 public:
  Chrome chrome;
  std::string shown;  // ref of the harness shown in the attach now; empty: none
  std::vector<harness_row::Row> rows;  // display order
  std::map<std::string, protocol::HarnessInfo> infos;  // by row key
  std::string cursor;  // key of the selected row; empty: none
  std::string query;
  bool filtering = false;
  std::optional<Confirm> confirm;
  harness_text::PickerNotice notice;
  std::string flash;  // until the next key
  key_parse::ArrowReader arrows;

  // A list answer (err set: the list failed) at now, in Unix seconds.
  void Load(const std::vector<protocol::HarnessInfo>& list, const base::Error& err, std::string_view daemon_version,
            int64_t now);
  // Every row, or with a query the rows whose name holds it.
  std::vector<harness_row::Row> Visible() const;
  // Keeps the cursor on a visible row: its own, else the first shown, else
  // the first that needs the person, else the first.
  void PlaceCursor();
  void Move(int delta);
  // The outcome for the cursor's row; nothing off the visible rows.
  Step Act(int outcome) const;

  // One key byte.
  Step Feed(unsigned char b, const BareEsc& bare);
  Step SearchKey(unsigned char b);
  Step VerbKey(unsigned char b);
  Step FeedConfirm(unsigned char b, const BareEsc& bare);

  // harness.end of the row's harness, then the list again; a failure is
  // the flash.
  void EndHarness(const harness_client::Client& client, const std::string& key, std::string_view daemon_version,
                  int64_t now);
  // The index of the row of key, or -1.
  static int RowIndex(const std::vector<harness_row::Row>& rows, std::string_view key);
  // The daemon's ref of a row: its record's, else the key itself.
  std::string RefOf(const std::string& key) const;

  // The screen: never more lines than height, each cut to width.
  std::vector<std::string> Frame(int width, int height) const;
  // The parts of a frame over the visible rows and their layout.
  bool Narrow(const harness_row::Layout& layout, int width) const;
  std::vector<std::string> TopLines(const std::vector<harness_row::Row>& visible, const harness_row::Layout& layout,
                                    bool narrow) const;
  std::string FilterLine(int visible, bool narrow) const;
  // Every list line, and the index of the cursor's line (-1: none).
  std::pair<std::vector<std::string>, int> ListLines(const std::vector<harness_row::Row>& visible,
                                                     const harness_row::Layout& layout, int width) const;
  // The list lines that fit room, the cursor's line last once it lies below
  // the first screenful.
  std::vector<std::string> ListBody(const std::vector<harness_row::Row>& visible, const harness_row::Layout& layout,
                                    int width, int room) const;
  std::vector<std::string> NoticeLines(int width, bool narrow) const;
  std::vector<std::string> BottomLines(int width, bool narrow) const;
  // The footer's text, not yet dim.
  std::string Footer(int width, bool narrow) const;
  std::vector<std::string> ConfirmLines(int width) const;
};

// The grey rule of the glyph set's line across the width.
std::string RuleLine(int width);
// The notice's width: the narrow legend's at most on a narrow picker.
int NoticeWidth(int width, bool narrow);
// The words filled greedily into yellow lines at most width wide (a word
// is never split), the first indented two blanks, the rest four.
std::vector<std::string> WrapNotice(std::string_view text, int width);
// The cells a narrow confirmation leaves the key.
int NarrowRefRoom(std::string_view key, int width);
// The read pager's title: the harness's name and project, then its legend.
std::string ReadTitle(std::string_view key);

}  // namespace vantel::app::harness_picker
