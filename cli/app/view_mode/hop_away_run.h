// The hop view and away mode as an attach runs them. In a hop view the
// attach is live for a window after the user's last activity, tells the
// daemon what kind each activity was (at most once a second) and has the
// local terminal report the mouse; past the window, unless the daemon says
// this client is the last active one, the attach goes away: a blank screen
// and no output until a key or focus-in wakes it. Waking tells the daemon
// how much output was consumed and the size; keys typed until the first
// output after the wake is drawn are held and handed on after it, in order.
// While away the daemon relays the bell and desktop notifications, which go
// to the terminal only when their bytes are what their kind names.
//
// Threads: the input filter and the wake run on the key loop, the hop tick
// on a ticker of its own, the daemon's frames on the stream's threads. The
// away lock and the hop lock are never held together nor while writing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/duration.h"
#include "cli/app/session/view_fields.h"
#include "core/protocol/init_line.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::view_mode {

inline constexpr base::Duration kHopActivityGap = std::chrono::seconds(1);
inline constexpr base::Duration kHopTickPeriod = std::chrono::seconds(1);
inline constexpr std::string_view kHopVersion = "0.5.0";
// The environment seam through which whole-process tests shorten the live
// window (milliseconds); nothing else reads it.
inline constexpr const char* kHopLiveEnv = "VANTEL_TEST_HOP_LIVE_MS";
// The same for the least gap between two activity reports, which tests
// widen so that keys a busy machine delivers apart still come close
// together.
inline constexpr const char* kHopActivityGapEnv = "VANTEL_TEST_HOP_ACTIVITY_GAP_MS";

// Fills the fields before the first stream: whether the hop view applies
// (the configured mode and TRELL_SERVER) and the live window.
void WireHopAway(const std::shared_ptr<attach::AttachSession>& s);
// Starts the hop tick (every second until the attach ends) when the hop
// view applies.
void StartHopTicker(const std::shared_ptr<attach::AttachSession>& s);

// The hop view runs: enabled and the daemon at least 0.5.0.
bool HopRuns(attach::AttachSession& s);
// Away mode can happen for this attach.
bool AwaySupported(attach::AttachSession& s);
// The hop view runs and the attach is not away.
bool HopLiveNow(attach::AttachSession& s);
bool AwayOn(attach::AttachSession& s);
bool AwayWaking(attach::AttachSession& s);
// Mouse reports are wanted because the hop view turned them on.
bool HopMouseOn(attach::AttachSession& s);

// Fills the away fields of a pty init line: hop_view, the reattach screens
// of a resume and away; the first stream of the attach starts the live
// window.
void AwayInitLine(attach::AttachSession& s, protocol::InitLine& line);

// The key loop's first step for every keyboard chunk: while away or waking
// the chunk wakes the attach and is held; else its activity is reported and
// it goes on to processChunk. True: the key loop ends.
bool ProcessAwayChunk(attach::AttachSession& s, std::string_view chunk);

// Frame 29 as it arrives (before its replay): while waking, a reattach that
// does not join clears screen and scrollback first.
void ClearForRepaintAnswer(attach::AttachSession& s, std::string_view payload);
// Frames 30 (away notice) and 31 (last active); false for any other type.
bool DispatchAwayFrame(attach::AttachSession& s, std::uint8_t type, std::string_view payload);
// After an output frame of type was drawn: the first replay or live output
// after a wake releases the held input to the key loop, which applies the
// role frames read ahead of it first; keys read until then are held too. A
// repaint answer does not: it answers a repaint ask (view mode makes one on
// the wake's demotion), not the wake.
void AnswerDrawn(attach::AttachSession& s, std::uint8_t type);

// Pieces the steps above are made of, for tests of the runtime.
void HopStartLive(attach::AttachSession& s);
void HopTick(attach::AttachSession& s);
void HopActivity(attach::AttachSession& s, std::string_view kind);
void EnterAway(attach::AttachSession& s, bool send_frame);
void WakeAway(attach::AttachSession& s);

}  // namespace vantel::app::view_mode
