// What a route switch inside an attach can aim at: the routes of the
// session's box as the client knows them (its gateway's relays and their
// faces, its ssh hosts, this machine's local socket), the `/transport`
// words, the target record and its names, the auto rule, whether a target
// is the route in use, and the daemon instance ids that prove a daemon is
// the box's. Nothing here writes a file or dials.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/route.h"

namespace vantel::transport_target {

enum class Kind { kNone, kRelay, kSSH, kLocal, kAuto };

// The parsed words: the kind, its argument (host, relay id or face token),
// and whether "--this" stood anywhere among them.
struct Words {
  Kind kind = Kind::kNone;
  std::string arg;
  bool this_only = false;
};
// "usage — /transport [ssh <host> | relay [<id|face>] | local | auto] [--this]"
const base::Error& UsageError();
// The argument line of `/transport`: split at white space, every "--this"
// taken out, the rest read by ParseTransportWords.
base::Result<Words> ParseTransportVerb(std::string_view text);
// Exactly, case included: nothing; ssh HOST; relay [REF]; local; auto.
base::Result<Words> ParseTransportWords(const std::vector<std::string>& words);

// One route to switch to.
struct Target {
  Kind kind = Kind::kNone;   // relay, ssh or local
  std::string relay;         // relay: the relay id
  std::string pick;          // relay: a face's pick token; empty: its own address
  std::string host;          // ssh: the host alias
  bool is_auto = false;      // chosen by the auto rule
  std::string gateway;       // relay: the box's gateway fingerprint
  std::string title;         // relay: the text shown for the relay
  std::shared_ptr<route::Route> route;  // ssh and local: the ready route

  // ssh: the host; local: "this machine"; relay: the title, else the id,
  // else the id, " face " and the pick's address.
  std::string name() const;
  // "ssh h2", "local this machine", "relay r1"; auto ones as "auto (ssh h2)".
  std::string display() const;
};

// A target and whether it is the route in use.
struct Choice {
  Target target;
  bool current = false;
};

// The route key of the route in use: a relay-free route's name, else the
// installed relay selector's gateway, else "".
std::string CurrentRouteKey();

// The relay and face that count as in use for a selector: the last tried
// one when connected and one was tried, else its active target.
relay_select::DialTarget LiveSwitchBaseline(const relay_select::Selector& rs, bool connected);

// The session's box, loaded fresh for one operation.
struct Box {
  std::shared_ptr<const client_config::Config> cfg;
  const client_config::BoxPref* box = nullptr;   // inside cfg
  std::shared_ptr<relay_select::Selector> rs;     // the gateway's selector, or none
  std::string live_inst;                          // the instance id learnt on the live route

  // The installed selector when it is this box's gateway's, else a new one
  // (installed nowhere), else none.
  std::shared_ptr<relay_select::Selector> SelectorFor(const std::string& socket) const;
  // The recorded instance ids, then a valid live one not among them.
  std::vector<std::string> AllowedInstances() const;
  bool IsCurrent(bool connected, const Target& t) const;
  std::vector<Target> RelayTargets() const;
  std::vector<Choice> Choices(bool connected) const;
  // Checks the target against the box and completes it (route, title).
  base::Result<Target> Prepare(Target t) const;
  base::Result<Target> Resolve(Kind kind, const std::string& arg) const;
  // The first that applies: the preferred relay; the pinned ssh host; this
  // machine; the first ssh host.
  base::Result<Target> AutoTarget() const;

 private:
  std::string TitleFor(const std::string& relay, const std::string& pick) const;
};

// The box of the route in use from the configuration on disk, without a
// selector; Bare does the same over a given configuration.
base::Result<Box> LoadBare();
base::Result<Box> Bare(client_config::Config cfg);
// LoadBare with the box's relay selector.
base::Result<Box> Load(const std::string& socket);

// The replaceable steps: the selector a switch builds for a gateway, and
// this machine's daemon socket.
struct Steps {
  std::function<std::shared_ptr<relay_select::Selector>(const std::string& socket, const std::string& gateway)>
      new_selector;
  std::function<std::string()> local_socket;
};
Steps& ActiveSteps();
class ScopedSteps {
 public:
  explicit ScopedSteps(Steps steps);
  ~ScopedSteps();
  ScopedSteps(const ScopedSteps&) = delete;
  ScopedSteps& operator=(const ScopedSteps&) = delete;

 private:
  Steps saved_;
};

}  // namespace vantel::transport_target
