// The key decoder behind every selection panel of an attach, and the read of
// one panel key with a deadline. Options are ordered yes, no, then (with
// detach) detach: Enter on the first answers yes, on the third detach.
#pragma once

#include <optional>

#include "base/timefmt.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"

namespace vantel::key_source {
class DeadlineKeySource;
}
namespace vantel::base {
class Clock;
}

namespace vantel::app::panels {

// What a panel question ends with.
enum PanelAnswer : int {
  kPanelNo = 0,        // refuse, cancel, or the panel was stopped or refused
  kPanelYes = 1,       // accept or approve
  kPanelTimedOut = 2,  // the deadline passed, or the keys ended
  kPanelDetach = 3,
  kPanelQuit = 4,
};

struct PanelStep {
  int answer = kPanelNo;
  bool done = false;
  bool moved = false;
  bool operator==(const PanelStep&) const = default;
};

struct panelSelect {
  key_parse::ArrowReader arrows;  // page keys stay off
  bool afterEsc = false;          // the previous byte was an ESC that began a sequence
  unsigned char heldIntro = 0;    // a string introducer held back after such an ESC
  int selected = 0;
  int count = 0;
  bool detach = false;            // the panel also answers detach and quit

  // One byte; esc_is_bare tells whether an ESC just read stands alone.
  template <class EscIsBare>
  PanelStep feed(unsigned char b, EscIsBare esc_is_bare) {
    return feedWith(b, (b == 0x1b && idle()) ? esc_is_bare() : false);
  }
  // No sequence under way, not inside a bracketed paste, no mouse report
  // bytes pending.
  bool idle() const { return !arrows.InSequence() && !arrows.Pasting(); }
  // Forgets every sequence half seen.
  void reset();

 private:
  PanelStep feedWith(unsigned char b, bool bare_esc);
};

// Waits for one key until 250 ms from now or the deadline, whichever comes
// first: a passed wait is no answer (unless an introducer was held: that was
// a lone Esc and a key, a refusal), the end of the keys times out.
PanelStep readPanelKey(key_source::DeadlineKeySource& keys, std::optional<base::Time> deadline, panelSelect& sel,
                       base::Clock& clock);

// The earlier of two times.
base::Time minTime(base::Time a, base::Time b);

}  // namespace vantel::app::panels
