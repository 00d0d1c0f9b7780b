/*
 * Formats one session event as a line of space-separated fields, with SpaceFreeField keeping the
 * role and kind to one word each so that the device name can run to the end of the line.
 */
#include "cli/internal/sessions/sessions_json/watch_event.h"

#include <cstdio>
#include <string>

#include "base/unicode.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::sessions_json {

std::string SpaceFreeField(std::string_view text) {
  // Replace white space before cleaning: Clean would turn a tab or a line
  // feed into "?" and the field would no longer read as spaced.
  std::string spaced;
  base::utf8::ForEachRune(text, [&](char32_t r, std::size_t at, std::size_t size) {
    if (base::unicode::IsSpace(r)) {
      // One hyphen per character, not per byte: a three-byte em space gives a single "-".
      spaced.push_back('-');
    } else {
      spaced.append(text.substr(at, size));
    }
  });
  std::string out = display_text::Clean(spaced);
  return out.empty() ? "-" : out;
}

std::string WatchEventLine(base::Time now, const protocol::SessionEvent& event) {
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", now.Hour(), now.Minute(), now.Second());
  std::string line = clock;
  line += " " + display_text::Clean(event.event) + " " + display_text::Clean(event.sid);
  // Without a from_device the kind is dropped too, so a kind never ends the line with no device
  // after it.
  if ((event.event == protocol::kEventTakePending || event.event == protocol::kEventTakeCancelled) &&
      !event.from_device.empty()) {
    // An empty kind prints as "-", which keeps the device from sliding into the kind's place.
    line += " " + SpaceFreeField(event.by_kind) + " " + display_text::Clean(event.from_device);
  } else if (event.event == protocol::kEventRole && !event.role.empty()) {
    line += " " + SpaceFreeField(event.role);
    if (!event.by_device.empty()) {
      line += " " + SpaceFreeField(event.by_kind) + " " + display_text::Clean(event.by_device);
    }
  }
  line += "\n";
  return line;
}

}  // namespace vantel::sessions_json
