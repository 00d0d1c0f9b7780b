/*
 * Stores the room-chat lines for the panel and turns a single line into display text or into input
 * for the session. The Locked methods expect the caller to hold `mu`. ArrivedLocked stores a line
 * only between LoadedLocked and ForgetLocked; outside that span a line is at most counted.
 * PanelMsg and PasteLine work on their arguments alone.
 */
#include "cli/app/messages/chat_split.h"

#include <algorithm>

#include "base/timefmt.h"
#include "base/utf8.h"
#include "cli/app/messages/endpoint_names.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::app::messages {
namespace {

bool HoldsControls(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto d = base::utf8::DecodeRune(text.substr(i));
    const char32_t r = d.rune;
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // A lone 0x9b is invalid UTF-8 and decodes as an error of size 1, which the rune ranges below
    // would miss. The 0x95 and 0x8c inside 界 do not trip this, since the whole rune is stepped
    // over.
    if (r == base::utf8::kRuneError && d.size == 1 && b >= 0x80 && b <= 0x9f) return true;  // a raw C1 byte
    if ((r < 0x20 && r != '\t' && r != '\r' && r != '\n') || r == 0x7f || (r >= 0x80 && r <= 0x9f)) return true;
    i += d.size;
  }
  return false;
}

}  // namespace

void ChatSplit::ArrivedLocked(const protocol::ChatMessage& m, bool chat_tab_open) {
  if (loaded) {
    // Seq 0 identifies nothing, so such lines are all kept.
    const bool dup = m.seq != 0 && std::any_of(msgs.begin(), msgs.end(),
                                               [&](const protocol::ChatMessage& x) { return x.seq == m.seq; });
    if (!dup) msgs.push_back(m);
  }
  if (!chat_tab_open) notices.Add();
}

void ChatSplit::LoadedLocked(std::vector<protocol::ChatMessage> history, std::string error_text) {
  loaded = true;
  msgs = std::move(history);
  // An empty history gives -1, which MoveLocked reads as no selection.
  sel = static_cast<int>(msgs.size()) - 1;
  status = std::move(error_text);
  notices.Clear();
}

// msgs and sel stay until the next LoadedLocked replaces them.
void ChatSplit::ForgetLocked() {
  loaded = false;
  status.clear();
}

bool ChatSplit::MoveLocked(int delta) {
  if (msgs.empty()) return false;
  const int last = static_cast<int>(msgs.size()) - 1;
  if (sel < 0) sel = last;
  const int next = std::clamp(sel + delta, 0, last);
  const bool moved = next != sel;
  sel = next;
  return moved;
}

PanelLine PanelMsg(const protocol::ChatMessage& m) {
  return {LocalClock(base::Time::FromUnix(m.at)), display_text::Clean(m.device), display_text::Clean(m.text), m.paste};
}

Paste PasteLine(const protocol::ChatMessage& m, bool connected, bool admits_input, bool bracketed) {
  if (!m.paste) return {"not a paste message (the sender marks one with --paste)", "", ""};
  if (!connected) return {"not connected", "", ""};
  if (!admits_input) return {"view mode — take write to paste", "", ""};
  // Has to precede the wrapping: an ESC[201~ inside the text would close the bracket early.
  if (HoldsControls(m.text)) return {"not pasted: the line holds control bytes", "", ""};
  Paste p;
  p.bytes = bracketed ? "\x1b[200~" + m.text + "\x1b[201~" : m.text;
  // Counts the text alone, without the 12 marker bytes.
  p.done = "pasted " + std::to_string(m.text.size()) + " bytes from " + display_text::Clean(m.device);
  return p;
}

}  // namespace vantel::app::messages
