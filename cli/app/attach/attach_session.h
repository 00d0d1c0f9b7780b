// One interactive attach of the local terminal to one remote pty session:
// the session record every thread of the attach shares, and the entry the
// session flow's attach step calls.
//
// The record groups its fields by the part of the attach that owns them;
// each group is declared in that part's header, so a part grows its own
// fields alone. The groups below without a header of their own are the
// record's core: identity and wiring, title, idle lock, the bookkeeping of
// how the attach ends. Every thread of the attach holds a shared_ptr to the
// record.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/internal/sessions/take_io/take_io.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/routes/attach_auth/attach_auth.h"
#include "cli/internal/sessions/chain_alert/chain_alert.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/attach/attach_keys.h"
#include "cli/app/session/attach_name.h"
#include "cli/app/session/box_state.h"
#include "cli/app/session/carrier_fields.h"
#include "cli/app/session/composer_fields.h"
#include "cli/app/session/glow_fields.h"
#include "cli/app/session/harness_view_fields.h"
#include "cli/app/session/lock_fields.h"
#include "cli/app/session/message_fields.h"
#include "cli/app/session/prompt_state.h"
#include "cli/app/session/transport_state.h"
#include "cli/app/session/upload_state.h"
#include "cli/app/session/view_fields.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/session/attach_screen.h"
#include "cli/app/attach/attach_repaint.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/attach/attach_steps.h"
#include "cli/internal/sessions/write_gate/write_gate.h"
#include "cli/internal/routes/conn_events/conn_events.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/sessions/picker_cause/picker_cause.h"
#include "cli/internal/keys/terminal_io/probe.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"
#include "core/protocol/session.h"

namespace vantel::cursor {
class Tracker;
}
namespace vantel::pasteboard {
class Board;
}
namespace vantel::drawn_rows {
class Log;
}

namespace vantel::app::attach {

// What the session flow hands one attach.
struct AttachArgs {
  std::string socket;                            // relay transport socket for every dial and listing
  std::function<void()> restore;                 // puts the local terminal back (the run's restore)
  std::string sid;                               // the remote session id
  std::shared_ptr<local_session::Session> ls;    // this client's record of the session; may be null
  std::string user_flag;                         // the `user` flag value, may be empty
  client_auth::AuthState auth;                   // credentials for every dial
  std::optional<protocol::SessionInfo> info;     // what the daemon's listing said, when known
  std::string attach_box;                        // the box this attach runs on
  bool auto_started = false;                     // the attach started a stopped session
  std::string ui_flag;                           // the `ui` flag value ("inline" keeps trell mode off)
  terminal_io::KeySource* keys = nullptr;        // the run's keyboard (null: terminal_io::Stdin())
  terminal_io::CursorStyleProbe cursor_style;    // start-up probe results
  terminal_io::ColorsProbe term_colors;
};

// What the host-terminal detection found about the terminal we run in.
struct HostInfo {
  bool inside = false;  // running inside the host terminal application (trell)
  std::string session;
  std::string block;
  std::string server;
  std::string bin;
  std::string reason;
};

// The idle lock as the configuration sets it for one attach.
struct IdleLockSettings {
  base::Duration timeout{};  // lock_timeout seconds, else the default hour
  bool active = false;       // timeout > 0, not disabled, a passphrase hash set
  bool off = false;          // timeout > 0, not disabled, but no hash
  std::string hash;
};
IdleLockSettings IdleLockFor(const client_config::Config& cfg);

// Whether the configuration's mode writes on its own: the mode table is
// matched by display name ("auto write", "hop view") or alternative name
// ("auto-write", "hop-view") exactly; anything else is auto write. Auto
// write is on only in trell mode.
bool AutoWriteFor(std::string_view mode, bool trell_mode);

// Trell mode: inside trell, unless the ui flag asks for "inline".
bool TrellModeFor(std::string_view ui_flag, const HostInfo& host);

// The client id of every pty init line: "trell-" and 16 hex digits of
// SHA-256(server, NUL, block) inside trell with a known block (stable for
// a block), else "p-" and a fresh random id from the random-id step.
std::string ClientIDFor(const HostInfo& host);

// The replaceable steps of an attach's start, each replaceable as a whole.
struct AttachSteps {
  std::function<base::Time()> now;
  // The controlling terminal's (cols, rows); 0 for a value it cannot read.
  std::function<std::pair<int, int>()> term_size;
  std::function<std::string()> random_id;        // "p-" + 16 lowercase hex digits
  std::function<std::int64_t(std::int64_t n)> tip_index;  // below n; 0 when n is 0
  std::function<HostInfo()> detect_host;
};
AttachSteps& ActiveAttachSteps();
AttachSteps DefaultAttachSteps();

// Whether an attach started now would run in trell mode, for what is drawn
// before an attach exists: inside a trell block the host shows the
// connecting state itself, so those paints leave the terminal alone.
bool TrellModeNow();

class ScopedAttachSteps {
 public:
  explicit ScopedAttachSteps(AttachSteps steps);
  ~ScopedAttachSteps();
  ScopedAttachSteps(const ScopedAttachSteps&) = delete;
  ScopedAttachSteps& operator=(const ScopedAttachSteps&) = delete;

 private:
  AttachSteps saved_;
};

// The shared record of one attach.
struct AttachSession {
  AttachArgs args;            // socket, restore, sid, ls, user flag, as the flow gave them
  client_config::Config cfg;  // the configuration snapshot taken when the attach began

  // Identity and wiring.
  // Credentials for every dial (replaced as a whole when the signers are
  // reloaded) and the pairing state of the last refused login.
  attach_auth::AttachAuth auth;
  conn_events::ConnEvents conn_ev{nullptr, ""};
  std::shared_ptr<local_session::Session> switch_target;
  // A take operation set used whole in place of fresh ones (tests).
  std::optional<take_io::TakeIO> tio;
  std::int64_t tip_offset = 0;
  std::string client_id;     // sent in every pty init line
  bool trell_mode = false;
  bool auto_write = false;
  // Fresh listings of the box's sessions with the current credentials.
  std::function<base::Result<std::vector<protocol::SessionInfo>>()> list_own;
  std::function<base::Error()> live_probe;
  std::function<std::string()> sid_state;  // the listed state of sid; "" when unknown
  std::atomic<std::int64_t> pty_created_at{0};

  // Session info as the daemon lists it, and the composer's name: the one
  // name the status bar, the title, the divider and the quit card show
  // (composerNameTags), renames from anywhere followed into it.
  session::PtyInfo pty_info;
  session::NameSync name_sync;

  // Runtime filled by InitAttachRuntime.
  int term_cols = 80;
  int term_rows = 24;
  std::shared_ptr<cursor::Tracker> cursor_trk;
  std::shared_ptr<session::KeptScreen> kept;  // what the tracker follows, as a screen model
  std::shared_ptr<pasteboard::Board> board;
  std::shared_ptr<drawn_rows::Log> drawn_log;  // what was drawn, while copy_join is on

  // The terminal: every direct write of the attach to the screen holds
  // stdout_mu; the title is suppressed while closed or held.
  session::OrderedMutex stdout_mu{session::ScreenLock::kStdout};  // after boxPaintMu; never with composerMu
  bool title_closed = false;           // guarded by stdout_mu
  bool title_held = false;             // guarded by stdout_mu
  std::string title_written;           // guarded by stdout_mu: the title last written
  std::atomic<bool> pager_open{false}; // a full-screen view covers the attach
  std::atomic<bool> suppress{false};   // the lock screen holds remote output back
  std::atomic<bool> nested_active{false};  // a nested client runs in the session
  std::mutex title_mu;
  std::string title_asking;   // guarded by title_mu

  // The watch over the session's activity tables (the chain notices);
  // null until the attach's start sets it.
  std::atomic<std::shared_ptr<chain_alert::Watch>> chain;

  // Idle lock.
  std::atomic<std::int64_t> idle_timeout_ns{0};  // 0: no idle timer
  std::string idle_lock_hash;
  bool idle_lock_active = false;
  bool idle_lock_off = false;
  std::string lock_gate_path;
  std::atomic<std::uint64_t> lock_epoch{0};
  session::LockFields lock;  // the lock screen and what it holds

  // How the attach ends; written and read on the control loop's thread.
  std::string closed_reason;
  picker_cause::CloseOutcome closed_outcome = picker_cause::CloseOutcome::kTransient;
  std::string picker_notice;
  std::atomic<std::int32_t> spin_state{0};  // 0 nothing, 1 connecting, 2 reconnecting, …
  std::atomic<std::int64_t> spin_frame{0};

  StreamFields stream;
  OutputFields out;
  KeyFields keys;
  RepaintFields repaint;
  RunFields run;
  session::RboxFields rbox;
  ComposerFields composer;
  session::DispatchFields dispatch;
  session::HistoryFields history;
  DropFields drop;
  session::CarrierFields carrier;  // the relay carrier's watch and switch
  session::TransportFields transport;  // the route switch
  session::VerdictFields verdict;
  ReattachFields reattach;
  write_gate::Gate wgate;  // this pane writes, or watches another writer
  session::PaintFields paint;
  session::ViewFields view;      // view mode: the writer's screen while this client does not write
  session::TakeFields take;      // the write role: take box, take ask and its outcome, widening
  session::PromptFields prompt;  // the prompt panel and the waiting ticker
  session::FirstOpenFields first_open;
  session::UploadFields upload;  // the paste uploads' transfer control and tag
  session::AwayFields away;      // the hop view's live window, away and wake
  session::HoldFields touch;     // press and hold in the hop view
  session::MessageFields messages;  // the message desk, the room chat and the side panel
  session::GlowFields glow;  // the arrival bar and its timers
  session::HarnessViewFields harness;  // a harness shown in place of the session
  StatusFields status;  // last: destroyed first (its expiry repaints the rest)
};

// A lock_passphrase_hash that is not a valid hash is dropped from cfg for
// this attach, with a line on err_fd saying so; true when it was.
bool DisarmMalformedLockHash(client_config::Config& cfg, int err_fd);

// Builds the record, its queues and its idle-lock settings, then
// InitAttachRuntime.
std::shared_ptr<AttachSession> NewAttachSession(AttachArgs args, client_config::Config cfg);
// The runtime parts: idle timeout, listings, connection log, terminal size
// and the cursor tracker, pasteboard.
void InitAttachRuntime(AttachSession& s);
// Stores the credentials and what the daemon's listing said of the session.
void AdoptAttachIdentity(AttachSession& s);

// The current credentials.
std::shared_ptr<const client_auth::AuthState> CurrentAuth(const AttachSession& s);

// Writes the window title for the connected state, with the attention
// state the program asks in, straight to standard output; nothing while a
// full-screen view is open or the title is closed or held.
void EmitTitle(AttachSession& s, bool connected);
// Writes a title sequence under the output lock unless the title is closed
// or held.
void WriteTitle(AttachSession& s, std::string_view seq);

}  // namespace vantel::app::attach
