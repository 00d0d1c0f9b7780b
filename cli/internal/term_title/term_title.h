// The client's window title: OSC 2 with a connection mark (● connected,
// ○ not) and the session's name, optionally preceded by an asking part
// (a glyph and a word such as "waiting").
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

// SetAsking for the channel named by channel_text ("production", "beta").
std::string SetAskingFor(std::string_view channel_text, bool connected, std::string_view name,
                         std::string_view glyph, std::string_view word);

}  // namespace vantel::term_title
