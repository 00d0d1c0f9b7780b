/*
 * Builds the display strings for one harness record, leaving out an unset part or putting a dash
 * in its place. The status line begins with the state text and adds the attention's words. It
 * shares one test for a present attention with the attention text, so the two agree on whether
 * there is one. Nothing is kept between calls.
 */
#include "cli/internal/harnesses/harness_text/harness_text.h"

#include <vector>

#include "base/strings.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/sessions_json/session_status.h"
#include "core/protocol/harness_host.h"

namespace vantel::harness_text {
namespace {

constexpr std::string_view kSep = " \xC2\xB7 ";   // " · "
constexpr std::string_view kDash = "\xE2\x80\x94";  // —

bool HasAttention(const protocol::HarnessInfo& info) {
  return info.attention && !info.attention->kind.empty() && info.attention->kind != "none";
}

}  // namespace

bool IsACPHarness(const protocol::HarnessInfo& info) { return info.transport == protocol::kTransportACP; }

std::string ContextWindowText(int64_t tokens) {
  // Millions are tried before thousands, since 1000000 divides by both and would otherwise read
  // "1000k"; 1500000 is no whole million and reads "1500k".
  if (tokens % 1'000'000 == 0) return std::to_string(tokens / 1'000'000) + "m";
  if (tokens % 1'000 != 0) return std::to_string(tokens);
  return std::to_string(tokens / 1'000) + "k";
}

std::string HarnessStateText(const protocol::HarnessInfo& info) {
  std::string text = display_text::Clean(info.state);
  // The test asks whether a code is present, not what it is, so a clean exit reads "exited 0".
  if (info.state == protocol::kHarnessExited && info.exit_code) text += " " + std::to_string(*info.exit_code);
  if (IsACPHarness(info)) text += std::string(kSep) + "acp " + display_text::Clean(info.agent);
  if (info.context_tokens > 0) text += std::string(kSep) + "context " + ContextWindowText(info.context_tokens);
  if (info.vudo) text += std::string(kSep) + "vudo";
  return text;
}

std::string HarnessAttentionText(const protocol::HarnessInfo& info) {
  if (HasAttention(info)) return display_text::Clean(info.attention->kind);
  return std::string(kDash);
}

std::string HarnessWriterText(const protocol::HarnessInfo& info) {
  if (info.writer) {
    if (!info.writer->label.empty()) return display_text::Clean(info.writer->label);
    if (!info.writer->device.empty()) return display_text::Clean(info.writer->device);
  }
  return std::string(kDash);
}

std::string HarnessStatusLine(const protocol::HarnessInfo& info) {
  const std::string state = HarnessStateText(info);
  if (!HasAttention(info)) return state + " none";
  const attention::Attention& a = *info.attention;
  std::vector<std::string> words = {state, display_text::Clean(a.kind)};
  if (a.progress) words.push_back(std::to_string(*a.progress) + "%");
  words.push_back(a.since == 0 ? std::string("-") : sessions_json::Rfc3339OrEmpty(a.since));
  // OneLineText must run before Clean: it turns an escape byte into a blank, where Clean alone
  // would put a question mark. A text that ends up empty adds no word, so no trailing blank.
  if (std::string text = display_text::Clean(sessions_json::OneLineText(a.text)); !text.empty()) {
    words.push_back(std::move(text));
  }
  return base::strings::Join(words, " ");
}

}  // namespace vantel::harness_text
