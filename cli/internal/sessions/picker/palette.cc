// The picker's colours, and the relative age text other screens share.
#include "cli/internal/sessions/picker/picker.h"
#include "cli/internal/sessions/session_row/session_row.h"

namespace vantel::picker {

Palette DefaultPalette() {
  // Designated initializers must follow the order in which Palette declares its fields, so a new
  // colour goes at the same place in both. All values are terminal escapes except diamond, which
  // is a printed character.
  return Palette{
      .dim = "\x1b[2m",
      .sky = "\x1b[38;2;150;215;245m",
      .sky_bg = "\x1b[48;2;22;40;60m",
      .muted = "\x1b[38;2;108;128;146m",
      .green = "\x1b[38;2;150;225;150m",
      .green_bg = "\x1b[48;2;20;48;28m",
      .grey = "\x1b[38;2;116;120;128m",
      .accent = "\x1b[38;2;245;200;120m",
      .reset = "\x1b[0m",
      .connected = "\x1b[38;2;150;225;150m",
      .idle_fg = "\x1b[38;2;150;215;245m",
      .stale = "\x1b[38;2;116;120;128m",
      .current = "\x1b[38;2;235;130;200m",
      .diamond = "◆",
      .sky2 = "\x1b[38;2;150;215;245m",
      .lavender = "\x1b[38;2;190;170;245m",
      .auth_fg = "\x1b[38;2;240;150;90m",
      .behind = "\x1b[38;2;255;215;70m",
      .yellow = "\x1b[38;2;255;215;70m",
  };
}

std::string Ago(int64_t now, int64_t then) {
  if (!session_row::ShownTime(then, now)) return "—";
  const int64_t d = now - then;
  // Also catches a negative d, when ShownTime accepts a time later than now.
  if (d < 60) return "just now";
  if (d < 3600) return std::to_string(d / 60) + "m ago";
  const int64_t hours = d / 3600;
  if (hours < 24) return std::to_string(hours) + "h ago";
  // Divisions round down: 90000 seconds is 25 hours and reads "1d ago", as does anything up to 47
  // hours.
  return std::to_string(hours / 24) + "d ago";
}

}  // namespace vantel::picker
