// A session's attention state as the sessions verbs print it: one record
// filled from the daemon's listing entry, its text line and its JSON object.
// The same record is the attention member of the listing's JSON rows.
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "core/protocol/session.h"

namespace vantel::sessions_json {

// Sources a status reports; "program" is attention::kSourceProgram.
inline constexpr std::string_view kSourceHook = "hook";
inline constexpr std::string_view kSourceHeuristic = "heuristic";

struct SessionStatus {
  std::string kind = "none";
  std::string source;              // empty when the kind is none
  std::string app;
  std::optional<int64_t> progress; // null when not reported
  std::string text;
  std::string since;               // RFC 3339 in UTC, or empty
  std::string state;
  std::string opened_kind;         // tui, agent, app or empty
  std::string wake;
  std::string deliver;
  friend bool operator==(const SessionStatus&, const SessionStatus&) = default;
};
VANTEL_JSON(SessionStatus, (kind, "kind"), (source, "source"), (app, "app"), (progress, "progress"),
            (text, "text"), (since, "since"), (state, "state"), (opened_kind, "opened_kind"),
            (wake, "wake", base::json::omitempty), (deliver, "deliver", base::json::omitempty))

// The status of a listed session. An attention record of kind "" or "none"
// counts as none; a missing source reads "heuristic" for "waiting" and
// "hook" for every other kind. Texts are kept as the daemon sent them.
SessionStatus SessionStatusOf(const protocol::SessionInfo& info);

// `<kind> [<app>] [<progress>%] <since|-> [<text>]`, or "none"; every text
// from the daemon made safe to print, the text on one line.
std::string SessionStatusLine(const SessionStatus& status);

// " wake=<wake>" and " deliver=<deliver>" for those that are set, cleaned.
std::string DeliveryTail(const SessionStatus& status);

// s with every C0 control and every code point 127..159 replaced by a space.
std::string OneLineText(std::string_view s);

// One line ended by "\n": the record as compact JSON when json is set, else
// the status line and its delivery tail.
base::Result<std::string> SessionStatusText(const protocol::SessionInfo& info, bool json);

// Writes SessionStatusText to out; returns the encoding or write error.
base::Error WriteSessionStatus(base::Writer& out, bool json, const protocol::SessionInfo& info);

// Seconds as an RFC 3339 time in UTC to the second ("…Z"); 0 gives "".
std::string Rfc3339OrEmpty(int64_t seconds);

}  // namespace vantel::sessions_json
