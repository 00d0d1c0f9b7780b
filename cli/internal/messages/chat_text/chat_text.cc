/*
 * Turns a chat error into one display line by looking for known phrases in its text, first match
 * first.
 */
#include "cli/internal/messages/chat_text/chat_text.h"

#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/verb_support/verb_kit/status.h"

namespace vantel::chat_text {

std::string ExplainChatError(const base::Error& err) {
  const std::string& text = err.Text();
  if (text.find("unknown verb") != std::string::npos) {
    return base::Sprintf("the gateway's %s predates session chat; update it", build_channel::Names().Daemon);
  }
  if (text.find("join refused") != std::string::npos) return "the session refused this device's join";
  // The program name is dropped because the caller prints it in front; cleaning comes last, over
  // the finished text.
  return display_text::CleanLines(std::string(verb_kit::WithoutProgram(verb_kit::ClassifyChainError(err))));
}

}  // namespace vantel::chat_text
