// The hop view's input side and its notices, read without side effects:
// what kind of activity a chunk of input is (a key, a touch, a scroll, or
// nothing but the terminal's own replies), where focus reports sit, which
// configured write mode applies, and whether a notice the daemon relays
// while away is really the bell or desktop notification its kind names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantel::app::view_core {

enum class WriteMode { autoWrite, hopView };

// The configured `mode` text by label or alias (exact); anything else is
// auto write.
WriteMode resolveWriteMode(std::string_view mode);

// The hop view applies: the mode is the hop view and the server socket
// names a hop view.
bool hopViewOn(std::string_view server, std::string_view mode);

// The length of a reply of the local terminal at the start of b (cursor
// position, device attributes, keyboard flags, mode report), else 0.
std::size_t terminalReplyLen(std::string_view b);
bool isTerminalReply(std::string_view params, char final);

struct FocusStrip {
  std::string rest;
  bool focusIn = false;
  bool focusOut = false;
};

// b without its focus-in ("ESC[I") and focus-out ("ESC[O") reports.
FocusStrip stripFocusReports(std::string_view b);

// "key", "touch", "scroll", or empty for a chunk of replies, focus reports
// and reports that move nothing.
std::string hopActivityKind(std::string_view b);

// Whether raw is exactly what a notice of kind names: "bel" a lone BEL;
// "osc9", "osc99" and "osc777" one OSC of that number holding printable text
// ended by BEL or ESC \. These bytes reach the terminal past every output
// filter, so nothing else may ride in on them.
bool awayNoticeIsSafe(std::string_view kind, std::string_view raw);

}  // namespace vantel::app::view_core
