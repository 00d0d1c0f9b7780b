/*
 * Reads the answer to a yes/no panel that may also offer detach and quit. readPanelKey waits
 * briefly for one byte and passes it to panelSelect, which keeps escape-sequence state between
 * calls and returns a PanelStep: an answer, a moved selection, or nothing yet.
 */
#include "cli/app/panels/ask_select.h"

#include "base/clock.h"
#include "cli/internal/keys/key_source/key_source.h"

namespace vantel::app::panels {
namespace {

constexpr base::Duration kPanelKeyWait = 250 * base::kMillisecond;

bool IsStringIntro(unsigned char b) { return b == 'P' || b == 'X' || b == ']' || b == '^' || b == '_'; }

}  // namespace

// Forgets a half-read sequence but keeps the selected button.
void panelSelect::reset() {
  arrows = key_parse::ArrowReader{};
  afterEsc = false;
  heldIntro = 0;
}

PanelStep panelSelect::feedWith(unsigned char b, bool bare_esc) {
  if (b == 0x03 || (b == 0x1b && idle() && bare_esc)) {
    reset();
    return {kPanelNo, true, false};
  }
  // ESC plus one of these bytes may be an Alt key or the start of a terminal report, so the byte
  // is held until the next one decides. ESC ] 1 is swallowed as a report, while ESC ] x answers
  // no.
  if (afterEsc && IsStringIntro(b)) {
    afterEsc = false;
    heldIntro = b;
    return {};
  }
  if (heldIntro != 0) {
    const unsigned char intro = heldIntro;
    heldIntro = 0;
    if ((b >= '0' && b <= '9') || b == ';') {
      // A terminal report: the decoder swallows it to its end.
      (void)arrows.Feed(intro);
    } else {
      reset();
      return {kPanelNo, true, false};
    }
  }
  // Must be worked out before Feed, which changes what idle() sees.
  afterEsc = b == 0x1b && idle();
  const key_parse::ArrowResult r = arrows.Feed(b);
  switch (r) {
    case key_parse::ArrowLeft:
    case key_parse::ArrowRight: {
      const int before = selected;
      int next = before + (r == key_parse::ArrowLeft ? -1 : 1);
      // Stops at the ends without wrapping: with three buttons, right on index 2 stays there and
      // reports no change.
      if (next > count - 1) next = count - 1;
      if (next < 0) next = 0;
      selected = next;
      return {kPanelNo, false, selected != before};
    }
    case key_parse::ArrowPlain:
      break;
    default:
      return {};
  }
  switch (b) {
    case 'y':
    case 'Y':
      return {kPanelYes, true, false};
    case 'n':
    case 'N':
      return {kPanelNo, true, false};
    case '\r':
    case '\n':
      if (selected == 0) return {kPanelYes, true, false};
      if (selected == 2 && detach) return {kPanelDetach, true, false};
      return {kPanelNo, true, false};
    case 'd':
    case 'D':
      if (detach) return {kPanelDetach, true, false};
      return {};
    case 'q':
    case 'Q':
      if (detach) return {kPanelQuit, true, false};
      return {};
    default:
      return {};
  }
}

PanelStep readPanelKey(key_source::DeadlineKeySource& keys, std::optional<base::Time> deadline, panelSelect& sel,
                       base::Clock& clock) {
  base::Time until = clock.Now().Add(kPanelKeyWait);
  if (deadline) until = minTime(until, *deadline);
  const key_source::TimedByte got = keys.nextUntil(until);
  if (!got.byte) {
    if (!got.timed_out) return {kPanelTimedOut, true, false};
    // No byte followed the held one within the wait, so it was a key press and not a report.
    if (sel.heldIntro != 0) {
      sel.reset();
      return {kPanelNo, true, false};
    }
    return {};
  }
  return sel.feed(*got.byte, [&] { return keys.escIsBare(); });
}

base::Time minTime(base::Time a, base::Time b) { return b.Before(a) ? b : a; }

}  // namespace vantel::app::panels
