// The composer's command history inside an attach: the attach's list of
// commands (the daemon's list, then the lines submitted here), the recall
// list taken when the composer opens (the local record's history file
// preferred), stepping through it with Up and Down, and the Tab cycle over
// the slash commands.
//
// The list is written by the stream's reader and the key loop and read by
// others, so it is under cmdMu and readers get copies; the recall and Tab
// fields are the key loop's alone.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/session/composer_fields.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::composer {

// The attach keeps this many commands, the newest.
inline constexpr std::size_t kCmdHistoryMax = 100;

// Replaces the list with the daemon's, keeping its last 100 entries.
void setCmdHistory(attach::AttachSession& s, std::vector<std::string> lines);
// Adds a submitted line without its trailing newlines; a blank one is not
// kept. Repeats are kept.
void recordCmd(attach::AttachSession& s, std::string_view line);
// Copies of the list, oldest first and newest first.
std::vector<std::string> cmdHistorySnapshot(attach::AttachSession& s);
std::vector<std::string> cmdHistoryRecentFirst(attach::AttachSession& s);

// The recall list, newest first: the local record's history (seeded from the
// attach's list when the file is empty), else the attach's list.
std::vector<std::string> recallSnapshot(attach::AttachSession& s);

// The composer opens from a key: recall starts afresh and the saved draft
// (empty without one) becomes the line in progress, put into the key
// filter's line while it is in composer mode. Returns the draft, the line
// the composer opens with.
std::string enterComposer(attach::AttachSession& s);

// Resets recall after a command that kept the composer open: a fresh recall
// list, an empty line in progress.
void resetRecall(attach::AttachSession& s);

// One step through the recall list (+1 older, -1 newer), stopping at the
// oldest entry; past the newest the line in progress (the composer's line
// when the walk left it) comes back. The line
// goes into the key filter and the composer, and the box is repainted with
// the recall status. Recalled lines are cleaned for display first.
void recallHistory(attach::AttachSession& s, int step);

// "(i/n) History" while a recalled entry is shown; empty otherwise.
std::string recallStatus(const attach::AttachSession& s);

// One Tab press on the composer line: completes a slash command, or moves
// through the commands its prefix names. A changed line goes into the key
// filter and the composer, becomes the line in progress and the draft, and
// the box is repainted. True when the line changed.
bool completeComposerLine(attach::AttachSession& s, const std::string& line);

}  // namespace vantel::app::composer
