// What passes between the session picker and the rest of the program at its
// edges. Going out: how the picker leaves the alternate screen before an
// attach (scrolling the primary screen's used rows into the scrollback, or
// clearing it) and what it hands the next attach (the pick-print line that
// replaces the attach for a chooser is pick_print's). Coming back: the
// desktop-session fallback of a create and the note it leaves for the first
// attach of that session.
//
// The process-wide values here are atomics: the attach's output thread notes
// the primary rows while the picker or the flow leave and read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantel::cursor {
class Tracker;
}

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::attach_ends {

// Rows of the primary screen the last attach used, noted while it draws.
std::atomic<std::int32_t>& PrimaryRowsUsed();
// Set when Enter opened an entry; the next attach's first settle takes it as
// the session's owed history screens.
std::atomic<std::int32_t>& PickedHistoryDue();

// The bytes of a leave for an attach: the primary screen, the cursor to the
// last row, one newline per row to scroll off plus one, then home. The rows
// are start_row when above 0, else used_rows (at least 1); at most height.
std::string LeavePickerBytes(int start_row, int used_rows, int height);
// Leaves the alternate screen before an attach (Enter passes 1, a create 0):
// writes LeavePickerBytes for the start-up cursor row, the used rows and the
// terminal's height, then sets the start-up row to 1, clears the used rows
// and hands n + 1 to the next attach.
void LeavePickerFor(const std::function<void(std::string_view)>& write, int n);
// The same with the height given (tests, and callers that know it).
void LeavePickerForHeight(const std::function<void(std::string_view)>& write, int n, int height);
// Leaves with a clear: nothing handed over, the start-up row forgotten.
void LeavePickerClearing(const std::function<void(std::string_view)>& write);

// Leaves the terminal for the session an attach switches to: the full
// scroll region back, the primary screen, the rows the attach drew (all of
// them when it cannot tell) scrolled up into the scrollback, then home, so
// that the next session is drawn on a screen of its own.
void LeaveAttachForSwitch(attach::AttachSession& s);

// Called by the attach each time it writes to the primary screen: once the
// tracker has been fed output, the used rows become base + its row + 1.
void NotePrimaryCursor(const cursor::Tracker* tracker, int base);
// base + the tracked row, plus 1 when the column is past 0; not ok without a
// tracker or before any output.
std::pair<int, bool> TrackedUsedRows(const cursor::Tracker* tracker, int base);

// The daemon's two refusals of a vudo session that an ordinary one replaces
// (the first names the daemon of this build's channel).
std::string VudoNoHostReason();
inline constexpr std::string_view kVudoUnsupportedReason = "vudo sessions are not supported by this daemon";
// The note the first attach of such a session shows once.
inline constexpr std::string_view kVudoFallbackNote = "vudo unavailable — System session";

// True only when both vudo-first flags are set and err is a session.new
// refusal whose reason is exactly one of the two above.
bool ShouldFallBack(bool vudo_first, bool requested, const base::Error& err);

// The create notes, a process-wide map by session id: an empty note is not
// stored, a later one replaces the earlier; taking removes it.
void NoteCreated(std::string_view sid, std::string_view note);
std::string TakeCreateNote(std::string_view sid);

// The first settle of an attach: the note kept for its session, if any,
// shown once as a one-shot status.
void ShowCreateNote(attach::AttachSession& s);

}  // namespace vantel::app::attach_ends
