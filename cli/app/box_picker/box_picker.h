// The box picker: the full-screen chooser of a box, a user and a route. It
// opens as the entry screen of a bare launch (with an auto-pick countdown
// towards the last relay gateway) and from the session picker's box key. The
// page lists every configured box as a tree (box_tree), moves a focus over
// its cells, and single keys pin, reload or connect over a relay, ssh or this
// machine's daemon; the pick switches the process's route and relay selector
// and is remembered in the configuration.
//
// One GatewayUI is one opening of the picker, owned by the thread that runs
// its loop; nothing in it takes a lock. The configuration watcher's thread
// and the background matrix load only hand results over, which the loop
// takes between keys.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/boxes/advert_cache/advert_cache.h"
#include "cli/internal/screen_text/box_prompter/box_prompter.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/boxes/box_tree/box_tree.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/boxes/config_sync/config_sync.h"
#include "cli/internal/boxes/gw_countdown/gw_countdown.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/screen_text/list_frame/list_frame.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "core/extension/registry.h"

namespace vantel::app::box_picker {

using client_config::BoxPref;
using client_config::Config;
using gw_countdown::Countdown;

// How a pick reaches its box.
enum RouteKind : int64_t { kUnset = 0, kRelay = 1, kLocal = 2, kSSH = 3 };

inline constexpr unsigned char kCtrlC = 3;

// The box page's columns.
inline constexpr int kColBox = 0;
inline constexpr int kColUser = 1;
inline constexpr int kColTransport = 2;
inline constexpr int kColRoutes = 3;
inline constexpr int kColExt = 4;

// The entry screen's countdown, and the environment seam through which
// whole-process tests shorten it (milliseconds); nothing else reads it.
inline constexpr base::Duration kEntryCountdown = std::chrono::seconds(10);
inline constexpr const char* kEntryCountdownEnv = "VANTEL_TEST_ENTRY_COUNTDOWN_MS";

// The texts of the page.
inline constexpr std::string_view kTitle = "Vantel Boxes";
inline constexpr std::string_view kNothingHere = "nothing on this row — ↑↓ to a box or a user";
inline constexpr std::string_view kEscStays = "esc does not close this screen — q or ctrl+c to quit";
inline constexpr std::string_view kEnterIgnored = "⏎ ignored — move the cursor first";
inline constexpr std::string_view kLocalNoSSH = "local is this machine — there is no ssh route to it";
inline constexpr std::string_view kLocalNoHosts = "local is this machine — it has no ssh hosts to list";
inline constexpr std::string_view kLocalNoPin = "local is this machine — it is always listed first, no pin needed";
inline constexpr std::string_view kNoRelayRoute = "no quillane route to this box — press s to connect over ssh";
inline constexpr std::string_view kReloaded = "reloaded gateways, ssh hosts and session counts";
inline constexpr std::string_view kLocalNoTransport = "local is this machine — it has no transport to switch";
inline constexpr std::string_view kLocalNoDelete = "local is this machine — it cannot be deleted, only its users";
inline constexpr std::string_view kNoUserToDelete =
    "no user to delete here — ↓ to a user, or ← to the box name to delete the box";
inline constexpr std::string_view kNoGatewayToMerge = "no quillane gateway on this box to merge";
inline constexpr std::string_view kNoHostsOnBox = "no ssh hosts on this box — press a to add one";
inline constexpr std::string_view kSSHSpellingHint = "e.g. user@192.168.1.123:22";

// The inputs of the box tree that do not come from the configuration.
struct RouteTreeInput {
  quillane_matrix::MatrixPtr Matrix;       // may be absent until the background load ends
  std::vector<ssh_config::Stanza> SSH;     // of the program's ssh configuration
  std::string LocalName;                   // the local box's shown name
  bool LocalPresent = false;               // enrolled, or this machine's daemon answers
};

// The local session records of a user, counted by the route key they belong to.
using CountsFn = std::function<std::map<std::string, int, std::less<>>(const std::string& user)>;

// A pick: the route kind, the key (the gateway, "local" or the ssh alias) and
// the user; ok false when nothing is pickable under the focus.
struct Pick {
  RouteKind kind = kUnset;
  std::string key;
  std::string user;
  bool ok = false;
  friend bool operator==(const Pick&, const Pick&) = default;
};

// One mark offered under an advertised name: the mark key ("<extension>/<id>")
// and its label.
struct ExtMarkRef {
  std::string id;
  std::string label;
};

// One row of the extensions view; a heading row (an advertised name) is
// skipped by the cursor.
struct ExtViewRow {
  std::string Ext, Mark, Label, User, Note, Glyph;
  bool Header = false;
  friend bool operator==(const ExtViewRow&, const ExtViewRow&) = default;
};

// One opening of the extensions view, for one box.
struct ExtViewState {
  std::string boxID;
  int cursor = -1;  // -1: no row can be selected
  std::string message;
  bool picking = false;  // a user is being picked
  bool paint = true;
  int pick = 0;
  key_parse::ArrowReader arrows;
  list_frame::Viewport view;
};

// The extensions installed for this account.
using InstalledFn = std::function<std::vector<extension::Installed>()>;
// The account registry's current versions; none without a home folder or
// when the listing fails.
std::vector<extension::Installed> AccountInstalled();
// How long one box's advert hello may take: kAdvertTimeout, or the
// environment's kAdvertTimeoutEnv, through which a whole-program test on a
// loaded machine gives a sign-in the time it takes there.
inline constexpr base::Duration kAdvertTimeout = std::chrono::seconds(3);
inline constexpr const char* kAdvertTimeoutEnv = "VANTEL_TEST_ADVERT_TIMEOUT_MS";
base::Duration AdvertTimeout();

// Makes a countdown for a matrix that finished loading after the picker
// opened; none when the entry rule gives none.
using LateCountdownFn = std::function<std::optional<Countdown>(const quillane_matrix::Matrix& matrix)>;

class GatewayUI;
// The merge step of the background matrix load: true when the page changed.
using MergeFn = std::function<bool(GatewayUI& ui)>;

// One row of the ssh hosts page.
struct HostRow {
  std::string Alias;    // the host alias as the box lists it
  std::string Display;  // the shown address of its stanza; "" without one
  std::string Status;   // left empty: the page shows a dash
  std::string Lat;      // left empty: the page shows a dash
  std::string Socket;   // the daemon socket recorded for the alias; "" for none
  friend bool operator==(const HostRow&, const HostRow&) = default;
};

// One opening of the ssh hosts page, for one box.
struct HostViewState {
  std::string boxID;
  std::string message;  // the last action's; cleared by the next complete key
  int cursor = 0;
  key_parse::ArrowReader arrows;
  list_frame::Viewport view;
};

// What the merge rule proposes: a relay gateway's box and the box it seems
// to be the same machine as.
struct MergeSuggestion {
  std::string gatewayFP;
  std::string gatewayBoxID;
  std::string targetBoxID;
  bool found = false;
  friend bool operator==(const MergeSuggestion&, const MergeSuggestion&) = default;
};

// One opening of the picker.
class GatewayUI {
 public:
  GatewayUI();
  ~GatewayUI();
  GatewayUI(const GatewayUI&) = delete;
  GatewayUI& operator=(const GatewayUI&) = delete;

  // ---- state
  std::string message;  // the hint line; cleared when the focus moves
  std::string result;   // shown once in the title in place of the counts
  std::vector<box_tree::Row> brows;
  box_tree::Focus focus{0, kColUser};
  std::string lastBoxID, lastBoxUser;
  bool escBack = false;  // a bare Esc closes the picker (opened from the session picker)
  std::string userFlag;
  RouteKind pickVia = kUnset;
  int64_t width = 0, height = 0;  // a fixed page size; 0: the terminal's
  list_frame::Viewport view;
  int64_t paintedCols = 0, paintedRows = 0;
  std::map<std::string, std::string, std::less<>> relayPins;  // gateway -> relay id
  std::string relayDir;                                        // "": the per-user folder
  route::RunSSH runSSH;
  bool chosen = false;
  std::shared_ptr<Config> cfg;
  std::function<base::Error(Config&)> save;
  std::unique_ptr<config_sync::ConfigSync> sync;
  bool enterGuardTripped = false;  // the next key, when Enter, is refused once
  CountsFn counts;  // read once per user and rebuild
  RouteTreeInput route;
  std::string sshPath;  // "": the program's ssh configuration file
  key_source::KeySource* keys = nullptr;  // unset: the process's key pump
  std::string socket;                     // the relay daemon socket of the run
  std::string bin;                        // the relay tool for that socket
  quillane_matrix::MatrixPtr matrix;
  std::function<void(std::string_view)> out;  // unset: standard output
  std::optional<Countdown> countdown;         // the entry screen's only
  base::Clock* clock = nullptr;               // unset: the default clock
  std::function<std::pair<int, int>()> size;  // columns, rows; unset: the terminal's
  std::string mergeOffer;
  std::function<base::Error()> ensureQuillane;
  MergeFn mergeQuillane;
  bool keyed = false;
  // The box adverts of this opening; none leaves every box unknown.
  std::shared_ptr<advert_cache::AdvertCache> adverts;
  InstalledFn installed;  // unset: nothing installed

  // ---- the loop
  // keys, else the process's key pump (made on first use).
  key_source::KeySource& Keys();
  // Runs until a pick, q or Ctrl+C, a bare Esc with escBack, an accepted
  // auto-pick or the end of input; the caller reads chosen.
  void Loop();
  base::Time Now() const;
  Countdown& Cd();
  void Write(std::string_view bytes) const;
  void Render();
  void ReloadSSH();
  // One key byte: true when the picker closes.
  bool LoopKey(key_parse::ArrowReader& reader, unsigned char b);
  // After a wait timed out: true when the picker closes.
  bool IdleTick();
  // An outside change of the file reloaded under the picker's own: the rows
  // rebuilt from the held configuration; a save retried then and saved shows
  // as the reload it came with. True when the picker must be drawn again.
  bool RefreshConfig();

  // ---- the page
  bool BoxLoopKey(key_parse::ArrowReader& reader, unsigned char b);
  bool BoxKey(unsigned char b);
  void BoxMove(unsigned char b);
  bool BoxEnter();
  void BoxConnectSSH();
  void BoxConnectQuillane();
  void BoxTogglePin();
  void ReloadGateways();
  Pick PickBox(bool ssh_only) const;
  Pick PickFocused() const;
  std::string BoxUser() const;
  bool QuillaneUsable() const;
  void RememberFocus();
  bool RefusePick();
  bool RefuseUserlessPick();
  bool RefuseQuillanePick();
  // The box under the focus; null without one.
  const BoxPref* BoxUnder() const;
  BoxPref* BoxUnderForWrite();
  bool EnsureLocalEnrolled();
  // The focused row's user when the focus is on the user column or a user row.
  std::string FocusedUser() const;
  // The focused row's box row (the box-level cells); null without one.
  const box_tree::Row* BoxHeader() const;

  // ---- edits: every change asks the access guard first, then saves
  // The outcome line of a finished change, shown in the title until the next key.
  void Saved(std::string_view text);
  // A refused change: the whole text on the hint line, its head in the title.
  void Refused(const base::Error& err);
  // The access guard's refusal test for a change; none when it may go ahead.
  base::Error Guard(const std::string& change) const;
  // The save hook on the configuration, when both are there.
  base::Error SaveConfig();
  std::string SSHPath() const;
  box_prompter::BoxPrompter Prompter();
  // A one-line answer, trimmed; ok false when cancelled.
  box_prompter::PromptText AskInput(const std::string& title, const std::string& hint, const std::string& initial);
  // True only for y or Y.
  bool AskDanger(const list_frame::FrameBox& box);
  std::string BoxShownName(const BoxPref& box) const;
  BoxPref* BoxByID(const std::string& id);
  void BoxAddFirstHost();
  void BoxAddUser();
  void AddBoxUser(const std::string& box_id, const std::string& shown, const std::string& user);
  void BoxRename();
  void BoxDelete();
  std::optional<std::string> DeleteFocusedUser(const std::string& box_id);
  std::optional<std::string> DeleteWholeBox(const std::string& box_id);
  bool RemoveBoxHosts(const std::string& box_id);
  void FinishBoxDelete(const std::string& done);

  // ---- merges
  void RefreshMergeOffer();
  void BoxMerge();
  void MergeSuggested(const MergeSuggestion& s);
  void MergeIntoNamedBox(const std::string& box_id);
  void ApplyMerge(const std::string& target_id, const std::string& gateway_fp, bool use_gateway_name);
  // A gateway as the page names it.
  std::string GatewayDisplay(std::string_view gateway_fp) const;
  // The box whose label is name, ignoring case, in list order; null for none.
  BoxPref* BoxLabelled(std::string_view name);

  // ---- the extensions view
  box_tree::BoxAdvert AdvertFor(const BoxPref& box);
  void OpenExtView();
  bool ExtViewStep(ExtViewState& st);
  // The next key, or a deadline passing (timed_out).
  key_source::TimedByte ExtNextKey();
  void PaintExtView(ExtViewState& st, const BoxPref& box, const box_tree::BoxAdvert& ad,
                    const std::vector<ExtViewRow>& rows);
  bool ExtViewAct(ExtViewState& st, const std::vector<ExtViewRow>& rows, unsigned char key);
  void ExtToggle(ExtViewState& st, const std::vector<ExtViewRow>& rows);
  void ExtPickKey(ExtViewState& st, const std::vector<ExtViewRow>& rows, unsigned char key);
  void ExtSetUser(ExtViewState& st, const std::vector<ExtViewRow>& rows);

  // ---- the transport and routes cells
  bool ChoosePickVia();
  bool BoxEnterTransportCell();
  void BoxSwitchTransport();
  std::string QuillaneRemedy(const BoxPref& box) const;

  // ---- the ssh hosts page and the relays of a box
  bool BoxHosts();
  bool BoxRelays();
  void OpenHostView();
  bool HostViewStep(HostViewState& st);
  std::vector<HostRow> HostRowsFor(const BoxPref& box) const;
  bool HostViewAct(HostViewState& st, const std::vector<HostRow>& rows, unsigned char key);
  void HostViewPick(HostViewState& st, const std::vector<HostRow>& rows);
  bool HostViewMove(HostViewState& st, const std::vector<HostRow>& rows);
  int MoveHost(const std::string& box_id, int index, int step);
  std::string HostAdd(const std::string& box_id);
  std::string HostRemove(const std::string& box_id, const std::string& alias);
  std::string HostMove(const std::string& box_id, const std::string& alias);

  // ---- drawing and rebuild
  void RenderBoxes();
  std::pair<int, int> BoxSize() const;  // columns, rows
  std::string BoxBar();
  std::pair<int, int> BoxCursorSpan(int visible) const;
  void RebuildBoxes();
  box_tree::TreeInput BoxInput() const;
  void ReloadRelayPins();

  // ---- the remote socket of an ssh pick
  std::pair<std::string, bool> BoxSSHSocket(const std::string& alias) const;  // path, is default
  struct Discovered {
    std::string socket;
    bool fallback = false;
    base::Error err;
  };
  Discovered DiscoverBoxSocket(const std::string& alias);
  std::string ResolveSSHSocket(const std::string& alias);

 private:
  void CancelCountdown() { Cd().Cancel(); }
  const ssh_config::Stanza* StanzaFor(const std::string& alias) const;
  std::unique_ptr<key_source::KeySource> own_keys_;
};

// ---- plain functions of the page

// The key a box's users are kept under: its gateway, "local", its pinned
// host, else its first host.
std::string PrimaryRouteKey(const BoxPref& box);
// The confirmation of a whole box's deletion.
list_frame::FrameBox DeleteBoxBox(std::string_view name, int hosts, int users);
// The first same-machine pair the configuration shows that was not declined.
MergeSuggestion SuggestMerge(const Config& cfg);
// The tip after a transport switch.
std::string TransportSwitchedTip(std::string_view name, std::string_view transport, std::string_view user);
// The ssh hosts page in one write.
void RenderHostList(const std::function<void(std::string_view)>& out, std::pair<int, int> size,
                    list_frame::Viewport* view, const std::vector<HostRow>& rows, int cursor,
                    std::string_view pinned_host, const list_frame::FrameBox& box);
list_frame::FrameBox HostViewBox(std::string_view label, int hosts, std::string_view message);
std::string HostSocketCell(const HostRow& row);
// A key of the hosts page: arrows up and down as k and j; pending inside a
// sequence and for left and right.
std::pair<unsigned char, bool> HostViewKey(key_parse::ArrowReader& reader, unsigned char b);
std::string RemovedHostMessage(std::string_view alias, const std::vector<std::string>& routeless,
                               std::string_view stanza_note);

// The page legends joined by " · ", as many from the front as fit the page
// width less the frame's margins; "" when not even one fits.
std::string NavFit(const std::vector<std::string>& legends, int width);
// "N boxes · N users".
std::string BoxCounts(const std::vector<box_tree::Row>& rows);
std::string Plural(int64_t n, std::string_view one, std::string_view many);
// → from the focus.
box_tree::Focus FocusRight(const std::vector<box_tree::Row>& rows, box_tree::Focus focus);
// j (+1) and k (-1) from the focus.
box_tree::Focus FocusStep(const std::vector<box_tree::Row>& rows, box_tree::Focus focus, int dir);
// Where the focus lands for a box and user.
box_tree::Focus InitialFocus(const std::vector<box_tree::Row>& rows, std::string_view box_id, std::string_view user);
// The box and user to focus first for a gateway key.
std::pair<std::string, std::string> BoxFocusFor(std::string_view gateway, std::string_view user, const Config& cfg);
// Each gateway's chosen relay from its relay preferences in dir.
std::map<std::string, std::string, std::less<>> LoadRelayPins(std::string_view dir,
                                                              const std::vector<std::string>& gateways);
std::vector<std::string> MatrixGateways(const quillane_matrix::Matrix* matrix);

// ---- the extensions view's texts

inline constexpr std::string_view kNoMarkOnBox = "no extension on this box advertises a mark";
inline constexpr std::string_view kMarkDefaultMessage = "marking records the choice only — nothing is dialled";
std::vector<ExtViewRow> ExtViewRows(const BoxPref& box, const box_tree::BoxAdvert& ad,
                                    const std::vector<extension::Installed>& installed);
ExtViewRow SavedMarkRow(const BoxPref& box, std::string_view key, box_tree::AdvertState state,
                        const std::vector<extension::Installed>& installed);
std::string MarkLabel(std::string_view key, const std::vector<extension::Installed>& installed);
// The view's title and the status beside it.
std::pair<std::string, std::string> ExtViewHead(std::string_view name, const box_tree::BoxAdvert& ad);
std::string ExtRowText(const ExtViewRow& row);
std::vector<std::string> ExtViewBody(const std::vector<ExtViewRow>& rows, int cursor);
// The entries of the user pick: the box's users, then "last used (…)".
std::vector<std::string> ExtPickEntries(const BoxPref& box);
list_frame::FrameBox ExtPickBox(const BoxPref& box, std::string_view key, int pick);

// ---- entry and apply

// Armed for ten seconds (or length) when the last gateway and the user are
// known and the gateway is one of the matrix's.
Countdown EntryCountdown(std::string_view last_gateway, std::string_view user,
                         const std::vector<std::string>& gateways, base::Time now,
                         base::Duration length = kEntryCountdown);
// The user to log in as: first, else second, else the key's remembered user.
std::string PickUser(std::string_view first, std::string_view second, std::string_view key, const Config& cfg);
// The local route's shown name: its configured name, else the host name.
using box_select::LocalRouteName;
// The local session records of a user that belong to a route key, and all
// of them by route key (a record belongs to its store bucket and to the
// route key it was made on).
int TreeSessionCounts(const std::string& route_key, const std::string& user);
// The routes there are to offer: the local route, the matrix's gateways and
// the plain ssh stanzas.
int SelectableRouteCount(const RouteTreeInput& in);
std::map<std::string, int, std::less<>> SessionCountsByRoute(const std::string& user);
// The switch of the process to a pick, with the credentials for it.
client_auth::AuthState SwapRoute(const std::string& socket, RouteKind kind, const std::string& key,
                                 const std::string& ssh_socket, const std::string& user, const std::string& user_flag,
                                 const Config& cfg, const client_auth::AuthState& auth);
client_auth::AuthState SwapGateway(const std::string& socket, const std::string& key, const std::string& user,
                                   const std::string& user_flag, const Config& cfg,
                                   const client_auth::AuthState& auth);
// The configuration file's last choice, saved afresh.
using box_select::PersistLastSelection;
using box_select::PersistSelectedUser;

struct ChooseArgs {
  std::string socket;
  std::string userFlag;
  std::string gateway;  // the caller's gateway
  bool entryScreen = false;
  std::optional<Countdown> countdown;
  LateCountdownFn lateCountdown;
  client_auth::AuthState auth;
  RouteTreeInput route;  // Matrix, SSH, LocalPresent; the rest is filled in
  Config cfg;
  std::string message;
  // Where the picker reads and draws; unset: the process's own.
  key_source::KeySource* keys = nullptr;
  std::function<void(std::string_view)> out;
  base::Clock* clock = nullptr;
  std::function<std::pair<int, int>()> size;  // columns, rows
  std::string relayDir;                       // "": the per-user folder
};
struct ChooseResult {
  std::string gateway;
  client_auth::AuthState auth;
  bool kept = true;  // nothing picked: the caller's gateway and credentials
};
// Runs the picker and applies its pick.
ChooseResult ChooseGateway(ChooseArgs args);
// The matrix the run knows now: the relay selector's, else the last one read.
quillane_matrix::MatrixPtr KnownMatrix();
// The configuration watcher on the configuration file for $USER, whose save
// is the picker's save hook and which repaints the picker.
void WatchConfig(GatewayUI& ui);

// The entry screen of a bare launch; fills session_flow::OpenEntryScreen.
void InstallEntryScreen();

// The session picker's box key: the picker over the session picker's keys
// and screen, without its quit key and with Esc going back.
struct FromPickerArgs {
  std::string socket;
  std::string gateway;
  std::string userFlag;
  client_auth::AuthState auth;
  key_source::KeySource* keys = nullptr;
  std::function<void(std::string_view)> out;
  base::Clock* clock = nullptr;
  std::function<std::pair<int, int>()> size;  // columns, rows
};
ChooseResult ChooseFromSessionPicker(FromPickerArgs args);

// ---- a return to the box picker after a refused or missing user

// The label of the box a route key leads to: its box's, else "this route"
// for none, else the gateway's name.
std::string BoxLabel(std::string_view route_key, const Config& cfg);
// The picker's first notice after a box return.
std::string BoxReturnNotice(std::string_view route_key, std::string_view user, std::string_view user_flag,
                            const Config& cfg);
// The box picker reopened on the route of a box return; fills
// session_flow::ReopenBoxPicker.
void InstallBoxReturn();

// ---- `gateways` on a terminal: the picker, then the program run again on the pick

// Runs the program again with these words; returns only when that failed.
using ReexecFn = std::function<int(const std::vector<std::string>& args)>;
ReexecFn& ReexecHook();
struct GwREPLArgs {
  std::string socket;
  std::string bin;        // the relay tool for the socket
  RouteTreeInput route;   // Matrix, SSH, LocalPresent
  Config cfg;
  std::function<int()> fallback;  // the listing, when the terminal refuses raw mode
};
int RunGwREPL(GwREPLArgs args);
// The pick saved and the program run again on it through reexec; 0 without
// a pick.
int GwREPLChooseWith(GatewayUI& ui, const ReexecFn& reexec, Config cfg);
// The words of the new run for a pick.
std::vector<std::string> ReexecArgs(const Pick& pick, const Config& cfg);

// ---- replaceable steps

// The terminal's size, columns and rows; 80 by 24 when unknown.
using TermSizeFn = std::function<std::pair<int, int>()>;
TermSizeFn& TermSizeStep();
// How long the question for an ssh host's daemon socket may take before ssh
// is killed and the default socket is used.
using DiscoveryLimitFn = std::function<base::Duration()>;
DiscoveryLimitFn& DiscoveryLimit();
inline constexpr base::Duration kDiscoveryLimit = std::chrono::seconds(20);
// The hint after a question cut off at the limit: which host, after how
// long, and the socket the pick goes on with.
std::string SocketCutOffNotice(std::string_view alias, base::Duration limit, std::string_view socket);
// The ssh runner the picker asks with: route::defaultRunSSHUntil bounded by
// DiscoveryLimit.
route::SSHRun BoundedRunSSH(const std::string& alias, const std::vector<std::string>& args);

// ---- relay readiness

// 1 while the relay daemon has not been made ready in this run.
std::atomic<int>& QuillaneEnsurePending();
// The merge step of the background matrix load.
MergeFn QuillaneMerger(LateCountdownFn late);
void ArmLateCountdown(GatewayUI& ui, const LateCountdownFn& late, const quillane_matrix::Matrix& matrix);
std::string QuillaneNotice(const base::Error& err);
// Makes the relay daemon answer and registers with it, once per run.
base::Error EnsureQuillaneForPick(const std::string& socket, const Config& cfg);
std::string QuillanePickHint(const base::Error& err);

}  // namespace vantel::app::box_picker
