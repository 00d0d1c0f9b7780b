// The client configuration: one JSON object per user and release channel
// (~/.vantel/config.json, config.beta.json on beta), read into Config.
//
// A missing file loads as an empty record with every default in force. A file
// that exists but cannot be read or decoded (not a regular file, larger than
// kMaxConfigBytes, not UTF-8, not JSON) loads as an empty record that
// carries the failure (LoadErr), so no later save ever replaces the user's
// file with an empty one. Members this version does not know survive every
// load and encoding. A box or gateway entry whose id, route keys or ssh hosts
// fail the checks their edits apply (a hand-edited "../x" or "-oOption") is
// reported and left out of the record, yet written back as it was, so the
// user can still mend it. All operations here work in memory; saving goes
// through the update under the file lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "cli/internal/config/client_config/records.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::client_config {

// Relay transport choices (`transport`).
inline constexpr std::string_view kTransportProduction = "production";
inline constexpr std::string_view kTransportBeta = "beta";
inline constexpr std::string_view kTransportAuto = "auto";

// Pane modes (`mode`).
inline constexpr std::string_view kModeAutoWrite = "auto-write";
inline constexpr std::string_view kModeHopView = "hop-view";

// Defaults of the record's members.
inline constexpr int64_t kDefaultMaxTransferBytes = 104'857'600;  // 100 MiB
inline constexpr int64_t kDefaultAsyncUploadBytes = 8'388'608;    // 8 MiB
inline constexpr int64_t kDefaultLockTimeoutSeconds = 3600;
inline constexpr int64_t kDefaultReconnectTimeoutSeconds = 5;
inline constexpr int64_t kDefaultMaxCarriers = 8;

// The largest configuration file a load reads.
inline constexpr std::size_t kMaxConfigBytes = 16 << 20;

// A configuration file with bytes that are not UTF-8 ("client_config: not
// valid UTF-8"): decoding would turn them into U+FFFD and the next save would
// write the changed text back, so such a file is refused instead.
extern const base::Error& kErrConfigNotUTF8;

// A decode error of the configuration file or of ops told by the key and
// the shape wanted ("gateways: want an object of gateway names, got a
// list"); any other error as it is.
base::Error ShapeError(const base::Error& err);

// The refusal to remove the only host of ssh-transport boxes.
struct LastHostError {
  std::string Host;
  std::vector<const BoxPref*> Boxes;  // in list order
  std::string Text() const;
};

// A box whose pinned host moved because it was removed.
struct HostRepin {
  const BoxPref* Box = nullptr;
  std::string From;
  std::string To;  // empty when no host is left
};

// What RemoveHost did.
struct HostRemoval {
  bool Known = false;  // some box listed the host, or its gateway entry is of kind ssh
  std::vector<HostRepin> Repins;
  std::vector<const BoxPref*> Routeless;  // boxes left with users or a transport but no route
};

// The report of a merge: the absorbed box's name (before) and the receiving
// box's (after).
struct BoxMerge {
  std::string Absorbed;
  std::string Into;
};

// What one login's daemon reported about itself.
struct ReportedIdentity {
  std::string BoxFP;
  std::string HostFP;
  std::string BoxName;
  std::string DefaultName;
  std::vector<std::string> Aliases;
};

// The outcome of one identity sync: Changed (save it), and at most one of
// the refusals or the merge.
struct IdentitySync {
  bool Changed = false;
  const BoxPref* Conflict = nullptr;   // holds the reported gateway (or, over a
                                       // remote route, this machine's identity)
  const BoxPref* Held = nullptr;       // holds the reported host fingerprint
  std::optional<BoxMerge> Merge;       // a box merged into the local box
  const BoxPref* Dismissed = nullptr;  // the local box: that merge was declined
};

// Whether a text may be a box name (the caller's rule).
using BoxNamePredicate = std::function<bool(std::string_view)>;
// The login path's rule: 1 to 63 characters, a letter or digit first, then
// letters, digits, dots and hyphens.
bool ValidBoxName(std::string_view name);

class Config {
 public:
  // --- stored members, in the order a record without unknown members writes them
  std::string User;         // legacy single user name; read only by the user migration
  std::string Socket;       // relay transport socket chosen by the user
  std::string Transport;    // "production", "beta" or "auto"; "" is production
  std::string QuillaneBin;  // the relay command-line program to run
  std::optional<bool> Autostart;    // start the relay daemon when its socket is missing (on)
  std::optional<bool> ComposeDock;  // the composer stays on screen (off; absent: undecided)
  std::optional<bool> ClientPaint;  // paint from a local screen model (off)
  std::optional<bool> KeepRows;     // hold the session's pty row count (off)
  std::optional<bool> CopyJoin;     // copying rejoins wrapped lines (on)
  std::optional<bool> FontInstall;  // the automatic font install may run (on)
  std::string Mode;                 // "auto-write" or "hop-view"
  std::optional<int64_t> LockTimeout;  // idle seconds before the lock screen; 0: off
  bool LockDisabled = false;
  std::string LockPassphraseHash;
  std::optional<bool> LockAutoRefresh;  // no reader; every settings change removes it
  int64_t MaxUploadBytes = 0;
  int64_t MaxDownloadBytes = 0;
  int64_t AsyncUploadBytes = 0;
  std::optional<int64_t> ReconnectTimeout;  // seconds per dial of a session's stream
  std::string LastGateway;                  // route key selected last
  std::map<std::string, GatewayPref> Gateways;  // legacy entries by route key
  std::map<std::string, BoxPref> BoxSet;        // boxes by id
  std::vector<MergeDismissal> MergeDismissals;
  int64_t MaxCarriers = 0;
  std::map<std::string, std::string> TrellLaunch;  // application -> launch command
  // Peers of the transport spool; present-but-empty differs from absent.
  std::optional<std::vector<std::string>> TransportPeers;

  // --- never written as members of their own
  // A `transport` value other than the three known ones, moved here at load;
  // written back as `transport` while Transport is empty.
  std::string StaleTransport;
  // The top-level members this version does not know.
  base::json::Extra unknown;

  // --- the load this record came from
  // Why the load failed; while set, every save is refused.
  const base::Error& LoadErr() const { return loadErr_; }
  // The record's JSON as loaded, after the migrations; empty for a record
  // built from nothing. Made on first use (most loads never diff).
  const std::string& Base() const;
  // A migration changed the record, so the next save writes.
  bool Migrated() const { return migrated_; }
  // 16 lower-case hex digits of the file's SHA-256 as read; empty without a
  // file. Made on first use (most loads never compare revisions).
  const std::string& Revision() const;
  // Route key -> the user name the user migration gave that route in this load.
  const std::map<std::string, std::string>& LegacyUsers() const { return legacyUsers_; }

  // --- encoding (unknown members kept; StaleTransport written as transport)
  base::Result<std::string> MarshalJSON() const;
  base::Error UnmarshalJSON(std::string_view data);

  // --- accessors with the defaults in force
  bool AutostartEnabled() const { return Autostart.value_or(true); }
  bool ComposeDockEnabled() const { return ComposeDock.value_or(false); }
  bool ComposeDockDecided() const { return ComposeDock.has_value(); }
  bool ClientPaintEnabled() const { return ClientPaint.value_or(false); }
  bool KeepRowsEnabled() const { return KeepRows.value_or(false); }
  bool CopyJoinEnabled() const { return CopyJoin.value_or(true); }
  bool FontInstallEnabled() const { return FontInstall.value_or(true); }
  // "hop-view" for the forms "hop-view" and "hop view", else "auto-write".
  std::string_view PaneMode() const;
  base::Duration LockTimeoutDuration() const;
  // The idle lock engages: a timeout above zero, not disabled, a passphrase set.
  bool IdleLockActive() const;
  int64_t MaxUpload() const { return MaxUploadBytes > 0 ? MaxUploadBytes : kDefaultMaxTransferBytes; }
  int64_t MaxDownload() const { return MaxDownloadBytes > 0 ? MaxDownloadBytes : kDefaultMaxTransferBytes; }
  int64_t AsyncUpload() const { return AsyncUploadBytes > 0 ? AsyncUploadBytes : kDefaultAsyncUploadBytes; }
  base::Duration ReconnectTimeoutDuration() const;
  int64_t CarrierCeiling() const { return MaxCarriers >= 1 ? MaxCarriers : kDefaultMaxCarriers; }

  // --- box lookups (none changes the record)
  // The box answering key as a route key; else the first box (in list order)
  // whose host_fp equals key ignoring case; null for an empty key.
  BoxPref* BoxFor(std::string_view key);
  const BoxPref* BoxFor(std::string_view key) const;
  // Every box in list order: the local box first, then by lower-cased
  // DisplayName, then by id.
  std::vector<BoxPref*> Boxes();
  std::vector<const BoxPref*> Boxes() const;
  // The first box in list order for which match holds, or null: Boxes()'s
  // first match, found in one pass without sorting every box.
  BoxPref* FirstListed(const std::function<bool(const BoxPref&)>& match);
  const BoxPref* FirstListed(const std::function<bool(const BoxPref&)>& match) const;
  // The boxes carrying exactly that mark, in list order; none for "".
  std::vector<const BoxPref*> BoxesMarked(std::string_view mark) const;
  // Every route key of every box and every gateway entry's key, once each,
  // sorted by bytes.
  std::vector<std::string> ConfiguredRoutes() const;
  // A box answers key as a route key, or a gateway entry exists under it.
  bool HasRoute(std::string_view key) const;
  // The kind of a route key ("local", "" for relay, "ssh") and whether it is
  // known at all.
  std::pair<std::string, bool> RouteKind(std::string_view key) const;
  // The local box's identity fingerprint, else the host fingerprint of the
  // "local" gateway entry's instance id.
  std::string LocalBoxFP() const;
  // The "local" gateway entry names a daemon on this machine.
  bool LocalEnrolled() const;
  // The id of this machine's box (the local box's, once enrolled), or empty.
  std::string OwnBoxID() const;
  // Like LocalBoxFP, counting only the local box's host_fp.
  std::string LocalRavudidFP() const;
  // The box's instance ids, else those of the gateway entries of its routes.
  std::vector<std::string> BoxInstances(const BoxPref& box) const;
  // The box that records a valid instance id (directly, else through its
  // routes' gateway entries); null otherwise.
  BoxPref* BoxForInstance(std::string_view instance_id);
  // The box a session reached over route on daemon instance_id belongs to: a
  // route key leads to a box for a new instance only while that box knows no
  // instance at all.
  BoxPref* ResolveBox(std::string_view route, std::string_view instance_id);

  // --- box edits
  // Adds a box with a fresh random id (never one already in use) and the name.
  BoxPref* NewBox(std::string_view name);
  // Adds an unnamed box for every plain stanza whose alias no box answers to.
  bool AdoptStanzas(const std::vector<ssh_config::Stanza>& stanzas);
  // Adds an unnamed box for every non-empty gateway fingerprint no box answers to.
  bool AdoptGateways(const std::vector<std::string>& fingerprints);
  // Adds the local box (named after the host) when no box answers to "local".
  bool AdoptLocal(std::string_view host_name);
  // Every box but the local one that has a gateway fingerprint and no name
  // takes the non-empty name lookup gives that fingerprint, named by the
  // relay; true when any did.
  bool NameGatewayBoxes(const std::function<std::string(std::string_view gateway_fp)>& lookup);
  // Records instance_id in the box ResolveBox finds; true only when appended.
  bool RecordBoxInstance(std::string_view route, std::string_view instance_id);
  // Stores the trimmed command for an application; a blank one deletes it.
  void SetTrellLaunch(std::string_view app, std::string_view command);
  // Marks legacy entries of ssh routes with kind "ssh" (run at load).
  void repairSSHKinds();
  // Deletes the box and the merge dismissals naming its id or its gateway_fp.
  void RemoveBox(std::string_view id);
  // Removes every empty box (BoxPref::isEmpty); run by every save.
  void PruneBoxes();
  // Moves an ssh host to the box: taken from every other box, appended to
  // this one. "no such box: %s"; an unsafe host (see ValidateSSHHost) is refused.
  base::Error AttachHost(std::string_view box_id, std::string_view host);
  // Takes the host from every box; a box left empty by it is removed.
  void DetachHost(std::string_view host);
  // The refusal when some ssh-transport box would lose its only host.
  base::Error HostRemovalRefusal(std::string_view host) const;
  // Removes the host from every box and its gateway entry (see HostRemoval).
  base::Result<HostRemoval> RemoveHost(std::string_view host);
  // Merges the gateway, and the box that held it, into the box.
  base::Error AttachGateway(std::string_view box_id, std::string_view gateway_fp);
  void DismissMerge(std::string_view gateway_fp, std::string_view box_id);
  // Takes a daemon's report into the box of the route used. A report that it
  // is this machine is believed only over the local route.
  IdentitySync SyncBoxIdentity(std::string_view route, const BoxNamePredicate& valid, const ReportedIdentity& report);
  // Takes the name (and aliases) the daemon confirmed after a rename.
  bool ApplyBoxNames(std::string_view route, std::string_view name, const std::vector<std::string>& aliases,
                     const BoxNamePredicate& valid);
  bool MergeIsDismissed(std::string_view gateway_fp, std::string_view box_id) const;

  // --- gateway entries by route key
  std::string GatewayInstanceID(std::string_view route) const;
  void SetGatewayInstanceID(std::string_view route, std::string_view instance_id);
  bool GatewayPinned(std::string_view route) const;
  std::string DiscoveredSocket(std::string_view route) const;
  // The daemon socket recorded for an ssh alias: its entry's socket, else
  // the one discovered there; empty for none.
  std::string EffectiveRemoteSocket(std::string_view alias) const;
  // Only on an existing entry.
  void SetDiscoveredSocket(std::string_view route, std::string_view socket);
  void ForgetDiscoveredSocket(std::string_view route);
  // Pins or unpins the legacy entry; an entry left empty is deleted.
  void SetGatewayPinned(std::string_view route, bool pinned);

  // --- names and users by route key (from the box, else the legacy entry)
  std::string GatewayName(std::string_view route) const;
  std::string OwnGatewayName(std::string_view route) const;
  std::vector<UserPref> GatewayUsers(std::string_view route) const;
  std::string GatewaySelectedUser(std::string_view route) const;
  void SetGatewayName(std::string_view route, std::string_view name);
  base::Error AddGatewayUser(std::string_view route, std::string_view name);
  base::Error AddGatewayUserPreservingSelection(std::string_view route, std::string_view name);
  void RemoveGatewayUser(std::string_view route, std::string_view name);
  void SetGatewayLastUser(std::string_view route, std::string_view name);
  void SetGatewayUserPaired(std::string_view route, std::string_view name, std::string_view fingerprint);
  void ClearGatewayUserPaired(std::string_view route, std::string_view name);

  // --- the relay program for a socket: quillane_bin, else the beta program
  // for a beta socket, else the production program.
  std::string ResolvedQuillaneBinFor(std::string_view socket) const;

 private:
  friend base::Error LoadFromWithEnv(const std::string& path, std::string_view env_user, Config& out);
  friend struct ConfigAccess;  // the update's merge sets base and revision
  friend void JsonEncode(base::json::Encoder& e, const Config& c);

  // The load's migrations, in order.
  void migrate(std::string_view env_user);
  void repairLocalBoxes();
  // True when some box took a random id, so a second run would differ.
  bool migrateBoxes();
  void applyStaleTransport();
  // Moves the boxes and gateway entries that fail the route-key and ssh-host
  // checks out of BoxSet and Gateways into the held sets, reporting each.
  void holdUnsafeEntries(const std::string& path, bool report = true);
  // Decodes a file's bytes and runs the migrations: the record a load gives,
  // without its base; report: name the entries held back. True in drew when
  // a migration drew a random box id.
  base::Error loadBytes(std::string_view data, std::string_view env_user, const std::string& path, bool report,
                        bool& drew);
  // A box id in use, by a box of the record or a held one.
  bool boxIDTaken(const std::string& id) const;
  // A held box answers to key, so no box is made or adopted for it.
  bool routeHeld(std::string_view key) const;
  // The box for a write by route key: the answering one, else a new one that
  // takes over the legacy entry's name and users.
  BoxPref* ensureBox(std::string_view route);
  // The answering box; else ensureBox when a legacy entry exists; else null.
  BoxPref* boxForWrite(std::string_view route);
  BoxPref* addBox(BoxPref box);
  void deleteGatewayIfEmpty(const std::string& route);
  std::vector<std::string> sortedBoxIDs() const;

  // The record's JSON as loaded. A lazy one keeps what the load was given
  // until the base is first asked for: the base is then the same load run
  // again and encoded (a copy of the record to encode later would cost more
  // than that), once, whichever thread asks first. Copies of a record share
  // it: they come from the same load. The revision is the digest of the
  // bytes read, made the same way on first use: hashing a large file costs
  // as much as decoding it, and most loads never ask.
  struct LoadedBase {
    bool lazy = false;
    std::string bytes;
    std::string envUser;
    std::string path;
    mutable std::once_flag once;
    mutable std::string text;
    mutable std::once_flag revisionOnce;
    mutable std::string revision;
  };

  base::Error loadErr_;
  std::shared_ptr<const LoadedBase> base_;  // null for a record built from nothing
  bool migrated_ = false;
  std::map<std::string, std::string> legacyUsers_;
  // Entries left out at load; never seen by lookups or edits, but encoded
  // back into `boxes` and `gateways` so no save drops them from the file.
  std::map<std::string, BoxPref> heldBoxes_;
  std::map<std::string, GatewayPref> heldGateways_;
};

// Folds legacy ssh gateway entries (host, socket) into the program's ssh
// configuration file at ssh_path; whether the record changed, and the error
// listing every entry that could not be folded.
std::pair<bool, base::Error> FoldSSHIntoFile(Config& config, const std::string& ssh_path);

// An ssh host alias as the host edits accept it: a safe route key that does
// not begin with "-" (ssh would read it as an option).
base::Error ValidateSSHHost(std::string_view host);

// The protocol JSON form of Config (what MarshalJSON / UnmarshalJSON do).
void JsonEncode(base::json::Encoder& e, const Config& c);
void JsonDecode(base::json::Decoder& d, Config& c);

// The build channel's configuration file: UserDir joined with the channel's
// ClientConfigFile name.
std::string DefaultPath();

// LoadFromWithEnv(DefaultPath(), $USER, out).
base::Error Load(Config& out);

// Loads one file into out (always replaced). A missing file gives the empty
// record and the not-found error (Is(err, base::kNotExist)), which callers
// treat as "no file yet"; any other failure gives an empty record whose
// LoadErr() is the returned error.
base::Error LoadFromWithEnv(const std::string& path, std::string_view env_user, Config& out);

// SHA-256 of bytes, first 8 bytes as 16 lower-case hex digits.
std::string revisionOf(std::string_view bytes);

// Not empty, and every character one of 0-9 a-f A-F.
bool IsHexLike(std::string_view text);

// The user-name rule: 1 to 32 bytes of ^[A-Za-z0-9_][A-Za-z0-9_-]*$.
base::Error validateUsername(std::string_view name);

// Route keys and gateway keys come from outside (the relay program's matrix,
// files, the command line) and some become file or folder names. This is the
// one check every such use goes through: the key must be a single safe path
// element (not empty, no '/', no NUL, not "." or "..", no leading '.').
// A key that fails is refused with kErrUnsafeRouteKey ("client_config: unsafe
// route key") and a text naming it.
extern const base::Error& kErrUnsafeRouteKey;
base::Error ValidateRouteKey(std::string_view key);

// The random source of new box ids (4 bytes); replaceable by tests.
using RandomBytesFn = std::function<base::Error(unsigned char* out, std::size_t n)>;
class ScopedRandomOverride {
 public:
  explicit ScopedRandomOverride(RandomBytesFn fn);
  ~ScopedRandomOverride();
  ScopedRandomOverride(const ScopedRandomOverride&) = delete;
  ScopedRandomOverride& operator=(const ScopedRandomOverride&) = delete;

 private:
  RandomBytesFn old_;
};

}  // namespace vantel::client_config
