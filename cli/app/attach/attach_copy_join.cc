#include "cli/app/attach/attach_copy_join.h"

#include <algorithm>

#include "base/format.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/composer_status.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach {

std::unique_ptr<drawn_rows::Log> newDrawnRows(const client_config::Config& cfg) {
  if (!cfg.CopyJoinEnabled()) return nullptr;
  return drawn_rows::New();
}

std::pair<copy_join::Outcome, int> runCopyJoin(const drawn_rows::Log* log, pasteboard::Board* board) {
  if (log == nullptr) return {copy_join::kOff, 0};
  if (board == nullptr) return {copy_join::kUnavailable, 0};
  base::Result<std::string> read = board->Read();
  if (!read.ok()) return {copy_join::kUnavailable, 0};
  const std::string& copied = read.value();
  auto [joined, outcome] = copy_join::Join(copied, copy_join::LinesFromRows(log->Rows()));
  if (outcome != copy_join::kJoined) return {outcome, 0};
  if (board->Write(joined)) return {copy_join::kUnavailable, 0};
  auto breaks = [](std::string_view t) { return static_cast<int>(std::count(t.begin(), t.end(), '\n')); };
  return {copy_join::kJoined, breaks(copied) - breaks(joined)};
}

copy_join::Outcome copyJoin(AttachSession& s) {
  auto [outcome, removed] = runCopyJoin(s.drawn_log.get(), s.board.get());
  if (outcome == copy_join::kJoined) showStatusOnce(s, base::Sprintf("copy: %d line break(s) removed", removed));
  return outcome;
}

void NoteDrawnOutput(AttachSession& s, std::string_view bytes, std::uint8_t frame_type) {
  if (!s.drawn_log) return;
  const bool replay = frame_type == protocol::pty::kReplayOutput || frame_type == protocol::pty::kRepaintOutput;
  s.drawn_log->Output(bytes, replay ? drawn_rows::ChunkReplay : drawn_rows::ChunkLive);
}

void NoteDrawnSize(AttachSession& s, int cols, int rows) {
  if (!s.drawn_log) return;
  // A viewer draws at the writer's width, not this terminal's.
  s.drawn_log->Size(readOnlyNow(s) ? 0 : cols, rows);
}

}  // namespace vantel::app::attach
