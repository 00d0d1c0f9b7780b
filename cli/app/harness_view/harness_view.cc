/*
 * Supplies the pieces an attach needs to show a harness: clients that dial it, the admission of a
 * freshly dialled stream, the init line, and the status texts. A show builds the ShownHarness
 * record around a client, dials, writes initLine's result to the connection and passes it through
 * admitHarnessStream, whose head the reader consumes before the connection itself. The record's
 * info is a snapshot that refreshInfo replaces whole; infoOrRef copies it, and writer works from
 * that copy. Text that came from outside goes through display_text::Clean before it is returned
 * for display.
 */
#include "cli/app/harness_view/harness_view.h"

#include <utility>

#include "base/format.h"
#include "base/io.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/harness_attach/harness_attach_loop.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/harnesses/harness_client/harness_client.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/harness_ref.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::harness_view {

namespace {

// Reads the credentials at the moment of the call, so a dialer that calls it for each dial follows
// a change of login. With no current credentials the result is an empty state, not an error.
route::AuthState RouteAuthOf(AttachSession& s) {
  const std::shared_ptr<const client_auth::AuthState> a = attach::CurrentAuth(s);
  if (!a) return {};
  return route::AuthState{.user = a->user, .signers = a->signers, .origin = a->origin};
}

}  // namespace

base::Error NewHarnessRefusal(std::string_view reason) {
  // Cleaned once and used twice: base::As finds the typed refusal, and Text() gives the very same
  // string.
  std::string text = display_text::Clean(reason);
  return base::Error::Make(HarnessRefusal{text}, text);
}

base::Result<PrimedConn> admitHarnessStream(std::shared_ptr<base::Conn> conn, base::Duration wait) {
  // The wait becomes one fixed point in time, so a frame that arrives in several pieces does not
  // get a new wait for each piece.
  conn->SetReadDeadline(std::chrono::steady_clock::now() + wait);
  base::Result<protocol::PTYFrame> first = protocol::ReadPTYFrame(*conn);
  // Cleared before the result is looked at: an admitted connection lives on in the attach, where a
  // leftover deadline would turn a quiet harness into a read time-out.
  conn->SetDeadline(base::Deadline{});
  if (!first.ok()) {
    (void)conn->Close();
    return first.error();
  }
  if (first->type == protocol::pty::kClosed) {
    (void)conn->Close();
    // A closed frame whose payload does not decode is still a refusal, only with an empty reason.
    base::Result<std::string> reason = protocol::DecodeClosed(first->payload);
    return NewHarnessRefusal(reason.ok() ? *reason : std::string());
  }
  // The frame has already been taken off the connection. Encoding it again into memory lets the
  // reader parse it as if it had just arrived; without this the first output would be lost.
  base::StringWriter head;
  if (base::Error err = protocol::WritePTYFrame(head, first->type, first->payload)) {
    (void)conn->Close();
    return err;
  }
  return PrimedConn{std::move(conn), head.data()};
}

std::shared_ptr<const harness_client::Client> harnessClient(AttachSession& attach) {
  // The client lives in the shown harness, which the record holds: a dialer
  // holding the record would keep it alive for ever.
  AttachSession* s = &attach;
  // Captures a plain pointer, so the client must not be used once the record is gone. In return
  // each dial sees the socket and credentials of that moment.
  harness_client::Dialer control = [s]() -> base::Result<harness_client::Dialled> {
    VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn,
                            route::ExchangeSteps().openControl(s->args.socket, RouteAuthOf(*s)));
    // The control dial yields only a connection, so the version is the one the attach already
    // knows; the stream dialer below reports the one from its own hello.
    return harness_client::Dialled{std::move(conn), harness_client::Hello{.Version = s->stream.daemon.Version()}};
  };
  harness_client::Dialer stream = [s]() -> base::Result<harness_client::Dialled> {
    route::PhasedOpen opened = route::dialStream(s->args.socket, {}, kHarnessDialLimit, RouteAuthOf(*s));
    if (opened.error) return opened.error;
    return harness_client::Dialled{std::move(opened.stream), harness_client::Hello{.Version = opened.hello.version}};
  };
  return std::make_shared<const harness_client::Client>(std::move(control), std::move(stream));
}

std::shared_ptr<const harness_client::Client> detachedHarnessClient(AttachSession& attach) {
  const std::string socket = attach.args.socket;
  const route::AuthState auth = RouteAuthOf(attach);
  const std::string version = attach.stream.daemon.Version();
  // Everything is captured by value, so a change of credentials after this point is not seen by
  // this client.
  harness_client::Dialer control = [socket, auth, version]() -> base::Result<harness_client::Dialled> {
    VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, route::ExchangeSteps().openControl(socket, auth));
    return harness_client::Dialled{std::move(conn), harness_client::Hello{.Version = version}};
  };
  harness_client::Dialer stream = [socket, auth]() -> base::Result<harness_client::Dialled> {
    route::PhasedOpen opened = route::dialStream(socket, {}, kHarnessDialLimit, auth);
    if (opened.error) return opened.error;
    return harness_client::Dialled{std::move(opened.stream), harness_client::Hello{.Version = opened.hello.version}};
  };
  return std::make_shared<const harness_client::Client>(std::move(control), std::move(stream));
}

// The saved session fields keep their defaults here: swapToHarness fills them from the session,
// switchHarness copies them from the previous record.
std::shared_ptr<ShownHarness> newShownHarness(std::string ref, std::shared_ptr<const harness_client::Client> client,
                                              bool view) {
  auto h = std::make_shared<ShownHarness>();
  h->ref = std::move(ref);
  h->client = std::move(client);
  h->view.store(view);
  return h;
}

// h.acp is set by detectACP, so that has to run before the line is built; otherwise an ACP harness
// would be opened for writing.
protocol::InitLine initLine(const ShownHarness& h, std::uint16_t cols, std::uint16_t rows, std::int64_t offset) {
  protocol::InitLine line;
  line.kind = "harness";
  line.harness = h.ref;
  line.cols = cols;
  line.rows = rows;
  line.from_offset = offset;
  // An ACP harness's stream is only ever watched: its transcript is read,
  // nothing is typed into it.
  line.view = h.view.load() || h.acp != nullptr;
  return line;
}

void refreshInfo(ShownHarness& h) {
  if (!h.client) return;
  base::Result<protocol::HarnessInfo> got = h.client->Status(h.ref);
  // A new object is stored instead of the old one being changed, so a reader still holding the
  // previous snapshot keeps a consistent one.
  if (got.ok()) h.info.store(std::make_shared<const protocol::HarnessInfo>(std::move(*got)));
}

protocol::HarnessInfo infoOrRef(const ShownHarness& h) {
  if (std::shared_ptr<const protocol::HarnessInfo> info = h.info.load()) return *info;
  protocol::HarnessInfo only;
  only.harness = h.ref;
  return only;
}

std::string name(std::string_view ref) {
  // "2025-01-01-demo/web" gives "web"; "not a ref" does not parse and comes back whole.
  base::Result<protocol::HarnessRef> parsed = protocol::ParseHarnessRef(ref);
  return display_text::Clean(parsed.ok() ? std::string_view(parsed->name) : ref);
}

write_gate::Writer writer(const ShownHarness& h) {
  const protocol::HarnessInfo info = infoOrRef(h);
  if (!info.writer) return {};
  return write_gate::FromSessionWriter(info.writer);
}

std::string shownRef(AttachSession& s) {
  // Loaded once into a local, so the harness cannot vanish between the null check and the use of
  // its ref.
  const std::shared_ptr<ShownHarness> h = s.harness.shown.load();
  return h ? display_text::Clean(h->ref) : std::string();
}

int unreadMessages(AttachSession& s) {
  std::lock_guard lk(s.messages.mdesk.mu);
  return static_cast<int>(s.messages.mdesk.msgs.size());
}

bool alreadyShowing(const ShownHarness& current, std::string_view ref, bool view, bool writing_now) {
  if (current.ref != ref || current.ended.load() || current.view.load() != view) return false;
  // A writer whose gate was demoted gets false, so asking for the same harness again opens a new
  // stream and can regain the write mode. For a viewer the gate does not matter.
  return view || writing_now;
}

std::string harnessGoneLine(std::string_view ref, std::string_view reason, const protocol::HarnessInfo& info) {
  // The status outranks the close reason: "exited" with code 1 gives "exited (code 1)" whatever
  // the reason says, while a running harness closed with "evicted" falls through to the reason.
  if (std::optional<std::string> end = harness_attach::HarnessEndLine(ref, info)) {
    return "harness " + *end + " — /back";
  }
  return base::Sprintf("harness %s closed (%s) — /back", display_text::Clean(ref), display_text::Clean(reason));
}

std::string harnessEntryFeedback(std::string_view ref, const base::Error& err) {
  return "✗ harness " + display_text::Clean(ref) + ": " + display_text::Clean(err.Text());
}

}  // namespace vantel::app::harness_view
