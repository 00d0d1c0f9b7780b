// What the session picker does to the session under its cursor once a key
// chose an action: open it (asking first when another client holds it),
// create one from the new-session row, stop, purge, restart, and adopt the
// listed box's daemon instance into a box of the configuration. Also what
// the list loading and the keys share: the join of local records with the
// daemon's sessions, the relay route line of the header, this device's key
// fingerprint and the confirm boxes with their texts.
//
// Every action runs on the picker's thread and leaves one line in the
// model's notice. Only two pieces of work leave that thread: the purge and
// the create, each on its own thread while the picker's thread animates a
// spinner and waits; neither touches the model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/screen_text/list_frame/list_frame.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/sessions/picker/picker.h"
#include "cli/internal/sessions/purge/purge.h"
#include "core/protocol/session.h"

namespace vantel::route {
struct AuthState;
}
namespace vantel::client_config {
class Config;
}

namespace vantel::app::picker {

// ---- texts and boxes (pure)

// The first 8 characters of a sid (a shorter sid whole).
std::string ShortSid(std::string_view sid);
// The short sid, or the local id whole when the entry has no sid.
std::string RowLabel(const vantel::picker::Entry& e);
// A typed answer, trimmed, is "y" or "yes" in any letter case.
bool ConfirmAnswerIsYes(std::string_view answer);
// The credentials in the form the route's exchanges take.
route::AuthState PickerRouteAuth(const client_auth::AuthState& auth);
// The SHA-256 fingerprint of the first signer's public key; empty without one.
std::string OwnFP(const client_auth::AuthState& auth);

// The take-over question for a session another client holds; empty when
// Enter may attach without asking (not connected, connections listed, or
// held by this very device).
std::string TakeoverQuestion(std::string_view own_fp, const protocol::SessionInfo& session);

// A confirm box: the title, at most one panel line, "<action> (y) · keep
// (esc)" below; tone 1 accent, 2 alert.
list_frame::FrameBox ConfirmBox(std::string title, std::string panel_line, std::string_view action, int tone);
list_frame::FrameBox TakeoverBox(std::string question);
list_frame::FrameBox StopBox(std::string_view user, int64_t now, const vantel::picker::Entry& e);
list_frame::FrameBox PurgeBox(const vantel::picker::Entry& e);
list_frame::FrameBox PurgeDetachedBox(const vantel::picker::Entry& e);
list_frame::FrameBox RestartBox(const vantel::picker::Entry& e);
list_frame::FrameBox AdoptBox(std::string_view instance, std::string_view box_name);

// The stop box's panel line: the facts, then what stopping does (the
// viewers who lose it in red).
std::string StopConsequence(std::string_view user, int64_t now, const vantel::picker::Entry& e);
// The program fact and "running <uptime>", joined by " · ", each when present.
std::string StopFacts(std::string_view user, int64_t now, const vantel::picker::Entry& e);
std::string ProgramFact(std::string_view harness, std::string_view dir);
// "under a minute", "12m", "5h", "3d".
std::string UptimeText(int64_t seconds);
// What a purge of the entry does, for the purge box.
std::string PurgeConsequence(const vantel::picker::Entry& e);

// The relay route as the header shows it, from the relay selector's route
// tag (the picker's relay probe fills it in).
struct RouteTag {
  std::string relay_label;   // empty: no relay shown
  std::string gateway_key;
  std::string gateway_name;  // the configured name, may be empty
  bool gateway_set = false;
};
// "relay → gateway", or the gateway alone; empty without a tag or gateway.
// A gateway key of more than 8 hex digits without a name shows 8 of them.
std::string RouteLineFor(const std::optional<RouteTag>& tag);

// Local records and the daemon's live sessions joined into sorted entries.
std::vector<vantel::picker::Entry> JoinEntries(const std::vector<local_session::Meta>& records,
                                               const std::vector<protocol::SessionInfo>& sessions);

// ---- the actions

// The replaceable steps of the actions, each replaced as a whole.
struct PickerActionSteps {
  // Paints the box and asks; true only for y or Y.
  std::function<bool(const list_frame::FrameBox& box)> confirm;
  // The spinner wait of a purge: runs work on its own thread, calling frame
  // at once and every 120 ms, discarding the stdin chunks of keys meanwhile.
  std::function<purge::Result(std::function<purge::Result()> work, const std::function<void(int64_t)>& frame,
                              const base::Chan<std::string>* keys)>
      spin;
  // Unix seconds now.
  std::function<int64_t()> now;
};
PickerActionSteps& ActivePickerActionSteps();
PickerActionSteps DefaultPickerActionSteps();
class ScopedPickerActionSteps {
 public:
  explicit ScopedPickerActionSteps(PickerActionSteps steps);
  ~ScopedPickerActionSteps();
  ScopedPickerActionSteps(const ScopedPickerActionSteps&) = delete;
  ScopedPickerActionSteps& operator=(const ScopedPickerActionSteps&) = delete;

 private:
  PickerActionSteps saved_;
};

// The run the actions act for.
struct PickerActionEnv {
  std::string socket;
  std::string gw_fp;
  client_auth::AuthState auth;
  std::function<void()> redraw;  // the picker's redraw, bound to the run
  base::Chan<std::string> keys = base::Chan<std::string>::Nil();  // the run's stdin chunks
  std::function<void()> flush_keys;  // drops the pending key bytes and the queued chunks
};

// Whether Enter may attach the session: asks the take-over question when
// needed through the confirm step.
bool OkToAttach(std::string_view own_fp, const protocol::SessionInfo& session);

// The selected entry; not ok on the auth row or the new-session row.
std::optional<vantel::picker::Entry> RowEntry(vantel::picker::Model& m);

// The row verbs of p, s and t; any other key gives false. True when the
// action went ahead past its confirmation.
bool RowVerb(char key, PickerActionEnv& env, vantel::picker::Model& m);
bool StopEntry(PickerActionEnv& env, vantel::picker::Model& m);
bool RestartEntry(PickerActionEnv& env, vantel::picker::Model& m);
bool PurgeEntry(PickerActionEnv& env, vantel::picker::Model& m);

// The pieces of the purge and of the vanished-session clean-up.
bool PurgeDetached(PickerActionEnv& env, vantel::picker::Model& m, const vantel::picker::Entry& e);
purge::Result PurgeWithProgress(PickerActionEnv& env, vantel::picker::Model& m, const vantel::picker::Entry& e);
bool ApplyPurgeResult(PickerActionEnv& env, vantel::picker::Model& m, const vantel::picker::Entry& e,
                      const purge::Result& r);
bool ForgetVanished(PickerActionEnv& env, vantel::picker::Model& m, const vantel::picker::Entry& e);

// A session.new with the daemon's vudo-first flag, and, when the daemon
// refuses the vudo session for lack of a desktop login or of support, an
// ordinary one with the fallback note.
struct CreatedSession {
  std::string sid;
  std::string note;
};
base::Result<CreatedSession> CreatePickerSession(const std::string& socket, const client_auth::AuthState& auth);

// The create step of the new-session row: the session made (with its note
// kept for the first attach) and its local record for the user, while the
// connecting box is painted every 120 ms; no key is read meanwhile.
base::Result<std::shared_ptr<local_session::Session>> PickerCreate(const std::string& socket,
                                                                   const std::string& gw_fp,
                                                                   const client_auth::AuthState& auth,
                                                                   std::shared_ptr<client_config::Config> cfg);

// The adopt key: the notice to show, empty for none.
std::string PickerAdopt(const std::string& gw_fp);

class PickerPass;

// The row keys' actions over a pass: s stops, p purges, t restarts (true
// when it went ahead), n creates a session and its local record (the picker
// has already left the alternate screen). Each leaves its notice in the
// pass's model.
void StopRow(PickerPass& pass);
void PurgeRow(PickerPass& pass);
bool RestartRow(PickerPass& pass);
base::Result<std::shared_ptr<local_session::Session>> CreateFromRun(PickerPass& pass);

// Fills the picker's action slots (the take-over question, the leave for an
// attach and the quota tab) with the actions here, and the confirm box on
// the terminal. Called at start after the picker is installed.
void InstallPickerActions();

}  // namespace vantel::app::picker
