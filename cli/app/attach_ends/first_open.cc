/*
 * Keeps a few local lines above a remote screen by moving the row numbers in the remote output
 * down. KeepFirstOpenLines consumes the process-wide cursor row and divider ask, writes the
 * opening bytes and stores the margin in the session's FirstOpenFields, whose rows value the later
 * steps read and then lower or zero. On the plain path ShiftFirstOpen holds back an unfinished
 * trailing sequence, asks MarginBreaks whether the rest still fits, and either scrolls the margin
 * away or sends the body through ShiftRows. On the painted path NoteFullClear raises a flag that a
 * following PaintMargin consumes.
 */
#include "cli/app/attach_ends/first_open.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "cli/app/attach_ends/attach_divider.h"
#include "cli/app/attach/attach_refresh.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/terminal/screen_grid/grid.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach_ends {
using session::FirstOpenFields;

namespace {

namespace pty = protocol::pty;

std::atomic<int> g_cursor_row_at_open{0};

constexpr char kEsc = '\x1b';

bool IsFinal(unsigned char c) { return c >= 0x40 && c <= 0x7e; }

// The end (one past the final byte) of the CSI sequence that starts at p
// (ESC [), or npos when the bytes end before its final byte.
std::size_t CsiEnd(std::string_view b, std::size_t p) {
  // Starts past the '[', because '[' (0x5b) itself lies in the final-byte range and would end the
  // sequence at once.
  for (std::size_t i = p + 2; i < b.size(); ++i) {
    if (IsFinal(static_cast<unsigned char>(b[i]))) return i + 1;
  }
  return std::string_view::npos;
}

bool StartsCsi(std::string_view b, std::size_t p) { return p + 1 < b.size() && b[p] == kEsc && b[p + 1] == '['; }

// A decimal integer and nothing else; nullopt otherwise.
std::optional<int> Decimal(std::string_view p) {
  if (p.empty()) return std::nullopt;
  int v = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  // from_chars stops at the first non-digit, so "3x" is caught by the end check; a number too
  // large for int is caught by ec.
  if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  return v;
}

// A cursor on row 4 has three lines above it, so the margin is 3; row 13 has twelve, bounded to 5.
int MarginFor(int row) { return std::clamp(row - 1, 0, kFirstOpenMaxMargin); }

// The local terminal's rows (the attach's terminal-size step unless a test
// gives its own): the margin's scroll starts from the terminal's real bottom
// row, not from that of a 24-row one.
int TerminalRows(attach::AttachSession& s) { return LocalTerminalSize(s).rows; }

// The rest of the margin's life, once the shift cannot go on: the margin
// shrinks as the remote cursor nears the bottom, and `back` follows it.
void SettleFirstOpen(FirstOpenFields& f, int margin, int remote_rows, const cursor::Tracker* trk) {
  if (trk == nullptr) return;
  auto [row, col] = trk->Cursor();
  // The tracker counts from 0 and the sequence from 1. The position is the remote's own, without
  // the margin, because it is replayed once the margin is gone.
  f.back = "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  // Matches what the terminal does by itself. With 24 rows and margin 5, remote row 18 (0-based)
  // is on the bottom row; one more line feed scrolls the terminal by one, and 24 - 19 - 1 = 4 kept
  // rows are left.
  f.rows.store(std::max(0, std::min(margin, remote_rows - row - 1)));
}

}  // namespace

void SetCursorRowAtOpen(int row) { g_cursor_row_at_open.store(row); }
int TakeCursorRowAtOpen() { return g_cursor_row_at_open.exchange(0); }
int CursorRowAtOpen() { return g_cursor_row_at_open.load(); }
std::atomic<std::int32_t>& DividerArm() {
  static std::atomic<std::int32_t> arm{0};
  return arm;
}

void KeepFirstOpenLines(attach::AttachSession& s) {
  FirstOpenFields& f = s.first_open;
  const int row = TakeCursorRowAtOpen();
  // Both values are taken before the branch, so a later attach finds 0 in each whichever way this
  // one goes.
  const int arm = DividerArm().exchange(0);
  std::string bytes;
  if (arm <= 0) {
    // The connecting box the flow drew before this attach (the one its
    // first paint takes over) is as tall as the attach's own.
    const int box_rows = compose_box::Reserved(composeModel(s, "", 0, attach::kConnectingStatus, ""));
    FirstOpenArm a = ArmFirstOpen(row, TerminalRows(s), s.trell_mode, box_rows);
    f.rows.store(a.margin);
    bytes = std::move(a.bytes);
  } else {
    // After the picker: its divider row instead of the kept lines; the
    // remote screen begins below it.
    DividerPlacement p = ArmRemoteDivider(s, row, static_cast<remote_divider::Kind>(arm - 1));
    f.rows.store(p.margin);
    bytes = std::move(p.bytes);
  }
  // When bytes are written they leave the cursor just below the margin: row 13 of 24 gives margin
  // 5 and open row 6. With no bytes the probed row stands.
  const int open_row = !bytes.empty() ? f.rows.load() + 1 : row;
  f.open_row.store(std::max(0, open_row));
  if (bytes.empty()) return;
  // The lock covers just the write; the margin and open row are already stored when the bytes go
  // out.
  std::lock_guard lk(s.stdout_mu);
  WriteThrough(s, bytes);
}

FirstOpenArm ArmFirstOpen(int row, int term_rows, bool trell_mode, int box_rows) {
  if (trell_mode || row <= 0) return {};
  // With a height of 0 or less the row stays unbounded, but FirstOpenScrollSeq then returns
  // nothing and only the cursor is placed.
  if (term_rows > 0) row = std::min(row, term_rows);
  const int margin = MarginFor(row);
  std::string bytes = FirstOpenScrollSeq(row, term_rows);
  if (bytes.empty()) return FirstOpenArm{margin, "\x1b[" + std::to_string(margin + 1) + ";1H"};
  std::string blank;
  // For row 13 of 24 and a box of 6 this blanks rows 19 to 24; for row 20 it starts at 20, so
  // lines above the cursor are not erased.
  for (int r = std::max(row, term_rows - box_rows + 1); box_rows > 0 && r <= term_rows; ++r) {
    blank += "\x1b[" + std::to_string(r) + ";1H\x1b[2K";
  }
  return FirstOpenArm{margin, blank + bytes};
}

std::string FirstOpenScrollSeq(int row, int term_rows) {
  const int m = MarginFor(row);
  // Row 13 gives 13 - 5 - 1 = 7: seven lines scroll off and the line from row 12 lands on row 5.
  // Rows up to 6 give 0.
  const int lines = row - m - 1;
  if (lines <= 0 || term_rows <= 0) return {};
  return "\x1b[" + std::to_string(term_rows) + ";1H" + std::string(static_cast<std::size_t>(lines), '\n') + "\x1b[" +
         std::to_string(m + 1) + ";1H";
}

// The row must be the terminal's bottom one, since a line feed higher up moves the cursor instead
// of scrolling.
std::string ScrollOffSeq(int row, int count) {
  if (count <= 0) return {};
  return "\x1b[" + std::to_string(row) + ";1H" + std::string(static_cast<std::size_t>(count), '\n');
}

std::string ShiftFirstOpen(FirstOpenFields& f, std::uint8_t type, std::string_view bytes, int remote_rows,
                           const cursor::Tracker* trk) {
  std::string all = std::move(f.carry);
  // A moved-from string has an unspecified value, so it is cleared before it is used again.
  f.carry.clear();
  all.append(bytes);
  const int margin = f.rows.load();
  if (margin <= 0) return all;
  // Searched in the joined bytes, so a switch to the alternate screen split over two frames is
  // still found.
  if (type == pty::kRepaintOutput || all.find("\x1b[?1049h") != std::string::npos) {
    f.rows.store(0);
    return all;
  }
  // Both parts are views into `all`, which must not change while they are in use.
  const TrailingSplit split = SplitTrailingCSI(all);
  if (MarginBreaks(split.body, type == pty::kReplayOutput, remote_rows, margin)) {
    f.rows.store(0);
    // The scroll leaves the cursor on the bottom row, so `back` returns it to where the remote
    // left it before this frame. All bytes go out unshifted, the unfinished tail included, so
    // nothing stays in carry.
    return ScrollOffSeq(remote_rows, margin) + f.back + all;
  }
  f.carry.assign(split.tail);
  std::string out = ShiftRows(split.body, margin);
  // Runs after the rewrite: this frame uses the old margin, the next one the shrunk margin.
  SettleFirstOpen(f, margin, remote_rows, trk);
  return out;
}

void NoteFullClear(FirstOpenFields& f, std::uint8_t type, std::string_view bytes) {
  if (type == pty::kReplayOutput || f.rows.load() <= 0) return;
  if (bytes.find("\x1b[2J") != std::string_view::npos) f.cleared.store(true);
}

PaintMarginStep PaintMargin(FirstOpenFields& f, int top, int height, const screen_grid::Grid& grid) {
  const int m = f.rows.load();
  if (m <= 0) return {};
  // The exchange consumes the clear, so one clear drops the margin once.
  if (f.cleared.exchange(false)) {
    f.rows.store(0);
    return {0, ScrollOffSeq(height, m)};
  }
  if (grid.Alt) {
    f.rows.store(0);
    return {};
  }
  // The lowest row of the viewport that holds something, not above the
  // cursor's.
  const int cursor = grid.CursorRow - top;
  int lowest = cursor;
  for (int r = height - 1; r > cursor; --r) {
    const int gr = top + r;
    // The viewport may reach past the grid; such rows count as empty.
    if (gr < 0 || gr >= grid.Rows) continue;
    const auto& cells = grid.Cells[static_cast<std::size_t>(gr)];
    if (std::any_of(cells.begin(), cells.end(), [](const screen_grid::Cell& c) { return c.Rune != 0 && c.Rune != ' '; })) {
      lowest = r;
      break;
    }
  }
  // With height 10, lowest filled row 6 and margin 5, three rows are free: 3 are kept and 2
  // scrolled away.
  const int kept = std::clamp(height - lowest - 1, 0, m);
  f.rows.store(kept);
  return {kept, ScrollOffSeq(height, m - kept)};
}

TrailingSplit SplitTrailingCSI(std::string_view bytes) {
  // Only the last ESC can begin a sequence that the next frame completes. Unfinished sequences of
  // other kinds, such as ESC ], stay in the body.
  const std::size_t esc = bytes.rfind(kEsc);
  if (esc == std::string_view::npos) return {bytes, {}};
  if (esc + 1 == bytes.size()) return {bytes.substr(0, esc), bytes.substr(esc)};
  if (bytes[esc + 1] == '[' && CsiEnd(bytes, esc) == std::string_view::npos) {
    return {bytes.substr(0, esc), bytes.substr(esc)};
  }
  return {bytes, {}};
}

bool MarginBreaks(std::string_view body, bool replay, int remote_rows, int margin) {
  const int limit = remote_rows - margin;
  int row = 0;
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] == '\n') {
      // Row 0 means unknown. Line feeds are counted only after a sequence has named a row; until
      // then the shrinking in SettleFirstOpen covers them.
      if (row > 0) {
        ++row;
        if (row > limit) return true;
      }
      ++i;
      continue;
    }
    if (StartsCsi(body, i)) {
      const std::size_t end = CsiEnd(body, i);
      if (end == std::string_view::npos) return false;
      // Drops ESC, '[' and the final byte: "\x1b[20;1H" leaves "20;1".
      const std::string_view params = body.substr(i + 2, end - i - 3);
      const MarginRow r = CsiMarginRow(params, body[end - 1], replay, body.substr(end), limit);
      if (r.breaks) return true;
      if (r.row >= 1) row = r.row;
      i = end;
      continue;
    }
    ++i;
  }
  return false;
}

MarginRow CsiMarginRow(std::string_view params, char final_byte, bool replay, std::string_view rest, int limit) {
  if (params == "2" && final_byte == 'J') {
    // A replay may clear if a home follows directly, because ShiftCSI can turn that pair into a
    // clear below the margin.
    return {1, !(replay && rest.starts_with("\x1b[H"))};
  }
  if (final_byte == 'H' || final_byte == 'f' || final_byte == 'd') {
    const std::string_view first = params.substr(0, params.find(';'));
    int row = 1;
    if (!first.empty()) {
      std::optional<int> v = Decimal(first);
      if (!v) return {};
      row = *v;
    }
    return {row, row > limit};
  }
  return {};
}

std::string ShiftRows(std::string_view bytes, int margin) {
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t esc = bytes.find(kEsc, i);
    if (esc == std::string_view::npos) {
      out.append(bytes.substr(i));
      break;
    }
    out.append(bytes.substr(i, esc - i));
    // An ESC that opens no CSI is copied alone and the scan goes on after it.
    if (!StartsCsi(bytes, esc)) {
      out.push_back(kEsc);
      i = esc + 1;
      continue;
    }
    const std::size_t end = CsiEnd(bytes, esc);
    if (end == std::string_view::npos) {
      out.append(bytes.substr(esc));
      break;
    }
    out.append(ShiftCSI(bytes.substr(esc + 2, end - esc - 3), bytes[end - 1], margin));
    i = end;
  }
  return out;
}

std::string ShiftCSI(std::string_view params, char final_byte, int margin) {
  // Erases from the first remote row down, which spares the kept lines. Unlike a plain clear it
  // moves the cursor; MarginBreaks lets it through only when a home follows.
  if (params == "2" && final_byte == 'J') return "\x1b[" + std::to_string(margin + 1) + ";1H\x1b[J";
  // A leading '?' marks a private sequence, whose numbers are not rows.
  const bool priv = !params.empty() && params.front() == '?';
  if (!priv && (final_byte == 'H' || final_byte == 'f')) {
    const std::size_t semi = params.find(';');
    std::string out = "\x1b[" + ShiftParam(params.substr(0, semi), margin);
    if (semi != std::string_view::npos) out.append(params.substr(semi));
    out.push_back(final_byte);
    return out;
  }
  if (!priv && final_byte == 'd') return "\x1b[" + ShiftParam(params, margin) + "d";
  // Relative moves, line erases and the rest keep their meaning under the shift and are copied as
  // they are.
  std::string out = "\x1b[";
  out.append(params);
  out.push_back(final_byte);
  return out;
}

std::string ShiftParam(std::string_view p, int margin) {
  int v = 1;
  if (!p.empty()) {
    std::optional<int> d = Decimal(p);
    if (!d) return std::string(p);
    // An omitted row and row 0 both address row 1, so with margin 5 both become 6.
    v = *d == 0 ? 1 : *d;
  }
  return std::to_string(v + margin);
}

}  // namespace vantel::app::attach_ends
