/*
 * Carries out the harness verbs, each over a connection dialled for it. Most go through Call,
 * which dials, sets the deadline and leaves the request and its answer to Exchange, where a
 * refusal text becomes a typed error by way of Refusal. Wait takes the same steps itself, because
 * it must also tie the connection to a context. Stream and Attach only send their opening message
 * and then pass the connection on inside a StreamConn or an AttachConn. Resolve works on the
 * result of List, and Wake on that of WakeAll.
 */
#include "cli/internal/harnesses/harness_client/harness_client.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "base/chan.h"
#include "base/format.h"
#include "base/json.h"
#include "base/select.h"
#include "core/protocol/address.h"
#include "core/protocol/control.h"
#include "core/protocol/harness_ref.h"
#include "core/protocol/init_line.h"
#include "core/protocol/notice_verbs.h"

namespace vantel::harness_client {
namespace {

constexpr std::string_view kWakeTopic = "session.wake";
constexpr std::string_view kEarlyAttachEnd = "the harness attach closed before its first byte";

// Measured on the steady clock, so setting the system's time does not move a deadline.
base::Deadline After(base::Duration d) { return std::chrono::steady_clock::now() + d; }

// Closes the connection on every way out.
struct Closer {
  // Other holders may share the connection, as the watcher in Wait does, so it is closed
  // explicitly and not left to the last reference.
  std::shared_ptr<base::Conn> conn;
  ~Closer() {
    if (conn) (void)conn->Close();
  }
};

// One exchange on a dialled connection whose deadline is set: the request,
// one reply, then a refusal or the answer decoded into out.
template <class Req, class Ans>
base::Error Exchange(base::Conn& conn, const Hello& hello, std::string_view verb, const Req& request, Ans& out) {
  VANTEL_TRY(protocol::WriteControl(conn, verb, 1, request));
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame reply, protocol::ReadControl(conn));
  // The refusal is looked for before the verb is compared, so an error text counts as a refusal
  // whatever verb its frame carries.
  if (std::string text = protocol::ReplyError(reply.payload); !text.empty()) return Refusal(verb, text, hello);
  // Without this check an answer to another verb could decode into out with its fields left empty
  // and pass for a result.
  if (reply.verb != verb) return base::Errorf("harness_client: %s answered as %q", verb, reply.verb);
  return reply.Decode(out);
}

// The deadline is set once dial has returned, so the time spent dialling does not count against
// it. The hello of the same login goes along, so that a refusal can name the version of the daemon
// that gave it.
template <class Req, class Ans>
base::Error Call(const Dialer& dial, std::string_view verb, base::Duration deadline, const Req& request, Ans& out) {
  VANTEL_ASSIGN_OR_RETURN(Dialled d, dial());
  Closer closer{d.conn};
  d.conn->SetDeadline(After(deadline));
  return Exchange(*d.conn, d.hello, verb, request, out);
}

base::Error EndWith(const Dialer& dial, const protocol::HarnessEndRequest& request) {
  // Rejects a request with both or neither of harness and project before anything is dialled.
  VANTEL_TRY(protocol::Validate(request));
  protocol::OKResponse ok;
  VANTEL_TRY(Call(dial, protocol::kVerbHarnessEnd, kLongDeadline, request, ok));
  // An answer without an error text can still say that nothing was ended; passing it as success
  // would mislead the caller.
  if (!ok.ok) {
    return NewRefusalError(protocol::kVerbHarnessEnd, "harness.end answered without ok", kErrRefused);
  }
  return {};
}

}  // namespace

// ---- CloseOnDone

CloseOnDone::CloseOnDone(const base::Context& ctx, std::function<void()> close) : stop_(0) {
  // The thread captures copies and not this, so it touches no member of the object. Its copy of
  // stop_ must refer to the channel that Stop closes, or the join would wait for ctx. The close
  // function must not call Stop, since the thread would then join itself.
  thread_ = std::thread([done = ctx.Done(), stop = stop_, close = std::move(close)] {
    bool ended = false;
    base::Select sel;
    sel.OnRecv(done, [&](auto) { ended = true; });
    sel.OnRecv(stop, [](auto) {});
    sel.Wait();
    // Runs only when ctx was the branch that ended the select; a Stop that wins leaves the flag
    // false and the connection alone.
    if (ended) close();
  });
}

CloseOnDone::~CloseOnDone() { Stop(); }

void CloseOnDone::Stop() {
  // Makes a second Stop harmless: Wait calls it explicitly and the destructor calls it again, but
  // the channel is closed once.
  if (!thread_.joinable()) return;
  // Must come before the join, which would otherwise last until ctx ends.
  stop_.Close();
  thread_.join();
}

// ---- StreamConn

StreamConn::StreamConn(std::shared_ptr<base::Conn> conn, Hello hello) : conn_(std::move(conn)), hello_(std::move(hello)) {}

// A stream that is dropped without Close still gives up its connection; the result is ignored, as
// a destructor has nobody to hand it to.
StreamConn::~StreamConn() { (void)conn_->Close(); }

base::Error StreamConn::Next(protocol::SessionSyncChunk& chunk) {
  protocol::ControlFrame frame;
  // The frame is read through the member buf_, so only one Next may run at a time.
  base::Error err = protocol::ReadControlInto(*conn_, frame, buf_);
  // Emptied before decoding, so that a field this frame leaves out does not keep its value from
  // the previous chunk.
  chunk = protocol::SessionSyncChunk{};
  if (!err) err = frame.Decode(chunk);
  if (err) {
    // A decoding that failed midway may have filled some fields; the caller must not see them.
    chunk = protocol::SessionSyncChunk{};
    return err;
  }
  // An error under another kind is data: kind "end" with error "gone" is returned as an ordinary
  // chunk, while the same text under "error" or no kind is a refusal.
  if (!chunk.error.empty() && (chunk.kind.empty() || chunk.kind == "error")) {
    return Refusal(protocol::kVerbHarnessStream, chunk.error, hello_);
  }
  return {};
}

base::Error StreamConn::Close() { return conn_->Close(); }

// ---- AttachConn

AttachConn::AttachConn(std::shared_ptr<base::Conn> conn, Hello hello)
    : conn_(std::move(conn)), hello_(std::move(hello)) {}

base::Result<std::size_t> AttachConn::Read(char* buf, std::size_t n) {
  base::Result<std::size_t> got = conn_->Read(buf, n);
  if (got.ok()) {
    // A read of zero bytes does not count as the first byte. The release store pairs with the
    // acquire load in seen(), which another thread may call.
    if (*got > 0) seen_.store(true, std::memory_order_release);
    return got;
  }
  // Only an end of stream is reinterpreted; a passed deadline or another failure keeps its own
  // error even before the first byte.
  if (base::Is(got.error(), base::kEOF) && !seen()) return NewTooOldError(hello_.Version, kEarlyAttachEnd);
  return got;
}

base::Error AttachConn::Write(std::string_view data) { return conn_->Write(data); }

// ---- Client

Client::Client(Dialer dial_control, Dialer dial_stream)
    : dial_control_(std::move(dial_control)), dial_stream_(std::move(dial_stream)) {}

base::Result<std::vector<protocol::HarnessInfo>> Client::List(std::string_view project) const {
  // An empty project skips the check and goes into the request as it is.
  if (!project.empty()) VANTEL_TRY(protocol::ValidateHarnessProject(project));
  protocol::HarnessListResponse resp;
  VANTEL_TRY(Call(dial_control_, protocol::kVerbHarnessList, kShortDeadline,
                  protocol::HarnessListRequest{.project = std::string(project)}, resp));
  // A member of a local is not moved implicitly on return, so without std::move the list would be
  // copied.
  return std::move(resp.harnesses);
}

base::Result<protocol::HarnessInfo> Client::Start(const protocol::HarnessStartRequest& request) const {
  // Only the outcome of the parse matters here; the reference is sent as the caller wrote it.
  VANTEL_TRY(protocol::ParseHarnessRef(request.harness).error());
  protocol::HarnessStartResponse resp;
  VANTEL_TRY(Call(dial_control_, protocol::kVerbHarnessStart, kLongDeadline, request, resp));
  return std::move(resp.harness);
}

base::Result<protocol::HarnessReadResponse> Client::Read(std::string_view ref, std::optional<int64_t> lines,
                                                         bool raw) const {
  VANTEL_TRY(protocol::ParseHarnessRef(ref).error());
  protocol::HarnessReadResponse resp;
  VANTEL_TRY(Call(dial_control_, protocol::kVerbHarnessRead, kShortDeadline,
                  protocol::HarnessReadRequest{.harness = std::string(ref), .lines = lines, .raw = raw}, resp));
  return resp;
}

base::Result<protocol::HarnessInfo> Client::Status(std::string_view ref) const {
  VANTEL_TRY(protocol::ParseHarnessRef(ref).error());
  protocol::HarnessStatusResponse resp;
  VANTEL_TRY(Call(dial_control_, protocol::kVerbHarnessStatus, kShortDeadline,
                  protocol::HarnessRefRequest{.harness = std::string(ref)}, resp));
  return std::move(resp.harness);
}

base::Error Client::End(std::string_view ref) const {
  // An empty ref leaves both fields empty, which EndWith rejects, so a missing name never reaches
  // the daemon as a request to end something.
  return EndWith(dial_control_, protocol::HarnessEndRequest{.harness = std::string(ref), .project = ""});
}

base::Error Client::EndProject(std::string_view project) const {
  return EndWith(dial_control_, protocol::HarnessEndRequest{.harness = "", .project = std::string(project)});
}

base::Error CheckWait(std::string_view ref, const std::vector<std::string>& states, base::Duration timeout) {
  // A bad ref keeps the parser's own error; only the time-out and state failures below wrap
  // kErrInvalidWait. Checks run in this order and the first failure is the one reported.
  VANTEL_TRY(protocol::ParseHarnessRef(ref).error());
  if (timeout < base::Duration(0)) {
    return base::Errorf("%w: negative timeout %s", kErrInvalidWait, base::FormatDuration(timeout));
  }
  for (const std::string& s : states) {
    if (!protocol::IsValidHarnessState(s)) return base::Errorf("%w: unknown state %q", kErrInvalidWait, s);
  }
  return {};
}

base::Result<protocol::HarnessInfo> Client::Wait(const base::Context& ctx, std::string_view ref,
                                                 const std::vector<std::string>& states,
                                                 base::Duration timeout) const {
  VANTEL_TRY(CheckWait(ref, states, timeout));
  VANTEL_ASSIGN_OR_RETURN(Dialled d, dial_control_());
  // Declared after the closer: the watcher is stopped first, the
  // connection closed after it.
  Closer closer{d.conn};
  // The dialer takes no context, so a ctx that ended while dialling takes effect here. The
  // callback holds its own reference to the connection.
  CloseOnDone watcher(ctx, [conn = d.conn] { (void)conn->Close(); });
  // The grace leaves time for the daemon's own time-out answer to arrive: a wait of 90 s gets a
  // deadline of 95 s, and one of 0 gets 5 s.
  d.conn->SetDeadline(After(timeout + kWaitGrace));
  // The cast drops fractions of a millisecond: 1,999,999 ns is sent as 1.
  protocol::HarnessWaitRequest req{
      .harness = std::string(ref),
      .states = states,
      .timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()};
  protocol::HarnessStatusResponse resp;
  base::Error err = Exchange(*d.conn, d.hello, protocol::kVerbHarnessWait, req, resp);
  // Joined before ctx is consulted, so the watcher can no longer close the connection while the
  // outcome is decided.
  watcher.Stop();
  // Comes before err, because the watcher's close makes the exchange fail with a connection error
  // that would hide the cause. An answer that arrived is dropped too if ctx has ended by now.
  if (base::Error ended = ctx.Err()) return ended;
  if (err) return err;
  return std::move(resp.harness);
}

base::Result<protocol::HarnessQuotaResponse> Client::Quota(bool refresh, std::string_view kind) const {
  protocol::HarnessQuotaRequest req{.refresh = refresh, .kind = std::string(kind)};
  VANTEL_TRY(protocol::Validate(req));
  protocol::HarnessQuotaResponse resp;
  VANTEL_TRY(Call(dial_control_, protocol::kVerbHarnessQuota, kLongDeadline, req, resp));
  return resp;
}

base::Result<protocol::HarnessAgentsResponse> Client::Agents(bool refresh) const {
  protocol::HarnessAgentsResponse resp;
  VANTEL_TRY(Call(dial_control_, protocol::kVerbHarnessAgents, kLongDeadline,
                  protocol::HarnessAgentsRequest{.refresh = refresh}, resp));
  return resp;
}

base::Result<WakeModes> Client::WakeAll(const std::vector<std::string>& refs) const {
  // Every ref is checked before anything is sent, so one bad ref fails the whole call and no
  // partial map comes back.
  for (const std::string& ref : refs) VANTEL_TRY(protocol::ParseHarnessRef(ref).error());
  WakeModes modes;
  if (refs.empty()) return modes;
  protocol::NotifyLatestRequest req{.topics = {std::string(kWakeTopic)}, .subjects = {}};
  for (const std::string& ref : refs) {
    // A ref travels as an address with the tag "h", such as "h:2025-01-01-p/a"; the loop below
    // parses each subject back and compares tag and name.
    req.subjects.push_back(protocol::Address{.user = "", .box = "", .tag = "h", .name = ref, .fingerprint = ""}.String());
  }
  protocol::NotifyLatestResponse resp;
  VANTEL_TRY(Call(dial_control_, protocol::kVerbNotifyLatest, kShortDeadline, req, resp));
  for (const std::string& ref : refs) {
    const protocol::Notice* latest = nullptr;
    for (const protocol::Notice& n : resp.notices) {
      if (n.topic != kWakeTopic) continue;
      base::Result<protocol::Address> subject = protocol::ParseAddress(n.subject);
      if (!subject.ok() || subject->tag != "h" || subject->name != ref) continue;
      auto field = n.fields.find("wakeable");
      // is_string must be tested before text() is used. A notice with an unusable mode is skipped
      // entirely, so a newer "soon" does not hide an older "push".
      if (field == n.fields.end() || !field->second.is_string() || !protocol::IsValidSessionWake(field->second.text())) continue;
      // A later notice wins a tie.
      if (latest == nullptr || n.at >= latest->at) latest = &n;
    }
    // The field is present, since a notice becomes latest only after the lookup above succeeded.
    if (latest != nullptr) modes[ref] = latest->fields.at("wakeable").text();
  }
  return modes;
}

base::Result<std::string> Client::Wake(std::string_view ref) const {
  VANTEL_ASSIGN_OR_RETURN(WakeModes modes, WakeAll({std::string(ref)}));
  auto it = modes.find(std::string(ref));
  return it == modes.end() ? std::string() : it->second;
}

base::Result<protocol::HarnessInfo> Client::Resolve(std::string_view ref) const {
  VANTEL_ASSIGN_OR_RETURN(protocol::HarnessRef query, protocol::ParseHarnessRef(ref));
  VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::HarnessInfo> listed, List(query.project));
  std::vector<const protocol::HarnessInfo*> candidates;
  for (const protocol::HarnessInfo& h : listed) {
    base::Result<protocol::HarnessRef> own = protocol::ParseHarnessRef(h.harness);
    // Compares the project parsed from the listed reference itself; entries that do not parse are
    // passed over and do not fail the call.
    if (!own.ok() || own->project != query.project) continue;
    // An exact name wins at once, whatever candidates were gathered before it: "web" is found even
    // when "webapp" is listed first.
    if (own->name == query.name) return h;
    // The pointers refer into listed, which must stay unchanged until the end of the function.
    if (own->name.starts_with(query.name)) candidates.push_back(&h);
  }
  if (candidates.empty()) return base::Errorf("%w: %q", kErrNoSuchHarness, ref);
  if (candidates.size() == 1) return *candidates.front();
  std::vector<std::string> names;
  for (const protocol::HarnessInfo* h : candidates) names.push_back(h->harness);
  return NewAmbiguousError(ref, std::move(names));
}

base::Result<Hello> Client::Hello() const {
  VANTEL_ASSIGN_OR_RETURN(Dialled d, dial_control_());
  // Here a failed close is the result, in place of the hello.
  if (base::Error err = d.conn->Close()) return err;
  return d.hello;
}

base::Result<std::unique_ptr<StreamConn>> Client::Stream(std::string_view ref, int64_t from_line, int64_t max_lines,
                                                         bool no_transcript) const {
  protocol::HarnessStreamRequest req{.harness = std::string(ref),
                                     .transcript_from_line = from_line,
                                     .transcript_max_lines = max_lines,
                                     .no_transcript = no_transcript};
  VANTEL_TRY(protocol::Validate(req));
  VANTEL_ASSIGN_OR_RETURN(Dialled d, dial_control_());
  // No Closer here, since on success the connection must outlive this call; the failure path
  // therefore closes it by hand.
  if (base::Error err = protocol::WriteControl(*d.conn, protocol::kVerbHarnessStream, 1, req)) {
    (void)d.conn->Close();
    return err;
  }
  return std::make_unique<StreamConn>(std::move(d.conn), std::move(d.hello));
}

base::Result<std::unique_ptr<AttachConn>> Client::Attach(std::string_view ref, uint16_t cols, uint16_t rows,
                                                         int64_t from_offset, bool view) const {
  VANTEL_TRY(protocol::ParseHarnessRef(ref).error());
  VANTEL_ASSIGN_OR_RETURN(Dialled d, dial_stream_());
  protocol::InitLine line{.kind = "harness", .cols = cols, .rows = rows, .from_offset = from_offset,
                          .harness = std::string(ref), .view = view};
  // Success means only that the line was written. Whether the daemon serves it shows at the first
  // Read.
  if (base::Error err = protocol::EncodeInitLine(*d.conn, line)) {
    (void)d.conn->Close();
    return err;
  }
  // AttachConn has no destructor that closes, unlike StreamConn, so the caller has to call Close.
  return std::make_unique<AttachConn>(std::move(d.conn), std::move(d.hello));
}

}  // namespace vantel::harness_client
