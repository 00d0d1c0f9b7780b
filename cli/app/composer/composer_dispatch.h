// What Enter in the composer does with its line. A slash command runs in the
// attach (`/quit`, `/name`, `/clear`, …); anything else, unknown slash words
// included, is typed into the remote program the way its shell wants it
// (between paste markers or not, Enter with the line or in a write of its
// own). Every submitted line is also told to the daemon as a composer line
// and kept in the history, except a `/lock` passphrase, which goes nowhere.
//
// Also here: the name sync that pushes a `/name` to the daemon on threads of
// its own (retried, a newer rename making older pushes stale), and `/clear`
// with its daemon version gate.
//
// Everything runs on the key loop unless said otherwise. Locks: the name
// state is NameSync's (name_sync.mu), never held while writing to the
// terminal or calling the daemon.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "cli/app/session/composer_fields.h"

namespace vantel::client_auth {
struct AuthState;
}

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::composer {

// The handlers every attach of the process falls back on when its record
// holds none for an action; filled once at start, before any attach.
std::map<int, session::ComposedHook>& ProcessComposedHooks();

// Fills the record's dispatch joints: its self pointer and the daemon's
// command history feeding the composer's.
void WireComposerDispatch(const std::shared_ptr<attach::AttachSession>& s);

// --- the submit path ----------------------------------------------------------

// The key loop's submit of one composer line, in order: closes the composer
// and its box (unless the line keeps it open, as the shown harness's view
// decides too, or a screen that follows replaces it), arms the verdict box for /quit and /detach, tells the daemon
// and the history (onComposerSubmit), runs the line (runComposedWith), then
// posts a non-zero action on the verdict queue without waiting, or shows the
// feedback in the still-open composer.
void runCommandLine(attach::AttachSession& s, std::string line);

// Runs one line: plain text (and unknown slash words) is typed into the
// remote program (or messaged to a shown harness); a command is first
// offered to the harness view, then runs its handler.
session::Composed runComposedWith(attach::AttachSession& s, const std::string& line);

// The bookkeeping of every submitted line, before it runs: unless it carries
// a passphrase or a harness is shown in place of the session, it goes to
// the daemon as a composer line (trailing newlines cut) and into the
// attach's and the local record's history; the saved draft is emptied in
// every case.
void onComposerSubmit(attach::AttachSession& s, const std::string& line);

// Saves the composer's draft in the local record (none: nothing); a line
// that carries a passphrase is saved as an empty draft. The record's write
// error, if any.
base::Error saveDraft(attach::AttachSession& s, const std::string& line);

// --- typing a line into the remote program ------------------------------------

// How a composed line is typed: between paste markers or not, with Enter or
// not, Enter in a write of its own or not, and whether the remote shell's
// identity is known.
struct SubmitPlan {
  bool markers = false;
  bool enter = false;
  bool enter_apart = false;
  bool identity_known = false;
  bool operator==(const SubmitPlan&) const = default;
};
// The plan from the remote shell's identity and its bracketed-paste
// announcement.
SubmitPlan submitPlan(attach::AttachSession& s);
// Whether the remote takes paste markers: the plan's answer when the shell
// is known, else whether it switched bracketed paste on.
bool remoteUnderstandsPasteMarkers(attach::AttachSession& s);

// The input frames a plan gives a line, in order: an empty line is one CR;
// else the line (between markers when the plan says so, its ESC bytes then
// dropped), CR appended unless it goes apart or not at all.
std::vector<std::string> SubmitFrames(const SubmitPlan& plan, std::string_view line);

// Types a line into the remote program as the plan says. Not connected: a
// line on the terminal says so. A viewer's line goes back into the composer.
void submitText(attach::AttachSession& s, const std::string& line);
// The composer stays open after a command, empty unless the command put a
// line back (keepComposerLine), with feedback on its hint row.
void keepComposerAfterCommand(attach::AttachSession& s, const std::string& feedback);
// A line goes back into the composer, open, to be sent again.
void keepComposerLine(attach::AttachSession& s, const std::string& line);

// What a harness shown in place of the session asks of the dispatch, filled
// once at start by the harness view; unset entries change nothing.
struct ViewDispatchHooks {
  // The first look at every command (its action and argument): handled
  // when it answers.
  std::function<std::optional<session::Composed>(attach::AttachSession& s, int action, const std::string& arg)>
      composed_view;
  // Whether the composer stays open after the line; asked before it runs.
  std::function<bool(attach::AttachSession& s, const std::string& line)> keeps_open_now;
  // A plain line: its feedback when the shown harness took it as a message;
  // none: it is typed.
  std::function<std::optional<std::string>(attach::AttachSession& s, const std::string& line)> send_text;
};
ViewDispatchHooks& ActiveViewDispatchHooks();

// What a plain line submitted from the composer does first (the message
// desk's hand-over to the harness); a feedback text returned keeps the line
// unsent. Unset, nothing.
std::function<std::optional<std::string>(attach::AttachSession& s, const std::string& line)>& BeforeSubmitTextHook();

// --- the commands ---------------------------------------------------------------

// /restart: the session's program started again in place; a stream drop soon
// after counts as this restart.
session::Composed composedRestart(attach::AttachSession& s);
// /name: shows the name at once and pushes it to the daemon (an empty name
// returns the session to an automatic one).
session::Composed composedRename(attach::AttachSession& s, const std::string& name);
// /lock: locks now (with a non-empty argument as this lock's passphrase).
session::Composed composedLock(attach::AttachSession& s, const std::string& arg);
// /reconnect: the stream closed so the reconnect cycle opens a fresh one, or
// a forced redial while disconnected.
std::string reconnectNow(attach::AttachSession& s);
// /clear: the session's scrollback dropped here and on the daemon, gated on
// the daemon's (and the holder's) version.
std::string clearScrollback(attach::AttachSession& s);

// The actions a command line can name that would find no handler in s: none
// of its own, none in the process's table, and for /back and /harness no view
// dispatch. Empty once the program's wiring has run (a test holds it to that).
std::vector<int> UnwiredActions(const attach::AttachSession& s);

// The process's handler of action run for s (the record's own is bypassed).
session::Composed RunProcessHook(attach::AttachSession& s, int action, const std::string& arg);

// --- the name sync ------------------------------------------------------------

// The retry pause after a failed attempt: min(attempt x 500 ms, 3 s).
base::Duration RenameRetryDelay(int attempt);

// The steps the name sync takes, replaceable as a whole by tests.
struct NameSyncSteps {
  // One push of session.rename {sid, name} over a fresh control connection.
  std::function<base::Error(const std::string& socket, const std::string& sid, const std::string& name,
                            const client_auth::AuthState& auth)>
      rename;
  std::function<void(base::Duration)> sleep;
};
NameSyncSteps& ActiveNameSyncSteps();
NameSyncSteps DefaultNameSyncSteps();
class ScopedNameSyncSteps {
 public:
  explicit ScopedNameSyncSteps(NameSyncSteps steps);
  ~ScopedNameSyncSteps();
  ScopedNameSyncSteps(const ScopedNameSyncSteps&) = delete;
  ScopedNameSyncSteps& operator=(const ScopedNameSyncSteps&) = delete;

 private:
  NameSyncSteps saved_;
};

// Up to 10 attempts of the rename, pausing between failures; stops (false)
// as soon as `wanted` says no, before an attempt or after a success. True
// after a success, once `on_success` ran.
bool retryRemoteName(const std::string& socket, const std::string& sid, const std::string& name,
                     const std::function<bool()>& wanted, const std::function<void()>& on_success,
                     const client_auth::AuthState& auth);

// Starts the push of generation gen's name on a thread of its own.
void spawnNameSync(attach::AttachSession& s, std::uint64_t gen, std::string sid, std::string name);
// A push of a name reconciled at start-up: a new generation, the composer's
// name and the local record untouched.
void spawnReconcilePush(attach::AttachSession& s, std::string name);
// Records how generation gen's push ended (a stale generation changes
// nothing) and repaints the open composer's name tag.
void settleNameSync(attach::AttachSession& s, std::uint64_t gen, const std::string& name, bool ok);

// --- /clear's version gate ----------------------------------------------------

// The first daemon version that clears scrollback.
inline constexpr std::string_view kClearScrollSince = "v0.1.47";
// "dev", or a stamped version at least v0.1.47; anything unparsable fails.
bool ravudidSupportsClearScroll(std::string_view version);
// The holder version the session's record names; false when none.
std::pair<std::string, bool> holderVersion(attach::AttachSession& s);

}  // namespace vantel::app::composer
