// What the box picker's whole-program tests read back: the line drawn on the
// selected-row background, and a daemon stand-in's advert hellos.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/strings.h"
#include "standin/harness.h"

namespace vantel::app::box_picker::tmux_read {

// The plain text of the first line of a capture with escapes (tmux -e)
// drawn on the selected-row background, skipping lines that hold skip.
inline std::string SelectedLine(const std::string& capture, std::string_view skip = "") {
  for (const std::string& line : base::strings::Split(capture, "\n")) {
    if (line.find("48;2;59;65;80m") == std::string::npos) continue;
    if (!skip.empty() && line.find(skip) != std::string::npos) continue;
    std::string plain;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\x1b') {
        while (i < line.size() && !(line[i] >= '@' && line[i] <= '~' && line[i] != '[')) ++i;
        continue;
      }
      plain += line[i];
    }
    return plain;
  }
  return "";
}

// Connections that logged in and sent no init line: the box picker's advert
// hellos (box.extensions logs in and closes; a session stream sends its
// init line next).
inline int AdvertHellos(const standin::DaemonStandin& d) {
  auto log = d.FrameLog();
  if (!log.ok()) return 0;
  std::map<std::int64_t, std::pair<bool, bool>> seen;  // verified, init
  for (const standin::FrameLogLine& l : *log) {
    if (l.kind == "note" && l.note.starts_with("signature verified")) seen[l.conn].first = true;
    if (l.kind == "init" && l.dir == "in") seen[l.conn].second = true;
  }
  int n = 0;
  for (const auto& [conn, s] : seen) n += s.first && !s.second ? 1 : 0;
  return n;
}

}  // namespace vantel::app::box_picker::tmux_read
