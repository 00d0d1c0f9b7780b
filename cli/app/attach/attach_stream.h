// The attached session's pty stream: the dial and login over the selected
// route, the "pty" init line, the write bound every write of the stream
// carries, the one write path of terminal frames (WritePTY) with the stream
// held under connMu, the start budget ended by the first live frame, the
// consumed output offset, and the resize frames that tell the daemon the wire
// size.
//
// Every frame goes out whole in one write on the stream; the connection
// serialises concurrent writes, so any thread may call WritePTY without
// holding connMu during the write.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/conn.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/app/session/attach_daemon.h"
#include "cli/app/session/attach_rows.h"
#include "cli/internal/routes/conn_events/conn_events.h"
#include "core/protocol/init_line.h"

#include "cli/internal/routes/write_bound/write_bound.h"

namespace vantel::liveness {
class Watchdog;
class PingWatchdog;
}  // namespace vantel::liveness

namespace vantel::app::attach {

struct AttachSession;

// A pty stream's writes must finish within this, plus 1 s per 4,096 bytes.
inline constexpr base::Duration kStreamWriteTimeout = std::chrono::seconds(5);
// The dial of a pty stream: the route's open and the login together.
inline constexpr std::chrono::nanoseconds kStreamDialLimit = std::chrono::seconds(5);
// The environment seam through which whole-process tests shorten the ping
// watchdog's period (milliseconds), so that a stream that went silent is
// declared dead in a fraction of the minute it takes a user.
inline constexpr const char* kPingPeriodEnv = "VANTEL_TEST_PING_MS";

using write_bound::kBulkTail;
using write_bound::kSmallWrite;
using write_bound::WriteBound;
using write_bound::WriteBoundConn;

// The stream as its frame reader sees it, scanning frame headers until the
// first live output (type 17) or repaint output (type 25) frame, when it calls
// on_live once and stops looking. Payloads are skipped, never copied;
// headers may arrive split across reads. The replay (type 16) does not count.
class LiveFrameWatch final : public base::Reader {
 public:
  LiveFrameWatch(std::shared_ptr<base::Reader> stream, std::function<void()> on_live);

  base::Result<std::size_t> Read(char* buf, std::size_t n) override;
  // Whether on_live is still to be called.
  bool watching() const { return static_cast<bool>(on_live_); }

 private:
  void Scan(const char* p, std::size_t n);

  std::shared_ptr<base::Reader> stream_;
  std::function<void()> on_live_;
  unsigned char header_[5] = {};
  std::size_t filled_ = 0;
  std::uint32_t payload_ = 0;
};

// A stream whose first bytes were read ahead (a harness stream's first
// frame, read to admit it): reads drain that head, then the stream, so the
// frame reader gets every byte once and in order.
class PrimedReader final : public base::Reader {
 public:
  PrimedReader(std::string head, std::shared_ptr<base::Reader> rest);
  base::Result<std::size_t> Read(char* buf, std::size_t n) override;

 private:
  std::string head_;
  std::size_t at_ = 0;
  std::shared_ptr<base::Reader> rest_;
};

// The link facts shown to the user: the daemon version of the current stream
// and whether its ping watchdog is "armed" or "off".
struct StreamLink {
  std::string daemon_ver;
  std::string watchdog;
};

// One installed stream: the write-bound connection, whether its reads are
// held (a carrier switch), `stopped`, closed when its reader ends, and the
// stream's watchdogs, which the reader touches at every frame (ping is null
// for daemons that do not answer keepalives).
struct MutableStream {
  std::shared_ptr<WriteBoundConn> conn;
  std::atomic<bool> muted{false};
  base::Chan<std::monostate> stopped{0};
  std::shared_ptr<liveness::Watchdog> watchdog;
  std::shared_ptr<liveness::PingWatchdog> ping;
};

// The read error of a muted stream.
const base::Error& StreamMuted();

// The input a carrier switch holds back while the stream moves to a new
// carrier: every frame written through WritePTY, in order, up to kLimit
// payload bytes; the frame that passes the limit and everything after it
// are dropped. A size change meanwhile is owed rather than held. Guarded by
// connMu.
struct HeldFrame {
  std::uint8_t type = 0;
  std::string payload;  // a copy: callers reuse their buffers
};
struct CarrierHold {
  static constexpr std::size_t kLimit = 65536;

  std::vector<HeldFrame> frames;
  std::size_t size = 0;      // payload bytes held
  bool overflow = false;     // the limit was passed: everything later is dropped
  std::size_t dropped = 0;   // payload bytes dropped past the limit
  bool size_owed = false;    // a size change could not be sent while held
  // Null while the switch runs; the new stream once it is released.
  std::shared_ptr<WriteBoundConn> target;

  // Whether the frame was taken (held or dropped), so it must not be written.
  bool Take(std::uint8_t type, std::string_view payload);
};

// The keystrokes a reattach by hand holds back while it replaces the stream:
// every input frame written through WritePTY from the moment the old stream
// is closed, in order, sent on the new stream as soon as it is installed.
// Until the reattach's first dial has failed the keys stay the session's
// (the reconnect box does not take them); after that the box takes what is
// typed, and what was held still goes to the stream that comes up. Guarded
// by connMu.
struct ReattachHold {
  std::vector<std::string> inputs;
  bool box_keys = false;  // the first dial failed: the box takes the keys
};

// The write-mode fields of the init line: the client id every pty init line
// of this attach carries, and whether it asks to write at once.
struct WriteModes {
  std::string client_id;
  bool auto_write = false;
};

// What a stream needs from the rest of the attach; each is filled when the
// attach starts (tests fill their own).
struct StreamHooks {
  // The frame reader of one installed stream (runs on the stream's reader
  // thread and returns when the stream ends).
  std::function<void(const std::shared_ptr<AttachSession>&, const std::shared_ptr<MutableStream>&,
                     base::Reader& watched)>
      reader;
  // Starts a thread of the attach (the run tracks them); null: a detached
  // thread that holds what it needs.
  std::function<void(std::function<void()>)> go;
  // Closed once when the attach ends; stops the watchdogs. Nil: never.
  base::Chan<std::monostate> done = base::Chan<std::monostate>::Nil();
  // Whether a nested client owns the remote screen (no box reserve then).
  std::function<bool()> nested;
  // The local terminal's size; null: the attach's terminal-size step.
  std::function<session::WireSize()> terminal_size;
  // Lists the box's sessions over a fresh connection (the liveness probe);
  // null: the attach's own probe, else a listing with its credentials.
  std::function<base::Error()> live_probe;
  // After a refused login: reloads the attach's credentials (the signers of
  // the ssh agent) for the next dial; null: nothing to reload.
  std::function<void()> refresh_auth;
  // Opens the stream in place of the route's dial; null: the route's dial.
  std::function<base::Result<std::shared_ptr<base::Conn>>()> dial;
};

// The fields of AttachSession this part owns.
struct StreamFields {
  // Guards pty_conn and connected only; never held during a write, a dial or
  // a wait.
  std::mutex connMu;
  std::shared_ptr<WriteBoundConn> pty_conn;  // guarded by connMu
  bool connected = false;                    // guarded by connMu
  std::shared_ptr<CarrierHold> carrier_hold;  // guarded by connMu; null: no switch
  std::shared_ptr<ReattachHold> reattach_hold;  // guarded by connMu; null: no reattach by hand

  std::atomic<std::shared_ptr<MutableStream>> live_stream;
  std::atomic<std::shared_ptr<const StreamLink>> link;
  session::DaemonFacts daemon;  // the hello of every open, host stats, clock
  session::WireState wire;      // what the daemon was told of the size
  // The size last sent to the daemon (init line or resize), cols << 16 | rows.
  std::atomic<std::uint32_t> sent_size{0};
  WriteModes wmode;     // filled before the first open
  std::optional<conn_events::ConnEvents> events;  // the dial log of this sid; none: not logged

  // Unix nanoseconds, 0 unset.
  std::atomic<std::int64_t> consumed{0};          // remote output bytes consumed
  std::atomic<std::int64_t> start_budget_at{0};   // start of the start budget
  std::atomic<std::int64_t> last_output_at{0};    // last remote output drawn
  std::atomic<std::int64_t> stream_attached_at{0};  // never reset once set
  std::atomic<std::int64_t> stream_detached_at{0};
  std::atomic<std::int64_t> init_line_at{0};
  std::atomic<std::int64_t> last_inbound_at{0};   // last frame read
  std::atomic<std::int64_t> last_probe_ok{0};
  std::atomic<bool> history_fill_due{false};
  // The session was just picked in the session picker: its first replay is
  // cut to its last screens (taken once).
  std::atomic<bool> history_screens_due{false};
  std::atomic<std::shared_ptr<const std::string>> drop_cause;  // taken once by the drop path
  // Bytes read ahead on a connection about to be attached, and that
  // connection (StorePrimedHead); guarded by primed_mu.
  std::mutex primed_mu;
  std::shared_ptr<base::Conn> primed_conn;
  std::string primed_head;

  StreamHooks hooks;
  base::Clock* clock = &base::DefaultClock();
};

// The pty init line for a wire size of cols × rows: notes the size as sent,
// and carries the consumed offset, in-place demotion, pane roles and the
// write-mode fields (wmode, for daemons of 0.5.0 and later).
protocol::InitLine PtyInitLine(AttachSession& s, std::uint16_t cols, std::uint16_t rows);
// PtyInitLine for the current wire size.
protocol::InitLine AttachInitLine(AttachSession& s);

// What one open of the pty stream reports back.
struct OpenOptions {
  bool fresh = false;                      // ask for a fresh carrier
  std::chrono::nanoseconds wait{0};        // how long a carrier may be waited for
  std::function<void()> at_init;           // runs before the init line, when set
  // Closed to give a relay open up; Nil never fires.
  base::Chan<std::monostate> abandon = base::Chan<std::monostate>::Nil();
};
// Dials, logs in, notes the hello and writes the init line; logs one dial
// event. A failed init line closes the stream before the error returns. On
// success the stream has no deadline left.
base::Result<std::shared_ptr<base::Conn>> OpenPTY(AttachSession& s, const OpenOptions& opts = {});

// Keeps the bytes read ahead on conn for the attach of exactly that
// connection, whose reader drains them first (AttachStream takes them).
void StorePrimedHead(AttachSession& s, const std::shared_ptr<base::Conn>& conn, std::string head);

// Installs a freshly opened stream: write bound, start budget, per-stream
// state, the liveness watchdog, the repaint asks, connMu's fields, the ping
// watchdog and the reader thread. Output filters are reset by the output
// part when its reader starts.
void AttachStream(const std::shared_ptr<AttachSession>& s, std::shared_ptr<base::Conn> conn);

// The first open of an attach: OpenPTY (when it fails, the reconnect loop
// until a stream opens or its error ends the attach), then AttachStream, then
// a wait for the remote output to settle (WaitBoxSettle), then the wire size
// once more when the terminal changed meanwhile (before the run watches for
// window changes).
base::Error FirstAttach(const std::shared_ptr<AttachSession>& s);

// Waits, at most 2 s in 50 ms steps, until the remote output has been quiet
// for 250 ms, the stream has ended (its drop waits for the run) or the
// attach ends.
void WaitBoxSettle(AttachSession& s);

// Removes the current stream (closes it); the reader then ends.
void CloseConn(AttachSession& s);

// Sends one terminal frame on the current stream, whole in one write. Nothing
// is sent while disconnected; a failed write closes the stream (the reader
// reports the drop); the caller is never told.
void WritePTY(AttachSession& s, std::uint8_t type, std::string_view payload);
// A reattach by hand begins: from now on typed input is held for the new
// stream (see ReattachHold).
void BeginReattachHold(AttachSession& s);
// Whether a reattach by hand still keeps the keys from the reconnect box.
bool ReattachHoldsKeys(AttachSession& s);
// The reattach's first dial failed: the reconnect box takes the keys typed
// from now on; what was held waits for the stream that comes up. True when
// a reattach hold was keeping the keys until now.
bool HandReattachKeysToBox(AttachSession& s);
// Keystrokes as one input frame (type 1).
void SendInput(AttachSession& s, std::string_view bytes);
// A resize frame (type 2) for cols × rows, noted as the wire size.
void SendResize(AttachSession& s, std::uint16_t cols, std::uint16_t rows);

bool IsConnected(AttachSession& s);
// The connection for a write that bypasses WritePTY (size broadcasts,
// repaint requests, nudges): the live one when connected, else null. While
// a carrier switch holds input it is null and held is true, and a size
// change is owed to the new stream instead.
struct DirectConn {
  std::shared_ptr<WriteBoundConn> conn;
  bool held = false;
};
DirectConn DirectPTYConn(AttachSession& s);
// The stream's connection, connected or not; null while a carrier switch
// holds input (a size change is then owed, as with DirectPTYConn).
std::shared_ptr<WriteBoundConn> CurrentConn(AttachSession& s);

// Counts n more remote output bytes as consumed (n ≤ 0 counts nothing).
void AdvanceConsumedOffset(AttachSession& s, std::int64_t n);

// The start budget: the window after an attach before live output arrives.
// Starting keeps a budget already running.
void StartStartBudget(AttachSession& s);
void EndStartBudget(AttachSession& s);

// The local terminal's size (80 × 24 when unknown).
session::WireSize LocalTerminalSize(AttachSession& s);
// What the wire rows depend on now: a trell block (whose host draws the
// chrome: no rows are kept from the remote), a nested client, the dock.
session::RowsLayout WireLayout(AttachSession& s);
// The wire size for the current terminal and remote screen.
session::WireSize CurrentWireSize(AttachSession& s);
// The terminal's size changed, or the remote screen's reserve did: tells the
// daemon the wire size (leaving `owed` rows to a box), when connected and
// writing. A failed write closes the stream.
void BroadcastRemoteSize(AttachSession& s, int owed = 0);

// Keep-rows, armed once when the attach begins: the setting as loaded then.
void ArmKeepRows(AttachSession& s);
// At every open, before the init line, with keep-rows on: the pty's own rows
// as the daemon lists them (else the rows the terminal gives) are kept.
void HoldPTYRows(AttachSession& s);

// The local terminal's size changed: the new wire size goes to the daemon.
void OnWindowChange(AttachSession& s);

// The rows a full-screen remote program has while the attach keeps the rows
// below them free for the composer box; 0 when no rows are kept that way.
// The local terminal then scrolls within those rows only, as the remote's
// own terminal of that height would.
int AltReserveRows(AttachSession& s);
// The same for the remote program in the alternate screen or not.
int AltReserveRows(AttachSession& s, bool alternate);
// The scroll region that keeps the local terminal's scrolling within those
// rows, the cursor saved around it; empty when no rows are kept that way.
std::string AltReserveRegion(AttachSession& s);
// Writes that region when rows are kept that way: after anything that may
// have reset the local terminal's region (a box that closed, a view that
// gave the screen back, a resize).
void AssertAltReserveRegion(AttachSession& s);


}  // namespace vantel::app::attach
