/*
 * Turns a session's daemon record into a SessionStatus and prints that as one JSON object or one
 * text line. SessionStatusOf does the selection for both forms; SessionStatusLine and DeliveryTail
 * then clean the strings for the terminal, while JSON takes the fields as they were copied.
 */
#include "cli/internal/sessions/sessions_json/session_status.h"

#include <string>

#include "base/timefmt.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/attention/attention.h"

namespace vantel::sessions_json {

std::string Rfc3339OrEmpty(int64_t seconds) {
  // Zero means no time; without this test it would print as the start of 1970.
  if (seconds == 0) return "";
  return base::Time::FromUnix(seconds).UTC().FormatRFC3339();
}

SessionStatus SessionStatusOf(const protocol::SessionInfo& info) {
  SessionStatus status;
  status.state = info.state;
  status.wake = info.wake;
  status.deliver = info.deliver;
  // Any other opening kind is not passed on, and the field keeps its default.
  if (info.opened_kind == "tui" || info.opened_kind == "app" || info.opened_kind == "agent") {
    status.opened_kind = info.opened_kind;
  }
  if (!info.attention.has_value()) return status;
  const attention::Attention& a = *info.attention;
  // With no attention to report, the fields below keep their defaults, but state, wake, deliver
  // and the opening kind are already filled.
  if (a.kind.empty() || a.kind == attention::kNone) return status;
  status.kind = a.kind;
  if (!a.source.empty()) {
    status.source = a.source;
  } else {
    // A missing source is derived from the kind: waiting counts as heuristic, every other kind as
    // a hook.
    status.source = a.kind == attention::kWaiting ? kSourceHeuristic : kSourceHook;
  }
  status.app = a.app;
  status.progress = a.progress;
  status.text = a.text;
  status.since = Rfc3339OrEmpty(a.since);
  return status;
}

std::string OneLineText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  base::utf8::ForEachRune(s, [&](char32_t r, std::size_t at, std::size_t size) {
    // Covers the C0 controls, DEL and the C1 controls. Each becomes one blank whatever its byte
    // length, so a CR LF pair gives two blanks and the two-byte U+0085 gives one.
    if (r < 0x20 || (r >= 0x7f && r <= 0x9f)) {
      out.push_back(' ');
    } else {
      out.append(s.substr(at, size));
    }
  });
  return out;
}

std::string SessionStatusLine(const SessionStatus& status) {
  if (status.kind == attention::kNone) return "none";
  // The kind comes from the daemon like the app and the text, so it is
  // cleaned too: a crafted kind must not reach the terminal raw.
  std::string line = display_text::Clean(status.kind);
  if (!status.app.empty()) line += " " + display_text::Clean(status.app);
  if (status.progress.has_value()) line += " " + std::to_string(*status.progress) + "%";
  // The dash holds the time's place, so the text after it cannot be read as the time.
  line += " " + (status.since.empty() ? std::string("-") : status.since);
  std::string text = display_text::Clean(OneLineText(status.text));
  // Tested after cleaning, so a text that cleans to nothing leaves no trailing blank.
  if (!text.empty()) line += " " + text;
  return line;
}

std::string DeliveryTail(const SessionStatus& status) {
  std::string tail;
  if (!status.wake.empty()) tail += " wake=" + display_text::Clean(status.wake);
  if (!status.deliver.empty()) tail += " deliver=" + display_text::Clean(status.deliver);
  return tail;
}

base::Result<std::string> SessionStatusText(const protocol::SessionInfo& info, bool json) {
  SessionStatus status = SessionStatusOf(info);
  if (json) {
    VANTEL_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(status));
    return text + "\n";
  }
  // The tail follows "none" as well, so wake and deliver show even without any attention.
  return SessionStatusLine(status) + DeliveryTail(status) + "\n";
}

base::Error WriteSessionStatus(base::Writer& out, bool json, const protocol::SessionInfo& info) {
  VANTEL_ASSIGN_OR_RETURN(std::string text, SessionStatusText(info, json));
  return out.Write(text);
}

}  // namespace vantel::sessions_json
