// The view-mode draft's line editor: what a viewer types is kept in a small
// one-line box instead of being dropped, and Enter on it asks for write.
// The editor is pure so the message card's input can share it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vantel::cmd {

// Applies every key of chunk to line (code points) and cur (0..size); true
// when any key was Enter. Keys after an Enter in the same chunk still apply.
bool applyDraftKeys(std::u32string& line, std::size_t& cur, std::string_view chunk);
// One key at the start of keys: (bytes consumed, Enter pressed).
std::pair<std::size_t, bool> applyDraftKey(std::u32string& line, std::size_t& cur, std::string_view keys);
// One escape sequence at the start of keys (keys[0] is ESC): bytes consumed.
std::size_t applyDraftSeq(std::u32string& line, std::size_t& cur, std::string_view keys);

// The notice for a draft command a viewer may not run: its first word.
std::string draftNeedsWrite(std::string_view line);

}  // namespace vantel::cmd
