/*
 * Turns the transcript records of an ACP harness into terminal text and answers typed keys with a
 * notice. Stream bytes collect in pending_ until a line feed completes a record, text_ makes text
 * of the record, and WriteTerminalText prints it. Restart belongs between two streams, so that
 * half a record of the lost one is not joined to the first bytes of the next.
 */
#include "cli/app/harness_attach/harness_attach_acp.h"

#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"

namespace vantel::app::harness_attach {

std::string ACPViewOnlyLine(std::string_view ref) {
  const std::string clean = display_text::Clean(ref);
  return "view only · " + clean + " — acp harness: send with " + std::string(verb_kit::ProgramName()) + std::string(" message send h:") + clean;
}

void WriteTerminalText(base::Writer& out, std::string_view text) {
  if (text.empty()) return;
  std::string raw;
  raw.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // With output processing off, a bare line feed moves the cursor down but not back to the first
    // column.
    if (c == '\n') raw += '\r';
    raw += c;
  }
  (void)out.Write(raw);
}

void ACPAttach::Announce(base::Writer& out, std::string_view ref) {
  std::lock_guard<std::mutex> lock(mu_);
  if (announced_) return;
  announced_ = true;
  (void)out.Write(ACPViewOnlyLine(ref) + "\r\n");
}

void ACPAttach::Restart(base::Writer& out) {
  std::lock_guard<std::mutex> lock(mu_);
  pending_.clear();
  if (text_.in_message()) {
    // An agent chunk of a lone line feed ends the open line, as the break does.
    WriteTerminalText(out, text_.Message("text", "\n"));
  }
}

int64_t ACPAttach::Render(base::Writer& out, std::string_view payload) {
  std::lock_guard<std::mutex> lock(mu_);
  pending_.append(payload);
  std::string text;
  int64_t lines = 0;
  std::size_t at = 0;
  // With "ab" pending, a payload of "c\nd\ne" gives the records "abc" and "d", returns 2 and
  // leaves "e" pending.
  for (std::size_t nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n', at)) {
    text += text_.Record(std::string_view(pending_).substr(at, nl - at));
    ++lines;
    at = nl + 1;
  }
  pending_ = pending_.substr(at);
  WriteTerminalText(out, text);
  return lines;
}

void ACPAttach::RefuseKeys(base::Writer& out) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string text = text_.in_message() ? text_.Message("text", "\n") : std::string();
  WriteTerminalText(out, text + "acp harness is view only\n");
}

}  // namespace vantel::app::harness_attach
