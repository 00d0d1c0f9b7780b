// The attached session: the key loop. It is the one thread of an attach that
// owns the user-interface state: it takes the keyboard's chunks, relays them
// raw to a nested client or runs them through the key filter, and acts on
// each decoded event; other threads only post to its queues.
//
// A held Ctrl+] chord expires on a timer, but the timer only posts the
// hold's generation to `chordDue` (capacity 1); the key loop releases the
// chord itself, so the filter and the state its events touch stay the key
// loop's alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/timer.h"
#include "cli/internal/keys/bracketed_paste/bracketed_paste.h"
#include "cli/internal/keys/key_filter/key_filter.h"
#include "cli/internal/terminal/nest/nest_follow.h"
#include "cli/internal/keys/terminal_io/lone_esc.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"

namespace vantel::app::attach {

struct AttachSession;

// The key loop's joints with the other parts of the attach, filled by the
// attach's wiring before the key loop starts. An unset member falls back to
// the attach's own part (noted with each); the output side's members unset
// mean that part is absent: never nested, the mouse never wanted, nothing
// drawn.
struct KeyWiring {
  // Closed when the attach stops (the key loop also ends on run.done).
  base::Chan<std::monostate> done = base::Chan<std::monostate>::Nil();
  // Actions that end the attach (capacity 1). Nil: run.verdict.
  base::Chan<int> verdict = base::Chan<int>::Nil();
  // One terminal frame to the daemon, written whole. Unset: WritePTY.
  std::function<base::Error(std::uint8_t type, std::string_view payload)> writePTY;
  // Unset: IsConnected.
  std::function<bool()> isConnected;
  // The nested state the remote output announces, and its change queue.
  nest::Follower* nest = nullptr;
  // The mouse-mode tracker says the remote side wants mouse reports (on or
  // unknown).
  std::function<bool()> remoteMouseOn;
  // Bytes for the local terminal, written under the output lock.
  std::function<void(std::string_view)> writeScreen;
  // Forgets what a nested client left in the remote-mode trackers and the
  // clamp (paste detector, marker stripper, kitty depth, mouse unknown).
  std::function<void()> forgetNestedModes;
  // Has the remote program redraw itself. Unset: nudgeRemoteRedraw.
  std::function<base::Error()> nudgeRemoteRedraw;
  // The signal exit's interrupt (restores the terminal, exits 130). Unset:
  // SIGINT to this process, the signal exit's own road.
  std::function<void()> interrupt;
};

// The fields of AttachSession this part owns.
struct KeyFields {
  KeyWiring wire;
  base::Clock* clock = &base::DefaultClock();

  // The key filter. The attach and swap paths reset or read it too, so every
  // use holds filterMu; the chord timer is armed only after it is released.
  std::mutex filterMu;
  key_filter::Filter filter;

  std::atomic<int64_t> lastCtrlRBrk{0};  // Unix ns of the last lone Ctrl+] while nested
  std::atomic<bool> mouseHealed{false};  // the mouse-off sequence is out since mouse was last on
  std::atomic<int64_t> lastConnectCtrlC{0};  // Unix ns of the last Ctrl+C while connecting
  bool lastAppliedNested = false;         // key loop only: the nested state it has applied

  // The held-chord timer (under chordMu, never together with filterMu).
  std::mutex chordMu;
  std::optional<base::FuncTimer> chordTimer;
  uint64_t chordGen = 0;
  base::Chan<uint64_t> chordDue{1};  // generations whose hold has run out

  terminal_io::LoneEsc loneEsc;

  // Takes paste markers out of keys for a remote program that does not
  // understand them (the local terminal brackets every paste); used only
  // where keys are sent. A new stream or a nested client's leave sets
  // paste_strip_forget, and the next send drops what the stripper held.
  bracketed_paste::MarkerStripper paste_strip;
  std::atomic<bool> paste_strip_forget{false};
};

// How long a held Ctrl+] chord waits for its second key.
inline constexpr base::Duration kChordHold = base::kSecond;
// Two Ctrl+] at most this far apart end a nested client's hold locally.
inline constexpr base::Duration kNestLeaveGap = 500 * base::kMillisecond;
// A second Ctrl+C this soon while connecting ends the program.
inline constexpr base::Duration kConnectQuitGap = base::kSecond;

// The verdict the end of standard input offers (quit).
inline constexpr int kQuitAction = 18;

// The attach's keyboard (its own key source, else standard input's) and
// that keyboard's chunks, which the attach's modal screens read too.
terminal_io::KeySource& KeysSourceOf(AttachSession& s);
base::Chan<std::string> KeysChunksOf(AttachSession& s);

// Keys for the remote program as they are written (on the key loop):
// without paste markers unless it understands them.
void writeStdinKeys(AttachSession& s, std::string_view keys);

// keystrokeLoop: the body of the key loop thread, until the keyboard ends,
// the attach's `done` closes or a key ends the attach. Holds the session for
// its whole life; closes run.key_loop_done when it ends. A failure escaping
// it runs the attach's restore first.
void keystrokeLoop(std::shared_ptr<AttachSession> s);

// One read of the keyboard; nullopt is the end of standard input. True: the
// key loop ends.
bool handleKeyChunk(AttachSession& s, std::optional<std::string> chunk);

// A chunk's way through the Ctrl+C forms, the nested relay and the key
// filter. True: the key loop ends.
bool processChunk(AttachSession& s, std::string_view chunk);

// Ctrl+C at the start of bytes: a 0x03 byte, or a CSI key report of Ctrl+c.
struct CtrlCScan {
  std::size_t length = 0;
  bool isCtrlC = false;
  bool operator==(const CtrlCScan&) const = default;
};
CtrlCScan scanCtrlC(std::string_view bytes);
// A kitty or xterm modified-key report of `key` with Ctrl held.
bool isCtrlChord(std::string_view seq, int64_t key);

// Keys while a nested client holds the terminal: sent raw, but a double
// Ctrl+] ends the nesting here. Answers the bytes the ending took when the
// chunk went on past it (they are this client's again), else 0.
std::size_t relayNested(AttachSession& s, std::string_view chunk);

// The key filter step: feeds bytes under filterMu, then arms or cancels the
// chord timer.
std::vector<key_filter::Event> feedKeys(AttachSession& s, std::string_view bytes);

// One decoded event. True: the key loop ends.
bool applyFilterEvent(AttachSession& s, const key_filter::Event& e);

// Arms (held) or cancels the chord timer for a hold generation.
void trackChord(AttachSession& s, uint64_t gen, bool held);
// On the key loop: the hold of gen ran out; its ordinary action is applied.
// True: the key loop ends.
bool expireChord(AttachSession& s, uint64_t gen);
// When the attach stops: the hold ends without an action.
void endChordHold(AttachSession& s);

// A nest change from the output path, applied once.
void applyNestEvent(AttachSession& s, nest::NestEvent e);

// The settle repaint is due: unless something covers the screen or a nested
// client owns it, clear the screen and have the daemon draw it again.
void handleRefreshPulse(AttachSession& s);
// Clears the local screen and asks for a repaint (five screens back when
// asked), or nudges a daemon too old to repaint; a failed write closes the
// stream.
void rerenderScreen(AttachSession& s, bool five_screens);

// Has the remote program redraw itself: a resize at the wire size, then
// Ctrl+L (for what a nested client left on the screen).
void nudgeRemoteRedraw(AttachSession& s);

// Stray mouse reports reached the keys: turn local mouse reporting off, once
// until the remote side asks for the mouse again.
void healMouseLeak(AttachSession& s);

}  // namespace vantel::app::attach
