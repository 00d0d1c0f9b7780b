// The lock of a running attach: after its idle time when a passphrase is
// configured, or at once (the lock key, /lock, ui.lock). While it is up the
// lock screen replaces the session, every key goes to the passphrase line,
// remote output is held, the composer is put aside and a dropped stream
// waits for the unlock; a passphrase that opens the lock releases all of it
// in order.
//
// Everything here runs on the key loop unless said otherwise: the key loop
// owns the lock (AttachSession::lock.state) and its passphrase line. The
// resume after an unlock runs on the control loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timefmt.h"
#include "cli/internal/lock/lock_screen/lock_screen.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::lock_pause {

// Engages the lock with the idle-lock hash, else as a bare lock, and draws
// it when draw; false when it was engaged already.
bool EngageLock(attach::AttachSession& s, bool draw);
// The bookkeeping of a lock just engaged: output held (suppress), the chord
// and a held send dropped, the line emptied, the back-off in force loaded,
// the reconnect loop told to park, the trell composer layer closed.
void MarkLockEngaged(attach::AttachSession& s);

// The lock key and ui.lock: the composer put aside, the lock engaged and
// drawn; an attach already locked only has its box closed.
void LockFromKey(attach::AttachSession& s);
// The key loop's idle-lock case (nothing while a nested client runs).
void IdleLock(attach::AttachSession& s);

// The locked key path: the passphrase line edited, Enter tried; the bytes
// taken, up to and including an Enter that unlocked, else all of them.
std::size_t FeedLocked(attach::AttachSession& s, std::string_view bytes);
// Tries the typed line (during a back-off a lock with a secret refuses
// without trying); true when the lock was released: held output written
// (or dropped after a full repaint arrived), the unlock signalled.
bool SubmitLockLineLocked(attach::AttachSession& s);

// Draws the lock screen whole, switching to the alternate screen first
// unless the remote program is on it.
void DrawLock(attach::AttachSession& s);
// The facts the lock screen (and the version panel) is drawn from.
lock_screen::View LockViewAt(attach::AttachSession& s, base::Time now, bool connected, bool stale);
lock_screen::View LockView(attach::AttachSession& s, base::Time now);

// The composer across a lock. Stash: a snapshot of the open composer (only
// when not locked yet), then the composer closed. StashTypedLock: /lock's
// snapshot, an open composer with an empty line. Restore: the snapshot's
// line and caret back (the stored draft when it changed while locked), or
// the box closed when there is none or it was closed.
void StashComposerForLock(attach::AttachSession& s);
void StashTypedLock(attach::AttachSession& s, const std::string& saved);
void RestorePreLockComposer(attach::AttachSession& s);

// The control loop's unlock case: an end held behind the lock runs (its
// error ends the attach); a drop while locked, or a stream that is not
// live, reconnects; otherwise the attach resumes in place.
std::optional<base::Error> ResumeAfterUnlock(const std::shared_ptr<attach::AttachSession>& s);
// The first key on the lock screen: a liveness probe of the stream, off the
// control loop; its failure drops the stream (which parks).
void ProbeOnTyping(const std::shared_ptr<attach::AttachSession>& s);

// The /version panel: the version facts over the whole screen until a key.
void ShowVersionPanel(attach::AttachSession& s);

// Fills the attach's lock joints (the composer's lock hooks, the key and
// control loops' lock cases, the drop part's lock test, /version).
void WireLockPause(const std::shared_ptr<attach::AttachSession>& s);

}  // namespace vantel::app::lock_pause
