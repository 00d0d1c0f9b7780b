// The /writer panel in an attach: loaded before the screen changes, shown in
// the alternate screen while it holds the key loop, closed with q, Esc or
// Ctrl+C.
#include <string>
#include <vector>

#include "base/clock.h"
#include "cli/app/attach/attach_keys.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach/attach_take.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/writer_panel/writer_panel.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"

namespace vantel::app::writer_panel {
using attach::AttachSession;

namespace {

constexpr unsigned char kCtrlC = 3, kEsc = 27;

// Each of the two requests may fail without stopping the panel from opening; a failed take-log
// read becomes the note that stands in for the log.
WriterPanel loadWriterPanel(AttachSession& s) {
  WriterPanel p;
  // One time serves all entries, so their ages do not move while the panel is open.
  p.now = base::DefaultClock().Now().Unix();
  const take_io::TakeIO io = AttachTakeIO(s);
  if (base::Result<protocol::SessionInfo> info = io.info(); info && info->writer) {
    p.writer = write_gate::FromSessionWriter(info->writer);
    p.hasWriter = true;
  }
  base::Result<std::vector<protocol::SessionTakeLogEntry>> takes = io.takes(0);
  if (takes) {
    p.entries = std::move(*takes);
  } else {
    p.note = writerTakesNote(takes.error());
  }
  return p;
}

// Each dimension falls back by itself, to 80 columns or 24 rows. The size is asked for again on
// each key and each paint, so a resized terminal is followed from the next key on.
std::pair<int, int> panelSize(AttachSession& s) {
  const session::WireSize size = LocalTerminalSize(s);
  return {size.cols > 0 ? size.cols : 80, size.rows > 0 ? size.rows : 24};
}

// The frame is put together first and written in one call under stdout_mu, so other output that
// takes this lock cannot land between its rows.
void paintWriterPanel(AttachSession& s, const std::vector<std::string>& lines, int offset) {
  const auto [cols, rows] = panelSize(s);
  std::string f = "\x1b[?25l\x1b[H";
  int row = 1;
  for (const std::string& l : renderWriterPanel(lines, offset, cols, rows)) {
    // Rows are addressed absolutely and carry no line feed, so writing the last one does not
    // scroll the screen. Clearing the row first removes what is left of a longer line.
    f += "\x1b[" + std::to_string(row++) + ";1H\x1b[2K" + l;
  }
  std::lock_guard lk(s.stdout_mu);
  WriteThrough(s, f);
}

// Takes bytes one at a time from the source's shared pending buffer. What follows the closing key
// stays there for the next reader of that source.
void runWriterKeys(AttachSession& s, const std::vector<std::string>& lines) {
  terminal_io::KeySource& keys = s.args.keys != nullptr ? *s.args.keys : terminal_io::Stdin();
  key_parse::ArrowReader arrows;
  int offset = 0;
  paintWriterPanel(s, lines, offset);
  for (;;) {
    std::string& pending = keys.Pending();
    if (pending.empty()) {
      std::optional<std::string> chunk = keys.Chunks().Recv();
      // No chunk means the key source has ended, which closes the panel too.
      if (!chunk) return;
      pending += *chunk;
      continue;
    }
    const auto b = static_cast<unsigned char>(pending.front());
    pending.erase(0, 1);
    // Each byte has to pass through the reader, even a closing key, so that it can follow an arrow
    // sequence across bytes. The letters below count just when it reports them as plain.
    const key_parse::ArrowResult r = arrows.Feed(b);
    // An Esc with nothing buffered behind it is the key itself; in an arrow key's sequence more
    // bytes follow, and the loop goes on.
    if (b == kEsc && pending.empty()) return;
    if (r == key_parse::ArrowPlain && (b == kCtrlC || b == 'q')) return;
    if (r == key_parse::ArrowUp || (r == key_parse::ArrowPlain && b == 'k')) --offset;
    if (r == key_parse::ArrowDown || (r == key_parse::ArrowPlain && b == 'j')) ++offset;
    // Clamping the stored offset, not just the drawn one, keeps extra presses at the end from
    // adding up; otherwise as many presses up would pass before the text moved.
    offset = clampWriterOffset(offset, lines.size(), panelSize(s).second);
    paintWriterPanel(s, lines, offset);
  }
}

void runWriterPanel(AttachSession& s) {
  const WriterPanel p = loadWriterPanel(s);
  s.pager_open.store(true);
  {
    // The block ends the lock before runWriterKeys, whose painting takes it again.
    std::lock_guard lk(s.stdout_mu);
    WriteThrough(s, "\x1b[?1049h\x1b[?25l");
  }
  runWriterKeys(s, writerPanelLines(p));
  attach_ends::LeaveModalScreen(s, "\x1b[?1049l\x1b[?25h", /*restore=*/true);
  // The submit cleared the rows under the composer before the panel opened:
  // the remote screen is drawn again rather than left to what the terminal
  // kept of it.
  rerenderScreen(s, /*five_screens=*/false);
}

// Blanks and tabs after the command count as no argument. Anything else prints the message and
// leaves the panel closed.
session::Composed composedWriter(AttachSession& s, const std::string& arg) {
  if (arg.find_first_not_of(" \t") != std::string::npos) {
    std::lock_guard lk(s.stdout_mu);
    WriteThrough(s, "\r\n" + std::string(verb_kit::ProgramName()) + ": /writer takes no arguments\r\n");
    return {};
  }
  runWriterPanel(s);
  return {};
}

}  // namespace

void InstallWriterPanel() { composer::ProcessComposedHooks()[session::kActionWriter] = composedWriter; }

}  // namespace vantel::app::writer_panel
