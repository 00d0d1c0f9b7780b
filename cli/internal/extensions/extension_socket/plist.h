// The launch agent's property list: launchd listens on the socket and runs
// `<bin> ext dial --stdio <ext> <address>` in inetd mode for each connection,
// with its standard error appended to the dial log, in the desktop session
// only.
#pragma once

#include <string>
#include <string_view>

namespace vantel::extension_socket {

struct PlistFields {
  std::string label;
  std::string bin;
  std::string ext;
  std::string address;
  std::string socket;
  std::string log;
};

// The property list's text: one element a line, every value escaped by
// XMLText.
std::string RenderPlist(const PlistFields& f);

// Text for XML character data: & < > " ' as entities (&#34; and &#39; for
// the quotes), tab, line feed and carriage return as character references,
// and every character XML does not allow, or invalid UTF-8 byte, as U+FFFD.
std::string XMLText(std::string_view text);

}  // namespace vantel::extension_socket
