// The composer's share of the attach record: the commands' actions and what
// a command did, the hooks commands from other parts answer through, the
// lock screen's joints, the dispatch's and the history's fields. Types only,
// so that the record holds them without the composer's code.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::session_cache {
class Cache;
}

namespace vantel::app::session {

// The actions of the composer's commands. The verdict queue carries the same
// numbers: 3 ends the attach with a detach, 18 with a quit.
inline constexpr int kActionNone = 0;
inline constexpr int kActionRestart = 1;
inline constexpr int kActionRename = 2;
inline constexpr int kActionDetach = 3;
inline constexpr int kActionSwitch = 4;
inline constexpr int kActionLock = 5;
inline constexpr int kActionUpload = 6;
inline constexpr int kActionDownload = 7;
inline constexpr int kActionHistory = 8;
inline constexpr int kActionCommands = 9;
inline constexpr int kActionActivity = 10;
inline constexpr int kActionRelays = 11;
inline constexpr int kActionTransport = 12;
inline constexpr int kActionVersion = 13;
inline constexpr int kActionSettings = 14;
inline constexpr int kActionReconnect = 15;
inline constexpr int kActionRedraw = 16;
inline constexpr int kActionClear = 17;
inline constexpr int kActionQuit = 18;
inline constexpr int kActionChat = 19;
inline constexpr int kActionRelease = 20;
inline constexpr int kActionTake = 21;
inline constexpr int kActionWriter = 22;
inline constexpr int kActionInbox = 23;
inline constexpr int kActionMessage = 24;
inline constexpr int kActionBack = 25;
inline constexpr int kActionHarness = 26;

// What a command did: an action for the verdict queue (0: none) and a
// feedback text for the composer's hint row.
struct Composed {
  int action = kActionNone;
  std::string feedback;
  bool operator==(const Composed&) const = default;
};

// The handler of a command whose subsystem stands above the composer (file
// transfer, pagers, route switching, settings, view mode, messages, the
// harness view, the picker's switch). The program's wiring fills one for
// every command the composer does not answer itself (composer::UnwiredActions
// is empty after it, which a test of the wiring holds).
using ComposedHook = std::function<Composed(attach::AttachSession& s, const std::string& arg)>;

// The lock screen's joints, filled by the lock's wiring; unset, the
// passphrase rules still hold (it reaches no frame, no history, no draft),
// the box is closed and nothing locks.
struct LockHooks {
  // Keeps the composer's saved draft to be restored after the unlock.
  std::function<void(attach::AttachSession& s, const std::string& draft)> keep_draft;
  // Locks now with this passphrase, for this lock only.
  std::function<void(attach::AttachSession& s, const std::string& pass)> lock_with;
  // Engages the ordinary lock (the idle-lock hash, else a bare lock) without
  // drawing it.
  std::function<void(attach::AttachSession& s)> lock_ordinary;
  // Closes the box for the lock and draws the lock screen.
  std::function<void(attach::AttachSession& s)> close_box_and_lock;
  // The lock key and ui.lock: the composer put aside, the lock engaged and
  // drawn (an engaged lock only closes the box).
  std::function<void(attach::AttachSession& s)> lock_from_key;
  // The key loop's idle-lock case.
  std::function<void(attach::AttachSession& s)> idle_lock;
  // The key loop's lock-tick case: the lock screen drawn again.
  std::function<void(attach::AttachSession& s)> redraw;
  // The locked key path: the bytes the passphrase line took (all of them
  // unless Enter unlocked).
  std::function<std::size_t(attach::AttachSession& s, std::string_view bytes)> feed_locked;
  // The control loop's unlock case: the attach resumes or reconnects; an
  // error (possibly none) ends it.
  std::function<std::optional<base::Error>(const std::shared_ptr<attach::AttachSession>& s)> unlocked;
  // The control loop's case of the first key on the lock screen.
  std::function<void(const std::shared_ptr<attach::AttachSession>& s)> typing;
};
// The fields of AttachSession the composer's dispatch owns.
struct DispatchFields {
  // The record itself, for the threads the dispatch starts (set by
  // WireComposerDispatch); a thread holds the record while it runs.
  std::weak_ptr<attach::AttachSession> self;
  // Handlers of commands of the parts above the composer that are this
  // record's own, keyed by action; filled before the key loop starts, read
  // on it.
  std::map<int, ComposedHook> hooks;
  LockHooks lock;
  // Name pushes still running (they end on their own; none is waited for).
  std::atomic<int> name_syncs{0};
  // A line a command put back into the composer to be sent again (key loop
  // only): the composer kept open after that command holds it.
  std::string kept_line;
};

// The fields of AttachSession the composer's history owns.
struct HistoryFields {
  std::mutex cmdMu;
  std::vector<std::string> cmd_history;  // guarded by cmdMu: oldest first

  // Key loop only.
  std::vector<std::string> hist_cache;  // the recall list, newest first
  int hist_idx = -1;                    // the recalled entry; -1: the line in progress
  std::string hist_in_progress;         // shown again past the newest entry
  std::string tab_base;                 // the typed prefix a Tab cycle goes through
  bool tab_active = false;
  int tab_idx = 0;

  // The session's history cache, opened once per attach.
  std::mutex cache_mu;
  std::shared_ptr<session_cache::Cache> cache;  // guarded by cache_mu
  bool cache_tried = false;                     // guarded by cache_mu
};

}  // namespace vantel::app::session
