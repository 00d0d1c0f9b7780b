// The read-only take box: one row at the bottom of a viewer's screen that
// asks whether to take write, and the staged key behind it (what the viewer
// typed, put into the composer once write is granted).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "cli/app/panels/ask_select.h"

namespace vantel::key_source {
class DeadlineKeySource;
}
namespace vantel::base {
class Clock;
}

namespace vantel::app::view_core {

// The box's record; mu guards every field but paintMu, and is never held
// while writing to the terminal or taking another lock.
struct readOnlyBoxState {
  mutable std::mutex mu;
  std::string key;           // the staged key; empty when nothing is staged
  bool openOnGrant = false;  // after the grant, open the composer with key
  int held = 0;              // bottom rows reserved for the box
  bool up = false;
  int selected = 0;
  std::mutex paintMu;  // serialises paints; taken before stdout_mu

  void setKey(std::string text);
  void stage(std::string text);
  void restage(std::string text);
  void answered(bool yes);
  std::pair<std::string, bool> takeGrant();
  bool opensWithDraft() const;
  bool isUp() const;
};

// The box takes one row whatever the terminal's height.
inline int readOnlyBoxRows(int /*rows*/) { return 1; }

// The selection behind the box: yes, no, detach; d and q answer too.
panels::panelSelect readOnlyBoxSelect();

// Reads keys until the box is answered: kPanelYes, kPanelNo, kPanelDetach
// or kPanelQuit. ended() is asked before every read (the attach's end
// answers no); moved(selected) is told of every key that did not decide.
// Ctrl+] and the end of the keys answer no; so does an Esc left alone.
int readOnlyBoxAnswer(key_source::DeadlineKeySource& keys, base::Clock& clock, const std::function<bool()>& ended,
                      const std::function<void(int)>& moved);

}  // namespace vantel::app::view_core
