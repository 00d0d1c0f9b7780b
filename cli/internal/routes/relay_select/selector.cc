/*
 * Keeps one gateway's relays, preferences and pins, and chooses the relay and face for the next
 * dial. dialPriority and dialRelay pick a target, and dialTarget records it, calls the caller's
 * dial function with no lock held and books the outcome. mu_ guards the fields; a save encodes
 * them under mu_, releases it and writes the file under write_mu_, with a sequence number that
 * keeps older bytes from replacing newer ones. mu_ must not be taken while write_mu_ is held. The
 * process-wide current selector at the end is swapped atomically.
 */
#include "cli/internal/routes/relay_select/selector.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "base/format.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/quillane_matrix/gateway_name.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/routes/quillane_matrix/pick.h"
#include "cli/internal/routes/relay_select/relay_detail.h"
#include "cli/internal/routes/relay_select/relay_errors.h"
#include "cli/internal/routes/relay_select/selector_init.h"

// The lock order is checked in debug builds and in sanitizer builds (where
// the tests run).
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTEL_SELECTOR_LOCK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTEL_SELECTOR_LOCK_CHECK 1
#endif
#endif

namespace vantel::relay_select {
namespace {

#ifdef VANTEL_SELECTOR_LOCK_CHECK
// Counted per thread, so a write going on in another thread does not trip the check.
thread_local int t_write_held = 0;
#endif

// Marks this thread as holding a selector's write mutex for its scope.
struct WriteHeld {
  WriteHeld() {
#ifdef VANTEL_SELECTOR_LOCK_CHECK
    ++t_write_held;
#endif
  }
  ~WriteHeld() {
#ifdef VANTEL_SELECTOR_LOCK_CHECK
    --t_write_held;
#endif
  }
  WriteHeld(const WriteHeld&) = delete;
  WriteHeld& operator=(const WriteHeld&) = delete;
};

// Aborts when the wrong order is tried, not only when two threads happen to block each other. A
// file writer that calls back into a selector, even a different one, ends up here, because
// writeSnapshot runs it with the mark set.
void CheckTakingMu() {
#ifdef VANTEL_SELECTOR_LOCK_CHECK
  if (t_write_held > 0) {
    std::fputs("relay selector lock order: taking mu while holding writeMu\n", stderr);
    std::abort();
  }
#endif
}

// Adds a separator only between two non-empty notes: "a" and "" give "a", "a" and "b" give "a; b".
std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "; " + b;
}

}  // namespace

void SelectorMutex::lock() {
  CheckTakingMu();
  mu_.lock();
}

bool SelectorMutex::try_lock() {
  CheckTakingMu();
  return mu_.try_lock();
}

Selector::Selector(Init init)
    : dir_(std::move(init.dir)),
      socket_(std::move(init.socket)),
      gw_key_(std::move(init.gateway)),
      display_name_(std::move(init.display_name)),
      cfg_name_(std::move(init.cfg_name)),
      bin_(std::move(init.bin)),
      matrix_(std::move(init.matrix)),
      state_(std::move(init.state)),
      chosen_(std::move(init.chosen)),
      prober_(std::move(init.prober)),
      seams_(std::move(init.seams)),
      init_warning_(std::move(init.init_warning)) {
  // The helpers below expect mu_ to be held, so it is taken even though no other thread can know
  // this object yet.
  Lock lk(mu_);
  takeRelaySetLocked(std::move(init.set));
  // Needs the relay ids taken just above. The note is added to the warning passed in, and
  // takeInitWarning hands out both together.
  init_warning_ = Join(init_warning_, syncStateLocked());
  if (seams_.networksFn) networks_ = seams_.networksFn();
  net_fp_ = relay_pref::NetworkFingerprint(networks_);
  // Reads the LAN data and the networks, so both must be in place by now.
  state_.Precheck(lan_, networks_);
}

// Sets no directory, and with an empty dir_ saveLocked does nothing, so this selector lives in
// memory only.
Selector::Selector(std::string gateway, std::vector<Relay> relays) : gw_key_(std::move(gateway)) {
  for (Relay& r : relays) {
    // The id is copied here because the next line needs it again; the other two members are moved.
    ids_.push_back(r.id);
    state_.relays.push_back(relay_pref::Relay{.id = r.id, .observed = std::move(r.observed), .pick = std::move(r.pick)});
  }
}

std::string Selector::gateway() const {
  Lock lk(mu_);
  return gw_key_;
}

quillane_matrix::MatrixPtr Selector::matrix() const {
  Lock lk(mu_);
  return matrix_;
}

void Selector::replaceSeams(Seams seams) {
  Lock lk(mu_);
  seams_ = std::move(seams);
}

base::Clock& Selector::clockLocked() const { return seams_.clock != nullptr ? *seams_.clock : base::DefaultClock(); }

// A replaced now function wins over a replaced clock.
base::Time Selector::nowLocked() const { return seams_.now ? seams_.now() : clockLocked().Now(); }

// The five values come from one matrix and are replaced together. state_ and chosen_ may still
// name relays of the old set, so syncStateLocked has to follow.
void Selector::takeRelaySetLocked(quillane_matrix::RelaySet set) {
  ids_ = std::move(set.ids);
  lan_ = std::move(set.lan);
  url_ = std::move(set.url);
  kind_ = std::move(set.kind);
  faces_ = std::move(set.faces);
}

std::string Selector::syncStateLocked() {
  state_.Sync(ids_);
  // A chosen relay that left the list is forgotten, along with the note about its stale face. An
  // empty choice takes the same path.
  if (std::find(ids_.begin(), ids_.end(), chosen_) == ids_.end()) {
    chosen_.clear();
    stale_note_.clear();
  }
  return dropInvalidPicksLocked();
}

std::string Selector::dropInvalidPicksLocked() {
  std::string note;
  for (relay_pref::Relay& r : state_.relays) {
    if (r.pick.empty()) continue;
    if (base::Error refused = quillane_matrix::ValidatePickToken(r.pick)) {
      // The pick is cleared, so the relay itself stays usable without it, and the reason goes into
      // the returned note.
      r.pick.clear();
      note = Join(note, refused.Text());
    }
  }
  return note;
}

std::vector<std::string> Selector::effectiveOrderLocked(base::Time now) const {
  const relay_pref::LANKinds kinds = relay_pref::ClassifyLAN(lan_, networks_);
  // A transport pin takes the place of the saved choice while it is set; chosen_ itself is not
  // changed.
  const std::string& first = transport_pin_.relay.empty() ? chosen_ : transport_pin_.relay;
  return state_.EffectiveOrder(now, kinds, first);
}

std::pair<std::string, std::string> Selector::pickForLocked(const std::string& relay) const {
  // The pin's own pick is returned as it is, even when empty, and is not compared with the matrix.
  // The second value is the stale note.
  if (!transport_pin_.relay.empty() && transport_pin_.relay == relay) return {transport_pin_.pick, ""};
  return savedPickForLocked(relay);
}

std::pair<std::string, std::string> Selector::savedPickForLocked(const std::string& relay) const {
  const std::string pick = state_.PickFor(relay);
  // With no pick or no matrix there is nothing to compare, so the pick goes back as it is.
  if (pick.empty() || !matrix_) return {pick, ""};
  if (const quillane_matrix::RelayEntry* entry = matrix_->Relay(relay)) {
    for (const quillane_matrix::Face& f : entry->Faces) {
      // The first face with this pick decides. If it cannot be dialled, or no face has the pick,
      // the result is an empty pick with a note.
      if (f.Pick == pick) {
        if (f.Dialable) return {pick, ""};
        break;
      }
    }
  }
  auto url = url_.find(relay);
  const std::string shown = url != url_.end() && !url->second.empty() ? url->second : relay;
  return {"", base::Sprintf("relay %s no longer offers %s — connecting on its own address instead (the pinned face "
                            "is stale)",
                            display_text::Clean(shown),
                            display_text::Clean(quillane_matrix::SplitPickToken(pick).address))};
}

// Releases mu_ during the write and takes it again before returning. Other threads may change the
// fields meanwhile, so callers save last and do not rely on earlier reads afterwards.
void Selector::saveLocked(Lock& lk) {
  if (dir_.empty()) return;
  const std::string path = relay_pref::GatewayPath(dir_, gw_key_);
  if (path.empty()) return;  // a key that names no file: the selector works in memory
  base::Result<std::string> bytes = relay_pref::EncodeGateway(state_, chosen_);
  if (!bytes.ok()) return;
  // Taken under the same lock as the encoded bytes, so a higher number always means a later state.
  const std::uint64_t seq = ++save_seq_;
  // Copied while locked, because replaceSeams may change the member during the write.
  WriteFn writer = seams_.writeFile ? seams_.writeFile : WriteFn(relay_pref::SaveBytes);
  lk.unlock();
  writeSnapshot(seq, path, *bytes, writer);
  lk.lock();
}

void Selector::writeSnapshot(std::uint64_t seq, const std::string& path, const std::string& bytes,
                             const WriteFn& writer) {
  std::lock_guard wl(write_mu_);
  WriteHeld held;
  std::uint64_t& written = written_seq_[path];
  // Threads can arrive here out of order: if save 7 was written first, save 6 finds 7 >= 6 and is
  // dropped. Numbers are kept per path because a gateway switch changes the file.
  if (written >= seq) return;
  written = seq;
  (void)writer(path, bytes);
}

std::string Selector::takeInitWarning() {
  Lock lk(mu_);
  // Leaves an empty string behind, so a warning is handed out once.
  return std::exchange(init_warning_, std::string());
}

std::pair<bool, base::Error> Selector::switchGateway(const std::string& gateway) {
  // Read before locking, so that file access does not hold up other users of mu_.
  client_config::Config cfg;
  (void)client_config::Load(cfg);  // a missing or broken file names nothing
  Lock lk(mu_);
  // No matrix, the same gateway or an unknown one changes nothing and is reported as false without
  // an error.
  if (!matrix_ || gateway == gw_key_ || !matrix_->HasGateway(gateway)) return {false, base::Error()};
  // A load error does not stop the switch; it is returned as the warning beside true.
  GatewayState loaded = loadGatewayState(dir_, gateway);
  gw_key_ = gateway;
  display_name_ = quillane_matrix::DisplayGatewayName(gateway, matrix_.get(), cfg);
  cfg_name_ = cfg.GatewayName(gateway);
  state_ = std::move(loaded.state);
  chosen_ = std::move(loaded.chosen);
  takeRelaySetLocked(quillane_matrix::MatrixRelaySet(*matrix_, gateway));
  const std::string note = syncStateLocked();
  base::Error warning = loaded.err;
  // A warning with a note is a new error made from text, so it no longer matches loaded.err by
  // identity.
  if (!note.empty()) warning = base::Error::New(loaded.err ? loaded.err.Text() + "; " + note : note);
  state_.Precheck(lan_, networks_);
  saveLocked(lk);
  return {true, warning};
}

void Selector::refresh() {
  std::string bin;
  {
    Lock lk(mu_);
    // Copied so that the matrix is loaded without the lock.
    bin = bin_;
  }
  base::Result<quillane_matrix::MatrixPtr> m = quillane_matrix::LoadRelayMatrix(bin);
  // On failure the matrix already held stays in use.
  if (!m.ok() || !*m) return;
  Lock lk(mu_);
  // The key is read again because the gateway may have been switched during the load. A matrix
  // that does not know it is dropped whole.
  if (!(*m)->HasGateway(gw_key_)) return;
  matrix_ = *m;
  takeRelaySetLocked(quillane_matrix::MatrixRelaySet(*matrix_, gw_key_));
  init_warning_ = Join(init_warning_, syncStateLocked());
  saveLocked(lk);
}

bool Selector::checkNetwork() {
  std::function<relay_pref::Networks()> list;
  {
    Lock lk(mu_);
    // The networks are also listed without the lock, from a copy of the function.
    list = seams_.networksFn;
  }
  if (!list) return false;
  relay_pref::Networks nets = list();
  std::string fp = relay_pref::NetworkFingerprint(nets);
  Lock lk(mu_);
  // An unchanged fingerprint ends here, so the file is written only after a real change.
  if (fp == net_fp_) return false;
  networks_ = std::move(nets);
  net_fp_ = std::move(fp);
  for (const auto& [id, kind] : relay_pref::ClassifyLAN(lan_, networks_)) {
    // After a network change a relay that is now on the local network gives up its cooldown and
    // can be tried at once.
    if (kind == relay_pref::kLAN) state_.ClearCooldown(id);
  }
  saveLocked(lk);
  return true;
}

base::Result<std::shared_ptr<base::Conn>> Selector::dialPriority(const DialFn& dial) {
  (void)checkNetwork();
  DialTarget target;
  {
    Lock lk(mu_);
    const base::Time now = nowLocked();
    (void)state_.TakeLapsed(now);
    const std::vector<std::string> order = effectiveOrderLocked(now);
    if (order.empty()) {
      // exhaustedNote looks at this flag first, so an old carrier wait would hide the fact that
      // there is no relay.
      carrier_wait_refused_ = false;
      exhausted_ = true;
      exhausted_cause_.clear();
      return kErrNoRelayListed;
    }
    if (!transport_pin_.relay.empty()) {
      // The pin replaces the front of the order. Its pick is not checked for staleness, so an
      // older note is cleared.
      target = transport_pin_;
      stale_note_.clear();
    } else {
      // One call tries one relay; a failure goes back to the caller and the next in order is not
      // tried here.
      target.relay = order.front();
      std::tie(target.pick, stale_note_) = pickForLocked(target.relay);
    }
  }
  return dialTarget(target, dial);
}

// Dials the relay named by the caller without consulting the order; a transport pin still supplies
// the pick if it names the same relay.
base::Result<std::shared_ptr<base::Conn>> Selector::dialRelay(const std::string& relay, const DialFn& dial) {
  DialTarget target{.relay = relay};
  {
    Lock lk(mu_);
    std::tie(target.pick, stale_note_) = pickForLocked(relay);
  }
  return dialTarget(target, dial);
}

base::Result<std::shared_ptr<base::Conn>> Selector::dialTarget(const DialTarget& target, const DialFn& dial) {
  // Recorded before the dial, so lastTried already names this target while the dial is running.
  setLastTried(target.relay, target.pick);
  // Runs with mu_ free, since a dial may take long and may call back into the selector.
  auto conn = dial(target.relay, target.pick);
  if (!conn.ok()) {
    // An abort is not the relay's fault: it passes through unwrapped and leaves the exhausted
    // state as it was.
    if (base::Is(conn.error(), kErrRelayWalkAborted)) return conn.error();
    base::Error failed = relayOpenError(target.relay, conn.error());
    {
      Lock lk(mu_);
      exhausted_ = true;
      exhausted_cause_ = noRelayCause(failed);
    }
    return failed;
  }
  markReachable(target.relay);
  setExhausted(false);
  return conn;
}

void Selector::noteCarrierWait(bool refused) {
  Lock lk(mu_);
  carrier_wait_refused_ = refused;
}

bool Selector::carrierWaitRefused() const {
  Lock lk(mu_);
  return carrier_wait_refused_;
}

void Selector::setExhausted(bool exhausted) {
  Lock lk(mu_);
  exhausted_ = exhausted;
  // The cause belongs to one failed dial, so it is cleared whichever value is set.
  exhausted_cause_.clear();
}

bool Selector::exhausted() const {
  Lock lk(mu_);
  return exhausted_;
}

std::string Selector::exhaustedNote() const {
  Lock lk(mu_);
  if (!exhausted_) return "";
  // A carrier wait comes before the recorded cause, which comes before the general text.
  if (carrier_wait_refused_) return "no working carrier yet";
  if (!exhausted_cause_.empty()) return exhausted_cause_;
  return kErrNoRelayLive.Text();
}

void Selector::setLastTried(const std::string& relay, const std::string& pick) {
  Lock lk(mu_);
  last_tried_ = DialTarget{.relay = relay, .pick = pick};
}

DialTarget Selector::lastTried() const {
  Lock lk(mu_);
  return last_tried_;
}

std::string Selector::lastTriedRelay() const {
  Lock lk(mu_);
  return last_tried_.relay;
}

void Selector::setTransportPin(DialTarget pin) {
  Lock lk(mu_);
  // An empty relay means no pin, so a pick left with it is dropped.
  if (pin.relay.empty()) pin.pick.clear();
  transport_pin_ = std::move(pin);
}

DialTarget Selector::transportPin() const {
  Lock lk(mu_);
  return transport_pin_;
}

void Selector::markReachable(const std::string& relay) {
  Lock lk(mu_);
  state_.MarkReachable(relay);
  // Each successful dial comes through here and so saves the state.
  saveLocked(lk);
}

std::vector<Relay> Selector::relays() const {
  Lock lk(mu_);
  std::vector<Relay> out;
  out.reserve(state_.relays.size());
  for (const relay_pref::Relay& r : state_.relays) out.push_back({r.id, r.pick, r.observed});
  return out;
}

// Copied under one lock, so the fields belong to the same moment.
Selector::Snapshot Selector::snapshot() const {
  Lock lk(mu_);
  return Snapshot{.gateway = gw_key_, .state = state_, .chosen = chosen_, .stale_note = stale_note_};
}

namespace {
std::atomic<std::shared_ptr<Selector>> g_current;
}  // namespace

std::shared_ptr<Selector> Current() { return g_current.load(); }

void Install(std::shared_ptr<Selector> selector) { g_current.store(std::move(selector)); }

bool SwapCurrent(std::shared_ptr<Selector> expect, std::shared_ptr<Selector> selector) {
  // Replaces the selector only if it is still the expected one. On failure the exchange updates
  // only the local copy of expect, and the caller just sees false.
  return g_current.compare_exchange_strong(expect, std::move(selector));
}

// Saves and replaces in one step, so a selector installed in between cannot be lost.
ScopedSelector::ScopedSelector(std::shared_ptr<Selector> selector) : saved_(g_current.exchange(std::move(selector))) {}

// Puts the saved selector back whatever is current now, so nested scopes must end in reverse
// order.
ScopedSelector::~ScopedSelector() { g_current.store(std::move(saved_)); }

}  // namespace vantel::relay_select
