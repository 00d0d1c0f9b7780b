// The transcript lines session.sync carries into the viewer's local history
// cache, kept contiguous: pages may arrive out of order, a reported gap is
// never bridged, nothing older than the last 50000 lines is handed on, and
// no line is handed on twice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantel::protocol {
struct SessionSyncChunk;
}

namespace vantel::app::viewer {

inline constexpr std::int64_t kTranscriptKeepLines = 50000;

struct TranscriptPage {
  std::int64_t firstLine = 0;
  std::vector<std::string> lines;
  bool operator==(const TranscriptPage&) const = default;
};

struct TranscriptFill {
  std::int64_t from = 0;       // the cache's next line when the stream opened
  std::int64_t total = 0;      // the highest total_lines seen
  std::int64_t gapFloor = 0;   // the highest first_line of a gap report
  std::int64_t committed = 0;  // the first line not yet handed on
  // Waiting pages, kept sorted by firstLine as they arrive (equal starts in
  // arrival order).
  std::vector<TranscriptPage> pending;

  // Notes one transcript chunk; the pages now ready, oldest first.
  std::vector<TranscriptPage> take(protocol::SessionSyncChunk chunk);
  // Adds one page of lines as take does, without a chunk around it.
  std::vector<TranscriptPage> add(TranscriptPage page, std::int64_t totalLines, bool gap);
  // The contiguous run from the commit point on, handed out once.
  std::vector<TranscriptPage> commitRun();
};

}  // namespace vantel::app::viewer
