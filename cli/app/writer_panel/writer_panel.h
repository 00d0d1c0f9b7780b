// The /writer panel: who writes the session (label, device, key, client,
// route, relay, address, origin) and the take log, newest first, in the
// alternate screen, loaded once before it opens. This header holds its text,
// built without side effects, and the panel itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/internal/sessions/write_gate/write_gate.h"
#include "core/protocol/session_output.h"

namespace vantel::app::writer_panel {

struct WriterPanel {
  write_gate::Writer writer;
  bool hasWriter = false;
  std::vector<protocol::SessionTakeLogEntry> entries;  // as received, oldest first
  std::string note;                                    // replaces the log when reading it failed
  std::int64_t now = 0;                                // unix seconds when loading began
};

// The note for a failed take-log read.
std::string writerTakesNote(const base::Error& err);
// "  key" padded to 15, then the value; nothing for an empty value.
std::string writerKV(std::string_view key, std::string_view value);
std::vector<std::string> writerSourceLines(const write_gate::Writer& w);
std::vector<std::string> writerPanelLines(const WriterPanel& p);
// The screen's lines for a terminal of columns x rows, the offset clamped.
std::vector<std::string> renderWriterPanel(const std::vector<std::string>& lines, int offset, int columns, int rows);
// The offset kept between 0 and the last full body.
int clampWriterOffset(int offset, std::size_t lines, int rows);

}  // namespace vantel::app::writer_panel

namespace vantel::app::writer_panel {

// Installs /writer among the composer's commands.
void InstallWriterPanel();

}  // namespace vantel::app::writer_panel
