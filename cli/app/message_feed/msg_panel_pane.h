// The side panel: a full-screen pane on the alternate screen with the inbox
// and the room chat as tabs, opened by a bare /inbox or /chat. It runs its
// own key reading on the key loop, inside the composer command that opened
// it, and gives the screen back when it closes. Take requests and the other
// room asks wait in the key loop's queue meanwhile; chat lines and desk
// changes repaint it at once. A role sync is applied at once, and a change
// of the write role closes the pane; the write role's other events are
// held and posted back, in order, when it closes.
//
// Locks: the output lock may be held while the panel lock is taken, never
// the other way round; the desk, chat and panel locks are never nested and
// none is held across a daemon call, a paint or a status text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "core/protocol/session.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::message_feed {

using attach::AttachSession;

// The pane's replaceable steps.
struct PaneSteps {
  // The terminal's columns and rows.
  std::function<std::pair<int, int>(AttachSession& s)> term_size;
  // Asks the daemon to repaint the session's screen once the pane closed.
  std::function<void(AttachSession& s)> repaint;
  // The room chat's history, and one chat line sent (its feedback text).
  std::function<base::Result<std::vector<protocol::ChatMessage>>(AttachSession& s)> load_chat;
  std::function<std::string(AttachSession& s, std::string_view text)> send_chat;
};
PaneSteps& ActivePaneSteps();
class ScopedPaneSteps {
 public:
  explicit ScopedPaneSteps(PaneSteps steps);
  ~ScopedPaneSteps();
  ScopedPaneSteps(const ScopedPaneSteps&) = delete;
  ScopedPaneSteps& operator=(const ScopedPaneSteps&) = delete;

 private:
  PaneSteps saved_;
};

// Opens the pane on a tab (returning when it closed), or closes it when it
// shows that tab already; switches tabs while it is up.
void TogglePanelTab(AttachSession& s, int tab);
// Closes the pane; nothing when it is closed.
void ClosePanel(AttachSession& s);
// Paints the whole pane when it is up.
void PaintFullPanel(AttachSession& s);
// A one-shot status while the pane takes room events: the pane's status
// line shows it and the pane is repainted; false (nothing done) otherwise.
bool PaneStatusOnce(AttachSession& s, std::string_view text);
// The pane is up and nothing else holds the screen.
bool PaneTakesRoomEvents(AttachSession& s);
// One chat line of the room watch.
void ChatArrived(AttachSession& s, const protocol::ChatMessage& m);
// The pane's rows at a size, as painted.
std::vector<std::string> PanelLines(AttachSession& s, int width, int height);
// One chunk of keys for the pane (what its key reading hands on).
void PaneInput(AttachSession& s, std::string_view keys);
// Copies text: the pasteboard, else OSC 52 on the terminal; the status text.
std::string CopyText(AttachSession& s, const std::string& text);

// The composer's /inbox, /message and a bare /chat; the chat arrivals.
void InstallMessageCommands();
// The per-attach hooks (the bare /chat over the chat command).
void WireMessages(const std::shared_ptr<AttachSession>& s);

}  // namespace vantel::app::message_feed
