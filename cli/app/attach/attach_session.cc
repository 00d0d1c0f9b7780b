/*
 * Builds the shared record of one attach and holds the policies it starts from: idle lock, trell
 * mode, client id and window title. NewAttachSession moves the arguments and the configuration
 * into the record, then InitAttachRuntime reads them there to set up the listings, the terminal
 * size and the screen models; AdoptAttachIdentity adds the credentials and the listed session.
 * Terminal size, random id, tip and host detection go through one process-wide set of steps, which
 * ScopedAttachSteps overrides for a scope. Titles go out through WriteTitle, which holds
 * stdout_mu.
 */
#include "cli/app/attach/attach_session.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "base/fd.h"
#include "base/random.h"
#include "base/sha256.h"
#include "cli/internal/lock/lock_gate/lock_gate.h"
#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"
#include "cli/internal/verb_support/verb_kit/cmd_lock_gate.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/keys/pasteboard/pasteboard.h"
#include "cli/app/attach/attach_copy_join.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/config/settings/settings.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/terminal/term_title/term_title.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "core/protocol/harness_host.h"

namespace vantel::app::attach {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// High nibble first, two digits a byte: 0x5a gives "5a", and 8 bytes give 16 digits.
std::string HexOf(const unsigned char* p, std::size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 0xf];
  }
  return out;
}

std::string RandomClientID() {
  unsigned char b[8] = {};
  if (base::RandomBytes(b, sizeof b)) {
    // No random source: an id still goes out, and it is never shared with
    // another attach of this process.
    static std::atomic<std::uint64_t> n{0};
    const std::uint64_t v = ++n ^ static_cast<std::uint64_t>(base::DefaultClock().Now().UnixNano());
    // Low byte first: a value of 0x0102 gives an id that starts "p-0201".
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  }
  return "p-" + HexOf(b, sizeof b);
}

// A size that cannot be read comes back as {0, 0}, which InitAttachRuntime turns into 80x24.
std::pair<int, int> ControllingTerminalSize() {
  // Known from SIGWINCH while the attach watches it, not asked for every
  // frame drawn.
  base::Result<terminal_io::WinSize> ws = terminal_io::KnownSize(term_out::outputTerminalFd());
  if (!ws) return {0, 0};
  return {ws->cols, ws->rows};
}

route::AuthState RouteAuth(const client_auth::AuthState& a) {
  return route::AuthState{.user = a.user, .signers = a.signers, .origin = a.origin};
}

std::string LockGatePath() {
  // The start-up gate's back-off file: failures count across both.
  return lock_gate::DefaultPath(client_config::DefaultPath());
}

}  // namespace

AttachSteps DefaultAttachSteps() {
  return AttachSteps{
      .now = [] { return base::DefaultClock().Now(); },
      .term_size = ControllingTerminalSize,
      .random_id = RandomClientID,
      .tip_index = [](std::int64_t) -> std::int64_t { return 0; },  // no tips in this build
      .detect_host = [] { return HostInfo{}; },                     // no host terminal application yet
  };
}

AttachSteps& ActiveAttachSteps() {
  static AttachSteps steps = DefaultAttachSteps();
  return steps;
}

// saved_ copies the whole set before a step is replaced. An empty function leaves the current step
// in force, so a scope that gives only random_id keeps term_size. Nested scopes must end in
// reverse order, or an older set is put back over a newer one.
ScopedAttachSteps::ScopedAttachSteps(AttachSteps steps) : saved_(ActiveAttachSteps()) {
  AttachSteps& active = ActiveAttachSteps();
  if (steps.now) active.now = std::move(steps.now);
  if (steps.term_size) active.term_size = std::move(steps.term_size);
  if (steps.random_id) active.random_id = std::move(steps.random_id);
  if (steps.tip_index) active.tip_index = std::move(steps.tip_index);
  if (steps.detect_host) active.detect_host = std::move(steps.detect_host);
}

ScopedAttachSteps::~ScopedAttachSteps() { ActiveAttachSteps() = std::move(saved_); }

// active and off are never both set: 120 seconds with a hash is active, 120 without one is off,
// and zero, negative or disabled is neither. The hash is copied in each case, so callers must test
// active and not the hash.
IdleLockSettings IdleLockFor(const client_config::Config& cfg) {
  IdleLockSettings out;
  const std::int64_t secs = cfg.LockTimeout.value_or(client_config::kDefaultLockTimeoutSeconds);
  out.timeout = secs * base::kSecond;
  out.hash = cfg.LockPassphraseHash;
  const bool armed = secs > 0 && !cfg.LockDisabled;
  out.active = armed && !out.hash.empty();
  out.off = armed && out.hash.empty();
  return out;
}

bool AutoWriteFor(std::string_view mode, bool trell_mode) {
  return settings::resolvePaneMode(mode).auto_write && trell_mode;
}

bool TrellModeFor(std::string_view ui_flag, const HostInfo& host) { return ui_flag != "inline" && host.inside; }

bool TrellModeNow() { return TrellModeFor(verb_kit::InterfaceMode(), ActiveAttachSteps().detect_host()); }

// Without a block, each attach under one server would hash to the same id, so that case takes a
// random one.
std::string ClientIDFor(const HostInfo& host) {
  if (host.inside && !host.block.empty()) {
    std::string input = host.server;
    // The NUL keeps the boundary between the parts: without it ("ab", "c") and ("a", "bc") would
    // give the same id.
    input.push_back('\0');
    input += host.block;
    const base::Sha256Digest digest = base::Sha256(input);
    return "trell-" + HexOf(digest.data(), 8);
  }
  return ActiveAttachSteps().random_id();
}

std::shared_ptr<const client_auth::AuthState> CurrentAuth(const AttachSession& s) {
  client_auth::AuthState a = s.auth.authNow();
  if (a.user.empty() && a.signers.empty()) return nullptr;  // not adopted yet
  return std::make_shared<const client_auth::AuthState>(std::move(a));
}

std::shared_ptr<AttachSession> NewAttachSession(AttachArgs args, client_config::Config cfg) {
  auto s = std::make_shared<AttachSession>();
  s->tip_offset = ActiveAttachSteps().tip_index(0);
  // Read before cfg is moved into the record below. InitAttachRuntime comes last because it works
  // from s->cfg and s->args.
  const IdleLockSettings lock = IdleLockFor(cfg);
  s->idle_lock_active = lock.active;
  s->idle_lock_off = lock.off;
  s->idle_lock_hash = lock.hash;
  s->lock_gate_path = LockGatePath();
  s->args = std::move(args);
  s->cfg = std::move(cfg);
  s->run.transport_watch = true;
  InitAttachRuntime(*s);
  return s;
}

void InitAttachRuntime(AttachSession& s) {
  const IdleLockSettings lock = IdleLockFor(s.cfg);
  // Zero means no idle timer, so an inactive lock must not store its configured seconds.
  s.idle_timeout_ns.store(lock.active ? lock.timeout.count() : 0);

  // The listings read the credentials at the time of the call: a login
  // refreshed during the attach replaces them as a whole.
  AttachSession* self = &s;
  // The lambdas hold a plain pointer to the record that stores them; a shared_ptr would make the
  // record keep itself alive. A copy of one must not outlive the record. Before credentials are
  // adopted the listing goes out with an empty AuthState.
  s.list_own = [self]() -> base::Result<std::vector<protocol::SessionInfo>> {
    std::shared_ptr<const client_auth::AuthState> a = CurrentAuth(*self);
    return route::listSessions(self->args.socket, RouteAuth(a ? *a : client_auth::AuthState{}));
  };
  s.live_probe = [self]() -> base::Error {
    base::Result<std::vector<protocol::SessionInfo>> r = self->list_own();
    return r ? base::Error{} : r.error();
  };
  // A failed listing and a sid that is not listed both give "", so a caller cannot tell them
  // apart.
  s.sid_state = [self]() -> std::string {
    base::Result<std::vector<protocol::SessionInfo>> r = self->list_own();
    if (!r) return {};
    for (const protocol::SessionInfo& info : *r) {
      if (info.sid == self->args.sid) return info.state;
    }
    return {};
  };
  s.conn_ev = conn_events::SessionConnLog(s.args.sid);

  auto [cols, rows] = ActiveAttachSteps().term_size();
  // One unreadable value replaces both: {100, 0} becomes 80x24, not 100x24.
  if (cols <= 0 || rows <= 0) {
    cols = 80;
    rows = 24;
  }
  s.term_cols = cols;
  s.term_rows = rows;
  // The tracker takes rows first and the kept screen below takes columns first; both must start at
  // the same size.
  s.cursor_trk = std::make_shared<cursor::Tracker>(rows, cols);
  s.cursor_trk->SetTrackMax(true);
  s.kept = session::NewKeptScreen(cols, rows);
  s.board = pasteboard::unsupported();
  s.drawn_log = newDrawnRows(s.cfg);
}

// Without a listing only the credentials are stored: compose_name stays empty and pty_created_at
// stays 0.
void AdoptAttachIdentity(AttachSession& s) {
  s.auth.setAuth(s.args.auth);
  if (s.args.info) {
    const protocol::SessionInfo& info = *s.args.info;
    s.pty_info.Set(info);
    s.pty_created_at.store(info.created_at);
    s.messages.mdesk.harness.store(info.state == "live" && protocol::HarnessName(info.harness).has_value());
    std::lock_guard lk(s.name_sync.mu);
    s.name_sync.compose_name = info.name;
  }
}

void EmitTitle(AttachSession& s, bool connected) {
  if (s.pager_open.load()) return;
  std::string asking;
  {
    // Copied and released before WriteTitle takes stdout_mu, so this path never holds both locks.
    std::lock_guard lk(s.title_mu);
    asking = s.title_asking;
  }
  // The session's one name, as the status bar shows it.
  WriteTitle(s, term_title::TitleSeq(connected, display_text::Clean(composerNameTags(s).first), asking));
}

void WriteTitle(AttachSession& s, std::string_view seq) {
  std::lock_guard lk(s.stdout_mu);
  // A title dropped here is not recorded in title_written, so asking for it again after the hold
  // still writes it.
  if (s.title_closed || s.title_held) return;
  // Two paths may ask for the same title at once (an attention event and
  // the session's listing): the terminal's title changes only when it differs.
  if (seq == s.title_written) return;
  s.title_written = std::string(seq);
  (void)term_out::Write(s.out.out_fd, seq);
}

// An empty hash passes as valid, so a configuration without a passphrase gives no message.
// Clearing a malformed one keeps IdleLockFor from reporting active, so this has to run before the
// record is built from cfg.
bool DisarmMalformedLockHash(client_config::Config& cfg, int err_fd) {
  if (verb_kit::ValidLockHash(cfg.LockPassphraseHash)) return false;
  // The file stays as it is; this attach runs without the idle lock.
  const std::string line = std::string(build_channel::Names().Client) +
                           ": ignoring malformed lock_passphrase_hash in config — idle-lock disabled; set a new one "
                           "in /settings (lock → passphrase)\r\n";
  (void)base::WriteFull(err_fd, line);
  cfg.LockPassphraseHash.clear();
  return true;
}

}  // namespace vantel::app::attach
