#include "cli/internal/harnesses/acp_transcript/acp_transcript_text.h"

#include "base/strings.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::acp_transcript {
namespace {

using UpdateEnvelope = acp_transcript::ACPUpdateEnvelope;

}  // namespace

std::string RenderACPTranscript(const std::vector<std::string>& lines) {
  ACPTranscriptText t;
  std::string out;
  for (const std::string& line : lines) out += t.Record(line);
  if (t.in_message()) out += '\n';
  return out;
}

std::string ACPTranscriptText::Break() {
  if (!in_message_) return "";
  in_message_ = false;
  return "\n";
}

std::string ACPTranscriptText::Record(std::string_view line) {
  line = TrimLineEnd(line);
  if (line.empty()) return "";
  if (line.starts_with(kTranscriptGapPrefix)) {
    return Break() + "-- transcript gap: " + display_text::Clean(line.substr(kTranscriptGapPrefix.size())) + "\n";
  }
  ACPRecord rec;
  if (base::json::Unmarshal(line, rec) || rec.kind.empty()) return Break() + display_text::Clean(line) + "\n";
  if (rec.kind == "restored") return Break() + "-- restored, " + std::to_string(rec.replayed) + " replayed\n";
  if (rec.kind == "turn-end") return Break() + TurnEndText(rec) + "\n";
  if (rec.kind == "turn-start") return Break() + PromptText(rec) + "\n";
  if (rec.kind == "update") return Update(rec.update);
  return Break() + GenericRecordText(rec.kind, rec.message, line) + "\n";
}

std::string ACPTranscriptText::Update(std::string_view raw) {
  UpdateEnvelope env;
  if (base::json::Unmarshal(raw, env)) return Break() + display_text::Clean(raw) + "\n";
  const ACPSessionUpdate& u = env.update;
  const std::string& kind = u.sessionUpdate;
  if (kind == "tool_call") {
    tools_[u.toolCallId] = u.title;
    const std::string status = u.status.empty() ? std::string("pending") : display_text::Clean(u.status);
    return Break() + "tool " + ToolTitle(u.title, u.toolCallId) + " (" + status + ")\n";
  }
  if (kind == "tool_call_update") {
    if (u.status != "completed" && u.status != "failed") return "";
    std::string title = u.title;
    if (title.empty()) {
      if (auto it = tools_.find(u.toolCallId); it != tools_.end()) title = it->second;
    }
    return Break() + "tool " + ToolTitle(title, u.toolCallId) + " " + u.status + "\n";
  }
  if (kind == "agent_message_chunk") return Message(u.content.type, u.content.text);
  if (kind == "plan" || kind == "user_message_chunk" || kind == "agent_thought_chunk" ||
      kind == "current_mode_update" || kind == "available_commands_update") {
    return "";
  }
  return Break() + "[" + display_text::Clean(kind) + "]\n";
}

std::string ACPTranscriptText::Message(std::string_view type, std::string_view text) {
  if (!type.empty() && type != "text") return Break() + "[" + display_text::Clean(type) + "]\n";
  if (text.empty()) return "";
  in_message_ = !text.ends_with('\n');
  return CleanMultiline(text);
}

std::string PromptText(const ACPRecord& rec) {
  if (rec.prompt.empty()) return "> (message " + display_text::Clean(rec.message) + ")";
  std::string_view prompt = rec.prompt;
  while (!prompt.empty() && prompt.back() == '\n') prompt.remove_suffix(1);
  return "> " + base::strings::ReplaceAll(CleanMultiline(prompt), "\n", "\n  ");
}

std::string TurnEndText(const ACPRecord& rec) {
  std::vector<std::string> words = {"-- turn"};
  if (rec.turn > 0) words.push_back(std::to_string(rec.turn));
  for (const std::string* s : {&rec.state, &rec.stop_reason, &rec.reason}) {
    if (!s->empty()) words.push_back(display_text::Clean(*s));
  }
  return base::strings::Join(words, " ");
}

std::string GenericRecordText(std::string_view kind, std::string_view message, std::string_view line) {
  constexpr std::string_view kPermission = "permission-";
  std::string text = kind.starts_with(kPermission)
                         ? "permission " + display_text::Clean(kind.substr(kPermission.size()))
                         : display_text::Clean(kind);
  text += ":";
  if (!message.empty()) text += " " + display_text::Clean(message);
  std::map<std::string, base::json::Raw> members;  // by name, in byte order
  (void)base::json::Unmarshal(line, members);
  for (const auto& [name, value] : members) {
    if (name == "at" || name == "kind" || name == "message") continue;
    text += " " + display_text::Clean(name) + "=" + FieldText(value);
  }
  return text;
}

std::string FieldText(std::string_view raw) {
  if (raw.starts_with('"')) {
    std::string s;
    if (!base::json::Unmarshal(raw, s)) return display_text::Clean(s);
  }
  base::Result<std::string> compact = base::json::Compact(raw);
  return display_text::Clean(compact.ok() ? std::string_view(*compact) : raw);
}

std::string ToolTitle(std::string_view title, std::string_view id) {
  return display_text::Clean(title.empty() ? id : title);
}

}  // namespace vantel::acp_transcript
