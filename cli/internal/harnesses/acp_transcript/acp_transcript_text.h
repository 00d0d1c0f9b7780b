// An ACP harness's transcript as plain text: each transcript line (one JSON
// record, or a gap line) becomes zero or more lines of text, and the agent's
// message chunks run on as one text. Everything shown is cleaned.
//
// The transcript's lines and records are those of acp_transcript.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "cli/internal/harnesses/acp_transcript/acp_transcript.h"

namespace vantel::acp_transcript {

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

}  // namespace vantel::acp_transcript
