// The stand-alone viewer's model and its drawing: what the writer's screen,
// the transcript, the chat and the room look like to this device, and the
// whole screen built from them row by row as one frame. One thread (the
// viewer's event loop) owns a model; nothing here blocks or writes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/timer.h"
#include "cli/app/viewer/viewer_transcript.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/terminal/screen_grid/grid.h"
#include "cli/internal/sessions/write_gate/write_gate.h"
#include "core/protocol/session.h"

namespace vantel::app::viewer {

inline constexpr std::size_t kViewerKeepLines = 2000;
inline constexpr base::Duration kViewerNoticeFade = std::chrono::seconds(8);
inline constexpr base::Duration kViewerTakeCountdown = std::chrono::seconds(30);
inline constexpr base::Duration kViewerEscWait = std::chrono::milliseconds(50);

// What a key asks of the viewer's streams and tasks; the event loop fills
// these (each may be empty: the viewer then does without).
struct ViewerHooks {
  std::function<void()> reloadScreen;  // reopen the live screen
  std::function<void()> loadChat;      // read the chat history
  std::function<void(const std::string& text, bool paste)> chatSend;
  std::function<void()> openHistory;
  std::function<void(unsigned char b)> pagerKey;  // a byte while the pager is open
  std::function<void()> take;                     // start the take task
};

struct ViewerModel {
  explicit ViewerModel(base::Clock& c = base::DefaultClock()) : clock(&c) {}

  std::string sid;
  std::string name;
  bool viewerOnly = false;
  std::function<std::pair<int, int>()> size;  // columns, rows; 80 x 24 when unset

  screen_grid::Grid grid;
  bool hasGrid = false;
  std::string paneMessage;
  bool ended = false;
  int panRow = 0, panCol = 0;
  int paneRows = 0, paneCols = 0;

  std::deque<std::string> lines;  // complete transcript lines, oldest first
  std::string partial;

  std::string writerLabel;
  write_gate::Writer writer;
  std::int64_t viewers = 0;
  std::string attention;

  std::string notice;
  base::SteadyTime noticeAt{};

  bool chatOpen = false;
  std::vector<protocol::ChatMessage> chat;

  bool cmdLineOpen = false;
  std::string cmdLine;
  bool takePending = false;
  base::SteadyTime takeDeadline{};
  key_parse::ArrowReader arrows;
  int escState = 0;
  std::string escBuf;
  std::optional<base::Timer> escDue;
  std::string outPrefix;
  bool boxOpen = false;
  std::string boxText;
  bool confirmOpen = false;
  int confirmSelected = 0;
  int confirmCount = 2;

  // Drawing is left to the history pager while it is open.
  bool pagerOpen = false;

  ViewerHooks hooks;
  base::Clock* clock;
};

// Every notice but the opening banner: cleaned for display, stamped now.
void setNotice(ViewerModel& m, std::string_view text);

// Transcript text in: complete lines kept (trailing CRs dropped, the last
// 2000), the unfinished tail held.
void appendText(ViewerModel& m, std::string_view text);

// Moves the grid window, kept inside the grid.
void pan(ViewerModel& m, int rows, int cols);

// The writer, viewers, attention and name of the session's listing entry.
void applyInfo(ViewerModel& m, const protocol::SessionInfo& info);

// A watch event of this session; true when the session's info should be read
// again.
bool applyEvent(ViewerModel& m, const protocol::SessionEvent& ev);

// The 500 ms tick: true when the screen should be drawn again.
bool onTick(ViewerModel& m);

// The pane message for a refused or failed live screen.
std::string explainViewerScreenError(std::string_view text);

// The footer legend for a width.
std::string viewerFooterKeys(bool viewerOnly, int width);

// The whole screen as one frame; empties outPrefix. Empty while the pager
// is open.
std::string render(ViewerModel& m);

// The take confirmation or the command box, drawn last in a frame.
std::string renderBox(const ViewerModel& m, int width, int height);

}  // namespace vantel::app::viewer
