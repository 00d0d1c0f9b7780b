/*
 * Builds the panel as plain lines of text and then fits them to a terminal. writerPanelLines joins
 * the writer's rows and the take log into one unclipped list, and renderWriterPanel cuts a window
 * out of it at a clamped offset, between two heading rows and two footer rows. Because clipping to
 * the width waits until rendering, the same list can be drawn again at another size or offset.
 * Nothing is kept between calls.
 */
#include "cli/app/writer_panel/writer_panel.h"

#include <algorithm>

#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/list_frame/list_frame.h"
#include "cli/internal/sessions/picker/picker.h"

namespace vantel::app::writer_panel {
namespace {

constexpr std::string_view kGrey = "\x1b[38;2;116;120;128m";
constexpr std::string_view kFooterBack = "\x1b[48;2;29;35;43m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr int kKeyWidth = 15;

// Counts columns, not bytes: each piece is one column wide but several bytes long in UTF-8. Zero
// or a negative n gives an empty string.
std::string rule(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "─";
  return out;
}

// Nine characters or fewer stay whole, since the short form is itself nine columns wide.
// "SHA256:abcdefghij" loses its prefix, has ten left and becomes "abcd…ghij".
std::string shortKey(std::string_view fp) {
  if (fp.starts_with("SHA256:")) fp.remove_prefix(7);
  if (fp.size() <= 9) return std::string(fp);
  return std::string(fp.substr(0, 4)) + "…" + std::string(fp.substr(fp.size() - 4));
}

}  // namespace

std::string writerTakesNote(const base::Error& err) {
  // The case is recognised by the wording of the error, so this text must stay in step with what
  // the daemon answers.
  if (err.Text().find("unknown verb") != std::string::npos) {
    return "the gateway's " + std::string(build_channel::Names().Daemon) + " keeps no take log";
  }
  return "take log unavailable: " + verb_kit::ClassifyChainError(err);
}

std::string writerKV(std::string_view key, std::string_view value) {
  if (value.empty()) return {};
  std::string out = "  " + std::string(key);
  // The test comes before the subtraction because the unsigned difference would wrap for a longer
  // key. "label" gets ten blanks; a key of 15 or more runs straight into its value.
  if (static_cast<int>(key.size()) < kKeyWidth) out.append(static_cast<std::size_t>(kKeyWidth) - key.size(), ' ');
  return out + std::string(value);
}

// The table's order is the order on screen. Empty values drop out through writerKV, so a writer
// with just a device and a kind takes up no rows for the rest.
std::vector<std::string> writerSourceLines(const write_gate::Writer& w) {
  const std::pair<std::string_view, std::string> rows[] = {
      {"label", display_text::Clean(w.name)},
      {"device", display_text::Clean(w.device)},
      {"key", display_text::Clean(shortKey(w.fp))},
      {"client", w.KindText()},
      {"route", display_text::Clean(w.via)},
      {"relay", w.Relay()},
      {"client ip", display_text::Clean(w.client_ip)},
      {"origin session", w.OriginDetail()},
  };
  std::vector<std::string> out;
  for (const auto& [key, value] : rows) {
    std::string line = writerKV(key, value);
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> writerPanelLines(const WriterPanel& p) {
  std::vector<std::string> out{"current writer"};
  if (p.hasWriter) {
    for (std::string& l : writerSourceLines(p.writer)) out.push_back(std::move(l));
  } else {
    out.push_back("  nobody writes");
  }
  out.push_back("");
  out.push_back("take log · newest first");
  // The note wins over the "no takes" line, so a failed read is not shown as an empty log.
  if (!p.note.empty()) {
    out.push_back("  " + p.note);
  } else if (p.entries.empty()) {
    out.push_back("  no takes recorded yet");
  }
  for (auto it = p.entries.rbegin(); it != p.entries.rend(); ++it) {
    out.push_back("  " + vantel::picker::Ago(p.now, it->at) + "  " + write_gate::TakeEntryText(*it));
  }
  return out;
}

// Four rows go to heading and footer. With 10 rows the body is 6, so 30 lines allow offsets up to
// 24: 100 becomes 24 and -5 becomes 0. A list shorter than the body stays at 0.
int clampWriterOffset(int offset, std::size_t lines, int rows) {
  const int body = std::max(rows - 4, 1);
  const int last = std::max(static_cast<int>(lines) - body, 0);
  return std::max(0, std::min(offset, last));
}

std::vector<std::string> renderWriterPanel(const std::vector<std::string>& lines, int offset, int columns, int rows) {
  const int body = std::max(rows - 4, 1);
  // The clamp must precede the cast in the loop, where a negative offset would turn into a huge
  // index.
  offset = clampWriterOffset(offset, lines.size(), rows);
  std::vector<std::string> out{"\x1b[1m writer\x1b[0m", std::string(kGrey) + rule(columns) + std::string(kReset)};
  for (int i = 0; i < body; ++i) {
    const std::size_t at = static_cast<std::size_t>(offset + i);
    // Blank rows fill a short list up, which keeps the footer on the last rows of the terminal.
    out.push_back(at < lines.size() ? compose_box::ClipRow(lines[at], columns) : std::string());
  }
  out.push_back(std::string(kFooterBack) + std::string(kGrey) + rule(columns) + std::string(kReset));
  out.push_back(std::string(kFooterBack) + std::string(kGrey) +
                list_frame::FitVisible(compose_box::ClipRow(" ↑↓ scroll · q close", columns), columns) +
                std::string(kReset));
  // The body has at least one row, so five are built even for a terminal of three. Cutting from
  // the end gives up the footer first and keeps the first body row.
  if (rows >= 0 && out.size() > static_cast<std::size_t>(rows)) out.resize(static_cast<std::size_t>(rows));
  return out;
}

}  // namespace vantel::app::writer_panel
