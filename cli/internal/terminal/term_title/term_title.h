// The client's window title: OSC 2 with a connection mark (● connected,
// ○ not) and the session's name, optionally preceded by an asking part
// (a glyph and a word such as "waiting"); the attention state's title, and
// the sequences that save and restore the host terminal's own title.
#pragma once

#include <string>
#include <string_view>

namespace vantel::term_title {

// The title sequence on this build's channel. Control characters (C0, DEL
// and C1) are removed from name, glyph and word; an empty name becomes the
// client program's name.
std::string SetAsking(bool connected, std::string_view name, std::string_view glyph, std::string_view word);
// SetAsking with no glyph and no word.
std::string Set(bool connected, std::string_view name);

// The title of an attached session whose program is in the attention state
// (empty, "waiting", "permission" or "question"): SetAsking with the state
// word behind the current glyph set's icon for it (Question, Permission,
// Waiting); another word shows without an icon, an empty one not at all.
std::string TitleSeq(bool connected, std::string_view title, std::string_view state);

// xterm's title stack: CSI 22;0t pushes the terminal's icon and window
// title, CSI 23;0t pops them back. An attach writes each once.
inline constexpr std::string_view kSaveTitle = "\x1b[22;0t";
inline constexpr std::string_view kRestoreTitle = "\x1b[23;0t";

// SetAsking for the channel named by channel_text ("production", "beta").
std::string SetAskingFor(std::string_view channel_text, bool connected, std::string_view name,
                         std::string_view glyph, std::string_view word);

}  // namespace vantel::term_title
