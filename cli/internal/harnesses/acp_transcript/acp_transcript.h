// The records of an ACP harness's transcript, as the daemon writes them one
// JSON object a line, and the text rules every reader of it shares: the
// plain-text form of the harness verbs and the live view of the attach read
// the same lines. Pure; safe from any thread.
//
// Transcript lines: a record is one JSON object; a gap line begins with a
// NUL byte and "vantel-transcript-discontinuity:", the rest saying what is
// missing. Trailing carriage returns and line feeds are not part of a line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantel::acp_transcript {

// The bytes a gap line begins with.
inline constexpr std::string_view kTranscriptGapPrefix{"\0vantel-transcript-discontinuity:", 33};

struct ACPContent {
  std::string type;
  std::string text;
};
VANTEL_JSON(ACPContent, (type, "type", base::json::omitempty), (text, "text", base::json::omitempty))

// The session update inside a record's update member.
struct ACPSessionUpdate {
  std::string sessionUpdate;
  std::string toolCallId;
  std::string title;
  std::string status;
  base::json::Raw rawInput;
  base::json::Raw rawOutput;
  ACPContent content;
};
VANTEL_JSON(ACPSessionUpdate, (sessionUpdate, "sessionUpdate", base::json::omitempty),
            (toolCallId, "toolCallId", base::json::omitempty), (title, "title", base::json::omitempty),
            (status, "status", base::json::omitempty), (rawInput, "rawInput", base::json::omitempty),
            (rawOutput, "rawOutput", base::json::omitempty), (content, "content", base::json::omitempty))

// A record's update member: the notification, whose own update member is
// the session update.
struct ACPUpdateEnvelope {
  ACPSessionUpdate update;
};
VANTEL_JSON(ACPUpdateEnvelope, (update, "update", base::json::omitempty))

// The members every transcript record may carry (absent: empty, 0). Update
// is the type its update member is read as.
template <class Update>
struct ACPRecordOf {
  std::string at;
  std::string kind;
  Update update;        // kind "update": the agent's session update
  std::string message;  // the id of the message whose prompt began the turn
  std::string prompt;   // turn-start
  std::string state;    // turn-end
  std::string stop_reason;
  std::string reason;
  int64_t replayed = 0;  // restored
  int64_t turn = 0;      // turn-start, turn-end
};
// The update member kept as its text, for the reader to read as it needs.
using ACPRecord = ACPRecordOf<base::json::Raw>;
// The update member read with the rest in one pass: the record a live view
// folds for every chunk an agent streams.
using ACPUpdateRecord = ACPRecordOf<ACPUpdateEnvelope>;
#define VANTEL_ACP_RECORD_FIELDS                                                                           \
  (at, "at", base::json::omitempty), (kind, "kind", base::json::omitempty),                                 \
      (update, "update", base::json::omitempty), (message, "message", base::json::omitempty),               \
      (prompt, "prompt", base::json::omitempty), (state, "state", base::json::omitempty),                   \
      (stop_reason, "stop_reason", base::json::omitempty), (reason, "reason", base::json::omitempty),       \
      (replayed, "replayed", base::json::omitempty), (turn, "turn", base::json::omitempty)
VANTEL_JSON(ACPRecord, VANTEL_ACP_RECORD_FIELDS)
VANTEL_JSON(ACPUpdateRecord, VANTEL_ACP_RECORD_FIELDS)
#undef VANTEL_ACP_RECORD_FIELDS

// The line without its trailing carriage returns and line feeds.
std::string_view TrimLineEnd(std::string_view line);
// CRLF as LF, a tab as four blanks, each line cleaned.
std::string CleanMultiline(std::string_view text);

}  // namespace vantel::acp_transcript
