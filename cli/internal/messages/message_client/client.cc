#include "cli/internal/messages/message_client/client.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "base/chan.h"
#include "base/format.h"
#include "base/select.h"
#include "core/protocol/address.h"

namespace vantel::message_client {
namespace {

constexpr std::uint64_t kRequestID = 1;
const base::json::Raw kEmptyObject("{}");

base::Deadline In(base::Duration d) { return std::chrono::steady_clock::now() + d; }

// One exchange over a fresh connection from dial (see Client::Exchange).
base::Error ExchangeOn(const Dialer& dial, std::string_view verb, const base::json::Raw& request,
                       base::Duration timeout, std::string* payload, Dialed* keep) {
  VANTEL_ASSIGN_OR_RETURN(Dialed d, dial());
  d.conn->SetDeadline(In(timeout));
  base::Error err = protocol::WriteControl(*d.conn, verb, kRequestID, request);
  if (!err) {
    base::Result<protocol::ControlFrame> reply = protocol::ReadControl(*d.conn);
    if (!reply.ok()) {
      err = reply.error();
    } else if (!(err = CheckReply(verb, d.hello.Version, *reply))) {
      *payload = std::move(reply->payload);
    }
  }
  if (err || keep == nullptr) {
    (void)d.conn->Close();
    return err;
  }
  *keep = std::move(d);
  return {};
}

template <class Rep>
base::Error CallOn(const Dialer& dial, std::string_view verb, const base::json::Raw& request, Rep& reply,
                   base::Duration timeout) {
  std::string payload;
  VANTEL_TRY(ExchangeOn(dial, verb, request, timeout, &payload, nullptr));
  return base::json::Unmarshal(payload, reply);
}

// The text body of a fingerprint: without a leading "SHA256:".
std::string_view FPBody(std::string_view fp) {
  if (fp.starts_with(protocol::kFingerprintPrefix)) fp.remove_prefix(protocol::kFingerprintPrefix.size());
  return fp;
}

std::string DeviceAddress(const protocol::EnrolledKey& key) {
  return protocol::Address{.tag = std::string(protocol::kTagDevice), .name = key.label, .fingerprint = key.fp}
      .String();
}

}  // namespace

base::Error CheckReply(std::string_view sent, std::string_view version, const protocol::ControlFrame& reply) {
  if (std::string text = protocol::ReplyError(reply.payload); !text.empty()) return Refusal(sent, text, version);
  if (reply.verb != sent) {
    return base::Error::Wrap(base::Sprintf("message_client: %s answered as %q", sent, reply.verb), {kErrOutOfStep});
  }
  return {};
}

// --- Stream -----------------------------------------------------------------

Stream::Stream(std::shared_ptr<base::Conn> conn, message_client::Hello hello, std::string verb)
    : conn_(std::move(conn)), hello_(std::move(hello)), verb_(std::move(verb)) {}

base::Result<protocol::ControlFrame> Stream::ReadFrame() {
  protocol::ControlFrame frame;
  VANTEL_TRY(protocol::ReadControlInto(*conn_, frame, buf_));
  return frame;
}

base::Error Stream::Accept(const protocol::ControlFrame& frame, std::initializer_list<std::string_view> verbs) const {
  if (frame.verb == verb_ && frame.id != 0) return CheckReply(verb_, hello_.Version, frame);
  for (std::string_view v : verbs) {
    if (frame.verb == v) return {};
  }
  return base::Error::Wrap(base::Sprintf("message_client: %s stream carried %q", verb_, frame.verb), {kErrOutOfStep});
}

base::Result<protocol::MessageWatchEvent> Stream::NextMessage() {
  protocol::MessageWatchEvent ev;
  VANTEL_TRY(Next(ev, {protocol::kVerbMessageEvent, protocol::kVerbMessageStateEvent}));
  return ev;
}

base::Result<protocol::NoticeFrame> Stream::NextNotice() {
  protocol::NoticeFrame frame;
  VANTEL_TRY(Next(frame, {protocol::kVerbNotice}));
  return frame;
}

base::Result<protocol::LinkEvent> Stream::NextLink() {
  protocol::LinkEvent ev;
  VANTEL_TRY(Next(ev, {protocol::kVerbLinkWatch}));
  return ev;
}

void Stream::Close() { (void)conn_->Close(); }

// --- Client -----------------------------------------------------------------

Client::Client(Dialer dial) : dial_(std::move(dial)) {}

std::shared_ptr<Client> New(Dialer dial) { return std::make_shared<Client>(std::move(dial)); }

base::Error Client::Exchange(std::string_view verb, const base::json::Raw& request, base::Duration timeout,
                             std::string* payload, Dialed* keep) {
  return ExchangeOn(dial_, verb, request, timeout, payload, keep);
}

base::Result<protocol::MessageSendResponse> Client::Send(const protocol::MessageSendRequest& req) {
  VANTEL_TRY(req.Validate());
  protocol::MessageSendResponse rep;
  VANTEL_TRY(Call(protocol::kVerbMessageSend, req, rep));
  return rep;
}

base::Result<std::vector<protocol::MessageEntry>> Client::Inbox(bool pending, int limit) {
  protocol::MessageInboxResponse rep;
  VANTEL_TRY(Call(protocol::kVerbMessageInbox, protocol::MessageInboxRequest{.pending = pending, .limit = limit}, rep));
  return std::move(rep.messages);
}

base::Result<protocol::MessageStatusResponse> Client::Status(std::string_view id) {
  protocol::MessageStatusResponse rep;
  VANTEL_TRY(Call(protocol::kVerbMessageStatus, protocol::MessageRefRequest{.id = std::string(id)}, rep));
  return rep;
}

base::Result<protocol::MessageStatusResponse> Client::Wait(const base::Context& ctx, std::string_view id,
                                                           std::string_view until, int64_t timeout_ms) {
  protocol::MessageWaitRequest req{.id = std::string(id), .until = std::string(until), .timeout_ms = timeout_ms};
  VANTEL_TRY(req.Validate());
  VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(req));
  using Outcome = base::Result<protocol::MessageStatusResponse>;
  // The exchange's connection, closed when ctx ends first: the daemon sees
  // the wait abandoned, and the exchange ends at once.
  struct Line {
    std::mutex mu;
    std::shared_ptr<base::Conn> conn;  // under mu
    bool abandoned = false;            // under mu
  };
  auto line = std::make_shared<Line>();
  Dialer dial = [dial = dial_, line]() -> base::Result<Dialed> {
    VANTEL_ASSIGN_OR_RETURN(Dialed d, dial());
    std::lock_guard lock(line->mu);
    if (line->abandoned) (void)d.conn->Close();
    line->conn = d.conn;
    return d;
  };
  base::Chan<Outcome> done(1);
  const base::Duration deadline = std::chrono::milliseconds(timeout_ms) + kCallDeadline;
  std::thread exchange([dial = std::move(dial), raw = base::json::Raw(std::move(raw)), done, deadline] {
    protocol::MessageStatusResponse rep;
    base::Error err = CallOn(dial, protocol::kVerbMessageWait, raw, rep, deadline);
    (void)done.TrySend(err ? Outcome(err) : Outcome(std::move(rep)));
  });
  std::optional<Outcome> got;
  base::Select sel;
  sel.OnRecv(done, [&](std::optional<Outcome> v) { got = std::move(v); });
  sel.OnRecv(ctx.Done(), [&](std::optional<std::monostate>) {
    std::lock_guard lock(line->mu);
    line->abandoned = true;
    if (line->conn) (void)line->conn->Close();
  });
  sel.Wait();
  exchange.join();
  if (!got) return ctx.Err();
  return std::move(*got);
}

base::Result<std::vector<protocol::HistoryEntry>> Client::History(std::string_view endpoint, std::string_view project,
                                                                  std::string_view since, int limit) {
  protocol::MessageHistoryResponse rep;
  VANTEL_TRY(Call(protocol::kVerbMessageHistory,
                  protocol::MessageHistoryRequest{.endpoint = std::string(endpoint),
                                                  .project = std::string(project),
                                                  .since = std::string(since),
                                                  .limit = limit},
                  rep));
  return std::move(rep.entries);
}

base::Error Client::Claim(std::string_view loop) {
  protocol::MessageClaimRequest req{.loop = std::string(loop)};
  VANTEL_TRY(req.Validate());
  return Ok(protocol::kVerbMessageClaim, req);
}

base::Error Client::Ack(std::string_view id) {
  return Ok(protocol::kVerbMessageAck, protocol::MessageRefRequest{.id = std::string(id)});
}

base::Result<std::vector<protocol::MessageDraft>> Client::Drafts() {
  protocol::MessageDraftsResponse rep;
  VANTEL_TRY(CallFor(protocol::kVerbMessageDrafts, kEmptyObject, rep, kCallDeadline));
  return std::move(rep.drafts);
}

base::Result<protocol::MessageSendResponse> Client::Confirm(const protocol::MessageConfirmRequest& req) {
  VANTEL_TRY(req.Validate());
  protocol::MessageSendResponse rep;
  VANTEL_TRY(Call(protocol::kVerbMessageConfirm, req, rep));
  return rep;
}

base::Error Client::Handover(std::string_view id) {
  protocol::MessageHandoverRequest req{.id = std::string(id)};
  VANTEL_TRY(req.Validate());
  return Ok(protocol::kVerbMessageHandover, req);
}

base::Error Client::Discard(std::string_view id) {
  return Ok(protocol::kVerbMessageDiscard, protocol::MessageDraftRef{.id = std::string(id)});
}

base::Result<protocol::NotifyPublishResponse> Client::Publish(const protocol::NotifyPublishRequest& req) {
  VANTEL_TRY(req.Validate());
  protocol::NotifyPublishResponse rep;
  VANTEL_TRY(Call(protocol::kVerbNotifyPublish, req, rep));
  return rep;
}

base::Result<std::vector<protocol::Notice>> Client::Latest(const std::vector<std::string>& topics,
                                                           const std::vector<std::string>& subjects) {
  protocol::NotifyLatestRequest req{.topics = topics, .subjects = subjects};
  VANTEL_TRY(req.Validate());
  protocol::NotifyLatestResponse rep;
  VANTEL_TRY(Call(protocol::kVerbNotifyLatest, req, rep));
  return std::move(rep.notices);
}

base::Result<std::vector<protocol::NoticeSchema>> Client::Topics() {
  protocol::NotifyTopicsResponse rep;
  VANTEL_TRY(CallFor(protocol::kVerbNotifyTopics, kEmptyObject, rep, kCallDeadline));
  return std::move(rep.topics);
}

base::Result<protocol::NotifyEnqueueResponse> Client::Enqueue(std::string_view origin_sid,
                                                              const protocol::NotifyPush& notification) {
  protocol::NotifyEnqueueResponse rep;
  VANTEL_TRY(Call(protocol::kVerbNotifyEnqueue,
                  protocol::NotifyEnqueueRequest{.origin_sid = std::string(origin_sid), .notification = notification},
                  rep));
  return rep;
}

base::Result<protocol::Grant> Client::Grant(const protocol::GrantNewRequest& req) {
  VANTEL_TRY(req.Validate());
  protocol::GrantNewResponse rep;
  VANTEL_TRY(Call(protocol::kVerbGrantNew, req, rep));
  return std::move(rep.grant);
}

base::Result<std::vector<protocol::Grant>> Client::Grants() {
  protocol::GrantListResponse rep;
  VANTEL_TRY(CallFor(protocol::kVerbGrantList, kEmptyObject, rep, kCallDeadline));
  return std::move(rep.grants);
}

base::Error Client::Revoke(std::string_view id) {
  return Ok(protocol::kVerbGrantRevoke, protocol::GrantRevokeRequest{.id = std::string(id)});
}

base::Result<protocol::PolicyCheckResponse> Client::Check(std::string_view from, std::string_view to,
                                                          std::string_view kind) {
  protocol::PolicyCheckRequest req{.from = std::string(from), .to = std::string(to), .kind = std::string(kind)};
  VANTEL_TRY(req.Validate());
  protocol::PolicyCheckResponse rep;
  VANTEL_TRY(Call(protocol::kVerbPolicyCheck, req, rep));
  return rep;
}

base::Result<std::vector<protocol::Link>> Client::Links(std::string_view endpoint, std::string_view since) {
  protocol::LinkListResponse rep;
  VANTEL_TRY(Call(protocol::kVerbLinkList,
                  protocol::LinkListRequest{.endpoint = std::string(endpoint), .since = std::string(since)}, rep));
  return std::move(rep.links);
}

base::Result<Stream> Client::OpenRaw(std::string_view verb, const base::json::Raw& request) {
  // Only a refusal or a reply of another verb fails the opening; its ok
  // member is not looked at.
  Dialed d;
  std::string payload;
  VANTEL_TRY(Exchange(verb, request, kCallDeadline, &payload, &d));
  d.conn->SetDeadline(base::Deadline{});  // events come when they come
  return Stream(std::move(d.conn), std::move(d.hello), std::string(verb));
}

base::Result<Stream> Client::Watch(std::string_view endpoint) {
  return Open(protocol::kVerbMessageWatch, protocol::MessageWatchRequest{.endpoint = std::string(endpoint)});
}

base::Result<Stream> Client::Subscribe(const std::vector<std::string>& topics,
                                       const std::vector<std::string>& subjects, bool keep) {
  protocol::NotifySubscribeRequest req{.topics = topics, .subjects = subjects, .keep = keep};
  VANTEL_TRY(req.Validate());
  return Open(protocol::kVerbNotifySubscribe, req);
}

base::Result<Stream> Client::WatchLinks(std::string_view endpoint) {
  return Open(protocol::kVerbLinkWatch, protocol::LinkWatchRequest{.endpoint = std::string(endpoint)});
}

base::Result<message_client::Hello> Client::Hello() {
  VANTEL_ASSIGN_OR_RETURN(Dialed d, dial_());
  (void)d.conn->Close();
  return d.hello;
}

// --- devices ----------------------------------------------------------------

namespace {

// The daemon's refusal of its device list.
struct DeviceListRefused {};

}  // namespace

base::Result<std::vector<protocol::EnrolledKey>> Client::Enrolled() {
  std::lock_guard lock(mu_);
  if (listed_) return devices_;
  protocol::DevicesListResponse rep;
  VANTEL_TRY(CallFor(protocol::kVerbDevicesList, kEmptyObject, rep, kCallDeadline));
  if (!rep.error.empty()) return base::Error::Make(DeviceListRefused{}, rep.error);
  devices_ = std::move(rep.enrolled);
  listed_ = true;
  return devices_;
}

base::Result<std::string> Client::ResolveEndpoint(std::string_view input) {
  base::Result<protocol::Address> parsed = protocol::ParseAddress(input);
  // Not a device, or a whole fingerprint: the daemon judges it.
  if (!parsed.ok() || parsed->tag != protocol::kTagDevice || protocol::IsFullFingerprint(parsed->fingerprint)) {
    return std::string(input);
  }
  if (!parsed->box.empty()) {
    const std::string box = parsed->user.empty() ? parsed->box : parsed->user + "@" + parsed->box;
    return NewDeviceError({.Input = std::string(input), .Box = box, .Kind = kErrDeviceOnAnotherBox});
  }
  base::Result<std::vector<protocol::EnrolledKey>> listed = Enrolled();
  if (!listed.ok()) {
    // The daemon answered but keeps its devices from this key: the address
    // matches none this key can name, which is what stopped the verb.
    if (base::As<DeviceListRefused>(listed.error()) != nullptr || base::As<RefusalError>(listed.error()) != nullptr) {
      return NewDeviceError({.Input = std::string(input), .Kind = kErrNoSuchDevice});
    }
    return listed.error();
  }
  const std::vector<protocol::EnrolledKey>& keys = *listed;
  const std::string_view want_fp = FPBody(parsed->fingerprint);
  std::vector<std::string> kept;
  for (const protocol::EnrolledKey& key : keys) {
    if (!parsed->name.empty() && key.label != parsed->name) continue;
    if (!FPBody(key.fp).starts_with(want_fp)) continue;
    kept.push_back(DeviceAddress(key));
  }
  if (kept.size() == 1) return kept.front();
  if (kept.empty()) return NewDeviceError({.Input = std::string(input), .Kind = kErrNoSuchDevice});
  std::sort(kept.begin(), kept.end());
  return NewDeviceError({.Input = std::string(input), .Candidates = std::move(kept), .Kind = kErrAmbiguousDevice});
}

}  // namespace vantel::message_client
