/*
 * Turns transcript chunks that may overlap or come out of order into ascending pages that repeat
 * no line. Each chunk goes from take to add, which raises the total and the gap floor and files
 * the page in pending; commitRun then releases what joins on at the commit point. Pages past a
 * hole wait there for a later call.
 */
#include "cli/app/viewer/viewer_transcript.h"

#include <algorithm>
#include <iterator>

#include "core/protocol/session_output.h"

namespace vantel::app::viewer {
namespace {

std::int64_t pageEnd(const TranscriptPage& p) { return p.firstLine + static_cast<std::int64_t>(p.lines.size()); }

}  // namespace

std::vector<TranscriptPage> TranscriptFill::take(protocol::SessionSyncChunk chunk) {
  TranscriptPage page{chunk.first_line, {}};
  page.lines.reserve(chunk.lines.size());
  for (auto& line : chunk.lines) page.lines.push_back(std::move(static_cast<std::string&>(line)));
  return add(std::move(page), chunk.total_lines, chunk.transcript_gap);
}

std::vector<TranscriptPage> TranscriptFill::add(TranscriptPage page, std::int64_t totalLines, bool gap) {
  total = std::max(total, totalLines);
  if (gap) gapFloor = std::max(gapFloor, page.firstLine);
  if (!page.lines.empty()) {
    // Sorted on arrival, so a chunk costs one insertion, not a sort.
    const auto at = std::upper_bound(pending.begin(), pending.end(), page.firstLine,
                                     [](std::int64_t first, const TranscriptPage& p) { return first < p.firstLine; });
    pending.insert(at, std::move(page));
  }
  return commitRun();
}

std::vector<TranscriptPage> TranscriptFill::commitRun() {
  // The highest bound wins: with total 60000 and committed 12000 the run starts at 12000, not at
  // 60000 - 50000 = 10000.
  std::int64_t c = std::max({from, total - kTranscriptKeepLines, gapFloor, std::int64_t{0}, committed});
  std::vector<TranscriptPage> ready;
  for (TranscriptPage& p : pending) {
    const std::int64_t end = pageEnd(p);
    if (end <= c) continue;
    // Pending is sorted, so a start past c is a hole that no page further on can fill.
    if (p.firstLine > c) break;
    const auto skip = static_cast<std::ptrdiff_t>(c - p.firstLine);
    TranscriptPage out{c, {}};
    out.lines.assign(std::make_move_iterator(p.lines.begin() + skip), std::make_move_iterator(p.lines.end()));
    ready.push_back(std::move(out));
    c = end;
    // Its lines are handed on; only its extent is still needed below.
    p.lines.clear();
    p.firstLine = end;
  }
  if (!ready.empty()) committed = c;
  std::erase_if(pending, [c](const TranscriptPage& p) { return pageEnd(p) <= c; });
  return ready;
}

}  // namespace vantel::app::viewer
