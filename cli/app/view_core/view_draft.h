// The view-mode draft's line editor: what a viewer types is kept in a small
// one-line box instead of being dropped, and Enter on it asks for write.
// The editor is pure so the message card's input can share it.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "cli/internal/screen_text/compose_box/compose_box.h"

namespace vantel::app::view_core {

// Applies every key of chunk to line (code points) and cur (0..size); true
// when any key was Enter. Keys after an Enter in the same chunk still apply.
bool applyDraftKeys(std::u32string& line, std::size_t& cur, std::string_view chunk);
// One key at the start of keys: (bytes consumed, Enter pressed).
std::pair<std::size_t, bool> applyDraftKey(std::u32string& line, std::size_t& cur, std::string_view keys);
// One escape sequence at the start of keys (keys[0] is ESC): bytes consumed.
std::size_t applyDraftSeq(std::u32string& line, std::size_t& cur, std::string_view keys);

// The notice for a draft command a viewer may not run: its first word.
std::string draftNeedsWrite(std::string_view line);

// The draft of a viewer inside a running attach: its line and caret, whether
// it exists and shows, the rows it holds at the bottom.
struct viewDraft {
  mutable std::mutex mu;
  std::u32string line;   // guarded by mu
  std::size_t cur = 0;   // guarded by mu; characters, 0..line.size()
  bool has = false;      // guarded by mu; a draft exists, shown or not
  bool up = false;       // guarded by mu; the box is shown
  int held = 0;          // guarded by mu; bottom rows reserved for the box
  compose_box::DraftPhase phase = compose_box::DraftIdle;  // guarded by mu

  std::pair<compose_box::DraftPhase, bool> phaseNow() const;
  bool isUp() const;
  std::string draftLine() const;
};

}  // namespace vantel::app::view_core
