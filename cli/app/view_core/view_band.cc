/*
 * Builds the band row of a viewer's pane together with the column ranges in it that answer to
 * taps. ViewBandFrom gathers who writes, and ViewPane::Tag chooses the keys text, renders the row,
 * strips its colours and lets BarItems look for known phrases in what was drawn. KeysText and
 * kBarTable must therefore agree on the wording: a phrase changed in only one of them is still
 * shown but no longer answers to a tap.
 */
#include "cli/app/view_core/view_band.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/json.h"
#include "cli/app/view_core/view_screen.h"
#include "cli/internal/screen_text/mode_band/mode_band.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "core/protocol/session.h"

namespace vantel::app::view_core {
namespace {

struct BarText {
  std::string_view text;
  BarKey key;
};
constexpr std::array<BarText, 6> kBarTable = {{
    {"/chat open", BarKey::kOpenChat},
    {"tap or g to follow", BarKey::kFollow},
    {"tap or ^] to take", BarKey::kTake},
    {"⏎ take", BarKey::kTake},
    {"⏎ write", BarKey::kTake},
    {"hold to take", BarKey::kTake},
}};

// The first match wins, so history and scrolling hide the chat hints. With chat closed and 2
// unread messages the text is "/chat open · ⏎ take", and both halves become tap ranges.
std::string KeysText(const ViewPane& p) {
  if (p.in_history) return "history · tap or g to follow";
  if (p.is_scrolled) return "scrolled · tap or g to follow";
  if (p.chat.is_open) return "type to chat · ⏎ take";
  if (p.chat.unread > 0) return "/chat open · ⏎ take";
  if (p.band.nobody) return "⏎ write";
  if (p.band.hop) return "hold to take";
  return "⏎ take";
}

}  // namespace

std::vector<BarItem> BarItems(std::string_view plain, int first_col, int width) {
  std::vector<BarItem> items;
  for (const BarText& t : kBarTable) {
    const std::size_t at = plain.find(t.text);
    if (at == std::string_view::npos) continue;
    // Measured in cells, not bytes, since "⏎" and "·" take several bytes each. With first_col 1
    // and 10 cells in front, a phrase of 6 cells covers columns 11 to 16, both included.
    const int from = first_col + text_width::String(plain.substr(0, at));
    const int to = std::min(width, from + text_width::String(t.text) - 1);
    // A phrase that starts past the width ends before it begins and gets no range.
    if (from > 0 && to >= from) items.push_back({from, to, t.key});
  }
  return items;
}

bool WriterTypedWithin(const protocol::ModeFrame& record, base::Duration window, base::Time now) {
  base::Result<base::Time> at = base::ParseRFC3339(record.writer_input_at);
  if (!at.ok()) return false;
  return now.Sub(*at) <= window;
}

// A record, when there is one, decides alone, even if it names no writer. gate_writer is used only
// without a record, and mode and typing then stay at their defaults.
ViewBandInfo ViewBandFrom(const protocol::ModeFrame* record, const write_gate::Writer& gate_writer, bool hop,
                          base::Time now) {
  ViewBandInfo info;
  info.hop = hop;
  if (record != nullptr) {
    if (!record->has_writer()) {
      info.nobody = true;
      return info;
    }
    protocol::SessionWriter sw;
    // A record whose writer does not decode still names a writer: it shows
    // as "another device".
    (void)base::json::Unmarshal(record->writer, sw);
    write_gate::Writer w;
    w.device = sw.device;
    w.kind = sw.kind;
    w.fp = sw.fp;
    w.via = sw.via;
    w.version = sw.version;
    w.client_ip = sw.client_ip;
    info.device = w.Label();
    if (sw.mode.starts_with("auto")) {
      info.mode = "auto write";
    } else if (!sw.mode.empty()) {
      info.mode = "write mode";
    }
    info.typing = WriterTypedWithin(*record, kTypingWindow, now);
    return info;
  }
  info.device = gate_writer.Label();
  info.nobody = gate_writer.device.empty() && gate_writer.name.empty() && gate_writer.kind.empty();
  return info;
}

std::string StripSGR(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
      // Only a sequence that ends in 'm' is dropped, so "\x1b[1;31mhi" becomes "hi". Otherwise the
      // Esc is kept and the scan goes on with the next byte.
      if (j < s.size() && s[j] == 'm') {
        i = j;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::vector<std::string> ViewPane::BandNotes() const {
  std::vector<std::string> notes;
  if (!harness.empty()) notes.push_back("harness " + display_text::Clean(harness));
  if (chat.messages == 1) {
    notes.push_back("1 message");
  } else if (chat.messages > 1) {
    notes.push_back(std::to_string(chat.messages) + " messages");
  }
  if (chat.unread > 0 && !chat.is_open) notes.push_back("💬 " + std::to_string(chat.unread));
  return notes;
}

std::pair<std::string, std::vector<BarItem>> ViewPane::Tag(int width) const {
  // This notice replaces the whole row and offers nothing to tap.
  if (lost) return {lost->Render(width), {}};
  const std::string keys = KeysText(*this);
  std::string device, mode;
  bool typing = false;
  if (!band.nobody) {
    device = band.device.empty() ? writer : band.device;
    mode = band.mode;
    typing = band.typing;
  }
  std::string row = mode_band::ViewBand(device, mode, keys, typing, BandNotes()).Render(width);
  // Searched without colour codes, which would otherwise shift the columns. It must run before row
  // is moved out below.
  std::vector<BarItem> items = BarItems(StripSGR(row), 1, width);
  return {std::move(row), std::move(items)};
}

}  // namespace vantel::app::view_core
