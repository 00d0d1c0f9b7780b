// The transcript's promise, checked on a real model: numbered lines of text
// (some longer than the screen is wide, so soft-wrapped) fed through the
// emulator with height changes among them; after a flush the sink must hold
// exactly the lines no longer on the screen, each once, in order. Shared by
// the property test and the fuzzer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "core/screen/screen.h"
#include "core/screen/tee_scrollback.h"

namespace vantel::screen::teetest {

// A row's text with trailing blanks removed; a wide spacer gives nothing.
inline std::string RowText(const std::vector<Cell>& row) {
  std::string s;
  for (const Cell& c : row) {
    if (c.WideSpacer) continue;
    base::utf8::AppendRune(s, c.Rune == 0 ? U' ' : static_cast<char32_t>(c.Rune));
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// One step of a feed: a line of text, or a new height.
struct Step {
  int Height = 0;  // above 0: resize to this many rows
  std::string Line;
};

// Line n: "n:" then letters up to len characters in all.
inline std::string NumberedLine(int n, int len) {
  std::string s = std::to_string(n) + ":";
  for (int i = 0; static_cast<int>(s.size()) < len; ++i) s.push_back(static_cast<char>('a' + (n + i) % 26));
  return s;
}

// Feeds the steps to a cols-wide model with a recording sink, flushes it
// and checks the promise. Returns "" when it holds, else what broke. With
// withdraw, the recorder takes back a line the emulator pulls onto the
// screen again, and the sink must hold exactly the lines gone from it;
// without, such a line stays in the sink (and is not sent again when it
// leaves once more), so the sink's last lines may also be the screen's first.
inline std::string CheckSteps(int cols, int rows, const std::vector<Step>& steps, bool withdraw) {
  std::vector<std::string> sunk;
  int withdrawn = 0;
  auto record = [&sunk](const std::vector<Cell>& line) { sunk.push_back(RowText(line)); };
  std::unique_ptr<Model> m = withdraw ? NewVTWithWithdraw(cols, rows, record,
                                                          [&sunk, &withdrawn] {
                                                            ++withdrawn;
                                                            if (!sunk.empty()) sunk.pop_back();
                                                          })
                                      : NewVTWithTranscript(cols, rows, record);
  std::vector<std::string> fed;
  for (const Step& s : steps) {
    if (s.Height > 0) {
      m->Resize(cols, s.Height);
    } else {
      fed.push_back(s.Line);
      m->Feed(s.Line + "\r\n");
    }
  }
  dynamic_cast<TranscriptModel&>(*m).FlushTranscript();

  // The logical lines still on the screen, soft-wrapped rows joined.
  std::vector<std::string> shown;
  const std::vector<Row> screen = m->Screen();
  std::string cur;
  for (std::size_t r = 0; r < screen.size(); ++r) {
    std::string t = RowText(screen[r]);
    if (m->Wrapped(static_cast<int>(r))) {
      // A soft-wrapped row runs to its last column.
      for (const Cell& c : screen[r]) {
        if (!c.WideSpacer) base::utf8::AppendRune(cur, c.Rune == 0 ? U' ' : static_cast<char32_t>(c.Rune));
      }
      continue;
    }
    cur += t;
    if (!cur.empty()) shown.push_back(cur);
    cur.clear();
  }
  if (!cur.empty()) shown.push_back(cur);

  // The emulator also scrolls blank rows below the cursor off the top when
  // the window shrinks; they are lines that left the screen too, but no fed
  // line is empty.
  std::vector<std::string> all;
  for (const std::string& l : sunk) {
    if (!l.empty()) all.push_back(l);
  }
  // A line whose first rows left the screen while the rest still shows.
  WrappedLines newest = dynamic_cast<const WrappedScrollback&>(*m).ScrollbackWrapped(1);
  const bool split = !newest.Flags.empty() && newest.Flags.back() && !shown.empty();
  std::size_t from = 0;
  if (!withdraw) {
    // Lines sent and then pulled back stay in the sink: its last k lines are
    // the screen's first k (the first perhaps only a line's last rows).
    for (std::size_t k = std::min(all.size(), shown.size()); k > 0 && from == 0; --k) {
      bool same = true;
      for (std::size_t i = 0; i < k && same; ++i) {
        const std::string& a = all[all.size() - k + i];
        const std::string& b = shown[i];
        if (i == 0 && split) {
          // The sink has that whole line, and the screen its last rows.
          same = a.size() > b.size() && a.compare(a.size() - b.size(), std::string::npos, b) == 0 &&
                 std::find(fed.begin(), fed.end(), a) != fed.end();
        } else {
          same = a == b;
        }
      }
      if (same) from = k;
    }
  }
  if (from == 0 && split && !all.empty()) {
    // Its rows gone are the sink's last line.
    all.back() += shown.front();
    from = 1;
  }
  all.insert(all.end(), shown.begin() + static_cast<std::ptrdiff_t>(from), shown.end());
  if (all == fed) return "";
  std::string why = "sink and screen together do not give the fed lines once each, in order:";
  const std::size_t n = std::max(all.size(), fed.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string a = i < all.size() ? all[i] : "<none>";
    const std::string f = i < fed.size() ? fed[i] : "<none>";
    if (a == f) continue;
    why += "\n  line " + std::to_string(i) + ": fed \"" + f + "\", got \"" + a + "\"";
    if (why.size() > 2000) break;
  }
  why += "\n  (" + std::to_string(sunk.size()) + " in the sink, " + std::to_string(shown.size()) + " on the screen)";
  return why;
}

// Steps from arbitrary bytes: each byte below 200 a line of (byte * 3) %
// (3 * cols + 1) characters, any other a height of 2 + byte % 30. At most
// max_lines lines, so the scrollback never drops one.
inline std::vector<Step> StepsFromBytes(const std::uint8_t* data, std::size_t size, int cols, int max_lines) {
  std::vector<Step> steps;
  int lines = 0;
  for (std::size_t i = 0; i < size && lines < max_lines; ++i) {
    const int b = data[i];
    if (b < 200) {
      steps.push_back({0, NumberedLine(lines++, (b * 3) % (3 * cols + 1))});
    } else {
      steps.push_back({2 + b % 30, ""});
    }
  }
  return steps;
}

// The fuzzer's encoding: byte 0 chooses the columns (% 60 + 8), byte 1 the
// rows (% 20 + 2), byte 2 whether the recorder takes back lines pulled onto
// the screen (odd); the rest are steps as above, at most 400 lines.
inline std::string CheckBytes(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return "";
  const int cols = data[0] % 60 + 8;
  return CheckSteps(cols, data[1] % 20 + 2, StepsFromBytes(data + 3, size - 3, cols, 400), (data[2] & 1) != 0);
}

}  // namespace vantel::screen::teetest
