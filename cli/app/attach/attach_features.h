// What the attach's core asks of the features built above it: the composer,
// the opening and the exit, the relay carrier's watch and switch, the dock,
// view mode, the write role, client painting and the hop view. The core
// calls them through this table; the program fills it once
// (InstallAttachFeatures, with the attach's wiring) before the first attach,
// and a test may replace it as a whole.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/select.h"
#include "base/timefmt.h"
#include "cli/app/session/attach_rows.h"
#include "cli/app/session/box_state.h"
#include "cli/app/session/carrier_fields.h"
#include "cli/app/session/dock_seq.h"
#include "cli/app/session/harness_view_fields.h"
#include "cli/app/session/view_fields.h"
#include "cli/app/view_core/widen.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach/attach_strip.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/keys/key_filter/key_filter.h"
#include "cli/internal/sessions/picker_cause/picker_cause.h"
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"
#include "core/protocol/init_line.h"
#include "core/protocol/message.h"
#include "core/protocol/session.h"

namespace vantel::cursor {
class Tracker;
}

namespace vantel::app::attach {

struct AttachSession;

struct AttachFeatures {
  // The composer's: its keys, the room's requests, the prompt panel.
  std::function<bool(AttachSession& s)> remoteUnderstandsPasteMarkers;  // whether the remote program takes paste markers (the composer's paste rules)
  std::function<void(AttachSession& s, const protocol::SessionEvent& ev)> answerRoomEvent;  // answers a join or take request the room watch queued for the key loop
  std::function<void(const std::shared_ptr<AttachSession>& s)> StartRoomWatch;  // starts the room watch
  std::function<void(AttachSession& s, std::string line)> runCommandLine;  // Enter on the composer's line
  std::function<void(AttachSession& s, const std::string& line)> saveDraft;  // keeps the line as the composer's draft
  std::function<std::string(AttachSession& s)> enterComposer;  // opens the composer: the line it starts with
  std::function<void(AttachSession& s, int step)> recallHistory;  // steps through the command history
  std::function<bool(AttachSession& s, const std::string& line)> completeComposerLine;  // Tab on the composer's line
  std::function<void(AttachSession& s, const key_filter::Event& e)> handlePasteComplete;  // a whole paste into the composer
  std::function<void(AttachSession& s, std::string_view line)> relocatePlaceholder;  // keeps a running upload's tag where the line has it
  std::function<void(AttachSession& s)> reholdPromptAfterClose;  // puts a prompt panel back on held rows after the box closed
  std::function<void(AttachSession& s)> repaintBottomPromptAfterClamp;  // repaints a prompt panel on held rows after the output was clamped
  std::function<void(AttachSession& s)> dismissPrompt;  // takes a prompt panel down without a redraw
  std::function<bool(AttachSession& s)> spawnTrellComposer;  // in trell mode the composer opens as a trell layer
  std::function<bool(AttachSession& s)> openNoticeEvent;  // Ctrl+] o: opens the chain notice's session; false when nothing opens
  std::function<void(AttachSession& s)> dismissChainNotice;  // Esc on a chain notice

  // The reconnect box's and the verdict's.
  std::function<void(AttachSession& s)> WireReconnectBox;  // fills the drop part's hooks that reach the box
  std::function<std::optional<std::string>(AttachSession& s, std::string_view text)> routeStatus;  // a status that belongs in the box's title
  std::function<reconnect_box::Model(AttachSession& s, int width, int height)> reconnectBoxModel;  // the box at a size
  std::function<void(AttachSession& s)> paintReconnectStrip;  // paints the box in the strip
  std::function<void(AttachSession& s)> endReconnectKeys;  // the box stops taking keys
  std::function<void(AttachSession& s, bool discard)> hideReconnectBox;  // takes the box down
  std::function<bool(AttachSession& s, const key_filter::Event& e)> applyReconnectEvent;  // a key for the box
  std::function<base::Error(const std::shared_ptr<AttachSession>& s, int action)> HandleVerdict;  // the control loop's verdict case
  std::function<void(AttachSession& s)> SettleVerdictBox;  // lets the verdict box stay its time
  std::function<picker_cause::CloseOutcome(AttachSession& s, std::string_view reason)> CloseOutcomeFor;  // the outcome of a close
  std::function<DropEvent(AttachSession& s, DropEvent ev)> RestartDrop;  // a drop during a restart
  std::function<session::DropEnd(const std::shared_ptr<AttachSession>& s, DropEvent ev)>
      SettleTakenDrop;  // a drop after write was taken
  std::function<session::DropEnd(const std::shared_ptr<AttachSession>& s, DropEvent ev,
                                      picker_cause::CloseOutcome outcome)>
      OnDropClosed;  // a drop by a close frame

  // The opening's and the exit's: the first-open margin, the picker's notes, the status tags.
  std::function<void(AttachSession& s)> KeepFirstOpenLines;  // the first-open margin of a new stream
  std::function<void(const cursor::Tracker* tracker, int base)> NotePrimaryCursor;  // notes the rows the primary screen uses, for the picker
  std::function<std::atomic<std::int32_t>&()> PickedHistoryDue;  // the session was just picked in the picker
  std::function<std::string(AttachSession& s, std::string_view replay)> KeepPickerHistory;  // the first replay after a pick, cut to its last screens
  std::function<void(AttachSession& s)> ShowCreateNote;  // shows what the picker noted when it created the session
  std::function<std::string(std::int64_t start_ns, std::int64_t end_ns, base::Time now)> LiveTag;  // how long the attach has been live
  std::function<std::string(std::int64_t created_at, base::Time now)> UptimeTag;  // how long the session has been up

  // The relay carrier's: its watch, its switch and input hold, the reconnect's ask.
  std::function<void(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<base::Conn>& conn)>
      RearmCarrierWatch;  // arms the watch of a stream being attached
  std::function<std::optional<base::Error>(const std::shared_ptr<AttachSession>& s,
                                           const session::CarrierEventRecord& rec)>
      OnCarrierEvent;                                 // the control loop's carrier case
  std::function<void(AttachSession& s)> FlushCarrierHold;  // the key loop replays the input a switch held
  std::function<OpenOptions(AttachSession& s, int attempt)> RetryAsk;  // what a reconnect attempt asks of the relays
  std::function<DialOutcome(const std::shared_ptr<AttachSession>& s, OpenOptions opts)>
      DialUnlessLocked;  // one reconnect dial

  // The dock's: the compose box kept as a strip at the bottom.
  std::function<void(AttachSession& s)> armDock;            // loads the dock setting before the first open
  std::function<void(AttachSession& s)> engageDock;         // puts the strip up once the first stream is in
  std::function<void(AttachSession& s)> toggleDock;         // Alt+Ctrl+]
  std::function<void(AttachSession& s, bool remote)> moveFocus;  // Ctrl+]: the focus to the remote or the box
  std::function<void(AttachSession& s)> releaseDockAtExit;  // the terminal's whole scroll region back
  std::function<void(AttachSession& s)> applyDockResize;    // the strip after a window change
  std::function<int(AttachSession& s)> dockRepaintMode;     // how the strip paints now
  std::function<void(AttachSession& s, int mode)> paintDockStripMode;  // paints the strip
  std::function<void(AttachSession& s)> assertDockRegion;   // the scroll region above the strip again
  std::function<int(AttachSession& s)> clampRows;           // rows of the remote screen that may be drawn now
  std::function<session::DockChunkWrap(AttachSession& s)>
      dockChunkWrapLocked;  // what goes before and after a chunk of remote output past the strip
  std::function<std::pair<std::string, bool>(AttachSession& s, compose_box::Model m)>
      drawDockedBox;                                        // the composer painted in the strip
  std::function<void(AttachSession& s)> armDockedComposer;  // the composer opens in the strip
  std::function<void(AttachSession& s, std::string line, int cur)> stashDockDraft;  // keeps the line while a nested client runs
  std::function<void(AttachSession& s)> suspendDockForNest;   // the strip steps aside for a nested client
  std::function<void(AttachSession& s)> resumeDockAfterNest;  // and comes back after it
  std::function<void(AttachSession& s)> HistoryReplayDrawn;  // a stream's first replay was drawn: the history cache tops up

  // The composer's transfers'.
  std::function<std::size_t(AttachSession& s, std::string_view keys)> TransferCancelKey;  // the cancel key of a composer's transfer: the bytes it took
  std::function<bool(AttachSession& s, std::string_view keys)> trellUploadKey;  // keys bound for the remote: a file dropped from trell, or keys held behind one; true when taken

  // The side panel's (the messages' full-screen pane).
  std::function<bool(AttachSession& s, std::string_view text)> paneStatus;  // a one-shot status the pane shows while it takes room events: false when it does not
  std::function<void(AttachSession& s)> closePanel;  // closes the side panel, keeping its draft; nothing when it is closed

  // The arrival glow's: its bar over the output, the compose box or the docked strip.
  std::function<void(AttachSession& s)> armGlow;   // the attach starts: the terminal's colours read
  std::function<void(AttachSession& s)> stopGlow;  // the attach stops: no bar and no timer of it after this returns
  std::function<bool(AttachSession& s, bool due_only)> finishGlow;  // takes the bar down (only a due one) and repaints what it covered
  std::function<bool(AttachSession& s)> takeGlow;  // a screen covers the attach: the bar goes without a repaint
  std::function<std::string(AttachSession& s, const StripModel& strip)> glowOverBox;  // the bar over the undocked box's top row

  // The trell block's reports.
  std::function<void(AttachSession& s)> trellPromptMark;  // a shell prompt went by on the screen
  std::function<void(AttachSession& s)> trellResend;      // a full-screen view gave the screen back: what changed under it

  // View mode's, the write role's, client painting's and the hop view's.
  std::function<void(AttachSession& s)> ArmClientPaint;  // loads the client_paint setting
  std::function<session::FrameRoute(AttachSession& s, bool replay, std::string_view bytes)>
      RouteFrame;  // how an output frame is drawn
  std::function<std::string(AttachSession& s, std::uint8_t type, std::string_view bytes, bool painted)> PrepareFrame;  // the bytes a routed frame goes on with
  std::function<void(AttachSession& s, std::uint8_t type, bool replay, std::string_view bytes,
                     const session::FrameRoute& route, const session::ScreenMove& move)>
      WritePaintedFrameLocked;  // draws a painted frame
  std::function<void(AttachSession& s, std::uint8_t type, bool reset, std::string_view payload, bool later)> WriteViewFrameLocked;  // feeds a frame to view mode's pane
  std::function<void(AttachSession& s)> PayOwedViewPaint;  // paints view mode when a paint is owed
  std::function<void(AttachSession& s)> StopViewSync;  // stops view mode's sync
  std::function<bool(AttachSession& s, std::string_view chunk, std::string* left)> ViewInputChunk;  // view mode's keys and mouse
  std::function<bool(AttachSession& s, std::string_view chunk)> editOpenDraft;  // a viewer's draft takes the keys
  std::function<bool(AttachSession& s, std::string_view chunk)> TakeKeyChunk;  // the take keys of a viewer
  std::function<void(AttachSession& s, base::Select& sel)> AddRoleCases;  // the write role's events in the key loop's select
  std::function<std::string(AttachSession& s)> LossBanner;  // the banner shown when another device took write
  std::function<void(AttachSession& s, std::string_view payload)> NotePaneModeFrame;  // a pane mode frame for the write role
  std::function<void(AttachSession& s, std::string_view payload)> NotePaneRoleFrame;  // a pane role frame for the write role
  std::function<view_core::WipePlan(AttachSession& s, std::uint8_t type, std::string_view payload)>
      ScrollbackPlanFor;                                       // the widening's scrollback plan for a frame
  std::function<bool(AttachSession& s)> ClaimWidenForRepaint;  // a repaint asked for carries the widening
  std::function<void(AttachSession& s, bool carried)> ReleaseWidenForRepaint;  // a repaint ask that carried the widening is gone
  std::function<std::size_t(AttachSession& s, std::string_view chunk)> FeedTouchHold;  // press and hold in the hop view
  std::function<bool(AttachSession& s)> HopMouseOn;  // the hop view wants the mouse
  std::function<bool(AttachSession& s, std::string_view chunk)> ProcessAwayChunk;  // input while away
  std::function<void(AttachSession& s, protocol::InitLine& line)> AwayInitLine;  // the hop view's part of the init line
  std::function<void(const std::shared_ptr<AttachSession>& s)> StartHopTicker;  // starts the hop tick
  std::function<bool(AttachSession& s, std::uint8_t type, std::string_view payload)> DispatchAwayFrame;  // a frame the hop view takes
  std::function<void(AttachSession& s, std::uint8_t type)> AnswerDrawn;  // the first output after a wake was drawn
  std::function<void(AttachSession& s, std::string_view payload)> ClearForRepaintAnswer;  // clears the screen for a repaint answered after a wake

  // The harness view's: a harness shown in place of the session.
  std::function<std::optional<protocol::InitLine>(AttachSession& s, std::uint16_t cols, std::uint16_t rows)>
      streamInitLine;  // the init line of every dial while a harness is shown; none: the session's own
  std::function<bool(const std::shared_ptr<AttachSession>& s, const DropEvent& ev)>
      harnessStreamDrop;  // a drop while a harness is shown: true when it was its close (no reconnect)
  std::function<std::optional<base::Error>(const std::shared_ptr<AttachSession>& s, const session::ViewSwap& swap)>
      RunViewSwap;  // the control loop's case of a posted view swap
  std::function<compose_box::Model(AttachSession& s, compose_box::Model m)>
      withShownTarget;  // the compose box's model while a harness is shown
  // The ACP view's, while the shown harness has one; unset answers "not the view's".
  std::function<bool(AttachSession& s, std::uint8_t type, std::string_view payload, bool later)>
      acpFrame;  // a terminal frame of the stream, before any other handling (later: a newer one is read already): true when the view took it
  std::function<void(AttachSession& s, const std::function<bool()>& more_at_hand)>
      payOwedACPPaint;  // the view's paint skipped for a newer frame, before the reader waits (more_at_hand: it will not)
  std::function<bool(AttachSession& s, std::string_view keys)> acpKey;  // keys bound for the remote: true when the view took them
  std::function<bool(AttachSession& s)> paintACP;  // a rerender: true when the view painted in its place
  std::function<std::shared_ptr<base::Writer>(AttachSession& s, const std::shared_ptr<base::Conn>& conn)>
      acpGuardWriter;  // the writer a stream attaching now writes through; null: the stream itself
  std::function<bool(AttachSession& s, const protocol::Message& m)>
      acpTakesMessage;  // a message for this session: true when the view took it as a permission request

  // The transport spool's: the tick that beats and receives, and the removal of the beat.
  std::function<void(const std::shared_ptr<AttachSession>& s)> StartTransportTick;
  std::function<void(AttachSession& s)> DropTransportClient;

  // The names of the hooks left empty: a core path that reaches one would
  // end the process, so the program's filling is checked against this.
  std::vector<std::string_view> Unfilled() const;
};

// The table the core calls; empty until the program fills it.
AttachFeatures& ActiveAttachFeatures();

class ScopedAttachFeatures {
 public:
  explicit ScopedAttachFeatures(AttachFeatures features);
  ~ScopedAttachFeatures();
  ScopedAttachFeatures(const ScopedAttachFeatures&) = delete;
  ScopedAttachFeatures& operator=(const ScopedAttachFeatures&) = delete;

 private:
  AttachFeatures saved_;
};

}  // namespace vantel::app::attach
