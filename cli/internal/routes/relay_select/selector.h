// The relay selector: everything the process knows about the relays of the
// gateway it works with (the route matrix in force, the gateway's relay
// preferences as loaded from and saved to its relays.d file, the chosen
// relay, a transport pin, the last dial and its outcome) behind one mutex.
// Every relay dial of the connection chain passes through dialPriority,
// which picks one relay and face, calls the chain's dial function once and
// books the outcome.
//
// Locks: mu guards every field but the snapshot-ordering ones, and is held
// only for short sections: never across a dial, a probe or a file write. A
// save takes the snapshot under mu, lets mu go for the write and takes it
// back, so each locked section saves last and reads nothing after. writeMu
// orders the snapshot writes and is innermost: mu is never taken while it is
// held (debug and sanitizer builds abort on the first such lock).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/conn.h"
#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"
#include "cli/internal/boxes/relay_pref/relay_pref.h"

namespace vantel::relay_select {

// One relay of the gateway as the views list it.
struct Relay {
  std::string id;
  std::string pick;      // face pick token; empty: the relay's own address
  std::string observed;  // untested, reachable, unreachable
};

// A relay and face to dial.
struct DialTarget {
  std::string relay;
  std::string pick;
  bool operator==(const DialTarget&) const = default;
};

// The outcome of the last probe.
struct ProbeOutcome {
  bool ran = false;        // a probe finished since construction, well or not
  std::string err;         // the last probe's error; emptied by a good one
  bool elsewhere = false;  // the last good probe answered only for other gateways
};

// The relay the next dial prefers: the head of the dial order.
struct Preferred {
  std::string relay;
  int priority = 0;     // 1 for the head of the order
  bool lan = false;     // on a local network
  bool pinned = false;  // the transport pin, else the chosen relay
  bool found = false;   // false: the order is empty
};

// What the lock screen shows of the relay route; without a preferred relay
// only the gateway's key and name are set.
struct LockPanelInfo {
  std::string gateway;
  std::string gateway_name;
  std::string relay;
  std::string address;  // the face address dialled, else the relay's URL
  int priority = 0;
  bool lan = false;
  bool pinned = false;
  bool found = false;
};

// The relay a route tag names.
struct RouteTag {
  std::string address;  // face address, URL or id; empty when no relay is known
  std::string gateway;
  std::string gateway_name;
  bool found = false;  // false: the selector has no gateway
};

// The session picker's footer of the preferred relay.
struct FooterLine {
  std::string host;           // the relay's URL, else its id
  std::string gateway_label;  // the display name, else the key
  std::string latency;        // duration text, "—", or empty beside a note
  std::string status;         // the TTL text, or why the relay has no figures
  bool found = false;
};

// One relay of the relays table.
struct RelayRow {
  std::string id;
  std::string url;  // empty when the matrix gives none
  relay_pref::LANKind kind = relay_pref::kLANUnknown;
  bool eligible = false;  // in the effective order
  int rank = 0;           // its place in that order from 1; 0 when not in it
  std::string observed;   // "untested" when nothing was observed
  bool skip = false;
  base::Duration cooldown_left{0};     // 0: none, or run out
  std::vector<relay_pref::Row> face_rows;  // the relay's face rows, in list order
  std::string pick;
};

// The relays table: rows in the saved order, with what heads it.
struct CLISnapshot {
  std::vector<RelayRow> rows;
  std::string head;  // the first relay of the effective order, chosen relay first
  std::string chosen;
  std::string stale_note;
  std::string gateway;
  std::string display_name;
  int gateway_count = 0;  // gateways in the route matrix
};

// A background probe run: stop ends it (its wait at once, a probe running
// at that moment still folds in; later calls do nothing); done closes when
// the task has ended, by any path.
struct ProbeRun {
  std::function<void()> stop;
  base::Chan<std::monostate> done;
};

// The selector's mutex. In checked builds taking it while this thread holds
// the write mutex aborts.
class SelectorMutex {
 public:
  void lock();
  bool try_lock();
  void unlock() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

class Selector : public std::enable_shared_from_this<Selector> {
 public:
  // Dials one relay and face; called once per dialPriority, without the lock.
  using DialFn = std::function<base::Result<std::shared_ptr<base::Conn>>(const std::string& relay,
                                                                         const std::string& pick)>;
  using WriteFn = std::function<base::Error(const std::string& path, std::string_view bytes)>;

  // What a selector reads the world through; each is replaceable by tests.
  struct Seams {
    std::function<base::Time()> now;                   // null: the clock's
    base::Clock* clock = nullptr;                      // timers and time; null: base::DefaultClock()
    std::function<relay_pref::Networks()> networksFn;  // null: no network watch
    WriteFn writeFile;                                 // null: relay_pref::SaveBytes
  };

  // Everything a selector is built from.
  struct Init {
    std::string dir;     // the per-user folder; empty: nothing is ever saved
    std::string socket;  // the relay daemon's socket
    std::string gateway;
    std::string display_name;
    std::string cfg_name;
    std::string bin;  // the relay tool, for reloads of the matrix
    quillane_matrix::MatrixPtr matrix;
    relay_pref::State state;
    std::string chosen;
    quillane_matrix::RelaySet set;
    std::shared_ptr<relay_pref::Prober> prober;
    Seams seams;
    std::string init_warning;
  };

  // Settles the state on the relay set (the note of dropped picks joins the
  // init warning), takes the local networks and marks the relays whose LAN
  // addresses lie on none of them. Saves nothing.
  explicit Selector(Init init);
  // A selector in memory over relays in this order, as given: no matrix, no
  // folder, no network watch; nothing is saved.
  Selector(std::string gateway, std::vector<Relay> relays);
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;

  // The gateway key: the route key the login through a relay names.
  std::string gateway() const;
  // The route matrix in force (null for an in-memory selector).
  quillane_matrix::MatrixPtr matrix() const;

  // Replaces the seams (tests).
  void replaceSeams(Seams seams);

  // The warnings gathered at construction and by refresh, joined by "; ";
  // empty once taken.
  std::string takeInitWarning();

  // Moves the selector to another gateway of its matrix: that gateway's
  // preferences loaded (a file that fails to load is set aside), synced,
  // prechecked and saved. False and nothing changed for no matrix, the same
  // gateway or one the matrix does not list. The warning is the load's
  // error and the note of dropped picks.
  std::pair<bool, base::Error> switchGateway(const std::string& gateway);

  // Reloads the matrix with the relay tool; when it still lists the gateway
  // the relay set is taken again, synced and saved. A failed load changes
  // nothing.
  void refresh();

  // Dials the transport pin when one is set, else the first of the dial
  // order, once. An empty order dials nothing: kErrNoRelayListed. A failure
  // matching kErrRelayWalkAborted comes back unchanged and books nothing;
  // any other marks the selector exhausted and comes back as a
  // relayOpenError, with no cool-down and nothing saved; a success marks the
  // relay reachable and saves.
  base::Result<std::shared_ptr<base::Conn>> dialPriority(const DialFn& dial);
  // The same booking for a relay the caller names (an address's relay):
  // dialled on its saved face (its own address when the face is stale).
  base::Result<std::shared_ptr<base::Conn>> dialRelay(const std::string& relay, const DialFn& dial);

  // Lists the local networks and, when they changed, clears the cool-down of
  // every relay whose LAN address is now local and saves. Observations stay.
  // True when they changed.
  bool checkNetwork();

  // Whether the relay daemon last refused for want of a live carrier.
  void noteCarrierWait(bool refused);
  bool carrierWaitRefused() const;

  void setExhausted(bool exhausted);
  bool exhausted() const;
  // Empty while not exhausted; else why nothing works yet: no live carrier,
  // what the last relay dial met (noRelayCause), or no relay to dial.
  std::string exhaustedNote() const;

  void setLastTried(const std::string& relay, const std::string& pick);
  DialTarget lastTried() const;
  std::string lastTriedRelay() const;

  // The relay and face a route switch pins for this process; an empty relay
  // clears the pin. Never saved.
  void setTransportPin(DialTarget pin);
  DialTarget transportPin() const;
  // What a route switch pins and puts back, compare-and-set so that a switch
  // never overwrites a pin someone else set meanwhile:
  // the relay (and face, for a face's pick token) a person's reference names;
  base::Result<DialTarget> resolveTransportRef(const std::string& ref) const;
  // the first relay of the order made with the chosen relay alone (never
  // the pin), on its saved face; empty when nothing is usable;
  DialTarget preferredTarget() const;
  // the pin's relay when set, else the chosen relay;
  std::string effectiveChosen() const;
  // the pin becomes `pin` when effectiveChosen is still `expect`, and the
  // previous pin comes back; none (and nothing changed) otherwise;
  std::optional<DialTarget> swapTransportPin(DialTarget pin, const std::string& expect);
  // the pin goes back to `previous` only while it is exactly `pin`.
  void undoTransportPin(const DialTarget& pin, DialTarget previous);

  // Cool-down cleared and "reachable", then a save in any case.
  void markReachable(const std::string& relay);

  // A snapshot of the relays in their order.
  std::vector<Relay> relays() const;
  // A snapshot of the preferences and the notes.
  struct Snapshot {
    std::string gateway;
    relay_pref::State state;
    std::string chosen;
    std::string stale_note;
  };
  Snapshot snapshot() const;

  // ---- probing

  // Runs the prober (without the lock) and folds its answer in: relays that
  // answered become reachable, failed ones cool down for an hour (never the
  // head of the dial order), latencies are kept; a failed probe changes
  // nothing but the remembered outcome. The line to show:
  //   probed N relay(s)
  //   probe failed — <error> (last evidence kept)
  std::string probeNow();
  // count probes on a task of its own, the first at once, then one each
  // interval on the selector's clock; after runs on the task after each.
  // The selector must be owned by a shared_ptr (else nothing runs).
  ProbeRun probeChosenAsync(int count, base::Duration interval, std::function<void()> after);

  // ---- views: each takes the lock once and hands out copies

  // The selector's clock's time.
  base::Time now() const;
  // The configured name, else the matrix's name of the gateway.
  std::string gatewayName() const;
  std::string displayLabel() const;
  // The matrix's gateway keys, ascending; none without a matrix.
  std::vector<std::string> gateways() const;
  int relayCount() const;
  // Rows of the relay list (relay_pref::Rows).
  int rowCount() const;
  // n limited to the relay list's rows (0 when there are none).
  int clampCursorTo(int n) const;
  // The first relay of the dial order (transport pin or chosen relay first).
  std::string activeRelayTarget() const;
  // The list row of the relay's own line; 0 when it has none.
  int rowOfRelay(const std::string& relay) const;
  int activeRow() const;
  // The transport pin when set; else the first relay of the order made with
  // the chosen relay alone, on its saved face.
  DialTarget activeTarget() const;
  DialTarget lastTriedTarget() const { return lastTried(); }
  std::string stalePickNote() const;
  Preferred preferred() const;
  LockPanelInfo lockPanelInfo() const;
  // The relay last tried (when use_last_tried and known), else the head of
  // the order, else the last tried one.
  RouteTag routeTagConnected(bool use_last_tried) const;
  FooterLine footerLine(base::Time now) const;
  // The list's data: preferences, facts and TTL texts at the clock's now.
  relay_pref::ListView uiSnapshot() const;
  // The relays table, ranked by the order made with the chosen relay alone.
  CLISnapshot cliSnapshot() const;

  // ---- edits: each holds the lock to its save; one that changes nothing
  // saves nothing, and a refusal changes nothing.

  // Relays named by a person: an exact id, else a prefix only one id starts
  // with; for use, also a face's pick token.
  // The named relays first, in that order, then the rest as they were.
  base::Error setOrder(const std::vector<std::string>& refs);
  // Out of automatic dialling; the last relay left enabled is refused
  // (relay_pref::ErrLastEnabled). Skipping the chosen relay makes the choice
  // automatic again.
  base::Error skipRelay(const std::string& ref);
  // The relay (on the face a token names, else its own address) becomes the
  // chosen one: unskipped, its cool-down cleared.
  base::Error pinRelay(const std::string& ref);
  // Back to automatic choice: no chosen relay, no face picks.
  void clearPin();
  // The same edits by relay list row (a face row stands for its relay).
  DialTarget uiPin(int row);
  // Swaps the row's relay with its neighbour; the row of the relay's own
  // line afterwards (the row unchanged when it cannot move).
  int moveRow(int row, bool up);
  base::Error uiToggleSkipRow(int row);
  void uiClearPin() { clearPin(); }
  // For this run only (nothing is saved): the relay whose id or shown
  // address is ref becomes the chosen one, its cool-down cleared. False when
  // none matches.
  bool useRelayForRun(const std::string& ref);

  // The ordered write of one snapshot: under the write mutex, written only
  // when no later snapshot (higher seq) was written to path; a snapshot taken
  // earlier never overwrites one taken later. The writer's error is dropped.
  void writeSnapshot(std::uint64_t seq, const std::string& path, const std::string& bytes, const WriteFn& writer);

 private:
  using Lock = std::unique_lock<SelectorMutex>;

  base::Time nowLocked() const;
  // The four maps and the ids of a relay set, in force from now on.
  void takeRelaySetLocked(quillane_matrix::RelaySet set);
  std::string syncStateLocked();
  std::string dropInvalidPicksLocked();
  std::vector<std::string> effectiveOrderLocked(base::Time now) const;
  std::pair<std::string, std::string> pickForLocked(const std::string& relay) const;
  std::pair<std::string, std::string> savedPickForLocked(const std::string& relay) const;
  // Called with mu held, last in its section: lets mu go for the write.
  void saveLocked(Lock& lk);
  base::Result<std::shared_ptr<base::Conn>> dialTarget(const DialTarget& target, const DialFn& dial);

  base::Clock& clockLocked() const;
  // The probe's answer folded in and saved; the count of results for this
  // gateway.
  int foldProbeLocked(Lock& lk, const base::Result<std::vector<relay_pref::ProbeResult>>& results);
  void applyProbeLocked(const std::vector<relay_pref::ProbeResult>& results);
  void captureLatencyLocked(const std::vector<relay_pref::ProbeResult>& results);
  std::string relayTTLLocked(const std::string& relay, base::Time now) const;
  std::vector<std::string> chosenOrderLocked(base::Time now) const;
  DialTarget preferredTargetLocked() const;
  Preferred preferredLocked() const;
  std::string relayFaceAddrLocked(const std::string& relay, bool use_last_tried) const;
  std::pair<std::string, std::string> footerStatusLocked(const std::string& relay, base::Time now) const;
  std::string gatewayNameLocked() const;
  int rowOfRelayLocked(const std::string& relay) const;
  base::Result<std::string> resolveIDLocked(const std::string& ref) const;
  base::Result<DialTarget> resolvePinRefLocked(const std::string& ref) const;
  struct RowAt {
    int relay = -1;
    std::optional<quillane_matrix::Face> face;
    bool found = false;
  };
  RowAt relayAndFaceAt(int row) const;
  // Saves when the preferences or the chosen relay differ from before.
  void saveIfChangedLocked(Lock& lk, const relay_pref::State& before, const std::string& chosen_before);

  mutable SelectorMutex mu_;
  std::string dir_;
  std::string socket_;
  std::string gw_key_;
  std::string display_name_;
  std::string cfg_name_;
  std::string bin_;
  quillane_matrix::MatrixPtr matrix_;
  relay_pref::State state_;
  std::string chosen_;
  std::vector<std::string> ids_;
  std::map<std::string, std::vector<std::string>> lan_;
  std::map<std::string, std::string> url_;
  std::map<std::string, std::string> kind_;
  std::map<std::string, std::vector<quillane_matrix::Face>> faces_;
  std::shared_ptr<relay_pref::Prober> prober_;
  Seams seams_;
  relay_pref::Networks networks_;
  std::string net_fp_;
  std::string init_warning_;
  DialTarget last_tried_;
  bool exhausted_ = false;
  std::string exhausted_cause_;  // what the last failed relay dial met; empty when it dialled none
  bool carrier_wait_refused_ = false;
  std::string stale_note_;
  DialTarget transport_pin_;
  std::map<std::string, base::Duration> latency_;
  std::map<std::string, base::Time> last_probed_at_;
  ProbeOutcome probe_;
  std::uint64_t save_seq_ = 0;

  std::mutex write_mu_;                               // innermost; guards written_seq_
  std::map<std::string, std::uint64_t> written_seq_;  // the newest snapshot written per path
};

// The process-wide slot: the current selector, or none. Readers load it once
// per operation and must accept none; it is replaced as a whole.
std::shared_ptr<Selector> Current();
void Install(std::shared_ptr<Selector> selector);
// Installs selector only while the installed one is that very selector (by
// identity); false then.
bool SwapCurrent(std::shared_ptr<Selector> expect, std::shared_ptr<Selector> selector);

// Installs a selector for a scope and puts the previous one back.
class ScopedSelector {
 public:
  explicit ScopedSelector(std::shared_ptr<Selector> selector);
  ~ScopedSelector();
  ScopedSelector(const ScopedSelector&) = delete;
  ScopedSelector& operator=(const ScopedSelector&) = delete;

 private:
  std::shared_ptr<Selector> saved_;
};

}  // namespace vantel::relay_select
