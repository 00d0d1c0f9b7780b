// One interactive pairing run: the state the pairing screen shows, the login
// probes that learn the gateway's verdict, their timing (a pending key is
// asked again every 10 s until it has waited 600 s), and the choice of the
// key to offer.
//
// Every method but Stop runs on the thread that drives the screen; probes run
// on their own threads, touch only what they were handed, and post their
// answers on Results(). A probe's answer of an older generation is dropped
// by Apply, so a slow probe never overwrites a newer one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/conn.h"
#include "base/duration.h"
#include "base/error.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/internal/routes/pairing/pair_state.h"

namespace vantel::pairing {

// What the screen shows; copied as a whole.
struct PairView {
  PairState state = PairState::kChecking;
  std::string gateway;  // display name
  std::string gw_fp;    // the key the pairing is cached under
  std::string key_fp;   // the key in question; empty when unknown
  std::string user;
  std::string reason;   // unreachable: the chain classifier's line
  base::Duration elapsed{0};  // since the key became pending
  int64_t tick = 0;           // seconds counted while pending (the dots)
  bool stopped = false;       // pending 600 s or more: no more automatic probes
  friend bool operator==(const PairView&, const PairView&) = default;
};

// How often a pending key is asked again, and for how long.
inline constexpr base::Duration kReprobeEvery = std::chrono::seconds(10);
inline constexpr base::Duration kStopAfter = std::chrono::seconds(600);
// A running probe is not doubled unless it started this long ago.
inline constexpr base::Duration kProbeStale = std::chrono::seconds(30);
// The longest one probe stays on the wire.
inline constexpr base::Duration kProbeTimeout = std::chrono::seconds(15);

// What the operator's key means on the pairing screen. The numbers are
// fixed.
enum class PairAction : int { kNone = 0, kChooseKey = 1, kRecheck = 2, kResendKey = 3, kContinue = 4, kQuit = 5 };

// The action of one key byte in the view's state.
PairAction PairActionFor(unsigned char key, const PairView& view);

struct ProbeResult {
  uint64_t gen = 0;
  base::Error err;  // none when the login succeeded
  std::string fp;   // the key probed, or empty
};

// How probes are made: one login offering every signer, or just one.
class Prober {
 public:
  virtual ~Prober() = default;
  virtual base::Error ProbeAll() = 0;
  virtual base::Error ProbeOne(std::shared_ptr<client_auth::Signer> signer) = 0;
};

// The probe cache hook: (cache key, user, key fp, state).
using PersistFn = std::function<void(std::string_view gw_fp, std::string_view user, std::string_view key_fp,
                                     PairState state)>;

// The signer's SHA256 fingerprint, empty for none.
std::string SignerFP(const std::shared_ptr<client_auth::Signer>& signer);

// Folds one probe's answer into a view.
PairView PairApplyProbe(const base::Error& err, std::string_view fp, PairView view);

struct SessionArgs {
  PairView view;
  client_auth::AuthState auth;  // its signers are the ones offered
  std::shared_ptr<Prober> probe;
  std::string paired_fp;  // preselected in the key chooser
  PersistFn persist;      // optional
  base::Clock* clock = nullptr;  // nullptr: base::DefaultClock()
  // The key chooser's input: the next chunk of key bytes as one read gave
  // it (a chunk that is one Escape alone is the Escape key), nullopt at the
  // end of input. Empty: the process's standard input.
  std::function<std::optional<std::string>()> next_chunk;
  // Where the key chooser is drawn. Empty: standard output.
  std::function<void(std::string_view)> out;
};

class PairSession {
 public:
  // A ready session: persists its first view, and starts the first probe
  // when the view is still checking.
  static std::shared_ptr<PairSession> New(SessionArgs args);
  ~PairSession();
  PairSession(const PairSession&) = delete;
  PairSession& operator=(const PairSession&) = delete;

  // Carries out an action; true when the screen should end (continue).
  bool Act(PairAction action);
  // Takes one probe answer; true when the screen should end (paired or user
  // refused).
  bool Apply(const ProbeResult& result);
  // Called each second; true when the status line changed.
  bool Tick();
  // Starts a probe of signer (none: every signer) unless one is already on
  // its way and force is false.
  void Start(std::shared_ptr<client_auth::Signer> signer, bool force);
  // The key chooser: the only signer without asking, else the operator's
  // pick; nullptr when there is none or the operator cancels.
  std::shared_ptr<client_auth::Signer> ChooseSigner();
  // Ends every probe still waiting to post. Safe to call more than once, and
  // from any thread.
  void Stop();

  const PairView& View() const { return v_; }
  bool Probing() const { return probing_; }
  bool Dismissed() const { return dismissed_; }
  uint64_t Generation() const { return gen_; }
  // The probes' answers; capacity 8.
  const base::Chan<ProbeResult>& Results() const { return results_; }
  // Closed by Stop.
  const base::Chan<int>& Done() const { return done_; }

 private:
  explicit PairSession(SessionArgs args);
  std::shared_ptr<client_auth::Signer> OnlySigner() const;

  SessionArgs a_;
  PairView v_;
  base::Clock* clock_;
  std::shared_ptr<client_auth::Signer> chosen_;
  std::optional<base::SteadyTime> pending_since_;
  std::optional<base::SteadyTime> last_probe_;
  bool probing_ = false;
  uint64_t gen_ = 0;
  bool dismissed_ = false;
  base::Chan<ProbeResult> results_{8};
  base::Chan<int> done_{0};
  std::shared_ptr<std::once_flag> stop_once_;
};

// One login over the run's route, only for the verdict; the connection is
// closed right after. With `one` set only that signer is offered, else every
// signer of `signers`. Never lasts much beyond kProbeTimeout on the wire.
base::Error ProbeAuthOnce(const std::string& socket, std::string_view user,
                          const std::vector<std::shared_ptr<client_auth::Signer>>& signers,
                          std::shared_ptr<client_auth::Signer> one);

// Runs login on conn with a timer that closes conn once after timeout; a
// failure closes conn too.
base::Error ProbeHandshake(const std::shared_ptr<base::Conn>& conn, base::Duration timeout, const std::function<base::Error()>& login,
                           base::Clock& clock = base::DefaultClock());

// The prober of a run: ProbeAuthOnce over socket for auth's user and signers.
std::shared_ptr<Prober> WireProber(std::string socket, client_auth::AuthState auth);

}  // namespace vantel::pairing
