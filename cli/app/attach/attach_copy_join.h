// The attach's copy joining: the drawn-row log it keeps while copy joining is
// on, and the request (an empty bracketed paste, or "ui.copy_join") that
// rejoins the pasteboard's text over that log's rows.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/terminal/copy_join/copy_join.h"
#include "cli/internal/terminal/drawn_rows/drawn_rows.h"
#include "cli/internal/keys/pasteboard/pasteboard.h"

namespace vantel::app::attach {

struct AttachSession;

// A 4 MiB log on the wall clock while copy_join is on (the default), else none.
std::unique_ptr<drawn_rows::Log> newDrawnRows(const client_config::Config& cfg);

// Rejoins the board's text over the log's rows and writes the result back;
// the outcome and how many line breaks went. The board is written only for
// kJoined.
std::pair<copy_join::Outcome, int> runCopyJoin(const drawn_rows::Log* log, pasteboard::Board* board);

// The request on the key loop: runCopyJoin over the session's log and board,
// and for a join the one-off status "copy: N line break(s) removed".
copy_join::Outcome copyJoin(AttachSession& s);

// The output path's and the size reports' recording, skipped without a log.
void NoteDrawnOutput(AttachSession& s, std::string_view bytes, std::uint8_t frame_type);
void NoteDrawnSize(AttachSession& s, int cols, int rows);

}  // namespace vantel::app::attach
