// An ACP harness's transcript as plain text: each transcript line (one JSON
// record, or a gap line) becomes zero or more lines of text, and the agent's
// message chunks run on as one text. Everything shown is cleaned.
//
// Transcript lines: a record is one JSON object; a gap line begins with a
// NUL byte and "vantel-transcript-discontinuity:", the rest saying what is
// missing. Trailing carriage returns and line feeds are not part of a line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantel::verbs::harness {

// The bytes a gap line begins with.
inline constexpr std::string_view kTranscriptGapPrefix{"\0vantel-transcript-discontinuity:", 33};

// The members of a transcript record that the text shows (absent: empty, 0).
struct ACPRecord {
  std::string at;
  std::string kind;
  base::json::Raw update;  // kind "update": the agent's session update
  std::string message;     // the id of the message whose prompt began the turn
  std::string prompt;      // turn-start
  std::string state;       // turn-end
  std::string stop_reason;
  std::string reason;
  int64_t replayed = 0;  // restored
  int64_t turn = 0;      // turn-start, turn-end
};
VANTEL_JSON(ACPRecord, (at, "at", base::json::omitempty), (kind, "kind", base::json::omitempty),
            (update, "update", base::json::omitempty), (message, "message", base::json::omitempty),
            (prompt, "prompt", base::json::omitempty), (state, "state", base::json::omitempty),
            (stop_reason, "stop_reason", base::json::omitempty), (reason, "reason", base::json::omitempty),
            (replayed, "replayed", base::json::omitempty), (turn, "turn", base::json::omitempty))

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

// The whole text of a transcript: its lines in order, and one line feed
// more when the last agent message was left open.
std::string RenderACPTranscript(const std::vector<std::string>& lines);

// The writer's state from line to line.
class ACPTranscriptText {
 public:
  // The text of one line.
  std::string Record(std::string_view line);
  // The text of a record's update member.
  std::string Update(std::string_view raw);
  // The text of an agent message chunk of the content type and text.
  std::string Message(std::string_view type, std::string_view text);
  // Whether the text so far ends inside an agent message's line.
  bool in_message() const { return in_message_; }

 private:
  // What a piece that starts on a fresh line needs first: a line feed when
  // an agent message is open, which then closes.
  std::string Break();

  bool in_message_ = false;
  std::map<std::string, std::string> tools_;  // tool call id to its title, uncleaned
};

// "> " and the prompt, continuation lines indented by two; else
// "> (message <id>)".
std::string PromptText(const ACPRecord& rec);
// "-- turn[ <n>][ <state>][ <stop reason>][ <reason>]".
std::string TurnEndText(const ACPRecord& rec);
// "<label>:[ <message>]" then " <name>=<value>" for every member but at,
// kind and message, by name.
std::string GenericRecordText(std::string_view kind, std::string_view message, std::string_view line);
// A member's value: a string's text, else its compact JSON, else the raw
// text; cleaned.
std::string FieldText(std::string_view raw);
// The title, or the id when it has none; cleaned.
std::string ToolTitle(std::string_view title, std::string_view id);
// CRLF as LF, a tab as four blanks, each line cleaned.
std::string CleanMultiline(std::string_view text);

}  // namespace vantel::verbs::harness
