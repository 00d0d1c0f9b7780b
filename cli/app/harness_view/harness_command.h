// The composer's harness commands and the other commands' harness forms:
// the first look at every command (`/harness`, `/h`, `/back`, `/release`
// while a harness is shown, and the refusal of the session-only commands),
// the jump to a harness and the steps through its project, `/switch` with a
// harness, a composer line messaged to the shown harness, its history
// pager, the rule that keeps the composer open, and the composer's model,
// the pane's writer and a granted draft while a harness is shown.
//
// The commands only check, resolve and answer with a feedback line; the
// swaps they ask for are posted (postViewSwap) and performed later on the
// control loop. Everything here runs on the key loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/app/picker/picker_switch.h"
#include "cli/app/session/composer_fields.h"
#include "cli/app/session/harness_view_fields.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/history/history_pager/history_pager.h"
#include "cli/internal/sessions/write_gate/write_gate.h"
#include "core/protocol/harness.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::harness_view {

using attach::AttachSession;
using session::Composed;
using session::ShownHarness;

// The refusal of a session-only command while a harness is shown.
inline constexpr std::string_view kNotWhileShown = "! not while a harness is shown — /back first";
// /switch with an argument that names no harness: the switch picker's own
// refusal.
inline constexpr std::string_view kSwitchTakesHarness = picker::kSwitchUsage;

// Whether the composer's action is refused while a harness is shown:
// restart, rename, clear, upload, download, chat, take, writer, the command
// history and the activity.
bool refusedWhileShown(int action);

// The first look at a command: its answer when handled (/back, /harness and
// /h always; a refused command and /release while a harness is shown),
// else none and the composer's own table runs it.
std::optional<Composed> composedView(AttachSession& s, int action, const std::string& arg);
// /harness: bare, the harness picker (the record's hook); "next" or "prev",
// a step through the project; anything else, a jump.
Composed composedHarness(AttachSession& s, const std::string& arg);
// composedHarness, the composer kept open and empty showing any feedback
// (not in view mode, whose draft box shows it itself).
Composed composedHarnessInBox(AttachSession& s, const std::string& arg);
// Resolves ref and posts its show as writer; the feedback (empty on success).
std::string jumpToHarness(AttachSession& s, const std::string& ref);
// The next or previous harness of the shown (else the last shown) harness's
// project; the feedback (empty on success).
std::string stepHarness(AttachSession& s, bool next);
// /switch: bare, the switch picker (the process's handler); with a harness
// ref, a jump to it; anything else refused.
Composed composedSwitch(AttachSession& s, const std::string& arg);

// The refusal text of a failed lookup of query.
std::string harnessCommandRefusal(std::string_view query, const base::Error& err);
// The refs of list in project, sorted by bytes (refs that do not parse are
// left out).
std::vector<std::string> projectHarnessRefs(const std::vector<protocol::HarnessInfo>& list, std::string_view project);
// The ref after (next) or before current in sorted, wrapping; without
// current among them, the first (next) or the last. sorted is not empty.
std::string stepHarnessRef(const std::vector<std::string>& sorted, std::string_view current, bool next);

// Whether the composer stays open after line: when the command itself keeps
// it; else, while a harness is shown, for anything but a known command that
// is not refused (messages to it and refusals leave it open).
bool keepsComposerOpenNow(AttachSession& s, const std::string& line);

// A message id as the composer shows it: cleaned, cut to its first 6
// characters and "…" when longer.
std::string shownMessageID(std::string_view id);
// line sent as a message to the shown harness ("h:<ref>"); on an error the
// line goes back into the composer.
std::string messageHarness(AttachSession& s, const std::string& line);
// The plain line's way while a harness is shown: none to type it (the
// staged draft was granted), else messageHarness's feedback. None too while
// the session is shown.
std::optional<std::string> sendComposedText(AttachSession& s, const std::string& line);

// The last 10000 lines of the harness, raw, made into a pager of the size;
// an error's text is the read's, cleaned.
base::Result<history_pager::Pager> harnessHistoryPager(const ShownHarness& h, int width, int height);

// The composer's model with the shown harness as its target (unchanged
// while the session is shown).
compose_box::Model withShownTarget(AttachSession& s, compose_box::Model m);
// The writer a pane turning to viewing names: the shown harness's, its
// status asked afresh; else the session's pane writer as the take
// operations list it for this device's principal.
write_gate::Writer paneWriterNow(AttachSession& s);
// The notice of write granted with a view-mode draft; while a harness is
// shown the draft is staged to be typed into it.
std::string draftGrantedText(AttachSession& s, const std::string& draft);
// Whether line is exactly the staged draft (taken away whatever the answer).
bool takesStagedKeys(AttachSession& s, const std::string& line);

}  // namespace vantel::app::harness_view
