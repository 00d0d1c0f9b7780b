// Filter: rewrites remote output so that it stays within the rows left to the
// remote screen when the client keeps rows at the bottom for itself. Row
// positions (CUP, HVP, VPA) and scroll-region bottoms beyond that count are
// pulled back to it, a clear of the whole screen becomes an erase of the
// remote rows only, and an erase of the scrollback is removed. It reports
// the sequences after which the client must repaint its own rows.
//
// One per attach, fed only from its output path; no lock of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantel::screen_clamp {

enum Event : int {
  None = 0,       // never reported
  AltEnter = 1,   // the alternate screen was switched on
  AltLeave = 2,   // it was switched off
  FullReset = 3,  // ESC c passed
};

struct Output {
  std::string bytes;
  std::vector<Event> events;  // in the order their sequences appeared
};

class Filter {
 public:
  // The rows the remote screen may use; set before every feed. 0 or less
  // passes everything through.
  int RemoteRows = 0;

  // An escape sequence cut at the end (at most 4096 bytes) is held and
  // rewritten whole with the next feed.
  Output Feed(std::string_view bytes);
  void DropPending() { pend_.clear(); }

 private:
  std::string pend_;
  // The held tail joined with the next feed's bytes: kept from feed to feed,
  // so a stream cut inside a sequence at every frame joins without a fresh
  // allocation each time.
  std::string join_;
};

// Whether the scan for sequences to rewrite may use the CPU's wide vectors
// where it has them (on by default; tests check the plain scan too).
void UseWideScan(bool on);

// The replacement for a whole-screen clear: save the cursor, home, erase and
// step down once per row, restore the cursor.
std::string EraseRegion(int rows);

}  // namespace vantel::screen_clamp
