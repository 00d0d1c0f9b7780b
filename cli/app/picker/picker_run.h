// The session picker's run loop: the full-screen list of a box's sessions
// that the session flow shows when no session is named. One run is one call;
// it holds the tickers, the window-size queue and the background tasks, and
// runs passes, each over one picker model, until a key (or the end of input)
// ends it with a result.
//
// One thread, the caller's, owns the run, every pass and the model: it reads
// the keys, runs every key handler and every posted closure and draws.
// Background tasks (the list fetch, the row actions' readers) touch nothing
// of the pass: they post closures to the pass's update queue (capacity 12),
// and a post gives up once the run is leaving. They hold the queue and the
// signals by shared ownership, so a task still running after the bounded
// 250 ms join at the end finds its queue closed and leaves nothing dangling.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/chan.h"
#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/timer.h"
#include "cli/app/picker/picker_harnesses.h"
#include "cli/app/picker/picker_load.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/routes/pairing/pairing.h"
#include "cli/internal/sessions/picker/picker.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::relay_select {
class Selector;
}  // namespace vantel::relay_select

namespace vantel::app::picker {

// The periodic list refresh, and the environment seam through which
// whole-process tests shorten it (milliseconds); nothing else reads it.
inline constexpr base::Duration kPickerRefreshPeriod = std::chrono::seconds(10);
inline constexpr const char* kPickerRefreshEnv = "VANTEL_TEST_PICKER_REFRESH_MS";

// Where the picker reads, draws and tells time. Empty members take the
// process's own: standard input's key source, standard output, the output
// terminal's size (80 by 24 when unknown), the window-size signal, the
// default clock.
struct PickerIO {
  base::Chan<std::string> keys = base::Chan<std::string>::Nil();  // closed at the end of input
  std::string* pending = nullptr;  // key bytes received and not used yet, shared with the next reader
  std::function<void(std::string_view)> out;
  std::function<std::pair<int, int>()> size;  // rows, columns
  base::Chan<int> winch = base::Chan<int>::Nil();
  base::Clock* clock = nullptr;
};

// What one run is asked to show.
struct PickerArgs {
  std::string socket;          // relay transport socket for every daemon call
  std::string bound_local_id;  // the session this terminal is attached to, if any
  std::string bound_sid;
  std::string gw_fp;           // gateway (route key) of the box listed
  std::string user_flag;
  bool entered_after_attach = false;
  client_auth::AuthState auth;
  std::string notice;          // shown on the first paint of every pass
  bool switch_mode = false;    // shown over a live attach
  bool pick_print = false;     // a pick is printed, not attached: a bare Esc quits, b picks beside
  std::shared_ptr<client_config::Config> cfg;  // the run's configuration; read afresh when null
  // Present when the pairing gate shows the picker: no list is fetched, the
  // pairing's header and notice are drawn and every key goes to the pairing.
  std::shared_ptr<pairing::PairSession> pairing;
  bool relays = false;  // the route has relays (the relay hint is shown)
  // The harness section's source of a switch from an attach; none: no
  // harness is fetched and no section is shown.
  std::shared_ptr<SwitchHarnesses> harnesses;
};

// How a key handler, the input wait or a whole run ends.
struct PickerOutcome {
  std::shared_ptr<local_session::Session> session;  // the record to attach
  bool quit = false;
  base::Error err;
  bool done = false;  // ends the run with the three above
};

// The run's count of background tasks, waited for (briefly) at its end.
struct PickerTasks {
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;  // guarded by mu
};

// The queue and signals a pass shares with its background tasks.
struct PickerShared {
  base::Chan<std::function<void()>> updates{12};  // run on the picker's thread between keys
  base::Chan<int> leaving{0};  // closed when the run ends (the run's one signal)
  base::Chan<int> ended{0};    // closed when this pass ends
  std::shared_ptr<PickerTasks> tasks;
};

// Hands fn to the picker's thread; waits while the queue is full and gives
// up (false) once the run is leaving.
bool PostUpdate(const std::shared_ptr<PickerShared>& shared, std::function<void()> fn);

// Starts fn on a thread of its own, counted until it returns.
void StartBackground(const std::shared_ptr<PickerShared>& shared, std::function<void()> fn);

// The identity cache: the configuration read at most once per pass.
struct IdentityCache {
  bool loaded = false;
  std::shared_ptr<client_config::Config> cfg;
  std::shared_ptr<client_config::Config> Reads();
};

class PickerPass;

// One run of the picker. Built by RunPicker; row actions read it through
// their pass.
class PickerRun {
 public:
  explicit PickerRun(PickerArgs args, PickerIO io);

  const PickerArgs& args() const { return args_; }
  const std::string& socket() const { return args_.socket; }
  const std::string& gw_fp() const { return args_.gw_fp; }
  const client_auth::AuthState& auth() const { return args_.auth; }
  route::AuthState RouteAuth() const;
  const std::string& user() const { return args_.auth.user; }
  bool switch_mode() const { return args_.switch_mode; }
  // The harness section last applied (empty until a fetch answered).
  const HarnessSection& harness_section() const { return harness_sec_; }
  bool pick_print() const { return args_.pick_print; }
  PickerIO& io() { return io_; }
  base::Clock& clock() { return *io_.clock; }
  IdentityCache& identity() { return identity_; }
  // The box picker's pick: the run goes on with that gateway and credentials.
  void SwitchBox(std::string gw_fp, client_auth::AuthState auth) {
    args_.gw_fp = std::move(gw_fp);
    args_.auth = std::move(auth);
  }

  // Runs passes until one ends the run.
  PickerOutcome Loop();

 private:
  friend class PickerPass;
  PickerOutcome Pass();
  void StopProbing();
  void JoinBackground(const std::shared_ptr<PickerShared>& shared);

  PickerArgs args_;
  PickerIO io_;
  bool own_winch_ = false;
  IdentityCache identity_;
  list_frame::Viewport view_;
  base::Chan<int> leaving_{0};
  std::shared_ptr<PickerTasks> tasks_ = std::make_shared<PickerTasks>();
  std::optional<base::Ticker> retry_ticker_;    // 3 s: list retries after a failure
  std::optional<base::Ticker> refresh_ticker_;  // the periodic list refresh
  std::optional<base::Ticker> pair_ticker_;     // 1 s while a pairing is shown
  std::function<void()> stop_probe_;            // the running relay probe's stop, if any
  HarnessSection harness_sec_;
  bool first_paint_ = true;
  bool font_owed_ = false;  // the font attempt waits for the first list's answer on screen
  bool quota_tab_ = false;
  bool auth_need_ = false;
  std::string auth_detail_;
};

// One pass: one model, its update queue, its list state.
class PickerPass {
 public:
  PickerPass(PickerRun& run, std::shared_ptr<PickerShared> shared);

  PickerRun& run() { return run_; }
  vantel::picker::Model& model() { return model_; }
  const std::shared_ptr<PickerShared>& shared() const { return shared_; }
  ListState& list() { return list_; }
  key_parse::ArrowReader& arrows() { return arrows_; }

  // Draws the model (the per-frame fields filled first).
  void Render();
  // The list again: at once, or owed when a fetch is running.
  void Reload();
  // The reload key: as Reload, and "reloaded" shows when it completes.
  void ReloadAnnounced();
  // Starts one list fetch in the background, then KickHarnesses.
  void KickList();
  // With a harness source and no harness fetch in flight: starts one (its
  // answer applied through the update queue).
  void KickHarnesses();
  // Runs on the picker's thread with a harness fetch's section: stores it
  // for the run, puts it in the model and keeps the cursor on its harness.
  void ApplyHarnessSection(const HarnessSection& section);
  // Starts the pass's housekeeping in the background (the temp sweep).
  void StartHousekeeping();
  // Once the process's font attempt has ended with a notice: shows it on the
  // notice line (posted to the picker's thread), unless the pass ends first.
  void StartFontNotice();
  // With a relay selector and a relay route: three probes of the preferred
  // relay, 5 s apart, each followed by ApplyProbe on the picker's thread.
  void StartRelayProbe();
  // The header's route line and the footer from the selector's views.
  void ApplyProbe(const relay_select::Selector& selector);
  // The auth row's pairing again; the pass is refreshed once paired. Its
  // error (a return to the box picker) ends the run.
  base::Error AuthRowAction();
  // Ends this pass and starts a fresh one (a new box, a new pairing).
  void Refresh() { refresh_ = true; }
  bool Leaving() const;

  // The reads of the key loop.
  PickerOutcome KeyLoop();
  PickerOutcome AwaitInput(bool* input);
  void RunUpdate(const std::function<void()>& fn);
  // Starts the font attempt owed since the first paint once no list fetch
  // is in flight.
  void StartOwedFont();

  // Builds the first model of the pass from the local records and draws it.
  void Open();
  // Runs on the picker's thread with a fetch's answer.
  void ApplyList(const ListAnswer& answer);

 private:
  void RebuildModel(const std::vector<local_session::Meta>& records, const ListAnswer& answer);
  // The run's harness section into a model (every model built in switch
  // mode from an attach carries it).
  void CarryHarnesses(vantel::picker::Model& m) const;
  void PlaceListNotice(std::string kept, const std::vector<std::string>& unreadable, const base::Error& local_err,
                       const ListAnswer& answer);

  PickerRun& run_;
  std::shared_ptr<PickerShared> shared_;
  vantel::picker::Model model_;
  ListState list_;
  key_parse::ArrowReader arrows_;
  bool refresh_ = false;
  bool harness_in_flight_ = false;  // a harness fetch is running (the picker's thread only)
};

// The session flow's picker: one run over the flow's arguments.
PickerOutcome RunPicker(PickerArgs args, PickerIO io = {});

// Installs the picker as the session flow's PickLocal, and the pick printer
// for pick_print (the run's path, empty when it prints no pick). Called once
// at start with the other steps.
void InstallSessionPicker(std::string pick_print);

// The terminal's size for the picker: rows, columns; 24 by 80 when unknown.
std::function<std::pair<int, int>()>& PickerTermSize();

}  // namespace vantel::app::picker
