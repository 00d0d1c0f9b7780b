// The start-up questions to the local terminal: where its cursor is, which
// cursor style it uses, and which foreground, background and cursor colours
// it has. Each probe waits at most 100 ms (plus at most one tenth-of-a-second
// read) and hands back everything else it read as stray bytes, so that no
// keystroke typed meanwhile is lost. The probes must be the only reader of
// their input (they run before the stdin reader starts, with it raw).
//
// answerColorQueries later answers the remote program's colour questions on
// the local terminal's behalf with the probed colours.
#pragma once

#include <string>
#include <string_view>

#include "base/duration.h"

namespace vantel::terminal_io {

// Sets how long each probe waits for its answer (100 ms otherwise) for the
// scope's life: a test whose stand-in terminal a loaded machine may run late.
class ScopedProbeWait {
 public:
  explicit ScopedProbeWait(base::Duration wait);
  ~ScopedProbeWait();
  ScopedProbeWait(const ScopedProbeWait&) = delete;
  ScopedProbeWait& operator=(const ScopedProbeWait&) = delete;

 private:
  base::Duration saved_;
};

struct CursorRowProbe {
  int row = 0;  // 1-based; 0 when unknown
  std::string stray;
};

struct CursorStyleProbe {
  int style = 0;  // DECSCUSR 1 to 6; 0 when unknown
  std::string stray;
};

struct ColorsProbe {
  std::string fg, bg, cursor;  // exactly as the terminal wrote them; empty when unknown
  std::string stray;
};

// The queries are written to out_fd in one write and the answers read from
// in_fd (a raw terminal).
CursorRowProbe detectCursorRow(int in_fd, int out_fd);
CursorStyleProbe detectCursorStyle(int in_fd, int out_fd);
ColorsProbe detectTermColors(int in_fd, int out_fd);

// A terminal slower than a probe's wait answers while a later probe waits:
// the answer lands in that probe's stray bytes. This takes the answers of
// the probes still unanswered out of the stray bytes (they are the
// terminal's, not keys, and would reach the remote program as typing) and
// uses them.
void takeLateAnswers(std::string& stray, CursorRowProbe& row, CursorStyleProbe& style, ColorsProbe& colors);

struct CursorReport {
  int row = 0;
  bool found = false;
  std::string rest;  // the bytes around the report (unchanged when not found)
};

// The first cursor position report (ESC [ row ; col R, row above 0).
CursorReport parseCursorReport(std::string_view bytes);

struct ColorAnswers {
  bool answered = false;  // false: pass the chunk on unchanged (output is empty)
  std::string output;     // the chunk without the answered queries
  std::string replies;    // to send back to the remote program as input
};

// Cuts the OSC 10, 11 and 12 queries it has a colour for out of a chunk of
// remote output and builds their replies; others (and OSC 4) stay in place.
ColorAnswers answerColorQueries(std::string_view chunk, std::string_view fg, std::string_view bg,
                                std::string_view cursor);

}  // namespace vantel::terminal_io
