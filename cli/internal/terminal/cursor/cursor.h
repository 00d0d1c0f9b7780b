// Tracker: a cheap follower of where the local terminal's cursor stands while
// remote output is written to it, without a full emulator: absolute and
// relative moves, the common control bytes, character widths, immediate
// wrapping at the right margin (no pending-wrap state), save and restore, and
// the alternate screen of mode 1049. Scroll regions are not modelled; callers
// report scrolls (FollowScroll) and redraws (Reset, Resize).
//
// Every public operation takes the tracker's mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vantel::cursor {

class Tracker {
 public:
  // rows <= 0 becomes 24, cols <= 0 becomes 80.
  Tracker(int rows, int cols);

  void Feed(std::string_view bytes);
  // (row, col), 0-based, on the screen in use.
  std::pair<int, int> Cursor() const;
  // The main screen's cursor (kept while the alternate screen is in use).
  std::pair<int, int> Position() const;
  bool Fed() const;
  // The lowest row printed on of the main screen while tracking is on.
  int MaxRowSeen() const;
  // Characters printed since creation; never decreases.
  int64_t Printed() const;
  void SetTrackMax(bool on);
  // Tracking on again; the current main-screen row counts as printed on.
  void ResumeTrackMax();
  // The terminal's content moved up n rows.
  void ScrollUp(int n);
  // ScrollUp(n) and the main-screen cursor n rows up.
  void FollowScroll(int n);
  // Forgets the position, the saved cursor, the screens and the held input;
  // keeps the size, tracking and the printed count.
  void Reset();
  void Resize(int rows, int cols);

 private:
  void ApplyByte(unsigned char b);
  void ApplyPrintable(std::size_t count);
  void ApplyRune(char32_t r);
  void ApplyEscape(std::string_view seq, unsigned char final);
  void ApplyCSIMove(unsigned char final, std::string_view params, bool* moved);
  void ApplyCSIMode(unsigned char final, std::string_view params, bool priv);
  void ScrollUpLocked(int n);
  void WrapLine();
  void InkRow();
  void ClampCursor();
  void EnterAltScreen();
  void ExitAltScreen();

  mutable std::mutex mu_;
  int rows_ = 24;
  int cols_ = 80;
  int row_ = 0;
  int col_ = 0;
  int savedRow_ = 0;
  int savedCol_ = 0;
  bool saved_ = false;
  bool altScreen_ = false;
  int mainRow_ = 0;
  int mainCol_ = 0;
  std::string pending_;
  bool inString_ = false;
  bool fed_ = false;
  int maxRowSeen_ = 0;
  bool trackMax_ = true;
  int mainMaxRowSeen_ = 0;
  int64_t printed_ = 0;
};

}  // namespace vantel::cursor
